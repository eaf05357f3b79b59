#pragma once
// Counts every allocation of the test program, so that a test can see that the prepared forms of
// the statistics allocate nothing per labelling. Include it in one file of a test program only:
// it replaces the global operator new and delete.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_allocations {
inline std::size_t allocations = 0;

// How many allocations a prepared form makes in 100 rounds of value() and extreme() on the
// labellings in turn (any list of labellings with view(), as test_support.hpp's split_indices).
template <class Prepared, class Labellings>
std::size_t per_hundred_labellings(const Prepared& prepared, const Labellings& labellings)
{
    const std::size_t before = allocations;
    double sum = 0.0;
    for (int round = 0; round < 100; ++round) {
        const auto split = labellings[static_cast<std::size_t>(round) % labellings.size()].view();
        sum += prepared.value(split);
        sum += prepared.extreme(0.5, round % 2 == 0, split) ? 1.0 : 0.0;
    }
    const std::size_t made = allocations - before;
    EXPECT_FALSE(sum == -1.0); // uses the results, so that the calls are not optimised away
    return made;
}
} // namespace counting_allocations

// Not inlined, so that the compiler does not pair the malloc and free inside with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++counting_allocations::allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
