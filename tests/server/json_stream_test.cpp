// The plan's JSON written as it goes must read as the same document, laid out as a two-space
// dump: nlohmann's own dump of the same values is the reference.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "server/JsonStream.h"

namespace velkaro {
namespace {

using Json = nlohmann::ordered_json;

std::string Reference(const Json& document) {
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

TEST(JsonStream, StringsComeOutAsTheReferenceDumpWritesThem) {
    const std::string texts[] = {
        "",
        "Level",
        "quote \" and \\ back",
        "tab\tnew\nline\r",
        "\x01\x1f",
        "Привет",
        "\xF0\x9F\x98\x80",
        "bad \xC3 byte",
        "\xFF\xFE",
        "\xED\xA0\x80 surrogate",
    };
    for (const std::string& text : texts) {
        std::ostringstream out;
        {
            JsonStream json(out);
            json.BeginArray();
            json.String(text);
            json.EndArray();
        }
        EXPECT_EQ(out.str(), Reference(Json::array({text}))) << text;
    }
}

TEST(JsonStream, ACutSequenceLosesEachOfItsBytesAsOnTheBus) {
    // The reference dump gives one U+FFFD for the whole cut sequence; the plan gives one per
    // byte, as GetName does, so that a name reads the same in both places.
    std::ostringstream out;
    {
        JsonStream json(out);
        json.BeginArray();
        json.String("cut \xE2\x82");
        json.EndArray();
    }
    EXPECT_EQ(out.str(), "[\n  \"cut \xEF\xBF\xBD\xEF\xBF\xBD\"\n]\n");
}

TEST(JsonStream, NumbersReadBackAsTheSameValues) {
    const double doubles[] = {0.0, 1.0, -2.5, 0.1, 1e300, 5e-324, 123456789.0, -0.001};
    for (const double d : doubles) {
        std::ostringstream out;
        {
            JsonStream json(out);
            json.BeginArray();
            json.Double(d);
            json.EndArray();
        }
        const Json back = Json::parse(out.str());
        ASSERT_TRUE(back[0].is_number_float()) << out.str();
        EXPECT_EQ(back[0].get<double>(), d) << out.str();
    }
    std::ostringstream out;
    {
        JsonStream json(out);
        json.IntArray(std::vector<int64_t>{0, -1, 65535, INT64_MIN, INT64_MAX});
    }
    EXPECT_EQ(out.str(), Reference(Json::array({0, -1, 65535, INT64_MIN, INT64_MAX})));
}

TEST(JsonStream, NestingAndEmptyContainersAreLaidOutAsTheReference) {
    std::ostringstream out;
    {
        JsonStream json(out);
        json.BeginObject();
        json.Key("PointCount"), json.Int(2);
        json.Key("Empty"), json.IntArray(std::vector<int>{});
        json.Key("Ports");
        json.BeginArray();
        json.BeginObject();
        json.Key("PLCs");
        json.BeginArray();
        json.EndArray();
        json.Key("Device"), json.String("/dev/ttyS0");
        json.EndObject();
        json.BeginObject();
        json.EndObject();
        json.EndArray();
        json.EndObject();
    }
    const Json reference = {
        {"PointCount", 2},
        {"Empty", Json::array()},
        {"Ports",
         Json::array({Json{{"PLCs", Json::array()}, {"Device", "/dev/ttyS0"}}, Json::object()})},
    };
    EXPECT_EQ(out.str(), Reference(reference));
}

}  // namespace
}  // namespace velkaro
