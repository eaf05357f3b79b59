"""Two-sample tests with permutation p-values, and power studies, from the C++ library varnel.

    >>> import numpy as np, varnel
    >>> rng = np.random.default_rng(1)
    >>> r = varnel.test("AD", rng.normal(size=100), rng.normal(0.5, size=100), seed=7)
    >>> r.statistic, r.pvalue

test() runs one test (tests() lists them); power() runs a powersweep design in this process.
Every result depends on the seed alone: the same numbers for any number of threads.
"""

import csv
import dataclasses
import io
import operator
import os

import numpy as np

from . import _varnel

__all__ = ["test", "tests", "power", "TestResult"]

_UINT32_MAX = 4294967295


@dataclasses.dataclass(frozen=True)
class TestResult:
    """The result of test(): scipy's names (statistic, pvalue) and the library's.

    relabellings: the labellings counted (every distinct one where exact);
    extreme_count: those at least as extreme as the observed statistic, in the test's tail;
    exact: the p-value is over every distinct size-preserving labelling;
    tail: "upper" or "lower", the tail of the statistic that counts as extreme.
    """

    test: str
    statistic: float
    pvalue: float
    relabellings: int
    extreme_count: int
    exact: bool
    tail: str


def _whole_number(name, value, lowest, highest):
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}") from None
    if not lowest <= number <= highest:
        raise ValueError(f"{name} = {number}: must be between {lowest} and {highest}")
    return number


def _sample(values, name):
    """values as a C-contiguous float64 array of shape (n,) or (n, d), converted once."""
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{name} must be an array of real numbers, not {type(values).__name__}")
    array = np.asarray(values)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"{name} must be an array of real numbers, not of dtype {array.dtype}")
    if array.ndim not in (1, 2):
        raise ValueError(f"{name} must have shape (n,) or (n, d), not {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float64)


def test(test, x, y, *, relabellings=999, seed=0, threads=1, relabelling="permutation", p_value="plus-one"):
    """Runs the two-sample test `test` (a name of tests()) on x and y.

    x, y: array-likes of shape (n,) (one dimension) or (n, d) (n points of d coordinates), any real
    dtype and memory order; converted once to C-contiguous float64.
    relabellings: B, the random relabellings (1 to 4294967295); where every distinct labelling fits
    in B (C(n + m, n) <= B, permutation only), all of them are counted and the p-value is exact.
    seed: 0 to 4294967295; the relabellings depend on it (and the test) alone, not on `threads`.
    relabelling: "permutation" (n of the pooled points go to the first sample, as
    scipy.stats.permutation_test) or "coin" (each point to either side by a fair coin).
    p_value: "plus-one", (c + 1) / (B + 1), or "fraction", c / B, with c the relabellings at least
    as extreme as the observed statistic.

    Returns a TestResult (statistic, pvalue, relabellings, extreme_count, exact, test, tail).
    Raises ValueError for what the test refuses (an unknown test, NaN or infinite values, an empty
    sample, samples of different dimensions, ...) and TypeError for values that are not real numbers.
    """
    if not isinstance(test, str):
        raise TypeError(f"test must be a test's name (str), not {type(test).__name__}")
    for name, value in (("relabelling", relabelling), ("p_value", p_value)):
        if not isinstance(value, str):
            raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    first = _sample(x, "x")
    second = _sample(y, "y")
    result = _varnel.two_sample_test(
        test,
        first,
        second,
        _whole_number("relabellings", relabellings, 1, _UINT32_MAX),
        _whole_number("seed", seed, 0, _UINT32_MAX),
        _whole_number("threads", threads, 1, _UINT32_MAX),
        relabelling,
        p_value,
    )
    return TestResult(**result)


def tests():
    """The registered tests: name, the dimensions served ("1" or "any"), the tail that is extreme
    in dimension 1 and above it, the largest pool served (None: no bound of its own) and a summary.

    A pandas DataFrame where pandas is installed, else a list of dicts.
    """
    rows = _varnel.tests()
    try:
        import pandas
    except ImportError:
        return rows
    return pandas.DataFrame(rows)


def _rows(text):
    """The rows of a CSV text as dicts, numbers as int or float (shortest round-trip text)."""

    def number(value):
        for kind in (int, float):
            try:
                return kind(value)
            except ValueError:
                pass
        return value

    return [{key: number(value) for key, value in row.items()} for row in csv.DictReader(io.StringIO(text))]


def power(design, *, trials=None, seed=None, threads=None, progress=False):
    """Runs a powersweep design in this process, on worker threads, and returns its rows.

    design: a TOML design file's path, or a dict of the same keys (a list of dicts under "study"
    for several studies; without "name" the study is called "design").
    trials, seed: replace the key of every study, as powersweep's --trials and --seed.
    threads: worker threads (default: every hardware thread); the rows do not depend on it.
    progress: True shows a tqdm bar.

    Returns the rows of powersweep's NAME.csv for the same design and seed, with the same columns
    and numbers: a pandas DataFrame where pandas is installed, else a list of dicts. With several
    studies, their rows one after another with a first column `study` naming each.
    Raises ValueError for a design that cannot run (the message names the key and value),
    KeyboardInterrupt on Ctrl-C (the run stops; nothing is returned).
    """
    if isinstance(design, dict):
        source = design
    elif isinstance(design, (str, os.PathLike)):
        source = os.fspath(design)
        if not isinstance(source, str):
            source = os.fsdecode(source)
    else:
        raise TypeError(f"design must be a path or a dict, not {type(design).__name__}")
    if trials is not None:
        trials = _whole_number("trials", trials, 1, _UINT32_MAX)
    if seed is not None:
        seed = _whole_number("seed", seed, 0, _UINT32_MAX)
    if threads is not None:
        threads = _whole_number("threads", threads, 1, _UINT32_MAX)
    bar = None
    report = None
    if progress:
        from tqdm import tqdm

        bar = tqdm(unit="trial")

        def report(done, total, study):
            bar.total = total
            bar.set_description(study, refresh=False)
            bar.update(done - bar.n)

    try:
        studies = _varnel.power(source, trials, seed, threads, report)
    finally:
        if bar is not None:
            bar.close()
    try:
        import pandas
    except ImportError:
        pandas = None
    several = len(studies) > 1
    if pandas is None:
        rows = []
        for name, text in studies:
            rows += [({"study": name} | row) if several else row for row in _rows(text)]
        return rows
    frames = []
    for name, text in studies:
        frame = pandas.read_csv(io.StringIO(text), float_precision="round_trip", keep_default_na=False)
        if several:
            frame.insert(0, "study", name)
        frames.append(frame)
    return pandas.concat(frames, ignore_index=True) if several else frames[0]
