/*
 * Parses the port, slave and PDU of a raw request from text and writes bytes back as hex. Each
 * parser returns nullopt for input it does not accept in full and leaves the error message to its
 * caller. RawPortOf and RawSlaveOf share Whole for their ranges; RawPduOf builds its bytes from
 * Digit.
 */
#include "clients/velkaroctl/Raw.h"

#include <charconv>

#include "base/AsciiCase.h"

namespace velkaro::ctl {

namespace {

constexpr std::size_t kMostPdu = 253;

// The whole text must be the number: std::from_chars stops at the "x" of "12x", so end falls short
// and the text is refused. It takes no leading blank or "+" either.
std::optional<int32_t> Whole(std::string_view text, int32_t least, int32_t most) {
    int32_t n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || n < least ||
        n > most) {
        return std::nullopt;
    }
    return n;
}

int Digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

std::optional<int32_t> RawPortOf(std::string_view text) {
    // "com3" and "3" both give 3. A bare "COM" is not stripped, as nothing would remain, and then
    // fails as a number.
    if (text.size() > 3 && EqualNoAsciiCase(text.substr(0, 3), "COM")) {
        text.remove_prefix(3);
    }
    return Whole(text, 1, 256);
}

std::optional<uint8_t> RawSlaveOf(std::string_view text) {
    const std::optional<int32_t> n = Whole(text, 1, 255);
    return n ? std::optional(static_cast<uint8_t>(*n)) : std::nullopt;
}

std::optional<std::vector<uint8_t>> RawPduOf(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    std::vector<uint8_t> bytes;
    // Holds the first digit of a byte until the second arrives; -1 means none is waiting, because
    // 0 is a valid digit.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == '\t') {
            if (high >= 0) {
                return std::nullopt;  // a byte is two digits together
            }
            continue;
        }
        const int d = Digit(c);
        if (d < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = d;
        } else {
            // For "3f", high is 3 and d is 15, which gives 3 * 16 + 15 = 63.
            bytes.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // A digit still waiting means an odd count, as in "01 0". Empty input and more than kMostPdu
    // bytes are refused too.
    if (high >= 0 || bytes.empty() || bytes.size() > kMostPdu) {
        return std::nullopt;
    }
    return bytes;
}

// The bytes 3 and 10 give "03 0a", a form that RawPduOf reads back; no bytes give an empty text.
std::string HexText(const std::vector<uint8_t>& bytes) {
    constexpr const char* kDigits = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace velkaro::ctl
