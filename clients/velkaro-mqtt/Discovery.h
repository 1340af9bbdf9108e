// Home Assistant MQTT discovery: one retained configuration message a point, which makes it an
// entity of its kind (a coil a switch, a discrete input a binary sensor, an input register a
// sensor, a holding register a number). The entity is known by the point's key (its port,
// slave, kind and address), never by its ID, so that it stays the same register when items
// are added or moved in readdata.ini; it is available while the bridge's status says online
// and the point's last reading is good.
#pragma once

#include <string>
#include <string_view>

#include "clients/velkaro-mqtt/Points.h"

namespace velkaro::mqtt {

struct DiscoveryMessage {
    std::string topic;    // <haPrefix>/<component>/<node>/<key>/config
    std::string payload;  // JSON
};

// prefix: the bridge's topic prefix; level: the point's topic level below it; key: its key
// (TopicLevels::KeyOf).
DiscoveryMessage DiscoveryFor(const PointInfo& point, const std::string& level,
                              const std::string& key, const std::string& prefix,
                              const std::string& haPrefix);

// The configuration topic alone.
std::string DiscoveryTopic(const PointInfo& point, const std::string& key,
                           const std::string& prefix, const std::string& haPrefix);

// Whether topic is a configuration topic of this bridge's node (of any of its points, past or
// present): <haPrefix>/<component>/<node>/<object>/config.
bool IsOwnDiscoveryTopic(std::string_view topic, const std::string& prefix,
                         const std::string& haPrefix);
// The subscription that finds them.
std::string DiscoveryFilter(const std::string& prefix, const std::string& haPrefix);

// A number as JSON prints it, without the noise of binary fractions: 65535 * 0.0001 is
// 6.5535, not 6.5535000000000005 (15 significant digits, what a double holds for sure).
double PlainNumber(double value);

}  // namespace velkaro::mqtt
