/*
 * Carries out the commands of velkaroctl: it turns the words of the command line into an Options,
 * checks them, and asks the server through a LinkClient. The order is ParseOptions, CheckCommand,
 * RunCommand, and the command functions rely on it, as they index and dereference arguments that
 * only CheckCommand has verified. Commands on points first resolve an ID or name against the
 * current ports, then read or write by ID. Results go to the given stream as a table or text, or
 * as one line of JSON. Failures leave as exceptions, UsageError for a bad command line and
 * ClientError for a request that could not be met.
 */
#include "tools/velkaroctl/Commands.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

#include "tools/velkaroctl/Format.h"
#include "tools/velkaroctl/Points.h"

namespace velkaro::ctl {

using nlohmann::json;

// A new command needs its line here, its argument counts in kCommands and its function in kRuns;
// nothing ties the three together.
const char* const kUsage =
    "usage: velkaroctl [--json] [--system] COMMAND [ARGUMENTS]\n"
    "  ports                    the serial ports and their PLC counts\n"
    "  plcs PORT                the PLCs of a port (its position or COMn) and their points\n"
    "  points                   every point: name, kind, address, value, quality, time stamp\n"
    "  read ID|NAME             one point, with its scaling and line settings\n"
    "  watch [--count=N] [ID|NAME...]  a live table, refreshed every second\n"
    "  read-now ID|NAME         asks for an immediate read of the point\n"
    "  write ID|NAME VALUE      writes a scaled value to a coil or holding register\n"
    "  write-raw ID|NAME VALUE  writes a raw value, 0 to 65535\n"
    "  restart                  restarts the server, reading readdata.ini again\n"
    "  kill                     stops the server\n"
    "  version                  the server's name and version\n"
    "--json: output for scripts; --system: the system bus instead of the session bus.\n"
    "Exit codes: 0 done, 1 failed (server not running, unknown point, refused), 2 usage.";

namespace {

using Clock = std::chrono::steady_clock;

// A QVariant keeps the exact type it is given. Qt D-Bus sends a quint16 as an unsigned 16-bit
// argument but an int as a 32-bit one, so point IDs and raw values go through here.
QVariant Q(uint16_t v) {
    return QVariant::fromValue<quint16>(v);
}

// Both bounds are inclusive and count the words after the command, without the options.
struct CommandRule {
    const char* name;
    std::size_t minArgs;
    std::size_t maxArgs;
};

// No size can be greater than this, so the upper check in CheckCommand never fails for it.
constexpr std::size_t kAny = std::numeric_limits<std::size_t>::max();

constexpr CommandRule kCommands[] = {
    {"ports", 0, 0},    {"plcs", 1, 1},     {"points", 0, 0},  {"read", 1, 1},
    {"watch", 0, kAny}, {"read-now", 1, 1}, {"write", 2, 2},   {"write-raw", 2, 2},
    {"restart", 0, 0},  {"kill", 0, 0},     {"version", 0, 0},
};

// Gives nothing unless the whole text is one number. from_chars ignores the locale: "12.5", "-3"
// and "1e3" are read, while "12,5" stops at the comma and is refused, as is "+5".
std::optional<double> ParseValue(const std::string& text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The uint16_t sets the range: "65536" fails as out of range and "-1" because an unsigned type
// takes no sign. "0x10" is refused too, as reading stops at the x after the 0.
std::optional<uint16_t> ParseRaw(const std::string& text) {
    uint16_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string PointText(uint16_t ID, const std::string& name) {
    return "point " + std::to_string(ID) + " (" + name + ")";
}

// dump without an indent writes everything on one line, so a script can read the output of watch
// line by line.
void Print(std::ostream& out, const json& j) {
    out << j.dump() << '\n';
}

void Ports(LinkClient& client, const Options& options, std::ostream& out) {
    const std::vector<PortInfo> ports = ReadPorts(client);
    json list = json::array();
    Table table({"PORT", "DEVICE", "PLCS"});
    for (const PortInfo& port : ports) {
        list.push_back({{"port", port.port}, {"com", port.com}, {"plcs", port.plcs.size()}});
        table.Add({std::to_string(port.port), ComText(port.com), std::to_string(port.plcs.size())});
    }
    options.json ? Print(out, list) : table.Print(out);
}

// Accepts the position or the COM text exactly as the ports table shows them, so "01" does not
// find port 1. The result refers into the caller's vector, which has to outlive it; a temporary
// must not be passed.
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
    // The columns follow kPointKinds, and the rows below run through the same array, so headings
    // and cells stay in step. The IDs column comes last in both.
    for (const PointKind& kind : kPointKinds) {
        headers.push_back(kind.heading);
    }
    headers.push_back("IDS");
    Table table(headers);
    for (const PlcInfo& plc : port.plcs) {
        json entry = {{"plc", plc.plc}, {"slave", plc.slave}};
        std::vector<std::string> row = {std::to_string(plc.plc), std::to_string(plc.slave)};
        std::string ids;
        // plc.ids is indexed by the position of the kind in kPointKinds. JSON gets the full ID
        // list under each kind's key, the table only its length there and all IDs joined in the
        // last column.
        for (std::size_t k = 0; k < kPointKinds.size(); ++k) {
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

// The points to show: those named, or every one.
std::vector<PointPlace> Chosen(LinkClient& client, const std::vector<std::string>& names,
                               bool required) {
    // Fetched from the server at each call, so the result matches the configuration of the moment.
    const std::vector<PointPlace> places = Places(ReadPorts(client));
    if (names.empty()) {
        return places;
    }
    std::vector<PointPlace> chosen;
    for (const std::string& name : names) {
        const uint16_t ID = ResolvePoint(client, places, name);
        // 0 stands for "not found". With required that is an error; otherwise the name is left out
        // and the rest is still shown.
        if (ID == 0 && required) {
            throw ClientError("no point " + name);
        }
        if (ID != 0) {
            // Keeps the order of the command line, and a point named twice appears twice. The
            // result of FindPlace is used without a test, so the ID must belong to one of these
            // places.
            chosen.push_back(*FindPlace(places, ID));
        }
    }
    return chosen;
}

// Asks the server once for each point, so the time grows with their number, and the values of one
// table are not from a single instant. With no points, JSON output is an empty array.
void PointTable(LinkClient& client, const std::vector<PointPlace>& places, const Options& options,
                std::ostream& out) {
    json list = json::array();
    Table table(kPointHeaders);
    for (const PointPlace& place : places) {
        const PointState state = ReadState(client, place.ID);
        list.push_back(PointJson(place, state));
        table.Add(PointRow(place, state));
    }
    options.json ? Print(out, list) : table.Print(out);
}

void Points(LinkClient& client, const Options& options, std::ostream& out) {
    // No names means all points, so nothing can be missing and the last argument has no effect
    // here.
    PointTable(client, Chosen(client, {}, true), options, out);
}

void Read(LinkClient& client, const Options& options, std::ostream& out) {
    // at(0) is there: CheckCommand demands one argument, and Chosen either finds the point or
    // throws.
    const PointPlace place = Chosen(client, options.args, true).at(0);
    const PointState state = ReadState(client, place.ID);
    const PointSettings s = ReadSettings(client, place.ID);
    json j = PointJson(place, state);
    // Adds to the keys of PointJson, so read gives a superset of what points gives for the same
    // point.
    j.update({{"mult", s.mult},
              {"delta", s.delta},
              {"decimals", state.decimals},
              {"baud_rate", s.baudRate},
              {"data_bits", s.dataBits},
              {"stop_bits", s.stopBits},
              {"parity", s.parity},
              {"sw_control", s.swControl},
              {"hw_control", s.hwControl}});
    if (options.json) {
        Print(out, j);
        return;
    }
    Table table({"ID", std::to_string(place.ID)});
    // Mult and Delta are taken from the JSON because dump writes the shortest digits that give the
    // same double back: 0.1 stays "0.1", where to_string would print 0.100000 and cut small
    // factors to six decimals.
    const std::vector<std::pair<const char*, std::string>> lines = {
        {"Name", state.name},
        {"Port", ComText(place.com)},
        {"Slave", std::to_string(place.slave)},
        {"Kind", place.kind->name},
        {"Address", std::to_string(state.address)},
        {"Value", ValueText(state)},
        {"Raw value", std::to_string(state.raw)},
        {"Quality", QualityText(state.quality)},
        {"Time stamp", TimeText(state.timeStamp)},
        {"Mult", j["mult"].dump()},
        {"Delta", j["delta"].dump()},
        {"Decimals", std::to_string(state.decimals)},
        {"Baud rate", std::to_string(s.baudRate)},
        {"Data bits", std::to_string(s.dataBits)},
        {"Stop bits", std::to_string(s.stopBits)},
        {"Parity", std::to_string(s.parity)},
        {"XON/XOFF", std::to_string(s.swControl)},
        {"RTS/CTS", std::to_string(s.hwControl)},
    };
    for (const auto& [key, value] : lines) {
        table.Add({key, value});
    }
    table.Print(out);
}

// Waits a second, or less when asked to stop.
void Pause(const std::atomic<bool>& stop) {
    const auto until = Clock::now() + std::chrono::seconds(1);
    // Sleeps in slices of 20 ms, so a request to stop is noticed almost at once and not after the
    // full second. The steady clock keeps the length right when the system time is changed.
    while (!stop && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Watch(LinkClient& client, const Options& options, std::ostream& out,
           const std::atomic<bool>& stop) {
    Chosen(client, options.args, true);  // every name must be known at the start
    // The screen is cleared only on a terminal. The test looks at the process's stdout and not at
    // the stream out.
    const bool screen = !options.json && isatty(STDOUT_FILENO) == 1;
    // A count of 0 means no limit. The pause stands before each table but the first, so --count=3
    // shows three tables with two pauses and returns right after the last.
    for (int shown = 0; !stop && (options.count == 0 || shown < options.count); ++shown) {
        if (shown > 0) {
            Pause(stop);
            if (stop) {
                break;
            }
        }
        // Read afresh each time: a restart may have changed the points.
        const std::vector<PointPlace> places = Chosen(client, options.args, false);
        if (screen) {
            // Moves the cursor to the top left and erases the screen, so the new table takes the
            // place of the old one. Elsewhere a blank line parts the tables, and JSON gets
            // neither.
            out << "\x1b[H\x1b[2J";
        } else if (shown > 0 && !options.json) {
            out << '\n';
        }
        PointTable(client, places, options, out);
        // Into a pipe or file the output is buffered, and tables would otherwise arrive late and
        // in lumps.
        out.flush();
    }
}

struct Target {
    uint16_t ID;
    std::string name;
    const PointKind* kind;
};

// The name comes from the server's state and not from the argument, so messages show it even when
// the user gave an ID.
Target OnePoint(LinkClient& client, const std::string& text) {
    const PointPlace place = Chosen(client, {text}, true).at(0);
    return {place.ID, ReadState(client, place.ID).name, place.kind};
}

// Says "queued" because the calls are asynchronous: the new value or reading is not known yet, and
// only a later read shows it.
void Queued(const Options& options, std::ostream& out, const Target& point,
            const std::string& what) {
    if (options.json) {
        Print(out, {{"id", point.ID}, {"name", point.name}, {"queued", true}});
    } else {
        out << what << " " << PointText(point.ID, point.name) << " queued\n";
    }
}

void ReadNow(LinkClient& client, const Options& options, std::ostream& out) {
    const Target point = OnePoint(client, options.args[0]);
    client.Call<bool>("ASyncRead", {Q(point.ID)});
    Queued(options, out, point, "read of");
}

// Called after the server has said no, to find the reason to report; it throws on both paths, so
// the callers never go on to Queued. Kinds 0 and 4 are the writable ones. For those the refusal
// must be about the value, and for the others about the kind of point.
void RefuseWrite(const Target& point, const std::string& value) {
    if (point.kind->registerKind != 0 && point.kind->registerKind != 4) {
        throw ClientError(PointText(point.ID, point.name) + " is " +
                          (point.kind->registerKind == 1 ? "a " : "an ") + point.kind->name +
                          ": only coils and holding registers can be written");
    }
    throw ClientError("velkaro cannot write " + value + " to " + PointText(point.ID, point.name) +
                      ": it gives no raw value for it");
}

void Write(LinkClient& client, const Options& options, std::ostream& out) {
    const Target point = OnePoint(client, options.args[0]);
    // Dereferenced without a test, since CheckCommand has already parsed the same text for this
    // command.
    const double value = *ParseValue(options.args[1]);
    if (!client.Call<bool>("ASyncWriteValue", {Q(point.ID), value})) {
        RefuseWrite(point, options.args[1]);
    }
    Queued(options, out, point, "write of " + options.args[1] + " to");
}

void WriteRaw(LinkClient& client, const Options& options, std::ostream& out) {
    const Target point = OnePoint(client, options.args[0]);
    const uint16_t value = *ParseRaw(options.args[1]);
    // Both arguments go through Q, the value too, because it is a raw 16-bit register value and
    // not a scaled double.
    if (!client.Call<bool>("ASyncWriteRealValue", {Q(point.ID), Q(value)})) {
        RefuseWrite(point, options.args[1]);
    }
    Queued(options, out, point, "write of raw " + options.args[1] + " to");
}

void Restart(LinkClient& client, const Options& options, std::ostream& out) {
    if (!client.Call<bool>("Restart")) {
        throw ClientError("velkaro could not start its new session (see its event log)");
    }
    // Both arms of the conditional need the same type. Print returns nothing, so the stream
    // expression is cast to void.
    options.json ? Print(out, {{"restarted", true}}) : void(out << "restarted\n");
}

void Kill(LinkClient& client, const Options& options, std::ostream& out) {
    client.Call<bool>("Kill");
    client.ForgetObject();
    options.json ? Print(out, {{"killed", true}}) : void(out << "velkaro is stopping\n");
}

void Version(LinkClient& client, const Options& options, std::ostream& out) {
    // The text is the second item of the reply, and the empty QString fills the place of that
    // argument in the call. value(1) on a Qt list gives a default item when the reply is shorter,
    // so the name is then empty instead of an index failure.
    const std::string server =
        client.CallAll("GetServerName", {QString()}).value(1).toString().toStdString();
    const std::string version =
        client.CallAll("GetVersion", {QString()}).value(1).toString().toStdString();
    options.json ? Print(out, {{"server", server}, {"version", version}})
                 : void(out << server << " " << version << '\n');
}

}  // namespace

// Options may stand anywhere, before or after the command. Only words with two dashes count as
// options, so "write 7 -5" keeps -5 as its value. A lone "--" is taken as an ordinary word and
// does not end the options. Whether the command exists is left to CheckCommand.
Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    constexpr std::string_view kCount = "--count=";
    for (const std::string& arg : args) {
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--system") {
            options.bus = BusKind::System;
        } else if (arg.starts_with(kCount)) {
            const std::string number = arg.substr(kCount.size());
            const auto [stop, error] =
                std::from_chars(number.data(), number.data() + number.size(), options.count);
            // The whole text after the equals sign must be a number: "3x" stops at the x and is
            // refused. So is 0, which inside the program means no limit.
            if (number.empty() || error != std::errc() || stop != number.data() + number.size() ||
                options.count < 1) {
                throw UsageError("--count needs a number above 0: " + arg);
            }
        } else if (arg.starts_with("--") && arg != "--") {
            throw UsageError("unknown option " + arg);
        } else if (options.command.empty()) {
            options.command = arg;
        } else {
            options.args.push_back(arg);
        }
    }
    return options;
}

// Needs no client, so a wrong command line is reported without asking the server. RunCommand must
// not be called with options that have not passed here.
void CheckCommand(const Options& options) {
    if (options.command.empty()) {
        throw UsageError("no command");
    }
    const CommandRule* rule = nullptr;
    for (const CommandRule& r : kCommands) {
        if (options.command == r.name) {
            rule = &r;
        }
    }
    if (rule == nullptr) {
        throw UsageError("unknown command " + options.command);
    }
    if (options.args.size() < rule->minArgs || options.args.size() > rule->maxArgs) {
        throw UsageError("wrong number of arguments for " + options.command);
    }
    // ParseOptions lets no count below 1 through, so anything but 0 was given by the user.
    if (options.count != 0 && options.command != "watch") {
        throw UsageError("--count belongs to watch");
    }
    // args[1] exists, as the check of the argument count above demands two for write and
    // write-raw.
    if (options.command == "write" && !ParseValue(options.args[1])) {
        throw UsageError("VALUE is no number: " + options.args[1]);
    }
    if (options.command == "write-raw" && !ParseRaw(options.args[1])) {
        throw UsageError("VALUE must be a whole number from 0 to 65535: " + options.args[1]);
    }
}

void RunCommand(LinkClient& client, const Options& options, std::ostream& out,
                const std::atomic<bool>& stop) {
    using Run = void (*)(LinkClient&, const Options&, std::ostream&);
    // watch is missing here because it also needs the stop flag and so has another signature; it
    // is handled below.
    static const std::vector<std::pair<std::string, Run>> kRuns = {
        {"ports", Ports},      {"plcs", Plcs},       {"points", Points},      {"read", Read},
        {"read-now", ReadNow}, {"write", Write},     {"write-raw", WriteRaw}, {"restart", Restart},
        {"kill", Kill},        {"version", Version},
    };
    if (options.command == "watch") {
        Watch(client, options, out, stop);
        return;
    }
    // A command without an entry would fall through and do nothing, with no error. CheckCommand
    // keeps unknown names out, but a command listed only in kCommands would end up here.
    for (const auto& [name, run] : kRuns) {
        if (name == options.command) {
            run(client, options, out);
        }
    }
}

}  // namespace velkaro::ctl
