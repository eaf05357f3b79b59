#pragma once
// The search of a study's [search] table: for every test and level, the smallest value of the
// parameter on its grid (search_grid, design.hpp) whose power reaches target_power: the smallest
// first-sample size, or the smallest value of a sample's key (the minimum detectable effect at
// the design's sizes).
//
// Assumed: the power grows with the parameter over [smallest, largest] (more data, a larger
// shift). The search finds where the estimated power crosses the target; a parameter whose power
// falls as it grows (a scale below 1, a correlation) must be searched over a range where it rises.
//
// Common random numbers: trial t at every value of the grid draws its samples from the counter
// generator's stream (seed, study, point, t, 0) and each test's relabellings from (seed, study,
// point, t, the test's registry number), where the point's word is that of the study without
// the searched value (the same at every value). So neighbouring values see related samples: with
// draw_order = "alternating" and equal sizes, the first n points of each sample of trial t are
// the same at every size from n up; with unequal sizes or "first-then-second" the samples of
// different sizes share a part of their draws only; a numeric key (a shift, a scale) transforms
// the same standard draws. Comparisons between neighbouring values are then far less noisy than
// independent runs.
//
// The search, on the grid's steps 0 (smallest) to K (largest), the power at a step estimated
// from the trials 0, 1, 2, ... in blocks of search_block trials (most_search_blocks at most):
//   - full(k): the power at step k from the design's `trials`; "reached" is power >= target.
//   - probe(k): the blocks run in order until the Wilson interval at z = probe_z (3: a wrong
//     early call has probability about 0.13 % per look) lies wholly above the target (reached)
//     or wholly below it (not reached); after all `trials` trials, as full(k).
//   - If full(K) does not reach the target: not reached. If full(0) does: reached at smallest.
//   - Otherwise bisection by probe between the last steps known by full() below and above the
//     target; the candidate k is then confirmed by full(k) and full(k - 1). Where full(k) falls
//     short (an early probe was wrong), k becomes the known step below and the bisection
//     resumes above it; where full(k - 1) already reaches the target, k - 1 becomes the known
//     step above and the bisection resumes below it. Each such step narrows the known bracket,
//     so the search ends, with full(k) >= target > full(k - 1) at the design's trials.
// Every count is that of whole blocks of trials in their order, and a trial's outcome depends
// on nothing but its key: the result is the same on any number of threads. Each block's counts
// are kept per step and test, so a step probed again, or confirmed, runs no trial twice.
//
// Results (NAME.search.csv), one row per test and level:
//   test, level, target_power,
//   PARAMETER (the value found, named as the parameter: "sizes" written "64 64", or e.g.
//   "second.shift"), power, se, ci_low, ci_high (at the design's trials, as in NAME.csv),
//   below_PARAMETER, below_power, below_se, below_ci_low, below_ci_high (the step below),
//   trials (the design's), outcome:
//     found        the value reaches the target and the step below does not
//     at_smallest  smallest already reaches it: the below_ columns are empty
//     not_reached  largest does not reach it: the value and its four columns are empty, and the
//                  below_ columns hold largest, the farthest the search went
// Numbers are written as in NAME.csv (shortest round-trip text).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "powersweep/design.hpp"

namespace powersweep {

// The trials of a block of a probe (more where the design's trials would make more than
// most_search_blocks blocks), and the width of its early interval.
inline constexpr std::uint32_t search_block = 100;
inline constexpr std::uint32_t most_search_blocks = 1000;
inline constexpr double probe_z = 3.0;

enum class search_outcome { found, at_smallest, not_reached };

// The power at one step of the grid from the design's trials.
struct search_measure {
    std::string value; // the value's column text
    std::uint32_t trials = 0;
    std::uint32_t rejections = 0;
};

struct search_row {
    std::string test;
    double level = 0.0;
    double target_power = 0.0;
    search_outcome outcome = search_outcome::found;
    std::optional<search_measure> found;
    std::optional<search_measure> below;
    std::uint32_t trials = 0;
};

std::string search_csv_header(const study_design& study);
std::string search_csv_line(const search_row& row);

// Runs the search of a study with [search] on `threads` worker threads; each row is passed to
// `row` as soon as it is known, in the order of the study's tests and then its levels.
void run_search(const study_design& study, unsigned int threads, const std::function<void(const search_row&)>& row);

} // namespace powersweep
