// The order in which a selection sort with a "less than or equal" tie-break leaves a list, in
// O(n log n). At each position i that sort scans the rest of the list and swaps position i
// with the last position that holds the smallest key of the rest, provided that key is not
// above the key at i. Of equal keys it thus brings the last one forward: keys A = B = C end as
// C, A, B.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velkaro {

// order[k] is the index in keys of the element that the sort leaves at position k.
std::vector<std::size_t> SelectionSortOrder(std::span<const int32_t> keys);

}  // namespace velkaro
