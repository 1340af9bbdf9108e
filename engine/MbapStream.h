// The answers of a Modbus TCP connection, one request in flight: each request goes out under a
// transaction ID of its own, and of the bytes that come back only the answer with that ID is
// handed on, as the RTU frame the transactions read. An answer with another ID is dropped as
// late, as a late answer on a serial line is; so is a second one with the awaited ID, or one
// whose length fits neither the request's answer nor an exception answer. Every frame is read
// to its end through a buffer of the longest frame, never further: a header that breaks the
// framing ends the trust in the stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/MbapFrame.h"

namespace velkaro {

class MbapStream {
  public:
    using Deliver = std::function<void(const uint8_t* rtu, std::size_t length)>;

    // A new connection: nothing held, the first request goes out as ID 1.
    void Reset();
    // The MBAP frame of the RTU request under the next ID, which is awaited from now on.
    MbapRequest Request(std::span<const uint8_t> rtu);
    // Reads bytes of the connection; deliver gets the awaited answer as an RTU frame. False when
    // a header broke the framing (then nothing more is read).
    bool Take(const uint8_t* bytes, std::size_t count, const Deliver& deliver);
    uint64_t TakeDropped();

  private:
    // The frame in frame_ is complete: delivered, or dropped.
    void Complete(const MbapHeader& header, const Deliver& deliver);

    uint16_t nextId_ = 1;
    bool awaiting_ = false;
    uint16_t awaitedId_ = 0;
    std::size_t answerPdu_ = 0;   // of the awaited request's normal answer
    std::size_t largestPdu_ = 0;  // that any request of the connection can get
    bool broken_ = false;
    std::array<uint8_t, kMbapHeaderLength + kMaxPduLength> frame_{};
    std::size_t held_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace velkaro
