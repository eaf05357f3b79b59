#pragma once
// The random generator behind every draw of the library and the programs.
//
// The classic 15-bit run-time generator: a 32-bit linear congruential generator
//   state = state * 214013 + 2531011 (mod 2^32),  draw = (state >> 16) & 0x7FFF,
// seeded by setting the state to the seed. Its draws are uniform on 0 ... 32767, the range
// the uniform and normal draws of random.hpp expect; the platform's rand() may have a wider
// range and is never used.
//
// The state is one object of the library (generator_state()); every draw advances it in
// program order, so a fixed seed reproduces every result.

#include <cstdint>

namespace varnel {

// Largest value a draw can take.
inline constexpr int random_max = 32767;

struct linear_congruential_generator {
    std::uint32_t state = 1;

    void seed(unsigned int seed_value) { state = seed_value; }

    int draw()
    {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};

// The one generator state of the library.
inline linear_congruential_generator& generator_state()
{
    static linear_congruential_generator generator;
    return generator;
}

// Seeds the generator (the programs call this once, with 5).
inline void seed_random(unsigned int seed_value) { generator_state().seed(seed_value); }

// One draw, uniform on 0 ... random_max.
inline int random_draw() { return generator_state().draw(); }

} // namespace varnel
