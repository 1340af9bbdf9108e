/*
 * Packs serial settings into one word and turns its baud code back into a rate, both by
 * kBaudCodes.
 */
#include "core/LineSettings.h"

namespace velkaro {

// 9600 baud, one stop bit, 8 data bits and Parity 1 give 7 + 0x60 + 0x80 = 0x00E7.
uint16_t EncodeLineSettings(int32_t BaudRate, uint16_t StopBits, uint16_t DataBits, uint16_t Parity,
                            uint16_t SWControl, uint16_t HWControl) {
    uint16_t word = kFallbackBaudCode;
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.configured == BaudRate) {
            word = entry.code;
        }
    }
    if (StopBits == 2) {
        word |= kTwoStopBitsMask;
    }
    // 5 to 7 become 0 to 2; any other number counts as 8 bits, code 3.
    const uint16_t dataBitsCode = (DataBits >= 5 && DataBits <= 7) ? DataBits - 5 : 3;
    word |= static_cast<uint16_t>(dataBitsCode << kDataBitsShift);
    if (Parity <= 4) {
        word |= static_cast<uint16_t>(Parity << kParityShift);
    }
    if (SWControl != 0) {
        word |= kSoftwareFlowMask;
    }
    // The cast keeps the low four bits of HWControl: 17 acts as 1.
    word = static_cast<uint16_t>(word + (HWControl << kHardwareFlowShift));
    return word;
}

int32_t RateOfBaudCode(uint16_t code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return 0;
}

}  // namespace velkaro
