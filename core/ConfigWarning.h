// One line of what a configuration check says, and the list that the parts of the check add
// their lines to.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ConfigDir.h"

namespace velkaro {

struct ConfigWarning {
    std::string Place;  // "readdata.ini: [Item3] Address", a directory, a file
    std::string Text;   // what is wrong and what the server does with it
    std::string Message() const { return Place + ": " + Text; }
};

// Warnings about a section of readdata.ini, or a key in it.
class Warnings {
  public:
    explicit Warnings(std::vector<ConfigWarning>& list) : list_(list) {}
    void Add(std::string_view section, std::string_view key, std::string text) {
        std::string place = std::string(kConfigFileName) + ": [" + std::string(section) + "]";
        if (!key.empty()) {
            place += " " + std::string(key);
        }
        list_.push_back({std::move(place), std::move(text)});
    }

  private:
    std::vector<ConfigWarning>& list_;
};

}  // namespace velkaro
