#pragma once
// A counter-based random generator: every draw of a study comes from a stream named by
// (seed, study, point, trial, test), so a result does not depend on the number of threads, on the
// order in which trials run or on which other points a design holds, and any trial can be
// rerun alone.
//
// The block function is Philox4x32-10 (J. K. Salmon, M. A. Moraes, R. O. Dror and D. E. Shaw,
// "Parallel random numbers: as easy as 1, 2, 3", Proceedings of SC11, 2011), from Random123
// (Debian's librandom123-dev): a 128-bit counter and a 64-bit key give 128 random bits. A stream
// is laid out as
//     key     = { seed, study }
//     counter = { block, test, trial, point }
// each a 32-bit word; the stream's 32-bit words are the four output words of block 0 in order,
// then those of block 1, and so on (2^34 words per stream). What the programs put in the words:
// the study's and the point's are 32-bit hashes of the study name and of the point's swept
// values, the test's is 0 for the samples and the registry's number of each test (see
// powersweep/test_registry.hpp).
//
// Draws from the stream:
//   uniform()     two words, the first the low half of x = hi * 2^32 + lo, mapped to
//                 (x >> 11) * 2^-53: 53 random bits, every multiple of 2^-53 in [0, 1) equally likely.
//   normal()      Marsaglia's polar method (G. Marsaglia and T. A. Bray, "A convenient method for
//                 generating normal variables", SIAM Review 6 (1964) 260-264): v = 2u - 1 for two
//                 uniforms, s = v1^2 + v2^2, rejected unless 0 < s < 1; both v1 f and v2 f, with
//                 f = sqrt(-2 log(s) / s), are used: v1 f is returned, v2 f is kept for the next call.
//   below(n)      an integer uniform on 0 ... n - 1 without bias, by D. Lemire's method ("Fast random
//                 integer generation in an interval", ACM Transactions on Modeling and Computer
//                 Simulation 29(1), 2019): one word per attempt, a division only when rejection is
//                 possible, rejection with probability (2^32 mod n) / 2^32.
//   permutation   a uniform random permutation of 0 ... N - 1 (Fisher-Yates, from the top, with
//                 below(i + 1) for position i), written into the caller's buffer, nothing allocated.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <type_traits>
#include <utility>

#include <Random123/philox.h>

namespace varnel {

// The five words that name a stream.
struct stream_key {
    std::uint32_t seed = 0;
    std::uint32_t study = 0;
    std::uint32_t point = 0;
    std::uint32_t trial = 0;
    std::uint32_t test = 0;
};

// 53 random bits of the 64-bit x = hi * 2^32 + lo, as a double in [0, 1).
inline double uniform_from_words(std::uint32_t lo, std::uint32_t hi)
{
    const std::uint64_t x = (static_cast<std::uint64_t>(hi) << 32) | lo;
    return static_cast<double>(x >> 11) * 0x1.0p-53;
}

// Lemire's unbiased bounded integer for words of any unsigned width W (the generator uses 32
// bits; the tests enumerate every word of narrower ones): next() gives the next word, n >= 1.
// The product x * n has the result in its high half; its low half l falls below the threshold
// t = 2^W mod n for exactly t of the words of each result, which are rejected, so every result
// keeps floor(2^W / n) words.
template <class W, class NextWord>
W lemire_below(W n, NextWord&& next)
{
    static_assert(std::is_unsigned_v<W> && sizeof(W) <= 4);
    using wide = std::conditional_t<sizeof(W) <= 2, std::uint32_t, std::uint64_t>;
    constexpr int bits = 8 * static_cast<int>(sizeof(W));
    wide m = static_cast<wide>(static_cast<W>(next())) * n;
    W l = static_cast<W>(m);
    if (l < n) {
        const W t = static_cast<W>(static_cast<W>(-n) % n); // 2^W mod n
        while (l < t) {
            m = static_cast<wide>(static_cast<W>(next())) * n;
            l = static_cast<W>(m);
        }
    }
    return static_cast<W>(m >> bits);
}

class counter_generator {
public:
    using philox = r123::Philox4x32;

    // The stream of the key of all zeros (a value to assign over: relabelling sources keep copies).
    counter_generator() : counter_generator(stream_key{}) {}

    explicit counter_generator(const stream_key& key)
        : key_{{key.seed, key.study}}, counter_{{0, key.test, key.trial, key.point}}
    {
    }

    // Jumps to the first word of the given block (the words 4 block onward).
    void skip_to_block(std::uint32_t block)
    {
        counter_.v[0] = block;
        position_ = 4;
        has_spare_ = false;
    }

    std::uint32_t word()
    {
        if (position_ == 4) {
            block_ = philox()(counter_, key_);
            ++counter_.v[0];
            position_ = 0;
        }
        return block_.v[position_++];
    }

    double uniform()
    {
        const std::uint32_t lo = word();
        const std::uint32_t hi = word();
        return uniform_from_words(lo, hi);
    }

    double normal()
    {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double v1 = 0.0;
        double v2 = 0.0;
        double s = 0.0;
        do {
            v1 = 2.0 * uniform() - 1.0;
            v2 = 2.0 * uniform() - 1.0;
            s = v1 * v1 + v2 * v2;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v2 * f;
        has_spare_ = true;
        return v1 * f;
    }

    // Precondition: n >= 1.
    std::uint32_t below(std::uint32_t n)
    {
        return lemire_below<std::uint32_t>(n, [this] { return word(); });
    }

    // Writes a uniform random permutation of 0 ... indices.size() - 1 into indices.
    // Precondition: indices.size() < 2^32.
    void permutation(std::span<std::uint32_t> indices)
    {
        std::iota(indices.begin(), indices.end(), std::uint32_t{0});
        shuffle(indices);
    }

    // Puts the elements of indices in a uniform random order (Fisher-Yates).
    void shuffle(std::span<std::uint32_t> indices)
    {
        for (std::size_t i = indices.size(); i > 1; --i) {
            const std::uint32_t j = below(static_cast<std::uint32_t>(i));
            std::swap(indices[i - 1], indices[j]);
        }
    }

private:
    philox::key_type key_;
    philox::ctr_type counter_;
    philox::ctr_type block_{};
    unsigned int position_ = 4;
    bool has_spare_ = false;
    double spare_ = 0.0;
};

} // namespace varnel
