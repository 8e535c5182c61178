"""End-to-end tests of how the programs take their inputs: a pickle followed by other bytes, a
binary part that is no pickle on import, inputs given as pipes and FIFOs, a file that changes
while it is read, compressed scripts cut off anywhere, and decompression bombs under an
address-space limit. Each fault is provoked for real on real files; Python's zlib and pickle are
the oracles."""

import io
import os
import pickle
import subprocess
import threading
import zlib

from harness import (LAUNCHER, TOOLS, WINDOWS_PROGRAMS, absolute_path, compress, failure_report,
                     lines, pickled, posix_only, string_record)
from test_faults import address_space_limit, is_sanitized, zeros_stream
from test_jotpo import EOL, JotpoTestCase, story_of, translated

TRANSLATION = {"Hello there.": "Bonjour, vous là-bas.", "Goodbye.": "Au revoir."}


def quoted(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"%s"' % escaped


def po_file(translations):
    """A PO file as a translator's editor leaves it."""
    text = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for msgid, msgstr in translations.items():
        text += ["msgid " + quoted(msgid), "msgstr " + quoted(msgstr), ""]
    return "\n".join(text).encode("utf-8")


def in_folder(folder, name):
    """A path in a folder as the programs show it, with the platform's separator."""
    return folder + ("\\" if WINDOWS_PROGRAMS else "/") + name


def scripts_in(directory):
    """The scripts an import wrote into a directory (its manifest left aside)."""
    return sorted(name for name in os.listdir(directory) if name != ".jotpo-manifest")


def cut_off(message):
    return "cut off: the file ends inside its zlib stream (after %s)" % message


class TrailingBytesTest(JotpoTestCase):
    """Python's unpickler stops at STOP and ignores what follows: the tools read the pickle as the
    pickle it is, and leave the bytes after it alone even where they look like a string record."""

    def setUp(self):
        super().setUp()
        self.story = story_of(["Hello there.", "Goodbye."])
        self.pickle = pickled(self.story)
        # A second pickle after the first: a bytes object holding a string record of a text that
        # the script has too, so that a translation would reach it if it were taken for one.
        self.hidden = string_record("Hello there.")
        self.tail = pickled(self.hidden, protocol=3) + b"\x00"
        self.content = self.pickle + self.tail
        self.write("s.rpyc", compress(self.content))

    def test_export_lists_the_pickles_strings_and_says_once_what_follows(self):
        run = self.jotpo("export", "s.rpyc")
        self.assertEqual(run.stderr, b"")
        self.assertEqual(run.status, 0)
        out = run.stdout.split(EOL)
        self.assertEqual(out[0], (
            "s.rpyc: the pickle ends at offset %08X; the %d bytes after it are no part of the "
            "script: nothing is listed from them, and import keeps them as they are"
            % (len(self.pickle), len(self.tail))).encode())
        self.assertTrue(out[1].startswith(b"s.pot: 4 strings in 4 entries; left out: "), out[1])
        self.assertEqual(out[2:], [b""])
        template = self.read("s.pot").decode("utf-8")
        start = self.pickle.index(b"Hello there.")
        self.assertIn("#: s.rpyc:%d\nmsgid \"Hello there.\"" % start, template)
        self.assertEqual(template.count("msgid \"Hello there.\""), 1)
        self.assertEqual(template.count("#: s.rpyc:"), 4)

    def test_import_translates_the_pickle_and_keeps_the_bytes_after_it(self):
        self.write("fr.po", po_file(TRANSLATION))
        run = self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po")
        self.assertRun(run, b"fr.rpyc: 2 strings changed; from fr.po, 2 entries: 2 translated and "
                       b"applied, 0 untranslated, 0 fuzzy skipped, 0 not found in s.rpyc, 0 "
                       b"obsolete ignored" + EOL)
        content = zlib.decompress(self.read("fr.rpyc"))
        self.assertTrue(content.endswith(self.tail))
        loading = io.BytesIO(content)
        self.assertEqual(pickle.load(loading), translated(self.story, TRANSLATION))
        self.assertEqual(pickle.load(loading), self.hidden)
        self.assertEqual(loading.read(), b"\x00")


class FallbackOnImportTest(JotpoTestCase):
    """When the binary part does not read as a pickle, import changes the records the scan finds,
    and says so as export does."""

    def test_a_single_import_and_a_folder_import_say_so(self):
        story = story_of(["Hello there.", "Goodbye."])
        content = pickled(story)[:-1]  # without its STOP opcode
        self.write("fr.po", po_file(TRANSLATION))
        note = ("not read as a pickle (at offset %08X, the data ends before the STOP opcode); every "
                "string record with a translation is changed, whatever it holds" % len(content))
        self.write("s.bin", content)
        run = self.jotpo("import", "-o", "fr.rpyc", "s.bin", "fr.po")
        self.assertEqual((run.stderr, run.status), (b"", 0))
        self.assertEqual(run.stdout.split(EOL)[0], ("s.bin: " + note).encode())
        self.assertIn(b"fr.rpyc: 2 strings changed", run.stdout)

        self.write("game/a.rpyc", compress(content))
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.stderr, run.status), (b"", 0))
        out = run.stdout.split(EOL)
        self.assertEqual(out[1], (in_folder("game", "a.rpyc") + ": " + note).encode())
        self.assertEqual(self.read("out/a.rpyc"), self.read("fr.rpyc"))


