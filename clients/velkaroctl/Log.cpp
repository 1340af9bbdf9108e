/*
 * Fetches the newest entries of the server's event log in one RecentEntries call and prints them
 * in the order received. ReadEntries unpacks the D-Bus array into LogEntryRow values, which
 * EntryJson or EntryLine then formats. The code of an entry appears only in the JSON form.
 */
#include "clients/velkaroctl/Log.h"

#include <QDBusArgument>

#include <string>

#include "base/OleDate.h"
#include "clients/lib/LogTexts.h"
#include "clients/velkaroctl/Format.h"
#include "interface/LogRows.h"

namespace velkaro::ctl {

namespace {

using nlohmann::json;

std::vector<LogEntryRow> ReadEntries(const QList<QVariant>& answer) {
    if (answer.isEmpty() || !answer[0].canConvert<QDBusArgument>()) {
        throw ClientError("velkaro answered RecentEntries with something else");
    }
    // The const matters: on a const QDBusArgument, beginStructure and endStructure are the reading
    // overloads, on a non-const one the writing ones.
    const QDBusArgument array = answer[0].value<QDBusArgument>();
    std::vector<LogEntryRow> entries;
    array.beginArray();
    while (!array.atEnd()) {
        LogEntryRow e;
        quint64 sequence = 0;
        QString text;
        QString port;
        uchar priority = 0;
        uchar slave = 0;
        array.beginStructure();
        // The order of extraction is the order of the fields in the server's structure. Sequence,
        // texts, priority and slave pass through locals because the operator fills Qt's types by
        // reference.
        array >> sequence >> e.TimeStamp >> text >> priority >> port >> slave >> e.Code;
        array.endStructure();
        e.Sequence = sequence;
        e.Text = text.toStdString();
        e.Priority = priority;
        e.Port = port.toStdString();
        e.Slave = slave;
        entries.push_back(std::move(e));
    }
    array.endArray();
    return entries;
}

// An empty port, slave 0 and kNoLogCode mark something that does not apply to the entry; they
// become null, so that scripts need not know these markers.
json EntryJson(const LogEntryRow& e) {
    const std::optional<std::string> time = IsoTimeText(e.TimeStamp);
    return {{"sequence", e.Sequence},
            {"time", time ? json(*time) : json()},
            {"priority", client::PriorityWords(e.Priority)},
            {"port", e.Port.empty() ? json() : json(e.Port)},
            {"slave", e.Slave == 0 ? json() : json(e.Slave)},
            {"code", e.Code == kNoLogCode ? json() : json(e.Code)},
            {"text", e.Text}};
}

// "2024-01-01 12:00:00.000 warning COM1 slave 3: the text".
std::string EntryLine(const LogEntryRow& e) {
    std::string line = TimeText(e.TimeStamp) + " " + client::PriorityWords(e.Priority);
    if (!e.Port.empty()) {
        line += " " + e.Port;
    }
    if (e.Slave != 0) {
        line += " slave " + std::to_string(e.Slave);
    }
    // Without a port and a slave the colon follows the priority directly: "2024-01-01 12:00:00.000
    // warning: the text".
    return line + ": " + e.Text;
}

}  // namespace

void Log(LinkClient& client, const Options& options, std::ostream& out) {
    // std::stoul throws for text that does not start with a number, so the argument has to be
    // checked before this point, which is CheckCommand's task.
    const unsigned count = options.args.empty()
                               ? kDefaultLogEntries
                               : static_cast<unsigned>(std::stoul(options.args[0]));
    const std::vector<LogEntryRow> entries =
        ReadEntries(client.CallPoints("RecentEntries", {QVariant::fromValue<uint>(count)}));
    if (options.json) {
        // Starting from an array rather than a default json makes an empty log print as [] and not
        // as null.
        json list = json::array();
        for (const LogEntryRow& e : entries) {
            list.push_back(EntryJson(e));
        }
        out << list.dump() << '\n';
        return;
    }
    for (const LogEntryRow& e : entries) {
        out << EntryLine(e) << '\n';
    }
}

}  // namespace velkaro::ctl
