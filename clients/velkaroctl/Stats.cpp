/*
 * Fetches the counters with one GetStatistics call, unpacks the D-Bus reply by hand into Port and
 * Slave records, and joins the two by port number for output. Argument guards the reply's two
 * arguments, ReadCounts unpacks the part that both kinds of record share, and Row and CountsJson
 * turn that part into table cells or JSON. The whole reply is unpacked before anything is written,
 * so a missing or foreign argument throws ClientError while out is still untouched.
 */
#include "clients/velkaroctl/Stats.h"

#include <QDBusArgument>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/OleDate.h"
#include "clients/velkaroctl/Format.h"

namespace velkaro::ctl {

namespace {

using nlohmann::json;

struct Counts {
    quint64 requests = 0, good = 0, missed = 0, crc = 0, exceptions = 0, dropped = 0, line = 0,
            responses = 0;
    qint64 last = 0, least = 0, most = 0, mean = 0;  // response times, microseconds
    // Ordered by code, so the table lists the exceptions in ascending order.
    std::map<int, quint64> byCode;
};

struct Slave {
    qint32 com = 0;
    uchar slave = 0;
    Counts counts;
    bool online = true;
    double offlineSince = 0;
    double lastGood = 0;
};

struct Port {
    qint32 com = 0;
    Counts counts;
    quint64 passes = 0;
    qint64 passLast = 0, passMean = 0;  // microseconds
};

// Takes one nested structure: twelve numbers, then an array of (code, count) pairs. D-Bus values
// come out only in the order they were sent, so the order of the >> chain is the format itself.
// Afterwards the argument stands just behind the structure, where the callers go on with their own
// fields.
Counts ReadCounts(const QDBusArgument& a) {
    Counts c;
    a.beginStructure();
    a >> c.requests >> c.good >> c.missed >> c.crc >> c.exceptions >> c.dropped >> c.line >>
        c.responses >> c.last >> c.least >> c.most >> c.mean;
    a.beginArray();
    while (!a.atEnd()) {
        // Read as a byte because that is the type sent; it widens to int only as the map's key.
        uchar code = 0;
        quint64 count = 0;
        a.beginStructure();
        a >> code >> count;
        a.endStructure();
        c.byCode[code] = count;
    }
    a.endArray();
    a.endStructure();
    return c;
}

// The size is tested first, so a short reply, even an empty one, throws instead of being indexed
// past its end.
QDBusArgument Argument(const QList<QVariant>& out, int i) {
    if (out.size() <= i || !out[i].canConvert<QDBusArgument>()) {
        throw ClientError("velkaro answered GetStatistics with something else");
    }
    return out[i].value<QDBusArgument>();
}

// One decimal of a millisecond: 12345 microseconds give "12.3".
std::string Ms(qint64 micros) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", micros / 1000.0);
    return text;
}

// Codes in hexadecimal with their counts: {2: 5, 11: 1} gives "02 x5, 0B x1", and no codes give an
// empty text.
std::string Codes(const Counts& c) {
    std::string text;
    for (const auto& [code, count] : c.byCode) {
        char item[32];
        std::snprintf(item, sizeof item, "%s%02X x%llu", text.empty() ? "" : ", ", code,
                      static_cast<unsigned long long>(count));
        text += item;
    }
    return text;
}

json CountsJson(const Counts& c) {
    json codes = json::object();
    for (const auto& [code, count] : c.byCode) {
        // JSON keys are decimal, unlike the table's text: code 11 is "11" here and "0B" there.
        codes[std::to_string(code)] = count;
    }
    return {
        {"requests", c.requests},
        {"good_answers", c.good},
        {"missed_answers", c.missed},
        {"crc_errors", c.crc},
        {"exceptions", c.exceptions},
        {"exceptions_by_code", codes},
        {"dropped_frames", c.dropped},
        {"line_errors", c.line},
        {"responses", c.responses},
        {"response_us", {{"last", c.last}, {"min", c.least}, {"max", c.most}, {"mean", c.mean}}}};
}

// A date for which IsoTimeText has no text becomes JSON null, so the key is still present.
json Time(double oleDate) {
    const std::optional<std::string> text = IsoTimeText(oleDate);
    return text ? json(*text) : json();
}

// The cells must keep the order of the headers given to the Table in Stats. Without a response
// there is no time to show, hence the "-".
std::vector<std::string> Row(const std::string& port, const std::string& slave, const Counts& c,
                             const std::string& state) {
    return {port,
            slave,
            std::to_string(c.requests),
            std::to_string(c.good),
            std::to_string(c.missed),
            std::to_string(c.crc),
            std::to_string(c.exceptions),
            std::to_string(c.dropped),
            std::to_string(c.line),
            c.responses == 0 ? "-" : Ms(c.least) + " / " + Ms(c.mean) + " / " + Ms(c.most),
            state};
}

}  // namespace

