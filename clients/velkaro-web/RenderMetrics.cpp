/*
 * Writes the plant in the Prometheus text format. MetricsText fills one Writer, first for the
 * server itself, then for the statistics if the view has them, then for the points if they are
 * wanted. The format keeps the samples of a family together, so the code goes through the families
 * outside and through ports, slaves or points inside. Labels are passed as ready text, and times
 * kept in microseconds go out in seconds.
 */
#include <cmath>
#include <cstdio>
#include <sstream>

#include "clients/lib/PointKinds.h"
#include "clients/lib/PointTexts.h"
#include "clients/velkaro-web/Render.h"

namespace velkaro::web {

namespace {

using client::TransactionCounts;

// A label value with \, " and line ends escaped, as the text format wants them.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash must be escaped as well, or a name that ends in one would swallow the
        // closing quote of its label.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// NaN and the infinities are spelled here because printf writes them as "nan" and "inf". Seventeen
// significant digits bring a double back exactly, at the price of 0.10000000000000001 for 0.1.
std::string Number(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "+Inf" : "-Inf";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

double Seconds(int64_t us) {
    return static_cast<double>(us) / 1e6;
}

// Collects the lines in the order of the calls and checks nothing: the caller must call Family
// once, before the samples of that name.
class Writer {
  public:
    void Family(const char* name, const char* type, const char* help) {
        out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
    }
    void Sample(const std::string& name, const std::string& labels, double value) {
        out_ << name;
        if (!labels.empty()) {
            out_ << "{" << labels << "}";
        }
        out_ << " " << Number(value) << "\n";
    }
    std::string Text() const { return out_.str(); }

  private:
    std::ostringstream out_;
};

// One counter of the transaction counts, for ports and slaves alike.
struct Counter {
    const char* name;  // after velkaro_port_ or velkaro_slave_
    const char* help;
    uint64_t TransactionCounts::*member;
};

// Each row gives one family for the ports and one for the slaves; the member pointer says which
// count to read from either.
constexpr Counter kCounters[] = {
    {"requests_total", "Requests sent.", &TransactionCounts::requests},
    {"good_answers_total", "Sound answers taken.", &TransactionCounts::goodAnswers},
    {"missed_answers_total", "Requests that got no answer in time.",
     &TransactionCounts::missedAnswers},
    {"crc_errors_total", "Answers with a damaged CRC.", &TransactionCounts::crcErrors},
    {"exception_answers_total", "Exception answers.", &TransactionCounts::exceptions},
    {"dropped_frames_total", "Late answers, frames of another slave, stray bytes.",
     &TransactionCounts::droppedFrames},
    {"line_errors_total", "Parity, framing and overrun errors of the line.",
     &TransactionCounts::lineErrors},
};

// Writes what ports and slaves have in common. Item needs a counts member, and labelsOf must give
// at least one label, since the exception code is appended to it after a comma.
template <class Item, class LabelsOf>
void WriteCounts(Writer& w, const std::string& prefix, const std::vector<Item>& items,
                 LabelsOf labelsOf) {
    for (const Counter& c : kCounters) {
        const std::string name = prefix + c.name;
        w.Family(name.c_str(), "counter", c.help);
        for (const Item& item : items) {
            w.Sample(name, labelsOf(item), static_cast<double>(item.counts.*c.member));
        }
    }
    std::string name = prefix + "exceptions_by_code_total";
    w.Family(name.c_str(), "counter", "Exception answers by exception code.");
    for (const Item& item : items) {
        // An item without exceptions gives no sample here; if none has any, only the family's head
        // is written.
        for (const client::ExceptionCount& e : item.counts.exceptionsByCode) {
            char code[8];
            std::snprintf(code, sizeof code, "%02X", e.code);
            w.Sample(name, labelsOf(item) + ",code=\"" + code + "\"", static_cast<double>(e.count));
        }
    }
    // The server keeps the mean, not the sum: the sum is the mean times the count.
    name = prefix + "response_seconds";
    w.Family(name.c_str(), "summary", "Time from request to answer of the answered requests.");
    for (const Item& item : items) {
        const TransactionCounts& c = item.counts;
        // A mean of 20000 microseconds over 50 responses gives 0.02 * 50 = 1 second. The sum
        // carries the rounding of the mean.
        w.Sample(name + "_sum", labelsOf(item),
                 Seconds(c.responseMeanUs) * static_cast<double>(c.responses));
        w.Sample(name + "_count", labelsOf(item), static_cast<double>(c.responses));
    }
    const struct {
        const char* name;
        const char* help;
        int64_t TransactionCounts::*member;
    } times[] = {
        {"response_last_seconds", "The last response time.", &TransactionCounts::responseLastUs},
        {"response_min_seconds", "The least response time.", &TransactionCounts::responseMinUs},
        {"response_max_seconds", "The longest response time.", &TransactionCounts::responseMaxUs}};
    for (const auto& t : times) {
        name = prefix + t.name;
        w.Family(name.c_str(), "gauge", t.help);
        for (const Item& item : items) {
            w.Sample(name, labelsOf(item), Seconds(item.counts.*t.member));
        }
    }
}

std::string PortLabel(int32_t port) {
    return "port=\"" + std::to_string(port) + "\"";
}

void WriteStatistics(Writer& w, const client::Statistics& s) {
    WriteCounts(w, "velkaro_port_", s.ports,
                [](const client::PortStatistics& p) { return PortLabel(p.port); });
    w.Family("velkaro_port_passes_total", "counter", "Passes over the port's poll plan.");
    for (const auto& p : s.ports) {
        w.Sample("velkaro_port_passes_total", PortLabel(p.port), static_cast<double>(p.passes));
    }
    w.Family("velkaro_port_pass_mean_seconds", "gauge", "The mean time of a pass.");
    for (const auto& p : s.ports) {
        w.Sample("velkaro_port_pass_mean_seconds", PortLabel(p.port), Seconds(p.passMeanUs));
    }
    // The port is part of the labels, so that the same slave number on two ports gives two series.
    const auto slaveLabels = [](const client::SlaveStatistics& x) {
        return PortLabel(x.port) + ",slave=\"" + std::to_string(x.slave) + "\"";
    };
    WriteCounts(w, "velkaro_slave_", s.slaves, slaveLabels);
    w.Family("velkaro_slave_up", "gauge", "Whether the slave answers (1) or is offline (0).");
    for (const auto& x : s.slaves) {
        w.Sample("velkaro_slave_up", slaveLabels(x), x.online ? 1 : 0);
    }
    w.Family("velkaro_slave_last_good_answer_timestamp_seconds", "gauge",
             "When the slave last answered soundly (Unix time).");
    for (const auto& x : s.slaves) {
        // A slave without a good answer (0), or with a time that does not convert, gets no sample;
        // a 0 would read as an answer in 1970.
        if (const auto t =
                x.lastGoodAnswer != 0 ? client::UnixTime(x.lastGoodAnswer) : std::nullopt) {
            w.Sample("velkaro_slave_last_good_answer_timestamp_seconds", slaveLabels(x), *t);
        }
    }
}

// The label texts are built once for the three families, labels[i] going with view.values[i]. Only
// the name is escaped: the other labels are numbers and the key of a register kind.
void WritePoints(Writer& w, const PlantView& view, double nowUnix) {
    std::vector<std::string> labels;
    for (const PointConfigRow& p : view.points) {
        labels.push_back("id=\"" + std::to_string(p.ID) + "\"," + PortLabel(p.COMPort) +
                         ",slave=\"" + std::to_string(p.ModbusID) + "\",name=\"" +
                         Escaped(p.TagName) + "\",kind=\"" + client::KindOf(p.RegisterType).key +
                         "\",address=\"" + std::to_string(p.Address) + "\"");
    }
    w.Family("velkaro_point_value", "gauge", "The point's scaled value.");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        w.Sample("velkaro_point_value", labels[i], view.values[i].Value);
    }
    w.Family("velkaro_point_quality", "gauge", "The point's quality code (0: good).");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        w.Sample("velkaro_point_quality", labels[i], view.values[i].Quality);
    }
    w.Family("velkaro_point_age_seconds", "gauge", "Time since the point's time stamp.");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (const auto t = client::UnixTime(view.values[i].TimeStamp)) {
            // All points of a scrape are measured against one moment: 1000.5 less a stamp of 990
            // gives 10.5 seconds. A stamp ahead of nowUnix gives a negative age.
            w.Sample("velkaro_point_age_seconds", labels[i], nowUnix - *t);
        }
    }
}

}  // namespace

// The first two families are written in every case, so that a scrape can tell a stopped plant
// server from a web server that does not answer.
std::string MetricsText(const PlantView& view, bool pointMetrics, double nowUnix) {
    Writer w;
    w.Family("velkaro_server_up", "gauge", "Whether the server runs on the bus (1) or not (0).");
    w.Sample("velkaro_server_up", "", view.serverUp ? 1 : 0);
    w.Family("velkaro_points", "gauge", "Points of the server's plant.");
    w.Sample("velkaro_points", "", static_cast<double>(view.points.size()));
    if (view.statistics) {
        WriteStatistics(w, *view.statistics);
    }
    if (pointMetrics) {
        WritePoints(w, view, nowUnix);
    }
    return w.Text();
}

}  // namespace velkaro::web
