#include "engine/MbapStream.h"

#include <algorithm>
#include <utility>

namespace velkaro {

void MbapStream::Reset() {
    *this = MbapStream();
}

MbapRequest MbapStream::Request(std::span<const uint8_t> rtu) {
    awaitedId_ = nextId_++;
    awaiting_ = true;
    answerPdu_ = AnswerPduLength(rtu);
    largestPdu_ = std::max(largestPdu_, answerPdu_);
    return MbapFromRtu(rtu, awaitedId_);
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

void MbapStream::Complete(const MbapHeader& header, const Deliver& deliver) {
    const uint8_t* pdu = frame_.data() + kMbapHeaderLength;
    const std::size_t pduLength = header.Length - 1u;
    const bool exception = (pdu[0] & 0x80) != 0 && pduLength == 2;
    if (!awaiting_ || header.TransactionId != awaitedId_ ||
        (!exception && pduLength != answerPdu_)) {
        ++dropped_;
        return;
    }
    awaiting_ = false;
    std::array<uint8_t, kMaxRtuFromMbap> rtu{};
    deliver(rtu.data(), RtuFromMbap(header, pdu, rtu.data()));
}

uint64_t MbapStream::TakeDropped() {
    return std::exchange(dropped_, 0);
}

}  // namespace velkaro
