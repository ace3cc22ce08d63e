#!/usr/bin/env python3
"""The command line's --record file and the identity in its results, judged from outside: every result
line against the JSON Schema beside the manual page (python3-jsonschema), every SHA-256 against
sha256sum, the counts against the image file read here, the host against this machine's name. Records
that cannot be kept: a full file system (a small tmpfs in a mount namespace of its own), /dev/full, a
read-only file and a folder that does not exist. Two processes with four units each appending to one
file at once, and a unit unplugged mid-run.

Usage: record_file_test.py CLI PRELOAD SOURCE_DIR WORK_DIR
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
from datetime import datetime

import jsonschema

cli, preload, source_dir, work = (os.path.abspath(arg) for arg in sys.argv[1:5])
main_image = os.path.join(source_dir, "resources/vemox_DIGI_1_33_AES.hex")
front_image = os.path.join(source_dir, "resources/vemox_FRONT_1_33_AES.hex")
schema_path = os.path.join(source_dir, "packaging/man/bootloader-cli.result.schema.json")
with open(schema_path, encoding="utf-8") as schema_file:
    schema = json.load(schema_file)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as cmake_file:
    project_version = re.search(r"project\(bootloader VERSION ([0-9.]+)", cmake_file.read()).group(1)

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)


def run(args, env=None, prefix=(), cwd=None):
    environment = dict(os.environ, LD_PRELOAD=preload, **(env or {}))
    return subprocess.run(list(prefix) + [cli] + args, env=environment, cwd=cwd, capture_output=True, text=True,
                          timeout=120, check=False)


def valid(line, where):
    try:
        validator.validate(line)
        return True
    except jsonschema.ValidationError as error:
        check(False, f"{where}: not a result as the schema says: {error.message}: {json.dumps(line)}")
        return False


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def sha256sum(path):
    out = subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout
    return out.split()[0]


def data_records(path):
    with open(path, encoding="ascii") as image:
        return sum(1 for line in image if line.startswith(":") and line[7:9] == "00")


def utc(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z")


def record_lines(path):
    with open(path, encoding="utf-8") as record:
        text = record.read()
    check(text == "" or text.endswith("\n"), f"{path} ends inside a line")
    return [json.loads(line) for line in text.splitlines()]


def without(line, *keys):
    return {key: value for key, value in line.items() if key not in keys}


# ---- A whole run: the record is the result line, and every identity field is right ----
record = os.path.join(work, "one.jsonl")
done = run(["program", "main", "--json", "--record", record])
check(done.returncode == 0, f"program main --record ended with {done.returncode}: {done.stderr}")
result = json_lines(done.stdout)[-1]
kept = record_lines(record)
check(len(kept) == 1, f"one unit, one line; the file holds {len(kept)}")
if kept and valid(result, "program main --json") and valid(kept[0], "the record of program main"):
    line = kept[0]
    check(without(line, "t") == without(result, "t", "record"), "the record is not the result line")
    check(result.get("record") == "written", f"the result says the record is {result.get('record')}")
    check(line["image"] == {"name": "main", "bytes": os.path.getsize(main_image),
                            "data_records": data_records(main_image), "sha256": sha256sum(main_image)},
          f"the built-in image's identity: {line['image']}")
    check(line["boot_loader_version"] == "1.5", f"boot loader version {line['boot_loader_version']}")
    check(line["tool_version"] == project_version, f"tool version {line['tool_version']}")
    check(line["host"] == socket.gethostname(), f"host {line['host']}")
    check(line["repeated_requests"] == 0, f"repeated requests {line['repeated_requests']}")
    took = (utc(line["ended"]) - utc(line["started"])).total_seconds() * 1000
    check(abs(took - line["duration_ms"]) <= 50, f"{line['started']} to {line['ended']} is not {line['duration_ms']} ms")
    age = (datetime.now().astimezone() - utc(line["ended"])).total_seconds()
    check(0 <= age < 60, f"the run ended {age} s ago by its record: not this machine's UTC")

# A file named relative to another folder is recorded by its absolute path, and hashed as read.
folder = os.path.join(work, "images")
os.makedirs(folder)
copy = os.path.join(folder, "front copy.hex")
shutil.copy(front_image, copy)
done = run(["program", "images/front copy.hex", "--record", "file.jsonl"], cwd=work)
check(done.returncode == 0, f"program FILE --record ended with {done.returncode}: {done.stderr}")
kept = record_lines(os.path.join(work, "file.jsonl"))
if kept and valid(kept[0], "the record of program FILE"):
    check(kept[0]["image"]["name"] == copy, f"the file's name in the record: {kept[0]['image']['name']}")
    check(kept[0]["image"]["sha256"] == sha256sum(copy), "the file's SHA-256 is not sha256sum's")

# check prints the same identity.
checked = run(["check", copy])
check(f"sha256           {sha256sum(copy)}" in checked.stdout.splitlines()[-1:][0] if checked.stdout else False,
      f"check does not end with the SHA-256: {checked.stdout}")
check(f"bytes            {os.path.getsize(copy)}" in checked.stdout, "check does not give the size in bytes")
image_line = [line for line in json_lines(run(["check", copy, "--json"]).stdout) if line["event"] == "image"]
check(len(image_line) == 1 and image_line[0]["sha256"] == sha256sum(copy), "check --json gives no or a wrong SHA-256")

# ---- Two stations' worth of units appending to one file at once ----
shared = os.path.join(work, "shared.jsonl")
rounds = 3
for _ in range(rounds):
    environment = dict(os.environ, LD_PRELOAD=preload, SIMUNIT_DEVICES="4", SIMUNIT_DELAY_MS="1")
    both = [subprocess.Popen([cli, "program", "front", "--all", "--record", shared], env=environment,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True) for _ in range(2)]
    for process in both:
        _, err = process.communicate(timeout=120)
        check(process.returncode == 0, f"a batch of four ended with {process.returncode}: {err}")
kept = record_lines(shared)
check(len(kept) == 2 * 4 * rounds, f"{2 * 4 * rounds} units programmed, {len(kept)} lines")
serials = sorted(line.get("serial") for line in kept if valid(line, "a line of two batches at once"))
check(serials == sorted([f"SIM-{n}" for n in range(4)] * 2 * rounds), f"one line per unit: {serials}")

# The production guide's example, as written there: the records into SQLite, and the last run of one
# unit out.
with open(os.path.join(source_dir, "docs", "production.md"), encoding="utf-8") as readme:
    example = re.search(r"### Into SQLite.*?```sh\n(.*?)```", readme.read(), re.S).group(1)
database = os.path.join(work, "sqlite")
os.makedirs(database)
shutil.copy(shared, os.path.join(database, "records.jsonl"))
for _ in range(2):  # a second import adds to the table
    queried = subprocess.run(["bash", "-euo", "pipefail", "-c", example], cwd=database, capture_output=True, text=True,
                             timeout=60, check=False)
last = max((line for line in kept if line.get("serial") == "SIM-0"), key=lambda line: line["started"])
check(queried.returncode == 0 and queried.stdout.strip() ==
      "|".join([last["started"], socket.gethostname(), "front", sha256sum(front_image)]),
      f"the production guide's SQLite example gave: {queried.stdout!r} {queried.stderr!r}")

# ---- A unit unplugged mid-run: its line says what it holds ----
unplugged = run(["program", "main", "--record", os.path.join(work, "unplug.jsonl")],
                env={"SIMUNIT_UNPLUG_AFTER": "100"})
check(unplugged.returncode == 7, f"an unplug mid-run ended with {unplugged.returncode}")
kept = record_lines(os.path.join(work, "unplug.jsonl"))
if kept and valid(kept[0], "the record of an unplugged unit"):
    check((kept[0]["reason"], kept[0]["unit_state"]) == ("unplugged", "partly_programmed"),
          f"an unplugged unit's line: {kept[0]['reason']}, {kept[0]['unit_state']}")

# ---- Records that cannot be kept ----
def missing_line(done, where):
    """The line printed to keep by hand, after the message that names the file."""
    lines = done.stderr.splitlines()
    at = [i for i, line in enumerate(lines) if "could not be written to" in line]
    check(len(at) == 1 and at[0] + 1 < len(lines), f"{where}: no message and line on stderr: {done.stderr}")
    if len(at) == 1 and at[0] + 1 < len(lines):
        valid(json.loads(lines[at[0] + 1]), f"{where}: the line on stderr")


done = run(["program", "front", "--json", "--record", "/dev/full"])
check(done.returncode == 8, f"a record on /dev/full ended with {done.returncode}")
result = json_lines(done.stdout)[-1]
if valid(result, "the result with its record missing"):
    check((result["status"], result["reason"], result["record"], result["unit_state"]) ==
          (8, "completed", "missing", "programmed"), f"the result with its record missing: {result}")
missing_line(done, "/dev/full")
# A batch loop stops at a record it cannot keep rather than program the next batch unrecorded.
done = run(["program", "front", "--all", "--loop", "--record", "/dev/full"], env={"SIMUNIT_DEVICES": "2"})
check(done.returncode == 8, f"--all --loop with its record on /dev/full ended with {done.returncode}")

# A small file system, full: a line that fits only in part is cut off again, the earlier lines stay
# whole. The file's lines end just short of its first page, so the next line needs a page that the
# file system no longer has.
with open(record, encoding="utf-8") as one:
    line_text = one.read()
earlier_text = line_text * ((4096 - 200) // len(line_text))
earlier_text += json.dumps({"padding": "x" * (4096 - 50 - len(earlier_text) - 16)}) + "\n"
earlier = os.path.join(work, "earlier.jsonl")
with open(earlier, "w", encoding="utf-8") as out:
    out.write(earlier_text)
os.makedirs(os.path.join(work, "tmpfs"))
full = subprocess.run(
    ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
     'mount -t tmpfs -o size=8k tmpfs "$1" && cp "$2" "$1/records.jsonl" || exit 99; '
     'dd if=/dev/zero of="$1/filler" bs=1024 count=8 2>/dev/null; '
     'LD_PRELOAD="$4" "$3" program front --record "$1/records.jsonl"; status=$?; '
     'cat "$1/records.jsonl" > "$5"; exit $status',
     "sh", os.path.join(work, "tmpfs"), earlier, cli, preload, os.path.join(work, "after-full.jsonl")],
    capture_output=True, text=True, timeout=120, check=False, stdin=subprocess.DEVNULL)
check(full.returncode == 8, f"a record on a full file system ended with {full.returncode}: {full.stderr}")
missing_line(full, "a full file system")
with open(os.path.join(work, "after-full.jsonl"), encoding="utf-8") as after:
    check(after.read() == earlier_text, "the full file system's record file changed")

# A folder that does not exist, and a file nobody may write: no unit is touched.
readonly = os.path.join(work, "readonly.jsonl")
open(readonly, "w", encoding="utf-8").close()
os.chmod(readonly, 0o444)
as_user = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups") if os.geteuid() == 0 else ()
if as_user:
    os.chmod(work, 0o755)
for name, path, prefix in (("a folder that does not exist", os.path.join(work, "none", "r.jsonl"), ()),
                           ("a read-only file", readonly, as_user)):
    report = os.path.join("/tmp", f"record-test-{os.getpid()}-{len(name)}.txt")
    done = run(["program", "main", "--json", "--record", path], env={"SIMUNIT_REPORT": report}, prefix=prefix)
    check(done.returncode == 8, f"{name}: ended with {done.returncode}")
    check("no unit was touched" in done.stderr, f"{name}: the message does not say the unit was spared: {done.stderr}")
    check(not os.path.exists(report), f"{name}: the unit was opened")
    result = json_lines(done.stdout)[-1] if done.stdout else {}
    if valid(result, name):
        check(result["reason"] == "record_missing", f"{name}: reason {result['reason']}")

# ---- Every other result line the tool can end with ----
for args, env in ((["version", "--json"], {}), (["list", "--json"], {"SIMUNIT_DEVICES": "none"}),
                  (["program", "main", "--json"], {"SIMUNIT_DEVICES": "none"}),
                  (["program", "front", "--all", "--json"], {"SIMUNIT_DEVICES": "2"}),
                  (["program", "--json"], {}), (["check", "main", "--json"], {})):
    out = run(args, env=env).stdout
    valid(json_lines(out)[-1] if out else {}, " ".join(args))

if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("every result valid, every record whole and where it belongs")
