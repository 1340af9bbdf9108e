// The client methods on arbitrary arguments against a loaded session. An input is the points of
// a session (names of any bytes, any ports, slaves, types, addresses and scaling), then a run
// of calls of all 38 methods with arbitrary IDs, indexes, bit numbers, values and names,
// mixed with changes of the point values as polling makes them, the end of the session, and
// the start of a new one.
//
// Beyond memory safety: every text that leaves is well-formed UTF-8; an unknown ID or an index
// out of range gives the method's not-found result and leaves [in, out] arguments as the
// method says; a known one gives what the point holds; a queued request is queued exactly
// when the method says so, on the point's port.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/BusText.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzPoints.h"
#include "tests/support/LinkServerBench.h"

namespace velkaro::fuzz {
namespace {

using test::BenchSession;
using test::PointSpec;

// The count is drawn as a byte modulo 25, so a session may also start with no points at all.
constexpr int kMaxPoints = 24;
// Starting a session anew counts as one call, so an input with many restarts still ends.
constexpr int kMaxCalls = 64;
constexpr double kMarker = -12345.5;  // what an [in, out] argument holds before a call

// Equal, or both NaN: a stored value is given back as it is.
bool Same(double a, double b) {
    // NaN does not equal itself, so a plain == would report a NaN that was passed through
    // correctly as a failure.
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Each call works out the expected result straight from the session's database and compares it
// with what the method gives. Start has to run first; after that, Next makes one step per call,
// and everything random comes from the one input in the order of the draws. Adding or moving a
// draw therefore changes what every later byte of a saved input means.
class Calls {
  public:
    // Both objects are only referred to and must outlive this one.
    Calls(FuzzInput& in, BenchSession& session) : in_(in), session_(session) {}

    // IDs are handed out as 1 to n in list order, which is what lets ValueCall look up an ID at
    // PointList[ID - 1].
    void Start() {
        std::vector<PointSpec> points;
        const int n = in_.Byte() % (kMaxPoints + 1);
        for (int i = 0; i < n; ++i) {
            points.push_back(Point(static_cast<uint16_t>(i + 1)));
        }
        session_.Start(points);
        pointCount_ = n;
    }

    void Next() {
        // Remainders 1 and 2 both make a value call, so these come up twice as often as each other
        // kind.
        switch (in_.Byte() % 8) {
            case 0:
                SessionCall();
                break;
            case 1:
            case 2:
                ValueCall();
                break;
            case 3:
                QueueCall();
                break;
            case 4:
                TopologyCall();
                break;
            case 5:
                ConfigurationCall();
                break;
            case 6:
                Poll();
                break;
            default:
                // Half of these steps leave the session ended, so that the following calls meet
                // the methods with nothing loaded; the other half load new points at once.
                if (in_.Byte() < 128) {
                    session_.Stop();
                    // With no points, ID() mostly draws 0 or 1, both unknown now.
                    pointCount_ = 0;
                } else {
                    session_.Stop();
                    Start();
                }
                break;
        }
    }

  private:
    // Small ranges are used on purpose where points should meet: they share ports, slaves and
    // addresses often, while the rarer wide draws reach the extremes.
    PointSpec Point(uint16_t id) {
        // "2" and the empty type belong to none of the four ID lists of a PLC.
        static const char* const kTypes[] = {"0", "1", "2", "3", "4", ""};
        static const int32_t kRates[] = {9600, 19200, 115200, 300, 0, -1};
        PointSpec p;
        p.ID = id;
        p.TagName = in_.Text(in_.Byte() % 14);
        // Port 0 and slave 0 are not usable, so such a point is loaded but not filed, and Find
        // gives null for its ID although it lies within 1 to n.
        p.COMPort = in_.Byte() % 4;
        p.ModbusID = in_.Byte() % 4;
        p.RegisterType = in_.Pick(kTypes);
        const uint8_t where = in_.Byte();
        // Seven draws in eight land on 1 to 24, for example 30 gives 1 + 30 % 24 = 7; the rest
        // take any 32-bit number, negative ones included.
        p.Address = where < 224 ? 1 + where % 24 : in_.I32();
        p.Mult = ConfiguredReal(in_, 1.0);
        p.Delta = ConfiguredReal(in_, 0.0);
        // The cast to a signed byte comes before the remainder, which gives -11 to 11: byte 200
        // becomes -56, and -56 % 12 is -8.
        p.Accuracy = static_cast<int8_t>(in_.Byte()) % 12;
        p.BaudRate = in_.Byte() < 240 ? in_.Pick(kRates) : in_.I32();
        return p;
    }

    // Mostly an ID near the loaded ones (0 and one past the last are unknown), else any.
    uint16_t ID() {
        // With 3 points the remainder runs from 0 to 4: 1 to 3 were loaded, 0 and 4 were not.
        return in_.Byte() < 224 ? static_cast<uint16_t>(in_.Byte() % (pointCount_ + 2)) : in_.U16();
    }
    // Mostly a small index, negative ones included, else any.
    int32_t Index() { return in_.Byte() < 224 ? static_cast<int8_t>(in_.Byte()) % 6 : in_.I32(); }

    // The record is the database's own, not a copy, so it shows the current values and must not be
    // kept past the end of the session. Null means an unknown ID, an unfiled point or no database.
    const PointRecord* Find(uint16_t id) const {
        const PointDatabase* db = session_.Database();
        return db != nullptr ? db->FindPointByID(id) : nullptr;
    }
    // ValidUtf8 gives well-formed text back unchanged, so any difference shows a malformed text.
    static void RequireText(const std::string& text) {
        Require(ValidUtf8(text) == text, "a text that leaves is not well-formed UTF-8");
    }

    // The sum runs over all ports, so a request put on the wrong port changes it as well.
    std::size_t Queued() const {
        std::size_t n = 0;
        if (const PointDatabase* db = session_.Database()) {
            for (const auto& port : db->PortList) {
                n += port->OnDemandQueue.size();
            }
        }
        return n;
    }

    // Looking at the first ID is enough, since a request queued by a client method holds a single
    // point. A queued write of the same point does not count as a read.
    bool ReadQueued(uint16_t id) const {
        if (const PointDatabase* db = session_.Database()) {
            for (const auto& port : db->PortList) {
                for (const auto& r : port->OnDemandQueue) {
                    if (r->IsWrite == 0 && r->PointIDs.front() == id) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    void SessionCall();
    void ValueCall();
    void QueueCall();
    void TopologyCall();
    void ConfigurationCall();
    void Poll();

    FuzzInput& in_;
    BenchSession& session_;
    // Counts the points handed to the session, unfiled ones included; it only sets the range ID()
    // draws from.
    int pointCount_ = 0;
};

void Calls::SessionCall() {
    std::string text = "in";
    double date = kMarker;
    switch (in_.Byte() % 6) {
        case 0: {
            const int32_t ports = GetPortCount(session_);
            const PointDatabase* db = session_.Database();
            Require(ports == (db != nullptr ? static_cast<int32_t>(db->PortList.size()) : 0),
                    "GetPortCount is not the number of ports");
            break;
        }
        // This is required without a condition, so it must hold after the session has ended too.
        case 1:
            Require(GetStartTime(session_, date) && date == BenchSession::kStartTime,
                    "GetStartTime does not give the start time");
            break;
        case 2:
            Require(GetVersion(session_, text), "GetVersion failed");
            RequireText(text);
            break;
        case 3:
            Require(GetServerName(session_, text), "GetServerName failed");
            RequireText(text);
            break;
        // For Restart and Kill only the result is checked. Later calls ask the session for its
        // database again, so they hold whatever state these two leave.
        case 4:
            Require(Restart(session_), "Restart failed");
            break;
        default:
            Require(Kill(session_), "Kill failed");
            break;
    }
}

// The record is looked up before the call, and a null record stands for every case in which the
// method must give its not-found result.
void Calls::ValueCall() {
    const uint16_t id = ID();
    const PointRecord* p = Find(id);
    std::string name = "in";
    double var = kMarker;
    switch (in_.Byte() % 7) {
        case 0: {
            const bool found = GetName(session_, id, name);
            Require(found == (p != nullptr), "GetName finds exactly the known IDs");
            // The stored name may hold malformed bytes, so the expected text is its repaired form;
            // on a miss the "in" from above must still be there.
            Require(found ? name == ValidUtf8(p->TagName) : name == "in",
                    "GetName gives the name, or leaves the argument");
            RequireText(name);
            break;
        }
        case 1: {
            // Random text would rarely match, so half of the draws search for the name of a known
            // point.
            std::string tag = in_.Bool() && p != nullptr ? p->TagName : in_.Text(in_.Byte() % 14);
            const uint16_t found = GetIDbyName(session_, tag);
            const PointDatabase* db = session_.Database();
            const auto named = [&](const std::string& name) {
                return name == tag || ValidUtf8(name) == tag;  // its bytes, or what clients see
            };
            // The check goes one way: a result must carry the name, but 0 is accepted even for a
            // name that exists, and among duplicates any point will do. The bound is tested before
            // the list is indexed.
            Require(found == 0 || (db != nullptr && found <= db->PointList.size() &&
                                   named(db->PointList[found - 1]->TagName)),
                    "GetIDbyName gives 0 or a point of that name");
            break;
        }
        case 2: {
            const bool good = SyncReadValue(session_, id, var);
            Require(good == (p != nullptr && p->Quality == kQualityGood),
                    "SyncReadValue succeeds exactly for a known good point");
            // Unlike GetName, a failed read overwrites its argument, so the marker must be
            // replaced by 0.
            Require(good ? Same(var, p->Value) : var == 0, "SyncReadValue gives the value, or 0");
            break;
        }
        case 3:
            Require(SyncReadRealValue(session_, id) ==
                        (p != nullptr && p->Quality == kQualityGood ? p->RealValue : 0),
                    "SyncReadRealValue gives the raw value of a good point, or 0");
            break;
        case 4: {
            const bool found = ReadTimeStamp(session_, id, var);
            Require(found == (p != nullptr), "ReadTimeStamp finds exactly the known IDs");
            // For an unknown ID the argument receives the session's current time and does not keep
            // the marker.
            Require(Same(var, found ? p->TimeStamp : BenchSession::kNow),
                    "ReadTimeStamp gives the stamp, or now");
            break;
        }
        case 5:
            Require(ReadQuality(session_, id) == (p != nullptr ? p->Quality : kQualityUnknownID),
                    "ReadQuality gives the quality, or 256");
            break;
        default: {
            // The signed remainder gives -19 to 19, which covers both sides of the valid bits 0 to
            // 15.
            const int32_t bit = in_.Byte() < 224 ? static_cast<int8_t>(in_.Byte()) % 20 : in_.I32();
            const bool set = GetBit(session_, id, bit);
            // The range test has to come before the shift, because shifting by a negative or too
            // large count is undefined. Quality plays no part here: a point that is not good still
            // shows its bits.
            Require(set == (p != nullptr && bit >= 0 && bit <= 15 && ((p->RealValue >> bit) & 1)),
                    "GetBit gives the raw value's bit, or false");
            break;
        }
    }
}

// The queues are counted before and after the call, and the difference is compared with what the
// call should have added.
void Calls::QueueCall() {
    const uint16_t id = ID();
    const PointRecord* p = Find(id);
    const std::size_t before = Queued();
    const bool writable =
        p != nullptr && (p->RegisterKind == kCoils || p->RegisterKind == kHoldingRegisters);
    bool queued = false;  // what the call said
    bool added = false;   // what it must have queued
    uint8_t isWrite = 1;
    switch (in_.Byte() % 3) {
        case 0:
            // A read of the point already queued (none is sent here) serves this one too.
            added = p != nullptr && !ReadQueued(id);
            // The result is true for an unknown ID as well, so it cannot tell whether a read was
            // queued. The expectation is settled before the call, since afterwards ReadQueued
            // would find the new request itself.
            Require(ASyncRead(session_, id), "ASyncRead says false");
            isWrite = 0;
            break;
        case 1: {
            // Half of the values are multiples of 1/16 within about 134 million either way, the
            // others any double.
            const double value = in_.Byte() < 128 ? in_.Double() : in_.I32() / 16.0;
            queued = ASyncWriteValue(session_, id, value);
            // Only one direction is required: a write to a coil or holding register may still be
            // refused, for instance because of its value. The raw write below takes a 16-bit
            // number and must be queued for every writable point.
            Require(!queued || writable, "ASyncWriteValue queued a write for no coil or register");
            added = queued;
            break;
        }
        default:
            queued = ASyncWriteRealValue(session_, id, in_.U16());
            Require(queued == writable,
                    "ASyncWriteRealValue queues exactly coil and register writes");
            added = queued;
            break;
    }
    // A point on no port is never filed, so a queueing adds one request, on the point's port.
    Require(Queued() == before + (added ? 1 : 0), "a call queued other than one request");
    // Past this point p and the database are not null, because each way of setting added requires
    // a known point.
    if (!added) {
        return;
    }
    for (const auto& port : session_.Database()->PortList) {
        if (port->PortNumber != p->COMPort) {
            continue;
        }
        // The new request is expected at the end of the queue, behind those of earlier calls.
        const PollRequest& r = *port->OnDemandQueue.back();
        Require(r.PointIDs == std::vector<uint16_t>{id} && r.IsWrite == isWrite &&
                    r.RegisterKind == p->RegisterKind && r.Count == 1 &&
                    r.StartAddress == p->Address && r.ModbusID == p->ModbusID,
                "the queued request is not the point's");
    }
}

// All three indexes are drawn whether or not the chosen method uses them. They are resolved here
// with separate bounds checks, and a null record stands for an index out of range.
void Calls::TopologyCall() {
    const int32_t port = Index();
    const int32_t plc = Index();
    const int32_t tag = Index();
    const PointDatabase* db = session_.Database();
    // The index is a position in the list, not a port number: with ports 2 and 3 in use, index 0
    // is port 2.
    const PortRecord* portRecord =
        db != nullptr && port >= 0 && static_cast<std::size_t>(port) < db->PortList.size()
            ? db->PortList[port].get()
            : nullptr;
    const PlcRecord* plcRecord =
        portRecord != nullptr && plc >= 0 && static_cast<std::size_t>(plc) < portRecord->PLCs.size()
            ? portRecord->PLCs[plc].get()
            : nullptr;
    using Count = int32_t (*)(LinkServerSession&, int32_t, int32_t);
    using Item = uint16_t (*)(LinkServerSession&, int32_t, int32_t, int32_t);
    // The three tables share one order, and k picks the same place in each; a change of order in
    // one has to be made in all.
    static const Count kCounts[] = {GetDInputsCount, GetAInputsCount, GetDOutputsCount,
                                    GetAOutputsCount};
    static const Item kItems[] = {GetDInputID, GetAInputID, GetDOutputID, GetAOutputID};
    static const std::vector<uint16_t> PlcRecord::*kLists[] = {
        &PlcRecord::DInputIDs, &PlcRecord::AInputIDs, &PlcRecord::DOutputIDs,
        &PlcRecord::AOutputIDs};
    // Remainders 3 to 6 all lead to the ID lists, so these get four draws in seven.
    const int which = in_.Byte() % 7;
    if (which == 0) {
        Require(GetPLCCount(session_, port) ==
                    (portRecord != nullptr ? static_cast<int32_t>(portRecord->PLCs.size()) : 0),
                "GetPLCCount is not the number of the port's PLCs");
    } else if (which == 1) {
        Require(
            GetSerialNumber(session_, port) == (portRecord != nullptr ? portRecord->PortNumber : 0),
            "GetSerialNumber is not the port's number");
    } else if (which == 2) {
        // The method returns a signed byte, so an address of 200 would come out as -56; the slaves
        // drawn here stay below 4.
        Require(GetModbusID(session_, port, plc) ==
                    (plcRecord != nullptr ? static_cast<int8_t>(plcRecord->ModbusID) : 0),
                "GetModbusID is not the PLC's slave address");
    } else {
        const int k = in_.Byte() % 4;
        const std::vector<uint16_t>* list =
            plcRecord != nullptr ? &(plcRecord->*kLists[k]) : nullptr;
        Require(kCounts[k](session_, port, plc) ==
                    (list != nullptr ? static_cast<int32_t>(list->size()) : 0),
                "a count is not the length of the PLC's list");
        const uint16_t id = kItems[k](session_, port, plc, tag);
        const bool inRange =
            list != nullptr && tag >= 0 && static_cast<std::size_t>(tag) < list->size();
        Require(id == (inRange ? (*list)[tag] : 0), "a list item is not the PLC's, or not 0");
        // Lists hold filed points only, so each ID they give must also be found by itself.
        Require(id == 0 || Find(id) != nullptr, "a listed ID is unknown");
    }
}

void Calls::ConfigurationCall() {
    const uint16_t id = ID();
    const PointRecord* p = Find(id);
    double var = kMarker;
    switch (in_.Byte() % 11) {
        case 0:
            // The address is cut to 16 bits: 65537 is expected as 1, and -1 as 65535.
            Require(GetRegister(session_, id) == (p ? static_cast<uint16_t>(p->Address) : 0),
                    "GetRegister");
            break;
        case 1:
            // The call stands left of &&, so var is already written when Same reads it; swapping
            // the two would compare the old marker.
            Require(GetMultiplicate(session_, id, var) == (p != nullptr) &&
                        Same(var, p ? p->Mult : kMarker),
                    "GetMultiplicate gives Mult, or leaves the argument");
            break;
        case 2:
            Require(GetMinusOf(session_, id, var) == (p != nullptr) &&
                        Same(var, p ? p->Delta : kMarker),
                    "GetMinusOf gives Delta, or leaves the argument");
            break;
        case 3:
            Require(GetNumFp(session_, id) == (p ? p->Accuracy : 0), "GetNumFp");
            break;
        case 4:
            // True is required for an unknown ID too.
            Require(GetEnable(session_, id), "GetEnable");
            break;
        case 5:
            Require(GetBaudRate(session_, id) == (p ? p->BaudRate : 0), "GetBaudRate");
            break;
        case 6:
            // Point() sets none of the data bits, stop bits, parity and control fields, so these
            // calls see what the session gave the points.
            Require(GetDataBits(session_, id) == (p ? p->DataBits : 0), "GetDataBits");
            break;
        case 7:
            Require(GetStopBits(session_, id) == (p ? p->StopBits : 0), "GetStopBits");
            break;
        case 8:
            Require(GetParity(session_, id) == (p ? p->Parity : 0), "GetParity");
            break;
        case 9:
            Require(GetSWControl(session_, id) == (p ? p->SWControl : 0), "GetSWControl");
            break;
        default:
            Require(GetHWControl(session_, id) == (p ? p->HWControl : 0), "GetHWControl");
            break;
    }
}

// What polling does to a point: a new raw value, scaled value, stamp and quality.
void Calls::Poll() {
    // Only the first of these lets the synchronous reads give a value; the others must make them
    // give 0.
    static const uint16_t kQualities[] = {kQualityGood, kQualityReadMissed, kQualityNotReadYet,
                                          kQualityWriteMissed};
    const PointDatabase* db = session_.Database();
    // Without this an empty index would lead to a remainder by zero below.
    if (db == nullptr || db->IDIndex.empty()) {
        return;
    }
    PointRecord& p = *db->IDIndex[in_.Byte() % db->IDIndex.size()].Point;
    // All four fields change under one hold of the lock, so that value, stamp and quality belong
    // together.
    const std::lock_guard lock(session_.ValueLock);
    p.RealValue = in_.U16();
    // Drawn apart from RealValue and not scaled from it, so a method that returns the wrong one of
    // the two is noticed.
    p.Value = in_.Double();
    p.TimeStamp = in_.Double();
    p.Quality = in_.Pick(kQualities);
}

}  // namespace
}  // namespace velkaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    velkaro::fuzz::FuzzInput in(data, size);
    // Declared before the calls object, which refers to it, and so destroyed after it.
    velkaro::test::BenchSession session;
    velkaro::fuzz::Calls calls(in, session);
    calls.Start();
    for (int n = 0; n < velkaro::fuzz::kMaxCalls && !in.Empty(); ++n) {
        calls.Next();
    }
    return 0;
}
