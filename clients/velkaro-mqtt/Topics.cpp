#include "clients/velkaro-mqtt/Topics.h"

#include <algorithm>
#include <map>

#include "base/BusText.h"

namespace velkaro::mqtt {

namespace {

bool IsDecimalNumber(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsValidTopicLevel(std::string_view level) {
    if (level.empty() || level.front() == '$') {
        return false;
    }
    if (!IsValidUtf8(level)) {
        return false;
    }
    for (std::size_t i = 0; i < level.size(); ++i) {
        const auto c = static_cast<unsigned char>(level[i]);
        // Control characters (C0, DEL and C1, the last encoded C2 80..C2 9F) are allowed by
        // the protocol but discouraged, and they break every tool that shows topics.
        const bool c1 =
            c == 0xC2 && i + 1 < level.size() && static_cast<unsigned char>(level[i + 1]) <= 0x9F;
        if (c == '/' || c == '+' || c == '#' || c < 0x20 || c == 0x7F || c1) {
            return false;
        }
    }
    return true;
}

bool IsValidTopicPrefix(std::string_view prefix) {
    if (prefix.empty()) {
        return true;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = prefix.find('/', start);
        if (!IsValidTopicLevel(prefix.substr(start, slash - start))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

std::string JoinTopic(std::string_view prefix, std::string_view rest) {
    if (prefix.empty()) {
        return std::string(rest);
    }
    std::string topic(prefix);
    topic += '/';
    topic += rest;
    return topic;
}

TopicLevels::TopicLevels(const std::vector<PointInfo>& points) {
    std::map<std::string_view, std::vector<uint16_t>> holders;
    for (const PointInfo& p : points) {
        holders[p.TagName].push_back(p.ID);
    }
    for (const PointInfo& p : points) {
        const std::string id = std::to_string(p.ID);
        std::string why;
        const auto& sameName = holders[p.TagName];
        if (!IsValidTopicLevel(p.TagName)) {
            why = "is not a valid topic level";
        } else if (p.TagName == kStatusLevel) {
            why = "is the bridge's status topic";
        } else if (sameName.size() > 1) {
            why = "is repeated (points";
            for (uint16_t other : sameName) {
                why += ' ' + std::to_string(other);
            }
            why += ')';
        } else if (IsDecimalNumber(p.TagName) && p.TagName != id) {
            // Numbers are the levels of points that fall back to their ID.
            why = "is a number";
        }
        std::string level = why.empty() ? p.TagName : id;
        if (!why.empty()) {
            notes_.push_back("point " + id + " \"" + p.TagName + "\": the name " + why +
                             "; published under its ID " + id);
        }
        pointAt_.emplace(level, p.ID);
        levelOf_.emplace(p.ID, std::move(level));
    }
}

const std::string* TopicLevels::LevelOf(uint16_t id) const {
    const auto it = levelOf_.find(id);
    return it == levelOf_.end() ? nullptr : &it->second;
}

std::optional<uint16_t> TopicLevels::PointAt(std::string_view level) const {
    const auto it = pointAt_.find(std::string(level));
    if (it == pointAt_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<std::string_view> SetTopicLevel(std::string_view prefix, std::string_view topic) {
    constexpr std::string_view kSet = "/set";
    if (!prefix.empty()) {
        if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
            topic[prefix.size()] != '/') {
            return std::nullopt;
        }
        topic.remove_prefix(prefix.size() + 1);
    }
    if (topic.size() <= kSet.size() || topic.substr(topic.size() - kSet.size()) != kSet) {
        return std::nullopt;
    }
    topic.remove_suffix(kSet.size());
    if (topic.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return topic;
}

}  // namespace velkaro::mqtt
