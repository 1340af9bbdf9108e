// velkaro-web's logic without a bus or a socket: its settings, who may write, and the plant's
// news for live pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "clients/velkaro-web/Access.h"
#include "clients/velkaro-web/Config.h"
#include "clients/velkaro-web/Gzip.h"
#include "clients/velkaro-web/Plant.h"
#include "clients/velkaro-web/Render.h"

namespace velkaro::web {
namespace {

using ::testing::HasSubstr;

// "secret" under SHA-512 crypt, as `openssl passwd -6 -salt velkaro secret` gives it.
std::string HashOf(const std::string& secret) {
    // The fixed salt gives the same hash for a secret on each run. The secret goes into a shell
    // command as it stands, so callers pass plain words such as "token" and "pw".
    const std::string command = "openssl passwd -6 -salt velkaro " + secret;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[256] = {};
    // If openssl prints nothing, fgets gives null and the test fails here, not later as a refused
    // token that is harder to explain.
    EXPECT_NE(fgets(line, sizeof line, pipe.get()), nullptr);
    std::string hash(line);
    // fgets keeps the line end, which would otherwise become part of the configured hash. For an
    // empty line find_last_not_of gives npos, npos + 1 wraps to 0, and erase leaves the string
    // empty.
    hash.erase(hash.find_last_not_of("\r\n") + 1);
    return hash;
}

TEST(WebGzip, TakenWhereTheBrowserAllowsIt) {
    EXPECT_TRUE(AcceptsGzip("gzip, deflate, br, zstd"));
    // The coding's name matches in any case, and a weight above zero is enough: gzip need not be
    // what the browser likes best.
    EXPECT_TRUE(AcceptsGzip("br;q=1.0, GZIP;q=0.5"));
    EXPECT_FALSE(AcceptsGzip("br, zstd"));
    // A weight of zero is a refusal, so finding the word gzip in the header does not settle it.
    // The next line writes the same zero with a blank and three decimals.
    EXPECT_FALSE(AcceptsGzip("gzip;q=0, br"));
    EXPECT_FALSE(AcceptsGzip("gzip; q=0.000"));
    EXPECT_FALSE(AcceptsGzip("xgzip"));
    EXPECT_FALSE(AcceptsGzip(""));
}

TEST(WebGzip, ComesBackAsItWas) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        // Each entry has 8 fixed characters and its digits, 1288890 bytes in all, so the packed
        // text must stay below 322222.
        text += "{\"id\":" + std::to_string(i) + "},";
    }
    const auto packed = Gzip(text);
    ASSERT_TRUE(packed);
    EXPECT_LT(packed->size(), text.size() / 4);
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);  // a gzip stream, not a bare deflate one
    // The spare byte lets a stream that unfolds to one byte too many show up as a difference,
    // where a buffer of the exact size would have no room for it.
    std::string back(text.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed->data()));
    z.avail_in = static_cast<uInt>(packed->size());
    z.next_out = reinterpret_cast<Bytef*>(back.data());
    z.avail_out = static_cast<uInt>(back.size());
    // One call is enough because the whole input and room for the whole output are there.
    // Z_STREAM_END also says that the checksum and length in the gzip trailer matched.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_EQ(back, text);
}

TEST(WebConfig, ListensOnLoopbackWithWritesOffByDefault) {
    const CommandLine line = ParseCommandLine({});
    EXPECT_EQ(line.config.listenHost, "127.0.0.1");
    EXPECT_FALSE(line.config.writes);
    EXPECT_TRUE(line.config.pointMetrics);
}

TEST(WebConfig, RefusesWhatCannotWork) {
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--writes"}, "writes need a token"},
        {{"--token-hash", "plain"}, "crypt hash"},
        {{"--listen", "127.0.0.1:70000"}, "integer from 1 to 65535"},
        {{"--listen", ":80"}, "no address"},
        {{"--cert", "a.pem"}, "come together"},
        {{"--bus", "other"}, "neither session nor system"},
        {{"--nonsense"}, "unknown option"},
        {{"--config", "/nonexistent/web.ini"}, "cannot be read"},
    };
    for (const auto& c : cases) {
        // ParseCommandLine must throw for each case, so reaching ADD_FAILURE means that bad
        // arguments were accepted. An exception of another type is not caught here and fails the
        // test as a whole.
        try {
            ParseCommandLine(c.args);
            ADD_FAILURE() << c.args[0] << " was taken";
        } catch (const ConfigError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.said)) << c.args[0];
        }
    }
}

TEST(WebConfig, ReadsUsersAndNeverShowsTheirHashes) {
    Config config;
    const std::string hash = HashOf("secret");
    // The brackets keep the colons of the IPv6 address apart from the one before the port. The
    // host is stored without them, as the check of "::1" shows.
    ApplyConfigText("[web]\nListen=[::1]:9000\n[writes]\nEnabled=yes\n[users]\nanna=" + hash + "\n",
                    "web.ini", config);
    EXPECT_EQ(config.listenHost, "::1");
    EXPECT_EQ(config.listenPort, 9000);
    EXPECT_EQ(config.users.at("anna"), hash);
    EXPECT_THAT(DescribeConfig(config), Not(HasSubstr(hash)));
    EXPECT_THROW(ApplyConfigText("[users]\nbob=secret\n", "web.ini", config), ConfigError);
}

