#!/usr/bin/env python3
"""Draws effective G multiply-adds per second against n from bench_multiply's JSON.

    bench/chart.py RESULTS.json CHART.png [LABEL]

RESULTS.json is what `bench_multiply --benchmark_format=json` prints (or
writes with --benchmark_out). The square products `multiply/<impl>/<n>` are
plotted, one line per implementation, n on a log scale, from their "GMAC/s"
counter (n^3 per second, whatever the method executes); beside them, in a
second panel, the kernel paths' plans `multiply_path/<path>-<plan>/<n>`
(plain tiles and Winograd's without Strassen levels, and the program's
own plan with them). With repetitions, the
median aggregate is used. The picture is drawn by gnuplot (Debian package
gnuplot-nox), with LABEL (the machine, date and commit the figures are
from) above the panels. Prints the tables it plotted.

Every series keeps its own colour and point type whichever others a run
has, so two charts compare at a glance: the implementations of the first
panel each a colour of their own; in the second, a colour family per path
(portable green, avx2 blue, avx512 red, a shade per plan) and a point type
per plan. A name outside these tables takes a grey and a point type of its
own, from its name alone.
"""

import json
import os
import subprocess
import sys
import tempfile
import zlib

ORDER = ["matcalc", "ikj", "ijk", "eigen"]

# Series -> (colour, gnuplot point type). Filled square 5, circle 7,
# triangle 9, diamond 13; open ones for the loops.
STYLES = {
    "matcalc": ("#7b2cbf", 7),
    "ikj": ("#b8860b", 6),
    "ijk": ("#8b4513", 4),
    "eigen": ("#008b8b", 9),
}
PLAN_POINTS = {"plain": 5, "winograd": 7, "winograd_held": 9, "strassen": 13}
PATH_SHADES = {  # one shade a plan, in PLAN_POINTS' order: light to dark
    "portable": ["#a1d99b", "#41ab5d", "#006d2c", "#00300f"],
    "avx2": ["#9ecae1", "#4292c6", "#08519c", "#041f4a"],
    "avx512": ["#fcae91", "#fb6a4a", "#cb181d", "#5c0008"],
    "neon": ["#fdd0a2", "#fd8d3c", "#d94801", "#6b2503"],
}
for _path, _shades in PATH_SHADES.items():
    for _shade, (_plan, _point) in zip(_shades, PLAN_POINTS.items()):
        STYLES[f"{_path}-{_plan}"] = (_shade, _point)
SPARE_COLOURS = ["#525252", "#737373", "#969696", "#252525"]
SPARE_POINTS = [1, 2, 3, 8, 10, 11, 12]


def style(name):
    """The colour and point type of one series: the same in every run."""
    if name in STYLES:
        return STYLES[name]
    h = zlib.crc32(name.encode("utf-8"))
    return SPARE_COLOURS[h % len(SPARE_COLOURS)], SPARE_POINTS[h // len(SPARE_COLOURS) % len(SPARE_POINTS)]


def read_points(path, family, counter="GMAC/s"):
    """{impl: {n: value}} of the benchmarks <family>/<impl>/<n>: the median
    aggregate where there is one, else the median of the runs."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    points = {}  # impl -> {n: GMAC/s}
    medians = {}
    for b in data.get("benchmarks", []):
        parts = b.get("run_name", b["name"]).split("/")
        if len(parts) != 3 or parts[0] != family or counter not in b:
            continue
        impl, n = parts[1], int(parts[2])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians.setdefault(impl, {})[n] = b[counter]
        else:
            points.setdefault(impl, {}).setdefault(n, []).append(b[counter])
    result = {}
    for impl, runs in points.items():
        result[impl] = {n: sorted(v)[len(v) // 2] for n, v in runs.items()}
    for impl, values in medians.items():
        result.setdefault(impl, {}).update(values)
    return result


def print_table(points, impls, sizes):
    print("| n | " + " | ".join(impls) + " |")
    print("|---:|" + "---:|" * len(impls))
    for n in sizes:
        cells = [f"{points[i][n]:.2f}" if n in points[i] else "" for i in impls]
        print(f"| {n} | " + " | ".join(cells) + " |")


def panel(points, impls, title, tmp):
    """The gnuplot commands of one panel."""
    sizes = sorted({n for i in impls for n in points[i]})
    plots = []
    for impl in impls:
        data = os.path.join(tmp, impl + ".dat")
        with open(data, "w", encoding="utf-8") as f:
            for n in sorted(points[impl]):
                f.write(f"{n} {points[impl][n]}\n")
        colour, point = style(impl)
        plots.append(f"'{data}' using 1:2 with linespoints lw 2 lc rgb '{colour}' pt {point} ps 1.2 title '{impl}' noenhanced")
    return [
        f"set title '{title}'",
        "set xlabel 'n'",
        "set ylabel 'G multiply-adds (n^3) per second'",
        "set logscale x 2",
        f"set xtics ({', '.join(str(n) for n in sizes)})",
        f"set xrange [{sizes[0] / 1.25}:{sizes[-1] * 1.25}]",
        "set yrange [0:*]",
        "set grid",
        "set key below",
        "plot " + ", ".join(plots),
    ]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: chart.py RESULTS.json CHART.png [LABEL]")
    results, chart = sys.argv[1], sys.argv[2]
    label = sys.argv[3].replace("'", "") if len(sys.argv) == 4 else ""
    points = read_points(results, "multiply")
    paths = read_points(results, "multiply_path")
    if not points and not paths:
        sys.exit(f"chart.py: no multiply/<impl>/<n> results with a GMAC/s counter in {results}")
    impls = [i for i in ORDER if i in points] + sorted(i for i in points if i not in ORDER)
    plans = sorted(paths)
    panels = [(points, impls, "n x n times n x n, int32, one core"),
              (paths, plans, "the kernel paths by plan")]
    panels = [p for p in panels if p[1]]
    for values, names, _ in panels:
        print_table(values, names, sorted({n for v in values.values() for n in v}))

    with tempfile.TemporaryDirectory() as tmp:
        script = [
            f"set terminal pngcairo size {700 * len(panels)},640 font ',11'",
            f"set output '{chart}'",
            f"set multiplot layout 1,{len(panels)} title '{label}'",
        ]
        for values, names, title in panels:
            script += panel(values, names, title, tmp)
        script.append("unset multiplot")
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    print(f"chart: {chart}")


if __name__ == "__main__":
    main()
