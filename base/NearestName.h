// The known name nearest to a mistyped one, for messages that say "did you mean ...?". Names
// are compared by characters (UTF-8; a byte that starts no well-formed sequence is one of its
// own), the letters A to Z without regard to case, whatever the locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro {

// The fewest characters added, dropped, changed or swapped with their neighbour that turn a
// into b.
std::size_t EditDistance(std::string_view a, std::string_view b);

// EditDistance when name is close enough to known to be taken for a slip of the fingers: at
// most a third of known's characters (and at least one) differ; else nothing.
std::optional<std::size_t> NearDistance(std::string_view name, std::string_view known);

// The nearest of the known names that name is near to; of equally near ones the first. Nothing
// when none is near.
template <typename Names>
std::optional<std::string> NearestName(std::string_view name, const Names& known) {
    std::optional<std::string> nearest;
    std::size_t best = 0;
    for (const auto& candidate : known) {
        const std::string_view k = candidate;
        const std::optional<std::size_t> d = NearDistance(name, k);
        if (d && (!nearest || *d < best)) {
            nearest = std::string(k);
            best = *d;
        }
    }
    return nearest;
}

}  // namespace velkaro
