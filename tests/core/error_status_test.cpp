/*
 * Checks how a failure becomes a name, log fields, a running total and a report. A report with its
 * flag set is counted, written to the event log as two entries and shown through the observer, and
 * the caller's status is then cleared. Failures of one port, slave and code that recur within a
 * window are counted but not logged, and a summary later tells how many there were. Two clocks are
 * kept apart: the log's stands still, so stamps are constant, while the one that measures the
 * window is moved by hand. The text comparisons are exact, down to the spaces.
 */
#include "core/ErrorStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono;

TEST(ErrorNames, AreTheThirteenNamesInCodeOrder) {
    const std::vector<std::string_view> expected{
        "NO_ERROR",       "TIMEOUT_ERROR", "CRC_ERROR",   "OPEN_ERROR",   "PLC_EXCEPTION",
        "BUFFER_OVERRUN", "FRAMING_ERROR", "IO_ERROR",    "PARITY_ERROR", "UART_OVERRUN",
        "LINE_BREAK",     "UNKNOWN_ERROR", "UNKNOWN_MODE"};
    // Code and position in the list are the same number, so a name added in the middle shifts
    // every code behind it and fails here.
    for (int32_t code = 0; code < 13; ++code) {
        EXPECT_EQ(ErrorName(code), expected[code]) << code;
    }
    // One step outside the range on either side falls back to the name of code 11, not to that of
    // the last code, 12.
    EXPECT_EQ(ErrorName(-1), "UNKNOWN_ERROR");
    EXPECT_EQ(ErrorName(13), "UNKNOWN_ERROR");
}

// The journal's priority of each code: a failure is an error; no failure, information.
TEST(ErrorFields, GiveEveryFailureThePriorityOfAnError) {
    EXPECT_EQ(ErrorFields(kNoError).priority, LogPriority::Info);
    // The loop relies on the codes from kTimeoutError to kUnknownMode running without gaps.
    for (int32_t code = kTimeoutError; code <= kUnknownMode; ++code) {
        EXPECT_EQ(ErrorFields(code).priority, LogPriority::Error) << code;
    }
    // An unlisted code loses its name but not its number: 1000 is named like code 11, yet the
    // fields still say 1000.
    for (const int32_t outside : {-1, 13, 1000}) {
        const LogFields fields = ErrorFields(outside, "COM1", 2);
        EXPECT_EQ(fields.priority, LogPriority::Error) << outside;
        EXPECT_EQ(fields.code, outside) << "the code is kept as it came";
    }
}

// 30000 is still shown as a total and is followed by 1, so counting does not come back to 0, the
// value of a fresh or reset total.
TEST(TotalErrors, WrapsFrom30000To1) {
    EXPECT_EQ(NextTotalErrors(0), 1);
    EXPECT_EQ(NextTotalErrors(29999), 30000);
    EXPECT_EQ(NextTotalErrors(30000), 1);
}

struct Observed : ReportObserver {
    void SetStatusText(const std::string& text) override { texts.push_back(text); }
    void SetTrayAnimation(bool on) override { tray.push_back(on); }
    std::vector<std::string> texts;
    std::vector<bool> tray;
};

struct RecordingSink : LogSink {
    // The text is copied because a view may not outlive the call, and the tests read it much
    // later.
    void Send(std::string_view text, const LogFields& fields) override {
        sent.emplace_back(std::string(text), fields);
    }
    std::vector<std::pair<std::string, LogFields>> sent;
};

// Members are built in the order they are declared: dir_ must stand before file_, errors_ before
// log_, and log_ and observed_ before reporter_, which is built from them.
class ErrorReport : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        // The C library takes over a changed TZ here; without it the stamps could follow the
        // machine's zone instead of the UTC hours of the fixed clock.
        tzset();
        // The sink is attached before the settings are read, so it also gets the start entry,
        // which is then sent[0] in the tests.
        log_.SetSink(&sink_);
        log_.ReadLogSettings(IniFile::FromText("[common]\nLogFile=" + file_.string() + "\n"));
        // Reading the settings has already written the start entry. Its text is kept so that
        // Logged() can cut it off by length.
        start_ = test::TempDir::ReadAll(file_);
    }
    // What the reports have added to the log.
    std::string Logged() const { return test::TempDir::ReadAll(file_).substr(start_.size()); }

    test::TempDir dir_;
    std::filesystem::path file_ = dir_ / "m.log";
    std::ostringstream errors_;
    // This clock gives the same minute at each call, so entries carry 05:06:00 even after a test
    // has moved now_ by a minute.
    EventLog log_{[] { return sys_days{year{2025} / 3 / 4} + hours{5} + minutes{6}; }, errors_};
    std::string start_;
    Observed observed_;
    steady_clock::time_point now_{};  // the repeats' clock, moved by the tests
    // The clock reads now_ through this at each call, so a test that moves now_ changes the time
    // of the next report without waiting.
    ErrorReporter reporter_{log_, observed_, [this] { return now_; }};
    RecordingSink sink_;
};

