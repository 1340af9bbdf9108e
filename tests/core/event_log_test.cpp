/*
 * Checks the event log: how it writes entries to its file, when it starts that file anew, what it
 * hands to a sink and what it keeps in memory. Reading the settings begins a session and writes
 * the start entry, so most tests compare the file from that entry on. The size is tested before an
 * entry is written, and a file over the limit moves to a second name first. A file that is
 * switched off or fails does not keep entries from the sink. The clock is fixed and complaints go
 * to a string stream, so both can be compared exactly.
 */
#include "core/EventLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "tests/support/CaseName.h"
#include "tests/support/TempDir.h"

namespace velkaro {
namespace {

using namespace std::chrono;

// 2025-03-04 05:06:07 UTC; with TZ=UTC and the C locale it reads "03/04/25 05:06:07".
system_clock::time_point FixedNow() {
    return sys_days{year{2025} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
}
// The text, the clock above and the OLE date below are one moment in three forms and have to be
// changed together.
constexpr const char* kStamp = "03/04/25 05:06:07";
constexpr int32_t kTimeoutCode = 1;
// The whole part counts days from 1899-12-30. The fraction is the time of day: 5 h 6 min 7 s are
// 18367 s, and 18367 / 86400 is about 0.212581.
constexpr double kFixedNowOle = 45720.21258101852;  // the same as an OLE date

// The settings are not read in SetUp, so a test can first put a file in place or attach a sink,
// and then choose file and limit.
class EventLogTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    IniFile Settings(const std::string& logFile, const std::string& logSize = "") {
        std::string text = "[common]\nLogFile=" + logFile + "\n";
        // An empty logSize leaves the key out, which gives the default limit; "0" is written and
        // is a limit of its own.
        if (!logSize.empty()) {
            text += "LogSize=" + logSize + "\n";
        }
        return IniFile::FromText(text);
    }

    test::TempDir dir_;
    std::ostringstream errors_;
    // log_ takes the stream when it is built, so errors_ has to be declared before it.
    EventLog log_{FixedNow, errors_};
};

TEST_F(EventLogTest, StartEntryCreatesTheFileWithLocalDateAndTime) {
    const auto file = dir_ / "modbus.log";
    log_.ReadLogSettings(Settings(file.string()));
    log_.WriteLog("  Total controlled points : 3");
    // The CR LF stands before each entry, so the file begins with an empty line and its last entry
    // has no line end.
    EXPECT_EQ(test::TempDir::ReadAll(file), std::string("\r\n") + kStamp +
                                                " - Starting Velkaro Session ...\r\n"
                                                "  Total controlled points : 3");
    EXPECT_EQ(errors_.str(), "");
}

TEST_F(EventLogTest, EmptyLogFileSwitchesTheLogOff) {
    log_.ReadLogSettings(IniFile::FromText("[common]\nLogFile=\n"));
    log_.WriteLog("anything");
    EXPECT_EQ(log_.LogFile(), "");
    // The directory is still empty, so switching the log off leaves no file behind, not even an
    // empty one.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    EXPECT_EQ(errors_.str(), "");
}

TEST_F(EventLogTest, NothingIsLoggedBeforeTheSettingsAreRead) {
    // Without settings there is no file to write to; the entry is dropped and not reported as a
    // failure.
    log_.WriteLog("too early");
    EXPECT_EQ(errors_.str(), "");
}

struct CutCase {
    const char* what;
    const char* name;
    const char* logSize;
    std::size_t existingBytes;  // of a file that is there before the entry
    bool startedAnew;
};

class LogCut : public EventLogTest, public testing::WithParamInterface<CutCase> {};

TEST_P(LogCut, TestsTheSizeBeforeTheEntry) {
    const CutCase& c = GetParam();
    const std::string existing(c.existingBytes, 'x');
    const auto file = dir_.Write(c.name, existing);
    // No entry is written by the test itself: the start entry is the one whose writing triggers
    // the cut.
    log_.ReadLogSettings(Settings(file.string(), c.logSize));
    const std::string start = std::string("\r\n") + kStamp + " - Starting Velkaro Session ...";
    EXPECT_EQ(test::TempDir::ReadAll(file), c.startedAnew ? start : existing + start) << c.what;
    // What was cut is kept beside it.
    const std::filesystem::path old = OldLogFileOf(file.string());
    // The old file must also be absent when nothing was cut, so a move that was not needed is
    // caught as well.
    EXPECT_EQ(std::filesystem::exists(old), c.startedAnew) << c.what;
    if (c.startedAnew) {
        EXPECT_EQ(test::TempDir::ReadAll(old), existing) << c.what;
    }
    EXPECT_EQ(errors_.str(), "");
}

// LogSize counts thousands of bytes, and only a file larger than the limit is cut: 1000 bytes with
// LogSize 1 are appended to and grow past it, 1001 are moved away. With 0 a single byte is too
// much, but an empty file is not. The hidden file's size is taken as 0, so its 5000 bytes stay.
INSTANTIATE_TEST_SUITE_P(
    SizeRule, LogCut,
    testing::Values(CutCase{"exactly the limit is appended to", "a.log", "1", 1000, false},
                    CutCase{"one byte more is started anew", "a.log", "1", 1001, true},
                    CutCase{"default limit, 100000 bytes", "a.log", "", 100000, false},
                    CutCase{"default limit, 100001 bytes", "a.log", "", 100001, true},
                    CutCase{"LogSize 0 cuts every non-empty file", "a.log", "0", 1, true},
                    CutCase{"LogSize 0 appends to an empty file", "a.log", "0", 0, false},
                    CutCase{"a hidden file counts as empty", ".a.log", "1", 5000, false}),
    test::CaseName());

// Each entry finds a non-empty file and moves it: "first" pushes out the start entry, "second"
// pushes out "first", which replaces the start entry in the old file.
TEST_F(EventLogTest, LogSizeZeroKeepsTheNewestEntryAndTheOneBefore) {
    const auto file = dir_ / "m.log";
    log_.ReadLogSettings(Settings(file.string(), "0"));
    log_.WriteLog("first");
    log_.WriteLog("second");
    EXPECT_EQ(test::TempDir::ReadAll(file), "\r\nsecond");
    EXPECT_EQ(test::TempDir::ReadAll(dir_ / "m.log.1"), "\r\nfirst");
}

// A log full of one kind of entry keeps its start one cut longer: the old file holds it until
// the next cut replaces it.
TEST_F(EventLogTest, FullLogMovesToTheOldOneWhichTheNextCutReplaces) {
    const auto file = dir_ / "m.log";
    log_.ReadLogSettings(Settings(file.string(), "1"));  // 1000 bytes
    const std::string entry(98, 'e');                    // 100 bytes with its CR LF
    int cuts = 0;
    std::string before = test::TempDir::ReadAll(file);
    for (int i = 0; i < 30; ++i) {
        log_.WriteLog(entry);
        const std::string now = test::TempDir::ReadAll(file);
        // An entry makes the file longer unless it was cut, so a shorter file marks a cut. What
        // stood there before the entry must then be in the old file, byte for byte.
        if (now.size() < before.size()) {
            ++cuts;
            EXPECT_EQ(now, "\r\n" + entry);
            EXPECT_EQ(test::TempDir::ReadAll(dir_ / "m.log.1"), before) << "cut " << cuts;
        }
        before = now;
    }
    // The start entry has 50 bytes, so ten entries give 1050 and the 11th cuts. From 100 bytes the
    // file reaches exactly 1000 with the 20th, which is no reason to cut, then 1100 with the 21st,
    // and the 22nd cuts. The last of the 30 leaves 900.
    EXPECT_EQ(cuts, 2);
    int files = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(dir_.path())) {
        ++files;
    }
    EXPECT_EQ(files, 2) << "one old file, no more";
    EXPECT_EQ(errors_.str(), "");
}

TEST_F(EventLogTest, NewFileKeepsTheOldOnesPermissions) {
    // With this mask a new file would normally be readable by others too, so the narrower mode
    // checked below can only come from the old file. The mask belongs to the whole process and is
    // put back at the end; the check is an EXPECT, so a failure still gets there.
    const mode_t umask = ::umask(022);  // the usual one, whatever the test runs under
    const auto file = dir_.Write("m.log", std::string(2000, 'x'));
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    log_.ReadLogSettings(Settings(file.string(), "1"));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
    ::umask(umask);
}

// A place for the old file that cannot be taken: the log is started anew as it was before
// there was an old one, and the reason is said.
TEST_F(EventLogTest, FullLogThatCannotMoveIsStartedAnewAndSaid) {
    const auto file = dir_.Write("m.log", std::string(2000, 'x'));
    // A file cannot be renamed onto a directory, and this one is not empty, so it cannot simply be
    // removed to make room either.
    std::filesystem::create_directories(dir_ / "m.log.1" / "taken");
    log_.ReadLogSettings(Settings(file.string(), "1"));
    // The 2000 old bytes are gone: when the move fails, keeping the log within its limit goes
    // before keeping its past.
    EXPECT_EQ(test::TempDir::ReadAll(file),
              std::string("\r\n") + kStamp + " - Starting Velkaro Session ...");
    EXPECT_EQ(errors_.str(), "velkaro: event log " + file.string() + ": cannot move it to " +
                                 file.string() + ".1: Is a directory\n");
}

TEST_F(EventLogTest, FailureIsSaidOncePerSessionWithPathAndReason) {
    const auto file = dir_ / "no-such-dir" / "m.log";
    log_.ReadLogSettings(Settings(file.string()));
    // This entry fails for the same reason as the start entry but adds no second message; the
    // exact comparison below would show it.
    log_.WriteLog("lost");
    EXPECT_EQ(errors_.str(), "velkaro: event log " + file.string() +
                                 ": cannot create it: No such file or directory\n");
    // Reading the settings again begins a new session, even with the same path, so the failure is
    // told once more and the length doubles.
    log_.ReadLogSettings(Settings(file.string()));
    EXPECT_EQ(errors_.str().size(), 2 * ("velkaro: event log " + file.string() +
                                         ": cannot create it: No such file or directory\n")
                                            .size());
}

TEST_F(EventLogTest, DirectoryAsLogFileIsSaidAndSurvived) {
    log_.ReadLogSettings(Settings(dir_.path().string()));
    // Opening has already failed when this entry comes; it must be dropped without ending the
    // program.
    log_.WriteLog("lost");
    EXPECT_NE(errors_.str().find(dir_.path().string() + ": cannot open it: Is a directory"),
              std::string::npos)
        << errors_.str();
}

TEST_F(EventLogTest, NewLogFileTakesTheEntriesAfterTheSettingsChange) {
    const auto old = dir_ / "old.log";
    const auto next = dir_ / "new.log";
    log_.ReadLogSettings(Settings(old.string()));
    log_.WriteLog("restart");
    // The change adds nothing to the old file, and the new one begins with a start entry of its
    // own.
    log_.ReadLogSettings(Settings(next.string()));
    EXPECT_EQ(test::TempDir::ReadAll(old),
              std::string("\r\n") + kStamp + " - Starting Velkaro Session ...\r\nrestart");
    EXPECT_EQ(test::TempDir::ReadAll(next),
              std::string("\r\n") + kStamp + " - Starting Velkaro Session ...");
}

// What a sink was handed, entry by entry.
struct RecordingSink : LogSink {
    struct Sent {
        std::string text;
        LogFields fields;
    };
    void Send(std::string_view text, const LogFields& fields) override {
        // The view is copied into a string because the text it points to may be gone when the test
        // compares it.
        sent.push_back({std::string(text), fields});
    }
    std::vector<Sent> sent;
};

struct SinkCase {
    const char* what;
    bool stamped;
    const char* text;
    const char* fileEntry;  // after the start entry; {stamp} stands for the date and time
    const char* sinkText;
};

class EntriesToTheSink : public EventLogTest, public testing::WithParamInterface<SinkCase> {};

// The file gets each entry as before; the sink the same entry without the date and time, its
// separator and its indent, with its fields unchanged.
TEST_P(EntriesToTheSink, KeepTheFileAsItWasAndGiveTheSinkTheBareText) {
    const SinkCase& c = GetParam();
    RecordingSink sink;
    log_.SetSink(&sink);
    const auto file = dir_ / "m.log";
    log_.ReadLogSettings(Settings(file.string()));
    const LogFields fields{LogPriority::Warning, "COM2", 3, kTimeoutCode};
    // WriteStamped puts date and time before the text, WriteLog writes the text as it is; the
    // separator after the stamp belongs to the text given.
    if (c.stamped) {
        log_.WriteStamped(c.text, fields);
    } else {
        log_.WriteLog(c.text, fields);
    }
    std::string entry = c.fileEntry;
    if (const auto at = entry.find("{stamp}"); at != std::string::npos) {
        // 7 is the length of "{stamp}"; the placeholder keeps the table free of the fixed time.
        entry.replace(at, 7, kStamp);
    }
    EXPECT_EQ(test::TempDir::ReadAll(file),
              std::string("\r\n") + kStamp + " - Starting Velkaro Session ...\r\n" + entry);
    // The first is the start entry, which the sink gets because it was attached before the
    // settings were read.
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[0].text, "Starting Velkaro Session ...");
    EXPECT_EQ(sink.sent[0].fields.priority, LogPriority::Info);
    EXPECT_EQ(sink.sent[1].text, c.sinkText);
    EXPECT_EQ(sink.sent[1].fields.priority, LogPriority::Warning);
    EXPECT_EQ(sink.sent[1].fields.port, "COM2");
    EXPECT_EQ(sink.sent[1].fields.slave, 3);
    EXPECT_EQ(sink.sent[1].fields.code, kTimeoutCode);
    // The ring of the latest entries keeps what the sink got, with the time of each.
    const std::vector<LoggedEntry> kept = log_.Recent().Recent(5);
    // Five entries are asked for and two exist, so two come back, the newest last. Numbers start
    // at 1 with the start entry.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].Sequence, 2u);
    EXPECT_EQ(kept[1].Text, c.sinkText);
    EXPECT_EQ(kept[1].Fields.port, "COM2");
    // The unit is a day, so 1e-9 is under a tenth of a millisecond: rounding passes, a wrong
    // second does not.
    EXPECT_NEAR(kept[1].TimeStamp, kFixedNowOle, 1e-9);
}

