#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Runs the blocks of README.md that are marked for it, in order, as a reader
pasting them after the two set-up commands would, so that the README cannot
drift from what works.

    run_readme_test.py README SOURCE_DIR BUILD_DIR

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

MARKED_BLOCK = re.compile(
    r"^<!-- readme-test(?:: (?P<name>\S+))? -->\n"
    r"```(?P<language>\w*)\n(?P<body>.*?)^```$",
    re.MULTILINE | re.DOTALL)
SHELL_LANGUAGES = ("sh", "bash")
UNSET = ("QUARN_KEY_FILE", "QUARN_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH",
         "PKG_CONFIG_PATH")


def marked_blocks(readme):
    with open(readme) as f:
        text = f.read()
    blocks = list(MARKED_BLOCK.finditer(text))
    if text.count("<!-- readme-test") != len(blocks):
        sys.exit("a readme-test marker is not followed by a fenced block")
    if not blocks:
        sys.exit("no block of %s is marked readme-test" % readme)
    return blocks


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


def main():
    readme, source, build = (os.path.abspath(a) for a in sys.argv[1:4])
    script = ["set -eo pipefail"]
    with tempfile.TemporaryDirectory(prefix="quarn-readme-") as work:
        scratch_tree(work, source, build)
        made = set(os.listdir(work))
        for number, block in enumerate(marked_blocks(readme), 1):
            name, body = block.group("name"), block.group("body")
            if name:
                with open(os.path.join(work, name), "w") as f:
                    f.write(body)
            elif block.group("language") in SHELL_LANGUAGES:
                script.append("echo '== README block %d'" % number)
                script.append(body)
            else:
                sys.exit("block %d is marked to run but is %r, not a shell "
                         "block" % (number, block.group("language")))
        environment = {k: v for k, v in os.environ.items() if k not in UNSET}
        environment["HOME"] = os.path.join(work, "home")
        environment["PYTHONDONTWRITEBYTECODE"] = "1"
        done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work,
                              env=environment, stdin=subprocess.DEVNULL)
        if done.returncode != 0:
            sys.exit("a README block failed (exit %d)" % done.returncode)
        left = untracked_leftovers(work, source, made)
    if left is None:
        print("no git checkout: not checked that the blocks leave nothing "
              "untracked")
    elif left:
        sys.exit("the README's blocks leave files that .gitignore does not "
                 "cover: %s" % ", ".join(left))
    print("every marked README block ran")


if __name__ == "__main__":
    main()
