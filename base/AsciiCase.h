// Case rules for names that are ASCII by definition (switches, section and key names, "COMn"):
// only A to Z and a to z pair up, whatever the locale says. Under a Turkish locale toupper('i')
// is not 'I'.
#pragma once

#include <algorithm>
#include <string_view>

namespace velkaro {

constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool EqualNoAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return AsciiLower(x) == AsciiLower(y);
           });
}

}  // namespace velkaro
