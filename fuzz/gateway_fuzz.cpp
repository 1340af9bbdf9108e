// The gateway's side of its clients: any bytes, in any pieces, through the request reader, and
// any answer bytes through the length rule of a passed request. Neither may read past what it
// holds, deliver a PDU the protocol has no room for, or take a length the buffer cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/RawFrame.h"
#include "fuzz/FuzzInput.h"
#include "gateway/MbapRequests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace velkaro;
    fuzz::FuzzInput in(data, size);
    const bool readerFirst = in.Bool();
    MbapRequestReader reader;
    std::vector<uint8_t> rest;
    while (!in.Empty()) {
        const std::size_t piece = 1 + in.Byte() % 64;
        std::vector<uint8_t> bytes;
        for (std::size_t i = 0; i < piece && !in.Empty(); ++i) {
            bytes.push_back(in.Byte());
        }
        rest.insert(rest.end(), bytes.begin(), bytes.end());
        if (!readerFirst) {
            continue;
        }
        reader.Take(bytes, [](const ClientRequest& request) {
            if (request.Pdu.empty() || request.Pdu.size() > kMaxPduLength) {
                std::abort();
            }
            if (request.Pdu.front() >= 0x01 && request.Pdu.front() <= 0x04) {
                (void)IsSoundRead(request.Pdu);
            }
        });
    }
    // The same bytes as a slave's answer to a request passed through.
    const std::vector<uint8_t> request = RawRtuFrame(1, std::vector<uint8_t>{0x08, 0, 0, 1, 2});
    for (std::size_t n = 0; n <= rest.size() && n <= kMaxRtuFrameLength; ++n) {
        const std::size_t length = RawAnswerLength({rest.data(), n}, request);
        if (length != 0 && length < 4) {
            std::abort();  // no frame is shorter than an address, a function and a CRC
        }
    }
    return 0;
}
