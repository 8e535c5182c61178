"""The whole-game benchmark of bench/run (section game): jotpo export and import on a generated
game folder of 200 scripts (50 KiB to 2 MiB of content each, about 100 MiB in all), with -j 1,
8 and 15 (and every core, if there are other than 15), -j 1 against the single-file floor summed over the scripts (jot_floor export-game /
import-game: inflate, or inflate and deflate, one script after another in one process).

Checks before timing: -j 1 and -j N write identical bytes; an import of the untranslated template
with --all-scripts gives back every script byte for byte (the generator compresses as the tools
do); the translated import writes every script.

Aims (issue 18): -j 1 export at most 1.3 x its floor; with 15 threads export at least 6 x and
import at least 9 x as fast as with -j 1; each thread beyond the first adding at most what its
script in flight needs. Kept from before: -j 1 import at most 1.10 x its floor, and the peak
memory at most the largest script's needs per thread plus the catalogue's file plus 32 MiB.
"""

import os
import shutil
import statistics
import subprocess
import sys

MIB = 1 << 20
SCRIPTS = 200

# Aims: -j 1 against the floor summed over the scripts (export as issue 18 sets it, import as
# the earlier aim had it); the speed-up with 15 threads (issue 18); each thread beyond the first
# adding at most what its script in flight needs; and the total peak memory against the largest
# script's needs per thread plus the catalogue plus 32 MiB (the earlier aim).
SINGLE_THREAD_GOAL = {"export": 1.30, "import": 1.10}
SPEEDUP_THREADS = 15
SPEEDUP_GOAL = {"export": 6.0, "import": 9.0}
MEMORY_ALLOWANCE = 32 * MIB


class Game:
    def __init__(self, work, program, runner):
        self.program = program
        self.runner = runner
        self.run = runner.run
        self.root = os.path.join(work, "game")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.folder = os.path.join(self.root, "game")
        self.run([program("bench", "jot_generate_game"), self.folder, str(SCRIPTS)], self.root)
        self.scripts = []
        for directory, _, names in os.walk(self.folder):
            for name in names:
                self.scripts.append(os.path.relpath(os.path.join(directory, name), self.folder))
        self.scripts.sort(key=lambda path: path.encode("utf-8"))
        self.jotpo = program("jotpo", "jotpo")
        self.cores = os.cpu_count() or 1
        # One thread, 8, the 15 of the speed-up aims, and every core.
        self.thread_counts = sorted({1, 8, SPEEDUP_THREADS, self.cores})
        self.floor_lists()

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def floor_lists(self):
        """The list files of the floor program: the inputs, and input-output pairs."""
        floor_out = self.path("floor-out")
        with open(self.path("export.list"), "w") as exports, \
                open(self.path("import.list"), "w") as imports:
            for script in self.scripts:
                source = os.path.join(self.folder, script)
                target = os.path.join(floor_out, script)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                exports.write(source + "\n")
                imports.write(source + "\t" + target + "\n")

    def sizes(self):
        """Compressed and content bytes of the largest script (by content), and the totals."""
        largest_content, largest_compressed = 0, 0
        for script in self.scripts:
            compressed = os.path.getsize(os.path.join(self.folder, script))
            content = int(subprocess.run(
                [sys.executable, "-c", "import sys, zlib; "
                 "print(len(zlib.decompress(open(sys.argv[1], 'rb').read())))",
                 os.path.join(self.folder, script)],
                check=True, capture_output=True).stdout)
            if content > largest_content:
                largest_content, largest_compressed = content, compressed
        return largest_content, largest_compressed

    def export_command(self, threads, output):
        return [self.jotpo, "export", "-j", str(threads), "-o", output, self.folder]

    def import_command(self, threads, outdir, translations, *options):
        return [self.jotpo, "import", *options, "-j", str(threads), "-o", outdir, self.folder,
                translations]