@posix_only
class PipeAndFifoTest(JotpoTestCase):
    """Inputs that tell no size are read to their end: the result is the same bytes as from a
    regular file. The inputs are larger than a pipe's buffer, so they arrive in several reads."""

    def setUp(self):
        super().setUp()
        self.story = story_of(["Line %04d of a story told through a pipe." % i
                               for i in range(3000)])
        self.translations = {"Line %04d of a story told through a pipe." % i:
                             "Ligne %04d d'une histoire." % i for i in range(0, 3000, 2)}
        self.po = po_file(self.translations)
        self.binary = pickled(self.story)
        self.compressed = compress(self.binary)
        self.assertGreater(len(self.po), 1 << 16)
        self.assertGreater(len(self.binary), 1 << 16)

    def feed(self, target, data):
        """Writes `data` into a FIFO's path or a pipe's write end from a thread, then closes it."""
        def run():
            fd = os.open(target, os.O_WRONLY) if isinstance(target, str) else target
            try:
                os.write(fd, data) if len(data) < 4096 else [
                    os.write(fd, data[i:i + 4096]) for i in range(0, len(data), 4096)]
            except BrokenPipeError:
                pass
            finally:
                os.close(fd)
        writer = threading.Thread(target=run, daemon=True)
        writer.start()
        return writer

    def jotpo_with_fds(self, *args, fds=()):
        completed = subprocess.run(LAUNCHER + [TOOLS["jotpo"], *args], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                                   pass_fds=fds)
        return completed

    def test_a_po_file_and_a_script_through_a_pipe(self):
        self.write("s.rpyc", self.compressed)
        self.write("s.bin", self.binary)
        self.write("fr.po", self.po)
        regular = self.jotpo("import", "-o", "regular.rpyc", "s.rpyc", "fr.po")
        self.assertEqual((regular.stderr, regular.status), (b"", 0))
        self.assertIn(b": 1500 strings changed", regular.stdout)
        expected = self.read("regular.rpyc")

        read_end, write_end = os.pipe()
        self.feed(write_end, self.po)
        run = self.jotpo_with_fds("import", "-o", "po-piped.rpyc", "s.rpyc",
                                  "/dev/fd/%d" % read_end, fds=(read_end,))
        os.close(read_end)
        self.assertEqual((run.stderr, run.returncode), (b"", 0))
        self.assertEqual(run.stdout, regular.stdout.replace(b"regular.rpyc", b"po-piped.rpyc")
                         .replace(b"from fr.po,", b"from /dev/fd/%d," % read_end))
        self.assertEqual(self.read("po-piped.rpyc"), expected)

        # A script through a pipe has no ".rpyc" name: it is read as a binary part.
        read_end, write_end = os.pipe()
        self.feed(write_end, self.binary)
        run = self.jotpo_with_fds("import", "-o", "script-piped.rpyc", "/dev/fd/%d" % read_end,
                                  "fr.po", fds=(read_end,))
        os.close(read_end)
        self.assertEqual((run.stderr, run.returncode), (b"", 0))
        self.assertIn(b"script-piped.rpyc: 1500 strings changed", run.stdout)
        self.assertEqual(self.read("script-piped.rpyc"), expected)

    def test_a_po_file_and_a_script_through_a_fifo(self):
        os.mkdir(self.path("regular"))
        for name, data in (("s.rpyc", self.compressed), ("fr.po", self.po)):
            self.write(os.path.join("regular", name), data)
        regular_import = self.run_tool("jotpo", "import", "-o", "fr.rpyc", "s.rpyc", "fr.po",
                                       cwd=self.path("regular"))
        regular_export = self.run_tool("jotpo", "export", "-o", "s.pot", "s.rpyc",
                                       cwd=self.path("regular"))
        self.assertEqual([regular_import.status, regular_export.status], [0, 0])

        os.mkfifo(self.path("s.rpyc"))
        os.mkfifo(self.path("fr.po"))
        self.feed(self.path("s.rpyc"), self.compressed)
        self.feed(self.path("fr.po"), self.po)
        run = self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po")
        self.assertRun(run, regular_import.stdout)
        self.assertEqual(self.read("fr.rpyc"), self.read("regular/fr.rpyc"))

        self.feed(self.path("s.rpyc"), self.compressed)
        run = self.jotpo("export", "-o", "s.pot", "s.rpyc")
        self.assertRun(run, regular_export.stdout)
        self.assertEqual(self.read("s.pot"), self.read("regular/s.pot"))

    def test_a_script_that_grows_while_it_is_read_is_refused_with_its_name(self):
        # Another program appends to the binary part for as long as the export runs.
        self.write("s.bin", bytes(64 << 20))
        stop = threading.Event()

        def append():
            with open(self.path("s.bin"), "ab", buffering=0) as f:
                while not stop.is_set():
                    f.write(b"N")
        writer = threading.Thread(target=append, daemon=True)
        writer.start()
        try:
            run = self.jotpo("export", "-o", "s.pot", "s.bin")
        finally:
            stop.set()
            writer.join()
        self.assertRun(run, b"", b"jotpo: s.bin: the file changed while it was read (its size or "
                       b"modification time moved); run again once nothing writes to it" + EOL, 1)
        self.assertFalse(os.path.exists(self.path("s.pot")))


