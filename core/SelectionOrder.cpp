#include "core/SelectionOrder.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace velkaro {

namespace {

// A segment tree over positions that answers "the smallest key of a range, at its last
// position" and takes changes of single keys.
class LastMinimumTree {
  public:
    explicit LastMinimumTree(std::span<const int32_t> keys) {
        while (leaves_ < keys.size()) {
            leaves_ *= 2;
        }
        nodes_.assign(2 * leaves_, Entry{});
        for (std::size_t i = 0; i < keys.size(); ++i) {
            nodes_[leaves_ + i] = Entry{keys[i], i};
        }
        for (std::size_t n = leaves_ - 1; n >= 1; --n) {
            nodes_[n] = Better(nodes_[2 * n], nodes_[2 * n + 1]);
        }
    }

    void Set(std::size_t position, int32_t key) {
        std::size_t n = leaves_ + position;
        nodes_[n] = Entry{key, position};
        for (n /= 2; n >= 1; n /= 2) {
            nodes_[n] = Better(nodes_[2 * n], nodes_[2 * n + 1]);
        }
    }

    // The smallest key among positions [from, to), with the last position that holds it.
    std::pair<int64_t, std::size_t> LastMinimum(std::size_t from, std::size_t to) const {
        Entry best;
        for (std::size_t l = from + leaves_, r = to + leaves_; l < r; l /= 2, r /= 2) {
            if ((l & 1) != 0) {
                best = Better(best, nodes_[l++]);
            }
            if ((r & 1) != 0) {
                best = Better(best, nodes_[--r]);
            }
        }
        return {best.key, best.position};
    }

  private:
    struct Entry {
        int64_t key = std::numeric_limits<int64_t>::max();  // empty: loses to every key
        std::size_t position = 0;
    };
    // Smaller key wins; of equal keys the later position.
    static Entry Better(const Entry& a, const Entry& b) {
        if (a.key != b.key) {
            return a.key < b.key ? a : b;
        }
        return a.position > b.position ? a : b;
    }

    std::size_t leaves_ = 1;
    std::vector<Entry> nodes_;
};

}  // namespace

std::vector<std::size_t> SelectionSortOrder(std::span<const int32_t> keys) {
    const std::size_t n = keys.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (n < 2) {
        return order;
    }
    // Keys that rise throughout are never swapped: the order stays as it is (the usual case, a
    // file written by address, costs one look at each key).
    if (std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<int32_t>()) == keys.end()) {
        return order;
    }
    std::vector<int32_t> current(keys.begin(), keys.end());
    LastMinimumTree tree(keys);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto [smallest, j] = tree.LastMinimum(i + 1, n);
        if (smallest <= current[i]) {
            std::swap(current[i], current[j]);
            std::swap(order[i], order[j]);
            tree.Set(j, current[j]);
        }
    }
    return order;
}

}  // namespace velkaro
