#!/usr/bin/python3
"""Reads the JUnit files that ctest wrote (--output-junit) and prints what a
passing run can hide: the tests and parts of tests that were skipped, with
their reasons; every retry a test made (its output's lines "retry: ...": the
X server's start is the only cause retried); and which vector levels the
kernel tests ran and which this processor could not.

Usage: scripts/test_summary.py NAME=JUNIT.xml...  (NAME: the build's folder)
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


def main():
    skipped, retried, levels = [], [], []
    for arg in sys.argv[1:]:
        build, _, path = arg.partition("=")
        try:
            cases = ET.parse(path).getroot().iter("testcase")
        except (OSError, ET.ParseError):
            continue
        for case in cases:
            name = f"{build}: {case.get('name')}"
            out = case.findtext("system-out") or ""
            reasons = [l[len("SKIP: "):] for l in out.splitlines() if l.startswith("SKIP: ")]
            inner = gtest_skips(out)
            if case.get("status") == "notrun" and case.find("skipped") is not None:
                # a script that ended with status 77, or a gtest test skipped
                reasons += [reason for _, reason in inner]
                skipped.append((name, "; ".join(sorted(set(reasons))) or "no reason given"))
            else:
                # parts of a test that ran: a script's or a gtest binary's
                skipped += [(name, r) for r in sorted(set(reasons))]
                skipped += [(f"{name} {test}", reason) for test, reason in inner]
            retried += [(name, l.strip()) for l in out.splitlines() if l.strip().startswith("retry: ")]
            levels += [l.strip() for l in out.splitlines() if l.startswith("vector levels ")]
    print("== vector levels")
    for line in sorted(set(levels)) or ["no kernel test reported its vector levels"]:
        print("  " + line)
    print(f"== skipped: {len(skipped) or 'none'}")
    for name, reason in skipped:
        print(f"  {name}: {reason}")
    print(f"== retried: {len(retried) or 'none'}")
    for name, line in retried:
        print(f"  {name}: {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
