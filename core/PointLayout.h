// The keys of an item that say how its value lies in its registers and how it is written:
// Format, WordOrder, ByteOrder, Bit, BitWidth and WriteFunction. A value that is no value of
// its key, or a key that does not fit the point (a Format on a coil, a Bit of a wide value,
// a WordOrder of one register), is taken as if the key were absent; the check says so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/LoadPoints.h"

namespace velkaro {

struct LayoutProblem {
    ItemKey Key;
    std::string Text;  // what is wrong and what the server does instead
};

struct ItemLayout {
    ValueLayout Layout;
    bool WriteMultiple = false;
    std::vector<LayoutProblem> Problems;
};

// The layout of an item of the register kind.
ItemLayout ReadLayout(const ItemValues& item, int32_t kind);

// Registers that the point's value takes: 1 for a coil or discrete input.
inline int32_t RegistersOf(const PointRecord& p) {
    return p.Layout.Registers();
}
// The last address that the point's value takes.
inline int32_t LastAddressOf(const PointRecord& p) {
    return p.Address + RegistersOf(p) - 1;
}

}  // namespace velkaro