// Both entries of a report, and the summary of its repeats, carry what they are about, so that
// a reader of the journal finds them by port, slave, code or priority.
TEST_F(ErrorReport, EntriesGoToTheSinkWithTheirPortSlaveCodeAndPriority) {
    ErrorStatus status{kPlcException, 1};
    reporter_.Report(status, "COM3", 7);
    // Report has cleared the status, so it is filled again; otherwise the second call would have
    // no failure pending and would not be a repeat.
    status = {kPlcException, 1};
    reporter_.Report(status, "COM3", 7);  // a repeat: counted, not logged
    status = {kUnknownError, 1};
    reporter_.Report(status);  // the main window's own
    // Exactly one window is enough for the summary to be due; the limit itself counts as over.
    now_ += ErrorRepeats::kWindow;
    reporter_.SummarizeRepeats();
    ASSERT_EQ(sink_.sent.size(), 6u) << Logged();  // the start entry, 2 + 2, the summary
    const auto expect = [&](std::size_t i, const std::string& text, const std::string& port,
                            uint8_t slave, int32_t code) {
        EXPECT_EQ(sink_.sent[i].first, text) << i;
        EXPECT_EQ(sink_.sent[i].second.priority, LogPriority::Error) << i;
        EXPECT_EQ(sink_.sent[i].second.port, port) << i;
        EXPECT_EQ(sink_.sent[i].second.slave, slave) << i;
        EXPECT_EQ(sink_.sent[i].second.code, code) << i;
    };
    expect(1, "Error Detected", "COM3", 7, kPlcException);
    expect(2, "Port: COM3,   Code : 4, Description : PLC_EXCEPTION, Total Errors: 1", "COM3", 7,
           kPlcException);
    expect(3, "Error Detected", "", 0, kUnknownError);
    // The total is 3 because the repeat that was not logged counted as 2. The sink gets the text
    // without the indent it has in the file.
    expect(4, "Code : 11, Description : UNKNOWN_ERROR, Total Errors: 3", "", 0, kUnknownError);
    // The summary names the slave in its text, while the entries of the report itself carry it in
    // their fields alone.
    expect(5, "Port: COM3, slave 7,   Code : 4, Description : PLC_EXCEPTION, 1 more in 60 s",
           "COM3", 7, kPlcException);
}

TEST_F(ErrorReport, OfTheMainWindowLogsCodeNameAndTotal) {
    ErrorStatus status{kIoError, 1};
    reporter_.Report(status);
    EXPECT_EQ(Logged(),
              "\r\n03/04/25 05:06:00 : Error Detected"
              "\r\n   Code : 7, Description : IO_ERROR, Total Errors: 1");
    EXPECT_EQ(observed_.tray, std::vector<bool>{true});
    EXPECT_EQ(observed_.texts, std::vector<std::string>{"IO_ERROR. Total Errors : 1"});
    // Flag and code are both cleared in the caller's status, so handing in the same object again
    // does not report the failure twice.
    EXPECT_EQ(status.ErrorFlag, 0);
    EXPECT_EQ(status.ErrorCode, 0);
    EXPECT_EQ(reporter_.TotalErrors(), 1);
}

