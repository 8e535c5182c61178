"""The walk benchmark of bench/run: how fast the pickle reader walks a script's pickle, beside
the benchmark baseline of a plain opcode loop and Python's pickletools.genops, on the same bytes
in the same run.

Three shapes of pickle, each at a few sizes:
- generated: the bench generator's script (jot_generate's binary part: dialogue nodes as
  objects whose states are dictionaries of memoised attribute names);
- example: the bundled example script (examples/script.rpyc) repeated, as a list of copies
  written as Python's pickler writes a list of protocol 2 (items in batches of 1000), each
  copy's memo indices moved past the copies before it (BINPUT/BINGET while they fit in a byte,
  LONG_BINPUT/LONG_BINGET after);
- story: the story generator's script (labels of scene, say and menu tuples, as the example).

Methods, each timed in a process of its own that reads the file first and times one reading
(so each starts with the heap a tool starts with):
- walk full / places / offsets: ReadPickleStrings with PickleDetail kFull, kPlaces and
  kOffsetsOnly (export reads kFull; import kPlaces, or kOffsetsOnly with --all);
- loop, loop+utf8: the benchmark baseline (bench/opcode_loop_baseline.cpp), which skips every
  argument and records the strings' offsets, without and with UTF-8 validation of the strings;
- pickletools: `for op, arg, pos in pickletools.genops(data)`, recording each BINUNICODE's
  position, in python3.
Before timing, jot_walk_speed check verifies that the reader in every mode and the loop find the
same strings, and each pickletools run must count as many BINUNICODE strings.

The methods run in turns, the order reversed every other round; the table gives the median
of the rounds in MB/s (10^6 bytes of pickle a second).

Wall time depends on what else the machine runs; instructions do not. With valgrind installed
the section also counts, at one size, each method's instructions per byte of pickle under
callgrind: the whole run of jot_walk_speed less a run that only reads the file.
"""

import os
import shutil
import statistics
import subprocess
import sys
import zlib

MIB = 1 << 20
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXAMPLE = os.path.join(SOURCE, "examples", "script.rpyc")
SHAPES = ("generated", "example", "story")
METHODS = ("walk-full", "walk-places", "walk-offsets", "loop", "loop-utf8", "pickletools")
HEADINGS = ("walk full", "walk places", "walk offsets", "loop", "loop+utf8", "pickletools")
# The aims of issue 18 for the reading, in MB/s: the walk for import (no model) at least 1 GB/s,
# the full reading at least 500 MB/s, on all three shapes.
FULL_AIM = 500
IMPORT_WALK_AIM = 1000

PICKLETOOLS_TIMER = r"""
import pickletools, sys, time
data = open(sys.argv[1], "rb").read()
start = time.perf_counter()
strings = []
for op, arg, pos in pickletools.genops(data):
    if op.code == "X":
        strings.append(pos)
stop = time.perf_counter()
print("%.9f\t%d" % (stop - start, len(strings)))
"""

# Opcodes of protocol 2 that the example holds and the repetition writes.
PROTO, STOP, MARK, EMPTY_LIST, APPENDS = b"\x80", b".", b"(", b"]", b"e"
BINPUT, LONG_BINPUT, BINGET, LONG_BINGET = b"q", b"r", b"h", b"j"


def memo_opcode(short, long, index):
    if index < 256:
        return short + bytes([index])
    return long + index.to_bytes(4, "little")


def repeated_example(size):
    """The example's pickle repeated until it holds at least `size` bytes."""
    import pickletools
    with open(EXAMPLE, "rb") as f:
        data = zlib.decompress(f.read())
    # The example's body (between PROTO and STOP) as runs of bytes and memo opcodes.
    pieces, memo = [], 0
    ops = list(pickletools.genops(data))
    for i, (op, arg, pos) in enumerate(ops):
        following = ops[i + 1][2] if i + 1 < len(ops) else len(data)
        if op.name in ("PROTO", "STOP"):
            continue
        if op.name in ("BINPUT", "LONG_BINPUT"):
            pieces.append(("put", arg))
            memo = max(memo, arg + 1)
        elif op.name in ("BINGET", "LONG_BINGET"):
            pieces.append(("get", arg))
        elif op.name in ("MEMOIZE", "PUT", "GET", "FRAME"):
            sys.exit("the example holds %s, which the repetition cannot renumber" % op.name)
        elif pieces and isinstance(pieces[-1], bytes):
            pieces[-1] += data[pos:following]
        else:
            pieces.append(data[pos:following])
    out = [PROTO + bytes([data[1]]), EMPTY_LIST, memo_opcode(BINPUT, LONG_BINPUT, 0)]
    length, copies = sum(len(p) for p in out), 0
    while length < size:
        if copies % 1000 == 0:
            if copies:
                out.append(APPENDS)
            out.append(MARK)
        base = 1 + copies * memo
        for piece in pieces:
            if isinstance(piece, bytes):
                out.append(piece)
            elif piece[0] == "put":
                out.append(memo_opcode(BINPUT, LONG_BINPUT, base + piece[1]))
            else:
                out.append(memo_opcode(BINGET, LONG_BINGET, base + piece[1]))
            length += len(out[-1])
        copies += 1
    out.append(APPENDS + STOP)
    return b"".join(out)


