/*
 * Answers one request from a slave's tables. AnswerRequest matches the function code against
 * kReads and hands reads to ReadAnswer; it checks writes itself before ApplyWrite changes a table,
 * so a refused write changes nothing. Requests come as bare pointers without a length, so the
 * caller must supply at least six bytes. Nothing here locks: callers must serialize access to the
 * tables, as SlaveSimulator does with lock_.
 */
#include "tools/slavesim/SlaveModel.h"

#include <utility>

#include "core/PointRecord.h"

namespace velkaro::sim {

namespace {

constexpr std::size_t kAddresses = 0x10000;

// Quantity limits of the Modbus application protocol: the answer's byte count fits one byte.
constexpr unsigned kMaxReadBits = 2000;
constexpr unsigned kMaxReadRegisters = 125;

constexpr uint16_t kCoilOn = 0xFF00;
constexpr uint16_t kCoilOff = 0x0000;

uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

struct ReadFunction {
    uint8_t code;
    int32_t kind;
    bool bits;
};

constexpr ReadFunction kReads[] = {
    {0x01, kCoils, true},
    {0x02, kDiscreteInputs, true},
    {0x03, kHoldingRegisters, false},
    {0x04, kInputRegisters, false},
};

// The set is ordered by kind, then address, so the first entry at or after start decides for the
// whole range. With start 10 and count 3, a lacking 12 is found and 12 < 13 refuses the read.
bool Lacks(const SlaveTables& tables, int32_t kind, unsigned start, unsigned count) {
    const auto from = tables.lacking.lower_bound({kind, static_cast<uint16_t>(start)});
    return from != tables.lacking.end() && from->first == kind && from->second < start + count;
}

Bytes ReadAnswer(const SlaveTables& tables, const uint8_t* request, const ReadFunction& f) {
    const unsigned start = Word(request + 2);
    const unsigned count = Word(request + 4);
    if (count < 1 || count > (f.bits ? kMaxReadBits : kMaxReadRegisters)) {
        return ExceptionAnswer(request, kIllegalDataValue);
    }
    // The sum is unsigned and does not wrap at 16 bits: start 0xFFFF with count 2 gives 0x10001
    // and is refused before the table is indexed.
    if (start + count > kAddresses || Lacks(tables, f.kind, start, count)) {
        return ExceptionAnswer(request, kIllegalDataAddress);
    }
    const std::vector<uint16_t>& table = *tables.Table(f.kind);
    Bytes answer{request[0], request[1], 0};
    if (f.bits) {
        // Ten bits take (10 + 7) / 8 = 2 bytes. resize zeroes them, so the loop sets only the
        // ones, lowest address in the lowest bit, and the padding stays 0.
        answer.resize(3 + (count + 7) / 8);
        for (unsigned i = 0; i < count; ++i) {
            if (table[start + i] != 0) {
                answer[3 + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
            }
        }
    } else {
        for (unsigned i = 0; i < count; ++i) {
            answer.push_back(static_cast<uint8_t>(table[start + i] >> 8));
            answer.push_back(static_cast<uint8_t>(table[start + i]));
        }
    }
    answer[2] = static_cast<uint8_t>(answer.size() - 3);
    return answer;
}

}  // namespace

SlaveTables::SlaveTables()
    : coils(kAddresses),
      discreteInputs(kAddresses),
      inputRegisters(kAddresses),
      holdingRegisters(kAddresses) {}

std::vector<uint16_t>* SlaveTables::Table(int32_t kind) {
    // Casting const away is valid because this overload runs only on a non-const object.
    return const_cast<std::vector<uint16_t>*>(std::as_const(*this).Table(kind));
}

const std::vector<uint16_t>* SlaveTables::Table(int32_t kind) const {
    switch (kind) {
        case kCoils:
            return &coils;
        case kDiscreteInputs:
            return &discreteInputs;
        case kInputRegisters:
            return &inputRegisters;
        case kHoldingRegisters:
            return &holdingRegisters;
        default:
            return nullptr;
    }
}

Bytes ExceptionAnswer(const uint8_t* request, uint8_t code) {
    return {request[0], static_cast<uint8_t>(request[1] | 0x80), code};
}

// Broadcasts come here without AnswerRequest's checks, so other functions and other coil values
// must fall through without effect.
void ApplyWrite(SlaveTables& tables, const uint8_t* request) {
    const uint16_t address = Word(request + 2);
    const uint16_t value = Word(request + 4);
    if (request[1] == 0x05 && (value == kCoilOn || value == kCoilOff)) {
        tables.coils[address] = value == kCoilOn ? 1 : 0;
    } else if (request[1] == 0x06) {
        tables.holdingRegisters[address] = value;
    }
}

Bytes AnswerRequest(SlaveTables& tables, const uint8_t* request) {
    for (const ReadFunction& f : kReads) {
        if (f.code == request[1]) {
            return ReadAnswer(tables, request, f);
        }
    }
    if (request[1] == 0x05 && Word(request + 4) != kCoilOn && Word(request + 4) != kCoilOff) {
        return ExceptionAnswer(request, kIllegalDataValue);
    }
    // For an unsupported function this kind goes unused, since the next condition tests the code
    // first.
    const int32_t kind = request[1] == 0x05 ? kCoils : kHoldingRegisters;
    if ((request[1] == 0x05 || request[1] == 0x06) && Lacks(tables, kind, Word(request + 2), 1)) {
        return ExceptionAnswer(request, kIllegalDataAddress);
    }
    if (request[1] == 0x05 || request[1] == 0x06) {
        ApplyWrite(tables, request);
        return Bytes(request, request + 6);  // the echo of the request
    }
    return ExceptionAnswer(request, kIllegalFunction);
}

}  // namespace velkaro::sim
