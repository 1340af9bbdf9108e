#include "core/LineSettings.h"

#include <gtest/gtest.h>

#include "tests/support/CaseName.h"

namespace velkaro {
namespace {

struct EncodeCase {
    int32_t baud;
    uint16_t stop, data, parity, sw, hw;
    uint16_t word;
};

class EncodeLineSettingsOf : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeLineSettingsOf, PacksTheSixSettings) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(EncodeLineSettings(c.baud, c.stop, c.data, c.parity, c.sw, c.hw), c.word);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, EncodeLineSettingsOf,
    testing::Values(
        EncodeCase{9600, 1, 8, 0, 0, 0, 0x0067},    // 103
        EncodeCase{9600, 1, 8, 1, 0, 0, 0x00E7},    // 231
        EncodeCase{19200, 2, 8, 1, 0, 0, 0x00F8},   // 248
        EncodeCase{115200, 1, 8, 2, 1, 0, 0x0D6B},  // 3435
        EncodeCase{9600, 1, 7, 1, 0, 1, 0x10C7},    // 4295
        EncodeCase{300, 2, 5, 0, 0, 0, 0x0012},     // 18
        // Rates missing from the table, 150 included, take code 1 (110 baud).
        EncodeCase{150, 1, 8, 0, 0, 0, 0x0061}, EncodeCase{14400, 1, 8, 0, 0, 0, 0x0061},
        EncodeCase{56000, 1, 8, 0, 0, 0, 0x0061}, EncodeCase{0, 1, 8, 0, 0, 0, 0x0061},
        EncodeCase{-9600, 1, 8, 0, 0, 0, 0x0061},
        // Out-of-range settings fall back: one stop bit, 8 data bits, no parity.
        EncodeCase{9600, 0, 8, 0, 0, 0, 0x0067}, EncodeCase{9600, 3, 8, 0, 0, 0, 0x0067},
        EncodeCase{9600, 1, 4, 0, 0, 0, 0x0067}, EncodeCase{9600, 1, 9, 0, 0, 0, 0x0067},
        EncodeCase{9600, 1, 8, 7, 0, 0, 0x0067},
        EncodeCase{9600, 1, 5, 3, 0, 0, 0x0187},  // mark parity, 5 data bits
        EncodeCase{9600, 1, 6, 4, 0, 0, 0x0227},  // space parity, 6 data bits
        // Any nonzero SWControl sets both software flow bits.
        EncodeCase{9600, 1, 8, 0, 0x8000, 0, 0x0C67},
        // Only the low four bits of HWControl remain.
        EncodeCase{9600, 1, 8, 0, 0, 17, 0x1067}, EncodeCase{9600, 1, 8, 0, 0, 16, 0x0067},
        EncodeCase{9600, 1, 8, 0, 0, 0xF, 0xF067}),
    test::CaseName());

TEST(BaudCodeTable, EveryCodeRunsAtItsRate) {
    for (const BaudCode& entry : kBaudCodes) {
        const uint16_t word = EncodeLineSettings(entry.configured, 1, 8, 0, 0, 0);
        EXPECT_EQ(word & kBaudCodeMask, entry.code) << entry.configured;
        EXPECT_EQ(RateOfBaudCode(entry.code), entry.rate);
    }
    EXPECT_EQ(RateOfBaudCode(1), 110);
    EXPECT_EQ(RateOfBaudCode(0), 0);
    EXPECT_EQ(RateOfBaudCode(12), 0);
}

TEST(InitialLineSettings, Is9600Baud8DataBitsEvenParity) {
    EXPECT_EQ(kInitialLineSettings, EncodeLineSettings(9600, 1, 8, 1, 0, 0));
}

}  // namespace
}  // namespace velkaro