TEST(WebAccess, AWriteNeedsCredentialsJsonAndThisSite) {
    Config config;
    config.writes = true;
    config.tokenHash = HashOf("token");
    config.users["anna"] = HashOf("pw");
    // Origin and Sec-Fetch-Site are empty, as from a client that is no browser, and such a request
    // is accepted. The cases below each change one field of it.
    const RequestFacts good{.host = "127.0.0.1:8470",
                            .authorization = "Bearer token",
                            .origin = "",
                            .secFetchSite = "",
                            .contentType = "application/json",
                            .tls = false};
    EXPECT_EQ(CheckWrite(config, good), std::nullopt);
    // Gives the status of the refusal, or 0 when the write is allowed, for a copy of the good
    // request with one change, so no case carries over into the next.
    const auto with = [&](auto change) {
        RequestFacts r = good;
        change(r);
        const auto refused = CheckWrite(config, r);
        return refused ? refused->status : 0;
    };
    EXPECT_EQ(with([](RequestFacts& r) { r.authorization = "Basic YW5uYTpwdw=="; }), 0);
    EXPECT_EQ(with([](RequestFacts& r) { r.origin = "http://127.0.0.1:8470"; }), 0);
    EXPECT_EQ(with([](RequestFacts& r) { r.secFetchSite = "same-origin"; }), 0);
    // The right token with one more character: a comparison of the beginning alone would let it
    // through.
    EXPECT_EQ(with([](RequestFacts& r) { r.authorization = "Bearer tokenX"; }), 401);
    EXPECT_EQ(with([](RequestFacts& r) { r.authorization = "Basic Ym9iOnB3"; }), 401);  // bob:pw
    EXPECT_EQ(with([](RequestFacts& r) { r.authorization = ""; }), 401);
    // A browser lets a form on another site post text/plain without asking first, so the content
    // type is checked even with good credentials.
    EXPECT_EQ(with([](RequestFacts& r) { r.contentType = "text/plain"; }), 415);
    EXPECT_EQ(with([](RequestFacts& r) { r.origin = "http://evil.example"; }), 403);
    // Host and port are this site's, but the request came without TLS, so an https origin is a
    // different one.
    EXPECT_EQ(with([](RequestFacts& r) { r.origin = "https://127.0.0.1:8470"; }), 403);
    EXPECT_EQ(with([](RequestFacts& r) { r.secFetchSite = "same-site"; }), 403);
    config.writes = false;
    EXPECT_EQ(CheckWrite(config, good)->status, 403);
}

TEST(WebAccess, OnlyNamesOfThisProgramReachIt) {
    Config config;
    config.allowedHosts = {"plant.example.org"};
    // Addresses and localhost pass without being configured. A configured name is compared without
    // its port and in any case.
    for (const char* host :
         {"127.0.0.1:8470", "localhost", "[::1]:8470", "10.0.0.5", "Plant.Example.Org:443"}) {
        EXPECT_TRUE(HostAllowed(config, host)) << host;
    }
    // A name that merely begins with an allowed one is another host, and a bracket left open is no
    // address.
    for (const char* host : {"", "evil.example", "plant.example.org.evil.example", "[::1"}) {
        EXPECT_FALSE(HostAllowed(config, host)) << host;
    }
}

PointConfigRow Point(uint16_t ID, const std::string& name) {
    PointConfigRow p;
    p.ID = ID;
    p.TagName = name;
    p.COMPort = 1;
    p.ModbusID = 2;
    p.RegisterType = 4;
    p.Address = ID;
    return p;
}

TEST(WebPlant, APageTakesEachChangedPointOnceAndLagsIntoAReset) {
    Plant plant(4);
    plant.ServerUp({Point(1, "a"), Point(2, "b")}, {});
    StreamPosition at = plant.Position();
    EXPECT_FALSE(plant.WaitForNews(at, std::chrono::milliseconds(0)));
    // Point 1 changes twice, yet the page gets its ID once and reads the latest value itself.
    ASSERT_TRUE(plant.Changed({{.ID = 1, .Value = 5}, {.ID = 2}, {.ID = 1, .Value = 6}}));
    auto news = plant.WaitForNews(at, std::chrono::milliseconds(0));
    ASSERT_TRUE(news);
    EXPECT_FALSE(news->reset);
    EXPECT_EQ(news->IDs, (std::vector<uint16_t>{1, 2}));
    at = news->position;
    EXPECT_FALSE(plant.Changed({{.ID = 3}}));  // unknown: nothing taken
    // Five changes are more than the 4 this plant keeps, so the page's position is no longer
    // covered.
    for (int i = 0; i < 5; ++i) {
        plant.Changed({{.ID = 2}});
    }
    EXPECT_TRUE(plant.WaitForNews(at, std::chrono::milliseconds(0))->reset);  // lagged too far
    at = plant.Position();
    plant.ServerGone();
    EXPECT_TRUE(plant.WaitForNews(at, std::chrono::milliseconds(0))->reset);
}

