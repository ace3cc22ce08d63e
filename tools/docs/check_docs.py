#!/usr/bin/env python3
"""Keeps the guides true: README.md and every docs/**/*.md, read as GitHub shows them.

Links. Every relative link and picture, `[text](path)`, `![alt](path)`, `[text][label]` with its
`[label]: path`, and an HTML `<a href>` or `<img src>`, must name a file or folder that exists,
relative to the file that links (a path starting with `/` from the project root). A fragment,
`path.md#anchor` or `#anchor` in the same file, must be the id GitHub gives one of that file's
headings: the heading's text as shown (backticks, emphasis and link syntax gone), lower-case, every
character but letters, digits, `-`, `_` and spaces dropped, each space a `-`; the second heading of
the same id gets `-1`, the third `-2`. An `<a id="...">` or `<a name="...">` (or any tag's `id`)
counts as well. Links with a scheme (https:, mailto:) and anything inside code, fenced or inline,
are left alone; so are fragments of files that are not Markdown (`#L10` of a source file).

Commands. A fenced block whose info string is `console` is run; any other block (`sh`, `bat`,
`powershell`, none) is only shown. In the block:

    ```console
    $ bootloader-cli check main
    main: a sound image
    ...
    $ bootloader-cli program main
    No unit found ...
    ...
    [status 3]
    ```

- A line starting with `$ ` is a command. A line ending in `\\` carries the command on to the next
  line; a here-document (`<<EOF`, `<<'EOF'`, `<<-EOF`) takes the lines up to its end word.
- The lines after a command, up to the next `$ ` line, are its output: stdout and stderr as one
  stream, compared line by line, trailing spaces and trailing empty lines ignored. A line that is
  exactly `...` stands for any number of lines, none included; `...` inside a line for any text
  within that line. A tab in the output may be written as the spaces a terminal shows for it
  (any number of spaces, or tabs, stands for one). No lines at all means the command prints
  nothing.
- The command must end with status 0, unless its output ends with a line `[status N]`: then it
  must end with N.
- The commands of one block run in order in one bash session, so `cd`, `export` and variables
  carry over to the next command of the block; the next block starts a new session. Every command
  reads /dev/null as its input and has 120 s (`--timeout`). A command that runs out of time or
  ends with another status ends its block; one whose output differs does not.
- Each file's blocks run in a folder of their own that mirrors the project root: every entry of
  the root is linked there (`build` to the build folder checked), so `resources/...`,
  `packaging/...` and `build/cli/bootloader-cli` read as they do in the root, while files the
  commands write stay in that folder (write them there, or in a new folder, never into a linked
  one). Files carry over from one block of a guide to the next. HOME and TMPDIR are empty folders
  of the same run, PATH starts with the folder of bootloader-cli (and of the window's program), and
  no LD_PRELOAD or SIMUNIT_* variable comes in from outside; LC_ALL is C.UTF-8.
- The simulated unit is a library given to the program in LD_PRELOAD, exactly as a user would in
  the project root; export it with an absolute path, so that a `cd` does not lose it:
      $ export LD_PRELOAD=$PWD/build/tools/simunit/libsimulated-unit.so
      $ SIMUNIT_DEVICES=two bootloader-cli list
  Without it, bootloader-cli looks for real units and finds none.

Usage: check_docs.py [--links-only | --commands-only] [--file F]... [--root DIR] [--build DIR]
                     [--cli FILE] [--simunit FILE] [--timeout SECONDS] [--keep]
Prints `file:line: what is wrong` for every fault and ends with status 1 when there was any.
"""

import argparse
import difflib
import functools
import glob
import os
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

DEFAULT_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FENCE_OPEN = re.compile(r"^(\s*)(`{3,}|~{3,})\s*(.*)$")
ATX_HEADING = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT_UNDERLINE = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
LIST_OR_QUOTE = re.compile(r"^\s*([-*+]|\d+[.)]|>|\|)\s")
# Link text may hold one level of brackets (a picture inside a link); a target one level of parentheses.
LINK = re.compile(
    r"(!?)\[((?:[^\[\]\\]|\\.|\[(?:[^\[\]\\]|\\.)*\])*)\]"
    r"\(\s*(<[^>\n]*>|(?:[^\s()\\]|\\.|\((?:[^\s()\\]|\\.)*\))*)"
    r"(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)",
    re.S)
