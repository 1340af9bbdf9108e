/*
 * Keeps a current copy of the points shown and prints it again when changes arrive. Choose fills
 * the copy, ChangeWatch queues the rows that signals bring, and the loop in Watch merges them by
 * ID before PrintTable writes the whole set. The signals are delivered by the Qt event loop, so
 * Watch has to run one between its checks. All changes gathered in one turn lead to at most one
 * table.
 */
#include "clients/velkaroctl/Watch.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <map>

#include "clients/velkaroctl/Format.h"
#include "interface/Velkaro2_TLB.h"

namespace velkaro::ctl {

namespace {

// How often the loop looks at the stop request while no signal comes.
constexpr int kTickMs = 100;

struct Shown {
    std::vector<PointConfigRow> points;  // those shown, by ascending ID
    // Keyed by ID, so a changed row finds its place without a search through points.
    std::map<uint16_t, PointValueRow> values;
};

// The points named, or every one; throws when a name is unknown and required.
Shown Choose(LinkClient& client, const std::vector<std::string>& names, bool required) {
    std::vector<PointConfigRow> every = ListAll(client);
    Shown shown;
    if (names.empty()) {
        shown.points = std::move(every);
    }
    // Named points keep the order of the arguments, and a name given twice is shown twice.
    for (const std::string& name : names) {
        const PointConfigRow* point = FindPoint(every, name);
        if (point == nullptr && required) {
            throw ClientError("no point " + name);
        }
        if (point != nullptr) {
            shown.points.push_back(*point);
        }
    }
    std::vector<uint16_t> IDs;
    for (const PointConfigRow& p : shown.points) {
        IDs.push_back(p.ID);
    }
    // An empty list asks for every point: that is what is shown then anyway.
    for (const PointValueRow& row :
         ReadValues(client, names.empty() ? std::vector<uint16_t>{} : IDs)) {
        shown.values[row.ID] = row;
    }
    return shown;
}

void PrintTable(const Shown& shown, const Options& options, bool screen, bool first,
                std::ostream& out) {
    nlohmann::json list = nlohmann::json::array();
    Table table(kPointHeaders);
    for (const PointConfigRow& point : shown.points) {
        const auto found = shown.values.find(point.ID);
        // A point for which no value row came is still shown, with a default row.
        const PointValueRow values = found != shown.values.end() ? found->second : PointValueRow{};
        list.push_back(PointJson(point, values));
        table.Add(PointRow(point, values));
    }
    if (screen) {
        // Moves the cursor home and clears the terminal, so each table replaces the last one.
        // Elsewhere a blank line separates tables, and JSON has one array a line.
        out << "\x1b[H\x1b[2J";
    } else if (!first && !options.json) {
        out << '\n';
    }
    options.json ? void(out << list.dump() << '\n') : table.Print(out);
    // Without the flush, a reader at the end of a pipe could wait long for a table already
    // written.
    out.flush();
}

}  // namespace

ChangeWatch::ChangeWatch(LinkClient& client) {
    // The slot is matched by its text at run time, so a change to the signature of Changed must be
    // made here too.
    const bool subscribed = client.connection().connect(
        QString::fromLatin1(tlb::kBusName), QString::fromLatin1(tlb::kPointsObjectPath),
        QString::fromLatin1(tlb::kPointsInterface), QStringLiteral("PointsChanged"), this,
        SLOT(Changed(QDBusMessage)));
    if (!subscribed) {
        throw ClientError("cannot subscribe to the server's changes: " +
                          client.connection().lastError().message().toStdString());
    }
}

void ChangeWatch::Changed(const QDBusMessage& signal) {
    const QList<QVariant> args = signal.arguments();
    // A signal without the expected argument is dropped, and the watch goes on.
    if (args.isEmpty() || !args.front().canConvert<QDBusArgument>()) {
        return;
    }
    for (const PointValueRow& row : ValueRows(args.front().value<QDBusArgument>())) {
        rows_.push_back(row);
    }
}

// The swap leaves the queue empty for the next batch. Rows stay in order of arrival, so the last
// one for an ID wins when Watch merges them.
std::vector<PointValueRow> ChangeWatch::Take() {
    std::vector<PointValueRow> taken;
    taken.swap(rows_);
    return taken;
}

void Watch(LinkClient& client, const Options& options, std::ostream& out,
           const std::atomic<bool>& stop) {
    // Subscribed before the first read, so that no change falls between the two.
    ChangeWatch changes(client);
    Shown shown = Choose(client, options.args, true);
    // JSON never gets the control codes for the screen, nor does output sent to a file or pipe.
    const bool screen = !options.json && isatty(STDOUT_FILENO) == 1;
    PrintTable(shown, options, screen, true, out);
    // The table above counts as the first: a count of 3 allows two more, 1 returns without
    // waiting, and 0 sets no limit.
    for (int tables = 1; !stop && (options.count == 0 || tables < options.count);) {
        // Runs the event loop for one tick so that queued signals reach the slot. Setting stop
        // does not wake it, so a request to stop may wait until the tick ends.
        QEventLoop wait;
        QTimer::singleShot(kTickMs, &wait, &QEventLoop::quit);
        wait.exec();
        bool touched = false;
        bool unknown = false;
        for (const PointValueRow& row : changes.Take()) {
            const auto found = shown.values.find(row.ID);
            if (found != shown.values.end()) {
                found->second = row;
                touched = true;
            } else if (options.args.empty()) {
                // Only when every point is shown does a strange ID matter; with names given, rows
                // of other points are skipped.
                unknown = true;
            }
        }
        if (unknown) {
            // Points that were not there: the server has restarted on another file.
            shown = Choose(client, options.args, false);
            touched = true;
        }
        // Looked at again because stop may have been set during the wait or the new read.
        if (touched && !stop) {
            PrintTable(shown, options, screen, false, out);
            ++tables;
        }
    }
}

}  // namespace velkaro::ctl