def translated(template, translation):
    """A translation of every entry of the template: "(fr) " before each original text, which
    holds no markup of its own, so that every translation passes import's markup rules."""
    with open(template, encoding="utf-8") as f:
        lines = f.read().split("\n")
    out, msgid = [], []
    for line in lines:
        if line.startswith("msgid "):
            msgid = [line]
        elif line.startswith('"') and msgid:
            msgid.append(line)
        elif line == 'msgstr ""' and msgid and msgid != ['msgid ""']:
            out.append('msgstr "(fr) ' + msgid[0][len('msgid "'):])
            out.extend(msgid[1:])
            msgid = []
            continue
        else:
            msgid = []
        out.append(line)
    with open(translation, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def same_trees(a, b):
    """The same files under both, jotpo's manifest of an import's output directory aside."""
    return subprocess.run(["diff", "-r", "-q", "-x", ".jotpo-manifest", a, b],
                          stdout=subprocess.DEVNULL).returncode == 0


def check(game):
    """The outputs every timed run must give, made and compared once."""
    template = game.path("game.pot")
    game.run(game.export_command(1, template), game.root)
    game.run(game.export_command(game.cores, game.path("game-n.pot")), game.root)
    if not same_trees(template, game.path("game-n.pot")):
        sys.exit("jotpo export: -j 1 and -j %d give different templates" % game.cores)
    untranslated = game.path("untranslated")
    game.run(game.import_command(game.cores, untranslated, template, "--all-scripts"), game.root)
    if not same_trees(untranslated, game.folder):  # the generator writes scripts only
        sys.exit("jotpo import of the untranslated template changed a script")
    translation = game.path("game.po")
    translated(template, translation)
    for threads in (1, game.cores):
        outdir = game.path("translated-%d" % threads)
        game.run(game.import_command(threads, outdir, translation), game.root)
    if not same_trees(game.path("translated-1"), game.path("translated-%d" % game.cores)):
        sys.exit("jotpo import: -j 1 and -j %d give different scripts" % game.cores)
    for script in game.scripts:
        if not os.path.exists(os.path.join(game.path("translated-1"), script)):
            sys.exit("jotpo import left out %s" % script)
    return template, translation


def measure(game, repetitions):
    template, translation = check(game)
    floor = game.program("bench", "jot_floor")
    runs = {
        "export-floor": [floor, "export-game", game.path("export.list"), template,
                         game.path("floor.pot")],
        "import-floor": [floor, "import-game", game.path("import.list"), translation],
    }
    for threads in game.thread_counts:
        runs["export-%d" % threads] = game.export_command(threads, game.path("timed.pot"))
        runs["import-%d" % threads] = game.import_command(threads, game.path("timed-out"),
                                                          translation)
    times = {name: [] for name in runs}
    for repetition in range(repetitions):
        names = list(runs) if repetition % 2 == 0 else list(reversed(runs))
        for name in names:
            times[name].append(game.runner.wall_time(runs[name], game.root, name))
    result = {name: statistics.median(values) for name, values in times.items()}
    result.update({name + "-min": min(values) for name, values in times.items()})
    for threads in game.thread_counts:
        for kind in ("export", "import"):
            name = "%s-%d" % (kind, threads)
            result[name + "-rss"] = game.runner.peak_memory(runs[name], game.root, name)
    result["template"] = os.path.getsize(template)
    result["translation"] = os.path.getsize(translation)
    # The catalogue in memory: an import of the whole translation into a folder that holds only
    # the largest script.
    largest = max(game.scripts, key=lambda s: os.path.getsize(os.path.join(game.folder, s)))
    alone = game.path("largest-alone")
    os.makedirs(alone)
    shutil.copy(os.path.join(game.folder, largest), alone)
    result["import-catalogue-rss"] = game.runner.peak_memory(
        [game.jotpo, "import", "-j", "1", "-o", game.path("alone-out"), alone, translation],
        game.root, "import-catalogue")
    return result


def print_table(game, result, largest):
    content, compressed = largest
    meter = game.runner.meter
    missed = []
    print("| run | median wall | fastest | against | ratio (aim) | peak RSS | RSS aim "
          "| load (others) |")
    print("|---|---|---|---|---|---|---|---|")

    def row(label, name, base, ratio_text, memory_aim):
        rss = result.get(name + "-rss")
        print("| %s | %.0f ms | %.0f ms | %s | %s | %s | %s | %s |" % (
            label, result[name] * 1000, result[name + "-min"] * 1000, base, ratio_text,
            "%.1f MiB" % (rss / MIB) if rss else "", "%.1f MiB" % (memory_aim / MIB)
            if memory_aim else "", meter.text(name)))

    for kind in ("export", "import"):
        floor = result[kind + "-floor"]
        row("%s floor (summed over the scripts)" % kind, kind + "-floor", "", "", None)
        # The needs of one script: for export its compressed and its content bytes; for import
        # also the new content and the new compressed script.
        needs = compressed + content if kind == "export" else 2 * (compressed + content)
        catalogue = result["template" if kind == "export" else "translation"]
        for threads, name in ((n, "%s-%d" % (kind, n)) for n in game.thread_counts):
            aim = needs * threads + catalogue + MEMORY_ALLOWANCE
            if result[name + "-rss"] > aim:
                missed.append("jotpo %s -j %d: peak memory %.0f MiB over %.0f MiB" % (
                    kind, threads, result[name + "-rss"] / MIB, aim / MIB))
            if threads == 1:
                ratio = result[name] / floor
                goal = SINGLE_THREAD_GOAL[kind]
                text = "%.2f %s (%.2f)" % (ratio, "ok" if ratio <= goal else "OVER", goal)
                if ratio > goal:
                    missed.append("jotpo %s -j 1: %.2f x its floor (aim %.2f)" % (
                        kind, ratio, goal))
                row("jotpo %s -j 1" % kind, name, "floor", text, aim)
            else:
                speedup = result[kind + "-1"] / result[name]
                if threads == SPEEDUP_THREADS:
                    wanted = SPEEDUP_GOAL[kind]
                    text = "%.2fx faster %s (%.1fx)" % (speedup, "ok" if speedup >= wanted
                                                        else "UNDER", wanted)
                    if speedup < wanted:
                        missed.append("jotpo %s -j %d: %.2fx faster than -j 1 (aim %.1fx)" % (
                            kind, threads, speedup, wanted))
                else:
                    text = "%.2fx faster" % speedup
                row("jotpo %s -j %d" % (kind, threads), name, "-j 1", text, aim)
    return missed


def print_memory_growth(game, result, largest, missed):
    """Memory beyond one thread's: what each further thread adds, against one script's needs."""
    content, compressed = largest
    print()
    for kind, needs in (("export", compressed + content), ("import", 2 * (compressed + content))):
        one = result["%s-1-rss" % kind]
        for threads in game.thread_counts[1:]:
            growth = (result["%s-%d-rss" % (kind, threads)] - one) / (threads - 1)
            print("- %s: each thread beyond the first adds %.1f MiB at -j %d (largest script's "
                  "needs: %.1f MiB) %s" % (kind, growth / MIB, threads, needs / MIB,
                                           "ok" if growth <= needs else "OVER"))
            if growth > needs:
                missed.append("jotpo %s -j %d: each thread adds %.1f MiB, more than its script "
                              "in flight needs (%.1f MiB)" % (kind, threads, growth / MIB,
                                                              needs / MIB))
    print("- import of the whole translation into the largest script alone: %.1f MiB (the "
          "catalogue in memory and one script)" % (result["import-catalogue-rss"] / MIB))
    print()
    print("Aims missed: " + ("none" if not missed else ""))
    for line in missed:
        print("- " + line)


def run_game_benchmark(work, repetitions, program, runner):
    if not os.path.exists(program("jotpo", "jotpo")):
        sys.exit("jotpo is not built in the bench preset")
    game = Game(work, program, runner)
    result = measure(game, repetitions)
    largest = game.sizes()
    print()
    print("## A whole game folder (jotpo export and import, -j 1 against the floor summed over "
          "the scripts, more threads against -j 1)")
    print()
    print("game: %d scripts, %.1f MiB compressed; %d cores; template %.1f MiB" % (
        len(game.scripts), sum(os.path.getsize(os.path.join(game.folder, s))
                               for s in game.scripts) / MIB, game.cores,
        result["template"] / MIB))
    print("%d runs of each, in alternating order" % repetitions)
    print()
    missed = print_table(game, result, largest)
    print_memory_growth(game, result, largest, missed)
    shutil.rmtree(game.root)
