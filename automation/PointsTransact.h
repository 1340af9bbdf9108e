// Velkaro2.IPoints Transact: one request passed through as it came (a PDU) to a slave of a
// port, between two cyclic requests, answered with the slave's own answer PDU. Nothing here
// waits: the request is queued with a handler that runs on the main thread when it has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "automation/LinkServerMethods.h"

namespace velkaro {

// The response time a Transact may ask for, in milliseconds.
inline constexpr uint32_t kLeastTransactTimeout = 10;
inline constexpr uint32_t kMostTransactTimeout = 10000;

// How a Transact ended: the slave's answer PDU (a normal answer or its exception; no answer
// gives the exception 0x0B, as a gateway answers), or no PDU and why the request was not sent
// ("no port", "no slave", "bad request", "bad timeout", "queue full", "session ended").
struct TransactAnswer {
    std::vector<uint8_t> pdu;
    std::string error;
};
using TransactAnswered = std::function<void(const TransactAnswer& answer)>;

// answered runs once on the main thread: at once when nothing was queued, else when the
// request has ended.
void Transact(LinkServerSession& session, int32_t PortNumber, uint8_t slave,
              std::vector<uint8_t> pdu, uint32_t timeoutMs, TransactAnswered answered);

}  // namespace velkaro
