#include "base/Utf8.h"

namespace velkaro {

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed sequence that starts at text[at], or 1 when there is none.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    if (at + length > text.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(text[at + k]))) {
            return 1;
        }
    }
    return length;
}

}  // namespace

std::string_view Utf8Prefix(std::string_view text, std::size_t maxChars) {
    if (text.size() <= maxChars) {
        return text;  // never more characters than bytes
    }
    std::size_t end = 0;
    for (std::size_t chars = 0; chars < maxChars && end < text.size(); ++chars) {
        end += SequenceLength(text, end);
    }
    return text.substr(0, end);
}

}  // namespace velkaro