LogEntryRow Entry(uint64_t sequence, std::string text = "entry") {
    LogEntryRow e;
    e.Sequence = sequence;
    e.TimeStamp = 45292.5;
    e.Text = std::move(text);
    return e;
}

std::vector<uint64_t> Sequences(const std::vector<LogEntryRow>& entries) {
    std::vector<uint64_t> out;
    for (const LogEntryRow& e : entries) {
        out.push_back(e.Sequence);
    }
    return out;
}

TEST(WebPlant, APageTakesTheLogWholeFirstThenTheNewEntriesAndLagsIntoALogReset) {
    Plant plant(16, 3);
    plant.SetLog({Entry(7), Entry(8)});
    // A default position is that of a page that has seen nothing.
    auto news = plant.WaitForNews({}, std::chrono::milliseconds(0));
    ASSERT_TRUE(news);
    EXPECT_TRUE(news->logReset);
    EXPECT_EQ(Sequences(news->entries), (std::vector<uint64_t>{7, 8}));
    StreamPosition at = news->position;
    EXPECT_FALSE(plant.WaitForNews(at, std::chrono::milliseconds(0)));
    // A signal that crossed the reading of the tail brings an entry the plant has.
    plant.Logged({Entry(8), Entry(9)});
    news = plant.WaitForNews(at, std::chrono::milliseconds(0));
    ASSERT_TRUE(news);
    EXPECT_FALSE(news->logReset);
    EXPECT_FALSE(news->reset);
    EXPECT_TRUE(news->IDs.empty());
    EXPECT_EQ(Sequences(news->entries), (std::vector<uint64_t>{9}));
    at = news->position;
    // Entry 10 is dropped before the page, which stands at 9, could take it. Sending 11 to 13 as
    // mere additions would hide the gap, so the log comes whole.
    plant.Logged({Entry(10), Entry(11), Entry(12), Entry(13)});  // more than the 3 kept
    news = plant.WaitForNews(at, std::chrono::milliseconds(0));
    EXPECT_TRUE(news->logReset);
    EXPECT_EQ(Sequences(news->entries), (std::vector<uint64_t>{11, 12, 13}));
    // The server goes: its points with it, its last words stay.
    plant.ServerGone();
    plant.Read([](const PlantView& v) { EXPECT_EQ(v.log.size(), 3u); });
}

TEST(WebLog, TextsAreEscapedForJson) {
    Plant plant;
    plant.SetLog({Entry(1, "<script>\"x\"\n</script>"),
                  {.Sequence = 2,
                   .TimeStamp = 45292.5,
                   .Text = "bad \xff",
                   .Priority = 4,
                   .Port = "COM1",
                   .Slave = 3,
                   .Code = 1}});
    std::string text;
    plant.Read([&](const PlantView& v) { text = LogJson(v, 10); });
    const nlohmann::json j = nlohmann::json::parse(text);
    ASSERT_EQ(j["entries"].size(), 2u);
    EXPECT_EQ(j["entries"][0]["text"], "<script>\"x\"\n</script>");
    EXPECT_EQ(j["entries"][0]["port"], nullptr);
    EXPECT_EQ(j["entries"][0]["code"], nullptr);
    // The byte FF is not valid UTF-8 and would make the JSON unreadable, so U+FFFD takes its
    // place.
    EXPECT_EQ(j["entries"][1]["text"], "bad \ufffd");
    EXPECT_EQ(j["entries"][1]["priority"], "warning");
    EXPECT_EQ(j["entries"][1]["slave"], 3);
    plant.Read([&](const PlantView& v) { text = LogJson(v, 1); });
    // With room for one entry the newest is kept.
    EXPECT_EQ(nlohmann::json::parse(text)["entries"][0]["sequence"], 2);
    // A stream's event ends at an empty line: a line end in a text must not end it.
    const std::string news = LogNewsJson(false, {Entry(3, "one\n\ndata: two\r\n")});
    EXPECT_EQ(news.find_first_of("\r\n"), std::string::npos) << news;
    EXPECT_EQ(nlohmann::json::parse(news)["entries"][0]["text"], "one\n\ndata: two\r\n");
}

TEST(WebMetrics, LabelValuesAreEscaped) {
    Plant plant;
    plant.ServerUp({Point(1, "a\"b\\c\nd")}, {});
    std::string text;
    plant.Read([&](const PlantView& v) { text = MetricsText(v, true, 0); });
    // The raw string expects the line end as a backslash and an n, since a real one would split
    // the metric's line.
    EXPECT_THAT(text, HasSubstr(R"(name="a\"b\\c\nd")"));
    plant.Read([&](const PlantView& v) { text = MetricsText(v, false, 0); });
    EXPECT_THAT(text, Not(HasSubstr("velkaro_point_value")));
}

}  // namespace
}  // namespace velkaro::web
