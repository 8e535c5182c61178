"""End-to-end tests of jotpo on whole game folders: the generated example game (tools/
make_example_game.py: scripts sharing lines, one in a subfolder whose name holds Unicode and
blanks, an upper-case extension, files that are no scripts). The single-file commands are the
oracle: the folder's template is the merge of the scripts' templates, and the folder's import
writes for every script exactly what the single-file import writes."""

import os
import pickle
import re
import shutil
import sys
import zlib

from harness import UNDER_LAUNCHER, WINDOWS_PROGRAMS, compress, pickled, posix_only
from test_jotpo import JotpoTestCase, with_oracles

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import make_example_game as game  # noqa: E402

EOL = b"\r\n" if UNDER_LAUNCHER else b"\n"
SCRIPTS = sorted(game.game_scripts(), key=lambda path: path.encode("utf-8"))
DAMAGED = "chapters/lighthouse.rpyc"  # the second script in byte order

# Translations of lines that several scripts share, of one that only one script holds, of an
# entry that is fuzzy (left alone), and of one that no script holds.
TRANSLATIONS = {
    game.YES: "Oui",
    game.NO: "Non",
    game.SAVE_PROMPT: "Sauvegarder ?",
    game.BELL_AGAIN: "Quelque part en mer, la cloche sonna encore.",
    "The lamp has been dark for twenty years.": "La lampe est éteinte depuis vingt ans.",
    "Someone has to climb up there.\nTonight, before the storm.":
        "Quelqu'un doit monter là-haut.\nCe soir, avant la tempête.",
}
FUZZY = ("Start", "Commencer")
ORPHAN = ("A line of an older version", "Une ligne d'une version plus ancienne")
SHARED_LINES = [game.YES, game.NO, game.SAVE_PROMPT, game.BELL_AGAIN]
MANIFEST = ".jotpo-manifest"  # what jotpo wrote into an output directory


def in_folder(folder, relative):
    """A script's name as jotpo shows it: the folder as given, then the relative path with the
    platform's separator."""
    separator = "\\" if WINDOWS_PROGRAMS else "/"
    return folder + separator + relative.replace("/", separator)


