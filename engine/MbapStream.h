// The answers of a Modbus TCP connection: each request goes out under a transaction ID of its
// own, and of the bytes that come back only the answer with the awaited ID is handed on, as
// the RTU frame the transactions read. An answer with another ID is dropped as late, as a late
// answer on a serial line is; so is a second one with the awaited ID, or one whose length fits
// neither the request's answer nor an exception answer. Every frame is read to its end through
// a buffer of the longest frame, never further: a header that breaks the framing ends the
// trust in the stream.
//
// Where the slave takes several requests of a connection at once, cyclic reads may go out
// ahead of their turn (at most kMostAhead): the answer of one is held until its turn comes,
// and handed on then; at its turn it is the awaited request, as if it went out then.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/MbapFrame.h"

namespace velkaro {

class MbapStream {
  public:
    using Deliver = std::function<void(const uint8_t* rtu, std::size_t length)>;
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMostAhead = 16;

    // A new connection: nothing held, the first request goes out as ID 1.
    void Reset();
    // The MBAP frame of the RTU request under the next ID, which is awaited from now on.
    MbapRequest Request(std::span<const uint8_t> rtu);
    // The MBAP frame of an RTU request sent ahead of its turn at sentAt; nothing when
    // kMostAhead wait already.
    std::optional<MbapRequest> RequestAhead(std::span<const uint8_t> rtu, Clock::time_point sentAt);
    // The turn of the RTU request: when it went out ahead, it is the awaited one from now on
    // (its answer, when held, is delivered now) and the time it went out is returned. The
    // requests sent ahead before it have had their turn without it: theirs are dropped.
    std::optional<Clock::time_point> Turn(std::span<const uint8_t> rtu, const Deliver& deliver);
    // Requests sent ahead whose turn has not come.
    std::size_t Ahead() const { return ahead_.size(); }
    // Their turns will not come: their answers are dropped as late.
    void DropAhead() { ahead_.clear(); }
    // Reads bytes of the connection; deliver gets the awaited answer as an RTU frame. False when
    // a header broke the framing (then nothing more is read).
    bool Take(const uint8_t* bytes, std::size_t count, const Deliver& deliver);
    uint64_t TakeDropped();

  private:
    using Frame = std::array<uint8_t, kMbapHeaderLength + kMaxPduLength>;
    struct AheadRequest {
        std::vector<uint8_t> rtu;  // of a read: kTxFrameLength bytes
        uint16_t id = 0;
        std::size_t answerPdu = 0;
        Clock::time_point sentAt{};
        bool held = false;
        Frame answer{};
    };
    // The frame in frame_ is complete: delivered, held, or dropped.
    void Complete(const MbapHeader& header, const Deliver& deliver);
    static void DeliverFrame(const Frame& frame, const Deliver& deliver);
    static bool Fits(const MbapHeader& header, const uint8_t* pdu, std::size_t answerPdu);

    uint16_t nextId_ = 1;
    bool awaiting_ = false;
    uint16_t awaitedId_ = 0;
    std::size_t answerPdu_ = 0;   // of the awaited request's normal answer
    std::size_t largestPdu_ = 0;  // that any request of the connection can get
    bool broken_ = false;
    Frame frame_{};
    std::size_t held_ = 0;
    uint64_t dropped_ = 0;
    std::vector<AheadRequest> ahead_;  // in the order of their turns
};

}  // namespace velkaro
