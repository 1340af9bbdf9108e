// Readable names for the cases of a table-driven test: the row's index and, where the row
// says what it is, its words.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace velkaro::test {

struct CaseName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& info) const {
        std::string name = std::to_string(info.index);
        if constexpr (requires { info.param.what; }) {
            bool gap = true;
            for (const char c : std::string(info.param.what)) {
                if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                    if (gap) {
                        name += '_';
                    }
                    name += c;
                    gap = false;
                } else {
                    gap = true;
                }
            }
        }
        return name;
    }
};

}  // namespace velkaro::test
