// The fuzzer's bytes read as the values a target needs, front to back. Past the end every
// reading gives 0, so any input, however short, is a complete case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velkaro::fuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | static_cast<uint32_t>(U16()) << 16; }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64() { return static_cast<uint64_t>(U32()) | static_cast<uint64_t>(U32()) << 32; }
    // Any bit pattern, NaN and the infinities included.
    double Double() {
        const uint64_t bits = U64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // One of the n entries of a table.
    template <class T, std::size_t n>
    const T& Pick(const T (&table)[n]) {
        return table[Byte() % n];
    }
    // Up to count bytes; fewer at the end.
    std::vector<uint8_t> Bytes(std::size_t count) {
        const std::size_t n = count < size_ - at_ ? count : size_ - at_;
        std::vector<uint8_t> bytes(data_ + at_, data_ + at_ + n);
        at_ += bytes.size();
        return bytes;
    }
    std::string Text(std::size_t count) {
        const std::vector<uint8_t> bytes = Bytes(count);
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A property of the code under test that the input broke: said, then the run ends as a crash,
// so that the fuzzer keeps the input and the replay fails on it.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property broken: %s\n", what);
        std::abort();
    }
}

}  // namespace velkaro::fuzz
