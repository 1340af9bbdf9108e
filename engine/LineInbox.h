// Bytes that a line's wait has read and announced, not yet taken by ReceiveBytes, in the order
// they arrived. Kept by the line component under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velkaro {

class LineInbox {
  public:
    // The most that one read of the line takes (no driver queue is longer).
    static constexpr std::size_t kRead = 4096;

    // Moves what is held to the front and gives the room for one read, at most kRead bytes;
    // empty when the handlers have taken nothing and the inbox is full.
    std::span<uint8_t> Room();
    // The first n bytes of the last Room are read.
    void Added(std::size_t n);
    // Appends bytes that fit; false when they did not (none is appended then).
    bool Append(const uint8_t* bytes, std::size_t count);
    // Takes up to count bytes into buffer; returns how many.
    std::size_t Take(uint8_t* buffer, std::size_t count);
    std::size_t Waiting() const { return end_ - start_; }
    void Clear() { start_ = end_ = 0; }

  private:
    void Compact();

    std::array<uint8_t, 2 * kRead> bytes_{};
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace velkaro
