/*
 * Turns an answer body into timed writes. ShapeAnswer sets the address, appends the CRC, damages
 * it if asked, adds the extra bytes and only then cuts the result, so pieces may split the CRC or
 * the extra bytes.
 */
#include "tools/slavesim/AnswerShaping.h"

#include <algorithm>

#include "engine/Crc16.h"

namespace velkaro::sim {

namespace {

constexpr uint8_t kExtraByte = 0xEE;

}  // namespace

Micros WireTime(std::size_t chars, const LinePacing& pacing) {
    if (pacing.baud <= 0) {
        return Micros{0};
    }
    const auto bits = static_cast<int64_t>(chars) * pacing.bitsPerChar;
    return Micros{bits * 1'000'000 / pacing.baud};
}

std::vector<Piece> ShapeAnswer(Bytes body, const Fault& fault, const LinePacing& pacing,
                               std::size_t requestLength) {
    if (fault.noAnswer || body.empty()) {
        return {};
    }
    if (fault.fromAddress) {
        body[0] = *fault.fromAddress;
    }
    const uint16_t crc = Crc16(body.data(), body.size());
    body.push_back(CrcLow(crc));
    body.push_back(CrcHigh(crc));
    // This must precede the extra bytes, while size() - 2 still points at the low CRC byte.
    if (fault.wrongCrc) {
        body[body.size() - 2] ^= 0x5A;
    }
    body.insert(body.end(), fault.extraBytes, kExtraByte);

    const std::size_t pieces = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max(fault.pieces, 1)), 1, body.size());
    std::vector<Piece> shaped;
    std::size_t done = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
        // Dividing what is left by the pieces left uses up every byte: 8 bytes in 3 pieces give
        // 8/3 = 2, 6/2 = 3 and 3/1 = 3.
        const std::size_t size = (body.size() - done) / (pieces - i);
        Piece piece;
        piece.bytes.assign(body.begin() + static_cast<std::ptrdiff_t>(done),
                           body.begin() + static_cast<std::ptrdiff_t>(done + size));
        piece.wait = WireTime(size, pacing) +
                     (i == 0 ? fault.delay + WireTime(requestLength, pacing) : fault.pause);
        shaped.push_back(std::move(piece));
        done += size;
    }
    return shaped;
}

}  // namespace velkaro::sim
