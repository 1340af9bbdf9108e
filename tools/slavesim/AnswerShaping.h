// What a simulated slave does wrong on purpose, and how its answer reaches the line: with its
// CRC, as a whole or in pieces, and as late as a real line at a given rate would bring it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/slavesim/Export.h"
#include "tools/slavesim/SlaveModel.h"

namespace velkaro::sim {

using Micros = std::chrono::microseconds;

struct Fault {
    bool noAnswer = false;                 // the request is ignored (a write is not made)
    bool wrongCrc = false;                 // the answer's CRC is damaged
    std::optional<uint8_t> exception{};    // an exception answer with this code (no write made)
    std::optional<uint8_t> fromAddress{};  // the answer names this slave (and its CRC fits)
    std::size_t extraBytes = 0;            // bytes that follow the answer in the same write
    int pieces = 1;                        // the answer is written in this many parts
    Micros pause{0};                       // between the parts
    Micros delay{0};                       // before the answer, beyond the wire time
    // On a line that echoes (SimulatorOptions::echo): the echo is damaged, or comes in one
    // write with the answer.
    bool garbledEcho = false;
    bool echoWithAnswer = false;
};

// Pacing as on a real line: a character takes bitsPerChar / baud seconds (start bit, data
// bits, parity bit, stop bits). Off while baud is 0 (pseudo-terminals move bytes at once).
struct LinePacing {
    int32_t baud = 0;
    int bitsPerChar = 11;
};

// The pacing of a line with these settings (parity 'N', 'E' or 'O'): a start bit, the data
// bits, a parity bit unless 'N', the stop bits.
constexpr LinePacing PacingOfLine(int32_t baud, int dataBits, char parity, int stopBits) {
    return {baud, 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits};
}

VELKARO_SLAVESIM_API Micros WireTime(std::size_t chars, const LinePacing& pacing);

// One write of the answer and the wait before it.
struct Piece {
    Micros wait{0};
    Bytes bytes;
};

// The writes of an answer body (address, function code, data; no CRC) under the fault: the
// request (requestLength characters) and every piece take their wire time before they arrive.
VELKARO_SLAVESIM_API std::vector<Piece> ShapeAnswer(Bytes body, const Fault& fault,
                                                    const LinePacing& pacing,
                                                    std::size_t requestLength = 8);

}  // namespace velkaro::sim
