/*
 * Builds the rows that clients receive for points and ports, many at a time. Values are copied
 * under the point value lock, taken anew for each point, so a row agrees with itself while two
 * rows may stem from different moments. ReadPoints and the two lists leave the session as it was;
 * TakeChangedPoints uses up the change marks, so what one call has taken the next does not report
 * again.
 */
#include "automation/PointsMethods.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "automation/LinkServerMethods.h"
#include "base/BusText.h"

namespace velkaro {

namespace {

// The caller holds the point value lock, for one point at a time: never across points.
PointValueRow RowOf(uint16_t ID, const PointRecord& point) {
    // Carries the raw value whole, where SyncReadRealValue gives 16 bits of it, and leaves it to
    // the client to judge the quality.
    return {ID, point.Value, point.RealValue, point.Quality, point.TimeStamp};
}

std::string_view OrderName(bool little) {
    return little ? "little" : "big";
}

// Every ID that a point answers to, ascending.
std::vector<uint16_t> EveryID(const PointDatabase& database) {
    std::vector<uint16_t> IDs;
    // The counter is wider than an ID on purpose: with 65535 points a uint16_t would wrap to 0
    // after the last one and the loop would not end.
    for (int32_t ID = 1; ID <= database.PointCount && ID <= 0xFFFF; ++ID) {
        if (database.FindPointByID(static_cast<uint16_t>(ID)) != nullptr) {
            IDs.push_back(static_cast<uint16_t>(ID));
        }
    }
    return IDs;
}

}  // namespace

// The configuration does not change while the session runs: no lock needed.
PointConfigRow ConfigRowOf(uint16_t ID, const PointRecord& p) {
    const bool bit = p.RegisterKind == kCoils || p.RegisterKind == kDiscreteInputs;
    const ValueLayout& layout = p.Layout;
    PointConfigRow row;
    row.ID = ID;
    row.TagName = ValidUtf8(p.TagName);
    row.COMPort = p.COMPort;
    row.ModbusID = p.ModbusID;
    row.RegisterType = p.RegisterKind;
    row.Address = p.Address;
    row.Mult = p.Mult;
    row.Delta = p.Delta;
    row.Accuracy = p.Accuracy;
    row.RequestToRead = ValidUtf8(p.RequestToRead);
    row.BaudRate = p.BaudRate;
    row.StopBits = p.StopBits;
    row.DataBits = p.DataBits;
    row.Parity = p.Parity;
    row.SWControl = p.SWControl;
    row.HWControl = p.HWControl;
    // A coil or discrete input has no number format, so its Format is empty.
    row.Format = bit ? "" : std::string(InfoOf(layout.Format).Name);
    row.WordOrder = OrderName(layout.WordLittle);
    row.ByteOrder = OrderName(layout.ByteLittle);
    row.Bit = layout.FieldShift;
    // A width of 0 means that the point is no bit field.
    row.BitWidth = layout.FieldWidth;
    row.Unit = ValidUtf8(p.Unit);
    row.Description = ValidUtf8(p.Description);
    row.WriteFunction = p.WriteMultiple != 0 ? "multiple" : "auto";
    return row;
}

std::vector<PointValueRow> ReadPoints(LinkServerSession& session,
                                      const std::vector<uint16_t>& IDs) {
    const PointDatabase* database = session.Database();
    // No IDs means every point, which needs a database: this return also guards the dereference
    // below. A list of IDs without a session still gets its rows, all with the quality for an
    // unknown ID.
    if (IDs.empty() && database == nullptr) {
        return {};
    }
    const std::vector<uint16_t> every = IDs.empty() ? EveryID(*database) : std::vector<uint16_t>{};
    const std::vector<uint16_t>& asked = IDs.empty() ? every : IDs;
    std::vector<PointValueRow> rows;
    rows.reserve(asked.size());
    double now = 0.0;
    bool haveNow = false;
    // Rows follow the order asked, repeats included: 5, 9, 5 gives three rows.
    for (const uint16_t ID : asked) {
        PointRecord* point = database != nullptr ? database->FindPointByID(ID) : nullptr;
        if (point != nullptr) {
            const std::lock_guard lock(session.PointValueLock());
            rows.push_back(RowOf(ID, *point));
            continue;
        }
        // The clock is read once, at the first unknown ID, so all such rows bear the same time.
        if (!haveNow) {
            now = session.Now();
            haveNow = true;
        }
        rows.push_back({ID, 0.0, 0, kQualityUnknownID, now});
    }
    return rows;
}

std::vector<PointConfigRow> ListPoints(LinkServerSession& session) {
    const PointDatabase* database = session.Database();
    if (database == nullptr) {
        return {};
    }
    std::vector<PointConfigRow> rows;
    for (const uint16_t ID : EveryID(*database)) {
        rows.push_back(ConfigRowOf(ID, *database->FindPointByID(ID)));
    }
    return rows;
}

std::vector<PortDeviceRow> ListPorts(LinkServerSession& session) {
    if (session.Database() == nullptr) {
        return {};
    }
    std::vector<PortDeviceRow> rows = session.PortDevices();
    for (PortDeviceRow& row : rows) {
        row.Device = ValidUtf8(row.Device);  // a path is bytes; the bus takes only UTF-8
    }
    // Sorted by port number, so a row's position here is not the PortID that GetPLCCount and its
    // like take.
    std::ranges::sort(rows, {}, &PortDeviceRow::PortNumber);
    return rows;
}

std::vector<PointValueRow> TakeChangedPoints(LinkServerSession& session) {
    const PointDatabase* database = session.Database();
    if (database == nullptr) {
        return {};
    }
    std::vector<uint16_t> changed;
    {
        // The block ends this lock before the loop takes the same mutex again, which would
        // otherwise deadlock.
        const std::lock_guard lock(session.PointValueLock());
        changed = database->Changes.Take();
    }
    std::vector<PointValueRow> rows;
    rows.reserve(changed.size());
    for (const uint16_t ID : changed) {
        PointRecord* point = database->FindPointByID(ID);
        if (point == nullptr) {
            continue;
        }
        // The mark goes with the read: a change after it marks the point again.
        const std::lock_guard lock(session.PointValueLock());
        // Reads the value as it is now, so a change made since the IDs were taken is already in
        // the row.
        rows.push_back(RowOf(ID, *point));
        PointChanges::Taken(*point);
    }
    return rows;
}

}  // namespace velkaro
