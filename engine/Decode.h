// Turning answers into point values: the raw value, the scaled value, quality and time stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "core/PointDatabase.h"
#include "interface/PointScaling.h"

namespace velkaro {

// The point's scaled value of raw (ScaledValue with its Mult, Delta and Accuracy).
double ScaleValue(const PointRecord& point, uint32_t raw);
// The value that the raw value gives the point, by its kind and layout; none for no value of
// its format.
std::optional<double> ValueOf(const PointRecord& point, uint64_t raw);

// What the point-updating steps share: where the points are, their lock, and the time.
struct PointUpdate {
    const PointDatabase& database;
    std::mutex& PointValueLock;
    double now;  // OLE date of the update
};

// Takes the value of every point of the read request out of a sound answer of the given
// length. Only points of the answering slave, of the request's kind and inside its range
// change; each point is updated as one step under the point value lock.
void DecodeResponse(const uint8_t* answer, std::size_t length, const PollRequest& request,
                    const PointUpdate& update);

// The decoding of one cyclic read, prepared when its port starts polling: the points that its
// answer holds (those DecodeResponse would update, in the same order) and where each one's raw
// value stands, so that a block is decoded without looking anything up. It also keeps each
// point's last raw value with its scaled value, which is all that scaling depends on for a
// session, so that an unchanged raw value is not scaled again. What it stores and marks is
// exactly what DecodeResponse does with the same answer.
class BlockDecoder {
  public:
    BlockDecoder(const PollRequest& request, const PointDatabase& database);

    // DecodeResponse of a sound answer to the request the decoder was made for.
    void Decode(const uint8_t* answer, std::size_t length, const PollRequest& request,
                const PointUpdate& update);

  private:
    struct Slot {
        PointRecord* point;
        double value;   // of a scaled point: its value at raw, once known
        uint64_t raw;   // of a scaled point: the raw value last taken out of an answer
        uint16_t byte;  // of the answer: the data byte of a bit, the first register's high byte
        uint8_t bit;    // of a coil or discrete input; 0xFF for a register
        // Mult, Delta or the layout make the value differ from the register as it came.
        bool scaled;
        bool known;  // raw and value hold a decoded value
        bool good;   // raw gives a value (a float that is finite, BCD digits 0 to 9)
    };
    std::vector<Slot> slots_;
    bool anyScaled_ = false;
    uint8_t slave_ = 0;
    std::size_t needed_ = 0;  // the least answer length that holds every slot's value
};

// After a confirmed write: the written point shows the value written, good, stamped now.
void UpdateWrittenPoint(const PollRequest& request, const PointUpdate& update);

}  // namespace velkaro