TEST_F(ErrorReport, OfAPortNamesItsDevice) {
    ErrorStatus status{kOpenError, 1};
    reporter_.Report(status, "COM2");
    // The cleared status is not logged or counted, but the observer is still called: the tray goes
    // to false and the text repeats the total of 1.
    reporter_.Report(status, "COM2");  // nothing pending any more
    status = {kTimeoutError, 1};
    reporter_.Report(status, "COM12");
    EXPECT_EQ(Logged(),
              "\r\n03/04/25 05:06:00 : Error Detected"
              "\r\nPort: COM2,   Code : 3, Description : OPEN_ERROR, Total Errors: 1"
              "\r\n03/04/25 05:06:00 : Error Detected"
              "\r\nPort: COM12,   Code : 1, Description : TIMEOUT_ERROR, Total Errors: 2");
    EXPECT_EQ(observed_.tray, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(observed_.texts, (std::vector<std::string>{"OPEN_ERROR. Total Errors : 1",
                                                         "NO_ERROR. Total Errors : 1",
                                                         "TIMEOUT_ERROR. Total Errors : 2"}));
}

TEST_F(ErrorReport, WithoutAPendingFailureOnlyShowsTheStatus) {
    ErrorStatus status;
    reporter_.Report(status);
    EXPECT_EQ(Logged(), "");
    EXPECT_EQ(reporter_.TotalErrors(), 0);
    EXPECT_EQ(observed_.tray, std::vector<bool>{false});
    EXPECT_EQ(observed_.texts, std::vector<std::string>{"NO_ERROR. Total Errors : 0"});
}

// The status text names the code even when no failure is pending, and the code is cleared.
TEST_F(ErrorReport, CodeWithoutFlagIsShownButNotCounted) {
    // The flag alone decides whether a failure is logged and counted. The code still gives the
    // status text, so it has to be read before it is cleared.
    ErrorStatus status{kCrcError, 0};
    reporter_.Report(status);
    EXPECT_EQ(Logged(), "");
    EXPECT_EQ(observed_.texts, std::vector<std::string>{"CRC_ERROR. Total Errors : 0"});
    EXPECT_EQ(status.ErrorCode, 0);
}

TEST_F(ErrorReport, TotalShows30000ThenStartsAgainAt1) {
    log_.ReadLogSettings(IniFile::FromText("[common]\nLogFile=\n"));  // 60000 entries spared
    for (int i = 0; i < 30000; ++i) {
        ErrorStatus status{kCrcError, 1};
        reporter_.Report(status, "COM1");
    }
    // The loop makes 30000 reports from 0, so its last one shows the limit itself, and the next
    // one wraps.
    EXPECT_EQ(observed_.texts.back(), "CRC_ERROR. Total Errors : 30000");
    ErrorStatus status{kCrcError, 1};
    reporter_.Report(status, "COM1");
    EXPECT_EQ(observed_.texts.back(), "CRC_ERROR. Total Errors : 1");
    reporter_.ResetTotalErrors();
    EXPECT_EQ(reporter_.TotalErrors(), 0);
}

// A port's errors as its port thread reports them, one every step.
class Repeats : public ErrorReport {
  protected:
    void PortError(const char* device, uint8_t slave, int32_t code) {
        // Each call needs a status of its own, because Report clears the one it is given.
        ErrorStatus status{code, 1};
        reporter_.Report(status, device, slave);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        const std::string text = Logged();
        // A CR LF stands before each entry, not after it, so the search steps over it and cuts up
        // to the next. In "\r\nA\r\nB" the first cut starts at 2 and ends at 3, the second starts
        // at 5. With no further CR LF the length is huge and substr takes the rest.
        for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) {
            at += 2;
            entries.push_back(text.substr(at, text.find("\r\n", at) - at));
        }
        return entries;
    }
};

TEST_F(Repeats, OfOneSlaveWithinAMinuteAreOneEntryAndASummaryButAllCount) {
    // The reports come at 0 to 57 s. The first is logged and opens the window, the other 57 are
    // repeats, which is the number the summary gives.
    for (int i = 0; i < 58; ++i) {
        PortError("COM1", 3, kPlcException);
        now_ += milliseconds(1000);  // the last at 57 s
    }
    EXPECT_EQ(reporter_.TotalErrors(), 58);
    EXPECT_EQ(observed_.texts.back(), "PLC_EXCEPTION. Total Errors : 58");
    EXPECT_EQ(observed_.tray, std::vector<bool>(58, true));
    EXPECT_EQ(Entries(), (std::vector<std::string>{
                             "03/04/25 05:06:00 : Error Detected",
                             "Port: COM1,   Code : 4, Description : PLC_EXCEPTION, Total Errors: 1",
                         }));
    // The window runs from the first report, not from the last repeat: at 59.999 s nothing is due,
    // at 60 s the summary is.
    now_ = steady_clock::time_point{} + seconds(59) + milliseconds(999);
    reporter_.SummarizeRepeats();
    EXPECT_EQ(Entries().size(), 2u) << "the minute is not over";
    now_ = steady_clock::time_point{} + seconds(60);
    reporter_.SummarizeRepeats();
    reporter_.SummarizeRepeats();
    EXPECT_EQ(Entries().back(),
              "03/04/25 05:06:00 : Port: COM1, slave 3,   Code : 4, Description : PLC_EXCEPTION, "
              "57 more in 60 s");
    EXPECT_EQ(Entries().size(), 3u) << "said once";
    // The next one is news again.
    PortError("COM1", 3, kPlcException);
    // Three entries stood there; the report after the summary opens a new window and adds its two.
    EXPECT_EQ(Entries().size(), 5u);
    EXPECT_EQ(Entries().back(),
              "Port: COM1,   Code : 4, Description : PLC_EXCEPTION, Total Errors: 59");
}

