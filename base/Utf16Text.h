// Text files saved as UTF-16 (the "Unicode" of Windows editors, with its byte order mark) are
// read as the UTF-8 they stand for, so that such a readdata.ini is not taken for an empty one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// The UTF-8 form of text that starts with a UTF-16 byte order mark (FF FE little-endian, FE FF
// big-endian), the mark dropped; nullopt for any other text. A lone surrogate and an odd last
// byte become U+FFFD.
std::optional<std::string> Utf8FromUtf16(std::string_view text);

}  // namespace velkaro
