// The nearest known name to a mistyped one: by characters, case-blind in ASCII.
#include "base/NearestName.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

struct DistanceCase {
    const char* what;
    const char* a;
    const char* b;
    std::size_t distance;
};

class EditDistanceOf : public testing::TestWithParam<DistanceCase> {};

TEST_P(EditDistanceOf, CountsCharactersAddedDroppedChangedOrSwapped) {
    EXPECT_EQ(EditDistance(GetParam().a, GetParam().b), GetParam().distance);
    EXPECT_EQ(EditDistance(GetParam().b, GetParam().a), GetParam().distance);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditDistanceOf,
    testing::Values(DistanceCase{"same", "Address", "Address", 0},
                    DistanceCase{"case does not count", "aDDRESS", "Address", 0},
                    DistanceCase{"one dropped", "Adress", "Address", 1},
                    DistanceCase{"two swapped", "Delat", "Delta", 1},
                    DistanceCase{"one changed", "Mulf", "Mult", 1},
                    DistanceCase{"a two-byte character is one", "M\xC3\xBClt", "Mult", 1},
                    DistanceCase{"a four-byte character is one", "K\xF0\x9F\x98\x80", "KT", 1},
                    DistanceCase{"a stray byte is one", "Mu\xFFlt", "Mult", 1},
                    DistanceCase{"empty", "", "KT", 2},
                    // Only A to Z pair up: the dotless i of Turkish is another letter.
                    DistanceCase{"dotless i is no i", "\xC4\xB1tem3", "Item3", 1}),
    test::CaseName());

constexpr std::array<std::string_view, 4> kKnown{"Delta", "DataBits", "Address", "Mult"};

TEST(NearestName, TakesTheNearestKnownNameWithinAThirdOfItsCharacters) {
    EXPECT_EQ(NearestName("Adress", kKnown), "Address");
    EXPECT_EQ(NearestName("Adrs", kKnown), std::nullopt);  // 3 of 7 off: more than a third
    EXPECT_EQ(NearestName("Mul", kKnown), "Mult");         // a short name: one off at least
    EXPECT_EQ(NearestName("Colour", kKnown), std::nullopt);
    EXPECT_EQ(NearestName("Dalta", kKnown), "Delta");
    EXPECT_EQ(NearestName(std::string(300, 'a'), kKnown), std::nullopt);
    // Of equally near names the first.
    EXPECT_EQ(NearestName("Kx", std::array<std::string_view, 2>{"KT", "KY"}), "KT");
}

}  // namespace
}  // namespace velkaro
