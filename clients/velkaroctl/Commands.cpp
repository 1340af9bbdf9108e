/*
 * Turns a command line into calls on the server and prints the answers as tables or JSON.
 * ParseOptions sorts the words into Options, CheckCommand measures them against the kCommands
 * table and tries out their numbers, and RunCommand finds the command's function in a table of its
 * own. CheckCommand has to pass before RunCommand is called, because the functions index
 * options.args and dereference parsed values without testing them again. Failures travel as
 * exceptions: UsageError for a bad command line, ClientError for a request that did not succeed.
 */
#include "clients/velkaroctl/Commands.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "clients/lib/PointScaling.h"
#include "clients/velkaroctl/Format.h"
#include "clients/velkaroctl/Log.h"
#include "clients/velkaroctl/Points.h"
#include "clients/velkaroctl/Raw.h"
#include "clients/velkaroctl/Stats.h"
#include "clients/velkaroctl/Watch.h"
#include "interface/PointCodes.h"

namespace velkaro::ctl {

using nlohmann::json;

namespace {

// Keeps the argument 16 bits wide inside the QVariant; built directly from a uint16_t, the
// QVariant would hold an int.
QVariant Q(uint16_t v) {
    return QVariant::fromValue<quint16>(v);
}

// As an upper limit it can't be exceeded, so the count check in CheckCommand never finds too many
// arguments for watch.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

// One row of the command table. Both limits are inclusive and count the words after the command,
// without the options, which ParseOptions has already taken out.
struct CommandRule {
    const char* name;
    std::size_t minArgs;
    std::size_t maxArgs;
    const char* synopsis;  // the command and its arguments
    const char* summary;   // one line, for the list of commands
    const char* help;      // what "COMMAND --help" adds
};

// The one source for the usage text, the help of each command and the check of argument counts.
// Usage lists the rows in this order. A new command needs a row here and, unless RunCommand treats
// it apart as it does watch, an entry in kRuns as well.
constexpr CommandRule kCommands[] = {
    {"ports", 0, 0, "ports", "the ports, their lines and how many slaves each has",
     "Lists the server's ports: position, COMn, its line as [ports] names it (a device path or\n"
     "a line on the network) and how many slaves (PLCs, as the bus calls them) each has."},
    {"plcs", 1, 1, "plcs PORT", "the slaves (PLCs) of a port and their points",
     "Lists the slaves of the port (its position in \"ports\", or COMn), which the bus calls\n"
     "PLCs: slave address, the number of points of each kind and their IDs."},
    {"points", 0, 0, "points", "every point: name, kind, address, value, quality, time stamp",
     "Every point of the server, read in one call: ID, name, port, slave, kind, address,\n"
     "scaled value (\"-\" while the last read failed), unit, quality, time stamp and\n"
     "description."},
    {"read", 1, 1, "read ID|NAME", "one point, with its scaling and line settings",
     "One point by ID or name: its value, raw value (of a value wider than one register its\n"
     "bits in hexadecimal), quality and time stamp, its format, unit and description, its\n"
     "scaling (Mult, Delta, decimals) and its line settings."},
    {"watch", 0, kAny, "watch [--count=N] [ID|NAME...]", "a live table of the points",
     "Shows the points (those named, or every one) and shows them again whenever the server\n"
     "signals that some of them changed (at most every [common] ChangeInterval ms).\n"
     "--count=N ends after N tables; Ctrl-C ends it. Under --json each table is one line."},
    {"read-now", 1, 1, "read-now ID|NAME", "asks for an immediate read of the point",
     "Queues an immediate read of the point; its value shows once the slave has answered."},
    {"write", 2, 2, "write [--no-wait] ID|NAME VALUE",
     "writes a scaled value to a coil or holding register",
     "Writes the scaled value (converted back with the point's Mult and Delta) and waits for\n"
     "the slave: it says whether the slave confirmed the write, refused it (an exception\n"
     "answer and its code) or did not answer. Exit status 0 only for a confirmed write.\n"
     "--no-wait only queues the write and ends at once."},
    {"write-raw", 2, 2, "write-raw [--no-wait] ID|NAME VALUE", "writes a raw value as it stands",
     "Writes the raw value as it stands, in decimal or hexadecimal (0x...), and waits for the\n"
     "slave's answer as write does: 0 to 65535 for a coil (any value but 0 switches it on) or\n"
     "a register of 16 bits; of a wider format its whole raw value, up to 64 bits (a float by\n"
     "its bit pattern: 0x41a40000 is the float32 20.5). --no-wait takes 0 to 65535 only."},
    {"raw", 3, 3, "raw [--timeout=MS] PORT SLAVE HEXPDU",
     "sends one Modbus request as it stands and shows the slave's answer",
     "Sends the request PDU (function code and data in hexadecimal, \"03 0000 0002\") to the\n"
     "slave (1 to 255) of port n (\"n\" or \"COMn\") between two cyclic requests, and shows\n"
     "the slave's answer PDU. An exception answer (the slave's, or 0b when none came within\n"
     "--timeout, 1000 ms unless given, 10 to 10000) ends with exit status 1. Needs the write\n"
     "role on the system bus: a raw request may write."},
    {"stats", 0, 0, "stats", "what every port and slave did: requests, answers, errors, times",
     "A table per port and slave since the session started: requests, good answers, missed\n"
     "answers, CRC errors, exception answers (by code), dropped frames, line errors, the\n"
     "response times (least, mean, most) and, per slave, whether it is online. Under --json\n"
     "one list of the ports, each with its slaves; times in microseconds."},
    {"log", 0, 1, "log [N]", "the last N entries of the server's event log (default 20)",
     "The last N entries of the server's event log (default 20; the server keeps the last\n"
     "1000), oldest first: time, priority, port and slave where the entry has them, text.\n"
     "Under --json a list of {sequence, time, priority, port, slave, code, text}."},
    {"restart", 0, 0, "restart", "restarts the server, reading readdata.ini again",
     "Restarts the server's session from readdata.ini; ends once the new session runs.\n"
     "Point IDs follow the new file."},
    {"kill", 0, 0, "kill", "stops the server", "Stops the server as its Exit button does."},
    {"version", 0, 0, "version", "the server's name and version", "The server's name and version."},
    {"help", 0, 1, "help [COMMAND]", "this text, or the help of one command",
     "The list of commands, or what one command does."},
};

// Compares the whole name, with case. The pointer leads into the static table, so it stays valid;
// null means that there is no such command.
const CommandRule* FindRule(const std::string& name) {
    for (const CommandRule& rule : kCommands) {
        if (name == rule.name) {
            return &rule;
        }
    }
    return nullptr;
}

// The whole text must be used up: "20.5" and "1e3" pass, while "20.5kWh" stops at the k and gives
// nothing. from_chars ignores the locale and skips neither blanks nor a leading plus, so "20,5"
// and "+5" are turned down too.
std::optional<double> ParseValue(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// A raw value of up to 64 bits, in decimal or, for a bit pattern, hexadecimal with 0x.
std::optional<uint64_t> ParseRaw(const std::string& text) {
    // More than two characters are needed, so a bare "0x" is taken as decimal, stops at the x and
    // is turned down. A leading zero alone changes nothing: "010" is ten.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    uint64_t value = 0;
    // An unsigned target accepts no minus sign, and a number beyond 64 bits comes back as an error
    // instead of wrapping. "0x41a40000" is read from its third character in base 16 and gives
    // 1101266944.
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    if (begin == end || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The value with its unit, if the point has one: "20.5 kWh".
std::string WithUnit(const std::string& value, const PointConfigRow& point) {
    return point.Unit.empty() ? value : value + " " + point.Unit;
}

std::string PointText(const PointConfigRow& point) {
    return "point " + std::to_string(point.ID) + " (" + point.TagName + ")";
}

// dump without an indent puts the whole value on one line, so each call gives a script one line to
// parse. It throws when a string in the value is not valid UTF-8.
void Print(std::ostream& out, const json& j) {
    out << j.dump() << '\n';
}

void Ports(LinkClient& client, const Options& options, std::ostream& out) {
    const std::vector<PortInfo> ports = ReadPorts(client);
    json list = json::array();
    Table table({"PORT", "COM", "DEVICE", "SLAVES"});
    for (const PortInfo& port : ports) {
        list.push_back({{"port", port.port},
                        {"com", port.com},
                        {"device", port.device},
                        {"plcs", port.plcs.size()}});
        // Only the table shows a dash for a port without a device; the JSON above keeps the empty
        // string, so scripts need not know the dash.
        table.Add({std::to_string(port.port), ComText(port.com),
                   port.device.empty() ? "-" : port.device, std::to_string(port.plcs.size())});
    }
    options.json ? Print(out, list) : table.Print(out);
}

// Accepts the position or the COM text, compared as text, so "03" does not find port 3. The result
// refers into the caller's vector, which must outlive it; a temporary list must not be passed.
const PortInfo& ChoosePort(const std::vector<PortInfo>& ports, const std::string& text) {
    for (const PortInfo& port : ports) {
        if (text == std::to_string(port.port) || text == ComText(port.com)) {
            return port;
        }
    }
    throw ClientError("no port " + text + " (see velkaroctl ports)");
}

void Plcs(LinkClient& client, const Options& options, std::ostream& out) {
    const std::vector<PortInfo> ports = ReadPorts(client);
    const PortInfo& port = ChoosePort(ports, options.args[0]);
    json list = json::array();
    std::vector<std::string> headers = {"PLC", "SLAVE"};
    // One column for each kind, in the order of kPointKinds. The rows below walk the same array
    // with the same index, so counts stay under their headings and plc.ids[k] belongs to
    // kPointKinds[k].
    for (const PointKind& kind : kPointKinds) {
        headers.push_back(kind.heading);
    }
    headers.push_back("IDS");
    Table table(headers);
    for (const PlcInfo& plc : port.plcs) {
        json entry = {{"plc", plc.plc}, {"slave", plc.slave}};
        std::vector<std::string> row = {std::to_string(plc.plc), std::to_string(plc.slave)};
        std::string ids;
        for (std::size_t k = 0; k < kPointKinds.size(); ++k) {
            // JSON gets the list of IDs under the kind's key, while the table gets only its length
            // here; the IDs of all kinds are joined in the last column, such as "1 2 7".
            entry[kPointKinds[k].key] = plc.ids[k];
            row.push_back(std::to_string(plc.ids[k].size()));
            for (const uint16_t ID : plc.ids[k]) {
                ids += (ids.empty() ? "" : " ") + std::to_string(ID);
            }
        }
        row.push_back(ids);
        list.push_back(entry);
        table.Add(row);
    }
    options.json ? Print(out, list) : table.Print(out);
}

void Points(LinkClient& client, const Options& options, std::ostream& out) {
    const std::vector<PointConfigRow> points = ListAll(client);
    const std::vector<PointValueRow> values = ReadValues(client);
    json list = json::array();
    Table table(kPointHeaders);
    // Both answers are by ascending ID; a restart between the two calls can make them differ.
    auto value = values.begin();
    for (const PointConfigRow& point : points) {
        while (value != values.end() && value->ID < point.ID) {
            ++value;
        }
        // A point without a value still gets a row, marked with the quality for an unknown ID.
        // With points 1, 2, 4 and values 1, 3, 4, point 2 moves the iterator to 3 and finds no
        // match, then point 4 moves it on to 4. Values without a point are passed over.
        const PointValueRow row = value != values.end() && value->ID == point.ID
                                      ? *value
                                      : PointValueRow{point.ID, 0.0, 0, kQualityUnknownID, 0.0};
        list.push_back(PointJson(point, row));
        table.Add(PointRow(point, row));
    }
    options.json ? Print(out, list) : table.Print(out);
}

// The point named on the command line.
PointConfigRow OnePoint(LinkClient& client, const std::string& text) {
    // The server's full list is fetched for each lookup, so a name or ID is judged by the points
    // it has now. The result is a copy, since the list ends with this function.
    const std::vector<PointConfigRow> points = ListAll(client);
    const PointConfigRow* point = FindPoint(points, text);
    if (point == nullptr) {
        throw ClientError("no point " + text);
    }
    return *point;
}

// The format and, where they matter, the orders or the bit field: "float32, words little,
// bytes big", "uint16, bits 4 to 6"; "one bit" for a coil or discrete input.
std::string FormatText(const PointConfigRow& p) {
    if (p.Format.empty()) {
        return "one bit";
    }
    std::string text = p.Format;
    if (p.BitWidth != 0) {
        // The last bit is inclusive, hence the minus one: Bit 4 with BitWidth 3 gives 4 + 3 - 1,
        // "bits 4 to 6". A width of 0 means that the point has no bit field, and only then are the
        // orders looked at.
        text += p.BitWidth == 1 ? ", bit " + std::to_string(p.Bit)
                                : ", bits " + std::to_string(p.Bit) + " to " +
                                      std::to_string(p.Bit + p.BitWidth - 1);
    } else if (client::LayoutOf(p).Registers() > 1) {
        // Word order says something only when the value spans several registers. For a single
        // register just the byte order is left, and it is named only when it is little.
        text += ", words " + p.WordOrder + ", bytes " + p.ByteOrder;
    } else if (p.ByteOrder == "little") {
        text += ", bytes little";
    }
    return text;
}

void Read(LinkClient& client, const Options& options, std::ostream& out) {
    const PointConfigRow p = OnePoint(client, options.args[0]);
    const PointValueRow v = ReadValues(client, {p.ID}).at(0);
    json j = PointJson(p, v);
    // Adds the settings to the fields that the points list also gives. The bit keys are present
    // for every point and null without a bit field, so bit 0 of a real field can be told from no
    // field.
    j.update({{"word_order", p.WordOrder},
              {"byte_order", p.ByteOrder},
              {"bit", p.BitWidth != 0 ? json(p.Bit) : json()},
              {"bit_width", p.BitWidth != 0 ? json(p.BitWidth) : json()},
              {"write_function", p.WriteFunction},
              {"mult", p.Mult},
              {"delta", p.Delta},
              {"decimals", p.Accuracy},
              {"polled", p.RequestToRead == "R"},
              {"baud_rate", p.BaudRate},
              {"data_bits", p.DataBits},
              {"stop_bits", p.StopBits},
              {"parity", p.Parity},
              {"sw_control", p.SWControl},
              {"hw_control", p.HWControl}});
    if (options.json) {
        Print(out, j);
        return;
    }
    // The ID takes the place of the headings, so the table reads as pairs of label and value from
    // its first line on.
    Table table({"ID", std::to_string(p.ID)});
    // The value is a dash unless the quality is good, but the raw value is shown whatever the
    // quality. Mult and Delta are taken from the JSON object, so both outputs show the same
    // digits; std::to_string would cut them to six decimals.
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"Name", p.TagName},
        {"Port", ComText(p.COMPort)},
        {"Slave", std::to_string(p.ModbusID)},
        {"Kind", KindOf(p.RegisterType).name},
        {"Address", std::to_string(p.Address)},
        {"Polled", p.RequestToRead == "R" ? "cyclically" : "on demand only"},
        {"Value", v.Quality == kQualityGood ? WithUnit(ValueText(v, p.Accuracy), p) : "-"},
        {"Raw value", client::RawText(p, v.RealValue)},
        {"Quality", QualityText(v.Quality)},
        {"Time stamp", TimeText(v.TimeStamp)},
        {"Description", p.Description},
        {"Format", FormatText(p)},
        {"Write function", p.WriteFunction},
        {"Mult", j["mult"].dump()},
        {"Delta", j["delta"].dump()},
        {"Decimals", std::to_string(p.Accuracy)},
        {"Baud rate", std::to_string(p.BaudRate)},
        {"Data bits", std::to_string(p.DataBits)},
        {"Stop bits", std::to_string(p.StopBits)},
        {"Parity", std::to_string(p.Parity)},
        {"XON/XOFF", std::to_string(p.SWControl)},
        {"RTS/CTS", std::to_string(p.HWControl)},
    };
    for (const auto& [key, value] : lines) {
        table.Add({key, value});
    }
    table.Print(out);
}

// Shared by read-now and by writes with --no-wait. The caller's words come before the point, as in
// "read of point 7 (Pump) queued"; under --json they are left out and the flag tells the same.
void Queued(const Options& options, std::ostream& out, const PointConfigRow& point,
            const std::string& what) {
    if (options.json) {
        Print(out, {{"id", point.ID}, {"name", point.TagName}, {"queued", true}});
    } else {
        out << what << " " << PointText(point) << " queued\n";
    }
}

void ReadNow(LinkClient& client, const Options& options, std::ostream& out) {
    const PointConfigRow point = OnePoint(client, options.args[0]);
    client.Call<bool>("ASyncRead", {Q(point.ID)});
    Queued(options, out, point, "read of");
}

// Only coils and holding registers take writes.
void CheckWritable(const PointConfigRow& point) {
    // Tested on the point's own configuration before a write is sent, so a wrong kind is reported
    // by name and nothing reaches the slave.
    if (point.RegisterType != kCoils && point.RegisterType != kHoldingRegisters) {
        const std::string kind = KindOf(point.RegisterType).name;
        throw ClientError(PointText(point) + " is " + (kind[0] == 'i' ? "an " : "a ") + kind +
                          ": only coils and holding registers can be written");
    }
}

// How a write ended, from the reason the server gives: its first words name the outcome.
std::string OutcomeOf(bool ok, const std::string& reason) {
    if (ok) {
        return "confirmed";
    }
    // Matches the start of the reason, so further detail after these words does not matter. The
    // JSON outcome thereby stays one of a fixed set of words, with "failed" for a reason that
    // begins with none of them; the full reason is reported beside it.
    for (const char* outcome :
         {"refused", "no answer", "out of range", "unknown point", "queue full", "session ended"}) {
        if (reason.starts_with(outcome)) {
            return outcome;
        }
    }
    return "failed";
}

// Writes and waits for the slave's answer, or only queues it with --no-wait.
void WriteAndWait(LinkClient& client, const Options& options, std::ostream& out, bool raw) {
    const PointConfigRow point = OnePoint(client, options.args[0]);
    CheckWritable(point);
    const std::string& text = options.args[1];
    // Ends in "to" because the point's text follows in each message: "write of 20.5 kWh to point 7
    // (Pump) confirmed". The value is the text as typed, not the parsed number.
    const std::string what =
        std::string("write of ") + (raw ? "raw " + text : WithUnit(text, point)) + " to";
    // The queued call takes 16 bits and the cast below would drop the rest: 65536 would be written
    // as 0. The test for raw comes before the parsing because a scaled value such as "20.5" is no
    // raw number, and dereferencing its empty result would be undefined.
    if (options.noWait && raw && *ParseRaw(text) > 0xFFFF) {
        throw ClientError("--no-wait writes a raw value of 0 to 65535 only; without it " + text +
                          " is written whole");
    }
    if (options.noWait) {
        const bool queued =
            raw ? client.Call<bool>("ASyncWriteRealValue",
                                    {Q(point.ID), Q(static_cast<uint16_t>(*ParseRaw(text)))})
                : client.Call<bool>("ASyncWriteValue", {Q(point.ID), *ParseValue(text)});
        // A false reply means that nothing was queued, so it must not reach the "queued" message.
        if (!queued) {
            throw ClientError("velkaro cannot write " + text + " to " + PointText(point) +
                              ": it gives no raw value for it");
        }
        Queued(options, out, point, what);
        return;
    }
    // The raw value travels as 64 bits here, so wide formats fit in one call. Both calls answer
    // with the same pair, a success flag and a reason, and share the handling below.
    const QList<QVariant> answer =
        raw ? client.CallPoints("WriteRaw",
                                {Q(point.ID), QVariant::fromValue<qulonglong>(*ParseRaw(text))})
            : client.CallPoints("Write", {Q(point.ID), *ParseValue(text)});
    // QList::value gives an empty QVariant for a missing entry, so a reply that is too short
    // counts as not confirmed instead of reading past the end.
    const bool ok = answer.value(0).toBool();
    const std::string reason = answer.value(1).toString().toStdString();
    // The key names the scale of the number: "raw" for write-raw, "value" for write. Scripts get
    // the parsed number, so 0x10 appears as 16.
    json result = {{"id", point.ID},
                   {"name", point.TagName},
                   {raw ? "raw" : "value", raw ? json(*ParseRaw(text)) : json(*ParseValue(text))},
                   {"confirmed", ok},
                   {"outcome", OutcomeOf(ok, reason)}};
    // The result goes along with the exception, so the ID, the outcome and the reason are not lost
    // with the message. The reason is added only on this path; a confirmed write has no such key.
    if (!ok) {
        result["reason"] = reason;
        throw ClientError(what + " " + PointText(point) + " failed: " + reason, result);
    }
    // Both arms of the conditional must have the same type. Print returns nothing, so the stream
    // expression is cast to void.
    options.json ? Print(out, result)
                 : void(out << what << " " << PointText(point) << " confirmed\n");
}

void Write(LinkClient& client, const Options& options, std::ostream& out) {
    WriteAndWait(client, options, out, false);
}

void WriteRaw(LinkClient& client, const Options& options, std::ostream& out) {
    WriteAndWait(client, options, out, true);
}

void Raw(LinkClient& client, const Options& options, std::ostream& out) {
    // These three parse the same texts that CheckCommand has already tried, so the optionals hold
    // a value here.
    const int32_t port = *RawPortOf(options.args[0]);
    const uint8_t slave = *RawSlaveOf(options.args[1]);
    const std::vector<uint8_t> pdu = *RawPduOf(options.args[2]);
    // Each argument is given its exact type: a signed port, a slave of one byte, the PDU as bytes
    // and an unsigned timeout in milliseconds. QByteArray copies the bytes, so it does not depend
    // on the vector.
    const QList<QVariant> answer = client.CallPoints(
        "Transact",
        {QVariant::fromValue<int>(port), QVariant::fromValue<uchar>(slave),
         QByteArray(reinterpret_cast<const char*>(pdu.data()), static_cast<qsizetype>(pdu.size())),
         QVariant::fromValue<uint>(static_cast<uint>(options.timeout))});
    const QByteArray bytes = answer.value(0).toByteArray();
    const std::vector<uint8_t> got(bytes.begin(), bytes.end());
    json result = {
        {"port", port}, {"slave", slave}, {"request", HexText(pdu)}, {"answer", HexText(got)}};
    // In Modbus an exception answer repeats the function code with its top bit set and puts the
    // exception code in the next byte: a request 03 answered by 83 02 is exception 2. The test for
    // empty comes first because front() needs at least one byte.
    if (!got.empty() && (got.front() & 0x80) != 0) {
        // An exception answer cut off after its first byte is reported with code 0.
        const int code = got.size() > 1 ? got[1] : 0;
        result["exception"] = code;
        throw ClientError("slave " + std::to_string(slave) + " of COM" + std::to_string(port) +
                              " answered exception " + std::to_string(code) +
                              (code == 0x0B ? " (no answer)" : "") + ": " + HexText(got),
                          result);
    }
    options.json ? Print(out, result) : void(out << HexText(got) << "\n");
}

void Restart(LinkClient& client, const Options& options, std::ostream& out) {
    // A missing first entry reads as false, so an empty reply is treated as a failed restart too.
    if (!client.CallPoints("Restart").value(0).toBool()) {
        throw ClientError(
            "velkaro did not restart: readdata.ini would not start a session (the running one "
            "goes on), or the server is stopping; its event log says which");
    }
    options.json ? Print(out, {{"restarted", true}}) : void(out << "restarted\n");
}

void Kill(LinkClient& client, const Options& options, std::ostream& out) {
    client.StartNoServer();
    // The reply is not examined, and the message speaks of stopping, not of having stopped:
    // nothing here waits for the server's end.
    client.Call<bool>("Kill");
    client.ForgetObject();
    options.json ? Print(out, {{"killed", true}}) : void(out << "velkaro is stopping\n");
}

void Version(LinkClient& client, const Options& options, std::ostream& out) {
    // The text is the second entry of the reply, hence value(1); the version below is taken in the
    // same way.
    const std::string server =
        client.CallAll("GetServerName", {QString()}).value(1).toString().toStdString();
    const std::string version =
        client.CallAll("GetVersion", {QString()}).value(1).toString().toStdString();
    options.json ? Print(out, {{"server", server}, {"version", version}})
                 : void(out << server << " " << version << '\n');
}

}  // namespace

std::string Usage() {
    std::string text = "usage: velkaroctl [--json] [--system] COMMAND [ARGUMENTS]\n";
    for (const CommandRule& rule : kCommands) {
        std::string line = "  " + std::string(rule.synopsis);
        // Pads the summaries to a common column, 40, but keeps two blanks after a longer synopsis:
        // "  ports" grows from 7 to 40 characters, while a line of 45 would grow to 47.
        line.resize(std::max<std::size_t>(line.size() + 2, 40), ' ');
        text += line + rule.summary + "\n";
    }
    text +=
        "--json: output for scripts (errors too, as {\"error\": ...} on standard error);\n"
        "--system: the system bus instead of the session bus; COMMAND --help: its help;\n"
        "--version: the version of velkaroctl (\"version\" asks the server for its own).\n"
        "Exit codes: 0 done, 1 failed (server not running, unknown point, refused), 2 usage.";
    return text;
}

// Needs no LinkClient, so it can be answered while no server is running.
std::string OwnVersion() {
    return std::string("velkaroctl ") + VELKAROCTL_VERSION;
}

std::string Help(const std::string& command) {
    const CommandRule* rule = FindRule(command);
    // Comes before the test for an unknown command, because an empty name has no rule and would be
    // refused there. The help command has a rule, but gets the full list instead of its own short
    // text.
    if (command.empty() || command == "help") {
        return Usage();
    }
    if (rule == nullptr) {
        throw UsageError("unknown command " + command);
    }
    return "usage: velkaroctl [--json] [--system] " + std::string(rule->synopsis) + "\n\n" +
           rule->help;
}

// Options may stand before or after the command, and a repeated one overrides the earlier. Whether
// an option suits the command is left to CheckCommand, since the command may not have been seen
// yet.
Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    constexpr std::string_view kCount = "--count=";
    constexpr std::string_view kTimeout = "--timeout=";
    for (const std::string& arg : args) {
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--system") {
            options.bus = BusKind::System;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--no-wait") {
            options.noWait = true;
        } else if (arg.starts_with(kTimeout)) {
            const std::string number = arg.substr(kTimeout.size());
            // from_chars writes straight into the options. When it fails or the number is out of
            // range, the throw discards them, so no half-read value gets out. Comparing stop with
            // the end turns down "--timeout=500ms".
            const auto [stop, error] =
                std::from_chars(number.data(), number.data() + number.size(), options.timeout);
            if (number.empty() || error != std::errc() || stop != number.data() + number.size() ||
                options.timeout < 10 || options.timeout > 10000) {
                throw UsageError("--timeout needs milliseconds from 10 to 10000: " + arg);
            }
        } else if (arg.starts_with(kCount)) {
            const std::string number = arg.substr(kCount.size());
            const auto [stop, error] =
                std::from_chars(number.data(), number.data() + number.size(), options.count);
            // Zero is refused because CheckCommand takes a count of 0 to mean that the option was
            // not given.
            if (number.empty() || error != std::errc() || stop != number.data() + number.size() ||
                options.count < 1) {
                throw UsageError("--count needs a number above 0: " + arg);
            }
        } else if (arg.starts_with("--") && arg != "--") {
            // Only two dashes make an unknown option, so a negative value such as -5 falls through
            // and becomes an argument of write. "--count 5" without the equals sign ends up here.
            throw UsageError("unknown option " + arg);
        } else if (options.command.empty()) {
            // The first word that is no option is the command, and later ones are its arguments in
            // the order typed.
            options.command = arg;
        } else {
            options.args.push_back(arg);
        }
    }
    return options;
}

