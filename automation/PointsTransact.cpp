#include "automation/PointsTransact.h"

#include <memory>

#include "engine/MbapFrame.h"

namespace velkaro {

namespace {

constexpr uint8_t kTargetFailedToRespond = 0x0B;

// The line settings of the port's first point: those its requests go out with.
const PortRecord* PortOf(const PointDatabase& database, int32_t PortNumber) {
    for (const auto& port : database.PortList) {
        if (port->PortNumber == PortNumber && !port->PLCs.empty() &&
            !port->PLCs.front()->Points.empty()) {
            return port.get();
        }
    }
    return nullptr;
}

}  // namespace

void Transact(LinkServerSession& session, int32_t PortNumber, uint8_t slave,
              std::vector<uint8_t> pdu, uint32_t timeoutMs, TransactAnswered answered) {
    const PointDatabase* database = session.Database();
    OnDemandQueues* queues = session.Queues();
    const PortRecord* port = database != nullptr ? PortOf(*database, PortNumber) : nullptr;
    const char* refusal = nullptr;
    if (database == nullptr || queues == nullptr) {
        refusal = "session ended";
    } else if (port == nullptr) {
        refusal = "no port";
    } else if (slave == 0 || slave > kMaxSlaveNumber) {
        refusal = "no slave";  // a broadcast gets no answer to pass back
    } else if (pdu.empty() || pdu.size() > kMaxPduLength || (pdu.front() & 0x80) != 0) {
        refusal = "bad request";
    } else if (timeoutMs < kLeastTransactTimeout || timeoutMs > kMostTransactTimeout) {
        refusal = "bad timeout";
    }
    if (refusal != nullptr) {
        answered({{}, refusal});
        return;
    }
    const uint8_t function = pdu.front();
    auto request = std::make_unique<PollRequest>();
    request->ModbusID = slave;
    request->LineSettings = port->PLCs.front()->Points.front()->LineSettings;
    request->RawPdu = std::move(pdu);
    request->TimeEstimate = static_cast<int32_t>(std::max<uint32_t>(1, timeoutMs / 5));
    // The port thread leaves the answer here before the request is Done; the handler reads it
    // on the main thread after the queue's lock has handed the request over.
    auto answer = std::make_shared<std::vector<uint8_t>>();
    request->RawDone = [answer](const PollRequest& done) { *answer = done.RawAnswer; };
    request->OnResult.push_back([answer, answered, function](const RequestResult& result) {
        if (result.Outcome == RequestOutcome::Dropped ||
            result.Outcome == RequestOutcome::Unconfirmed) {
            answered({{}, "session ended"});
        } else if (answer->empty()) {
            answered({{static_cast<uint8_t>(function | 0x80), kTargetFailedToRespond}, ""});
        } else {
            answered({*answer, ""});
        }
    });
    if (!queues->QueueRaw(PortNumber, std::move(request))) {
        answered({{}, "queue full"});
    }
}

}  // namespace velkaro
