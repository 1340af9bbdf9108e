/*
 * Matches the answers in a byte stream to requests by transaction ID. Request awaits an answer at
 * once; RequestAhead only notes the request, and Turn later makes it the awaited one. Take gathers
 * bytes in frame_ and passes each whole frame to Complete, which delivers, holds or drops it.
 * Nothing here locks, so calls must not overlap.
 */
#include "engine/MbapStream.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velkaro {

void MbapStream::Reset() {
    *this = MbapStream();
}

MbapRequest MbapStream::Request(std::span<const uint8_t> rtu) {
    awaitedId_ = nextId_++;
    awaiting_ = true;
    answerPdu_ = AnswerPduLength(rtu);
    // Only ever grows: a late answer to an earlier, longer request must still pass the header
    // check, so that it is dropped alone and does not break the stream.
    largestPdu_ = std::max(largestPdu_, answerPdu_);
    return MbapFromRtu(rtu, awaitedId_);
}

std::optional<MbapRequest> MbapStream::RequestAhead(std::span<const uint8_t> rtu,
                                                    Clock::time_point sentAt) {
    if (ahead_.size() >= kMostAhead) {
        return std::nullopt;
    }
    AheadRequest request;
    request.rtu.assign(rtu.begin(), rtu.end());
    request.id = nextId_++;
    request.answerPdu = AnswerPduLength(rtu);
    request.sentAt = sentAt;
    largestPdu_ = std::max(largestPdu_, request.answerPdu);
    ahead_.push_back(std::move(request));
    return MbapFromRtu(rtu, ahead_.back().id);
}

std::optional<MbapStream::Clock::time_point> MbapStream::Turn(std::span<const uint8_t> rtu,
                                                              const Deliver& deliver) {
    // Compares whole frames; of several identical requests the one sent first is taken.
    const auto match = std::find_if(ahead_.begin(), ahead_.end(), [&](const AheadRequest& r) {
        return std::equal(r.rtu.begin(), r.rtu.end(), rtu.begin(), rtu.end());
    });
    if (match == ahead_.end()) {
        return std::nullopt;
    }
    const AheadRequest request = std::move(*match);
    ahead_.erase(ahead_.begin(), std::next(match));
    awaitedId_ = request.id;
    answerPdu_ = request.answerPdu;
    // A held answer counts as received, so a second one under this ID is dropped.
    awaiting_ = !request.held;
    if (request.held) {
        DeliverFrame(request.answer, deliver);
    }
    return request.sentAt;
}

bool MbapStream::Take(const uint8_t* bytes, std::size_t count, const Deliver& deliver) {
    while (count > 0 && !broken_) {
        // The header first, then exactly the length it gives: never more than one frame.
        const std::size_t wanted =
            held_ < kMbapHeaderLength
                ? kMbapHeaderLength
                : kMbapHeaderLength - 1 + ReadMbapHeader(frame_.data()).Length;
        const std::size_t n = std::min(count, wanted - held_);
        std::copy_n(bytes, n, frame_.begin() + static_cast<std::ptrdiff_t>(held_));
        held_ += n;
        bytes += n;
        count -= n;
        if (held_ < wanted) {
            continue;
        }
        const MbapHeader header = ReadMbapHeader(frame_.data());
        // Checked before any PDU byte is stored: a header that passes has a Length of at most 254,
        // so the frame ends within the 260 bytes of frame_.
        if (held_ == kMbapHeaderLength &&
            CheckMbapHeader(header, largestPdu_) != MbapCheck::Sound) {
            broken_ = true;
            break;
        }
        if (held_ == kMbapHeaderLength + header.Length - 1u) {
            Complete(header, deliver);
            held_ = 0;
        }
    }
    return !broken_;
}

bool MbapStream::Fits(const MbapHeader& header, const uint8_t* pdu, std::size_t answerPdu) {
    const std::size_t pduLength = header.Length - 1u;
    const bool exception = (pdu[0] & 0x80) != 0 && pduLength == 2;
    return exception || pduLength == answerPdu;
}

// The RTU frame lives only during the call, so deliver must copy what it wants to keep.
void MbapStream::DeliverFrame(const Frame& frame, const Deliver& deliver) {
    std::array<uint8_t, kMaxRtuFromMbap> rtu{};
    deliver(rtu.data(), RtuFromMbap(ReadMbapHeader(frame.data()), frame.data() + kMbapHeaderLength,
                                    rtu.data()));
}

void MbapStream::Complete(const MbapHeader& header, const Deliver& deliver) {
    const uint8_t* pdu = frame_.data() + kMbapHeaderLength;
    if (awaiting_ && header.TransactionId == awaitedId_ && Fits(header, pdu, answerPdu_)) {
        // Cleared before the delivery, so that a request made from within deliver stays awaited.
        awaiting_ = false;
        DeliverFrame(frame_, deliver);
        return;
    }
    // An answer that comes before its turn waits for it; each is held once.
    const auto ahead = std::find_if(ahead_.begin(), ahead_.end(), [&](const AheadRequest& r) {
        return r.id == header.TransactionId;
    });
    if (ahead != ahead_.end() && !ahead->held && Fits(header, pdu, ahead->answerPdu)) {
        ahead->held = true;
        ahead->answer = frame_;
        return;
    }
    // An awaited ID with an unfitting length ends here too, and awaiting_ stays set for a proper
    // answer.
    ++dropped_;
}

uint64_t MbapStream::TakeDropped() {
    return std::exchange(dropped_, 0);
}

}  // namespace velkaro
