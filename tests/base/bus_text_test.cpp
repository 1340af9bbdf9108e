/*
 * Checks that ValidUtf8 returns well-formed text unchanged and puts one U+FFFD in place of each
 * byte that is part of no valid character, comparing its output with the expected string of every
 * case.
 */
#include "base/BusText.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

struct TextCase {
    const char* what;
    std::string in;
    std::string out;
};

class ValidUtf8Text : public testing::TestWithParam<TextCase> {};

TEST_P(ValidUtf8Text, KeepsWellFormedTextAndReplacesTheRest) {
    EXPECT_EQ(ValidUtf8(GetParam().in), GetParam().out);
}

const std::string kFFFD = "\xEF\xBF\xBD";

// Replacement goes byte by byte: the overlong E0 80 80 gives three marks, not one, and E2 82
// before 'z' gives two and keeps the 'z'. A surrogate (ED A0 80) has the shape of a valid sequence
// but is still replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidUtf8Text,
    testing::Values(TextCase{"empty", "", ""}, TextCase{"ASCII", "Pump 1", "Pump 1"},
                    TextCase{"Cyrillic", "Насос", "Насос"},
                    TextCase{"three and four bytes", "\u20AC\U0001F600", "\u20AC\U0001F600"},
                    TextCase{"highest code point", "\U0010FFFF", "\U0010FFFF"},
                    TextCase{"a Windows-1251 byte", "T\xC0", "T" + kFFFD},
                    TextCase{"stray continuation", "\x80z", kFFFD + "z"},
                    TextCase{"overlong two bytes", "\xC0\x80", kFFFD + kFFFD},
                    TextCase{"overlong three bytes", "\xE0\x80\x80", kFFFD + kFFFD + kFFFD},
                    TextCase{"surrogate", "\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
                    TextCase{"above U+10FFFF", "\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
                    TextCase{"cut at the end", "ab\xD0", "ab" + kFFFD},
                    TextCase{"cut before ASCII", "\xE2\x82z", kFFFD + kFFFD + "z"},
                    TextCase{"byte FF", "\xFF", kFFFD}),
    test::CaseName());

}  // namespace
}  // namespace velkaro
