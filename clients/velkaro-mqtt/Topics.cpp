/*
 * Maps points to topic levels and set topics back to levels. TopicLevels decides all names once,
 * in its constructor, from the full list of points, because whether a name is unique depends on
 * the others; a changed list needs a new object. A tag name that cannot serve gives way to the
 * point's register key, with a note saying why. For an incoming message, SetTopicLevel cuts the
 * level out of the topic, and PointAt finds the point that holds it.
 */
#include "clients/velkaro-mqtt/Topics.h"

#include <algorithm>
#include <map>

#include "base/BusText.h"

namespace velkaro::mqtt {

namespace {

// Eats a run of decimal digits at the front; false when there is none.
bool EatDigits(std::string_view& text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    text.remove_prefix(n);
    return n > 0;
}

// Leaves text untouched when the prefix does not match, so ReadsAsKey can try one register kind
// after another at the same place.
bool EatText(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    text.remove_prefix(prefix.size());
    return true;
}

// Names of the form of a key ("com1-3-hr40", "com1-3-hr40-7") are the levels of points that
// fall back to their keys.
bool ReadsAsKey(std::string_view text) {
    if (!EatText(text, "com") || !EatDigits(text) || !EatText(text, "-") || !EatDigits(text) ||
        !EatText(text, "-")) {
        return false;
    }
    if (!EatText(text, "coil") && !EatText(text, "di") && !EatText(text, "ir") &&
        !EatText(text, "hr")) {
        return false;
    }
    if (!EatDigits(text)) {
        return false;
    }
    // The optional tail is the point ID that tells apart points on one register: "com1-3-hr40-7"
    // passes, "com1-3-hr40-" and "com1-3-hr40x" do not.
    return text.empty() || (EatText(text, "-") && EatDigits(text) && text.empty());
}

const char* KindKey(int32_t registerType) {
    switch (registerType) {
        case 0:
            return "coil";
        case 1:
            return "di";
        case 3:
            return "ir";
        default:
            return "hr";
    }
}

}  // namespace

bool IsValidTopicLevel(std::string_view level) {
    if (level.empty() || level.front() == '$' ||
        level.find_first_not_of(' ') == std::string_view::npos) {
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
        // A leading, trailing or doubled slash gives an empty level and fails here. For "plant/"
        // the second round starts at 6, the end of the text, where substr yields an empty view. In
        // the last round slash is npos, and the count, still huge, takes all that is left.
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

std::string PointKey(const PointInfo& point) {
    return "com" + std::to_string(point.COMPort) + "-" + std::to_string(point.ModbusID) + "-" +
           KindKey(point.RegisterType) + std::to_string(point.Address);
}

// The first pass gathers who holds each name and each register; only then can the second pass
// choose levels. The views in holders point into the tag names of the argument, which outlives
// them.
TopicLevels::TopicLevels(const std::vector<PointInfo>& points) {
    std::map<std::string_view, std::vector<uint16_t>> holders;
    std::map<std::string, std::vector<uint16_t>> sameRegister;
    for (const PointInfo& p : points) {
        holders[p.TagName].push_back(p.ID);
        sameRegister[PointKey(p)].push_back(p.ID);
    }
    for (const PointInfo& p : points) {
        std::string key = PointKey(p);
        // Points 4 and 9 that both read com1-3-hr40 become com1-3-hr40-4 and com1-3-hr40-9; a
        // point alone on its register gets no ID.
        if (sameRegister[key].size() > 1) {
            key += "-" + std::to_string(p.ID);
        }
        std::string why;
        const auto& sameName = holders[p.TagName];
        if (!IsValidTopicLevel(p.TagName)) {
            why = "is not a valid topic level";
        } else if (p.TagName == kStatusLevel) {
            // Every holder of a repeated name falls back, not just the later ones, so the order of
            // the list does not decide which point keeps it.
            why = "is the bridge's status topic";
        } else if (sameName.size() > 1) {
            why = "is repeated (points";
            for (uint16_t other : sameName) {
                why += ' ' + std::to_string(other);
            }
            why += ')';
        } else if (ReadsAsKey(p.TagName) && p.TagName != key) {
            why = "reads as the key of a register";
        }
        std::string level = why.empty() ? p.TagName : key;
        if (!why.empty()) {
            notes_.push_back("point " + std::to_string(p.ID) + " \"" + p.TagName + "\": the name " +
                             why + "; published under its register as " + key);
        }
        // pointAt_ copies the level first, because the next line moves it away; the key is moved
        // last for the same reason.
        pointAt_.emplace(level, p.ID);
        levelOf_.emplace(p.ID, std::move(level));
        keyOf_.emplace(p.ID, std::move(key));
    }
}

// The pointer leads into the map, so it is good only while this object lives and is not assigned
// to; an unknown ID gives null.
const std::string* TopicLevels::KeyOf(uint16_t id) const {
    const auto it = keyOf_.find(id);
    return it == keyOf_.end() ? nullptr : &it->second;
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
        // The length test comes first and keeps topic[prefix.size()] in range. The slash test
        // stops prefix "home" from matching "homes/pump/set".
        if (topic.size() <= prefix.size() + 1 || topic.substr(0, prefix.size()) != prefix ||
            topic[prefix.size()] != '/') {
            return std::nullopt;
        }
        topic.remove_prefix(prefix.size() + 1);
    }
    // With prefix "home", "home/pump/set" is "pump/set" by now and yields "pump". An empty level,
    // as in "home//set", fails the length test. The result is a view into the caller's topic.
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
