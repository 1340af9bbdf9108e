#include "clients/velkaro-mqtt/Discovery.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "clients/velkaro-mqtt/Topics.h"

namespace velkaro::mqtt {

namespace {

using nlohmann::json;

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

}  // namespace

std::string DiscoveryTopic(const PointInfo& point, const std::string& prefix,
                           const std::string& haPrefix) {
    return JoinTopic(haPrefix, std::string(Component(point.RegisterType)) + "/" + NodeId(prefix) +
                                   "/point" + std::to_string(point.ID) + "/config");
}

DiscoveryMessage DiscoveryFor(const PointInfo& point, const std::string& level,
                              const std::string& prefix, const std::string& haPrefix) {
    const std::string node = NodeId(prefix);
    const std::string state = JoinTopic(prefix, level);
    json config = {
        {"name", point.TagName},
        {"unique_id", node + "_point" + std::to_string(point.ID)},
        {"state_topic", state},
        {"availability_topic", JoinTopic(prefix, kStatusLevel)},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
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
        default: {  // a holding register: its scaled range, in steps of its decimals
            config["command_topic"] = state + "/set";
            config["value_template"] = "{{ value_json.value }}";
            const double low = 0 * point.Mult - point.Delta;
            const double high = 65535 * point.Mult - point.Delta;
            config["min"] = std::min(low, high);
            config["max"] = std::max(low, high);
            config["step"] = std::pow(10.0, -std::max(point.Accuracy, 0));
            config["mode"] = "box";
            break;
        }
    }
    return {DiscoveryTopic(point, prefix, haPrefix),
            config.dump(-1, ' ', false, json::error_handler_t::replace)};
}

}  // namespace velkaro::mqtt
