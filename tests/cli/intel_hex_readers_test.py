#!/usr/bin/python3
"""`bootloader-cli check` against two Intel HEX readers from outside, srecord and python3-intelhex.

1. Images written by srec_cat (record sizes 1 to 16, addresses across 64 KiB boundaries and above
   16 MiB, upper and lower case, LF and CR LF): the data byte count and the address ranges that
   `check` prints must be those srec_info and intelhex read.
2. Broken and doubtful files: `check`, srec_cat and intelhex must all call each one sound or not.
3. Files that objcopy and srec_cat write with records the unit does not take: every command that a
   hint of `check` gives is run on them, and what it writes must pass `check` with the same data.

Usage: intel_hex_readers_test.py BOOTLOADER_CLI WORK_DIR
"""

import concurrent.futures
import os
import random
import re
import shlex
import shutil
import subprocess
import sys

CLI = sys.argv[1] if len(sys.argv) > 1 else "build/cli/bootloader-cli"
WORK = sys.argv[2] if len(sys.argv) > 2 else "build/tests/cli/intel_hex_readers"
IMAGES = 300

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)


try:
    import intelhex
except ImportError:
    sys.exit("python3-intelhex is missing: run tools/setup/install-packages.sh")
for tool in ("srec_cat", "srec_info", "as", "ld", "objcopy"):
    if shutil.which(tool) is None:
        sys.exit(tool + " is missing: run tools/setup/install-packages.sh")


def check(path):
    """`check`'s verdict, data byte count, ranges [(first, last)] and hint lines for a file."""
    result = run([CLI, "check", path])
    hints = [line[len("hint: "):] for line in result.stderr.splitlines() if line.startswith("hint: ")]
    if result.returncode != 0:
        return False, None, None, hints, result.stderr
    count = int(re.search(r"^  data bytes +(\d+)$", result.stdout, re.M).group(1))
    listed = int(re.search(r"^  address ranges +(\d+)$", result.stdout, re.M).group(1))
    ranges = [(int(a, 16), int(b, 16))
              for a, b in re.findall(r"^    0x([0-9A-F]{8})\.\.0x([0-9A-F]{8})  \d+ bytes$", result.stdout, re.M)]
    if listed != len(ranges):
        return True, count, None, hints, "ranges listed: %d of %d" % (len(ranges), listed)
    return True, count, ranges, hints, result.stdout


def srec_info_ranges(path):
    result = run(["srec_info", path, "-Intel"])
    if result.returncode != 0:
        return None
    ranges = []
    in_data = False
    for line in result.stdout.splitlines():
        if line.startswith("Data:"):
            in_data = True
            line = line[len("Data:"):]
        elif not line.startswith(" "):
            in_data = False
        if in_data:
            first, last = line.split("-")
            ranges.append((int(first, 16), int(last, 16)))
    return ranges


def intelhex_ranges(path):
    image = intelhex.IntelHex(path)
    return [(first, end - 1) for first, end in image.segments()], len(image)


def srecord_accepts(path):
    # srec_cat refuses bytes written twice with different values by default; with the same value
    # it only warns unless told -redundant-bytes=error. Both made errors here, so its exit status
    # says whether it read the file as one image of distinct bytes.
    result = run(["srec_cat", path, "-Intel", "-redundant-bytes=error", "-contradictory-bytes=error",
                  "-o", os.devnull, "-Intel"])
    return result.returncode == 0


def intelhex_accepts(path):
    try:
        intelhex.IntelHex(path)
        return True
    except intelhex.IntelHexError:
        return False


def record(kind, address, data):
    """One record with its checksum worked out here."""
    data = list(data)
    fields = [len(data), address >> 8, address & 0xFF, kind] + data
    return ":" + "".join("%02X" % b for b in fields) + "%02X" % (-sum(fields) & 0xFF)


# ---- 1. images written by srec_cat ----

def generated_image(index, rng):
    """srec_cat arguments for one image: at most 6 regions, so `check` lists every range."""
    area = index % 5
    if area == 0:
        address = rng.randrange(0, 0x40000)
    elif area == 1:  # just below a 64 KiB boundary
        address = (rng.randrange(1, 0x200) << 16) - rng.randrange(1, 300)
    elif area == 2:  # above 16 MiB
        address = 0x01000000 + rng.randrange(0, 0x0F000000)
    elif area == 3:  # at the top of the address space
        address = 0xFFF00000 + rng.randrange(0, 0xF0000)
    else:  # where PIC32 parts keep program and boot flash
        address = rng.choice([0x1D000000, 0x1FC00000, 0x9D000000, 0xBFC00000]) + rng.randrange(0, 0x20000)
    args = []
    for _ in range(rng.randint(1, 6)):
        length = rng.randint(1, 400)
        if address + length > 0xFFFFFF00:  # srec_cat does not stop at the end of the address space
            break
        pattern = ["0x%02X" % rng.randrange(256) for _ in range(rng.randint(1, 4))]
        args += ["-generate", "0x%X" % address, "0x%X" % (address + length), "-repeat-data"] + pattern
        # Sometimes touching the next region, which must then count as one range.
        address += length + rng.choice([0, 1, rng.randint(1, 0x30000)])
    block = index % 16 + 1
    args += ["-o", "-", "-Intel", "-Output_Block_Size=%d" % block]
    crlf = index % 2 == 1
    if crlf:
        args.append("-CRLF")
    lower = index % 3 == 1
    return args, lower, "block %d, %s, %s" % (block, "CR LF" if crlf else "LF", "lower case" if lower else "upper case")


