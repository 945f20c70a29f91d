#!/usr/bin/python3
"""The layers depend one way, and their #include lines say so.

base/ (what every layer shares: safe output, budget, allocator, signals,
vector probe, progress, the error word) includes nothing of ours but itself;
tga/ (the codec) nothing but base/ and itself; formats/ (the table of
formats, beside the codec) nothing but base/, tga/ and itself; ops/ (the
model and the operations, reading and writing files through formats/)
nothing of tga/, view/, app/ or batch/; view/ nothing of app/
or batch/; app/ nothing of batch/; batch/ nothing of view/ or app/. Only view/ and app/ include the toolkit.
Inside a folder the modules (a source and its header, foo.cpp and foo.h, are
one) include one another in no circle either: a module that needs another's
part while that one needs its own shows a part in the wrong place. A header
without a source of its name is a part of the modules that include it, and
app/commands.h, the editor's one header that every source of app/ fills in,
is no module's.
Fails naming every #include that crosses the wrong way, every circle, and
when a layer has no sources at all (a moved folder must not pass unseen).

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
# Headers that declare what many sources of their folder define.
SHARED_HEADERS = {"app/commands.h"}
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


def module_of(path):
    """foo.h and foo.cpp of a folder are the module foo of it."""
    return os.path.splitext(path)[0]


def circles(layer, sources):
    """The circles of includes between the modules of one folder, each as the
    list of its modules."""
    root = os.path.join(SOURCE, layer)
    modules = {module_of(os.path.relpath(p, root)) for p in sources if p.endswith((".c", ".cpp"))}
    edges = {}
    for path in sources:
        here = module_of(os.path.relpath(path, root))
        if here not in modules or f"{layer}/{os.path.relpath(path, root)}" in SHARED_HEADERS:
            continue
        edges.setdefault(here, set())
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = INCLUDE.match(line)
                if not m or m.group(1) != '"' or not m.group(2).startswith(layer + "/"):
                    continue
                if m.group(2) in SHARED_HEADERS:
                    continue
                there = module_of(m.group(2)[len(layer) + 1:])
                if there != here and there in modules:
                    edges[here].add(there)
    found, state, stack = [], {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                found.append(stack[stack.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node)
    return found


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
        for circle in circles(layer, sources):
            print(f"FAIL: {layer}/ includes in a circle: " + " -> ".join(circle))
            bad += 1
    if bad:
        print(bad, "includes cross the layers the wrong way or go in a circle")
        return 1
    print("every include keeps to its layer, and none goes in a circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
