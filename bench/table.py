#!/usr/bin/python3
"""Turns pixquill_bench --benchmark_format=json output (standard input) into
the Markdown tables of bench/README.md: the codec beside its I/O floors, then the
operations beside their memory floors; one line per benchmark with its
median and the ratios to its floors."""
import json
import sys

data = json.load(sys.stdin)
codec_cols = [("median_ms", "ms", "%.1f"), ("io_ms", "read/write ms", "%.1f"), ("x_io", "x read/write", "%.2f"),
              ("warm_ms", "warm read ms", "%.1f"), ("x_warm", "x warm read", "%.2f"),
              ("touch_ms", "touch ms", "%.1f"), ("x_touch", "x touch", "%.2f"), ("file_MB", "file MiB", "%.0f")]
op_cols = [("median_ms", "ms", "%.1f"), ("memcpy_ms", "memcpy ms", "%.1f"), ("x_memcpy", "x memcpy", "%.2f"),
           ("touch_ms", "touch ms", "%.1f"), ("x_touch", "x touch", "%.2f"), ("touch4k_ms", "touch 4k ms", "%.0f"),
           ("x_touch4k", "x touch 4k", "%.2f"), ("peak_MB", "peak MiB", "%.0f"), ("x_need", "x need", "%.3f"),
           ("plain_ms", "plain C ms", "%.0f"), ("x_plain", "x plain C", "%.2f")]


def name_of(b):
    return b["name"].split("/iterations")[0].replace("BM_", "").replace("flat:0", "photo").replace("flat:1", "flat")


def table(rows, cols):
    print("| benchmark | " + " | ".join(c[1] for c in cols) + " |")
    print("|---" * (len(cols) + 1) + "|")
    for b in rows:
        cells = [(fmt % b[key]) if key in b else "" for key, _, fmt in cols]
        print("| " + name_of(b) + " | " + " | ".join(cells) + " |")


codec = [b for b in data["benchmarks"] if name_of(b).startswith(("Decode", "Encode"))]
ops = [b for b in data["benchmarks"] if b not in codec]
if codec:
    table(codec, codec_cols)
if codec and ops:
    print()
if ops:
    table(ops, op_cols)
