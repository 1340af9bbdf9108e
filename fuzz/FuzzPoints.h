// Point databases for the fuzz targets: a few points whose slaves, kinds and addresses lie
// close together, so that arbitrary requests and answers often meet them.
#pragma once

#include <cmath>
#include <memory>
#include <string>

#include "core/PointDatabase.h"
#include "fuzz/FuzzInput.h"

namespace velkaro::fuzz {

inline constexpr int32_t kKinds[] = {kCoils, kDiscreteInputs, kInputRegisters, kHoldingRegisters};

// A decimal number as the configuration gives it: any finite double.
inline double ConfiguredReal(FuzzInput& in, double fallback) {
    const double d = in.Double();
    return std::isfinite(d) ? d : fallback;
}

// Up to maxPoints points on port 1, IDs from 1 in list order, slaves 0 to 3 (0 is filed
// nowhere), mostly at addresses 1 to 24; then the topology.
inline void AddPoints(FuzzInput& in, PointDatabase& db, int maxPoints) {
    const int n = in.Byte() % (maxPoints + 1);
    for (int i = 0; i < n; ++i) {
        auto p = std::make_unique<PointRecord>();
        p->ModbusID = in.Byte() % 4;
        p->RegisterKind = in.Pick(kKinds);
        p->RegisterType = std::to_string(p->RegisterKind);
        const uint8_t where = in.Byte();
        p->Address = where < 240 ? 1 + where % 24 : in.I32();
        p->Mult = ConfiguredReal(in, 1.0);
        p->Delta = ConfiguredReal(in, 0.0);
        p->Accuracy = static_cast<int8_t>(in.Byte()) % 12;
        p->RequestToRead.assign(1, 'R');  // (an assignment of "R" trips g++ 12 -Wrestrict)
        p->COMPort = 1;
        p->ID = static_cast<uint32_t>(db.PointList.size() + 1);
        db.PointList.push_back(std::move(p));
    }
    db.PointCount = static_cast<int32_t>(db.PointList.size());
    db.BuildTopology();
}

// The qualities and miss flags that points can have.
inline bool IsKnownQuality(uint16_t quality) {
    return quality == kQualityGood || quality == kQualityReadMissed ||
           quality == kQualityNotReadYet || quality == kQualityWriteMissed ||
           quality == kQualityLineLost ||
           (quality & 0xFF00) == kQualityException;  // or-ed with the exception code
}

}  // namespace velkaro::fuzz
