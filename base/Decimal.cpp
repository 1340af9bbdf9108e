/*
 * Converts decimal text to double in three steps: both '.' and ',' become the separator in use,
 * the form is checked character by character, and a copy written with '.' goes to the C library's
 * conversion. That conversion runs under a fixed C locale, so the process's locale matters only
 * through the separator passed in. Malformed text gives nullopt rather than a partial value.
 */
#include "base/Decimal.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <locale.h>

namespace velkaro {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t SkipDigits(std::string_view text, std::size_t at) {
    while (at < text.size() && IsDigit(text[at])) {
        ++at;
    }
    return at;
}

// The C locale, for a conversion that does not depend on the process's locale.
locale_t CLocale() {
    // Created on first use and kept for the life of the process.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

}  // namespace

std::string DecimalSeparator() {
    const char* point = std::localeconv()->decimal_point;
    return (point != nullptr && *point != '\0') ? std::string(point) : std::string(".");
}

// A text with both characters ends up with two separators: "1,234.5" becomes "1.234.5", which
// TextToFloat refuses at the second one.
std::string NormalizeDecimal(std::string_view text, std::string_view separator) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '.' || c == ',') {
            out += separator;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<double> TextToFloat(std::string_view text, std::string_view separator) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    // Check the form and build the same number with '.' for the C conversion.
    std::string plain;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    std::size_t digitsEnd = SkipDigits(text, at);
    bool anyDigit = digitsEnd > at;
    plain.append(text.substr(0, digitsEnd));
    at = digitsEnd;
    // An empty separator would match at every position, hence the check.
    if (!separator.empty() && text.substr(at).starts_with(separator)) {
        at += separator.size();
        digitsEnd = SkipDigits(text, at);
        anyDigit = anyDigit || digitsEnd > at;
        plain += '.';
        plain.append(text.substr(at, digitsEnd - at));
        at = digitsEnd;
    }
    if (!anyDigit) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        const std::size_t start = at;
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        digitsEnd = SkipDigits(text, at);
        // Refuses "1e" and "1e+", which strtod_l would read as 1.
        if (digitsEnd == at) {
            return std::nullopt;
        }
        plain.append(text.substr(start, digitsEnd - start));
        at = digitsEnd;
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    // ERANGE also reports values too small for a double, so only an infinite result is refused.
    errno = 0;
    const double value = strtod_l(plain.c_str(), nullptr, CLocale());
    if (errno == ERANGE && std::isinf(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ReadDecimal(std::string_view text, std::string_view separator) {
    return TextToFloat(NormalizeDecimal(text, separator), separator);
}

}  // namespace velkaro
