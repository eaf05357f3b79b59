#!/usr/bin/python3
"""Draws the rejection rates written by unisweep and jointsweep as power curves.

    tools/plot_power.py [--trials N] [--output FILE] RESULT_FILE...

Each result file (power_analysis.txt, mv_mean_shift_effect.txt, mv_covar_scale_effect.txt) becomes
one panel: the rejection rate of each test against the swept parameter, with a shaded 95 % Wilson
score band for the Monte Carlo uncertainty of a rate counted over N trials, and the 5 % level.
The kind of study is read from the header line of the file. A missing or unreadable file, or a
malformed line, is refused with a message naming the file and line, and exit status 2.
"""
import argparse
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend must be chosen first)
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FixedLocator, NullFormatter, ScalarFormatter  # noqa: E402

SIGNIFICANCE_LEVEL = 0.05
Z_95 = 1.959963984540054  # the 97.5 % quantile of the standard normal distribution

# The kinds of result file, by the first word of the header: the names of the rate columns, the
# label of the x axis, the title of the panel and a corner of it that the curves leave free.
STUDIES = {
    "sigma2": {
        "tests": ["H", "E", "KS", "NN"],
        "xlabel": "standard deviation of the second sample",
        "title": "One dimension: N(0, 1) against N(0, s²)",
        "legend": "upper left",
    },
    "mean_shift": {
        "tests": ["H", "E", "NN"],
        "xlabel": "distance between the means",
        "title": "Three dimensions: N(0, I) against a shifted mean",
        "legend": "center right",
    },
    "covar_scale": {
        "tests": ["H", "E", "NN"],
        "xlabel": "variance of the alternative",
        "title": "Three dimensions: N(0, I) against N(0, c·I)",
        "legend": "upper left",
    },
}

# One colour and marker per test, the same in every panel.
STYLES = {
    "H": {"color": "tab:blue", "marker": "o"},
    "E": {"color": "tab:orange", "marker": "s"},
    "KS": {"color": "tab:green", "marker": "^"},
    "NN": {"color": "tab:red", "marker": "D"},
}


class InputError(Exception):
    """A result file that cannot be read or does not have the expected form."""


def parse(path):
    """Reads one result file: returns (kind, parameter values, {test: rates})."""
    try:
        with open(path, encoding="utf-8") as file:
            lines = file.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise InputError(f"{path}: cannot be read: {getattr(error, 'strerror', None) or error}")

    if not lines or not lines[0].startswith("#") or not lines[0][1:].split():
        raise InputError(f"{path}:1: expected a header line starting with '#'")
    kind = lines[0][1:].split()[0]
    if kind not in STUDIES:
        known = ", ".join(STUDIES)
        raise InputError(f"{path}:1: unknown kind of study '{kind}' (expected one of {known})")

    tests = STUDIES[kind]["tests"]
    values = []
    rates = {test: [] for test in tests}
    for number, line in enumerate(lines[1:], start=2):
        if not line.strip():
            continue
        fields = line.split()
        if len(fields) != 1 + len(tests):
            raise InputError(f"{path}:{number}: expected {1 + len(tests)} numbers, found {len(fields)}: {line!r}")
        try:
            numbers = [float(field) for field in fields]
        except ValueError:
            raise InputError(f"{path}:{number}: not a number in {line!r}") from None
        value, line_rates = numbers[0], numbers[1:]
        if not math.isfinite(value) or value <= 0:
            raise InputError(f"{path}:{number}: the parameter must be a positive number: {line!r}")
        if not all(0 <= rate <= 1 for rate in line_rates):
            raise InputError(f"{path}:{number}: a rejection rate must lie between 0 and 1: {line!r}")
        values.append(value)
        for test, rate in zip(tests, line_rates):
            rates[test].append(rate)
    if not values:
        raise InputError(f"{path}: no result lines after the header")
    return kind, values, rates


def wilson_interval(rate, trials, z=Z_95):
    """The Wilson score interval (low, high) for a proportion `rate` observed in `trials` trials."""
    denominator = 1 + z * z / trials
    centre = (rate + z * z / (2 * trials)) / denominator
    half_width = z / denominator * math.sqrt(rate * (1 - rate) / trials + z * z / (4 * trials * trials))
    return max(0.0, centre - half_width), min(1.0, centre + half_width)


def plot_panel(axes, kind, values, rates, trials):
    """Draws one study: a line with markers and a shaded band per test, and the 5 % level."""
    study = STUDIES[kind]
    order = sorted(range(len(values)), key=values.__getitem__)
    x = [values[i] for i in order]
    for test in study["tests"]:
        y = [rates[test][i] for i in order]
        bands = [wilson_interval(rate, trials) for rate in y]
        style = STYLES[test]
        axes.fill_between(x, [low for low, _ in bands], [high for _, high in bands],
                          color=style["color"], alpha=0.18, linewidth=0)
        axes.plot(x, y, label=test, color=style["color"], marker=style["marker"],
                  markersize=5, linewidth=1.5, clip_on=False, zorder=3)
    axes.axhline(SIGNIFICANCE_LEVEL, color="0.35", linestyle="--", linewidth=1, label="5 % level")

    axes.set_xscale("log")
    low, high = min(x) / 1.08, max(x) * 1.08
    axes.set_xlim(low, high)
    axes.xaxis.set_major_locator(FixedLocator([t for t in (0.5, 1, 2, 5, 10) if low <= t <= high]))
    axes.xaxis.set_major_formatter(ScalarFormatter())
    axes.xaxis.set_minor_formatter(NullFormatter())
    axes.set_ylim(0, 1)
    axes.set_xlabel(study["xlabel"])
    axes.set_ylabel("rejection rate")
    axes.set_title(study["title"])
    axes.grid(True, which="major", color="0.9")

    handles, labels = axes.get_legend_handles_labels()
    handles.append(Patch(color="0.6", alpha=0.35, linewidth=0))
    labels.append(f"95 % Wilson band, {trials} trials")
    axes.legend(handles, labels, loc=study["legend"], fontsize="small", framealpha=0.9)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Draws power curves from the result files of unisweep and jointsweep.")
    parser.add_argument("files", nargs="+", metavar="RESULT_FILE",
                        help="power_analysis.txt, mv_mean_shift_effect.txt or mv_covar_scale_effect.txt")
    parser.add_argument("--trials", type=int, default=1000, metavar="N",
                        help="trials behind each rate, for the uncertainty bands (default: 1000)")
    parser.add_argument("--output", default="power_curves.png", metavar="FILE",
                        help="the picture to write, .png or .svg (default: power_curves.png)")
    arguments = parser.parse_args(argv)
    if arguments.trials < 1:
        parser.error("--trials must be a positive whole number")
    if os.path.splitext(arguments.output)[1].lower() not in (".png", ".svg"):
        parser.error("--output must name a .png or .svg file")
    return arguments


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        studies = [parse(path) for path in arguments.files]
    except InputError as error:
        print(f"plot_power.py: {error}", file=sys.stderr)
        return 2

    figure, panels = plt.subplots(1, len(studies), figsize=(5.4 * len(studies), 4.6), squeeze=False)
    for axes, (kind, values, rates) in zip(panels[0], studies):
        plot_panel(axes, kind, values, rates, arguments.trials)
    figure.tight_layout()
    try:
        figure.savefig(arguments.output, dpi=120)
    except OSError as error:
        print(f"plot_power.py: cannot write {arguments.output}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
