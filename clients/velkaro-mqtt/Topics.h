// Topic names: every point gets one topic level below the prefix, its TagName where that is a
// sound and unique level, else its key: what stays of it while items are added, removed and
// moved in readdata.ini (its port, slave, register kind and address), never its ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "clients/velkaro-mqtt/Points.h"

namespace velkaro::mqtt {

// A level that subscribers can name and that never reads as a wildcard, a separator or a
// system topic: not empty, valid UTF-8, no '/', '+', '#', no control characters, no leading
// '$', not only spaces.
bool IsValidTopicLevel(std::string_view level);

// A prefix is one or more levels joined by '/', each as above; the empty prefix puts the
// points at the top.
bool IsValidTopicPrefix(std::string_view prefix);

std::string JoinTopic(std::string_view prefix, std::string_view rest);

// The level of the bridge's own status topic; a point of that name takes its ID instead.
inline constexpr std::string_view kStatusLevel = "status";

// The point's register as a name of letters, digits and '-': "com1-3-hr40" for holding
// register 40 of slave 3 on COM1 (coil, di, ir, hr).
std::string PointKey(const PointInfo& point);

class TopicLevels {
  public:
    TopicLevels() = default;
    // Levels for these points; Notes() says for each point that falls back to its key why.
    explicit TopicLevels(const std::vector<PointInfo>& points);

    const std::string* LevelOf(uint16_t id) const;
    std::optional<uint16_t> PointAt(std::string_view level) const;
    // The point's key, unique among these points: PointKey, and where two points read the
    // same register, their IDs after it (the only case that still moves with the file).
    const std::string* KeyOf(uint16_t id) const;
    const std::vector<std::string>& Notes() const { return notes_; }

  private:
    std::unordered_map<uint16_t, std::string> levelOf_;
    std::unordered_map<uint16_t, std::string> keyOf_;
    std::unordered_map<std::string, uint16_t> pointAt_;
    std::vector<std::string> notes_;
};

// The point level of "<prefix>/<level>/set", or nothing for any other topic.
std::optional<std::string_view> SetTopicLevel(std::string_view prefix, std::string_view topic);

}  // namespace velkaro::mqtt