TEST_F(Repeats, OfAnotherPortSlaveOrCodeAreNewsAndSummedUpApart) {
    PortError("COM1", 3, kPlcException);
    PortError("COM1", 4, kPlcException);
    PortError("COM1", 3, kTimeoutError);
    PortError("COM2", 3, kPlcException);
    PortError("COM2", 0, kIoError);  // the line's own, of no request
    // Five reports that differ in port, slave or code write two entries each. The four repeats
    // below add none, though they bring the total to 9.
    EXPECT_EQ(Entries().size(), 10u);
    now_ += seconds(5);
    PortError("COM2", 0, kIoError);
    PortError("COM1", 3, kPlcException);
    PortError("COM1", 3, kPlcException);
    PortError("COM2", 3, kPlcException);
    EXPECT_EQ(Entries().size(), 10u);
    EXPECT_EQ(reporter_.TotalErrors(), 9);
    // A session's end says them all, the minute over or not; those without repeats say nothing.
    now_ += milliseconds(200);
    // The time since the first reports is 5.2 s and is given as 6 s, so part of a second is
    // rounded up.
    reporter_.SummarizeAllRepeats();
    const std::vector<std::string> entries = Entries();
    // The first ten entries are skipped. Summaries are sorted by port and slave, not by arrival:
    // slave 0 of COM2 comes before slave 3, which reported first. Slave 0 is left out of the text.
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 10, entries.end()),
              (std::vector<std::string>{
                  "03/04/25 05:06:00 : Port: COM1, slave 3,   Code : 4, Description : "
                  "PLC_EXCEPTION, 2 more in 6 s",
                  "03/04/25 05:06:00 : Port: COM2,   Code : 7, Description : IO_ERROR, "
                  "1 more in 6 s",
                  "03/04/25 05:06:00 : Port: COM2, slave 3,   Code : 4, Description : "
                  "PLC_EXCEPTION, 1 more in 6 s",
              }));
    reporter_.SummarizeAllRepeats();
    EXPECT_EQ(Entries().size(), 13u);
}

// Without the timer's call the next report writes what is due, before its own entries.
TEST_F(Repeats, SummaryDueIsWrittenByTheNextReportOfAnyPort) {
    PortError("COM1", 3, kCrcError);
    PortError("COM1", 3, kCrcError);
    now_ += seconds(61);
    ErrorStatus clean;
    // A report with no failure, for a port that had none, is enough to write the summary that is
    // due. After 61 s it still says 60 s, the length of the window.
    reporter_.Report(clean, "COM5", 1);
    EXPECT_EQ(Entries().back(),
              "03/04/25 05:06:00 : Port: COM1, slave 3,   Code : 2, Description : CRC_ERROR, "
              "1 more in 60 s");
    PortError("COM1", 3, kCrcError);
    PortError("COM1", 3, kCrcError);
    now_ += seconds(75);
    PortError("COM1", 3, kCrcError);
    const std::vector<std::string> entries = Entries();
    // Two entries and a summary, twice, then the two of the last report make 8. The second summary
    // is therefore at 5, before the new report's entries at 6 and 7.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[5],
              "03/04/25 05:06:00 : Port: COM1, slave 3,   Code : 2, Description : "
              "CRC_ERROR, 1 more in 60 s");
    EXPECT_EQ(entries[7], "Port: COM1,   Code : 2, Description : CRC_ERROR, Total Errors: 5");
}

TEST_F(Repeats, OfTheMainWindowAreAllLogged) {
    // Reports without a device are not folded: three equal failures at the same moment give six
    // entries, and no summary is left to write.
    for (int i = 0; i < 3; ++i) {
        ErrorStatus status{kUnknownError, 1};
        reporter_.Report(status);
    }
    EXPECT_EQ(Entries().size(), 6u);
    EXPECT_EQ(Entries().back(), "   Code : 11, Description : UNKNOWN_ERROR, Total Errors: 3");
    reporter_.SummarizeAllRepeats();
    EXPECT_EQ(Entries().size(), 6u);
}

TEST(ReportTexts, AreWrittenExactly) {
    EXPECT_EQ(ErrorEntryText(11, 5), "   Code : 11, Description : UNKNOWN_ERROR, Total Errors: 5");
    EXPECT_EQ(PortErrorEntryText("COM3", 2, 30000),
              "Port: COM3,   Code : 2, Description : CRC_ERROR, Total Errors: 30000");
    // The status text has a space before the colon of the total, the log entries have none; the
    // two forms must not be merged.
    EXPECT_EQ(StatusText(0, 0), "NO_ERROR. Total Errors : 0");
}

}  // namespace
}  // namespace velkaro