REFERENCE_LINK = re.compile(r"(?<![\]\\])\[((?:[^\[\]\\]|\\.)+)\]\[((?:[^\[\]\\]|\\.)+)\]")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[((?:[^\[\]\\]|\\.)+)\]:[ \t]*(<[^>\n]*>|\S+)", re.M)
HTML_LINK = re.compile(r"<(?:a|img|source)\b[^>]*?\b(?:href|src)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')", re.I)
HTML_ID = re.compile(r"<[a-z][a-z0-9]*\b[^>]*?\b(id|name)\s*=\s*(?:\"([^\"]*)\"|'([^']*)')", re.I)
HTML_TAG = re.compile(r"</?[a-zA-Z][^>]*>")
HTML_COMMENT = re.compile(r"<!--.*?-->", re.S)
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
STATUS_LINE = re.compile(r"^\[status (\d+)\]$")
HEREDOC = re.compile(r"(?<!<)<<(?!<)(-?)[ \t]*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\2")


class Report:
    def __init__(self, root):
        self.root = root
        self.faults = 0

    def name(self, path):
        relative = os.path.relpath(path, self.root)
        return path if relative.startswith("..") else relative

    def fault(self, path, line, text):
        self.faults += 1
        print(f"{self.name(path)}:{line}: {text}", flush=True)


class Fence:
    def __init__(self, line, info, indent):
        self.line = line  # 1-based line of the opening fence
        self.info = info
        self.indent = indent
        self.body = []  # (line number, text) with the fence's indentation taken off
        self.closed = False


def read_lines(path):
    with open(path, encoding="utf-8") as source:
        return source.read().split("\n")


def split_fences(lines):
    """The fenced blocks, and the lines with every fenced line (fences too) emptied, so that the
    rest of the file can be read for links and headings at the same line numbers."""
    fences, prose, current, marker = [], [], None, ""
    for number, line in enumerate(lines, 1):
        if current is None:
            opening = FENCE_OPEN.match(line)
            if opening and not (opening.group(2)[0] == "`" and "`" in opening.group(3)):
                info = opening.group(3).split()
                current = Fence(number, info[0] if info else "", len(opening.group(1)))
                marker = opening.group(2)
                prose.append("")
                continue
            prose.append(line)
            continue
        stripped = line.strip()
        if stripped.startswith(marker) and stripped == marker[0] * len(stripped):
            current.closed = True
            fences.append(current)
            current = None
        else:
            cut = min(current.indent, len(line) - len(line.lstrip(" ")))
            current.body.append((number, line[cut:]))
        prose.append("")
    if current is not None:
        fences.append(current)
    return fences, prose


def blank(match):
    """The matched text as spaces, its line ends kept, so that offsets still give line numbers."""
    return re.sub(r"[^\n]", " ", match.group(0))


def without_code_spans(text):
    """Code spans blanked: runs of backticks closed by a run of the same length within the paragraph."""
    out, position = [], 0
    runs = re.compile(r"(?<!`)(`+)(?!`)")
    while True:
        opening = runs.search(text, position)
        while opening and opening.start() > 0 and text[opening.start() - 1] == "\\":
            opening = runs.search(text, opening.end())
        if not opening:
            out.append(text[position:])
            return "".join(out)
        paragraph_end = re.compile(r"\n[ \t]*\n").search(text, opening.end())
        limit = paragraph_end.start() if paragraph_end else len(text)
        closing = opening
        while True:
            closing = runs.search(text, closing.end(), limit)
            if not closing or len(closing.group(1)) == len(opening.group(1)):
                break
        if not closing:
            out.append(text[position:opening.end()])
            position = opening.end()
            continue
        out.append(text[position:opening.start()])
        out.append(re.sub(r"[^\n]", " ", text[opening.start():closing.end()]))
        position = closing.end()


