// Costs of the per-transaction pure functions: frame building with its CRC, the answer check
// of the largest answer, an estimate, and the decoding of the largest block (1960 coils).
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/IniFile.h"
#include "core/LoadPoints.h"
#include "core/PointDatabase.h"
#include "core/TimeEstimate.h"
#include "engine/Decode.h"
#include "engine/RtuFrame.h"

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

// One answer of 1960 coils decoded into its points, each stored under the point value lock.
void BM_DecodeCoilBlock(benchmark::State& state) {
    constexpr int kCoilCount = 1960;
    std::string ini = "[common]\ncount=" + std::to_string(kCoilCount) + "\n";
    for (int i = 1; i <= kCoilCount; ++i) {
        ini += "[Item" + std::to_string(i) +
               "]\nEnabled=1\nCOMPort=1\nRegisterType=0\nAddress=" + std::to_string(i) +
               "\nRequestToRead=R\n";
    }
    PointDatabase db;
    LoadPoints(IniFile::FromText(ini), 46000.0, db, [](const std::string&, const LogFields&) {});
    db.BuildTopology();
    db.BuildPollPlan();
    const PollRequest& request = db.PortList.at(0)->PollPlan.at(0);
    std::vector<uint8_t> answer(5 + kCoilCount / 8, 0xA5);
    answer[0] = 1;
    answer[1] = 1;
    answer[2] = static_cast<uint8_t>(kCoilCount / 8);
    std::mutex values;
    for (auto _ : state) {
        DecodeResponse(answer.data(), answer.size(), request, {db, values, 46001.0});
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(request.PointIDs.size()));
}
BENCHMARK(BM_DecodeCoilBlock);

}  // namespace
}  // namespace velkaro
