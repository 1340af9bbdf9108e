/*
 * Checks the estimated duration in milliseconds of one read that runs from a first to a last
 * point. The table covers register kinds, line speeds, character formats and rounding, and the
 * inputs for which -1 is returned instead of a time. The poll plan tests expect the same figures,
 * such as 20 for one holding register at 9600 baud, so a change to the formula affects both.
 */
#include "core/TimeEstimate.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

// The defaults are 9600 baud, 8 data bits, 1 stop bit and no parity, so most cases need to give
// only an address.
PointRecord Point(int32_t address, int32_t baud = 9600, int32_t dataBits = 8, int32_t stopBits = 1,
                  int32_t parity = 0) {
    PointRecord p;
    p.Address = address;
    p.BaudRate = baud;
    p.DataBits = dataBits;
    p.StopBits = stopBits;
    p.Parity = parity;
    return p;
}

// Both ends are full points, though the count comes from their addresses: 1 to 10 is ten
// registers.
struct EstimateCase {
    const char* what;
    int32_t kind;
    PointRecord first;
    PointRecord last;
    int32_t expected;
};

class EstimateTimeOf : public testing::TestWithParam<EstimateCase> {};

TEST_P(EstimateTimeOf, GivesTheSpecifiedMilliseconds) {
    const EstimateCase& c = GetParam();
    EXPECT_EQ(EstimateTime(c.kind, c.first, c.last), c.expected) << c.what;
}

// Halves in n/8 round to the even neighbour: 4 inputs give 0, 12 give 2 and 20 give 2, where
// rounding halves up would give 1, 2 and 3. An unusable kind, address order or baud rate gives -1,
// which must not be taken for a short time.
INSTANTIATE_TEST_SUITE_P(
    Examples, EstimateTimeOf,
    testing::Values(
        EstimateCase{"one holding register at 9600", 4, Point(1), Point(1), 20},
        EstimateCase{"holding registers 1 to 10", 4, Point(1), Point(10), 46},
        EstimateCase{"holding registers 1 to 120", 4, Point(1), Point(120), 354},
        EstimateCase{"coils 1 to 16, even parity", 0, Point(1, 9600, 8, 1, 1),
                     Point(16, 9600, 8, 1, 1), 23},
        EstimateCase{"discrete inputs 1 to 4: n/8 = 0.5 rounds to 0", 1, Point(1), Point(4), 18},
        EstimateCase{"discrete inputs 1 to 12: n/8 = 1.5 rounds to 2", 1, Point(1), Point(12), 21},
        EstimateCase{"discrete inputs 1 to 20: n/8 = 2.5 rounds to 2", 1, Point(1), Point(20), 22},
        EstimateCase{"coils 1 to 1960", 0, Point(1), Point(1960), 464},
        EstimateCase{"one input register at 19200", 3, Point(1, 19200), Point(1, 19200), 13},
        EstimateCase{"input registers 1 to 120 at 19200", 3, Point(1, 19200), Point(120, 19200),
                     231},
        EstimateCase{"one holding register at 115200", 4, Point(1, 115200), Point(1, 115200), 6},
        EstimateCase{"one coil at 115200", 0, Point(1, 115200), Point(1, 115200), 5},
        EstimateCase{"300 baud, 5 data bits, 2 stop bits", 4, Point(1, 300, 5, 2),
                     Point(1, 300, 5, 2), 405},
        EstimateCase{"150 baud is estimated at 150, not 110", 4, Point(1, 150), Point(1, 150),
                     1005},
        EstimateCase{"last below first", 4, Point(5), Point(4), -1},
        EstimateCase{"first address 0", 4, Point(0), Point(3), -1},
        EstimateCase{"kind 2", 2, Point(1), Point(1), -1},
        EstimateCase{"kind 5", 5, Point(1), Point(1), -1},
        EstimateCase{"BaudRate 0", 4, Point(1, 0), Point(1, 0), -1},
        EstimateCase{"negative BaudRate", 4, Point(1, -9600), Point(1, -9600), -1}),
    test::CaseName());

// Only the serial settings of the first point count.
TEST(EstimateTime, ReadsTheSettingsOfTheFirstPointOnly) {
    // The last point's 300 baud would make the read far slower; the 46 is the figure for registers
    // 1 to 10 at 9600.
    EXPECT_EQ(EstimateTime(4, Point(1), Point(10, 300, 5, 2, 1)), 46);
}

}  // namespace
}  // namespace velkaro