def compare_generated(index, seed):
    rng = random.Random(seed)
    args, lower, shape = generated_image(index, rng)
    path = os.path.join(WORK, "generated_%03d.hex" % index)
    written = run(["srec_cat"] + args)
    if written.returncode != 0:
        return "image %d: srec_cat %s failed: %s" % (index, " ".join(args), written.stderr)
    with open(path, "w", newline="") as f:
        f.write(written.stdout.lower() if lower else written.stdout)

    sound, count, ranges, _, output = check(path)
    if not sound:
        return "%s (%s): check refuses it:\n%s" % (path, shape, output)
    expected = srec_info_ranges(path)
    if expected is None:
        return "%s: srec_info cannot read it" % path
    expected_count = sum(last - first + 1 for first, last in expected)
    if ranges is None:
        return "%s (%s): %s" % (path, shape, output)
    by_intelhex, intelhex_count = intelhex_ranges(path)
    if (count, ranges) != (expected_count, expected) or (count, ranges) != (intelhex_count, by_intelhex):
        return "%s (%s): check: %s bytes in %s; srec_info: %d bytes in %s; intelhex: %d bytes in %s" % (
            path, shape, count, ranges, expected_count, expected, intelhex_count, by_intelhex)
    os.remove(path)
    return None


def generated_images():
    seeds = random.Random(0x04D8003C)
    jobs = [(index, seeds.randrange(1 << 32)) for index in range(IMAGES)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for problem in pool.map(lambda job: compare_generated(*job), jobs):
            if problem:
                fail(problem)
    print("%d images written by srec_cat: check's counts and ranges are srec_info's and intelhex's" % IMAGES,
          flush=True)


# ---- 2. broken and doubtful files ----

ADDRESS = record(4, 0, [0x1D, 0x00])
DATA = record(0, 0x0000, range(16))
NEXT = record(0, 0x0010, range(16, 32))
END = ":00000001FF"


def lines(*records, end="\n"):
    return "".join(r + end for r in records)


# Each file with the verdict all three readers give it (True: sound).
#
# Left out because srecord and intelhex read them differently from each other: an image with no
# data record (srecord: "file contains no data", intelhex reads it), and one without an end-of-file
# record (srecord warns only, intelhex reads it). Both read a second end-of-file record, text after
# the end and start address records without complaint, as they stop at the first end-of-file
# record and keep the start address; `check` refuses these on purpose, so they are not compared.
AGREED = [
    ("sound", lines(ADDRESS, DATA, NEXT, END), True),
    ("sound_lower_case_crlf", lines(ADDRESS, DATA, NEXT, END, end="\r\n").lower(), True),
    ("overlap_with_other_bytes", lines(ADDRESS, DATA, record(0, 0x0008, [0xEE] * 4), END), False),
    ("overlap_with_the_same_bytes", lines(ADDRESS, DATA, record(0, 0x0008, range(8, 12)), END), False),
    ("exact_repeat", lines(ADDRESS, DATA, NEXT, DATA, END), False),
    ("overlap_through_another_address_record",
     lines(record(4, 0, [0, 0]), record(0, 0xFFF8, range(16)), record(4, 0, [0, 1]), record(0, 0x0004, range(4)), END),
     False),
    ("address_record_with_an_address", lines(record(4, 0x0010, [0x1D, 0x00]), DATA, END), False),
    ("record_cut_mid_line", lines(ADDRESS, DATA) + NEXT[:20] + "\n" + END + "\n", False),
    ("file_cut_mid_record", lines(ADDRESS, DATA) + NEXT[:20], False),
    ("bad_checksum", lines(ADDRESS, DATA[:-2] + "00", END), False),
    ("ctrl_z_after_the_end", lines(ADDRESS, DATA, END) + "\x1a", True),
    ("ctrl_z_line_after_the_end", lines(ADDRESS, DATA, END) + "\x1a\n", True),
    ("ctrl_z_after_the_end_crlf", lines(ADDRESS, DATA, END, end="\r\n") + "\x1a\r\n\r\n", True),
    ("ctrl_z_on_the_end_of_file_line", lines(ADDRESS, DATA, END + "\x1a"), False),
    ("blank_lines_after_the_end", lines(ADDRESS, DATA, END) + " \t\n\n\t\n", True),
]


def broken_files():
    for name, text, sound in AGREED:
        path = os.path.join(WORK, name + ".hex")
        with open(path, "w", newline="") as f:
            f.write(text)
        verdicts = {"check": check(path)[0], "srecord": srecord_accepts(path), "intelhex": intelhex_accepts(path)}
        if any(verdict != sound for verdict in verdicts.values()):
            fail("%s: expected %s from all; got %s" % (path, "sound" if sound else "not sound", verdicts))
        else:
            os.remove(path)
    print("%d broken or doubtful files: check, srecord and intelhex agree" % len(AGREED), flush=True)


# ---- 3. the hints' commands ----

def hinted_commands(hint):
    return [c.strip() for c in re.findall(r"(objcopy -O ihex [^,;]*?firmware\.hex|srec_cat in\.hex [^,;]*)", hint)]


def elf(name, text_address, data_address):
    source = os.path.join(WORK, name + ".s")
    with open(source, "w") as f:
        f.write(".globl _start\n.text\n_start:\n nop\n nop\n ret\n.data\n.byte " + ",".join(str(i) for i in range(1, 41))
                + "\n")
    objects = os.path.join(WORK, name + ".o")
    program = os.path.join(WORK, name + ".elf")
    for step in (["as", "-o", objects, source],
                 ["ld", "-Ttext=0x%X" % text_address, "-Tdata=0x%X" % data_address, "-o", program, objects]):
        result = run(step)
        if result.returncode != 0:
            sys.exit(" ".join(step) + " failed: " + result.stderr)
    return program


def hint_commands():
    generated = os.path.join(WORK, "generated.hex")
    with open(generated, "w") as f:
        f.write(run(["srec_cat", "-generate", "0x1D000000", "0x1D000100", "-repeat-data", "1", "2", "3",
                     "-generate", "0x1D00FFF0", "0x1D010020", "-repeat-data", "4", "5",
                     "-o", "-", "-Intel"]).stdout)
    sources = []  # (what wrote it, the ELF it came from or None, the file)
    for name, text_address, data_address in (("pic32", 0x1D000000, 0x1D001000), ("low", 0x1000, 0x12000)):
        program = elf(name, text_address, data_address)
        path = os.path.join(WORK, name + "_objcopy.hex")
        run(["objcopy", "-O", "ihex", program, path]).check_returncode()
        sources.append(("objcopy -O ihex, entry 0x%X" % text_address, program, path))
    sources.append(("srec_cat -o -Intel", None, generated))
    segmented = os.path.join(WORK, "srec_cat_segmented.hex")
    run(["srec_cat", os.path.join(WORK, "low_objcopy.hex"), "-Intel", "-o", segmented, "-Intel",
         "-address-length=3"]).check_returncode()
    sources.append(("srec_cat -address-length=3", None, segmented))

    ran = 0
    for writer, program, path in sources:
        sound, _, _, hints, output = check(path)
        if sound or not hints:
            fail("%s (%s): expected faults with hints, got:\n%s" % (path, writer, output))
            continue
        by_srec_info = srec_info_ranges(path)
        for hint in hints:
            commands = hinted_commands(hint)
            if not commands:
                fail("%s: a hint without a command: %s" % (path, hint))
            for command in commands:
                if command.startswith("objcopy") and program is None:
                    continue
                out = os.path.join(WORK, "fixed_%d.hex" % ran)
                names = {"in.hex": path, "out.hex": out, "firmware.elf": program, "firmware.hex": out}
                args = [names.get(word, word) for word in shlex.split(command)]
                result = run(args)
                ran += 1
                if result.returncode != 0:
                    fail("%s (%s): `%s` failed: %s" % (path, writer, command, result.stderr))
                    continue
                sound, _, _, hints_left, output = check(out)
                # srec_cat writes the whole file again and must leave nothing to refuse; objcopy only
                # drops the start address, so other faults of the file (type 02 records) may stay.
                whole = command.startswith("srec_cat") or len(hints) == 1
                if (whole and not sound) or hint in hints_left:
                    fail("%s (%s): `%s` does not mend it:\n%s" % (path, writer, command, output))
                elif srec_info_ranges(out) != by_srec_info:
                    fail("%s (%s): `%s` changes the data: %s, before %s" % (path, writer, command,
                                                                        srec_info_ranges(out), by_srec_info))
    print("%d commands from the hints run on what objcopy and srec_cat write: each mends what it is given for" % ran,
          flush=True)


def main():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    generated_images()
    broken_files()
    hint_commands()
    if failures:
        print("%d failures; the files are in %s" % (len(failures), WORK))
        return 1
    shutil.rmtree(WORK)
    return 0


if __name__ == "__main__":
    sys.exit(main())
