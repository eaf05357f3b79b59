#!/usr/bin/python3
"""Draws the rejection rates written by unisweep, jointsweep and powersweep as power curves.

    tools/plot_power.py [--trials N] [--output FILE] RESULT_FILE...

Each result file of unisweep or jointsweep (power_analysis.txt, mv_mean_shift_effect.txt,
mv_covar_scale_effect.txt) becomes one panel: the rejection rate of each test against the swept
parameter, with a shaded 95 % Wilson score band for the Monte Carlo uncertainty of a rate counted
over N trials, and the 5 % level. The kind of study is read from the header line of the file.

A powersweep CSV (NAME.csv) gives one panel per value of its second swept parameter (one panel
if it sweeps one): power against the first swept parameter, a line per test (and per level when
there are several), the Wilson bands read from its ci_low and ci_high columns, and each level
dashed. A first parameter that is not a number (sizes "10 20", a family) is placed in order.

A missing or unreadable file, or a malformed line, is refused with a message naming the file and
line, and exit status 2.
"""
import argparse
import csv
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
    "KS-first": {"color": "tab:green", "marker": "v"},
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


CSV_COLUMNS = ["test", "level", "trials", "rejections", "power", "se", "ci_low", "ci_high", "mean_relabellings"]
EXTRA_COLOURS = ["tab:purple", "tab:brown", "tab:pink", "tab:gray", "tab:olive", "tab:cyan"]
EXTRA_MARKERS = ["v", "P", "X", "*", "<", ">"]


def number_or_none(text):
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def parse_csv(path):
    """Reads a powersweep CSV: returns a list of panels, each (title, x label, rows)."""
    try:
        with open(path, encoding="utf-8", newline="") as file:
            lines = list(csv.reader(file))
    except (OSError, UnicodeDecodeError) as error:
        raise InputError(f"{path}: cannot be read: {getattr(error, 'strerror', None) or error}")
    if not lines or lines[0][-len(CSV_COLUMNS):] != CSV_COLUMNS:
        raise InputError(f"{path}:1: expected a powersweep header ending with {','.join(CSV_COLUMNS)}")
    header = lines[0]
    swept = header[:len(header) - len(CSV_COLUMNS)]
    if len(swept) > 2:
        raise InputError(f"{path}:1: at most two swept parameters, found {len(swept)}")
    rows = []
    for number, fields in enumerate(lines[1:], start=2):
        if not fields:
            continue
        if len(fields) != len(header):
            raise InputError(f"{path}:{number}: expected {len(header)} fields, found {len(fields)}")
        row = dict(zip(header, fields))
        for key in ("level", "power", "ci_low", "ci_high"):
            value = number_or_none(row[key])
            if value is None or not 0 <= value <= 1:
                raise InputError(f"{path}:{number}: {key} must be a number from 0 to 1, not {row[key]!r}")
            row[key] = value
        rows.append(row)
    if not rows:
        raise InputError(f"{path}: no result rows after the header")

    name = os.path.splitext(os.path.basename(path))[0]
    if len(swept) < 2:
        return [(name, swept[0] if swept else "", swept[0] if swept else None, rows)]
    panels = []
    for value in dict.fromkeys(row[swept[1]] for row in rows):
        panel_rows = [row for row in rows if row[swept[1]] == value]
        panels.append((f"{name}: {swept[1]} = {value}", swept[0], swept[0], panel_rows))
    return panels


def plot_csv_panel(axes, title, xlabel, column, rows):
    """Draws one panel of a powersweep CSV: a line and a Wilson band per test and level."""
    values = [row[column] for row in rows] if column else ["" for _ in rows]
    numeric = all(number_or_none(value) is not None for value in values)
    order = list(dict.fromkeys(values))
    if numeric:
        order.sort(key=float)
    position = {value: (float(value) if numeric else index) for index, value in enumerate(order)}
    levels = list(dict.fromkeys(row["level"] for row in rows))
    tests = list(dict.fromkeys(row["test"] for row in rows))
    line_styles = ["-", ":", "-.", (0, (5, 1))]
    for t, test in enumerate(tests):
        style = STYLES.get(test, {"color": EXTRA_COLOURS[t % len(EXTRA_COLOURS)],
                                  "marker": EXTRA_MARKERS[t % len(EXTRA_MARKERS)]})
        for l, level in enumerate(levels):
            points = sorted((position[value], row) for value, row in zip(values, rows)
                            if row["test"] == test and row["level"] == level)
            x = [p for p, _ in points]
            axes.fill_between(x, [r["ci_low"] for _, r in points], [r["ci_high"] for _, r in points],
                              color=style["color"], alpha=0.18, linewidth=0)
            label = test if len(levels) == 1 else f"{test}, level {level:g}"
            axes.plot(x, [r["power"] for _, r in points], label=label, color=style["color"],
                      marker=style["marker"], linestyle=line_styles[l % len(line_styles)],
                      markersize=5, linewidth=1.5, clip_on=False, zorder=3)
    for level in levels:
        axes.axhline(level, color="0.35", linestyle="--", linewidth=1)
    if numeric:
        xs = [float(value) for value in order]
        if min(xs) > 0 and max(xs) >= 10 * min(xs):
            axes.set_xscale("log")
            axes.xaxis.set_major_formatter(ScalarFormatter())
            axes.xaxis.set_minor_formatter(NullFormatter())
    else:
        axes.set_xticks(range(len(order)))
        axes.set_xticklabels(order)
    axes.set_ylim(0, 1)
    axes.set_xlabel(xlabel)
    axes.set_ylabel("rejection rate")
    axes.set_title(title)
    axes.grid(True, which="major", color="0.9")
    handles, labels = axes.get_legend_handles_labels()
    handles.append(Patch(color="0.6", alpha=0.35, linewidth=0))
    labels.append("95 % Wilson band")
    axes.legend(handles, labels, loc="best", fontsize="small", framealpha=0.9)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Draws power curves from the result files of unisweep, jointsweep and powersweep.")
    parser.add_argument("files", nargs="+", metavar="RESULT_FILE",
                        help="power_analysis.txt, mv_mean_shift_effect.txt, mv_covar_scale_effect.txt "
                             "or a powersweep NAME.csv")
    parser.add_argument("--trials", type=int, default=1000, metavar="N",
                        help="trials behind each rate of unisweep's and jointsweep's files, for the "
                             "uncertainty bands (default: 1000; a powersweep CSV carries its own bands)")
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
    panels_to_draw = []
    try:
        for path in arguments.files:
            if path.endswith(".csv"):
                for title, xlabel, column, rows in parse_csv(path):
                    panels_to_draw.append(lambda axes, t=title, x=xlabel, c=column, r=rows:
                                          plot_csv_panel(axes, t, x, c, r))
            else:
                kind, values, rates = parse(path)
                panels_to_draw.append(lambda axes, k=kind, v=values, r=rates:
                                      plot_panel(axes, k, v, r, arguments.trials))
    except InputError as error:
        print(f"plot_power.py: {error}", file=sys.stderr)
        return 2

    count = len(panels_to_draw)
    figure, panels = plt.subplots(1, count, figsize=(5.4 * count, 4.6), squeeze=False)
    for axes, draw in zip(panels[0], panels_to_draw):
        draw(axes)
    figure.tight_layout()
    try:
        figure.savefig(arguments.output, dpi=120)
    except OSError as error:
        print(f"plot_power.py: cannot write {arguments.output}: {error.strerror or error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
