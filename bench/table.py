#!/usr/bin/python3
"""Turns pixquill_bench --benchmark_format=json output (standard input) into
the Markdown table of the README: one line per benchmark with its median and
the ratios to its floors."""
import json
import sys

data = json.load(sys.stdin)
cols = [("median_ms", "ms", "%.1f"), ("memcpy_ms", "memcpy ms", "%.1f"), ("x_memcpy", "x memcpy", "%.2f"),
        ("touch_ms", "touch ms", "%.1f"), ("x_touch", "x touch", "%.2f"), ("touch4k_ms", "touch 4k ms", "%.0f"),
        ("x_touch4k", "x touch 4k", "%.2f"), ("peak_MB", "peak MiB", "%.0f"), ("x_need", "x need", "%.3f"), ("x_1s", "x 1 s", "%.2f")]
print("| benchmark | " + " | ".join(c[1] for c in cols) + " |")
print("|---" * (len(cols) + 1) + "|")
for b in data["benchmarks"]:
    name = b["name"].split("/iterations")[0].replace("BM_", "").replace("flat:0", "photo").replace("flat:1", "flat")
    cells = [(fmt % b[key]) if key in b else "" for key, _, fmt in cols]
    print("| " + name + " | " + " | ".join(cells) + " |")
