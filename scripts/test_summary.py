#!/usr/bin/python3
"""Reads the JUnit files that ctest wrote (--output-junit) and the fuzzing's
results, and prints one summary of the run: which vector levels the kernel
tests ran and which this processor could not; every test or part of a test
that was skipped, with its reason; every retry a test made (its output's
lines "retry: ...": the X server's start and the editor's first connection
to it are the only causes retried); every failure; the tests left to
`scripts/test.sh --deep`; and the counts of each tree: passed, failed,
skipped, retried.

Usage: scripts/test_summary.py [--deep-only NAMES.txt] [--fuzz RESULTS.txt] NAME=JUNIT.xml...
  NAME         the build's folder; a JUnit file that is missing counts as
               a tree whose tests did not run (its build failed)
  --deep-only  a file of the names of the tests that `ctest -L deep` lists,
               which this run left out
  --fuzz       lines "TARGET passed|failed DETAIL" that scripts/fuzz.sh wrote
Exit status 0 when nothing failed, 1 otherwise.
"""
import re
import sys
import xml.etree.ElementTree as ET


def gtest_skips(out):
    # "file:line: Skipped" then the reason, then "[  SKIPPED ] Suite.Test"
    found, reason = [], ""
    lines = out.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            reason = lines[i + 1].strip() if i + 1 < len(lines) else ""
        m = re.match(r"\[  SKIPPED \] (\S+) \(", line)
        if m:
            found.append((m.group(1), reason or "no reason given"))
            reason = ""
    return found


class Tree:
    def __init__(self, name):
        self.name = name
        self.ran = True
        self.passed = self.failed = self.skipped = self.retried = 0


def read_tree(build, path, skipped, retried, failed, levels):
    tree = Tree(build)
    try:
        cases = list(ET.parse(path).getroot().iter("testcase"))
    except (OSError, ET.ParseError):
        tree.ran = False
        failed.append((build, f"no test results in {path}: the build or ctest did not get that far"))
        return tree
    for case in cases:
        name = f"{build}: {case.get('name')}"
        out = case.findtext("system-out") or ""
        reasons = [l[len("SKIP: "):] for l in out.splitlines() if l.startswith("SKIP: ")]
        inner = gtest_skips(out)
        status = case.get("status")
        if status == "notrun" and case.find("skipped") is not None:
            # a script that ended with status 77, or a gtest test skipped
            reasons += [reason for _, reason in inner]
            skipped.append((name, "; ".join(sorted(set(reasons))) or "no reason given", True))
            tree.skipped += 1
        else:
            # parts of a test that ran: a script's or a gtest binary's
            skipped += [(name, r, False) for r in sorted(set(reasons))]
            skipped += [(f"{name} {test}", reason, False) for test, reason in inner]
            if status == "run":
                tree.passed += 1
            else:
                # failed, timed out, or not run (its program missing)
                tree.failed += 1
                message = ""
                for tag in ("failure", "error"):
                    node = case.find(tag)
                    if node is not None:
                        message = node.get("message") or node.get("type") or ""
                failed.append((name, message or status or "failed"))
        retries = [l.strip() for l in out.splitlines() if l.strip().startswith("retry: ")]
        retried += [(name, l) for l in retries]
        tree.retried += 1 if retries else 0
        levels += [l.strip() for l in out.splitlines() if l.startswith("vector levels ")]
    return tree


def main():
    args = sys.argv[1:]
    deep_only, fuzz = None, None
    trees_args = []
    while args:
        a = args.pop(0)
        if a == "--deep-only":
            deep_only = args.pop(0)
        elif a == "--fuzz":
            fuzz = args.pop(0)
        else:
            trees_args.append(a)
    skipped, retried, failed, levels, trees = [], [], [], [], []
    for arg in trees_args:
        build, _, path = arg.partition("=")
        trees.append(read_tree(build, path, skipped, retried, failed, levels))
    fuzzed = None
    if fuzz is not None:
        fuzzed = Tree("fuzz")
        try:
            lines = [l.split(None, 2) for l in open(fuzz) if l.strip()]
        except OSError:
            lines = []
            fuzzed.ran = False
            failed.append(("fuzz", f"no results in {fuzz}: the fuzz build or its runs did not get that far"))
        for parts in lines:
            target, status = parts[0], parts[1] if len(parts) > 1 else "?"
            if status == "passed":
                fuzzed.passed += 1
            else:
                fuzzed.failed += 1
                failed.append((f"fuzz: {target}", parts[2].strip() if len(parts) > 2 else status))
        trees.append(fuzzed)

    print("== vector levels")
    for line in sorted(set(levels)) or ["no kernel test reported its vector levels"]:
        print("  " + line)
    whole = sum(1 for s in skipped if s[2])
    print(f"== skipped: {whole} test(s), {len(skipped) - whole} part(s) of tests that ran" if skipped
          else "== skipped: none")
    for name, reason, is_whole in skipped:
        print(f"  {name}{'' if is_whole else ' (part)'}: {reason}")
    print(f"== retried: {len(retried) or 'none'}")
    for name, line in retried:
        print(f"  {name}: {line}")
    if deep_only is not None:
        try:
            names = [l.strip() for l in open(deep_only) if l.strip()]
        except OSError:
            names = []
        print(f"== left to scripts/test.sh --deep: {len(names) or 'none'} test(s) of this tree, "
              "the sanitizer tree and the fuzz targets")
        for name in names:
            print(f"  {name}")
    print(f"== failed: {len(failed) or 'none'}")
    for name, why in failed:
        print(f"  {name}: {why}")
    print("== counts")
    total = Tree("all")
    for tree in trees:
        if not tree.ran:
            print(f"  {tree.name}: did not run")
            continue
        for field in ("passed", "failed", "skipped", "retried"):
            setattr(total, field, getattr(total, field) + getattr(tree, field))
        what = "targets" if tree is fuzzed else "tests"
        print(f"  {tree.name}: {tree.passed} passed, {tree.failed} failed, {tree.skipped} skipped, "
              f"{tree.retried} retried (of {tree.passed + tree.failed + tree.skipped} {what})")
    print(f"== {'FAILED' if failed else 'passed'}: {total.passed} passed, {len(failed)} failed, "
          f"{total.skipped} skipped, {total.retried} retried")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
