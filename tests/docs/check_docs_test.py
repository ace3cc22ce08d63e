#!/usr/bin/env python3
"""The guides' checker catches what it is for, on small guides in fixtures/: links to files and
pictures that are not there, anchors no heading gives (a third heading's `-2` among two), a code
block never closed; commands whose output differs from the quoted, whose status is not the quoted
one, that exit the shell or never end. The guides written to pass do pass: duplicate headings'
anchors, code headings, setext headings, links inside code left alone; `...` for lines and within
a line, tabs, statuses, a session per block, a mirrored root, and bootloader-cli against the
simulated unit given in LD_PRELOAD as a user gives it.

Usage: check_docs_test.py SOURCE_DIR BUILD_DIR CLI PRELOAD
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD, CLI, PRELOAD = (os.path.abspath(arg) for arg in sys.argv[1:5])
CHECKER = os.path.join(SOURCE, "tools", "docs", "check_docs.py")
FIXTURES = os.path.join(SOURCE, "tests", "docs", "fixtures")
# The checker's own scratch folders go here, to be seen gone at the end.
SCRATCH = tempfile.mkdtemp(prefix="check-docs-test-")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def run(name, *options):
    began = time.monotonic()
    result = subprocess.run([sys.executable, CHECKER, "--root", SOURCE, "--build", BUILD, "--cli", CLI,
                             "--simunit", PRELOAD, "--file", os.path.join(FIXTURES, name), *options],
                            env=dict(os.environ, TMPDIR=SCRATCH), capture_output=True, text=True, timeout=300,
                            check=False)
    return result.returncode, result.stdout + result.stderr, time.monotonic() - began


def line_of(name, text, after=0):
    """The number of the first line of the fixture, after line `after`, that holds text."""
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as fixture:
        for number, line in enumerate(fixture, 1):
            if number > after and text in line:
                return number
    raise LookupError(f"{name} has no line with {text!r}")


def faults_of(name, output):
    """Each fault the checker printed for the fixture, its indented lines joined to its first."""
    faults = []
    for line in output.splitlines():
        if re.match(rf"tests/docs/fixtures/{re.escape(name)}:\d+: ", line):
            faults.append(line)
        elif line.startswith("  ") and faults:
            faults[-1] += "\n" + line
    return faults


def expect_faults(name, wanted, *options):
    """The checker fails the fixture with exactly the faults wanted: (text on the line, what the fault says)."""
    status, output, _ = run(name, *options)
    check(status == 1, f"{name}: status {status}, wanted 1:\n{output}")
    faults = faults_of(name, output)
    for text, says in wanted:
        prefix = f"tests/docs/fixtures/{name}:{line_of(name, text)}: "
        check(any(fault.startswith(prefix) and says in fault for fault in faults),
              f"{name}: no fault `{prefix}...{says}...`:\n{output}")
    check(len(faults) == len(wanted), f"{name}: {len(faults)} faults, wanted {len(wanted)}:\n{output}")
    return output


# Links.
status, output, _ = run("links_good.md", "--links-only")
check(status == 0 and not faults_of("links_good.md", output), f"links_good.md fails:\n{output}")

expect_faults("links_broken.md", [
    ("[missing file](nowhere.md)", "link to `nowhere.md`: there is no tests/docs/fixtures/nowhere.md"),
    ("[missing picture](folder/missing.png)", "there is no tests/docs/fixtures/folder/missing.png"),
    ("![A missing picture](pictures/none.png)", "there is no tests/docs/fixtures/pictures/none.png"),
    ("[missing anchor](#no-such-heading)", "no heading or anchor `no-such-heading` in this file"),
    ("[in another file](target.md#absent)", "no heading or anchor `absent` in tests/docs/fixtures/target.md"),
    ("[third usage](#usage-2)", "no heading or anchor `usage-2` in this file (closest: #usage-1)"),
    ("[reference][nowhere]", "reference [nowhere] is defined nowhere"),
    ('<a href="gone.md">', "there is no tests/docs/fixtures/gone.md"),
    ("![icon](folder/absent.png)", "link to `folder/absent.png`: there is no tests/docs/fixtures/folder/absent.png"),
], "--links-only")

expect_faults("links_unclosed.md", [("```console", "code block never closed")], "--links-only")

# Commands.
status, output, _ = run("commands_good.md", "--commands-only")
check(status == 0 and not faults_of("commands_good.md", output), f"commands_good.md fails:\n{output}")
check("commands_good.md: 23 commands in 4 console blocks" in output,
      f"commands_good.md: not every command of the console blocks was run:\n{output}")

# A differing output does not end the block: its last command, as quoted, is not reported.
output = expect_faults("commands_output.md", [
    ("$ echo hello", "`echo hello`:"),
    ("$ printf 'a\\nb\\nd\\n'", "`printf 'a\\nb\\nd\\n'`:"),
    ("$ echo xyq", "`echo xyq`:"),
    ("$ echo unexpected", "`echo unexpected`:"),
    ("$ echo 'two  spaces'", "`echo 'two  spaces'`:"),
], "--commands-only")
check(re.search(r"  expected:\n    \| goodbye\n  actual:\n    \| hello\n", output) is not None,
      f"commands_output.md: the differing output is not shown beside the quoted:\n{output}")

# A wrong status ends its block: `echo never run` is not reported.
expect_faults("commands_status.md", [
    ("$ false", "exit status 1 (a line `[status 1]` after the output shows one that is meant)"),
    ("$ (exit 2)", "exit status 2, not 3"),
    ("$ true", "exit status 0, not 1"),
    ("$ exit 6", "the shell ended (status 6); the rest of the block is not run"),
], "--commands-only")

began = time.monotonic()
output = expect_faults("commands_timeout.md", [
    ("$ echo started; sleep 60", "still running after 2 s; the rest of the block is not run"),
], "--commands-only", "--timeout", "2")
check("    | started" in output, f"commands_timeout.md: the output so far is not shown:\n{output}")
check(time.monotonic() - began < 30, "commands_timeout.md: the command was not stopped at its timeout")

# Each check alone: the links of a guide whose commands fail, the commands of one whose links do.
status, output, _ = run("commands_status.md", "--links-only")
check(status == 0, f"--links-only ran the commands:\n{output}")
status, output, _ = run("links_broken.md", "--commands-only")
check(status == 0, f"--commands-only checked the links:\n{output}")

left = os.listdir(SCRATCH)
check(not left, f"the checker left {left} in its TMPDIR")
shutil.rmtree(SCRATCH, ignore_errors=True)

print(f"{'FAILED' if failures else 'passed'}: {len(failures)} failure(s)")
sys.exit(1 if failures else 0)