// Only what stands in front is removed, a separator after the stamp or an indent. The last row has
// the same " - " inside its text, where it must stay.
INSTANTIATE_TEST_SUITE_P(
    Texts, EntriesToTheSink,
    testing::Values(SinkCase{"a stamped event", true, " - Closing Velkaro Session ...",
                             "{stamp} - Closing Velkaro Session ...",
                             "Closing Velkaro Session ..."},
                    SinkCase{"a stamped error", true, " : Error Detected",
                             "{stamp} : Error Detected", "Error Detected"},
                    SinkCase{"an indented detail", false,
                             "  Working Time : 0 Days, 0 Hours, 0 Minutes.",
                             "  Working Time : 0 Days, 0 Hours, 0 Minutes.",
                             "Working Time : 0 Days, 0 Hours, 0 Minutes."},
                    SinkCase{"a detail without indent", false, "Port: COM2,   Code : 1",
                             "Port: COM2,   Code : 1", "Port: COM2,   Code : 1"},
                    SinkCase{"a dash inside is kept", true, " - Port: COM2 - slave 3",
                             "{stamp} - Port: COM2 - slave 3", "Port: COM2 - slave 3"}),
    test::CaseName());

// The file can be switched off or fail; the journal still hears of every event.
TEST_F(EventLogTest, SinkGetsTheEntriesWithoutAFileAndWhenTheFileFails) {
    RecordingSink sink;
    log_.SetSink(&sink);
    log_.ReadLogSettings(IniFile::FromText("[common]\nLogFile=\n"));
    log_.WriteLog("  Total controlled points : 0");
    log_.ReadLogSettings(Settings((dir_ / "no-such-dir" / "m.log").string()));
    log_.WriteStamped(" - Closing Velkaro Session ...");
    // Each reading of the settings sends a start entry, even with the file switched off or
    // impossible to create. Those are 0 and 2, so the written entries are at 1 and 3.
    ASSERT_EQ(sink.sent.size(), 4u);
    EXPECT_EQ(sink.sent[1].text, "Total controlled points : 0");
    EXPECT_EQ(sink.sent[3].text, "Closing Velkaro Session ...");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// However long the server runs, memory holds the latest entries only; the file has them all.
TEST_F(EventLogTest, KeepsTheLatestThousandEntriesInMemory) {
    const auto file = dir_ / "m.log";
    // The limit is 100 million bytes, so no cut happens and the file can be checked for the very
    // first entry.
    log_.ReadLogSettings(Settings(file.string(), "100000"));
    for (int n = 1; n <= 1500; ++n) {
        log_.WriteLog("entry " + std::to_string(n));
    }
    EXPECT_EQ(log_.Recent().Size(), 1000u);
    // The start entry is number 1, so "entry n" has number n + 1. After 1495 come 1496 to 1501,
    // six entries beginning with "entry 1495".
    EXPECT_EQ(log_.Recent().LastSequence(), 1501u);
    const std::vector<LoggedEntry> after = log_.Recent().After(1495);
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0].Text, "entry 1495");
    EXPECT_EQ(log_.Recent().After(1).front().Sequence, 502u);  // the gap: 2 to 501 are gone
    // A reader who passes the last number it has seen gets an empty list when nothing is new.
    EXPECT_TRUE(log_.Recent().After(1501).empty());
    // The CR LF behind the text keeps "entry 10" or "entry 100" from passing as "entry 1".
    EXPECT_NE(test::TempDir::ReadAll(file).find("\r\nentry 1\r\n"), std::string::npos);
}

