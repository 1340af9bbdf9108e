#include "engine/RawFrame.h"

#include <algorithm>
#include <array>

#include "engine/Crc16.h"

namespace velkaro {

namespace {

// How the normal answer of a function gives its length.
enum class AnswerForm : uint8_t {
    Fixed,      // always `length` bytes
    ByteCount,  // address, function, a byte count, the data, CRC
    WordCount,  // address, function, a 2-byte count, the data, CRC
    Echo,       // as long as the request
    Unframed,   // no length of its own
};

struct FunctionAnswer {
    uint8_t function;
    AnswerForm form;
    uint8_t length;  // of a Fixed answer
};

// The public functions of the protocol; any other is Unframed.
constexpr std::array<FunctionAnswer, 17> kAnswers{{
    {0x01, AnswerForm::ByteCount, 0},  // read coils
    {0x02, AnswerForm::ByteCount, 0},  // read discrete inputs
    {0x03, AnswerForm::ByteCount, 0},  // read holding registers
    {0x04, AnswerForm::ByteCount, 0},  // read input registers
    {0x05, AnswerForm::Fixed, 8},      // write single coil: the echo
    {0x06, AnswerForm::Fixed, 8},      // write single register: the echo
    {0x07, AnswerForm::Fixed, 5},      // read exception status
    {0x08, AnswerForm::Echo, 0},       // diagnostics
    {0x0B, AnswerForm::Fixed, 8},      // get comm event counter
    {0x0C, AnswerForm::ByteCount, 0},  // get comm event log
    {0x0F, AnswerForm::Fixed, 8},      // write multiple coils
    {0x10, AnswerForm::Fixed, 8},      // write multiple registers
    {0x11, AnswerForm::ByteCount, 0},  // report server ID
    {0x14, AnswerForm::ByteCount, 0},  // read file record
    {0x15, AnswerForm::ByteCount, 0},  // write file record
    {0x16, AnswerForm::Fixed, 10},     // mask write register
    {0x17, AnswerForm::ByteCount, 0},  // read/write multiple registers
}};

constexpr FunctionAnswer kReadFifo{0x18, AnswerForm::WordCount, 0};

FunctionAnswer AnswerOf(uint8_t function) {
    if (function == kReadFifo.function) {
        return kReadFifo;
    }
    const auto* found =
        std::find_if(kAnswers.begin(), kAnswers.end(),
                     [&](const FunctionAnswer& a) { return a.function == function; });
    return found != kAnswers.end() ? *found : FunctionAnswer{function, AnswerForm::Unframed, 0};
}

}  // namespace

std::vector<uint8_t> RawRtuFrame(uint8_t slave, std::span<const uint8_t> pdu) {
    std::vector<uint8_t> frame;
    frame.reserve(pdu.size() + 3);
    frame.push_back(slave);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const uint16_t crc = Crc16(frame.data(), frame.size());
    frame.push_back(CrcLow(crc));
    frame.push_back(CrcHigh(crc));
    return frame;
}

bool RawAnswerUnframed(uint8_t function) {
    return (function & 0x80) == 0 && AnswerOf(function).form == AnswerForm::Unframed;
}

std::size_t RawAnswerLength(std::span<const uint8_t> received, std::span<const uint8_t> request) {
    if (received.size() < 2) {
        return 0;
    }
    if ((received[1] & 0x80) != 0) {
        return 5;
    }
    const FunctionAnswer answer = AnswerOf(received[1]);
    switch (answer.form) {
        case AnswerForm::Fixed:
            return answer.length;
        case AnswerForm::ByteCount:
            return received.size() < 3 ? 0 : 5 + std::size_t{received[2]};
        case AnswerForm::WordCount:
            return received.size() < 4 ? 0 : 6 + ((std::size_t{received[2]} << 8) | received[3]);
        case AnswerForm::Echo:
            return request.size();
        case AnswerForm::Unframed:
            break;
    }
    // Ends at the first length from 4 bytes up whose last two are the CRC of the rest.
    for (std::size_t n = 4; n <= received.size(); ++n) {
        const uint16_t crc = Crc16(received.data(), n - 2);
        if (received[n - 2] == CrcLow(crc) && received[n - 1] == CrcHigh(crc)) {
            return n;
        }
    }
    return 0;
}

}  // namespace velkaro
