"""End-to-end tests of faults found by trying to break jotpo with hostile inputs: a container
table of a million entries, a game folder whose folder shares the output directory's manifest
name, script names holding the isolate marks, a container whose slot 1 is no pickle, a msgid
excerpt cut inside a character, a folder import whose standard output is closed. Generated
inputs only (the example game, containers and scripts built here)."""

import copy
import os
import pickle
import signal
import struct
import subprocess
import sys
import zlib

from harness import LAUNCHER, TOOLS, compress, compressed_script, pickled, posix_only
from test_jotpo import JotpoTestCase
from test_jotpo_game import EOL, MANIFEST, GameFolderTestCase, in_folder, translation_file
from test_jotpo_output import temporary_files

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import make_example_script as example  # noqa: E402

SIGNATURE = b"REVIEW-v01"  # ten bytes, of no format but this test's
ENTRIES = 1000000  # a table of 12 MB


def huge_table(first_slot):
    """A container whose table lists ENTRIES slots, every one after `first_slot` (a zlib stream
    or nothing) of no bytes, all distinct, then a trailer."""
    start = len(SIGNATURE) + 12 * (ENTRIES + 1)
    table = struct.pack("<III", 1, start, len(first_slot))
    table += b"".join(struct.pack("<III", number, start + len(first_slot), 0)
                      for number in range(2, ENTRIES + 1))
    return SIGNATURE + table + bytes(12) + first_slot + b"tail"


