/*
 * Checks how decimal text becomes a double under different locale separators, and where the
 * configuration directory comes from. ReadDecimal runs over a table of texts and separators, while
 * NormalizeDecimal and TextToFloat, the replacement of separators and the strict conversion, are
 * tested apart from it. The last tests give ResolveConfigDir its possible sources and check the
 * path of the INI file in a directory.
 */
#include "base/Decimal.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/ConfigDir.h"
#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

struct DecimalCase {
    const char* what;
    const char* separator;  // the locale's decimal separator
    const char* text;
    std::optional<double> expected;
};

class DecimalText : public testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalText, ReadsAsMultAndDeltaAreRead) {
    const DecimalCase& c = GetParam();
    // Both sides are optionals: a refused text must equal nullopt, and a value must match exactly,
    // without a tolerance.
    EXPECT_EQ(ReadDecimal(c.text, c.separator), c.expected) << c.what;
}

// A point and a comma are each read as the separator whatever the locale has, but neither as a
// thousands mark, so "1,234.5" has two separators and is refused. The two ends of the range
// differ: 1e-400 reads as 0.0, while 1e400 gives no value.
INSTANTIATE_TEST_SUITE_P(
    Decimals, DecimalText,
    testing::Values(
        DecimalCase{"point", ".", "0.5", 0.5}, DecimalCase{"comma", ".", "0,5", 0.5},
        DecimalCase{"point under a comma locale", ",", "0.25", 0.25},
        DecimalCase{"comma under a comma locale", ",", "0,25", 0.25},
        DecimalCase{"multi-byte separator", "\xD9\xAB", "1.5", 1.5},
        DecimalCase{"both characters", ".", "1,234.5", std::nullopt},
        DecimalCase{"both characters under a comma locale", ",", "1,234.5", std::nullopt},
        DecimalCase{"two points", ".", "1.2.3", std::nullopt},
        DecimalCase{"integer", ".", "3", 3.0}, DecimalCase{"negative", ".", "-2.5", -2.5},
        DecimalCase{"plus sign", ".", "+3", 3.0}, DecimalCase{"exponent", ".", "1e3", 1000.0},
        DecimalCase{"negative exponent", ".", "1.5E-2", 0.015},
        DecimalCase{"comma and exponent", ".", "1,5e+2", 150.0},
        DecimalCase{"no integer digits", ".", ".5", 0.5},
        DecimalCase{"no fraction digits", ".", "5.", 5.0},
        DecimalCase{"blanks around", ".", "  2.5 ", 2.5},
        DecimalCase{"too small reads as zero", ".", "1e-400", 0.0},
        DecimalCase{"empty", ".", "", std::nullopt},
        DecimalCase{"separator alone", ".", ".", std::nullopt},
        DecimalCase{"sign alone", ".", "-", std::nullopt},
        DecimalCase{"inf", ".", "inf", std::nullopt},
        DecimalCase{"Infinity", ".", "Infinity", std::nullopt},
        DecimalCase{"nan", ".", "nan", std::nullopt},
        DecimalCase{"hexadecimal float", ".", "0x1p3", std::nullopt},
        DecimalCase{"hexadecimal integer", ".", "0x10", std::nullopt},
        DecimalCase{"trailing unit", ".", "12V", std::nullopt},
        DecimalCase{"exponent without digits", ".", "1e", std::nullopt},
        DecimalCase{"exponent alone", ".", "e5", std::nullopt},
        DecimalCase{"too large", ".", "1e400", std::nullopt},
        DecimalCase{"blank inside", ".", "1 000", std::nullopt},
        DecimalCase{"two signs", ".", "--1", std::nullopt}),
    test::CaseName());

TEST(NormalizeDecimal, ReplacesEveryPointAndComma) {
    EXPECT_EQ(NormalizeDecimal("1,234.5", ","), "1,234,5");
    EXPECT_EQ(NormalizeDecimal("1,234.5", "."), "1.234.5");
    // The expected literal is split because a 'b' right after \xAB would be read as one more
    // hexadecimal digit of the escape.
    EXPECT_EQ(NormalizeDecimal("a.b", "\xD9\xAB"),
              "a\xD9\xAB"
              "b");
}

// Unlike ReadDecimal, this conversion does not accept a point under a comma locale.
TEST(TextToFloat, TakesOnlyTheLocaleSeparator) {
    EXPECT_EQ(TextToFloat("0.5", ","), std::nullopt);
    EXPECT_EQ(TextToFloat("0,5", ","), 0.5);
}

// A C++ program starts in the C locale, so this holds as long as nothing in the test process has
// called setlocale before.
TEST(DecimalSeparator, IsThePointInTheCLocale) {
    EXPECT_EQ(DecimalSeparator(), ".");
}

struct DirCase {
    const char* what;
    std::optional<std::string_view> commandLine;
    // Null stands for a variable that is not set, as getenv reports it.
    const char* environment;
    std::filesystem::path expected;
};

class ConfigDirectory : public testing::TestWithParam<DirCase> {};

TEST_P(ConfigDirectory, ComesFromCommandLineEnvironmentOrDefault) {
    const DirCase& c = GetParam();
    EXPECT_EQ(ResolveConfigDir(c.commandLine, c.environment), c.expected) << c.what;
}

// An empty value counts as absent at either source and the search goes on: "" on the command line
// with "/opt/b" in the environment gives "/opt/b".
INSTANTIATE_TEST_SUITE_P(
    Sources, ConfigDirectory,
    testing::Values(DirCase{"command line first", "/opt/a", "/opt/b", "/opt/a"},
                    DirCase{"then the environment", std::nullopt, "/opt/b", "/opt/b"},
                    DirCase{"empty variable is unset", std::nullopt, "", "/etc/velkaro"},
                    DirCase{"default", std::nullopt, nullptr, "/etc/velkaro"},
                    DirCase{"empty command line value is unset", "", "/opt/b", "/opt/b"}),
    test::CaseName());

// The base is the working directory of the test process, so it must not change between the two
// calls.
TEST(ConfigDirectory, RelativeDirectoryIsMadeAbsolute) {
    EXPECT_EQ(ResolveConfigDir("conf", nullptr), std::filesystem::current_path() / "conf");
}

TEST(ConfigDirectory, HoldsReaddataIni) {
    EXPECT_EQ(ConfigFilePath("/opt/a"), std::filesystem::path("/opt/a/readdata.ini"));
}

}  // namespace
}  // namespace velkaro
