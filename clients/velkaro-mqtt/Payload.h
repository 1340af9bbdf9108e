// The messages' payloads: a point's state, a write request and a write's outcome, as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/velkaro-mqtt/Points.h"

namespace velkaro::mqtt {

// {"id":..,"value":..,"raw":..,"quality":..,"good":..,"ts":".."}: ts in UTC, null when unknown;
// raw is the whole raw value (a float's bit pattern, up to 64 bits). "unit" and "description"
// follow where the point has them.
std::string StatePayload(const PointInfo& point, const PointReading& reading);

// Whether a reading holds a value at all: a point not read yet (or unknown to the server) has
// none, and is not published.
bool HasValue(const PointReading& reading);

// A write asked for on a set topic: a scaled value (Write) or a raw one (WriteRaw).
struct WriteRequest {
    bool raw = false;
    double value = 0.0;
    uint64_t rawValue = 0;
};

// A number ("12.5", "-3", "1e3", true/false as 1/0), or a JSON object with "value" (a number)
// or "raw" (an integer from 0 to 18446744073709551615: a float by its bit pattern). The error
// says what is wrong with the payload.
struct ParsedWrite {
    std::optional<WriteRequest> request;
    std::string error;
};
ParsedWrite ParseWriteRequest(std::string_view payload);

// How a write ended, from the server's answer or the bridge's own refusal.
struct WrittenValue {
    uint64_t raw = 0;
    double value = 0.0;  // scaled, as the point shows it
};
struct WriteOutcome {
    std::string result;       // "confirmed", "refused", "no answer", "out of range", ...
    std::optional<int> code;  // the exception code of a refusal
    std::string reason;       // the server's text, or the bridge's
    std::optional<WrittenValue> written;  // what a confirmed write put into the device
};
// The server's (ok, reason) of Write/WriteRaw. Its reasons begin with a fixed phrase.
WriteOutcome OutcomeOfReply(bool ok, std::string_view reason);
// The bridge refused or could not pass on the write; result is its keyword.
WriteOutcome BridgeOutcome(std::string_view result, std::string_view reason);

// {"result":..,"code":..,"reason":..,"value"|"raw":..}: the outcome, and the value written
// (scaled and raw) or, where nothing was written, what was asked.
std::string ResultPayload(const WriteOutcome& outcome, const std::optional<WriteRequest>& asked);

}  // namespace velkaro::mqtt
