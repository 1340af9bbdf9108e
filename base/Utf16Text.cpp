/*
 * Reads the byte order mark, then decodes the 16-bit units after it in one pass and appends each
 * character to the result as UTF-8. Surrogate pairs are joined before encoding, and what has no
 * valid meaning is replaced instead of ending the conversion.
 */
#include "base/Utf16Text.h"

#include <cstdint>

namespace velkaro {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Splits c into groups of six bits behind a lead byte: 0x20AC becomes E2 82 AC. The caller must
// filter out surrogates first, as they would be encoded here like other values.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::optional<std::string> Utf8FromUtf16(std::string_view text) {
    if (text.size() < 2) {
        return std::nullopt;
    }
    const auto b0 = static_cast<uint8_t>(text[0]);
    const auto b1 = static_cast<uint8_t>(text[1]);
    const bool little = b0 == 0xFF && b1 == 0xFE;
    if (!little && !(b0 == 0xFE && b1 == 0xFF)) {
        return std::nullopt;
    }
    const auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<uint8_t>(text[i]);
        const auto second = static_cast<uint8_t>(text[i + 1]);
        return static_cast<char16_t>(little ? first | second << 8 : first << 8 | second);
    };
    std::string out;
    // Only a first guess: a unit from 0x800 up takes three bytes instead of two, so the string may
    // still grow.
    out.reserve(text.size());
    std::size_t i = 2;
    for (; i + 1 < text.size(); i += 2) {
        const char16_t u = unitAt(i);
        // A pair needs the four bytes i to i + 3. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A high unit without its low one uses up only itself, so the next unit is still
        // decoded.
        if (IsHigh(u) && i + 3 < text.size() && IsLow(unitAt(i + 2))) {
            const char16_t low = unitAt(i + 2);
            AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
            i += 2;
        } else if (IsHigh(u) || IsLow(u)) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    if (i < text.size()) {
        AppendUtf8(out, kReplacement);  // half a unit at the end
    }
    return out;
}

}  // namespace velkaro
