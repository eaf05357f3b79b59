#pragma once
// Counts every allocation of the test program, so that a test can see that the prepared forms of
// the statistics allocate nothing per labelling. Include it in one file of a test program only:
// it replaces the global operator new and delete.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_allocations {
inline std::size_t allocations = 0;
}

// Not inlined, so that the compiler does not pair the malloc and free inside with new and delete.
[[gnu::noinline]] void* operator new(std::size_t size)
{
    ++counting_allocations::allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