class HugeTableTest(JotpoTestCase):
    # Every entry was compared with every earlier one for a repeated slot number: a table of a
    # million entries kept the reader busy for minutes. The subprocess timeout only guards
    # against that hang.
    def test_a_table_of_a_million_entries_is_read_in_one_pass(self):
        story = example.build_script()
        self.write("damaged.rpyc", huge_table(b""))
        self.write("boxed.rpyc", huge_table(compressed_script(story, 3)))
        self.write("fr.po", b'msgid "Mira"\nmsgstr "Mira la gardienne"\n')
        run = self.jotpo("export", "-o", "-", "damaged.rpyc")
        self.assertRun(run, stderr=b"jotpo: damaged.rpyc: a damaged container: slot 1 does not "
                       b"begin with a zlib stream" + EOL, status=1)
        run = self.jotpo("import", "-o", "boxed-fr.rpyc", "boxed.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        data = self.read("boxed-fr.rpyc")
        number, start, length = struct.unpack_from("<III", data, 10)
        self.assertEqual((number, start), (1, 10 + 12 * (ENTRIES + 1)))
        changed = pickle.loads(zlib.decompress(data[start:start + length]))
        self.assertEqual(changed["characters"]["mira"]["name"], "Mira la gardienne")
        self.assertEqual(data[start + length:], b"tail")
        # The empty slots' entries point past the new slot 1, the rest of the table unchanged.
        original = self.read("boxed.rpyc")
        self.assertEqual(data[:10], original[:10])
        self.assertEqual(struct.unpack_from("<III", data, 22), (2, start + length, 0))
        self.assertEqual(struct.unpack_from("<III", data, 10 + 12 * (ENTRIES - 1)),
                         (ENTRIES, start + length, 0))
        self.assertEqual(data[10 + 12 * ENTRIES:start], bytes(12))


class ManifestNameInTheGameTest(GameFolderTestCase):
    # A folder of the game named like the manifest: its scripts' output paths need a directory
    # where the manifest file stands. The import failed with "Cannot create file
    # OUT/.jotpo-manifest. Not a directory", after the manifest was written.
    def test_a_game_folder_named_like_the_manifest_is_refused_naming_the_script(self):
        with open(self.path("game/script.rpyc"), "rb") as f:
            self.write(os.path.join("game", MANIFEST, "extra.rpyc"), f.read())
        self.write("fr.po", translation_file())
        before = self.files()
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        script = in_folder("game", MANIFEST + "/extra.rpyc")
        output = in_folder("out", MANIFEST + "/extra.rpyc")
        self.assertRun(run, stderr=("jotpo: %s: its output path %s lies under %s, the file where "
                                    "jotpo keeps its list of what it wrote there; a folder import "
                                    "cannot write it" % (script, output,
                                                         in_folder("out", MANIFEST))
                                    ).encode("utf-8") + EOL, status=1)
        self.assertEqual(self.files(), before)
        self.assertFalse(os.path.exists(self.path("out")))


FSI, PDI = "\u2068", "\u2069"  # the isolate marks that enclose a name with blanks


def isolated_references(line):
    """The references of a "#:" line as gettext 0.22 and later read them: a name that begins
    with U+2068 runs to the first U+2069, blanks and all; others end at a blank."""
    references, rest = [], line[len("#: "):]
    while rest:
        if rest.startswith(FSI):
            end = rest.find(PDI)
            end = len(rest) if end < 0 else end + 1
            end += len(rest[end:].split(" ", 1)[0])
        else:
            end = len(rest.split(" ", 1)[0])
        references.append(rest[:end])
        rest = rest[end:].lstrip(" ")
    return references


class IsolateMarksInNamesTest(JotpoTestCase):
    # A name holding U+2068 or U+2069 was written as it is: "\u2068x\u2069 y.rpyc", with its
    # blank, came out as "\u2068\u2068x\u2069 y.rpyc\u2069" (read as "x" then a second reference
    # " y.rpyc..."), and a name that begins with U+2068 opened an isolate that no mark closes.
    NAMES = [(FSI + "lead.rpyc", "%E2%81%A8lead.rpyc"),
             ("mid" + PDI + " dle.rpyc", FSI + "mid%E2%81%A9 dle.rpyc" + PDI),
             ("tail" + PDI + ".rpyc", "tail%E2%81%A9.rpyc")]

    def test_the_isolate_marks_in_a_name_are_encoded(self):
        line = "A line that every script holds."
        story = compressed_script({"statements": [("say", "mira", line)]})
        for name, _ in self.NAMES:
            self.write(os.path.join("game", name), story)
        run = self.jotpo("export", "--add-location=file", "-o", "-", "game")
        self.assertEqual(run.status, 0, run.stderr)
        template = run.stdout.decode("utf-8").split("\n")
        references = [ref for text in template if text.startswith("#: ")
                      for ref in isolated_references(text)]
        self.assertEqual(references, [written for _, written in
                                      sorted(self.NAMES, key=lambda n: n[0].encode("utf-8"))])
        # The single script's template names it by the same rule.
        for name, written in self.NAMES:
            run = self.jotpo("export", "--add-location=file", "-o", "-",
                             os.path.join("game", name))
            self.assertEqual(run.status, 0, run.stderr)
            self.assertIn(("#: " + written + "\n").encode("utf-8"), run.stdout)


class ContainerFallbackNoteTest(JotpoTestCase):
    # A bare script that is no pickle says on import that the scan changed its string records;
    # a container whose slot 1 is no pickle went through the same scan without a word.
    def test_an_import_into_a_slot_1_that_is_no_pickle_says_so(self):
        content = b"\x07\x00\x00\x00not a pickle" + b"X\x04\x00\x00\x00Mira" + b"\x00" * 8
        slot = compress(content, 3)
        start = len(SIGNATURE) + 24
        self.write("game/bare.rpyc", compress(content))
        self.write("game/boxed.rpyc", SIGNATURE + struct.pack("<III", 1, start, len(slot)) +
                   bytes(12) + slot)
        self.write("fr.po", b'msgid "Mira"\nmsgstr "Mila"\n')
        run = self.jotpo("import", "-o", "bare-fr.rpyc", "game/bare.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        note = run.stdout.split(EOL)[0]
        self.assertTrue(note.startswith(b"bare.rpyc: not read as a pickle ("), note)
        note = note[len(b"bare.rpyc: "):]
        run = self.jotpo("import", "-o", "boxed-fr.rpyc", "game/boxed.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(run.stdout.split(EOL)[0], b"boxed.rpyc: slot 1: " + note)
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertIn((in_folder("game", "boxed.rpyc") + ": slot 1: ").encode() + note + EOL,
                      run.stdout)


class VerboseExcerptTest(JotpoTestCase):
    # `-v` shows each fuzzy or unfound msgid cut after 60 bytes: the cut fell inside a character,
    # and the line was not UTF-8.
    def test_an_excerpt_is_cut_between_characters(self):
        story = compressed_script({"statements": [("say", "mira", "Hello")]})
        self.write("game.rpyc", story)
        # The 60th byte in the middle of a character of two, three and four bytes.
        ids = ["a" * 59 + "\u00e9" * 3, "a" * 58 + "\u4e16" * 2, "a" * 57 + "\U0001f3ee" * 2,
               "b" * 58 + "\u00e9"]
        self.write("fr.po", "".join('msgid "%s"\nmsgstr "x"\n\n' % i for i in ids).encode())
        run = self.jotpo("import", "-v", "-o", "out.rpyc", "game.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        shown = ["a" * 59 + '"...', "a" * 58 + '"...', "a" * 57 + '"...', "b" * 58 + '\u00e9"']
        self.assertEqual(run.stdout.decode("utf-8").splitlines()[:4],
                         ['fr.po:%d: not found in game.rpyc: msgid "%s' % (1 + 3 * n, text)
                          for n, text in enumerate(shown)])


@posix_only
class ClosedOutputTest(JotpoTestCase):
    # A folder import piped into `head` or a pager that was closed: its next line of output
    # raised SIGPIPE, which ended it with the temporary files of the scripts in flight left in
    # OUTDIR, to be copied into the game and to make the next import refuse OUTDIR.
    SCRIPTS = 400  # lines of output enough to fill standard output's buffer many times

    def test_a_closed_standard_output_leaves_no_temporary_file(self):
        for n in range(self.SCRIPTS):
            story = {"label": "scene%d" % n,
                     "statements": [("say", "mira", "The keeper climbs."),
                                    ("say", "mira", "Step %d of the stairs." % n)]}
            self.write(os.path.join("game", "part%d" % (n % 4), "scene%03d.rpyc" % n),
                       compressed_script(story))
        self.write("fr.po", 'msgid "The keeper climbs."\nmsgstr "Le gardien monte."\n'.encode())
        for attempt in range(3):
            outdir = "out%d" % attempt
            process = subprocess.Popen(
                LAUNCHER + [TOOLS["jotpo"], "import", "-j", "4", "-o", outdir, "game", "fr.po"],
                cwd=self.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_DFL))
            process.stdout.close()  # the reader is gone before the first line
            stderr = process.communicate(timeout=120)[1]
            self.assertEqual((process.returncode, stderr), (-signal.SIGPIPE, b""))
            self.assertEqual(temporary_files(self.dir), [])
            # What it wrote is listed: the same import into that OUTDIR then finishes the job.
            run = self.jotpo("import", "-o", outdir, "game", "fr.po")
            self.assertEqual((run.status, run.stderr), (0, b""))
            written = [name for _, _, names in os.walk(self.path(outdir)) for name in names]
            self.assertEqual(len(written), self.SCRIPTS + 1)  # and the manifest


if __name__ == "__main__":
    import unittest
    unittest.main()


class BytesAfterTheStreamTest(JotpoTestCase):
    # An import that compressed a script again wrote the new stream alone: whatever followed the
    # old one (in a bare script or in a container's slot) was lost without a word.
    AFTER = b"EXTRA\x00\xff"
    NOTE = b"7 bytes after the compressed script are kept as they are"

    def assert_kept(self, data, before):
        """The zlib stream at the start of `data`, which `before` must follow, and the story in
        it translated."""
        inflater = zlib.decompressobj()
        story = pickle.loads(inflater.decompress(data))
        self.assertEqual(inflater.unused_data, before)
        self.assertEqual(story["characters"]["mira"]["name"], "Mira la gardienne")

    def test_the_bytes_after_the_stream_are_kept_and_said_on_export_and_import(self):
        content = pickled(example.build_script())
        slot = compress(content, 3) + self.AFTER
        start = len(SIGNATURE) + 24
        self.write("game/bare.rpyc", compress(content) + self.AFTER)
        self.write("game/boxed.rpyc", SIGNATURE + struct.pack("<III", 1, start, len(slot)) +
                   bytes(12) + slot + b"tail")
        self.write("fr.po", b'msgid "Mira"\nmsgstr "Mira la gardienne"\n')
        cases = [("bare.rpyc", b"bare.rpyc: "), ("boxed.rpyc", b"boxed.rpyc: slot 1: ")]
        for name, said in cases:
            with self.subTest(name):
                run = self.jotpo("export", "-o", "t.pot", "game/" + name)
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertEqual(run.stdout.split(EOL)[0], said + self.NOTE)
                run = self.jotpo("import", "-o", "fr-" + name, "game/" + name, "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertEqual(run.stdout.split(EOL)[0], said + self.NOTE)
        self.assert_kept(self.read("fr-bare.rpyc"), self.AFTER)
        data = self.read("fr-boxed.rpyc")
        number, start, length = struct.unpack_from("<III", data, 10)
        self.assertEqual((number, start, data[start + length:]), (1, 10 + 24, b"tail"))
        self.assert_kept(data[start:start + length], self.AFTER)
        # A folder import keeps them in each script, and says so for each.
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        for name, said in cases:
            self.assertIn(in_folder("game", name).encode() + said[len(name):] + self.NOTE + EOL,
                          run.stdout)
        self.assertEqual(self.read("out/bare.rpyc"), self.read("fr-bare.rpyc"))
        self.assertEqual(self.read("out/boxed.rpyc"), self.read("fr-boxed.rpyc"))
        run = self.jotpo("export", "-o", "t.pot", "game")
        self.assertEqual((run.status, run.stderr), (0, b""))
        for name, said in cases:
            self.assertIn(in_folder("game", name).encode() + said[len(name):] + self.NOTE + EOL,
                          run.stdout)


class SlotsLeftAsTheyAreTest(JotpoTestCase):
    # Export noted a slot whose strings it could not list; import left the same slot
    # untranslated without a word.
    def test_import_notes_each_slot_it_leaves_as_it_is_as_export_does(self):
        first = compressed_script(example.build_script(), 3)
        whole = compress(b"plain text, no pickle " * 8, 3)
        others = [("cut off", whole[:len(whole) // 2]),
                  ("damaged", b"\x78\xda" + b"\xff" * 20),
                  ("not a pickle", whole)]
        self.write("fr.po", b'msgid "Mira"\nmsgstr "Mira la gardienne"\n')
        for what, slot in others:
            with self.subTest(what):
                start = len(SIGNATURE) + 36
                data = (SIGNATURE + struct.pack("<III", 1, start, len(first)) +
                        struct.pack("<III", 2, start + len(first), len(slot)) + bytes(12) +
                        first + slot)
                self.write("game/boxed.rpyc", data)
                run = self.jotpo("export", "-o", "t.pot", "game/boxed.rpyc")
                self.assertEqual((run.status, run.stderr), (0, b""))
                note = run.stdout.split(EOL)[0]
                self.assertTrue(note.startswith(b"boxed.rpyc: slot 2: "), note)
                self.assertTrue(note.endswith(b"; left as it is"), note)
                run = self.jotpo("import", "-o", "fr.rpyc", "game/boxed.rpyc", "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertEqual(run.stdout.split(EOL)[0], note)
                self.assertEqual(self.read("fr.rpyc")[-len(slot):], slot)
                run = self.jotpo("import", "-o", "out", "game", "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertIn(in_folder("game", "boxed.rpyc").encode() +
                              note[len(b"boxed.rpyc"):] + EOL, run.stdout)


class FileReferencesOfAContainerTest(JotpoTestCase):
    # With --add-location=file a container's references named the slot ("boxed.rpyc:1
    # boxed.rpyc:2"), which gettext's tools read as a file and a line.
    def test_a_container_is_named_once_by_its_file_as_a_bare_script_is(self):
        first = compressed_script(example.build_script(), 3)
        other = copy.deepcopy(example.build_script())  # its parts are shared with other calls
        other["characters"]["mira"]["name"] = "Mira of the second form"
        second = compressed_script(other, 3)
        start = len(SIGNATURE) + 36
        self.write("game/boxed.rpyc", SIGNATURE + struct.pack("<III", 1, start, len(first)) +
                   struct.pack("<III", 2, start + len(first), len(second)) + bytes(12) + first +
                   second)
        self.write("bare.rpyc", first)
        # A folder's references name a script by its path in the folder.
        for operand in ["game/boxed.rpyc", "game"]:
            with self.subTest(operand):
                run = self.jotpo("export", "--add-location=file", "-o", "t.pot", operand)
                self.assertEqual((run.status, run.stderr), (0, b""))
                pot = self.read("t.pot")
                references = [line for line in pot.split(b"\n") if line.startswith(b"#:")]
                msgids = [line for line in pot.split(b"\n") if line.startswith(b"msgid ")]
                self.assertIn(b'msgid "Mira of the second form"', msgids)
                # One reference for each entry but the header, naming the file alone.
                self.assertEqual(references, [b"#: boxed.rpyc"] * (len(msgids) - 1))
        run = self.jotpo("export", "--add-location=file", "-o", "bare.pot", "bare.rpyc")
        self.assertEqual((run.status, run.stderr), (0, b""))
        bare = self.read("bare.pot").split(b"\n")
        self.assertEqual(sorted(set(line for line in bare if line.startswith(b"#:"))),
                         [b"#: bare.rpyc"])
