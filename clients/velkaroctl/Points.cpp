/*
 * Reads the server's points and topology into plain structs. ListAll and ReadValues each take one
 * bulk call and unpack an array of structures, whereas ReadPorts walks ports, PLCs and point kinds
 * by position, with a separate call for each count and each ID. FindPoint asks nothing of the
 * server: it searches rows that the caller already holds. A failed call ends the read with a
 * ClientError, except for the port devices, which may stay unknown.
 */
#include "clients/velkaroctl/Points.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace velkaro::ctl {

namespace {

// Fixes the argument's type, since QtDBus derives the D-Bus signature of a call from the type held
// in the QVariant.
QVariant I(int32_t v) {
    return QVariant::fromValue<qint32>(v);
}

// Takes one call for the slave, one for the count of each kind and one for each point ID. The cast
// to uint8_t undoes the signed form of the slave address: -56 becomes 256 - 56 = 200.
PlcInfo ReadPlc(LinkClient& client, int32_t port, int32_t plc) {
    PlcInfo info;
    info.plc = plc;
    // VT_I1 carries slave addresses 128 to 255 as -128 to -1.
    info.slave = static_cast<uint8_t>(client.Call<qint16>("GetModbusID", {I(port), I(plc)}));
    // ids runs parallel to kPointKinds and has four places, so a fifth kind needs a larger array
    // in PlcInfo as well.
    for (std::size_t k = 0; k < kPointKinds.size(); ++k) {
        const int32_t count = client.Call<qint32>(kPointKinds[k].countMethod, {I(port), I(plc)});
        for (int32_t i = 0; i < count; ++i) {
            info.ids[k].push_back(
                client.Call<quint16>(kPointKinds[k].idMethod, {I(port), I(plc), I(i)}));
        }
    }
    return info;
}

// The argument of an answer; an answer of another signature is the server's fault.
QDBusArgument ArgumentOf(const QList<QVariant>& out, const char* method) {
    // The test for an empty answer must come first, as front() needs an element. Compound D-Bus
    // types such as arrays of structures arrive as a QDBusArgument still to be unpacked.
    if (out.isEmpty() || !out.front().canConvert<QDBusArgument>()) {
        throw ClientError(std::string("velkaro answered ") + method + " with something else");
    }
    return out.front().value<QDBusArgument>();
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

// The line of each port, by n of COMn (ListPorts); none from a server that lacks the method.
std::map<int32_t, std::string> ReadDevices(LinkClient& client) {
    std::map<int32_t, std::string> devices;
    QList<QVariant> out;
    // Only the call itself is forgiven. An answer of the wrong shape still throws, because
    // ArgumentOf runs outside the try block.
    try {
        out = client.CallPoints("ListPorts");
    } catch (const ClientError&) {
        return devices;
    }
    const QDBusArgument argument = ArgumentOf(out, "ListPorts");
    argument.beginArray();
    while (!argument.atEnd()) {
        qint32 com = 0;
        QString device;
        argument.beginStructure();
        argument >> com >> device;
        argument.endStructure();
        devices[com] = Utf8(device);
    }
    argument.endArray();
    return devices;
}

}  // namespace

std::vector<PortInfo> ReadPorts(LinkClient& client) {
    std::vector<PortInfo> ports;
    // This call comes before ReadDevices on purpose or not, but the order counts: ReadDevices
    // swallows a ClientError, so a server that is not running is reported here first.
    const int32_t count = client.Call<qint32>("GetPortCount");
    const std::map<int32_t, std::string> devices = ReadDevices(client);
    for (int32_t port = 0; port < count; ++port) {
        PortInfo info;
        info.port = port;
        info.com = client.Call<qint32>("GetSerialNumber", {I(port)});
        const auto device = devices.find(info.com);
        // Ports are matched by their COM number, not by their position in the list; a number that
        // ListPorts did not give leaves the device empty.
        info.device = device != devices.end() ? device->second : "";
        const int32_t plcs = client.Call<qint32>("GetPLCCount", {I(port)});
        for (int32_t plc = 0; plc < plcs; ++plc) {
            info.plcs.push_back(ReadPlc(client, port, plc));
        }
        ports.push_back(std::move(info));
    }
    return ports;
}

std::vector<PointConfigRow> ListAll(LinkClient& client) {
    const QDBusArgument argument = ArgumentOf(client.CallPoints("ListPoints"), "ListPoints");
    std::vector<PointConfigRow> rows;
    argument.beginArray();
    while (!argument.atEnd()) {
        PointConfigRow r;
        QString name;
        QString requestToRead;
        QString format;
        QString wordOrder;
        QString byteOrder;
        QString unit;
        QString description;
        QString writeFunction;
        argument.beginStructure();
        // The fields are read strictly by position, so this chain must follow the server's
        // structure field by field. Texts go through QString locals and are converted to UTF-8
        // afterwards.
        argument >> r.ID >> name >> r.COMPort >> r.ModbusID >> r.RegisterType >> r.Address >>
            r.Mult >> r.Delta >> r.Accuracy >> requestToRead >> r.BaudRate >> r.StopBits >>
            r.DataBits >> r.Parity >> r.SWControl >> r.HWControl >> format >> wordOrder >>
            byteOrder >> r.Bit >> r.BitWidth >> unit >> description >> writeFunction;
        argument.endStructure();
        r.TagName = Utf8(name);
        r.RequestToRead = Utf8(requestToRead);
        r.Format = Utf8(format);
        r.WordOrder = Utf8(wordOrder);
        r.ByteOrder = Utf8(byteOrder);
        r.Unit = Utf8(unit);
        r.Description = Utf8(description);
        r.WriteFunction = Utf8(writeFunction);
        rows.push_back(std::move(r));
    }
    argument.endArray();
    return rows;
}

std::vector<PointValueRow> ValueRows(const QDBusArgument& argument) {
    std::vector<PointValueRow> rows;
    argument.beginArray();
    while (!argument.atEnd()) {
        PointValueRow r;
        qulonglong raw = 0;
        argument.beginStructure();
        // The order matches the signature (qdtqd): ID, value, raw value, quality, time stamp. The
        // raw value is read as qulonglong, which is Qt's type for t.
        argument >> r.ID >> r.Value >> raw >> r.Quality >> r.TimeStamp;
        argument.endStructure();
        r.RealValue = raw;
        rows.push_back(r);
    }
    argument.endArray();
    return rows;
}

std::vector<PointValueRow> ReadValues(LinkClient& client, const std::vector<uint16_t>& IDs) {
    const QList<quint16> asked(IDs.begin(), IDs.end());
    return ValueRows(
        ArgumentOf(client.CallPoints("ReadPoints", {QVariant::fromValue(asked)}), "ReadPoints"));
}

// The result points into points, so it is valid only while that vector lives and is not changed.
// Text made of digits is never compared with names: a point named "12" is found by its ID only.
const PointConfigRow* FindPoint(const std::vector<PointConfigRow>& points,
                                const std::string& text) {
    const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        uint16_t ID = 0;
        const char* end = text.data() + text.size();
        // ID has 16 bits, so "70000" gives an out-of-range error and nullptr, while "007" finds ID
        // 7. On an error ID stays 0, which is why the return checks error as well as found.
        const auto [stop, error] = std::from_chars(text.data(), end, ID);
        const auto found = std::find_if(points.begin(), points.end(),
                                        [ID](const PointConfigRow& p) { return p.ID == ID; });
        return error == std::errc() && stop == end && found != points.end() ? &*found : nullptr;
    }
    // Searching from the back makes the last of several points with the same name win.
    const auto found = std::find_if(points.rbegin(), points.rend(),
                                    [&](const PointConfigRow& p) { return p.TagName == text; });
    return found != points.rend() ? &*found : nullptr;
}

}  // namespace velkaro::ctl