void CheckCommand(const Options& options) {
    if (options.command.empty()) {
        throw UsageError("no command");
    }
    const CommandRule* rule = FindRule(options.command);
    if (rule == nullptr) {
        throw UsageError("unknown command " + options.command);
    }
    // Has to come before the checks of single arguments below: they index args directly and rely
    // on minArgs, which is 3 for raw and 2 for the writes.
    if (options.args.size() < rule->minArgs || options.args.size() > rule->maxArgs) {
        throw UsageError("wrong number of arguments for " + options.command);
    }
    // An option that the command would ignore is an error, so a misplaced one is noticed before
    // any call is made. A count is known to be given by not being 0, a timeout by differing from
    // its default.
    if (options.count != 0 && options.command != "watch") {
        throw UsageError("--count belongs to watch");
    }
    if (options.noWait && options.command != "write" && options.command != "write-raw") {
        throw UsageError("--no-wait belongs to write and write-raw");
    }
    if (options.timeout != kDefaultRawTimeout && options.command != "raw") {
        throw UsageError("--timeout belongs to raw");
    }
    // The parsed results are thrown away; the point is to report a bad argument as a usage error
    // before any request is sent. Raw parses the same texts again.
    if (options.command == "raw") {
        if (!RawPortOf(options.args[0])) {
            throw UsageError("PORT must be n or COMn, n from 1 to 256: " + options.args[0]);
        }
        if (!RawSlaveOf(options.args[1])) {
            throw UsageError("SLAVE must be a number from 1 to 255: " + options.args[1]);
        }
        if (!RawPduOf(options.args[2])) {
            throw UsageError("HEXPDU must be 1 to 253 bytes of two hexadecimal digits each: " +
                             options.args[2]);
        }
    }
    if (options.command == "write" && !ParseValue(options.args[1])) {
        throw UsageError("VALUE is no number: " + options.args[1]);
    }
    // N may be left out, so this looks at the argument only when there is one. The number is only
    // tried here; the command receives the text. "0" and "5x" are both refused.
    if (options.command == "log" && !options.args.empty()) {
        const std::string& n = options.args[0];
        unsigned count = 0;
        const auto [stop, error] = std::from_chars(n.data(), n.data() + n.size(), count);
        if (n.empty() || error != std::errc() || stop != n.data() + n.size() || count < 1) {
            throw UsageError("N must be a whole number above 0: " + n);
        }
    }
    if (options.command == "write-raw" && !ParseRaw(options.args[1])) {
        throw UsageError(
            "VALUE must be a whole number from 0 to 18446744073709551615 (or 0x and hexadecimal "
            "digits): " +
            options.args[1]);
    }
}

// Expects options that have passed CheckCommand. A name without an entry, such as help, runs
// nothing and raises no error.
void RunCommand(LinkClient& client, const Options& options, std::ostream& out,
                const std::atomic<bool>& stop) {
    using Run = void (*)(LinkClient&, const Options&, std::ostream&);
    // Built once, on the first call. The shared signature lets the commands fit one table,
    // including those declared in the other headers.
    static const std::vector<std::pair<std::string, Run>> kRuns = {
        {"ports", Ports},      {"plcs", Plcs},   {"points", Points},      {"read", Read},
        {"read-now", ReadNow}, {"write", Write}, {"write-raw", WriteRaw}, {"restart", Restart},
        {"stats", Stats},      {"kill", Kill},   {"version", Version},    {"log", Log},
        {"raw", Raw},
    };
    // Kept out of the table because it alone takes the stop flag.
    if (options.command == "watch") {
        Watch(client, options, out, stop);
        return;
    }
    for (const auto& [name, run] : kRuns) {
        if (name == options.command) {
            run(client, options, out);
        }
    }
}

}  // namespace velkaro::ctl
