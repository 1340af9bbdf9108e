#include "clients/velkaro-mqtt/Discovery.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "clients/lib/PointScaling.h"
#include "clients/velkaro-mqtt/Topics.h"

namespace velkaro::mqtt {

namespace {

using nlohmann::json;

// Home Assistant takes no finer step for a number.
constexpr double kSmallestStep = 0.001;

const char* Component(int32_t registerType) {
    switch (registerType) {
        case 0:
            return "switch";
        case 1:
            return "binary_sensor";
        case 3:
            return "sensor";
        default:
            return "number";
    }
}

// Discovery topics take only letters, digits, '_' and '-' for the node and object IDs.
std::string NodeId(const std::string& prefix) {
    std::string node;
    for (char c : prefix) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        node += plain ? c : '_';
    }
    return node.empty() ? "velkaro" : node;
}

// The least and the greatest raw number of the point's format: of a float the range of a
// float32 (Home Assistant's boxes take no more), of BCD its digits, of a bit field its width.
std::pair<double, double> RawRange(const PointInfo& point) {
    const ValueLayout layout = client::LayoutOf(point);
    if (layout.FieldWidth != 0) {
        return {0, std::ldexp(1.0, layout.FieldWidth) - 1};
    }
    const int bits = 16 * layout.Registers();
    switch (InfoOf(layout.Format).Kind) {
        case NumberKind::Signed:
            return {-std::ldexp(1.0, bits - 1), std::ldexp(1.0, bits - 1) - 1};
        case NumberKind::Float:
            return {-FLT_MAX, FLT_MAX};
        case NumberKind::Bcd:
            return {0, bits == 16 ? 9999 : 99999999};
        default:
            return {0, std::ldexp(1.0, bits) - 1};
    }
}

// A holding register as a number of scaled values, or of raw ones where its scale gives no
// range (Mult 0, or a Delta so large that the range is lost in its digits).
void DescribeNumber(const PointInfo& point, json& config) {
    const auto [rawLow, rawHigh] = RawRange(point);
    const double low = PlainNumber(rawLow * point.Mult - point.Delta);
    const double high = PlainNumber(rawHigh * point.Mult - point.Delta);
    config["mode"] = "box";
    if (std::isfinite(low) && std::isfinite(high) && low != high) {
        config["value_template"] = "{{ value_json.value }}";
        config["min"] = std::min(low, high);
        config["max"] = std::max(low, high);
        config["step"] =
            PlainNumber(std::max(std::pow(10.0, -std::max(point.Accuracy, 0)), kSmallestStep));
        return;
    }
    config["value_template"] = "{{ value_json.raw }}";
    config["command_template"] = "{\"raw\": {{ value | int }}}";
    // The raw value of a wider format is its bit pattern, which a set gives as it stands.
    const ValueLayout layout = client::LayoutOf(point);
    const int bits = layout.FieldWidth != 0 ? layout.FieldWidth : 16 * layout.Registers();
    config["min"] = 0;
    config["max"] = std::ldexp(1.0, bits) - 1;
    config["step"] = 1;
}

}  // namespace

double PlainNumber(double value) {
    if (!std::isfinite(value)) {
        return value;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return std::strtod(text, nullptr);
}

std::string DiscoveryTopic(const PointInfo& point, const std::string& key,
                           const std::string& prefix, const std::string& haPrefix) {
    return JoinTopic(haPrefix, std::string(Component(point.RegisterType)) + "/" + NodeId(prefix) +
                                   "/" + key + "/config");
}

std::string DiscoveryFilter(const std::string& prefix, const std::string& haPrefix) {
    return JoinTopic(haPrefix, "+/" + NodeId(prefix) + "/+/config");
}

bool IsOwnDiscoveryTopic(std::string_view topic, const std::string& prefix,
                         const std::string& haPrefix) {
    if (!haPrefix.empty()) {
        if (topic.substr(0, haPrefix.size()) != haPrefix || topic.size() <= haPrefix.size() ||
            topic[haPrefix.size()] != '/') {
            return false;
        }
        topic.remove_prefix(haPrefix.size() + 1);
    }
    // <component>/<node>/<object>/config
    const std::size_t first = topic.find('/');
    if (first == std::string_view::npos) {
        return false;
    }
    std::string_view rest = topic.substr(first + 1);
    const std::string node = NodeId(prefix);
    if (rest.substr(0, node.size()) != node || rest.size() <= node.size() ||
        rest[node.size()] != '/') {
        return false;
    }
    rest.remove_prefix(node.size() + 1);
    const std::size_t slash = rest.find('/');
    return slash != std::string_view::npos && slash > 0 && rest.substr(slash) == "/config";
}

DiscoveryMessage DiscoveryFor(const PointInfo& point, const std::string& level,
                              const std::string& key, const std::string& prefix,
                              const std::string& haPrefix) {
    const std::string node = NodeId(prefix);
    const std::string state = JoinTopic(prefix, level);
    json availability = json::array();
    availability.push_back({{"topic", JoinTopic(prefix, kStatusLevel)},
                            {"payload_available", "online"},
                            {"payload_not_available", "offline"}});
    // A point whose slave stopped answering keeps its last value; it is shown as unavailable.
    availability.push_back({{"topic", state},
                            {"value_template", "{{ 'online' if value_json.good else 'offline' }}"},
                            {"payload_available", "online"},
                            {"payload_not_available", "offline"}});
    json config = {
        {"name", point.TagName.find_first_not_of(' ') != std::string::npos ? point.TagName : level},
        {"unique_id", node + "_" + key},
        {"state_topic", state},
        {"availability", availability},
        {"availability_mode", "all"},
        {"device", {{"identifiers", json::array({node})}, {"name", "Velkaro II " + prefix}}},
    };
    switch (point.RegisterType) {
        case 0:  // a coil: on and off are its raw 1 and 0
            config["command_topic"] = state + "/set";
            config["value_template"] = "{{ value_json.raw }}";
            config["payload_on"] = "1";
            config["payload_off"] = "0";
            config["state_on"] = "1";
            config["state_off"] = "0";
            break;
        case 1:
            config["value_template"] = "{{ value_json.raw }}";
            config["payload_on"] = "1";
            config["payload_off"] = "0";
            break;
        case 3:
            config["value_template"] = "{{ value_json.value }}";
            config["state_class"] = "measurement";
            config["suggested_display_precision"] = std::max(point.Accuracy, 0);
            break;
        default:
            config["command_topic"] = state + "/set";
            DescribeNumber(point, config);
            break;
    }
    // Home Assistant shows the unit beside the value; a switch or binary sensor takes none.
    if (!point.Unit.empty() && (point.RegisterType == 3 || point.RegisterType == 4)) {
        config["unit_of_measurement"] = point.Unit;
    }
    return {DiscoveryTopic(point, key, prefix, haPrefix),
            config.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace velkaro::mqtt
