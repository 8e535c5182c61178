"""End-to-end tests of where jotpo writes: a folder import's output directory holds only what
jotpo wrote there (its manifest lists it), never a script an earlier import left, nothing reached
through a link, and one import at a time; a write that fails names the output and the system's
reason and leaves no folder it made; no temporary file outlives an interruption; a socket's mode
is not carried over. The example game (tools/make_example_game.py) and the single-file import as
the oracle, as in test_jotpo_game."""

import errno
import fcntl
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
import zlib

from harness import (LAUNCHER, TOOLS, UNDER_LAUNCHER, WINDOWS_PROGRAMS, compress,
                     compressed_script, error_text, failure_report, file_size_limit, lines,
                     posix_only, string_record)
from test_jotpo_game import (EOL, MANIFEST, SCRIPTS, GameFolderTestCase, in_folder,
                             translation_file)

HEADER = ("# jotpo: the files that folder imports wrote into this directory, one per line "
          "(\\\\, \\n and \\r escaped); the next import replaces or removes them")
FEW = b'msgid "Start"\nmsgstr "Commencer"\n'  # changes screens.RPYC alone
NONE = b'msgid "Start"\nmsgstr ""\n'  # changes nothing


def native(name):
    """A path as the programs write it: with backslashes from the Windows programs."""
    return name.replace("/", "\\") if WINDOWS_PROGRAMS else name


def removed_line(outdir, relative):
    return (in_folder(outdir, relative) + ": removed: an earlier import wrote it, this one does "
            "not").encode("utf-8") + EOL


def temporary_files(top):
    """Every temporary file of the tools under `top`: ".jot-" and six letters or digits."""
    found = []
    for root, dirs, names in os.walk(top):
        found += [os.path.join(root, name) for name in names + dirs if name.startswith(".jot-")]
    return found


