// The configuration reader on arbitrary files: the text is read as readdata.ini, its points are
// loaded, grouped into ports and PLCs and planned, and the [ports] section is read, as a
// session start does it.
//
// Beyond memory safety: IDs run from 1 in file order; texts are cut to whole characters; a name
// finds the last point of that name; every point with a usable port and slave is filed once,
// under its port and slave, and found by its ID; every polled point is in exactly one block of
// its port's plan, a block of one slave, kind and line settings that holds its whole value and
// runs from its first point to the end of its last value, stays within its kind's limit and its
// slave's (a block past the slave's is one value wider than it) and whose answer fits the
// receive buffer; every slave limit read lies from 1 to 125; the configuration
// check names a section of the file in every warning; a released database finds nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "base/IniFile.h"
#include "base/Utf8.h"
#include "core/ConfigCheck.h"
#include "core/LoadPoints.h"
#include "core/PointLayout.h"
#include "core/PollPlan.h"
#include "core/PortsSection.h"
#include "engine/PortTransaction.h"
#include "engine/RtuFrame.h"
#include "fuzz/FuzzInput.h"

namespace velkaro::fuzz {
namespace {

bool WholeCharacters(const std::string& text, std::size_t chars) {
    return Utf8Prefix(text, chars) == text;
}

void CheckLoaded(const PointDatabase& db, const LoadResult& result) {
    Require(db.PointList.size() == static_cast<std::size_t>(db.PointCount),
            "PointCount is not the number of loaded points");
    Require(result.Ok() || !result.Error->Message().empty(), "a load error without a message");
    for (std::size_t i = 0; i < db.PointList.size(); ++i) {
        const PointRecord& p = *db.PointList[i];
        Require(p.ID == i + 1, "IDs do not run from 1 in file order");
        Require(WholeCharacters(p.TagName, kTagNameChars), "a TagName of more than 10 characters");
        Require(WholeCharacters(p.RegisterType, 1) && WholeCharacters(p.RequestToRead, 1),
                "a type or read flag of more than one character");
        Require(std::isfinite(p.Mult) && std::isfinite(p.Delta), "a Mult or Delta is no number");
        Require(p.Quality == kQualityNotReadYet && p.Planned == 0,
                "a point loaded in a used state");
        const uint16_t named = db.FindIDByName(p.TagName);
        Require(named >= p.ID && db.PointList[named - 1]->TagName == p.TagName,
                "a name finds no point of that name, or an earlier one");
    }
}

void CheckTopology(const PointDatabase& db) {
    std::size_t filed = 0;
    for (const auto& p : db.PointList) {
        filed += IsFiled(*p) ? 1 : 0;
        const PointRecord* copy = db.FindPointByID(static_cast<uint16_t>(p->ID));
        Require(IsFiled(*p) == (copy != nullptr),
                "a point is found by ID exactly when it is filed");
        Require(copy == nullptr || copy->ID == p->ID, "an ID finds another point");
    }
    Require(db.IDIndex.size() == filed, "the ID index does not hold every filed point once");
    int32_t lastPort = 0;
    for (const auto& port : db.PortList) {
        Require(port->PortNumber > lastPort && port->PortNumber <= 256,
                "ports are not ascending and usable");
        lastPort = port->PortNumber;
        int lastSlave = 0;
        for (const auto& plc : port->PLCs) {
            Require(plc->ModbusID > lastSlave, "PLCs are not ascending and nonzero");
            lastSlave = plc->ModbusID;
            std::size_t listed = 0;
            for (const auto& p : plc->Points) {
                Require(p->COMPort == port->PortNumber && p->ModbusID == plc->ModbusID,
                        "a point is filed under another port or slave");
                listed += (p->RegisterType == "0" || p->RegisterType == "1" ||
                           p->RegisterType == "3" || p->RegisterType == "4")
                              ? 1
                              : 0;
            }
            Require(listed == plc->DInputIDs.size() + plc->DOutputIDs.size() +
                                  plc->AInputIDs.size() + plc->AOutputIDs.size(),
                    "the ID lists do not hold each typed point once");
        }
    }
}

const PlcRecord* PlcOf(const PortRecord& port, uint32_t ModbusID) {
    for (const auto& plc : port.PLCs) {
        if (plc->ModbusID == ModbusID) {
            return plc.get();
        }
    }
    return nullptr;
}

void CheckPlan(const PointDatabase& db) {
    std::map<uint32_t, int> blocksOf;  // ID -> blocks that hold it
    for (const auto& port : db.PortList) {
        for (const PollRequest& block : port->PollPlan) {
            const PlcRecord* plc = PlcOf(*port, block.ModbusID);
            Require(plc != nullptr, "a block of no PLC of its port");
            Require(block.Count >= 1 && (block.Count <= BlockLimitOf(block.RegisterKind, *plc) ||
                                         block.PointIDs.size() == 1),
                    "a block of several points outside its kind's or its slave's limit");
            const bool bits = block.RegisterKind == kCoils || block.RegisterKind == kDiscreteInputs;
            Require(block.Count <= (bits ? kMaxBitBlock : kMaxReadRegisters),
                    "a block longer than a read request takes");
            const std::optional<Transaction> t = TransactionFor(block);
            Require(t.has_value() && block.IsWrite == 0, "a block that is no read");
            Require(ExpectedAnswerLength(*t, block.Count) <=
                        static_cast<int32_t>(PortTransaction::kRxBufferSize),
                    "a block whose answer does not fit the receive buffer");
            Require(!block.PointIDs.empty(), "an empty block");
            const int64_t blockEnd = int64_t{block.StartAddress} + block.Count - 1;
            int64_t valuesEnd = std::numeric_limits<int64_t>::min();
            for (const uint16_t id : block.PointIDs) {
                const PointRecord* p = db.FindPointByID(id);
                Require(p != nullptr, "a block holds an unknown ID");
                Require(p->COMPort == port->PortNumber && p->ModbusID == block.ModbusID &&
                            p->RegisterKind == block.RegisterKind &&
                            p->LineSettings == block.LineSettings && p->RequestToRead == "R",
                        "a block holds a point of another slave, kind or line settings");
                const int64_t valueEnd = int64_t{p->Address} + RegistersOf(*p) - 1;
                Require(p->Address >= block.StartAddress && valueEnd <= blockEnd,
                        "a block holds a point outside its range, or only a part of its value");
                valuesEnd = std::max(valuesEnd, valueEnd);
                ++blocksOf[p->ID];
            }
            const PointRecord* first = db.FindPointByID(block.PointIDs.front());
            Require(first->Address == block.StartAddress && valuesEnd == blockEnd,
                    "a block does not run from its first point to the end of its last value");
        }
    }
    for (const IDIndexEntry& entry : db.IDIndex) {
        const bool polled = entry.Point->RequestToRead == "R";
        const auto found = blocksOf.find(entry.ID);
        Require((found == blocksOf.end() ? 0 : found->second) == (polled ? 1 : 0),
                "a polled point is not in exactly one block, or an unpolled one is");
    }
}

void CheckPorts(const IniFile& ini) {
    for (const auto& [n, device] : ReadPortDevices(ini)) {
        Require(n >= 1 && n <= 256 && !device.empty(), "a device for no usable port");
    }
    for (const auto& [n, ms] : ReadPortPauses(ini)) {
        Require(n >= 1 && n <= 256 && ms >= 0, "a pause for no usable port, or a negative one");
    }
    for (const auto& [slave, limit] : ReadSlaveRegisterLimits(ini)) {
        Require(slave.IsUsable() && limit >= 1 && limit <= kMaxReadRegisters,
                "a register limit for no usable slave, or outside 1 to 125");
    }
}

}  // namespace
}  // namespace velkaro::fuzz

