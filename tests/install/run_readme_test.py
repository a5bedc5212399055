#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Runs the blocks of README.md and of the pages of docs/ that are marked
for it, in order, as a reader pasting them after the two set-up commands
would, so that the documents cannot drift from what works.

    run_readme_test.py SOURCE_DIR BUILD_DIR README.md [docs/PAGE.md...]

The pages are named relative to SOURCE_DIR and run in the order given (a
block may use what a block of an earlier page made). Every page of the
tree that holds a marked block (README.md and docs/*.md) must be given, so
that moving a block to a page of its own cannot stop it from running.

A fenced block right after `<!-- readme-test: NAME -->` is saved as the file
NAME; one right after `<!-- readme-test -->` is a shell block, run by bash.
All shell blocks run in one bash process (so exports carry over, as in one
terminal), stopping at the first failing command, in a scratch directory
that holds links to the source tree's top-level entries and `build/demo`,
a link to BUILD_DIR. HOME is a directory inside it, and the variables that
would point elsewhere (QUARN_KEY_FILE, QUARN_LIBRARY, PYTHONPATH,
LD_LIBRARY_PATH, PKG_CONFIG_PATH) are unset.

Afterwards every new entry at the top of the scratch directory, which a
reader running the blocks in the checkout would find there, must be ignored
by the checkout's .gitignore, so that the README leaves nothing untracked
behind (checked where git and a checkout are there).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = "<!-- readme-test"
MARKED_BLOCK = re.compile(
    r"^<!-- readme-test(?:: (?P<name>\S+))? -->\n"
    r"```(?P<language>\w*)\n(?P<body>.*?)^```$",
    re.MULTILINE | re.DOTALL)
SHELL_LANGUAGES = ("sh", "bash")
UNSET = ("QUARN_KEY_FILE", "QUARN_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH",
         "PKG_CONFIG_PATH")


def marked_blocks(path):
    with open(path) as f:
        text = f.read()
    blocks = list(MARKED_BLOCK.finditer(text))
    if text.count(MARKER) != len(blocks):
        sys.exit("a readme-test marker of %s is not followed by a fenced "
                 "block" % path)
    if not blocks:
        sys.exit("no block of %s is marked readme-test" % path)
    return blocks


def pages_with_markers(source):
    """README.md and the pages of docs/ that hold a marker, relative to
    the source tree."""
    docs = os.path.join(source, "docs")
    candidates = ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(docs)
        if name.endswith(".md"))
    marked = []
    for page in candidates:
        with open(os.path.join(source, page)) as f:
            if MARKER in f.read():
                marked.append(page)
    return marked


def check_every_marked_page_given(source, pages):
    left_out = sorted(set(pages_with_markers(source)) - set(pages))
    if left_out:
        sys.exit("pages with marked blocks that are not run: %s"
                 % ", ".join(left_out))


def scratch_tree(work, source, build):
    for entry in os.listdir(source):
        if entry not in (".git", "build"):
            os.symlink(os.path.join(source, entry), os.path.join(work, entry))
    os.mkdir(os.path.join(work, "build"))
    os.symlink(build, os.path.join(work, "build", "demo"))
    os.mkdir(os.path.join(work, "home"))


def untracked_leftovers(work, source, made):
    """The new top-level entries of the scratch directory that git would
    show as untracked in the checkout; None when that cannot be asked."""
    if not shutil.which("git") or subprocess.run(
            ["git", "-C", source, "rev-parse", "--git-dir"],
            capture_output=True).returncode != 0:
        return None
    left = []
    for entry in sorted(set(os.listdir(work)) - made):
        name = entry + "/" if os.path.isdir(os.path.join(work, entry)) else entry
        ignored = subprocess.run(
            ["git", "-C", source, "check-ignore", "-q", "--no-index", "--",
             name]).returncode == 0
        if not ignored:
            left.append(name)
    return left


def page_script(work, page, blocks):
    """Saves the page's file blocks in the scratch directory; returns its
    shell blocks, each announced by its page and number."""
    script = []
    for number, block in enumerate(blocks, 1):
        name, body = block.group("name"), block.group("body")
        if name:
            with open(os.path.join(work, name), "w") as f:
                f.write(body)
        elif block.group("language") in SHELL_LANGUAGES:
            script.append("echo '== %s block %d'" % (page, number))
            script.append(body)
        else:
            sys.exit("block %d of %s is marked to run but is %r, not a "
                     "shell block" % (number, page, block.group("language")))
    return script


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    pages = sys.argv[3:]
    check_every_marked_page_given(source, pages)
    script = ["set -eo pipefail"]
    with tempfile.TemporaryDirectory(prefix="quarn-readme-") as work:
        scratch_tree(work, source, build)
        made = set(os.listdir(work))
        for page in pages:
            blocks = marked_blocks(os.path.join(source, page))
            print("%s: %d marked blocks" % (page, len(blocks)))
            script += page_script(work, page, blocks)
        environment = {k: v for k, v in os.environ.items() if k not in UNSET}
        environment["HOME"] = os.path.join(work, "home")
        environment["PYTHONDONTWRITEBYTECODE"] = "1"
        done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work,
                              env=environment, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            sys.exit("a marked block failed (exit %d)" % done.returncode)
        left = untracked_leftovers(work, source, made)
    if left is None:
        print("no git checkout: not checked that the blocks leave nothing "
              "untracked")
    elif left:
        sys.exit("the marked blocks leave files that .gitignore does not "
                 "cover: %s" % ", ".join(left))
    print("every marked block ran")


if __name__ == "__main__":
    main()
