"""The catalogue benchmark of bench/run (option --catalogue): the peak memory of a folder import
whose PO file is large against the size of that file. A PO file of 3 million entries (about
147 MB: a short msgid and msgstr each, as a large game's catalogue holds) is imported into a
small generated game folder (20 scripts), with -j 1, -j 8 and every core; /usr/bin/time -v gives
the peak resident memory.

The aim: at most 2.5 times the PO file's size, plus what the scripts in flight need (for each
thread the largest script's compressed bytes, its content, the new content and the new
compressed bytes).
"""

import os
import shutil
import subprocess
import sys

MIB = 1 << 20
ENTRIES = 3_000_000
SCRIPTS = 20
CATALOGUE_FACTOR = 2.5


def write_po_file(path, entries):
    with open(path, "w", encoding="utf-8") as f:
        f.write('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n')
        for i in range(entries):
            f.write('msgid "Line %07d said"\nmsgstr "Ligne %07d"\n\n' % (i, i))


def largest_script_needs(folder):
    largest = 0
    for directory, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(directory, name)
            compressed = os.path.getsize(full)
            content = int(subprocess.run(
                [sys.executable, "-c", "import sys, zlib; "
                 "print(len(zlib.decompress(open(sys.argv[1], 'rb').read())))", full],
                check=True, capture_output=True).stdout)
            largest = max(largest, 2 * compressed + 2 * content)
    return largest


def run_catalogue_benchmark(work, program, runner, entries=ENTRIES):
    run = runner.run
    root = os.path.join(work, "catalogue")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    folder = os.path.join(root, "game")
    run([program("bench", "jot_generate_game"), folder, str(SCRIPTS)], root)
    po = os.path.join(root, "big.po")
    write_po_file(po, entries)
    po_size = os.path.getsize(po)
    needs = largest_script_needs(folder)
    cores = os.cpu_count() or 1
    print("PO file: %d entries, %.1f MiB; largest script needs %.1f MiB per thread"
          % (entries, po_size / MIB, needs / MIB))
    print("| run | peak RSS | against the PO file | aim | within | load (others) |")
    print("|---|---|---|---|---|---|")
    for threads in sorted({1, min(8, cores), cores}):
        outdir = os.path.join(root, "out-%d" % threads)
        key = "catalogue %d" % threads
        rss = runner.peak_memory([program("jotpo", "jotpo"), "import", "-j", str(threads), "-o",
                                  outdir, folder, po], root, key)
        aim = CATALOGUE_FACTOR * po_size + threads * needs
        print("| `jotpo import -j %d` | %.1f MiB | %.2f x | %.1f MiB | %s | %s |"
              % (threads, rss / MIB, rss / po_size, aim / MIB, "yes" if rss <= aim else "no",
                 runner.meter.text(key)))
        shutil.rmtree(outdir, ignore_errors=True)
    shutil.rmtree(root)
