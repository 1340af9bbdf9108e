// Texts that leave the server over the bus must be well-formed UTF-8: a string that is not is
// refused by the bus library and would cost the client its answer. The configuration file may
// hold bytes of another encoding, so every outgoing text passes through here.
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

// The text unchanged when it is well-formed UTF-8; otherwise every byte that does not belong
// to a well-formed sequence (stray continuation bytes, overlong forms, surrogates, code points
// above U+10FFFF, cut sequences) is replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// True when the text is well-formed UTF-8, that is when ValidUtf8 leaves it unchanged.
bool IsValidUtf8(std::string_view text);

}  // namespace velkaro
