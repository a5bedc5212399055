#!/usr/bin/env python3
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
"""

import os
import re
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


def main():
    readme, source, build = (os.path.abspath(a) for a in sys.argv[1:4])
    script = ["set -eo pipefail"]
    with tempfile.TemporaryDirectory(prefix="quarn-readme-") as work:
        scratch_tree(work, source, build)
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
    print("every marked README block ran")


if __name__ == "__main__":
    main()
