// Writes that Velkaro2.IPoints answers only once the slave has confirmed them or they failed:
// the write is queued with a handler, and the handler, run on the main thread when the request
// has ended, turns its outcome into the answer. Nothing here waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "automation/LinkServerMethods.h"
#include "core/PortRecords.h"

namespace velkaro {

// How a write ended for the client that asked for it: confirmed by the slave (ok, no reason),
// or not, with the reason. A reason begins with one of "refused with exception code N", "no
// answer", "out of range", "unknown point", "queue full" or "session ended", and may say more
// after a colon.
struct WriteAnswer {
    bool ok = false;
    std::string reason;
};
using WriteAnswered = std::function<void(const WriteAnswer& answer)>;

// Queues a write of the scaled Value to a coil or holding register (the scaling inverted, as
// ASyncWriteValue does, but a value that gives no raw value of the point's format is refused,
// never clipped: 0 to 65535 for uint16, a finite float32, 0 to 9999 for bcd16, 0 to
// 2^BitWidth - 1 for a bit field). answered runs once on the main thread: at once when nothing was
// queued, else when the slave has confirmed the write or it failed.
void WritePoint(LinkServerSession& session, uint16_t ID, double Value, WriteAnswered answered);
// ... of the raw Value as it stands: a raw value of the point's format (the bit pattern of a
// float, a field's value); any value but 0 switches a coil on.
void WritePointRaw(LinkServerSession& session, uint16_t ID, uint64_t Value, WriteAnswered answered);

// The answer for a write request that has ended.
WriteAnswer AnswerOf(const RequestResult& result);

}  // namespace velkaro
