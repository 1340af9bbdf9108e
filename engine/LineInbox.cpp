/*
 * Holds the waiting bytes between start_ and end_ of a fixed buffer: taking moves start_ on, and
 * adding first shifts the rest to the front.
 */
#include "engine/LineInbox.h"

#include <algorithm>
#include <cstring>

namespace velkaro {

void LineInbox::Compact() {
    const std::size_t held = end_ - start_;
    // The old and new places may overlap, which memmove allows and memcpy does not.
    std::memmove(bytes_.data(), bytes_.data() + start_, held);
    start_ = 0;
    end_ = held;
}

std::span<uint8_t> LineInbox::Room() {
    Compact();
    return {bytes_.data() + end_, std::min(kRead, bytes_.size() - end_)};
}

void LineInbox::Added(std::size_t n) {
    end_ += n;
}

bool LineInbox::Append(const uint8_t* bytes, std::size_t count) {
    Compact();
    if (count > bytes_.size() - end_) {
        return false;
    }
    std::memcpy(bytes_.data() + end_, bytes, count);
    end_ += count;
    return true;
}

std::size_t LineInbox::Take(uint8_t* buffer, std::size_t count) {
    const std::size_t n = std::min(count, end_ - start_);
    std::memcpy(buffer, bytes_.data() + start_, n);
    start_ += n;
    return n;
}

}  // namespace velkaro