class OutputDirectoryTest(GameFolderTestCase):
    def setUp(self):
        super().setUp()
        self.write("fr.po", translation_file())
        self.write("few.po", FEW)
        self.write("none.po", NONE)
        self.original = self.files()

    def import_into(self, outdir, po, *options):
        return self.jotpo("import", *options, "-o", outdir, "game", po)

    def single_import(self, relative, po):
        run = self.jotpo("import", "-o", "single.rpyc", os.path.join("game", relative), po)
        self.assertEqual(run.status, 0, run.stderr)
        data = self.read("single.rpyc")
        os.remove(self.path("single.rpyc"))
        return data

    def test_each_import_leaves_exactly_the_scripts_it_writes(self):
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(sorted(self.written("out")), SCRIPTS)
        # Fewer translations: only the screens change, the others an earlier run wrote go, and
        # so does the folder they leave empty.
        run = self.import_into("out", "few.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        stdout = run.stdout.split(EOL)
        self.assertEqual(stdout[0].split(b": ")[0], in_folder("out", "screens.RPYC").encode())
        self.assertEqual([line + EOL for line in stdout[1:4]],
                         [removed_line("out", relative) for relative in SCRIPTS
                          if relative != "screens.RPYC"])
        self.assertTrue(stdout[4].startswith(b"out: 4 scripts read, 1 written, "), stdout[4])
        self.assertEqual(self.written("out"),
                         {"screens.RPYC": self.single_import("screens.RPYC", "few.po")})
        self.assertEqual(self.manifest("out"), ["screens.RPYC"])
        self.assertFalse(os.path.exists(self.path("out/chapters")))
        # A translation that changes nothing leaves nothing but an empty list.
        run = self.import_into("out", "none.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(run.stdout.split(EOL)[0] + EOL, removed_line("out", "screens.RPYC"))
        self.assertEqual((self.written("out"), self.manifest("out")), ({}, []))
        # Every script again with --all-scripts, then the run before it once more.
        run = self.import_into("out", "none.po", "--all-scripts")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(sorted(self.written("out")), SCRIPTS)
        self.assertEqual(self.manifest("out"), SCRIPTS)
        run = self.import_into("out", "few.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(sorted(self.written("out")), ["screens.RPYC"])
        self.assertFilesUnchanged("out/screens.RPYC", os.path.join("out", MANIFEST))

    def foreign_cases(self):
        """(what is put into an output directory an import filled, the diagnostic line)."""
        def file_at(relative, data=b"notes"):
            return lambda: self.write(os.path.join("out", relative), data)

        def manifest_of(text):
            return file_at(MANIFEST, text.encode("utf-8"))

        cases = [
            (file_at("notes.txt"), "out/notes.txt: a file that jotpo did not write "
             "(.jotpo-manifest does not list it); move it away or give another directory"),
            # What an import killed by SIGKILL leaves: refused, never taken for jotpo's output.
            (file_at("chapters/.jot-Ab12Cd"), "out/chapters/.jot-Ab12Cd: a file that jotpo did "
             "not write (.jotpo-manifest does not list it); move it away or give another "
             "directory"),
            (manifest_of("# a list of mine\nscript.rpyc\n"), "out/.jotpo-manifest: not the list "
             "of files that jotpo writes under this name; remove it or give another directory"),
            (manifest_of(HEADER + "\nscript.rpyc\nscreens.RPYC"), "out/.jotpo-manifest: not the "
             "list of files that jotpo writes under this name; remove it or give another "
             "directory"),
        ]
        if not UNDER_LAUNCHER:
            def fifo():
                os.mkfifo(self.path("out/chapters/pipe"))

            def unix_socket():
                listener = socket.socket(socket.AF_UNIX)
                listener.bind(self.path("out/sock"))
                listener.close()

            cases += [
                (fifo, "out/chapters/pipe: no regular file (a socket, a FIFO or a device), so no "
                 "import wrote it; remove it or give another directory"),
                (unix_socket, "out/sock: no regular file (a socket, a FIFO or a device), so no "
                 "import wrote it; remove it or give another directory"),
            ]
        return cases

    def test_an_output_directory_holding_other_files_is_refused_naming_them(self):
        for put, diagnostic in self.foreign_cases():
            with self.subTest(diagnostic=diagnostic):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                run = self.import_into("out", "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                put()
                before = self.files()
                run = self.import_into("out", "few.po")
                name, reason = diagnostic.split(": ", 1)
                self.assertRun(run, b"", ("jotpo: %s: %s" % (native(name), reason)).encode()
                               + EOL, 1)
                self.assertEqual(self.files(), before)
        # Several at once: each named, in byte order; an empty folder is no file and stays.
        shutil.rmtree(self.path("out"))
        self.write("out/b.txt", b"")
        self.write("out/a/c.txt", b"")
        os.makedirs(self.path("out/empty"))
        before = self.files()
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.stdout, run.status), (b"", 1))
        self.assertEqual([line.split(b": ")[0] for line in run.stderr.split(EOL)],
                         [b"jotpo", b"jotpo", b""])
        self.assertEqual([line.split(b": ")[1] for line in run.stderr.split(EOL)[:2]],
                         [native("out/a/c.txt").encode(), native("out/b.txt").encode()])
        self.assertEqual(self.files(), before)
        os.remove(self.path("out/a/c.txt"))
        os.remove(self.path("out/b.txt"))
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertTrue(os.path.isdir(self.path("out/empty")))

    @posix_only
    def test_a_link_in_the_output_directory_is_refused_before_anything_is_written(self):
        os.makedirs(self.path("elsewhere"))
        self.write("elsewhere/script.rpyc", b"someone else's file")
        cases = [
            # (the link's path in the output directory, where it points)
            ("chapters", "../game/chapters"),  # the game's own scripts
            ("chapters", "../elsewhere"),
            ("script.rpyc", "../game/script.rpyc"),
            ("script.rpyc", "../elsewhere/script.rpyc"),
            ("sub/deeper", "../../elsewhere"),
            ("dangling", "nothing/there"),
        ]
        for relative, target in cases:
            with self.subTest(link=relative, target=target):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.makedirs(os.path.dirname(self.path(os.path.join("out", relative))),
                            exist_ok=True)
                os.symlink(target, self.path(os.path.join("out", relative)))
                before = self.files()
                run = self.import_into("out", "fr.po", "--all-scripts")
                self.assertRun(run, b"", ("jotpo: out/%s: a link in the output directory, which "
                                          "an import would follow out of it; remove it or give "
                                          "another directory" % relative).encode() + EOL, 1)
                self.assertEqual(self.files(), before)
        # The output directory itself may be a link: the user named it.
        shutil.rmtree(self.path("out"))
        os.symlink("elsewhere", self.path("out"))
        os.remove(self.path("elsewhere/script.rpyc"))
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(sorted(self.written("elsewhere")), SCRIPTS)

    def test_the_translations_at_an_output_path_are_refused(self):
        translations = translation_file()
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        cases = ["out/script.rpyc", "out/chapters/lighthouse.rpyc", "out/fr.po"]
        for name in cases:
            with self.subTest(name=name):
                written = self.read(name) if os.path.exists(self.path(name)) else None
                self.write(name, translations)
                before = self.files()
                run = self.jotpo("import", "-o", "out", "game", name)
                self.assertRun(run, b"", ("jotpo: %s: the translations lie in the output "
                                          "directory out, where the import writes; move them or "
                                          "give another directory" % name).encode() + EOL, 1)
                self.assertEqual(self.files(), before)
                if written is None:
                    os.remove(self.path(name))
                else:
                    self.write(name, written)

    @posix_only
    def test_the_translations_linked_to_a_written_script_are_refused(self):
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        # A second name of the PO file, where the manifest lists a script jotpo wrote.
        os.remove(self.path("out/script.rpyc"))
        os.link(self.path("fr.po"), self.path("out/script.rpyc"))
        before = self.files()
        run = self.import_into("out", "fr.po")
        self.assertRun(run, b"", b"jotpo: fr.po: the translations lie in the output directory "
                       b"out, where the import writes; move them or give another directory" + EOL,
                       1)
        self.assertEqual(self.files(), before)

    @posix_only
    def test_a_locked_output_directory_is_refused_until_the_lock_is_released(self):
        os.makedirs(self.path("out"))
        holder = os.open(self.path("out"), os.O_RDONLY)
        try:
            fcntl.flock(holder, fcntl.LOCK_EX)
            before = self.files()
            run = self.import_into("out", "fr.po")
            self.assertRun(run, b"", b"jotpo: out: another jotpo import is writing into this "
                           b"directory; wait until it ends" + EOL, 1)
            self.assertEqual(self.files(), before)
        finally:
            os.close(holder)
        run = self.import_into("out", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        # Released when jotpo ends: a second import goes ahead.
        run = self.import_into("out", "few.po")
        self.assertEqual((run.status, run.stderr), (0, b""))


class WriteFailureTest(GameFolderTestCase):
    """Writes that fail for want of room: the output named with the system's reason."""

    def setUp(self):
        super().setUp()
        self.write("fr.po", translation_file())
        self.original = self.files()

    @posix_only
    def test_a_file_size_limit_names_the_output_and_leaves_no_folder_made(self):
        # Room for the manifest, not for the first script.
        limit = 512
        first = SCRIPTS[0]  # in chapters/, a folder still to be made
        self.assertGreater(len(self.read("game/" + first)), limit)
        reason = error_text(errno.EFBIG)
        for jobs in ("1", "8"):
            with self.subTest(jobs=jobs):
                run = self.run_tool("jotpo", "import", "-j", jobs, "-o", "new/out", "game",
                                    "fr.po", preexec_fn=file_size_limit(limit))
                self.assertRun(run, b"new/out: stopped, 0 scripts read, 0 written, 0 strings "
                               b"changed" + EOL,
                               ("jotpo: %s: cannot write: %s" % (in_folder("new/out", first),
                                                                 reason)).encode() + EOL, 1)
                self.assertFilesUnchanged()
                self.assertFalse(os.path.exists(self.path("new")))
        # Into a directory an import filled: what it wrote stays, and stays listed.
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        before = self.files()
        self.write("more.po", translation_file().replace(b"Oui", b"Ouais"))
        run = self.run_tool("jotpo", "import", "-o", "out", "game", "more.po",
                            preexec_fn=file_size_limit(limit))
        self.assertEqual((run.status, run.stderr), (1, ("jotpo: %s: cannot write: %s" % (
            in_folder("out", first), reason)).encode() + EOL))
        before["more.po"] = self.read("more.po")
        self.assertEqual(self.files(), before)

    @posix_only
    def test_single_files_name_the_output_and_the_reason(self):
        limit = 256
        cases = [
            ("jotpo", ["import", "-o", "fr.rpyc", "game/script.rpyc", "fr.po"], b"",
             b"jotpo: fr.rpyc: cannot write: %s" % error_text(errno.EFBIG).encode() + EOL),
            ("jotpo", ["export", "-o", "s.pot", "game/script.rpyc"], b"",
             b"jotpo: s.pot: cannot write: %s" % error_text(errno.EFBIG).encode() + EOL),
            ("jotpo", ["export", "-o", "g.pot", "game"], b"",
             b"jotpo: g.pot: cannot write: %s" % error_text(errno.EFBIG).encode() + EOL),
        ]
        for tool, arguments, stdout, stderr in cases:
            with self.subTest(arguments=arguments):
                run = self.run_tool(tool, *arguments, preexec_fn=file_size_limit(limit))
                self.assertRun(run, stdout, stderr, 1)
                self.assertFilesUnchanged()

    @posix_only
    def test_jotsplit_and_jotpack_keep_their_report(self):
        content = zlib.decompress(self.read("game/script.rpyc"))
        self.write("x.rpyc", compress(content))
        self.write("y.bin", content)
        self.write("y.txt", b"\xef\xbb\xbf")
        before = self.files()
        for tool, argument, printed in [
                ("jotsplit", "x.rpyc", lines('Processing file "x.rpyc"...', "Unpacking...",
                                             "Text extracting...")),
                ("jotpack", "y.bin", lines('Processing file "y.bin"...', "Pack...Ok!"))]:
            with self.subTest(tool=tool):
                run = self.run_tool(tool, argument, preexec_fn=file_size_limit(256))
                self.assertRun(run, printed, failure_report(tool, "StreamWriteError",
                                                            "Stream write error"), 1)
                self.assertEqual(self.files(), before)


@posix_only
class FullDiskTest(GameFolderTestCase):
    """A small tmpfs, where mounting one is allowed."""

    def setUp(self):
        super().setUp()
        self.write("fr.po", translation_file())
        self.disk = self.path("disk")
        os.makedirs(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", self.disk],
                                 capture_output=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", self.disk], capture_output=True)
        # Fill it, then free one page.
        with open(os.path.join(self.disk, "filler"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(bytes(4096))
            except OSError:
                pass
        os.truncate(os.path.join(self.disk, "filler"),
                    os.path.getsize(os.path.join(self.disk, "filler")) - 4096)
        self.original = self.files()

    def test_no_room_names_the_output_and_the_reason(self):
        reason = error_text(errno.ENOSPC)
        big = "disk/big.pot"
        cases = [
            (["export", "--all", "-o", big, "game"], b"jotpo: %s: cannot write: %s" % (
                big.encode(), reason.encode()) + EOL),
            (["import", "--all-scripts", "-o", "disk/out", "game", "fr.po"], None),
        ]
        for arguments, stderr in cases:
            with self.subTest(arguments=arguments):
                run = self.jotpo(*arguments)
                self.assertEqual(run.status, 1)
                if stderr is not None:
                    self.assertEqual(run.stderr, stderr)
                else:
                    # Whichever script the disk fills up at, it is the output that is named.
                    self.assertRegex(run.stderr.decode("utf-8"), r"^jotpo: disk/out/.*\.(rpyc|"
                                     r"RPYC|jotpo-manifest): cannot write: %s\n$" % reason)
                self.assertEqual(temporary_files(self.dir), [])
                shutil.rmtree(self.path("disk/out"), ignore_errors=True)
                self.assertEqual(self.files(), self.original)

    def test_jotsplit_keeps_its_report(self):
        # A small input whose parts do not fit.
        content = string_record("abcdefghij") * 10000
        self.write("disk/x.rpyc", compress(content, 9))
        before = self.files()
        run = self.run_tool("jotsplit", "disk/x.rpyc")
        self.assertRun(run, lines('Processing file "x.rpyc"...', "Unpacking...",
                                  "Text extracting..."),
                       failure_report("jotsplit", "StreamWriteError", "Stream write error"), 1)
        self.assertEqual(self.files(), before)


@posix_only
class SocketModeTest(GameFolderTestCase):
    def test_a_socket_replaced_gives_the_new_file_the_usual_mode(self):
        self.write("fr.po", translation_file())
        content = zlib.decompress(self.read("game/script.rpyc"))
        self.write("x.bin", content)
        self.write("x.txt", b"\xef\xbb\xbf")
        cases = [("jotpo", ["import", "-o", "out.rpyc", "game/script.rpyc", "fr.po"], "out.rpyc"),
                 ("jotpack", ["x.bin"], "x.rpyc")]
        for tool, arguments, output in cases:
            with self.subTest(tool=tool):
                listener = socket.socket(socket.AF_UNIX)
                listener.bind(self.path(output))
                listener.close()
                os.chmod(self.path(output), 0o4777)
                run = self.run_tool(tool, *arguments, preexec_fn=lambda: os.umask(0o027))
                self.assertEqual(run.status, 0, run.stderr)
                mode = os.lstat(self.path(output)).st_mode
                self.assertTrue(stat.S_ISREG(mode))
                self.assertEqual(stat.S_IMODE(mode), 0o640)


def big_game(folder, scripts=10, lines_per_script=40000):
    """A game folder whose import takes a second or so: scripts of a few MiB of dialogue, each
    line its own text. Gives the first text of every script."""
    texts = []
    for n in range(scripts):
        said = ["Line %d of scene %d: the keeper climbs the stairs, counting %d steps." %
                (i, n, i * 7 + n) for i in range(lines_per_script)]
        texts.append(said[0])
        story = {"label": "scene%d" % n, "statements": [("say", "mira", t) for t in said]}
        path = os.path.join(folder, "part%d" % (n % 3), "scene%02d.rpyc" % n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(compressed_script(story, 1))
    return texts


@posix_only
class InterruptionTest(unittest.TestCase):
    """SIGINT, SIGTERM and SIGHUP at several moments of a folder import and export: the program
    ends by the signal, and no temporary file stays anywhere."""

    @classmethod
    def setUpClass(cls):
        cls.fixture = tempfile.mkdtemp(prefix="jot-e2e-big-")
        texts = big_game(os.path.join(cls.fixture, "game"))
        with open(os.path.join(cls.fixture, "fr.po"), "w", encoding="utf-8") as f:
            f.write('msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n')
            for text in texts:
                f.write('msgid "%s"\nmsgstr "(fr) %s"\n\n' % (text, text))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixture, True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="jot-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        shutil.copytree(os.path.join(self.fixture, "game"), os.path.join(self.dir, "game"))
        shutil.copy(os.path.join(self.fixture, "fr.po"), self.dir)

    def start(self, *arguments):
        def default_signals():
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(sig, signal.SIG_DFL)

        return subprocess.Popen(LAUNCHER + [TOOLS["jotpo"], *arguments], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, preexec_fn=default_signals)

    def wait_for(self, process, ready, limit=60):
        """Waits until `ready()` or the end of the process; True when ready came first."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if ready():
                return True
            if process.poll() is not None:
                return False
            time.sleep(0.0005)
        return False

    def interrupt(self, arguments, moment, sig):
        process = self.start(*arguments)
        caught = self.wait_for(process, moment)
        if caught:
            process.send_signal(sig)
        _, stderr = process.communicate(timeout=120)
        self.last_stderr = stderr
        return caught, process.returncode

    def moments(self, outdir):
        def after(seconds):
            start = time.monotonic()
            return lambda: time.monotonic() - start >= seconds

        def temporary():
            return bool(temporary_files(self.dir))

        def scripts_written():
            return any(name.endswith(".rpyc") for _, _, names in os.walk(os.path.join(
                self.dir, outdir)) for name in names) if outdir else False

        return [("at once", after(0)), ("after 0.05 s", after(0.05)),
                ("after 0.15 s", after(0.15)), ("with a temporary file", temporary),
                ("with a script written", scripts_written)]

    def test_an_interrupted_import_leaves_no_temporary_file_and_can_be_run_again(self):
        hit = 0
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for label, moment in self.moments("out"):
                with self.subTest(signal=sig.name, moment=label):
                    caught, status = self.interrupt(
                        ["import", "-j", "2", "-o", "out", "game", "fr.po"], moment, sig)
                    if caught:
                        hit += 1
                        self.assertEqual(status, -sig, self.last_stderr)
                    self.assertEqual(temporary_files(self.dir), [])
                    # What was written is whole, and a new run takes the directory.
                    run = subprocess.run(LAUNCHER + [TOOLS["jotpo"], "import", "-o", "out",
                                                     "game", "fr.po"], cwd=self.dir,
                                         capture_output=True, timeout=300)
                    self.assertEqual((run.returncode, run.stderr), (0, b""))
                    shutil.rmtree(os.path.join(self.dir, "out"))
        self.assertGreater(hit, 10)

    def test_an_interrupted_export_leaves_no_temporary_file(self):
        hit = 0
        for sig in (signal.SIGINT, signal.SIGTERM):
            for label, moment in self.moments(None)[:4]:
                with self.subTest(signal=sig.name, moment=label):
                    caught, status = self.interrupt(["export", "--all", "-j", "2", "game"],
                                                    moment, sig)
                    if caught:
                        hit += 1
                        self.assertEqual(status, -sig)
                        self.assertFalse(os.path.exists(os.path.join(self.dir, "game.pot")))
                    self.assertEqual(temporary_files(self.dir), [])
        self.assertGreater(hit, 4)

    def test_a_link_made_while_the_import_runs_is_refused_when_it_is_reached(self):
        os.makedirs(os.path.join(self.dir, "elsewhere"))
        process = self.start("import", "-j", "1", "-o", "out", "game", "fr.po")
        manifest = os.path.join(self.dir, "out", MANIFEST)
        if not self.wait_for(process, lambda: os.path.exists(manifest)):
            process.communicate(timeout=300)
            self.skipTest("the import ended before it could be caught")
        process.send_signal(signal.SIGSTOP)
        # The last folder in the scripts' order, which the import has not reached yet.
        os.symlink("../elsewhere", os.path.join(self.dir, "out", "part2"))
        process.send_signal(signal.SIGCONT)
        _, stderr = process.communicate(timeout=300)
        self.assertEqual((process.returncode, stderr),
                         (1, b"jotpo: out/part2: a link in the output directory, which an "
                          b"import would follow out of it; remove it or give another "
                          b"directory" + EOL))
        self.assertEqual(os.listdir(os.path.join(self.dir, "elsewhere")), [])
        self.assertEqual(temporary_files(self.dir), [])

    def test_a_second_import_while_the_first_runs_is_refused(self):
        first = self.start("import", "-j", "1", "-o", "out", "game", "fr.po")
        manifest = os.path.join(self.dir, "out", MANIFEST)
        if not self.wait_for(first, lambda: os.path.exists(manifest)):
            first.communicate(timeout=300)
            self.skipTest("the first import ended before it could be caught")
        first.send_signal(signal.SIGSTOP)
        try:
            second = subprocess.run(LAUNCHER + [TOOLS["jotpo"], "import", "-o", "out", "game",
                                                "fr.po"], cwd=self.dir, capture_output=True,
                                    timeout=300)
        finally:
            first.send_signal(signal.SIGCONT)
        self.assertEqual((second.stdout, second.stderr, second.returncode),
                         (b"", b"jotpo: out: another jotpo import is writing into this "
                          b"directory; wait until it ends" + EOL, 1))
        _, stderr = first.communicate(timeout=300)
        self.assertEqual((first.returncode, stderr), (0, b""))
        self.assertEqual(temporary_files(self.dir), [])


if __name__ == "__main__":
    unittest.main()
