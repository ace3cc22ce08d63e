#!/usr/bin/env python3
"""What a terminal shows after a program's output, as plain text: reads the bytes a program wrote to
a pseudo-terminal (as `script` records them) and plays the few controls the command-line tool uses:
carriage return, line feed and erase to the end of the line (ESC [ K).

Usage: terminal_screen.py RAW_OUTPUT [--stop-at-percent N]

With --stop-at-percent the output is cut just after the first progress bar ("[###...]  55% (a/b)")
that shows N percent or more: the screen in the middle of a run. Fails when no such bar was drawn.
"""

import argparse
import re
import sys

BAR = re.compile(r"^\[[#.]+\] +(\d+)% \(\d+/\d+\)$")


def play(data, stop_at_percent):
    rows = [[]]
    column = 0
    i = 0
    while i < len(data):
        char = data[i]
        i += 1
        row = rows[-1]
        if char == "\n":
            rows.append([])
            column = 0
        elif char == "\r":
            column = 0
        elif char == "\x1b":
            # A control sequence: ESC [ parameters final-byte; only erase-in-line changes the screen.
            match = re.match(r"\[([0-9;?]*)([@-~])", data[i:])
            if match:
                i += match.end()
                if match.group(2) == "K" and match.group(1) in ("", "0"):
                    del row[column:]
        elif char >= " ":
            if column < len(row):
                row[column] = char
            else:
                row.extend(" " * (column - len(row)))
                row.append(char)
            column += 1
            if stop_at_percent is not None and char == ")":
                bar = BAR.match("".join(row))
                if bar and int(bar.group(1)) >= stop_at_percent:
                    return ["".join(r) for r in rows], True
    return ["".join(r) for r in rows], stop_at_percent is None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("raw")
    parser.add_argument("--stop-at-percent", type=int)
    args = parser.parse_args()
    with open(args.raw, "rb") as file:
        data = file.read().decode("utf-8", errors="replace")
    lines, stopped = play(data, args.stop_at_percent)
    if not stopped:
        sys.exit(f"{args.raw}: no progress bar at {args.stop_at_percent}% or more in the output")
    while lines and not lines[-1].strip():
        lines.pop()
    for line in lines:
        print(line.rstrip())


if __name__ == "__main__":
    main()