CUTS = [
    # (what the case shows, the length kept of a whole compressed script of `length` bytes)
    ("half", lambda length: length // 2),
    ("inside the Adler-32", lambda length: length - 2),
    ("empty", lambda length: 0),
    ("one byte", lambda length: 1),
]


class CutOffScriptTest(JotpoTestCase):
    """A compressed script that ends before its zlib stream does (its checksum included) is a
    failure that names the file and says it is cut off; nothing is written."""

    def setUp(self):
        super().setUp()
        self.story = story_of(["Hello there.", "Goodbye."])
        self.whole = compress(pickled(self.story))
        self.write("fr.po", po_file(TRANSLATION))

    def test_jotsplit_and_jotpo_export_and_import(self):
        for label, keep in CUTS:
            with self.subTest(label):
                cut = self.whole[:keep(len(self.whole))]
                with self.assertRaises(zlib.error):
                    zlib.decompress(cut)
                self.write("s.rpyc", cut)
                before = self.files()
                size = "%d byte%s" % (len(cut), "" if len(cut) == 1 else "s")
                run = self.run_tool("jotsplit", "s.rpyc")
                message = ('Compiled script "%s" is cut off: the file ends inside its zlib stream '
                           "(after %s)" % (absolute_path(self.path("s.rpyc")), size))
                self.assertRun(run, lines('Processing file "s.rpyc"...', "Unpacking..."),
                               failure_report("jotsplit", "TruncatedScriptError", message), 1)
                for command in (["export", "s.rpyc"], ["import", "-o", "fr.rpyc", "s.rpyc", "fr.po"]):
                    run = self.jotpo(*command)
                    self.assertRun(run, b"", ("jotpo: s.rpyc: " + cut_off(size)).encode() + EOL, 1)
                self.assertEqual(self.files(), before)

    def test_a_folder_import_stops_at_it_or_skips_it_with_keep_going(self):
        for name in ("a.rpyc", "b.rpyc", "c.rpyc"):
            self.write("game/" + name, self.whole)
        cut = self.whole[:len(self.whole) - 2]
        self.write("game/b.rpyc", cut)
        damaged = in_folder("game", "b.rpyc")
        reason = cut_off("%d bytes" % len(cut))
        counts = "2 strings changed"
        expected = compress(zlib.decompress(self.whole).replace(
            b"X\x0c\x00\x00\x00Hello there.",
            string_record(TRANSLATION["Hello there."])).replace(
            b"X\x08\x00\x00\x00Goodbye.", b"X\x0a\x00\x00\x00Au revoir."))
        self.assertEqual(pickle.loads(zlib.decompress(expected)),
                         translated(self.story, TRANSLATION))
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs, keep_going=False):
                out = "out-stop-" + jobs
                run = self.jotpo("import", "-j", jobs, "-o", out, "game", "fr.po")
                self.assertRun(run, (in_folder(out, "a.rpyc") + ": " + counts + "\n" + out +
                                     ": stopped, 1 script read, 1 written, " + counts + "\n")
                               .replace("\n", EOL.decode()).encode(),
                               ("jotpo: %s: %s" % (damaged, reason)).encode() + EOL, 1)
                self.assertEqual(scripts_in(self.path(out)), ["a.rpyc"])
                self.assertEqual(self.read(out + "/a.rpyc"), expected)
            with self.subTest(jobs=jobs, keep_going=True):
                out = "out-keep-" + jobs
                run = self.jotpo("import", "--keep-going", "-j", jobs, "-o", out, "game", "fr.po")
                summary = ("%s: 2 scripts read (1 skipped), 2 written, 4 strings changed; from "
                           "fr.po, 2 entries: 2 translated and applied, 0 untranslated, 0 fuzzy "
                           "skipped, 0 found in no script, 0 obsolete ignored" % out)
                self.assertRun(run, (in_folder(out, "a.rpyc") + ": " + counts + "\n" +
                                     in_folder(out, "c.rpyc") + ": " + counts + "\n" + summary +
                                     "\n").replace("\n", EOL.decode()).encode(),
                               ("jotpo: %s: %s; skipped" % (damaged, reason)).encode() + EOL, 1)
                self.assertEqual(scripts_in(self.path(out)), ["a.rpyc", "c.rpyc"])
                self.assertEqual(self.read(out + "/a.rpyc"), expected)
                self.assertEqual(self.read(out + "/c.rpyc"), expected)


