#!/usr/bin/env python3
"""Holds every #include of the product, the page and the stand-ins to the layers' table below: a file
may include its own layer's headers and those of the layers its layer uses, directly or through the
layers those use; the framework and hidapi only where the table says. Prints each include that runs
upward or sideways and exits 1; exits 0 when there is none.

Usage: include_walls.py [SOURCE_DIR]
"""

import os
import re
import sys

# Layer: the folders it is made of, the layers it uses, the outside libraries it may include.
LAYERS = {
    "core": (["engine/core/"], [], []),
    "images": (["resources/"], ["core"], []),
    "hid": (["hid/"], ["core"], ["hidapi"]),
    "product version": (["engine/ProductVersion."], [], []),
    "connection": (["engine/"], ["core", "images", "hid", "product version"], ["framework"]),
    "panel": (["ui/"], ["connection"], ["framework", "framework GUI"]),
    "window": (["app/"], ["panel"], ["framework", "framework GUI"]),
    "process": (["cli/process/"], [], []),
    "command line": (["cli/"], ["core", "images", "hid", "process", "product version"], []),
    "page": (["web/"], ["core", "images"], []),
    # The stand-ins are the product's oracles: they share nothing with it.
    "stand-ins": (["tools/simunit/", "tools/hidraw/", "tools/usbredir/"], [], ["hidapi"]),
    "image generator": (["tools/imagegen/"], ["core"], []),
}

# Folders whose code may use any layer: tests, benchmarks and the page's test modules.
UNCHECKED = ["tests/", "bench/", "web/tests/", "packaging/"]

OUTSIDE = [
    ("framework GUI", re.compile(r"^juce_(gui_basics|gui_extra|graphics|data_structures|opengl)/")),
    ("framework", re.compile(r"^(juce_|JuceHeader\.h$|BinaryData\.h$)")),
    ("hidapi", re.compile(r"^(hidapi/)?hidapi\.h$")),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
SKIPPED_DIRS = {".git", "node_modules"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    """The layer of a path relative to the root, by its longest matching folder; None if unchecked."""
    best, best_length = None, -1
    for prefix in UNCHECKED:
        if path.startswith(prefix) and len(prefix) > best_length:
            best, best_length = None, len(prefix)
    for name, (prefixes, _, _) in LAYERS.items():
        for prefix in prefixes:
            if path.startswith(prefix) and len(prefix) > best_length:
                best, best_length = name, len(prefix)
    return best, best_length >= 0


def reachable(layer):
    """The layer itself and every layer it uses, directly or through others."""
    seen, pending = set(), [layer]
    while pending:
        name = pending.pop()
        if name not in seen:
            seen.add(name)
            pending.extend(LAYERS[name][1])
    return seen


def outside_allowed(layers):
    allowed = set()
    for name in layers:
        allowed.update(LAYERS[name][2])
    return allowed


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def check(root):
    problems = []
    for path in source_files(root):
        layer, placed = layer_of(path)
        if not placed:
            problems.append(f"{path}: in no layer of the table and not among the unchecked folders")
            continue
        if layer is None:
            continue
        usable = reachable(layer)
        outside = outside_allowed(usable)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                quoted, name = match.group(1) == '"', match.group(2)
                where = f"{path}:{number}: {layer} includes {name}"
                local = os.path.normpath(os.path.join(os.path.dirname(path), name)).replace(os.sep, "/")
                target = None
                if quoted and os.path.isfile(os.path.join(root, local)):
                    target = local
                elif os.path.isfile(os.path.join(root, name)):
                    target = name
                if target is not None:
                    target_layer, target_placed = layer_of(target)
                    if target_layer is None:
                        problems.append(f"{where}, which is {'unchecked test code' if target_placed else 'in no layer'}")
                    elif target_layer not in usable:
                        problems.append(f"{where}, of the {target_layer} layer, which {layer} may not use")
                    continue
                for kind, pattern in OUTSIDE:
                    if pattern.search(name):
                        if kind not in outside:
                            problems.append(f"{where}: the {kind}, which {layer} may not use")
                        break
                else:
                    if quoted:
                        problems.append(f"{where}, which is no file of the project")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) cross the layers' walls (tests/system/include_walls.py)")
        return 1
    print("every include keeps to the layers' walls")
    return 0


if __name__ == "__main__":
    sys.exit(main())
