#!/usr/bin/python3
"""varnel.test against scipy.stats.permutation_test, 999 relabellings, one thread each.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_vs_scipy.py

For KS, CvM, AD and W1 at 100 + 100 and 1000 + 1000 normal values: the seconds of one call of
each, varnel's the best of five, scipy's the best of `--repeats` (default 1: scipy's calls take
seconds). scipy 1.10's two-sample statistics take no axis, so its permutation_test calls them once
per resample (vectorized=False); AD is the A2akN scipy's anderson_ksamp computes.

Then a power study written both ways: the loop a scipy user writes (draw, permutation_test,
compare with the level, `--trials` times) against varnel.power(rvs=...) with the same callables,
for KS and AD at 50 + 50 normal values shifted by 0.5, 999 relabellings, one thread and two.
"""

import argparse
import time

import numpy as np
import pandas  # noqa: F401  (imported before timing: power() returns a DataFrame)
from scipy import stats
from scipy.stats._morestats import _anderson_ksamp_midrank

import varnel


def anderson_darling(x, y):
    z = np.sort(np.concatenate([x, y]))
    return _anderson_ksamp_midrank([x, y], z, np.unique(z), 2, np.array([len(x), len(y)]), len(z))


STATISTICS = {
    "KS": lambda x, y: stats.ks_2samp(x, y).statistic,
    "CvM": lambda x, y: stats.cramervonmises_2samp(x, y, method="asymptotic").statistic,
    "AD": anderson_darling,
    "W1": stats.wasserstein_distance,
}


def best_of(repeats, call):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=1, help="scipy calls per case (the best is shown)")
    parser.add_argument("--trials", type=int, default=100, help="trials of the power study")
    arguments = parser.parse_args()
    rng = np.random.default_rng(2024)
    print(f"{'test':<5} {'sizes':>11} {'varnel s':>10} {'scipy s':>10} {'speed-up':>9} {'p varnel':>9} {'p scipy':>8}")
    for n in (100, 1000):
        x, y = rng.normal(size=n), rng.normal(0.1, size=n)
        for test, statistic in STATISTICS.items():
            ours, mine = best_of(5, lambda: varnel.test(test, x, y, relabellings=999, seed=1))
            theirs, reference = best_of(arguments.repeats, lambda: stats.permutation_test(
                (x, y), statistic, permutation_type="independent", alternative="greater", n_resamples=999,
                vectorized=False, random_state=np.random.default_rng(1)))
            print(f"{test:<5} {f'{n} + {n}':>11} {ours:>10.5f} {theirs:>10.3f} {theirs / ours:>8.0f}x "
                  f"{mine.pvalue:>9.3f} {reference.pvalue:>8.3f}")

    power_study(arguments.trials)


def power_study(trials):
    def draws(seed, shift):
        rng = np.random.default_rng(seed)
        return lambda size: rng.normal(shift, size=size)

    print(f"\npower at 50 + 50, shift 0.5, level 0.05, {trials} trials, 999 relabellings")
    print(f"{'test':<5} {'scipy loop s':>13} {'power':>6} {'varnel 1 thread s':>18} {'varnel 2 threads s':>19} "
          f"{'power':>6} {'speed-up':>9}")
    for test in ("KS", "AD"):
        first, second = draws(1, 0.0), draws(2, 0.5)
        start = time.perf_counter()
        rejections = 0
        for _ in range(trials):
            x, y = first(50), second(50)
            result = stats.permutation_test((x, y), STATISTICS[test], permutation_type="independent",
                                            alternative="greater", n_resamples=999, vectorized=False,
                                            random_state=np.random.default_rng(1))
            rejections += result.pvalue < 0.05
        theirs = time.perf_counter() - start
        timings = []
        for threads in (1, 2):
            start = time.perf_counter()
            frame = varnel.power(rvs=(draws(1, 0.0), draws(2, 0.5)), sizes=[50], tests=[test], trials=trials,
                                 threads=threads)
            timings.append(time.perf_counter() - start)
        print(f"{test:<5} {theirs:>13.2f} {rejections / trials:>6.2f} {timings[0]:>18.3f} {timings[1]:>19.3f} "
              f"{frame['power'][0]:>6.2f} {theirs / timings[0]:>8.0f}x")


if __name__ == "__main__":
    main()
