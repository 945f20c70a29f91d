#!/usr/bin/python3
"""The layers depend one way, and their #include lines say so.

base/ (what every layer shares: safe output, budget, allocator, signals,
vector probe, progress, the error word) includes nothing of ours but itself;
tga/ (the codec) nothing but base/ and itself; formats/ (the table of
formats, beside the codec) nothing but base/, tga/ and itself; ops/ (the
model and the operations, reading and writing files through formats/)
nothing of tga/, view/, app/ or batch/; view/ nothing of app/
or batch/; app/ nothing of batch/; batch/ nothing of view/ or app/. Only view/ and app/ include the toolkit.
Fails naming every #include that crosses the wrong way, and when a layer has
no sources at all (a moved folder must not pass unseen).

Environment: PIXQUILL_SOURCE_DIR, the project (default: two folders up).
"""
import os
import re
import sys

SOURCE = os.environ.get("PIXQUILL_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")

# layer: (the folders of ours it may include, whether it may include the toolkit)
ALLOWED = {
    "base": ({"base"}, False),
    "tga": ({"base", "tga"}, False),
    "formats": ({"base", "tga", "formats"}, False),
    "ops": ({"base", "formats", "ops"}, False),
    "view": ({"base", "tga", "formats", "ops", "view"}, True),
    "app": ({"base", "tga", "formats", "ops", "view", "app"}, True),
    "batch": ({"base", "tga", "formats", "ops", "batch"}, False),
}
OURS = set(ALLOWED)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def crossings(layer, path):
    folders, toolkit = ALLOWED[layer]
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(2)
            top = name.split("/")[0]
            if m.group(1) == '"' and "/" in name and top in OURS and top not in folders:
                yield number, f"{layer}/ must not include {name}"
            elif top in ("FL", "Fl") and not toolkit:
                yield number, f"{layer}/ must not include the toolkit ({name})"


def main():
    bad = 0
    for layer in ALLOWED:
        root = os.path.join(SOURCE, layer)
        sources = []
        for folder, _, files in os.walk(root):
            sources += [os.path.join(folder, n) for n in files if n.endswith((".h", ".hpp", ".c", ".cpp"))]
        if not sources:
            print(f"FAIL: {layer}/ has no sources")
            bad += 1
        for path in sorted(sources):
            for number, what in crossings(layer, path):
                print(f"FAIL: {os.path.relpath(path, SOURCE)}:{number}: {what}")
                bad += 1
    if bad:
        print(bad, "includes cross the layers the wrong way")
        return 1
    print("every include keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
