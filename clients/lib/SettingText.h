// The values of the clients' settings as people write them in a file or on the command line.
#pragma once

#include <optional>
#include <string_view>

namespace velkaro::client {

// 1, yes, true, on; 0, no, false, off (in any case); nothing for any other text.
std::optional<bool> ParseYesNo(std::string_view text);

}  // namespace velkaro::client
