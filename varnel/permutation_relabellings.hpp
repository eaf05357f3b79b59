#pragma once
// Relabelling sources over a counter-based generator (counter_generator.hpp), beside the documented
// generator's in relabelling_source.hpp. Each takes a generator offering
//     std::uint32_t word();  double uniform();  std::uint32_t below(std::uint32_t n);
//     void permutation(std::span<std::uint32_t>);  void shuffle(std::span<std::uint32_t>);
// and copies of it as marks (counter_generator is a small value).
//
//   permutation_relabellings  each labelling a uniform random permutation of the pool (Fisher-Yates
//                             with unbiased bounded integers, counter_generator::permutation),
//                             started afresh from pool order; its first n indices are the first
//                             side, the rest the second: every labelling keeps the observed sizes,
//                             and every one of the C(n + m, n) splits is equally likely.
//   uniform_coin_relabellings every pooled value goes to the first side when its own 53-bit
//                             uniform is below 0.5, each side keeping pool order (the coin of
//                             coin_relabellings, with 53 bits a draw instead of 15).
//   unbiased_shuffle_relabellings
//                             shuffle_sample's scheme (shuffle.hpp: each position i in turn
//                             exchanged with a position j != i, each shuffle from the order the
//                             previous one left) with j uniform on the other N - 1 positions by an
//                             unbiased bounded integer (j = below(N - 1), plus one when j >= i)
//                             instead of draw mod N redrawn while j == i.
//
// skip(k) draws and discards k labellings: the drivers call it only when asked to leave the draws
// where the full test would, which a counter generator (a stream per test) never needs.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "varnel/counter_generator.hpp"
#include "varnel/labelling.hpp"
#include "varnel/rejection.hpp"
#include "varnel/relabelling_source.hpp"

namespace varnel {

template <class Generator = counter_generator>
class permutation_relabellings {
public:
    using mark_type = Generator;

    explicit permutation_relabellings(Generator& generator) : generator_(generator) {}

    void start(std::size_t n, std::size_t m, relabelling_count)
    {
        n_ = n;
        for (std::vector<std::uint32_t>& order : orders_) order.resize(n + m);
    }

    labelling next(std::size_t slot)
    {
        std::vector<std::uint32_t>& order = orders_[slot];
        generator_.permutation(order);
        const std::span<const std::uint32_t> indices(order);
        return {indices.first(n_), indices.subspan(n_)};
    }

    void skip(std::uint64_t k)
    {
        for (std::uint64_t i = 0; i < k; ++i) generator_.permutation(orders_[0]);
    }

    mark_type mark() const { return generator_; }
    void restore(const mark_type& mark) { generator_ = mark; }

private:
    Generator& generator_;
    std::size_t n_ = 0;
    std::vector<std::uint32_t> orders_[split_batch];
};

template <class Generator = counter_generator>
class uniform_coin_relabellings {
public:
    using mark_type = Generator;

    explicit uniform_coin_relabellings(Generator& generator) : generator_(generator) {}

    void start(std::size_t n, std::size_t m, relabelling_count)
    {
        pooled_ = n + m;
        sides_.resize(split_batch * 2 * pooled_);
    }

    labelling next(std::size_t slot)
    {
        std::uint32_t* const first = sides_.data() + slot * 2 * pooled_;
        std::uint32_t* const second = first + pooled_;
        std::size_t first_size = 0;
        std::size_t second_size = 0;
        for (std::size_t i = 0; i < pooled_; ++i) {
            const std::size_t to_first = generator_.uniform() < 0.5 ? 1 : 0;
            first[first_size] = static_cast<std::uint32_t>(i);
            second[second_size] = static_cast<std::uint32_t>(i);
            first_size += to_first;
            second_size += 1 - to_first;
        }
        return {std::span<const std::uint32_t>(first, first_size), std::span<const std::uint32_t>(second, second_size)};
    }

    void skip(std::uint64_t k)
    {
        for (std::uint64_t i = 0; i < k * pooled_; ++i) generator_.uniform();
    }

    mark_type mark() const { return generator_; }
    void restore(const mark_type& mark) { generator_ = mark; }

private:
    Generator& generator_;
    std::size_t pooled_ = 0;
    std::vector<std::uint32_t> sides_; // per slot: the first side's list, then the second's
};

template <class Generator = counter_generator>
class unbiased_shuffle_relabellings {
public:
    using mark_type = Generator;

    explicit unbiased_shuffle_relabellings(Generator& generator) : generator_(generator) {}

    void start(std::size_t n, std::size_t m, relabelling_count) { orders_.start(n, m); }

    labelling next(std::size_t slot)
    {
        shuffle(orders_.carry_to(slot));
        return orders_.split(slot);
    }

    void skip(std::uint64_t k)
    {
        for (std::uint64_t i = 0; i < k; ++i) shuffle(orders_.carry_to(0));
    }

    mark_type mark() const { return generator_; }
    void restore(const mark_type& mark) { generator_ = mark; }

private:
    void shuffle(std::vector<std::uint32_t>& order)
    {
        const auto size = static_cast<std::uint32_t>(order.size());
        if (size < 2) return;
        for (std::uint32_t i = 0; i < size; ++i) {
            std::uint32_t j = generator_.below(size - 1);
            if (j >= i) ++j;
            std::swap(order[i], order[j]);
        }
    }

    Generator& generator_;
    shuffled_orders orders_;
};

static_assert(relabelling_source<permutation_relabellings<>>);
static_assert(relabelling_source<uniform_coin_relabellings<>>);
static_assert(relabelling_source<unbiased_shuffle_relabellings<>>);

} // namespace varnel