void Stats(LinkClient& client, const Options& options, std::ostream& out) {
    const QList<QVariant> answer = client.CallPoints("GetStatistics");
    std::vector<Port> ports;
    // Must be const: QDBusArgument overloads beginArray and its like, and only the const ones
    // read.
    const QDBusArgument portArray = Argument(answer, 0);
    portArray.beginArray();
    while (!portArray.atEnd()) {
        Port p;
        portArray.beginStructure();
        portArray >> p.com;
        p.counts = ReadCounts(portArray);
        portArray >> p.passes >> p.passLast >> p.passMean;
        portArray.endStructure();
        ports.push_back(p);
    }
    portArray.endArray();
    std::vector<Slave> slaves;
    const QDBusArgument slaveArray = Argument(answer, 1);
    slaveArray.beginArray();
    while (!slaveArray.atEnd()) {
        Slave s;
        slaveArray.beginStructure();
        slaveArray >> s.com >> s.slave;
        s.counts = ReadCounts(slaveArray);
        slaveArray >> s.online >> s.offlineSince >> s.lastGood;
        slaveArray.endStructure();
        slaves.push_back(s);
    }
    slaveArray.endArray();

    json list = json::array();
    Table table({"PORT", "SLAVE", "REQUESTS", "GOOD", "MISSED", "CRC", "EXCEPTIONS", "DROPPED",
                 "LINE ERRORS", "RESPONSE MS MIN / MEAN / MAX", "STATE"});
    for (const Port& p : ports) {
        json port = CountsJson(p.counts);
        // update adds to the counters already in the object, so port and slave objects share the
        // same counter keys.
        port.update({{"com", p.com},
                     {"passes", p.passes},
                     {"pass_last_us", p.passLast},
                     {"pass_mean_us", p.passMean}});
        port["slaves"] = json::array();
        table.Add(Row(ComText(p.com), "all", p.counts,
                      "pass " + Ms(p.passLast) + " ms, mean " + Ms(p.passMean) + " ms"));
        // Slaves are matched to their port by number, so each port's row is followed directly by
        // those of its slaves, in the order of the reply.
        for (const Slave& s : slaves) {
            if (s.com != p.com) {
                continue;
            }
            json slave = CountsJson(s.counts);
            // While the slave is online, offline_since is null whatever time the server sent
            // along.
            slave.update({{"slave", s.slave},
                          {"online", s.online},
                          {"offline_since", s.online ? json() : Time(s.offlineSince)},
                          {"last_good_answer", Time(s.lastGood)}});
            port["slaves"].push_back(slave);
            std::string state = s.online ? "online" : "offline since " + TimeText(s.offlineSince);
            if (!s.counts.byCode.empty()) {
                state += "; exceptions " + Codes(s.counts);
            }
            table.Add(Row(ComText(s.com), std::to_string(s.slave), s.counts, state));
        }
        list.push_back(port);
    }
    // The cast to void gives both branches of the conditional the same type. JSON goes out as a
    // single line.
    options.json ? void(out << list.dump() << '\n') : table.Print(out);
}

}  // namespace velkaro::ctl
