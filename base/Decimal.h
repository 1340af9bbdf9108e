// Decimal numbers of the configuration (Mult, Delta): "0.5" and "0,5" both mean one half under
// any locale, while a text that holds both characters, such as "1,234.5", is no number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// The decimal separator of the current LC_NUMERIC locale.
std::string DecimalSeparator();

// A copy of text in which every '.' and every ',' is replaced by separator.
std::string NormalizeDecimal(std::string_view text,
                             std::string_view separator = DecimalSeparator());

// Strict conversion of a decimal text that uses separator: blanks around it, an optional sign,
// digits with at most one separator (at least one digit in all), and an optional exponent
// ("e" or "E", an optional sign, digits). Nothing else converts: no "inf" or "nan", no
// hexadecimal, no thousands separators, no trailing unit, and no value beyond the range of a
// double (a value too small for it reads as 0 or the nearest denormal).
std::optional<double> TextToFloat(std::string_view text,
                                  std::string_view separator = DecimalSeparator());

// NormalizeDecimal then TextToFloat, with the same separator: how Mult and Delta are read.
std::optional<double> ReadDecimal(std::string_view text,
                                  std::string_view separator = DecimalSeparator());

}  // namespace velkaro