def write_shape(program, shape, size, path):
    if shape == "example":
        with open(path, "wb") as f:
            f.write(repeated_example(size))
    else:
        subprocess.run([program("bench", "jot_walk_speed"), "write", shape, str(size), path],
                       check=True)


def check(program, path):
    out = subprocess.run([program("bench", "jot_walk_speed"), "check", path], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


def time_once(program, method, path, strings):
    if method == "pickletools":
        command = [sys.executable, "-c", PICKLETOOLS_TIMER, path]
    else:
        command = [program("bench", "jot_walk_speed"), "time", method, path]
    seconds, found = subprocess.run(command, check=True, capture_output=True,
                                    text=True).stdout.split()
    if int(found) != strings:
        sys.exit("%s found %s strings in %s, not %d" % (method, found, path, strings))
    return float(seconds)


def instructions(program, method, path, scratch):
    """The instructions callgrind counts in one run of jot_walk_speed time METHOD FILE."""
    out = os.path.join(scratch, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                    program("bench", "jot_walk_speed"), "time", method, path], check=True,
                   capture_output=True)
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                count = int(line.split()[1])
                break
        else:
            sys.exit("no instruction count in callgrind's output")
    os.remove(out)
    return count


def count_instructions(program, root, mib):
    """Instructions per byte of each C++ method on every shape at `mib` MiB."""
    rows = []
    for shape in SHAPES:
        path = os.path.join(root, "%s-%dMiB-counted.pickle" % (shape, mib))
        write_shape(program, shape, mib * MIB, path)
        size = os.path.getsize(path)
        reading = instructions(program, "read", path, root)
        rows.append((shape, size, {method: (instructions(program, method, path, root) - reading)
                                   / size for method in METHODS if method != "pickletools"}))
        os.remove(path)
    return rows


def print_instructions(rows, mib):
    print()
    print("## The reading walk, instructions per byte of pickle (callgrind, %d MiB; the run of "
          "jot_walk_speed less one that only reads the file)" % mib)
    print()
    methods = [m for m in METHODS if m != "pickletools"]
    print("| shape | pickle | " + " | ".join(HEADINGS[:len(methods)]) + " |")
    print("|---|---|" + "---|" * len(methods))
    for shape, size, counts in rows:
        print("| %s | %.1f MiB | %s |" % (shape, size / MIB, " | ".join(
            "%.1f" % counts[method] for method in methods)))


def run_walk_benchmark(work, program, sizes, rounds, meter, counted_mib=None):
    root = os.path.join(work, "walk")
    os.makedirs(root, exist_ok=True)
    rows = []
    for shape in SHAPES:
        for mib in sizes:
            path = os.path.join(root, "%s-%dMiB.pickle" % (shape, mib))
            write_shape(program, shape, mib * MIB, path)
            size = os.path.getsize(path)
            strings, opcodes = check(program, path)
            times = {method: [] for method in METHODS}
            key = "walk %s %d" % (shape, mib)
            for round_number in range(rounds):
                order = METHODS if round_number % 2 == 0 else tuple(reversed(METHODS))
                for method in order:
                    times[method].append(meter.measure(
                        key, lambda: time_once(program, method, path, strings)))
            rows.append((shape, mib, size, strings, opcodes,
                         {method: size / statistics.median(values) / 1e6
                          for method, values in times.items()}, meter.text(key)))
            os.remove(path)
    print_walk_table(rows, rounds)
    if counted_mib:
        if shutil.which("valgrind") is None:
            print()
            print("(valgrind is not installed: no instruction counts)")
        else:
            print_instructions(count_instructions(program, root, counted_mib), counted_mib)
    return rows


def print_walk_table(rows, rounds):
    print()
    print("## The reading walk, MB/s (median of %d rounds; each method in its own process, "
          "one reading each)" % rounds)
    print()
    print("| shape | pickle | strings | opcodes | " + " | ".join(HEADINGS) + " | load (others) |")
    print("|---|---|---|---|" + "---|" * len(HEADINGS) + "---|")
    for shape, mib, size, strings, opcodes, speed, load in rows:
        print("| %s | %.1f MiB | %d | %d | %s | %s |" % (
            shape, size / MIB, strings, opcodes,
            " | ".join("%.0f" % speed[method] for method in METHODS), load))
    print()
    print("Aims of issue 18: the full reading (walk full) at least %d MB/s and a walk for import "
          "with no model at least %d MB/s, on every shape." % (FULL_AIM, IMPORT_WALK_AIM))
    for aim, method, what in ((FULL_AIM, "walk-full", "full reading"),
                              (IMPORT_WALK_AIM, "walk-offsets", "offsets-only walk")):
        missed = ["%s %d MiB (%.0f)" % (shape, mib, speed[method])
                  for shape, mib, _, _, _, speed, _ in rows if speed[method] < aim]
        print("- %s: %s" % (what, "met everywhere" if not missed else
                            "missed at " + ", ".join(missed)))