namespace velkaro::fuzz {
namespace {

// The check says where, and something, for every warning; it opens no device of the text.
void CheckWarnings(const IniFile& ini, const PointDatabase& db) {
    const std::string file = std::string(kConfigFileName) + ": [";
    for (const ConfigWarning& w :
         CheckConfiguration(ini, db, [](const std::string&) { return std::string(); })) {
        Require(w.Place.starts_with(file), "a warning that names no section of the file");
        Require(!w.Text.empty(), "a warning that says nothing");
    }
}

}  // namespace
}  // namespace velkaro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace velkaro;
    const IniFile ini = IniFile::FromText(std::string(reinterpret_cast<const char*>(data), size));
    PointDatabase db;
    const LoadResult result =
        LoadPoints(ini, 45000.25, db, [](const std::string&, const LogFields&) {});
    fuzz::CheckLoaded(db, result);
    fuzz::CheckPorts(ini);
    if (!result.Ok()) {
        return 0;  // a session that fails to load builds nothing further
    }
    db.BuildTopology();
    fuzz::CheckTopology(db);
    fuzz::CheckWarnings(ini, db);
    db.BuildPollPlan();
    fuzz::CheckPlan(db);
    db.Release();
    fuzz::Require(db.FindPointByID(1) == nullptr && db.PortList.empty(),
                  "a released database still finds points");
    return 0;
}
