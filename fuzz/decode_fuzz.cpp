// Decoding on arbitrary answers and requests, over a point database built from points with any
// finite Mult and Delta and any Accuracy. An input is the points, a request, and either the
// answer to decode or a confirmed write.
//
// Beyond memory safety: a decoded answer changes only the points of the request that belong to
// the answering slave, have the request's kind, lie inside its range and whose data the answer
// holds; each of them shows the raw value of its place in the answer, good, stamped now, with
// the scaled value raw * Mult - Delta rounded to its decimals. A write changes only its point.
// The decoding prepared for a cyclic request (BlockDecoder) does exactly what the point-by-point
// one does.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/Decode.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzPoints.h"

namespace velkaro::fuzz {
namespace {

constexpr int kMaxPoints = 32;
constexpr double kNow = 46000.5;
constexpr double kBefore = 45000.25;

struct Values {
    uint64_t RealValue;
    double Value;
    double TimeStamp;
    uint8_t MissedReply;
    uint16_t Quality;
    bool operator==(const Values&) const = default;
};

Values ValuesOf(const PointRecord& p) {
    return {p.RealValue, p.Value, p.TimeStamp, p.MissedReply, p.Quality};
}

// Sets every point to a state that no decoding leaves: missed once, stale, not read yet.
void Age(const PointDatabase& db) {
    for (const auto& entry : db.IDIndex) {
        PointRecord& p = *entry.Point;
        p.RealValue = 0xBEEF;
        p.Value = -1.5;
        p.TimeStamp = kBefore;
        p.MissedReply = 1;
        p.Quality = kQualityNotReadYet;
    }
}

bool Lists(const PollRequest& r, uint32_t id) {
    for (const uint16_t listed : r.PointIDs) {
        if (listed == id) {
            return true;
        }
    }
    return false;
}

// The scaled value is raw * Mult - Delta to Accuracy decimals, as far as a double shows it;
// beyond the 64-bit range of the rounded integer it is only required to be a number.
void CheckScaled(const PointRecord& p, uint16_t raw) {
    Require(std::isfinite(p.Value), "a scaled value is no finite number");
    const long double exact = static_cast<long double>(raw) * p.Mult - p.Delta;
    const long double F = PowerOfTen(p.Accuracy);
    if (!(std::fabs(exact) * F < 1e17L)) {
        return;
    }
    const long double error = std::fabs(static_cast<long double>(p.Value) - exact);
    Require(error <= 0.5L / F + std::fabs(exact) * 1e-15L + 1e-300L,
            "a scaled value is not raw * Mult - Delta to its decimals");
}

// The raw value at the point's place in the answer, if the answer holds it.
std::optional<uint16_t> RawAt(const std::vector<uint8_t>& answer, const PollRequest& r,
                              const PointRecord& p) {
    const int64_t d = int64_t{p.Address} - r.StartAddress;
    if (r.RegisterKind == kCoils || r.RegisterKind == kDiscreteInputs) {
        const int64_t byte = 3 + d / 8;
        if (byte >= static_cast<int64_t>(answer.size())) {
            return std::nullopt;
        }
        return static_cast<uint16_t>((answer[byte] >> (d % 8)) & 1);
    }
    const int64_t high = 3 + 2 * d;
    if (high + 1 >= static_cast<int64_t>(answer.size())) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(answer[high] << 8 | answer[high + 1]);
}

void CheckDecoded(const PointDatabase& db, const PollRequest& r, const std::vector<uint8_t>& answer,
                  const std::vector<Values>& before) {
    const int64_t first = r.StartAddress;
    const int64_t last = first + r.Count - 1;
    for (std::size_t i = 0; i < db.IDIndex.size(); ++i) {
        const PointRecord& p = *db.IDIndex[i].Point;
        const bool inRequest = answer.size() >= 3 && Lists(r, p.ID) && p.ModbusID == answer[0] &&
                               p.RegisterKind == r.RegisterKind && p.Address >= first &&
                               p.Address <= last;
        const std::optional<uint16_t> raw =
            inRequest ? RawAt(answer, r, p) : std::optional<uint16_t>();
        if (!raw) {
            Require(ValuesOf(p) == before[i], "a point outside the answer changed");
            continue;
        }
        Require(p.RealValue == *raw, "a point does not show its raw value from the answer");
        Require(p.Quality == kQualityGood && p.MissedReply == 0 && p.TimeStamp == kNow,
                "a decoded point is not good and stamped now");
        CheckScaled(p, *raw);
    }
}

void CheckWritten(const PointDatabase& db, const PollRequest& r,
                  const std::vector<Values>& before) {
    const PointRecord* written = r.PointIDs.empty() ? nullptr : db.FindPointByID(r.PointIDs[0]);
    for (std::size_t i = 0; i < db.IDIndex.size(); ++i) {
        const PointRecord& p = *db.IDIndex[i].Point;
        if (&p != written) {
            Require(ValuesOf(p) == before[i], "a write changed another point");
            continue;
        }
        Require(p.RealValue == before[i].RealValue, "a write changed the raw value read");
        Require(p.Quality == kQualityGood && p.MissedReply == 0 && p.TimeStamp == kNow,
                "a written point is not good and stamped now");
        const uint16_t value =
            r.RegisterKind == kCoils ? (r.WriteValue != 0 ? 1 : 0) : r.WriteValue;
        CheckScaled(p, value);
    }
}

// The points of the input as AddPoints and Age leave them, their marks for clients taken.
void BuildAged(const uint8_t* data, std::size_t size, PointDatabase& db) {
    FuzzInput in(data, size);
    AddPoints(in, db, kMaxPoints);
    Age(db);
    for (const uint16_t id : db.Changes.Take()) {
        PointChanges::Taken(*db.FindPointByID(id));
    }
}

// A BlockDecoder prepared for the request stores and marks what DecodeResponse does, answer
// after answer: the input's own, then the same with the request's slave as its sender (the
// prepared way), twice (the values then known).
void CheckPreparedDecoding(const uint8_t* data, std::size_t size, const PollRequest& r,
                           const std::vector<uint8_t>& answer) {
    PointDatabase slow, fast;
    BuildAged(data, size, slow);
    BuildAged(data, size, fast);
    BlockDecoder decoder(r, fast);
    std::vector<uint8_t> fromSlave = answer;
    if (!fromSlave.empty()) {
        fromSlave[0] = static_cast<uint8_t>(r.ModbusID);
    }
    std::mutex lock;
    double now = kNow;
    const std::array<const std::vector<uint8_t>*, 3> steps{&answer, &fromSlave, &fromSlave};
    for (const std::vector<uint8_t>* a : steps) {
        now += 1;
        DecodeResponse(a->data(), a->size(), r, {slow, lock, now});
        decoder.Decode(a->data(), a->size(), r, {fast, lock, now});
        for (std::size_t i = 0; i < slow.IDIndex.size(); ++i) {
            const PointRecord& p = *slow.IDIndex[i].Point;
            const PointRecord& q = *fast.IDIndex[i].Point;
            Require(ValuesOf(p) == ValuesOf(q) || (std::isnan(p.Value) && std::isnan(q.Value)),
                    "the prepared decoding stores other values");
        }
        Require(slow.Changes.Take() == fast.Changes.Take(),
                "the prepared decoding marks other points for clients");
    }
}

}  // namespace
}  // namespace velkaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace velkaro;
    using namespace velkaro::fuzz;
    FuzzInput in(data, size);
    PointDatabase db;
    AddPoints(in, db, kMaxPoints);
    Age(db);

    PollRequest r;
    r.RegisterKind = in.Byte() < 240 ? in.Pick(kKinds) : in.I32();
    const uint8_t where = in.Byte();
    r.StartAddress = where < 240 ? 1 + where % 24 : in.I32();
    const uint8_t count = in.Byte();
    r.Count = count < 240 ? 1 + count % 40 : in.I32();
    r.ModbusID = in.Byte();
    r.WriteValue = in.U16();
    const int ids = in.Byte() % 12;
    for (int k = 0; k < ids; ++k) {
        r.PointIDs.push_back(static_cast<uint16_t>(in.Byte() % (db.PointCount + 2)));
    }
    const bool write = in.Byte() >= 224;
    const std::vector<uint8_t> answer = in.Bytes(size);

    std::vector<Values> before;
    for (const auto& entry : db.IDIndex) {
        before.push_back(ValuesOf(*entry.Point));
    }
    std::mutex lock;
    const PointUpdate update{db, lock, kNow};
    if (write) {
        UpdateWrittenPoint(r, update);
        CheckWritten(db, r, before);
    } else {
        DecodeResponse(answer.data(), answer.size(), r, update);
        CheckDecoded(db, r, answer, before);
        CheckPreparedDecoding(data, size, r, answer);
    }
    return 0;
}