def quoted(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"%s"' % escaped


def translation_file():
    """A PO file as a translator's editor leaves it."""
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for msgid, msgstr in TRANSLATIONS.items():
        lines += ["msgid " + quoted(msgid), "msgstr " + quoted(msgstr), ""]
    lines += ["#, fuzzy", "msgid " + quoted(FUZZY[0]), "msgstr " + quoted(FUZZY[1]), ""]
    lines += ["msgid " + quoted(ORPHAN[0]), "msgstr " + quoted(ORPHAN[1]), ""]
    return "\n".join(lines).encode("utf-8")


def every_string(value):
    if isinstance(value, str):
        return [value]
    if isinstance(value, (tuple, list)):
        return [text for item in value for text in every_string(item)]
    if isinstance(value, dict):
        return [text for pair in value.items() for text in every_string(pair)]
    return []


def merged_notes(parts, distinct_places=False):
    """The "#." lines of one entry merged over its scripts (or a container's slots), as the
    template should hold them: the first previous text and speaker, then the places of the uses
    (with `distinct_places`, each once) while there is room in 8 lines, then how many uses are
    left and in how many scripts. `parts` are (script, lines) in order, the lines of an entry
    whose uses all have their places shown."""
    previous, speaker, places, names = [], [], [], []
    for script, lines in parts:
        assert not [line for line in lines if line.startswith("and ")], lines
        for line in lines:
            kind = line.split(": ", 1)[0]
            if kind == "previous":
                previous.append(line)
            elif kind == "speaker":
                speaker.append(line)
            elif kind == "place":
                # The places' names of all the scripts on one line, each once.
                names += [name for name in line[len("place: "):].split("; ") if name not in names]
            elif not distinct_places or line not in [place for _, place in places]:
                places.append((script, line))
    lines = previous[:1] + speaker[:1] + (["place: " + "; ".join(names)] if names else [])
    room = 8 - len(lines)
    lines += [place for _, place in places[:room]]
    hidden = places[room:]
    if hidden:
        scripts = len({script for script, _ in hidden})
        lines.append("and %d more use%s in %d script%s" % (
            len(hidden), "s" if len(hidden) > 1 else "", scripts, "s" if scripts > 1 else ""))
    return lines


def template_entries(data, script_name=None):
    """The entries of a template as jotpo writes it: (msgid as written, references, extracted
    comments). A reference is one word, or a name between U+2068 and U+2069 with blanks in it;
    with `script_name`, every reference is that name and an offset, blanks or not."""
    entries, references, comments, msgid = [], [], [], None
    for line in data.decode("utf-8").split("\n") + [""]:
        if line.startswith("#: ") and script_name:
            references += [script_name + ":" + offset for offset in
                           re.findall(re.escape(script_name) + r":(\d+)", line)]
        elif line.startswith("#: "):
            words, name = [], ""
            for word in line[3:].split(" "):
                name = name + " " + word if name else word
                if not name.startswith("\u2068") or "\u2069" in name:
                    words.append(name)
                    name = ""
            references += words
        elif line.startswith("#. "):
            comments.append(line[3:])
        elif line.startswith("msgid "):
            msgid = [line[6:]]
        elif line.startswith('"') and msgid is not None:
            msgid.append(line)
        elif line.startswith("msgstr "):
            entries.append(("\n".join(msgid), references, comments))
            references, comments, msgid = [], [], None
    return entries[1:]  # without the header


def reference_name(relative):
    return "\u2068%s\u2069" % relative if " " in relative else relative


class GameFolderTestCase(JotpoTestCase):
    def setUp(self):
        super().setUp()
        self.contents = game.write_game(self.path("game"))
        self.original = self.files()

    def single_file_template(self, relative):
        """The template of one script, its references naming the script by its path in the
        folder."""
        run = self.jotpo("export", "-o", "-", os.path.join("game", relative))
        self.assertEqual(run.status, 0, run.stderr)
        entries = []
        # The single-file export names the script by the same rule, blanks and all.
        prefix = reference_name(os.path.basename(relative)) + ":"
        for msgid, references, comments in template_entries(
                run.stdout, reference_name(os.path.basename(relative))):
            renamed = [reference_name(relative) + ":" + ref[len(prefix):] for ref in references]
            self.assertTrue(all(ref.startswith(prefix) for ref in references), references)
            entries.append((msgid, renamed, comments))
        return entries

    def left_out_counts(self, scripts):
        """The "left out:" part of the single-file exports' summaries, added up over the
        scripts: "58 keys, 0 names, ...", as the folder's summary should show it."""
        labels, totals = None, None
        for relative in scripts:
            run = self.jotpo("export", "-o", "-", os.path.join("game", relative))
            summary = run.stderr.decode("utf-8").rstrip().split("; left out: ")[1]
            counts = [item.split(" ", 1) for item in summary.split(", ")]
            labels = [label for _, label in counts]
            totals = [int(n) + (totals[i] if totals else 0) for i, (n, _) in enumerate(counts)]
        return ", ".join("%d %s" % pair for pair in zip(totals, labels))

    def merged_templates(self, scripts):
        merged, notes = {}, {}
        for relative in scripts:
            for msgid, references, comments in self.single_file_template(relative):
                if msgid in merged:
                    merged[msgid][1].extend(references)
                else:
                    merged[msgid] = (msgid, list(references), [])
                    notes[msgid] = []
                notes[msgid].append((relative, comments))
        for msgid, entry in merged.items():
            entry[2].extend(merged_notes(notes[msgid]))
        return list(merged.values())

    def unpickled_tree(self, folder):
        found = {}
        for relative in SCRIPTS:
            full = self.path(os.path.join(folder, relative))
            if os.path.exists(full):
                with open(full, "rb") as f:
                    found[relative] = pickle.loads(zlib.decompress(f.read()))
        return found

    def written(self, outdir):
        """The scripts under `outdir`, by relative path, without jotpo's manifest."""
        return {os.path.relpath(name, outdir): data for name, data in self.files().items()
                if name.startswith(outdir + os.sep) and name != os.path.join(outdir, MANIFEST)}

    def manifest(self, outdir):
        """The paths that jotpo's manifest in `outdir` lists."""
        data = self.read(os.path.join(outdir, MANIFEST)).decode("utf-8")
        header, *paths = data.split("\n")
        self.assertTrue(header.startswith("# jotpo: "), header)
        self.assertEqual(paths[-1], "")
        return paths[:-1]

    def assertFilesUnchanged(self, *added):
        """Every file of the test directory is as setUp left it, plus the files named."""
        now = self.files()
        for name in added:
            now.pop(name, None)
        self.assertEqual(now, self.original)


class FolderExportTest(GameFolderTestCase):
    @with_oracles
    def test_the_template_is_the_merge_of_the_scripts_templates(self):
        run = self.jotpo("export", "game")
        expected = self.merged_templates(SCRIPTS)
        listed = sum(len(references) for _, references, _ in expected)
        left_out = self.left_out_counts(SCRIPTS)
        self.assertTrue(left_out.endswith(" 0 empty, 0 not valid UTF-8, 0 holding a NUL byte"))
        self.assertRun(run, ("game.pot: %d strings in %d entries from 4 scripts; left out: %s" % (
            listed, len(expected), left_out)).encode("utf-8") + EOL)
        template = self.read("game.pot")
        self.assertEqual(template_entries(template), expected)
        self.assertIn(b'"Project-Id-Version: game\\n"', template)
        # gettext takes it as it is.
        self.assertEqual(self.oracle("msgcat", "game.pot").stdout, template)
        self.oracle("msginit", "--no-translator", "-l", "fr", "-i", "game.pot", "-o", "fr.po")
        self.oracle("msgfmt", "--check", "-o", os.devnull, "fr.po")
        os.remove(self.path("fr.po"))
        # A line shared by scripts is one entry naming every one of them, the subfolder's name
        # with its blanks whole.
        yes = next(entry for entry in expected if entry[0] == '"Yes"')
        self.assertEqual([ref.rsplit(":", 1)[0] for ref in yes[1]],
                         ["\u2068chapters/Hafen bei Nacht — ハル.rpyc\u2069",
                          "chapters/lighthouse.rpyc", "screens.RPYC"])
        self.assertFilesUnchanged("game.pot")

    def test_every_thread_count_writes_the_same_bytes(self):
        outputs = set()
        for jobs in ("1", "2", "8"):
            run = self.jotpo("export", "-j", jobs, "-o", "game-%s.pot" % jobs, "game")
            self.assertEqual((run.status, run.stderr), (0, b""))
            outputs.add((self.read("game-%s.pot" % jobs),
                         run.stdout.replace(b"game-%s.pot" % jobs.encode(), b"")))
        self.assertEqual(len(outputs), 1)

    def test_the_default_name_stands_beside_the_folder_however_it_is_named(self):
        for argument, cwd, written in [("game/", self.dir, "game.pot"),
                                       (".", self.path("game"), "game.pot"),
                                       (os.path.join(self.dir, "game"), "/", "game.pot")]:
            with self.subTest(argument=argument):
                run = self.run_tool("jotpo", "export", argument, cwd=cwd)
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertTrue(os.path.exists(self.path(written)))
                os.remove(self.path(written))
        self.assertFilesUnchanged()

    def test_a_damaged_script_stops_the_export_with_its_name_and_nothing_is_written(self):
        self.write("game/" + DAMAGED, b"not a compressed script")
        self.original = self.files()
        for jobs in ("1", "8"):
            run = self.jotpo("export", "-j", jobs, "game")
            self.assertRun(run, b"", b"jotpo: " + in_folder("game", DAMAGED).encode() +
                           b": not a compiled script (data error)" + EOL, 1)
            self.assertFilesUnchanged()

    def test_keep_going_skips_a_damaged_script_and_writes_the_rest(self):
        self.write("game/" + DAMAGED, b"not a compressed script")
        self.original = self.files()
        others = [script for script in SCRIPTS if script != DAMAGED]
        expected = self.merged_templates(others)
        for jobs in ("1", "8"):
            run = self.jotpo("export", "--keep-going", "-j", jobs, "game")
            listed = sum(len(references) for _, references, _ in expected)
            self.assertRun(
                run, ("game.pot: %d strings in %d entries from 3 scripts (1 skipped); left out: "
                      "%s" % (listed, len(expected), self.left_out_counts(others))).encode("utf-8")
                + EOL,
                b"jotpo: " + in_folder("game", DAMAGED).encode() +
                b": not a compiled script (data error); skipped" + EOL, 1)
            self.assertEqual(template_entries(self.read("game.pot")), expected)
            self.assertFilesUnchanged("game.pot")

    def test_verbose_lists_the_strings_left_out_with_their_scripts(self):
        content = pickled(["", "Yes", "a\x00b"])
        self.write("game/sub dir/extra.rpyc", compress(content))
        empty = content.index(b"X\x00\x00\x00\x00") + 5
        nul = content.index(b"X\x03\x00\x00\x00a\x00b") + 5
        run = self.jotpo("export", "-v", "-o", "x.pot", "game")
        self.assertEqual((run.status, run.stderr), (0, b""))
        lines = run.stdout.decode("utf-8").split(EOL.decode())
        self.assertEqual(lines[:2], [
            "\u2068sub dir/extra.rpyc\u2069:%d: left out: empty" % empty,
            "\u2068sub dir/extra.rpyc\u2069:%d: left out: holds a NUL byte" % nul])
        self.assertIn(" from 5 scripts; left out: ", lines[2])
        self.assertTrue(lines[2].endswith(" 0 dropped, 1 empty, 0 not valid UTF-8, 1 holding a NUL "
                                          "byte"), lines[2])

    def test_the_template_does_not_replace_a_script(self):
        run = self.jotpo("export", "-o", "game/script.rpyc", "game")
        self.assertEqual(run.status, 1)
        self.assertIn(b"the output would replace the input", run.stderr)
        self.assertFilesUnchanged()

    def test_options_of_a_single_script_are_refused_for_a_folder(self):
        for option in ("--per-occurrence", "--from-text-part=game/script.txt"):
            with self.subTest(option=option):
                run = self.jotpo("export", option, "game")
                self.assertRun(run, b"", b"jotpo: --from-text-part and --per-occurrence apply to "
                               b"a single script" + EOL +
                               b"Try 'jotpo --help' for more information." + EOL, 2)
        self.assertFilesUnchanged()


class FolderImportTest(GameFolderTestCase):
    def setUp(self):
        super().setUp()
        self.write("fr.po", translation_file())
        self.original = self.files()

    def single_file_imports(self):
        """What the single-file import writes for every script, by relative path, and the
        strings it says it changed ("N strings changed")."""
        expected, counts = {}, {}
        for relative in SCRIPTS:
            output = "single.rpyc"
            run = self.jotpo("import", "-o", output, os.path.join("game", relative), "fr.po")
            self.assertEqual(run.status, 0, run.stderr)
            expected[relative] = self.read(output)
            counts[relative] = run.stdout.decode("utf-8").split(": ", 1)[1].split(";")[0]
            os.remove(self.path(output))
        return expected, counts

    def test_every_changed_script_is_what_the_single_file_import_writes(self):
        expected, counts = self.single_file_imports()
        changed = [relative for relative in SCRIPTS
                   if zlib.decompress(expected[relative]) != self.contents[relative]]
        self.assertEqual(changed, ["chapters/Hafen bei Nacht — ハル.rpyc",
                                   "chapters/lighthouse.rpyc", "screens.RPYC", "script.rpyc"])
        run = self.jotpo("import", "-o", "out/fr", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(self.written("out/fr"), {relative: expected[relative]
                                                  for relative in changed})
        self.assertEqual(self.manifest("out/fr"), changed)
        self.assertFilesUnchanged(*[os.path.join("out/fr", relative) for relative in changed],
                                  os.path.join("out/fr", MANIFEST))
        stdout = run.stdout.decode("utf-8").split(EOL.decode())
        self.assertEqual(stdout[:len(changed)], [in_folder("out/fr", relative) + ": " +
                                                 counts[relative] for relative in changed])
        total = sum(int(counts[relative].split(" ")[0]) for relative in SCRIPTS)
        # Each entry of the file counts once, whichever scripts it applies to: "Start" of the
        # screens is fuzzy, the line of an older version is in no script.
        self.assertEqual(stdout[len(changed):], [
            "out/fr: 4 scripts read, 4 written, %d strings changed; from fr.po, 8 entries: 6 "
            "translated and applied, 0 untranslated, 1 fuzzy skipped, 1 found in no script, 0 "
            "obsolete ignored" % total, ""])

    def test_shared_lines_translated_once_are_translated_in_every_script(self):
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        imported = self.unpickled_tree("out")
        for line in SHARED_LINES:
            holders = [relative for relative, content in self.contents.items()
                       if line in every_string(pickle.loads(content))]
            self.assertGreater(len(holders), 1, line)
            for relative in holders:
                strings = every_string(imported[relative])
                self.assertIn(TRANSLATIONS[line], strings, relative)
                self.assertNotIn(line, strings, relative)

    def test_unchanged_scripts_are_written_only_with_all_scripts(self):
        self.write("only-yes.po", b'msgid "Start"\nmsgstr "Commencer"\n')
        run = self.jotpo("import", "-o", "out", "game", "only-yes.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(sorted(self.written("out")), ["screens.RPYC"])
        run = self.jotpo("import", "--all-scripts", "-o", "all", "game", "only-yes.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        written = self.written("all")
        self.assertEqual(sorted(written), sorted(SCRIPTS))
        for relative in SCRIPTS:
            if relative != "screens.RPYC":
                # jotpack's compression of the unchanged content: the generator's own.
                self.assertEqual(written[relative], compress(self.contents[relative]))

    def test_every_thread_count_writes_the_same_bytes(self):
        results = set()
        for jobs in ("1", "2", "8"):
            run = self.jotpo("import", "-j", jobs, "-o", "out-" + jobs, "game", "fr.po")
            self.assertEqual((run.status, run.stderr), (0, b""))
            results.add((tuple(sorted(self.written("out-" + jobs).items())),
                         run.stdout.replace(("out-" + jobs).encode(), b"OUT")))
        self.assertEqual(len(results), 1)

    def test_an_output_directory_overlapping_the_folder_is_refused_before_anything(self):
        os.makedirs(self.path("game/sub"))
        self.original = self.files()
        cases = [("game", "is the game folder"), ("game/", "is the game folder"),
                 ("game/sub/..", "is the game folder"), ("game/sub", "lies inside the game folder"),
                 ("game/new/fr", "lies inside the game folder"), (".", "contains the game folder"),
                 ("..", "contains the game folder")]
        for outdir, relation in cases:
            with self.subTest(outdir=outdir):
                run = self.jotpo("import", "-o", outdir, "game", "fr.po")
                self.assertRun(run, b"", ("jotpo: %s: the output directory %s game; give a "
                                          "directory outside it" % (outdir, relation)).encode()
                               + EOL, 1)
                self.assertFilesUnchanged()

    @posix_only
    def test_a_link_does_not_hide_an_overlap(self):
        os.symlink("game", self.path("link"))
        os.symlink(self.dir, self.path("game/up"))
        self.original = self.files()
        for outdir, relation in [("link", "is the game folder"),
                                 ("link/new", "lies inside the game folder"),
                                 ("game/up/game", "is the game folder"),
                                 ("game/up", "contains the game folder")]:
            with self.subTest(outdir=outdir):
                run = self.jotpo("import", "-o", outdir, "game", "fr.po")
                self.assertEqual(run.status, 1)
                self.assertIn(relation.encode(), run.stderr)
                self.assertFilesUnchanged()

    def test_a_damaged_script_stops_the_import_after_the_scripts_before_it(self):
        expected, counts = self.single_file_imports()
        self.write("game/" + DAMAGED, b"not a compressed script")
        self.original = self.files()
        first = SCRIPTS[0]
        for jobs in ("1", "8"):
            outdir = "out-" + jobs
            run = self.jotpo("import", "-j", jobs, "-o", outdir, "game", "fr.po")
            self.assertRun(
                run,
                (in_folder(outdir, first) + ": " + counts[first]).encode() + EOL +
                (outdir + ": stopped, 1 script read, 1 written, " + counts[first]).encode() + EOL,
                b"jotpo: " + in_folder("game", DAMAGED).encode() +
                b": not a compiled script (data error)" + EOL, 1)
            # The script before is complete, nothing after it is written, no temporary file left.
            self.assertEqual(self.written(outdir), {first: expected[first]})
            self.assertEqual(self.manifest(outdir), [first])
            self.assertFilesUnchanged(os.path.join(outdir, first), os.path.join(outdir, MANIFEST))
            shutil.rmtree(self.path(outdir))

    def test_a_bad_translation_file_writes_nothing(self):
        self.write("bad.po", b'msgid "Yes"\nmsgstr "Oui"\nmsgid "Yes"\nmsgstr "Ja"\n')
        self.original = self.files()
        run = self.jotpo("import", "-o", "out", "game", "bad.po")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.startswith(b"jotpo: bad.po:3: "), run.stderr)
        self.assertFilesUnchanged()
        self.assertFalse(os.path.exists(self.path("out")))

    def test_options_for_the_other_command_are_usage_errors(self):
        for command in (["export", "--all-scripts", "game"],
                        ["export", "-j", "0", "game"], ["export", "--jobs=many", "game"]):
            with self.subTest(command=command):
                run = self.jotpo(*command)
                self.assertEqual(run.status, 2)
                self.assertTrue(run.stderr.endswith(
                    b"Try 'jotpo --help' for more information." + EOL))
        self.assertFilesUnchanged()


@posix_only
class ProgressLineTest(GameFolderTestCase):
    def test_a_progress_line_on_a_terminal_is_redrawn_and_cleared(self):
        import pty
        import subprocess
        from harness import TOOLS
        master, slave = pty.openpty()
        completed = subprocess.run([TOOLS["jotpo"], "export", "-j", "2", "game"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=slave, timeout=120)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        os.close(master)
        self.assertEqual(completed.returncode, 0)
        self.assertTrue(shown.startswith(b"\r0/4 scripts, 0.0 of "), shown)
        self.assertIn("chapters/Hafen bei Nacht — ハル.rpyc".encode("utf-8"), shown)
        # Cleared at the end: blanks over the line, the cursor back at its start.
        self.assertRegex(shown, rb"\r +\r$")
        self.assertNotIn(b"\n", shown)
