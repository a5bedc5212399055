#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks the relative links of README.md and of the pages of docs/: each
must lead to a file of the tree, and a #fragment to a heading of the page
it names, as GitHub makes anchors of headings. So text moved from one page
to another cannot keep pointing at where it was.

usage: check_doc_links.py SOURCE_DIR
"""
import os
import re
import sys

FENCE = re.compile(r"^```.*?^```$", re.MULTILINE | re.DOTALL)
INLINE_CODE = re.compile(r"`[^`\n]*`")
HEADING = re.compile(r"^#{1,6} (.*)$", re.MULTILINE)
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
EXTERNAL = re.compile(r"^[a-z][a-z0-9+.-]*:", re.IGNORECASE)


def prose(text):
    """The text outside fenced blocks, where headings and links are."""
    return FENCE.sub("", text)


def anchor(heading):
    """GitHub's anchor of a heading: lower case, inline code's backticks
    and other punctuation dropped, spaces as hyphens."""
    words = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return words.replace(" ", "-")


def anchors(text):
    seen = {}
    found = set()
    for match in HEADING.finditer(prose(text)):
        base = anchor(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def pages(root):
    yield "README.md"
    for name in sorted(os.listdir(os.path.join(root, "docs"))):
        if name.endswith(".md"):
            yield os.path.join("docs", name)


def broken_links(root, page, read):
    text = prose(read(page))
    for target in LINK.findall(INLINE_CODE.sub("", text)):
        if EXTERNAL.match(target):
            continue
        path, _, fragment = target.partition("#")
        linked = (os.path.normpath(os.path.join(os.path.dirname(page), path))
                  if path else page)
        if not os.path.exists(os.path.join(root, linked)):
            yield "%s: %s: no such file" % (page, target)
        elif fragment and linked.endswith(".md") and \
                fragment not in anchors(read(linked)):
            yield "%s: %s: no such heading in %s" % (page, target, linked)


def main():
    root = sys.argv[1]

    def read(page):
        with open(os.path.join(root, page), encoding="utf-8") as f:
            return f.read()

    problems = [p for page in pages(root) for p in broken_links(root, page, read)]
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("every relative link leads to a file and heading of the tree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