TEST(LogSettings, DefaultsToVarLogModbusLogOf100000Bytes) {
    const LogSettings s = ReadLogSettingsOf(IniFile());
    EXPECT_EQ(s.LogFile, "/var/log/modbus.log");
    EXPECT_EQ(s.LogLimit, 100000);
}

TEST(LogSettings, LimitIsSaturated) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    // 2147483 thousands still fit in 32 bits; one more would be 2147484000, above 2147483647, and
    // is held at the maximum instead of wrapping to a negative limit. Negative values are
    // multiplied too and held at the minimum.
    EXPECT_EQ(LogLimitOf(2147483), 2147483000);
    EXPECT_EQ(LogLimitOf(2147484), kMax);
    EXPECT_EQ(LogLimitOf(kMax), kMax);
    EXPECT_EQ(LogLimitOf(-5), -5000);
    EXPECT_EQ(LogLimitOf(kMin), kMin);
    EXPECT_EQ(ReadLogSettingsOf(IniFile::FromText("[common]\nLogSize=$7FFFFFFF\n")).LogLimit, kMax);
}

TEST(LogFileSize, IsTheSizeOfAVisibleRegularFile) {
    const test::TempDir dir;
    EXPECT_EQ(LogFileSize(dir.Write("m.log", "12345")), 5);
    // A hidden file, a missing one and a directory all give 0 and not an error, so their size is
    // no reason for a cut.
    EXPECT_EQ(LogFileSize(dir.Write(".hidden.log", "12345")), 0);
    EXPECT_EQ(LogFileSize(dir / "missing.log"), 0);
    EXPECT_EQ(LogFileSize(dir.path()), 0);
}

}  // namespace
}  // namespace velkaro
