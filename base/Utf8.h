// Cutting UTF-8 texts by characters: a cut never splits a multi-byte character.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkaro {

// The longest prefix of text that holds at most maxChars characters. A byte that does not
// start a well-formed sequence counts as one character of its own.
std::string_view Utf8Prefix(std::string_view text, std::size_t maxChars);

}  // namespace velkaro
