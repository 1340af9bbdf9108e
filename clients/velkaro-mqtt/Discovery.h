// Home Assistant MQTT discovery: one retained configuration message a point, which makes it an
// entity of its kind (a coil a switch, a discrete input a binary sensor, an input register a
// sensor, a holding register a number), available while the bridge's status says online.
#pragma once

#include <string>

#include "clients/velkaro-mqtt/Points.h"

namespace velkaro::mqtt {

struct DiscoveryMessage {
    std::string topic;    // <haPrefix>/<component>/<node>/<object>/config
    std::string payload;  // JSON
};

// prefix: the bridge's topic prefix; level: the point's topic level below it.
DiscoveryMessage DiscoveryFor(const PointInfo& point, const std::string& level,
                              const std::string& prefix, const std::string& haPrefix);

// The configuration topic alone, to remove the entity with an empty retained message.
std::string DiscoveryTopic(const PointInfo& point, const std::string& prefix,
                           const std::string& haPrefix);

}  // namespace velkaro::mqtt
