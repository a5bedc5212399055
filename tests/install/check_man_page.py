#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Checks the quarn man page against the command it documents.

    check_man_page.py PAGE QUARN

The page must render without a warning from groff (and from man -l, where
man is installed), and everything the command's help texts name must be in
it: each command of `quarn --help` has a subsection (.SS) whose heading names
it, holding every option of `quarn COMMAND --help` and no option that help
does not list, under a synopsis line that is the help's usage line; every
option, variable
and device name of any help text appears in the page, every QUARN_ variable
under ENVIRONMENT and every exit status of the help under EXIT STATUS; the
footer names the version `quarn --version` prints. Everything is taken from
the help texts as the command prints them now, so the test follows the
command as it grows. Without groff the test is skipped (exit 77).
"""

import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])")
VARIABLE = re.compile(r"\bQUARN_[A-Z0-9_]+\b")
DEVICE = re.compile(r"/(?:dev|proc)/[\w/]+")
# "Exit status: 0 done, 1 failed, 2 wrong usage." and its variants.
EXIT_STATUS = re.compile(r"Exit status:(.*?)(?:\n\n|\Z)", re.DOTALL)

SKIPPED = 77
problems = []


def problem(text):
    problems.append(text)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def render(page):
    """The page as plain text, hyphenation off and lines long, so that
    words and options stand whole."""
    done = run(["groff", "-man", "-Tutf8", "-ww", "-rHY=0", "-rLL=200n",
                "-P-cbou", page])
    if done.returncode != 0 or done.stderr:
        problem("groff: exit %d\n%s" % (done.returncode, done.stderr))
    if shutil.which("man"):
        environment = dict(os.environ, MANWIDTH="80", MANPAGER="cat",
                           PAGER="cat", LC_ALL="C.UTF-8")
        shown = run(["man", "--warnings", "-l", page], env=environment)
        if shown.returncode != 0 or shown.stderr:
            problem("man -l: exit %d\n%s" % (shown.returncode, shown.stderr))
    # groff's hyphen and minus glyphs read as the ASCII the user types.
    return done.stdout.replace("\u2010", "-").replace("\u2212", "-")


def sections(text):
    """{heading: body} for .SH (unindented) and .SS (three spaces) headings."""
    found, heading = {}, None
    for line in text.splitlines():
        match = re.match(r"^(?:   )?([A-Za-z][^ ].*)$", line)
        if match and not line.startswith("    "):
            heading = match.group(1).strip()
            found[heading] = []
        elif heading is not None:
            found[heading].append(line)
    return {h: "\n".join(lines) for h, lines in found.items()}


def quarn_help(quarn, *arguments):
    done = run([quarn, *arguments, "--help"])
    if done.returncode != 0:
        sys.exit("quarn %s --help: exit %d\n%s"
                 % (" ".join(arguments), done.returncode, done.stderr))
    return done.stdout


def listed_commands(overview):
    """The names under "commands:" in `quarn --help`."""
    block = overview.split("commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines() if line.strip()]


def words(text):
    return set(re.findall(r"[^\s,.;:()\[\]|]+", text))


def check_names(helps, page_text, page_sections):
    page_words = words(page_text)
    environment = page_sections.get("ENVIRONMENT", "")
    for where, help_text in helps.items():
        for option in sorted(set(OPTION.findall(help_text))):
            if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option),
                             page_text):
                problem("%s names %s, which the page does not" % (where, option))
        for variable in sorted(set(VARIABLE.findall(help_text))):
            if variable not in words(environment):
                problem("%s names %s, which ENVIRONMENT does not"
                        % (where, variable))
        for device in sorted(set(DEVICE.findall(help_text))):
            if device not in page_words and device not in page_text:
                problem("%s names %s, which the page does not" % (where, device))


def check_commands(quarn, overview, page_sections):
    helps = {}
    headings = {h: set(re.findall(r"[\w-]+", h)) for h in page_sections}
    for command in listed_commands(overview):
        matching = [h for h, names in headings.items() if command in names]
        if not matching:
            problem("no subsection of the page is headed with the command %s"
                    % command)
            continue
        if command == "help":  # `quarn help` is the overview; no --help
            continue
        text = quarn_help(quarn, command)
        helps["quarn %s --help" % command] = text
        body = "\n".join(page_sections[h] for h in matching)
        listed = set(OPTION.findall(text))
        for option in sorted(listed):
            if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option),
                             body):
                problem("quarn %s --help lists %s, which the page's %s "
                        "section does not" % (command, option, command))
        for option in sorted(set(OPTION.findall(body)) - listed):
            problem("the page's %s section names %s, which quarn %s --help "
                    "does not list" % (command, option, command))
        check_synopsis(command, text, body)
    return helps


def usage_arguments(text, command):
    """What follows "quarn COMMAND" (or "quarn A|B", "quarn A | B") on a
    usage or synopsis line, its lines joined and its spacing made one."""
    line = " ".join(text.split())
    match = re.match(r"(?:usage: )?quarn [\w-]+(?: ?\| ?[\w-]+)* (.*)$", line)
    return match.group(1) if match else None


def check_synopsis(command, help_text, body):
    """The section's synopsis, its first paragraph, is the help's usage."""
    usage = help_text.split("\n\n", 1)[0]
    synopsis = body.strip("\n").split("\n\n", 1)[0]
    if usage_arguments(usage, command) != usage_arguments(synopsis, command):
        problem("the page's %s synopsis %r is not quarn %s --help's usage %r"
                % (command, " ".join(synopsis.split()), command,
                   " ".join(usage.split())))


def check_exit_statuses(helps, page_sections):
    statuses = page_sections.get("EXIT STATUS", "")
    described = set(re.findall(r"^       (\d+)\b", statuses, re.MULTILINE))
    for where, text in helps.items():
        for block in EXIT_STATUS.findall(text):
            # "0 done, 1 failed", "0 when every file was read, 1 otherwise"
            for status in re.findall(r"\b(\d+)\s+[a-z]", block):
                if status not in described:
                    problem("%s gives exit status %s, which EXIT STATUS does "
                            "not describe" % (where, status))


def main():
    page, quarn = sys.argv[1:3]
    if not shutil.which("groff"):
        print("groff not found: install groff-base (scripts/deps.sh does)")
        sys.exit(SKIPPED)
    text = render(page)
    page_sections = sections(text)
    overview = quarn_help(quarn)
    helps = {"quarn --help": overview}
    helps.update(check_commands(quarn, overview, page_sections))
    check_names(helps, text, page_sections)
    check_exit_statuses(helps, page_sections)

    version = run([quarn, "--version"]).stdout.splitlines()[0]  # quarn X.Y.Z
    footer = [line for line in text.splitlines() if line.strip()][-1]
    if not footer.startswith(version + " "):
        problem("the page's footer %r does not begin with %r"
                % (footer.strip(), version))

    for text in problems:
        print("FAILED: " + text)
    if problems:
        sys.exit(1)
    print("the man page renders and names every command, option, variable "
          "and exit status the help texts give")


if __name__ == "__main__":
    main()
