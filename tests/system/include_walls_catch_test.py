#!/usr/bin/env python3
"""The layers' wall catches what it is for: a copy of the source tree passes it as it is, and fails,
naming the file, the line and the layers, once one include runs upward or sideways into it.

Usage: include_walls_catch_test.py SOURCE_DIR WORK_DIR
"""

import os
import shutil
import subprocess
import sys

SOURCE, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
CHECKER = os.path.join(SOURCE, "tests", "system", "include_walls.py")
FOLDERS = ["app", "ui", "engine", "hid", "resources", "cli", "web", "tools", "tests", "bench"]

# File, the line put at its top, what the wall must say about it.
CASES = [
    ("engine/core/FrameCodec.cpp", '#include "hid/HidPort.h"',
     "engine/core/FrameCodec.cpp:1: core includes hid/HidPort.h, of the hid layer, which core may not use"),
    ("hid/HidPort.cpp", '#include "engine/BootLoader.h"',
     "hid/HidPort.cpp:1: hid includes engine/BootLoader.h, of the connection layer, which hid may not use"),
    ("engine/BootLoader.cpp", '#include "ui/CommandComponent.h"',
     "engine/BootLoader.cpp:1: connection includes ui/CommandComponent.h, of the panel layer, which connection may not use"),
    ("web/BootCore.cpp", '#include "hid/DeviceList.h"',
     "web/BootCore.cpp:1: page includes hid/DeviceList.h, of the hid layer, which page may not use"),
    ("tools/simunit/BootTarget.cpp", '#include "engine/core/FrameCodec.h"',
     "tools/simunit/BootTarget.cpp:1: stand-ins includes engine/core/FrameCodec.h, of the core layer, which stand-ins may not use"),
    ("cli/UnitFinder.cpp", "#include <juce_gui_basics/juce_gui_basics.h>",
     "cli/UnitFinder.cpp:1: command line includes juce_gui_basics/juce_gui_basics.h: the framework GUI, which command line may not use"),
    ("cli/UnitDriver.cpp", "#include <juce_core/juce_core.h>",
     "cli/UnitDriver.cpp:1: command line includes juce_core/juce_core.h: the framework, which command line may not use"),
    ("cli/UnitBatch.cpp", '#include "engine/BootLoader.h"',
     "cli/UnitBatch.cpp:1: command line includes engine/BootLoader.h, of the connection layer, which command line may not use"),
    ("engine/ProductVersion.cpp", '#include "engine/BootLoader.h"',
     "engine/ProductVersion.cpp:1: product version includes engine/BootLoader.h, of the connection layer, which product version may not use"),
    ("engine/core/StatusText.cpp", "#include <juce_core/juce_core.h>",
     "engine/core/StatusText.cpp:1: core includes juce_core/juce_core.h: the framework, which core may not use"),
    ("engine/core/ImageCheck.cpp", '#include "tests/support/Bytes.h"',
     "engine/core/ImageCheck.cpp:1: core includes tests/support/Bytes.h, which is unchecked test code"),
    ("extra/Helper.cpp", '#include "engine/core/FrameCodec.h"',
     "extra/Helper.cpp: in no layer of the table and not among the unchecked folders"),
]


def fresh_copy():
    tree = os.path.join(WORK, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    ignore = shutil.ignore_patterns("node_modules", "build*", ".git", "*.hex", "corpus")
    for folder in FOLDERS:
        shutil.copytree(os.path.join(SOURCE, folder), os.path.join(tree, folder), ignore=ignore)
    return tree


def run(tree):
    result = subprocess.run([sys.executable, CHECKER, tree], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


status, output = run(fresh_copy())
if status != 0:
    print(f"FAIL: the unchanged tree fails the wall:\n{output}")
    sys.exit(1)

failures = []
for path, line, expected in CASES:
    tree = fresh_copy()
    target = os.path.join(tree, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    before = open(target).read() if os.path.exists(target) else ""
    with open(target, "w") as out:
        out.write(line + "\n" + before)
    status, output = run(tree)
    if status != 1 or expected not in output.splitlines():
        failures.append(f"{path} with {line}: status {status}, wanted 1 and the line\n  {expected}\ngot:\n{output}")
    elif len(output.splitlines()) != 2:
        failures.append(f"{path} with {line}: more than the one problem reported:\n{output}")

shutil.rmtree(os.path.join(WORK, "tree"), ignore_errors=True)
for failure in failures:
    print("FAIL:", failure)
print(f"{len(CASES) - len(failures)} of {len(CASES)} crossings caught")
sys.exit(1 if failures else 0)
