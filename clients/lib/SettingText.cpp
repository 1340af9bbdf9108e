#include "clients/lib/SettingText.h"

#include "base/AsciiCase.h"

namespace velkaro::client {

std::optional<bool> ParseYesNo(std::string_view text) {
    for (std::string_view yes : {"1", "yes", "true", "on"}) {
        if (EqualNoAsciiCase(text, yes)) {
            return true;
        }
    }
    for (std::string_view no : {"0", "no", "false", "off"}) {
        if (EqualNoAsciiCase(text, no)) {
            return false;
        }
    }
    return std::nullopt;
}

}  // namespace velkaro::client
