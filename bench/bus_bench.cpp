// Calls through the bus: SyncReadValue on a LinkServer object of the test host, against the
// bus library's own Peer.Ping on the same server connection, both from one client connection
// through a private bus daemon. The ratio of their call rates says what the server's dispatch
// costs beyond the bus itself (goal: SyncReadValue at least 0.8 times as many calls).
//
//   build/bench/bus_bench [--benchmark_min_time=2]
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "Velkaro2_TLB/Velkaro2_TLB.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateBus.h"

namespace {

using velkaro::test::ChildProcess;
using velkaro::test::PrivateBus;

// The bus, the server on it, and the client's connection with its object.
struct Setup {
    Setup() {
        host = std::make_unique<ChildProcess>(std::vector<std::string>{VELKARO_BUS_HOST},
                                              bus.environment(), bus.dir() / "host.out",
                                              bus.dir() / "host.err");
        if (!velkaro::test::PollUntil(
                [&] { return host->Out().find("serving") != std::string::npos; })) {
            throw std::runtime_error("the bus test host did not start: " + host->Err());
        }
        const QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(
            name, QString::fromLatin1(velkaro::tlb::kClassObjectPath),
            QString::fromLatin1(velkaro::tlb::kClassFactoryInterface), "CreateInstance"));
        object = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (object.isEmpty()) {
            throw std::runtime_error("no object: " + reply.errorMessage().toStdString());
        }
    }

    PrivateBus bus;
    std::unique_ptr<ChildProcess> host;
    QString name = QString::fromLatin1(velkaro::tlb::kBusName);
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "bench");
    QString object;
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

void Calls(benchmark::State& state, const QDBusMessage& call) {
    Setup& setup = TheSetup();
    for (auto _ : state) {
        const QDBusMessage reply = setup.connection.call(call);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            state.SkipWithError(reply.errorMessage().toStdString().c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PeerPing(benchmark::State& state) {
    Setup& setup = TheSetup();
    Calls(state, QDBusMessage::createMethodCall(setup.name, setup.object,
                                                "org.freedesktop.DBus.Peer", "Ping"));
}
BENCHMARK(BM_PeerPing)->UseRealTime();

void BM_SyncReadValue(benchmark::State& state) {
    Setup& setup = TheSetup();
    QDBusMessage call = QDBusMessage::createMethodCall(
        setup.name, setup.object, QString::fromLatin1(velkaro::tlb::kLinkServerInterface),
        "SyncReadValue");
    call.setArguments({QVariant::fromValue<quint16>(1), 0.0});
    Calls(state, call);
}
BENCHMARK(BM_SyncReadValue)->UseRealTime();

// Keeps the median call time of each benchmark, for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && run.GetAdjustedRealTime() > 0) {
                seconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
    }
    std::map<std::string, double> seconds;  // per call
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The machine's load drifts: the two are measured in turns, several times each, and their
    // medians compared. Flags given on the command line come later and win.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string minTime = "--benchmark_min_time=0.3";
    args.insert(args.begin() + 1, {repetitions.data(), interleaving.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ping = reporter.seconds["BM_PeerPing"];
    const double read = reporter.seconds["BM_SyncReadValue"];
    if (ping > 0 && read > 0) {
        std::printf(
            "SyncReadValue %.0f calls/s, Peer.Ping %.0f calls/s (medians): ratio %.2f "
            "(goal >= 0.8)\n",
            1 / read, 1 / ping, ping / read);
    }
    benchmark::Shutdown();
    return 0;
}
