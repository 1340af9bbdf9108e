/*
 * Compares SelectionSortOrder() with a plain quadratic selection sort, which serves as the
 * reference. Both give, for each place in the sorted list, the index the element had at the start.
 * The order of equal keys is the point of interest, since it is neither stable nor simply
 * reversed. Fixed examples pin that order, and random and long lists check it on a larger scale.
 */
#include "core/SelectionOrder.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace velkaro {
namespace {

// The selection sort itself, quadratic: at each position, of the rest of the list the last
// element whose key is not above the running minimum is swapped in.
std::vector<std::size_t> PlainSelectionSort(const std::vector<int32_t>& keys) {
    std::vector<int32_t> k = keys;
    std::vector<std::size_t> order(k.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Writing i + 1 < size instead of i < size - 1 keeps an empty list from wrapping the unsigned
    // size around.
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
        int32_t m = k[i];
        // The size is no valid index, so it stands for "nothing to swap".
        std::size_t remembered = k.size();
        for (std::size_t j = i + 1; j < k.size(); ++j) {
            // With <= the last of equal keys wins, even against the element already at i; < would
            // leave ties in place and give another order.
            if (k[j] <= m) {
                remembered = j;
                m = k[j];
            }
        }
        if (remembered != k.size()) {
            // Keys and indices move together, so order[i] stays the starting index of k[i].
            std::swap(k[i], k[remembered]);
            std::swap(order[i], order[remembered]);
        }
    }
    return order;
}

// A B C becomes C B A in the first step and C A B in the second, hence the indices 2, 0, 1.
TEST(SelectionSortOrder, EqualKeysEndAsCAB) {
    EXPECT_EQ(SelectionSortOrder(std::vector<int32_t>{5, 5, 5}),
              (std::vector<std::size_t>{2, 0, 1}));
}

TEST(SelectionSortOrder, HandlesEmptyAndSingleLists) {
    EXPECT_TRUE(SelectionSortOrder(std::vector<int32_t>{}).empty());
    EXPECT_EQ(SelectionSortOrder(std::vector<int32_t>{7}), (std::vector<std::size_t>{0}));
}

// The difference between the smallest and largest key does not fit in int32_t, so ordering by
// subtraction would fail here. The expected order is 2, 4, 1, 0, 3.
TEST(SelectionSortOrder, KeepsTheExtremesOfTheAddressRange) {
    const std::vector<int32_t> keys{std::numeric_limits<int32_t>::max(), 0,
                                    std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max(), -1};
    EXPECT_EQ(SelectionSortOrder(keys), PlainSelectionSort(keys));
}

// Many random lists with few distinct keys, so that ties decide most swaps.
TEST(SelectionSortOrder, EqualsThePlainSelectionSortOnRandomLists) {
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        // Lengths from 0 to 199 include empty lists, and base makes some keys negative.
        const std::size_t length = random() % 200;
        const int32_t distinct = 1 + static_cast<int32_t>(random() % 12);
        const int32_t base = static_cast<int32_t>(random() % 5) - 2;
        std::vector<int32_t> keys(length);
        for (int32_t& key : keys) {
            key = base + static_cast<int32_t>(random() % distinct);
        }
        ASSERT_EQ(SelectionSortOrder(keys), PlainSelectionSort(keys)) << "round " << round;
    }
}

TEST(SelectionSortOrder, EqualsThePlainSelectionSortOnLongLists) {
    std::mt19937 random(99);
    // One distinct key makes the whole list a tie, while 100000 leaves few ties among 3000 keys.
    for (const int32_t distinct : {1, 3, 50, 100000}) {
        std::vector<int32_t> keys(3000);
        for (int32_t& key : keys) {
            key = static_cast<int32_t>(random() % distinct);
        }
        EXPECT_EQ(SelectionSortOrder(keys), PlainSelectionSort(keys)) << distinct;
    }
}

// Rising keys are never swapped; a single pair of equal keys among them still is.
TEST(SelectionSortOrder, KeepsRisingKeysInOrderButNotAnEqualPairAmongThem) {
    std::vector<int32_t> keys(5000);
    std::iota(keys.begin(), keys.end(), -10);
    std::vector<std::size_t> same(keys.size());
    std::iota(same.begin(), same.end(), std::size_t{0});
    EXPECT_EQ(SelectionSortOrder(keys), same);
    // The equal pair sits at the start, in the middle and at the very end. Its list is still
    // sorted, so a shortcut that returns sorted lists unchanged holds only for strictly rising
    // keys.
    for (const std::size_t at : {std::size_t{1}, std::size_t{2500}, keys.size() - 1}) {
        std::vector<int32_t> tie = keys;
        tie[at] = tie[at - 1];
        EXPECT_EQ(SelectionSortOrder(tie), PlainSelectionSort(tie)) << at;
        EXPECT_NE(SelectionSortOrder(tie), same) << at;
    }
}

}  // namespace
}  // namespace velkaro