BOMB_SIZE = 3 << 30  # content of a decompression bomb: more than any limit below
ADDRESS_SPACE = 2 << 30
# Guards against the hang only: the runs end within seconds.
BOMB_TIMEOUT = 600


@posix_only
class DecompressionBombTest(JotpoTestCase):
    """Under an address-space limit a bomb fails with the out-of-memory report, soon: growth under
    memory pressure never creeps on a few bytes at a time."""

    @classmethod
    def setUpClass(cls):
        cls.bomb = zeros_stream(BOMB_SIZE)

    def setUp(self):
        super().setUp()
        if any(is_sanitized(tool) for tool in ("jotsplit", "jotpo")):
            self.skipTest("the sanitizers reserve more address space than any limit allows")

    def limited(self, tool, *args):
        return self.run_tool(tool, *args, preexec_fn=address_space_limit(ADDRESS_SPACE),
                             timeout=BOMB_TIMEOUT)

    def test_single_scripts(self):
        self.write("big.rpyc", self.bomb)
        self.write("fr.po", po_file(TRANSLATION))
        before = self.files()
        run = self.limited("jotsplit", "big.rpyc")
        self.assertRun(run, lines('Processing file "big.rpyc"...', "Unpacking..."),
                       failure_report("jotsplit", "OutOfMemoryError",
                                      "Out of memory while expanding memory stream"), 1)
        message = (b"jotpo: big.rpyc: out of memory: the file's content and what is made of it do "
                   b"not fit in the memory available" + EOL)
        self.assertRun(self.limited("jotpo", "export", "big.rpyc"), b"", message, 1)
        self.assertRun(self.limited("jotpo", "import", "-o", "fr.rpyc", "big.rpyc", "fr.po"), b"",
                       message, 1)
        self.assertEqual(self.files(), before)

    def test_jotcheck_names_the_parts_it_could_not_hold(self):
        # A binary part larger than the address space allows (sparse: it takes no disk space).
        with open(self.path("big.bin"), "wb") as f:
            f.write(b"X\x03\x00\x00\x00abc.")
            f.truncate(3 << 30)
        self.write("big.txt", b"\xef\xbb\xbf")
        run = self.limited("jotcheck", "big.txt")
        message = 'Out of memory while checking "%s" against "%s"' % (
            absolute_path(self.path("big.txt")), absolute_path(self.path("big.bin")))
        self.assertRun(run, b"", failure_report("jotcheck", "OutOfMemoryError", message), 2)

    def test_a_folder_of_bombs_with_eight_jobs_names_the_jobs(self):
        for i in range(8):
            self.write("game/b%d.rpyc" % i, self.bomb)
        self.write("fr.po", po_file(TRANSLATION))
        before = self.files()
        message = ("jotpo: %s: out of memory: the file's content and what is made of it do not "
                   "fit in the memory available (with -j 8, 8 scripts are worked on at a time and "
                   "share it: try a smaller -j)" % in_folder("game", "b0.rpyc")).encode() + EOL
        run = self.limited("jotpo", "export", "-j", "8", "-o", "game.pot", "game")
        self.assertRun(run, b"", message, 1)
        run = self.limited("jotpo", "import", "-j", "8", "-o", "out", "game", "fr.po")
        self.assertEqual((run.stderr, run.status), (message, 1))
        self.assertEqual(run.stdout, b"out: stopped, 0 scripts read, 0 written, 0 strings "
                         b"changed" + EOL)
        self.assertEqual({k: v for k, v in self.files().items() if k != "out"}, before)
