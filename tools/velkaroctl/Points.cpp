#include "tools/velkaroctl/Points.h"

#include <algorithm>
#include <charconv>

namespace velkaro::ctl {

namespace {

QVariant Q(uint16_t v) {
    return QVariant::fromValue<quint16>(v);
}
QVariant I(int32_t v) {
    return QVariant::fromValue<qint32>(v);
}

// Costs one call for the address, four for the counts and one per point: a PLC with 10 points
// takes 15 calls.
PlcInfo ReadPlc(LinkClient& client, int32_t port, int32_t plc) {
    PlcInfo info;
    info.plc = plc;
    // VT_I1 carries slave addresses 128 to 255 as -128 to -1.
    info.slave = static_cast<uint8_t>(client.Call<qint16>("GetModbusID", {I(port), I(plc)}));
    // The same k picks the kind and its list, so ids[0] holds discrete inputs and ids[3] holding
    // registers.
    for (std::size_t k = 0; k < kPointKinds.size(); ++k) {
        const int32_t count = client.Call<qint32>(kPointKinds[k].countMethod, {I(port), I(plc)});
        for (int32_t i = 0; i < count; ++i) {
            info.ids[k].push_back(
                client.Call<quint16>(kPointKinds[k].idMethod, {I(port), I(plc), I(i)}));
        }
    }
    return info;
}

}  // namespace

// Positions differ from register kinds: coils have kind 0 but stand at index 2. A reordering must
// also update the index in KindOf.
const std::array<PointKind, 4> kPointKinds = {{
    {1, "GetDInputsCount", "GetDInputID", "discrete input", "discrete_inputs", "DISCRETE INPUTS"},
    {3, "GetAInputsCount", "GetAInputID", "input register", "input_registers", "INPUT REGISTERS"},
    {0, "GetDOutputsCount", "GetDOutputID", "coil", "coils", "COILS"},
    {4, "GetAOutputsCount", "GetAOutputID", "holding register", "holding_registers",
     "HOLDING REGISTERS"},
}};

std::vector<PortInfo> ReadPorts(LinkClient& client) {
    std::vector<PortInfo> ports;
    const int32_t count = client.Call<qint32>("GetPortCount");
    for (int32_t port = 0; port < count; ++port) {
        PortInfo info;
        info.port = port;
        info.com = client.Call<qint32>("GetSerialNumber", {I(port)});
        const int32_t plcs = client.Call<qint32>("GetPLCCount", {I(port)});
        for (int32_t plc = 0; plc < plcs; ++plc) {
            info.plcs.push_back(ReadPlc(client, port, plc));
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

std::vector<PointPlace> Places(const std::vector<PortInfo>& ports) {
    std::vector<PointPlace> places;
    for (const PortInfo& port : ports) {
        for (const PlcInfo& plc : port.plcs) {
            for (std::size_t k = 0; k < kPointKinds.size(); ++k) {
                for (const uint16_t ID : plc.ids[k]) {
                    places.push_back({ID, port.com, plc.slave, &kPointKinds[k]});
                }
            }
        }
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const PointPlace& a, const PointPlace& b) { return a.ID < b.ID; });
    return places;
}

const PointPlace* FindPlace(const std::vector<PointPlace>& places, uint16_t ID) {
    const auto found = std::find_if(places.begin(), places.end(),
                                    [ID](const PointPlace& p) { return p.ID == ID; });
    return found != places.end() ? &*found : nullptr;
}

uint16_t ResolvePoint(LinkClient& client, const std::vector<PointPlace>& places,
                      const std::string& text) {
    uint16_t ID = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, ID);
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        return error == std::errc() && stop == end && FindPlace(places, ID) ? ID : 0;
    }
    ID = client.Call<quint16>("GetIDbyName", {QString::fromStdString(text)});
    return FindPlace(places, ID) != nullptr ? ID : 0;
}

PointState ReadState(LinkClient& client, uint16_t ID) {
    PointState state;
    state.name = client.CallAll("GetName", {Q(ID), QString()}).value(1).toString().toStdString();
    state.address = client.Call<quint16>("GetRegister", {Q(ID)});
    const QList<QVariant> value = client.CallAll("SyncReadValue", {Q(ID), 0.0});
    state.good = value.value(0).toBool();
    state.value = value.value(1).toDouble();
    state.raw = client.Call<quint16>("SyncReadRealValue", {Q(ID)});
    state.quality = client.Call<quint16>("ReadQuality", {Q(ID)});
    state.timeStamp = client.CallAll("ReadTimeStamp", {Q(ID), 0.0}).value(1).toDouble();
    state.decimals = client.Call<qint32>("GetNumFp", {Q(ID)});
    return state;
}

PointSettings ReadSettings(LinkClient& client, uint16_t ID) {
    PointSettings s;
    s.mult = client.CallAll("GetMultiplicate", {Q(ID), 0.0}).value(1).toDouble();
    s.delta = client.CallAll("GetMinusOf", {Q(ID), 0.0}).value(1).toDouble();
    s.baudRate = client.Call<qint64>("GetBaudRate", {Q(ID)});
    s.dataBits = client.Call<qint32>("GetDataBits", {Q(ID)});
    s.stopBits = client.Call<qint32>("GetStopBits", {Q(ID)});
    s.parity = client.Call<qint32>("GetParity", {Q(ID)});
    s.swControl = client.Call<qint32>("GetSWControl", {Q(ID)});
    s.hwControl = client.Call<qint32>("GetHWControl", {Q(ID)});
    return s;
}

}  // namespace velkaro::ctl
