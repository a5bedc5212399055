#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Reads the JUnit file of one ctest run (ctest --output-junit) for
scripts/test.sh.

usage: ctest_junit.py counts FILE     "PASSED FAILED SKIPPED"
       ctest_junit.py skips FILE      one "NAME<TAB>REASON" line per skipped test
       ctest_junit.py failures FILE   each failed test's name and the end of its output
"""
import sys
import xml.etree.ElementTree as ET

OUTPUT_LINES_SHOWN = 60


def cases(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        yield case.get("name"), case.get("status"), case.findtext("system-out") or ""


def skip_reason(status, output):
    if status == "disabled":
        return "disabled in its source (DISABLED_)"
    lines = output.splitlines()
    # GoogleTest: "file:line: Skipped", then the message, then "[  SKIPPED ]".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                message.append(rest.strip())
            return " ".join(m for m in message if m) or "no reason given"
    # Other tests say why on their last line.
    said = [line.strip() for line in lines if line.strip()]
    return said[-1] if said else "no reason given"


def main():
    what, path = sys.argv[1], sys.argv[2]
    passed = failed = skipped = 0
    for name, status, output in cases(path):
        if status == "run":
            passed += 1
        elif status in ("notrun", "disabled"):
            skipped += 1
            if what == "skips":
                print(f"{name}\t{skip_reason(status, output)}")
        else:
            failed += 1
            if what == "failures":
                print(f"--- {name} ({status})")
                print("\n".join(output.splitlines()[-OUTPUT_LINES_SHOWN:]))
    if what == "counts":
        print(passed, failed, skipped)


if __name__ == "__main__":
    main()
