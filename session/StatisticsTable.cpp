/*
 * Formats port and slave statistics as fixed-width text, with one header line and then the lines
 * of each port in the order given. The count columns of port and slave lines come from the same
 * helper, and its widths repeat those of the header, so a column changed in one must be changed in
 * the other. The exception codes come directly after the line whose counts hold them. It reads
 * just the vector passed in and keeps no state between calls.
 */
#include "session/StatisticsTable.h"

#include <cinttypes>
#include <cstdio>

#include "session/ValueTable.h"

namespace velkaro {

namespace {

std::string CountsColumns(const TransactionCounts& c) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%9" PRIu64 " %9" PRIu64 " %7" PRIu64 " %5" PRIu64 " %5" PRIu64 " %7" PRIu64
                  " %5" PRIu64 "  %6lld %6lld %6lld %7lld",
                  c.Requests, c.GoodAnswers, c.MissedAnswers, c.CrcErrors, c.Exceptions,
                  c.DroppedFrames, c.LineErrors, static_cast<long long>(c.ResponseLast.count()),
                  static_cast<long long>(c.ResponseMin.count()),
                  static_cast<long long>(c.ResponseMean().count()),
                  static_cast<long long>(c.ResponseMax.count()));
    return text;
}

// "  exceptions: 02 x3, 0B x1" when any came.
std::string ExceptionCodes(const TransactionCounts& c) {
    std::string text;
    // The index is the exception code itself, printed as two hex digits: a count of 3 at index 2
    // gives "02 x3". Zero counts are passed over, and if none remain the empty result adds no line
    // to the table.
    for (std::size_t code = 0; code < c.ExceptionsByCode.size(); ++code) {
        if (c.ExceptionsByCode[code] == 0) {
            continue;
        }
        char item[32];
        std::snprintf(item, sizeof item, "%s%02zX x%" PRIu64, text.empty() ? "" : ", ", code,
                      c.ExceptionsByCode[code]);
        text += item;
    }
    return text.empty() ? text : "      exceptions: " + text + "\n";
}

}  // namespace

std::string StatisticsTable(const std::vector<PortStatistics>& ports) {
    char line[300];
    std::snprintf(line, sizeof line, "%-7s %-5s %9s %9s %7s %5s %5s %7s %5s  %6s %6s %6s %7s  %s\n",
                  "Port", "Slave", "Requests", "Good", "Missed", "CRC", "Exc", "Dropped", "Line",
                  "Last", "Min", "Mean", "Max", "State");
    std::string table = line;
    for (const PortStatistics& port : ports) {
        const std::string device = "COM" + std::to_string(port.PortNumber);
        // The pass times stand under the header's State column, where the slave lines below have
        // their online state.
        std::snprintf(line, sizeof line, "%-7s %-5s %s  pass %lld us, mean %lld us (%llu)\n",
                      device.c_str(), "all", CountsColumns(port.Counts).c_str(),
                      static_cast<long long>(port.PassLast.count()),
                      static_cast<long long>(port.PassMean().count()),
                      static_cast<unsigned long long>(port.Passes));
        table += line;
        table += ExceptionCodes(port.Counts);
        for (const SlaveStatistics& slave : port.Slaves) {
            const std::string state =
                slave.Online ? "online" : "offline since " + FormatOleDate(slave.OfflineSince);
            // Zero stands for no answer so far; formatted as an OLE date it would show a day in
            // 1899.
            const std::string last = slave.LastGoodAnswer == 0
                                         ? "no good answer yet"
                                         : "last good " + FormatOleDate(slave.LastGoodAnswer);
            std::snprintf(line, sizeof line, "%-7s %-5u %s  %s, %s\n", device.c_str(),
                          unsigned{slave.ModbusID}, CountsColumns(slave.Counts).c_str(),
                          state.c_str(), last.c_str());
            table += line;
            table += ExceptionCodes(slave.Counts);
        }
    }
    return table;
}

}  // namespace velkaro