def heading_text(markdown):
    """What GitHub shows of a heading: code spans' text as is, link and emphasis syntax gone."""
    parts, position = [], 0
    for span in re.finditer(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", markdown):
        parts.append(shown_text(markdown[position:span.start()]))
        code = span.group(2)
        if len(code) > 1 and code.startswith(" ") and code.endswith(" ") and code.strip():
            code = code[1:-1]
        parts.append(code)
        position = span.end()
    parts.append(shown_text(markdown[position:]))
    return "".join(parts)


def shown_text(markdown):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", markdown)
    text = re.sub(r"!?\[([^\]]*)\]\[[^\]]*\]", r"\1", text)
    text = HTML_TAG.sub("", text)
    text = re.sub(r"\*+", "", text)
    text = re.sub(r"(?<![A-Za-z0-9])_+|_+(?![A-Za-z0-9])", "", text)
    return re.sub(r"\\(.)", r"\1", text)


def slug(text):
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


class Document:
    """One Markdown file: its fenced blocks, its prose with code blanked and the anchors it offers."""

    def __init__(self, path):
        self.path = path
        self.lines = read_lines(path)
        self.fences, prose_lines = split_fences(self.lines)
        self.prose = without_code_spans(HTML_COMMENT.sub(blank, "\n".join(prose_lines)))
        self.anchors = set()
        occurrences = {}
        for text in self.headings(prose_lines):
            base = slug(heading_text(text))
            anchor = base
            while anchor in occurrences:
                occurrences[base] += 1
                anchor = f"{base}-{occurrences[base]}"
            occurrences[anchor] = 0
            self.anchors.add(anchor)
        for match in HTML_ID.finditer(self.prose):
            self.anchors.add(match.group(2) if match.group(2) is not None else match.group(3))

    @staticmethod
    def headings(prose_lines):
        previous = ""
        for line in prose_lines:
            atx = ATX_HEADING.match(line)
            if atx:
                yield atx.group(2) or ""
                previous = ""
                continue
            underlined = previous.strip() and not LIST_OR_QUOTE.match(previous)
            if underlined and SETEXT_UNDERLINE.match(line):
                yield previous.strip()
                previous = ""
                continue
            previous = line

    def line_of(self, offset):
        return self.prose.count("\n", 0, offset) + 1


class Docs:
    def __init__(self):
        self.documents = {}

    def get(self, path):
        if path not in self.documents:
            self.documents[path] = Document(path)
        return self.documents[path]


def links_of(document):
    """Every (line, target) of the document's prose."""
    found = []

    def scan(text, base):
        for match in LINK.finditer(text):
            target = match.group(3)
            if target.startswith("<") and target.endswith(">"):
                target = target[1:-1]
            found.append((document.line_of(base + match.start()), target))
            scan(match.group(2), base + match.start(2))

    scan(document.prose, 0)
    definitions = {}
    for match in REFERENCE_DEFINITION.finditer(document.prose):
        label = " ".join(match.group(1).lower().split())
        definitions[label] = match.group(2).strip("<>")
        found.append((document.line_of(match.start()), definitions[label]))
    for match in REFERENCE_LINK.finditer(document.prose):
        label = " ".join(match.group(2).lower().split())
        if label not in definitions:
            found.append((document.line_of(match.start()), None, f"[{match.group(2)}]"))
    for match in HTML_LINK.finditer(document.prose):
        target = match.group(1) if match.group(1) is not None else match.group(2)
        found.append((document.line_of(match.start()), target))
    return found


def check_links(document, docs, report, root):
    for link in links_of(document):
        line, target = link[0], link[1]
        if target is None:
            report.fault(document.path, line, f"reference {link[2]} is defined nowhere in the file")
            continue
        if not target or SCHEME.match(target) or target.startswith("//"):
            continue
        path_part, _, fragment = target.partition("#")
        path_part = urllib.parse.unquote(path_part.split("?", 1)[0])
        fragment = urllib.parse.unquote(fragment)
        if path_part:
            base = root if path_part.startswith("/") else os.path.dirname(document.path)
            resolved = os.path.normpath(os.path.join(base, path_part.lstrip("/")))
            if not os.path.exists(resolved):
                report.fault(document.path, line, f"link to `{target}`: there is no {report.name(resolved)}")
                continue
            inside = not os.path.relpath(document.path, root).startswith("..")
            if inside and os.path.relpath(resolved, root).startswith(".."):
                report.fault(document.path, line, f"link to `{target}` leaves the project")
                continue
        else:
            resolved = document.path
        if not fragment or not resolved.endswith(".md") or os.path.isdir(resolved):
            continue
        if fragment not in docs.get(resolved).anchors:
            where = "this file" if resolved == document.path else report.name(resolved)
            known = difflib.get_close_matches(fragment, sorted(docs.get(resolved).anchors), n=1)
            hint = f" (closest: #{known[0]})" if known else ""
            report.fault(document.path, line, f"link to `{target}`: no heading or anchor `{fragment}` in {where}{hint}")
    for fence in document.fences:
        if not fence.closed:
            report.fault(document.path, fence.line, "code block never closed: the rest of the file is code")


class Command:
    def __init__(self, line, text, expected, status):
        self.line = line
        self.text = text
        self.expected = expected
        self.status = status


def commands_of(fence, document, report):
    """The block's commands, each with its expected lines and status; faults of form are reported."""
    commands, body, index = [], fence.body, 0
    while index < len(body):
        number, line = body[index]
        if not line.startswith("$ "):
            if line.strip():
                report.fault(document.path, number, "output before the block's first `$ ` command")
            index += 1
            continue
        start, text = number, [line[2:]]
        index += 1
        while text[-1].endswith("\\") and index < len(body):
            text.append(body[index][1])
            index += 1
        for heredoc in HEREDOC.finditer("\n".join(text)):
            strip_tabs, word = heredoc.group(1), heredoc.group(3)
            while index < len(body):
                piece = body[index][1]
                text.append(piece)
                index += 1
                if (piece.lstrip("\t") if strip_tabs else piece) == word:
                    break
            else:
                report.fault(document.path, start, f"here-document `{word}` never ends in the block")
        expected = []
        while index < len(body) and not body[index][1].startswith("$ "):
            expected.append(body[index][1].rstrip())
            index += 1
        while expected and not expected[-1]:
            expected.pop()
        status = 0
        if expected and STATUS_LINE.match(expected[-1]):
            status = int(STATUS_LINE.match(expected[-1]).group(1))
            expected.pop()
            while expected and not expected[-1]:
                expected.pop()
        commands.append(Command(start, "\n".join(text), expected, status))
    return commands


def blanks(run):
    """A run of blanks in an expected line: the same run, or a tab in the output wherever the writer
    wrote what the terminal showed of it."""
    if "\t" in run:
        return "[ ]*\t[ \t]*"
    return f"(?:{re.escape(run)}|[ ]*\t[ \t]*)"


@functools.lru_cache(maxsize=None)
def line_pattern(expected):
    pieces = []
    for index, part in enumerate(expected.split("...")):
        if index:
            pieces.append(".*")
        for piece in re.split(r"([ \t]+)", part):
            pieces.append(blanks(piece) if piece and piece.isspace() else re.escape(piece))
    return re.compile("".join(pieces), re.S)


def line_matches(expected, line):
    return expected == line or line_pattern(expected).fullmatch(line) is not None


def output_matches(expected, actual):
    """Whether the lines match, a line `...` standing for any number of lines."""
    # reachable[j]: the patterns so far can match the first j actual lines.
    reachable = [True] + [False] * len(actual)
    for pattern in expected:
        if pattern == "...":
            for j in range(1, len(actual) + 1):
                reachable[j] = reachable[j] or reachable[j - 1]
            continue
        reachable = [False] + [reachable[j] and line_matches(pattern, actual[j]) for j in range(len(actual))]
    return reachable[len(actual)]


def output_lines(text):
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


class Session:
    """One bash for a block: commands go in one at a time through a pipe of their own, so that each
    can be timed and its output and status told apart, and state carries over between them."""

    def __init__(self, cwd, environment, scratch):
        self.scratch = scratch
        self.count = 0
        token = secrets.token_hex(8)
        self.marker = ("\x1e" + token).encode()
        self.stuck = False
        self.control, writer = os.pipe()
        self.writer = writer
        fd = self.control
        loop = (f"while IFS= read -r -u {fd} command_file; do\n"
                f"    eval \"$(<\"$command_file\")\" </dev/null {fd}<&-\n"
                f"    printf '\\036%s %s\\n' {token} \"$?\"\n"
                f"done\n")
        self.process = subprocess.Popen(["bash", "--noprofile", "--norc", "-c", loop], cwd=cwd, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        pass_fds=(fd,), start_new_session=True)
        os.close(self.control)
        self.pending = b""

    def run(self, text, timeout):
        """(output, status, None), or (output, None, why) when the command timed out or bash ended."""
        self.count += 1
        command_file = os.path.join(self.scratch, f"command-{self.count}.sh")
        with open(command_file, "w", encoding="utf-8") as script:
            script.write(text + "\n")
        try:
            os.write(self.writer, (command_file + "\n").encode())
        except BrokenPipeError:
            pass
        out, self.pending = self.pending, b""
        deadline = time.monotonic() + timeout
        stream = self.process.stdout.fileno()
        while True:
            found = out.find(self.marker)
            if found >= 0 and b"\n" in out[found:]:
                end = out.index(b"\n", found)
                status = int(out[found + len(self.marker):end].strip())
                self.pending = out[end + 1:]
                return out[:found].decode("utf-8", "replace"), status, None
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
                self.stuck = True
                return out.decode("utf-8", "replace"), None, f"still running after {timeout:g} s"
            chunk = os.read(stream, 65536)
            if not chunk:
                ended = os.waitid(os.P_PID, self.process.pid, os.WEXITED | os.WNOWAIT)
                return out.decode("utf-8", "replace"), None, f"the shell ended (status {ended.si_status})"
            out += chunk

    def close(self):
        os.close(self.writer)
        # bash ends at the end of its input; it is reaped only after the kill below, so that its
        # process group cannot have been handed on to another process by then.
        deadline = time.monotonic() + (0 if self.stuck else 5)
        while time.monotonic() < deadline:
            if os.waitid(os.P_PID, self.process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                break
            time.sleep(0.02)
        # Whatever the block left running in the background ends with it.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        self.process.stdout.close()


def quoted(lines, limit=80):
    shown = [f"    | {line}" for line in lines[:limit]]
    if len(lines) > limit:
        shown.append(f"    ({len(lines) - limit} more lines)")
    return "\n".join(shown) if shown else "    (nothing)"


def first_line(command):
    text = command.text.split("\n", 1)[0]
    return text + (" ..." if "\n" in command.text else "")


class Sandbox:
    """The folder a guide's commands run in, mirroring the project root, with its own HOME and TMPDIR."""

    def __init__(self, base, root, build):
        self.base = tempfile.mkdtemp(prefix="guide-", dir=base)
        self.work = os.path.join(self.base, "work")
        self.home = os.path.join(self.base, "home")
        self.tmp = os.path.join(self.base, "tmp")
        self.commands = os.path.join(self.base, "commands")
        for folder in (self.work, self.home, self.tmp, self.commands):
            os.mkdir(folder)
        for entry in sorted(os.listdir(root)):
            # Git would take the mirror for a work tree with every folder replaced by a link.
            if entry not in (".git", "build"):
                os.symlink(os.path.join(root, entry), os.path.join(self.work, entry))
        os.symlink(build, os.path.join(self.work, "build"))


def environment_for(sandbox, program_folders):
    environment = {name: value for name, value in os.environ.items()
                   if not name.startswith("SIMUNIT_") and name not in ("LD_PRELOAD", "BASH_ENV", "ENV", "CDPATH")}
    environment.update(HOME=sandbox.home, TMPDIR=sandbox.tmp, PWD=sandbox.work, LC_ALL="C.UTF-8",
                       PATH=os.pathsep.join(program_folders + [os.environ.get("PATH", "/usr/bin:/bin")]))
    return environment


def check_commands(document, report, sandbox, program_folders, timeout):
    blocks = [fence for fence in document.fences if fence.info.lower() == "console"]
    environment = environment_for(sandbox, program_folders)
    count = 0
    for fence in blocks:
        commands = commands_of(fence, document, report)
        if not commands:
            continue
        session = Session(sandbox.work, environment, sandbox.commands)
        try:
            for command in commands:
                count += 1
                output, status, stopped = session.run(command.text, timeout)
                actual = output_lines(output)
                if stopped:
                    report.fault(document.path, command.line,
                                 f"`{first_line(command)}`: {stopped}; the rest of the block is not run\n"
                                 f"  its output so far:\n{quoted(actual)}")
                    break
                faults = []
                if not output_matches(command.expected, actual):
                    faults.append(f"  expected:\n{quoted(command.expected)}\n  actual:\n{quoted(actual)}")
                if status != command.status:
                    if command.status == 0:
                        faults.append(f"  exit status {status} "
                                      f"(a line `[status {status}]` after the output shows one that is meant)")
                    else:
                        faults.append(f"  exit status {status}, not {command.status}")
                if faults:
                    report.fault(document.path, command.line, f"`{first_line(command)}`:\n" + "\n".join(faults))
                    if status != command.status:
                        break
        finally:
            session.close()
    return len(blocks), count


def guides(root):
    found = [os.path.join(root, "README.md")] if os.path.isfile(os.path.join(root, "README.md")) else []
    found += sorted(glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True))
    return found


def remove_tree(path):
    # A guide may leave a folder it made read-only.
    def writable(function, failed, _):
        try:
            os.chmod(os.path.dirname(failed), 0o700)
            if not os.path.islink(failed):
                os.chmod(failed, 0o700)
            function(failed)
        except OSError as error:
            print(f"cannot remove {failed}: {error}", file=sys.stderr)
    shutil.rmtree(path, onerror=writable)


def main():
    parser = argparse.ArgumentParser(description="Checks the links and the quoted commands of the guides.")
    only = parser.add_mutually_exclusive_group()
    only.add_argument("--links-only", action="store_true", help="check the links and anchors alone")
    only.add_argument("--commands-only", action="store_true", help="run the console blocks alone")
    parser.add_argument("--file", action="append", default=[], metavar="F", help="check F alone (repeatable)")
    parser.add_argument("--root", default=DEFAULT_ROOT, help="the project root (default: this script's)")
    parser.add_argument("--build", help="the build folder the commands use (default: ROOT/build)")
    parser.add_argument("--cli", help="bootloader-cli (default: BUILD/cli/bootloader-cli)")
    parser.add_argument("--simunit",
                        help="the simulated unit's library (default: BUILD/tools/simunit/libsimulated-unit.so)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds each command may take (default 120)")
    parser.add_argument("--keep", action="store_true", help="keep the folders the commands ran in")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    build = os.path.abspath(args.build or os.path.join(root, "build"))
    files = [os.path.abspath(name) for name in args.file] or guides(root)
    for name in files:
        if not os.path.isfile(name):
            parser.error(f"no such file: {name}")
    report = Report(root)
    docs = Docs()

    if not args.commands_only:
        for name in files:
            check_links(docs.get(name), docs, report, root)

    if not args.links_only:
        started = time.monotonic()
        cli = os.path.abspath(args.cli or os.path.join(build, "cli", "bootloader-cli"))
        simunit = os.path.abspath(args.simunit or os.path.join(build, "tools", "simunit", "libsimulated-unit.so"))
        needs_programs = any(fence.info.lower() == "console" for name in files for fence in docs.get(name).fences)
        missing = [path for path in (cli, simunit) if not os.path.isfile(path)]
        if needs_programs and missing:
            print(f"not built: {', '.join(missing)} "
                  f"(cmake --build {report.name(build)} --target bootloader-cli simulated_unit_preload)", flush=True)
            return 1
        program_folders = [os.path.dirname(cli)]
        program_folders += sorted(glob.glob(os.path.join(build, "app", "bootloader_artefacts", "*")))
        scratch = tempfile.mkdtemp(prefix="check-docs-")
        try:
            for name in files:
                document = docs.get(name)
                if not any(fence.info.lower() == "console" for fence in document.fences):
                    continue
                sandbox = Sandbox(scratch, root, build)
                began = time.monotonic()
                blocks, commands = check_commands(document, report, sandbox, program_folders, args.timeout)
                print(f"{report.name(name)}: {commands} commands in {blocks} console blocks, "
                      f"{time.monotonic() - began:.1f} s" + (f" (kept in {sandbox.base})" if args.keep else ""),
                      flush=True)
        finally:
            if not args.keep:
                remove_tree(scratch)
        print(f"commands run in {time.monotonic() - started:.1f} s", flush=True)

    if report.faults:
        print(f"{report.faults} fault(s) in the guides", flush=True)
        return 1
    print(f"{len(files)} file(s) checked", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
