#pragma once
// The side of every pooled index under a labelling (labelling.hpp), as prepared forms that look
// at the pool point by point need it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "varnel/labelling.hpp"

namespace varnel {

inline constexpr std::uint8_t unnamed_side = 2;

// Sets side[i] to 0 for the indices of split.first and to 1 for those of split.second. Returns
// whether split names every index below side.size() exactly once and nothing else; side is then
// complete, and otherwise left partly written.
// Always inlined: called once per relabelling, it costs a call as much as its work on small pools.
[[gnu::always_inline]] inline bool mark_sides(const labelling& split, std::span<std::uint8_t> side)
{
    const std::size_t size = side.size();
    if (split.first.size() + split.second.size() != size) return false;
    std::fill(side.begin(), side.end(), unnamed_side);
    for (std::uint32_t index : split.first) {
        if (index >= size || side[index] != unnamed_side) return false;
        side[index] = 0;
    }
    for (std::uint32_t index : split.second) {
        if (index >= size || side[index] != unnamed_side) return false;
        side[index] = 1;
    }
    return true;
}

} // namespace varnel
