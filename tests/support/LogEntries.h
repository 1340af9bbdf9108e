// The event log as the tests read it back: every entry is CR LF and its text.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace velkaro::test {

inline std::vector<std::string> Entries(const std::filesystem::path& log) {
    const std::string text = TempDir::ReadAll(log);
    std::vector<std::string> entries;
    std::size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) {
        at += 2;
        const std::size_t next = text.find("\r\n", at);
        entries.push_back(text.substr(at, next == std::string::npos ? next : next - at));
    }
    return entries;
}

// How many entries hold piece.
inline int CountLogged(const std::filesystem::path& log, const std::string& piece) {
    const auto entries = Entries(log);
    return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
        return e.find(piece) != std::string::npos;
    }));
}

inline bool Logged(const std::filesystem::path& log, const std::string& piece) {
    return CountLogged(log, piece) > 0;
}

}  // namespace velkaro::test
