// Costs of the per-transaction pure functions: frame building with its CRC, the answer check
// of the largest answer, and an estimate.
#include <benchmark/benchmark.h>

#include <vector>

#include "main/TimeEstimate.h"
#include "main/engine/RtuFrame.h"

namespace velkaro {
namespace {

void BM_BuildTxFrame(benchmark::State& state) {
    PollRequest r;
    r.RegisterKind = kHoldingRegisters;
    r.StartAddress = 1;
    r.Count = 120;
    r.ModbusID = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildTxFrame(Transaction::ReadHoldingRegisters, r));
        ++r.StartAddress;
    }
}
BENCHMARK(BM_BuildTxFrame);

void BM_CheckLargestAnswer(benchmark::State& state) {
    std::vector<uint8_t> answer(250, 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(IsSoundAnswer(answer.data(), answer.size()));
    }
}
BENCHMARK(BM_CheckLargestAnswer);

void BM_EstimateTime(benchmark::State& state) {
    PointRecord first;
    first.BaudRate = 9600;
    first.DataBits = 8;
    first.StopBits = 1;
    PointRecord last = first;
    last.Address = 120;
    for (auto _ : state) {
        benchmark::DoNotOptimize(EstimateTime(kHoldingRegisters, first, last));
    }
}
BENCHMARK(BM_EstimateTime);

}  // namespace
}  // namespace velkaro
