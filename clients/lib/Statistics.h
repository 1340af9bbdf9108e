// The answer of IPoints.GetStatistics as a client holds it: what every port and each slave on it
// did since the server's session started.
#pragma once

#include <cstdint>
#include <vector>

namespace velkaro::client {

struct ExceptionCount {
    uint8_t code = 0;
    uint64_t count = 0;
};

// (ttttttttxxxxa(yt)): the counts, the response times in microseconds, the exceptions by code.
struct TransactionCounts {
    uint64_t requests = 0;
    uint64_t goodAnswers = 0;
    uint64_t missedAnswers = 0;
    uint64_t crcErrors = 0;
    uint64_t exceptions = 0;
    uint64_t droppedFrames = 0;
    uint64_t lineErrors = 0;
    uint64_t responses = 0;
    int64_t responseLastUs = 0;
    int64_t responseMinUs = 0;
    int64_t responseMaxUs = 0;
    int64_t responseMeanUs = 0;
    std::vector<ExceptionCount> exceptionsByCode;
};

struct PortStatistics {
    int32_t port = 0;
    TransactionCounts counts;
    uint64_t passes = 0;
    int64_t passLastUs = 0;
    int64_t passMeanUs = 0;
};

struct SlaveStatistics {
    int32_t port = 0;
    uint8_t slave = 0;
    TransactionCounts counts;
    bool online = false;
    double offlineSince = 0;    // OLE date; 0: never offline
    double lastGoodAnswer = 0;  // OLE date; 0: never answered
};

struct Statistics {
    std::vector<PortStatistics> ports;
    std::vector<SlaveStatistics> slaves;
};

}  // namespace velkaro::client
