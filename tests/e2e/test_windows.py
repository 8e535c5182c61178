"""Cases that only the Windows programs have: Unicode names through the wide command line,
backslash and drive paths, binary standard streams, the program's own name in the failure report
and files held open by another program. Skipped unless the .exe files run under a launcher."""

import contextlib
import os
import shutil
import subprocess
import zlib

from harness import (BOM, LAUNCHER, TOOLS, WINDOWS_HELPER, ToolTestCase, compress, failure_report,
                     lines, record_header, string_record, text_record, windows_error_text,
                     windows_only, windows_path, file_size_limit)

CONTENT = b"\x80\x02]q\x00(" + string_record("Hello") + string_record("Привет, 世界") + b"e."
HELLO = 6 + 5
WORLD = HELLO + 5 + 5
WORLD_END = WORLD + len("Привет, 世界".encode("utf-8"))
TEXT_PART = BOM + text_record(HELLO, HELLO + 5, "Hello") + text_record(WORLD, WORLD_END,
                                                                      "Привет, 世界")

ERROR_SHARING_VIOLATION = 32
ERROR_ACCESS_DENIED = 5


def unpacked(name):
    return lines('Processing file "%s"...' % name, "Unpacking...", "Text extracting...", "Done!")


def packed(name):
    return lines('Processing file "%s"...' % name, "Pack...Ok!", "Done!")


@windows_only
class UnicodeNameTest(ToolTestCase):
    FOLDER = "Übersetzung mit Leerzeichen"

    def test_round_trip_with_unicode_names_in_a_folder_with_blanks(self):
        for base in ("スクリプト", "сценарий", "mixed 名前 и имя"):
            with self.subTest(base=base):
                folder = os.path.join(self.FOLDER, base)
                self.write(os.path.join(folder, base + ".rpyc"), compress(CONTENT))
                argument = folder + "\\" + base + ".rpyc"

                self.assertRun(self.run_tool("jotsplit", argument), unpacked(base + ".rpyc"))
                self.assertEqual(self.read(os.path.join(folder, base + ".BIN")), CONTENT)
                self.assertEqual(self.read(os.path.join(folder, base + ".TXT")), TEXT_PART)

                translated = BOM + text_record(WORLD, WORLD_END, "Здравствуй, 世界!")
                self.write(os.path.join(folder, base + ".TXT"), translated)
                self.assertRun(self.run_tool("jotpack", folder + "\\" + base + ".txt"),
                               packed(base + ".txt"))
                self.assertEqual(zlib.decompress(self.read(os.path.join(folder, base + ".rpyc"))),
                                 CONTENT.replace(string_record("Привет, 世界"),
                                                 string_record("Здравствуй, 世界!")))
                self.assertEqual(sorted(os.listdir(self.path(folder))),
                                 sorted([base + ".BIN", base + ".TXT", base + ".rpyc"]))

    def test_missing_unicode_names_are_shown_as_given(self):
        self.write("スクリプト.bin", CONTENT)
        cases = [
            ("jotsplit", "Übersetzung\\сценарий.rpyc", 'File "Übersetzung\\сценарий.rpyc" not found!'),
            ("jotpack", "сценарий.txt", 'Binary part "сценарий.txt" not found!'),
            ("jotpack", "スクリプト", 'Text part "スクリプト" not found!'),
        ]
        for tool, argument, message in cases:
            with self.subTest(tool=tool, argument=argument):
                self.assertRun(self.run_tool(tool, argument), lines(message))
        self.assertEqual(self.files(), {"スクリプト.bin": CONTENT})

    def test_unicode_path_in_a_failure_message(self):
        self.write(self.FOLDER + "/сценарий.rpyc", compress(CONTENT))
        os.makedirs(self.path(self.FOLDER + "/сценарий.BIN"))
        run = self.run_tool("jotsplit", self.FOLDER + "/сценарий.rpyc")
        message = 'Cannot create file "%s". %s' % (
            windows_path(self.path(self.FOLDER + "/сценарий.BIN")),
            windows_error_text(ERROR_ACCESS_DENIED))
        self.assertRun(run, unpacked("сценарий.rpyc")[:-len(lines("Done!"))],
                       failure_report("jotsplit", "FileCreateError", message), 1)
        self.assertEqual(self.files(), {self.FOLDER + "/сценарий.rpyc": compress(CONTENT)})
        self.assertEqual(os.listdir(self.path(self.FOLDER + "/сценарий.BIN")), [])


@windows_only
class SeparatorTest(ToolTestCase):
    def test_backslash_slash_and_drive_paths(self):
        self.write("deep/er/script.rpyc", compress(CONTENT))
        cases = [
            ("backslashes", "deep\\er\\script.rpyc"),
            ("mixed separators", "deep/er\\script.rpyc"),
            ("absolute drive path", windows_path(self.path("deep/er/script.rpyc"))),
            ("drive path with forward slashes",
             windows_path(self.path("deep/er/script.rpyc")).replace("\\", "/")),
        ]
        for label, argument in cases:
            with self.subTest(label):
                self.assertRun(self.run_tool("jotsplit", argument), unpacked("script.rpyc"))
                self.assertEqual(self.read("deep/er/script.BIN"), CONTENT)
                self.assertEqual(self.read("deep/er/script.TXT"), TEXT_PART)
                self.assertRun(self.run_tool("jotpack", argument[:-len("rpyc")] + "bin"),
                               packed("script.bin"))
                self.assertEqual(zlib.decompress(self.read("deep/er/script.rpyc")), CONTENT)
                os.remove(self.path("deep/er/script.BIN"))
                os.remove(self.path("deep/er/script.TXT"))

    def test_drive_colon_ends_the_directory_part(self):
        # "Z:script.rpyc" is script.rpyc in the current directory of drive Z, where the test
        # directory lies under wine; the progress line shows what follows the colon.
        self.write("script.rpyc", compress(CONTENT))
        self.assertRun(self.run_tool("jotsplit", "Z:script.rpyc"), unpacked("script.rpyc"))
        self.assertEqual(self.read("script.BIN"), CONTENT)
        self.assertRun(self.run_tool("jotpack", "Z:script"), packed("script"))
        self.assertEqual(zlib.decompress(self.read("script.rpyc")), CONTENT)


@windows_only
class StandardStreamTest(ToolTestCase):
    def test_every_line_ends_in_one_cr_lf(self):
        self.write("damaged.rpyc", b"\x78\x9c" + b"\xff" * 16)
        runs = [
            self.run_tool("jotsplit"),
            self.run_tool("jotpack"),
            self.run_tool("jotsplit", "damaged.rpyc"),
        ]
        for run in runs:
            for stream in (run.stdout, run.stderr):
                with self.subTest(stream=stream):
                    self.assertNotIn(b"\r\r", stream)
                    self.assertEqual(stream.count(b"\n"), stream.count(b"\r\n"))
        self.assertRun(runs[2], unpacked("damaged.rpyc")[:-len(lines("Text extracting...",
                                                                     "Done!"))],
                       failure_report("jotsplit", "DecompressionError", "data error"), 1)


@windows_only
class ProgramNameTest(ToolTestCase):
    def test_failure_report_names_the_running_program(self):
        self.write("damaged.rpyc", b"not a zlib stream")
        self.assertEqual(self.run_tool("jotsplit", "damaged.rpyc").stderr,
                         b"Exception DecompressionError in module jotsplit.exe at 00420010.\r\n"
                         b"data error.\r\n\r\n")

    def test_a_renamed_program_reports_its_own_name(self):
        renamed = self.path("программа 1.exe")
        shutil.copyfile(TOOLS["jotsplit"], renamed)
        self.write("damaged.rpyc", b"not a zlib stream")
        completed = subprocess.run(LAUNCHER + [renamed, "damaged.rpyc"], cwd=self.dir,
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual((completed.stderr, completed.returncode),
                         ("Exception DecompressionError in module программа 1.exe at 00420010."
                          "\r\ndata error.\r\n\r\n".encode("utf-8"), 1))


@windows_only
class HeldFileTest(ToolTestCase):
    @contextlib.contextmanager
    def held_for_writing(self, name):
        """Another program holds the file open for writing and lets others only read it."""
        holder = subprocess.Popen(LAUNCHER + [WINDOWS_HELPER, "hold", windows_path(self.path(name))],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        try:
            ready = holder.stdout.readline().rstrip(b"\r\n")
            if ready != b"held":
                holder.stdin.close()
                self.fail("the helper could not hold %s: %r" % (name, holder.stderr.read()))
            yield
        finally:
            if not holder.stdin.closed:
                holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()
            holder.stderr.close()

    def cannot_open(self, tool, name):
        return failure_report(tool, "FileOpenError", 'Cannot open file "%s". %s' % (
            windows_path(self.path(name)), windows_error_text(ERROR_SHARING_VIOLATION)))

    def test_input_held_for_writing_cannot_be_opened(self):
        self.write("script.rpyc", compress(CONTENT))
        with self.held_for_writing("script.rpyc"):
            run = self.run_tool("jotsplit", "script.rpyc")
        self.assertRun(run, lines('Processing file "script.rpyc"...'),
                       self.cannot_open("jotsplit", "script.rpyc"), 1)
        self.assertEqual(self.files(), {"script.rpyc": compress(CONTENT)})

    def test_parts_held_for_writing_cannot_be_opened(self):
        for held in ("script.bin", "script.txt"):
            with self.subTest(held=held):
                self.write("script.bin", CONTENT)
                self.write("script.txt", TEXT_PART)
                with self.held_for_writing(held):
                    run = self.run_tool("jotpack", "script")
                self.assertRun(run, lines('Processing file "script"...'),
                               self.cannot_open("jotpack", held), 1)
                self.assertEqual(self.files(), {"script.bin": CONTENT, "script.txt": TEXT_PART})

    def test_text_part_held_for_writing_cannot_be_checked(self):
        self.write("script.bin", CONTENT)
        self.write("script.txt", TEXT_PART)
        with self.held_for_writing("script.txt"):
            run = self.run_tool("jotcheck")
        self.assertRun(run, b"", self.cannot_open("jotcheck", "script.txt"), 2)
        self.assertEqual(self.files(), {"script.bin": CONTENT, "script.txt": TEXT_PART})

    def test_held_output_keeps_its_content_and_no_temporary_file_is_left(self):
        self.write("script.rpyc", compress(CONTENT))
        self.write("script.BIN", b"previous binary part")
        with self.held_for_writing("script.BIN"):
            run = self.run_tool("jotsplit", "script.rpyc")
        # The system refuses to replace a file that another program holds open.
        message = 'Cannot create file "%s". %s' % (windows_path(self.path("script.BIN")),
                                                   windows_error_text(ERROR_ACCESS_DENIED))
        self.assertRun(run, unpacked("script.rpyc")[:-len(lines("Done!"))],
                       failure_report("jotsplit", "FileCreateError", message), 1)
        self.assertEqual(self.files(), {"script.rpyc": compress(CONTENT),
                                        "script.BIN": b"previous binary part"})


@windows_only
class WriteFailureTest(ToolTestCase):
    def test_failed_write_keeps_the_previous_file_and_removes_the_temporary_one(self):
        # Content that does not compress, so that each output is larger than the limit.
        content = string_record("x") + os.urandom(200000)
        cases = [
            ("jotsplit", "script.rpyc", {"script.rpyc": compress(content),
                                         "script.BIN": b"previous binary part"},
             unpacked("script.rpyc")[:-len(lines("Done!"))]),
            ("jotpack", "script.txt", {"script.bin": content, "script.txt": BOM,
                                       "script.rpyc": b"previous script"},
             lines('Processing file "script.txt"...', "Pack...Ok!")),
        ]
        for tool, argument, given, stdout in cases:
            with self.subTest(tool=tool):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                for name, data in given.items():
                    self.write(name, data)
                run = self.run_tool(tool, argument, preexec_fn=file_size_limit(100000))
                self.assertRun(run, stdout, failure_report(tool, "StreamWriteError",
                                                           "Stream write error"), 1)
                self.assertEqual(self.files(), given)


@windows_only
class JotcheckTest(ToolTestCase):
    def test_finding_names_the_text_part_as_found_with_unicode_and_backslashes(self):
        folder = "Übersetzung"
        self.write(folder + "/スクリプト.BIN", CONTENT)
        edited = BOM + text_record(HELLO, HELLO + 5, "Hallo")
        edited += record_header(WORLD, WORLD_END) + "Здравствуй,\r\n<b>世界</b>".encode()
        self.write(folder + "/スクリプト.TXT", edited)
        before = self.files()
        run = self.run_tool("jotcheck", folder + "\\スクリプト.txt")
        # The text part as found: Windows finds it under the name asked for.
        shown = folder + "\\スクリプト.txt"
        self.assertRun(run, lines(
            shown + ":6: error: a line of a text may not begin with '<': this line belongs to the "
            "text under the header at line 4, but jotpack would read it as a record header; move "
            "the '<' away from the start of the line",
            shown + ": 2 records, 2 edited, 1 error, 0 warnings"), b"", 1)
        self.assertNotIn(b"\r\r", run.stdout)
        self.assertEqual(self.files(), before)


def helper(*args, cwd=None):
    """Runs the Windows helper program under the launcher; gives (stdout as text, status)."""
    completed = subprocess.run(LAUNCHER + [WINDOWS_HELPER, *args], cwd=cwd,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return completed.stdout.decode("utf-8").replace("\r\n", "\n"), completed.returncode


@windows_only
class FolderPlatformTest(ToolTestCase):
    """The platform layer's pieces for whole game folders, on the Windows programs' side: the
    listing of a tree, creating directories, and how an output directory lies to the input.
    (Wine shows the host's symbolic links as ordinary entries, so links are left to the POSIX
    unit tests.)"""

    def test_lists_every_file_under_a_folder_by_relative_path_in_byte_order(self):
        for name, data in [("game/a-b.rpyc", b"1"), ("game/a/deep/x.rpyc", b"12345"),
                           ("game/Día 1 — ハル.rpyc", b"333"), ("game/B.RPYC", b"22"),
                           ("game/a/empty.rpyc", b"")]:
            self.write(name, data)
        os.makedirs(self.path("game/empty folder"))
        expected = ("B.RPYC\t2\nDía 1 — ハル.rpyc\t3\na-b.rpyc\t1\na/deep/x.rpyc\t5\n"
                    "a/empty.rpyc\t0\n")
        for argument in ("game", "game\\", windows_path(self.path("game")),
                         windows_path(self.path("game")).replace("\\", "/") + "/"):
            with self.subTest(argument=argument):
                self.assertEqual(helper("list", argument, cwd=self.dir), (expected, 0))

    def test_creates_directories_with_backslashes_and_unicode_names(self):
        self.assertEqual(helper("mkdirs", "out\\Übersetzung mit Leerzeichen\\сценарий\\",
                                cwd=self.dir), ("", 0))
        self.assertTrue(os.path.isdir(self.path("out/Übersetzung mit Leerzeichen/сценарий")))
        self.assertEqual(helper("mkdirs", windows_path(self.path("out/a/b"))), ("", 0))
        self.assertTrue(os.path.isdir(self.path("out/a/b")))
        self.write("file", b"in the way")
        message = 'Cannot create file "%s". %s\n' % (windows_path(self.path("file")),
                                                     windows_error_text(183))
        self.assertEqual(helper("mkdirs", "file\\sub", cwd=self.dir), (message, 3))
        self.assertEqual(self.read("file"), b"in the way")

    def test_tells_how_an_output_folder_lies_to_the_input_whatever_its_spelling(self):
        os.makedirs(self.path("game/sub"))
        os.makedirs(self.path("game2"))
        game = windows_path(self.path("game"))
        cases = [
            ("game", "same"), ("GAME", "same"), ("game\\sub\\..", "same"), (game + "\\", "same"),
            (game.replace("\\", "/"), "same"), ("game\\new\\..", "same"),
            ("game\\sub", "inside"), ("Game/Sub", "inside"), ("game\\new\\deeper", "inside"),
            ("game2\\..\\game\\new", "inside"),
            (".", "contains"), ("Z:\\", "contains"),
            ("game2", "separate"), ("game2\\new", "separate"), ("new", "separate"),
        ]
        for output, overlap in cases:
            with self.subTest(output=output):
                self.assertEqual(helper("overlap", output, "game", cwd=self.dir),
                                 (overlap + "\n", 0))

    def test_standard_error_through_a_pipe_is_no_terminal(self):
        self.assertEqual(helper("stderr-terminal"), ("no terminal\n", 0))


@windows_only
class JotpoTest(ToolTestCase):
    """jotpo with a Unicode path in a folder with blanks, a PO file with CR LF line ends, and
    messages in CR LF."""

    FOLDER = "Übersetzung 翻訳"

    def test_export_and_import_with_unicode_names_and_a_cr_lf_po_file(self):
        folder = self.FOLDER + "/сценарий"
        self.write(folder + "/スクリプト.rpyc", compress(CONTENT))
        base = self.FOLDER + "\\сценарий\\スクリプト"
        run = self.run_tool("jotpo", "export", base + ".rpyc")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(run.stdout, (base + ".pot: 2 strings in 2 entries; left out: 0 keys, "
                                      "0 names, 0 identifiers, 0 paths, 0 code, 0 blank, "
                                      "0 dropped, 0 empty, 0 not valid UTF-8, 0 holding a NUL "
                                      "byte\r\n").encode())
        pot = self.read(folder + "/スクリプト.pot")
        self.assertIn(('#: スクリプト.rpyc:%d\nmsgid "Привет, 世界"\nmsgstr ""\n' % WORLD).encode(),
                      pot)
        translated = pot.replace('msgid "Привет, 世界"\nmsgstr ""'.encode(),
                                 'msgid "Привет, 世界"\nmsgstr "Здравствуй,\\n世界!"'.encode())
        self.write(folder + "/ru.po", translated.replace(b"\n", b"\r\n"))
        run = self.run_tool("jotpo", "import", "-o", base + " (ru).rpyc", base + ".rpyc",
                            folder + "/ru.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertTrue(run.stdout.endswith(b", 0 not found in \xe3\x82\xb9\xe3\x82\xaf"
                                            b"\xe3\x83\xaa\xe3\x83\x97\xe3\x83\x88.rpyc, 0 "
                                            b"obsolete ignored\r\n"), run.stdout)
        self.assertEqual(zlib.decompress(self.read(folder + "/スクリプト (ru).rpyc")),
                         CONTENT.replace(string_record("Привет, 世界"),
                                         string_record("Здравствуй,\n世界!")))

    def test_a_refusal_names_the_unicode_file_and_line(self):
        self.write("スクリプト.rpyc", compress(CONTENT))
        self.write("ошибка.po", b'msgid "Hello"\r\nmsgstr "Hi\r\n')
        run = self.run_tool("jotpo", "import", "-o", "out.rpyc", "スクリプト.rpyc", "ошибка.po")
        self.assertEqual((run.status, run.stdout, run.stderr),
                         (1, b"", "jotpo: ошибка.po:2: a string that is not closed before the "
                                  "end of the line\r\n".encode()))
        self.assertFalse(os.path.exists(self.path("out.rpyc")))

    def test_the_output_is_refused_under_another_spelling_of_the_script(self):
        self.write("Script.rpyc", compress(CONTENT))
        self.write("ru.po", b'msgid "Hello"\r\nmsgstr "Hi"\r\n')
        run = self.run_tool("jotpo", "import", "-o", "SCRIPT.RPYC", "Script.rpyc", "ru.po")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr, b"jotpo: SCRIPT.RPYC: the output would replace the input "
                                     b"Script.rpyc; give another output name\r\n")
        self.assertEqual(self.read("Script.rpyc"), compress(CONTENT))


@windows_only
class GameFolderTest(ToolTestCase):
    """A whole game folder given with backslashes and drive paths: the template and the imported
    scripts are the same bytes as with forward slashes, and the references name the scripts with
    "/" as on every other system."""

    def test_backslash_paths_give_the_same_template_and_scripts(self):
        import sys
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                        "tools"))
        import make_example_game
        make_example_game.write_game(self.path("Spiel Übersetzung"))
        self.write("fr.po", b'msgid "Yes"\nmsgstr "Oui"\n\nmsgid "Save your progress?"\n'
                            b'msgstr "Sauvegarder ?"\n')
        runs = {}
        for label, folder, outdir in [
                ("slashes", "Spiel Übersetzung/", "out/slashes"),
                ("backslashes", "Spiel Übersetzung\\", "out\\backslashes"),
                ("drive paths", windows_path(self.path("Spiel Übersetzung")),
                 windows_path(self.path("out/drive paths")))]:
            with self.subTest(label):
                pot = "%s.pot" % label
                run = self.run_tool("jotpo", "export", "-j", "3", "-o", pot, folder)
                self.assertEqual((run.status, run.stderr), (0, b""))
                run = self.run_tool("jotpo", "import", "-o", outdir, folder, "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                # Each written script named by the directory as given and the Windows separator.
                self.assertTrue(run.stdout.startswith(
                    (outdir + "\\chapters\\Hafen bei Nacht — ハル.rpyc: 2 strings changed\r\n")
                    .encode("utf-8")), run.stdout)
                written = {}
                root = self.path("out/" + label)
                for directory, _, names in os.walk(root):
                    for name in names:
                        with open(os.path.join(directory, name), "rb") as f:
                            written[os.path.relpath(os.path.join(directory, name), root)] = f.read()
                runs[label] = (self.read(pot), written)
        self.assertEqual(runs["slashes"], runs["backslashes"])
        self.assertEqual(runs["slashes"], runs["drive paths"])
        template, written = runs["slashes"]
        self.assertIn("#: \u2068chapters/Hafen bei Nacht — ハル.rpyc\u2069:".encode("utf-8"),
                      template)
        self.assertIn(b"chapters/lighthouse.rpyc:", template)
        # Beside them jotpo's manifest, the same whatever the spelling: paths with "/", and no
        # lock file is left.
        self.assertEqual(sorted(written), [".jotpo-manifest", "chapters/Hafen bei Nacht — ハル.rpyc",
                                           "chapters/lighthouse.rpyc", "screens.RPYC"])
        self.assertEqual(written[".jotpo-manifest"].split(b"\n")[1:],
                         ["chapters/Hafen bei Nacht — ハル.rpyc".encode("utf-8"),
                          b"chapters/lighthouse.rpyc", b"screens.RPYC", b""])


@windows_only
class OutputDirectoryTest(ToolTestCase):
    """A folder import's output directory on Windows: its lock file, and junctions and directory
    symbolic links in it, where wine can make them."""

    held_for_writing = HeldFileTest.held_for_writing

    def setUp(self):
        super().setUp()
        import sys
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                        "tools"))
        import make_example_game
        make_example_game.write_game(self.path("game"))
        self.write("fr.po", b'msgid "Yes"\nmsgstr "Oui"\n')

    def test_an_output_directory_locked_by_another_import_is_refused(self):
        # What a running import holds: its lock file, opened without sharing.
        self.write("out/.jotpo-lock", b"")
        before = self.files()
        with self.held_for_writing("out/.jotpo-lock"):
            run = self.run_tool("jotpo", "import", "-o", "out", "game", "fr.po")
        self.assertRun(run, b"", b"jotpo: out: another jotpo import is writing into this "
                       b"directory; wait until it ends\r\n", 1)
        self.assertEqual(self.files(), before)
        # Once released, an import goes ahead, and its lock file goes when it ends.
        run = self.run_tool("jotpo", "import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertFalse(os.path.exists(self.path("out/.jotpo-lock")))

    def test_a_junction_or_directory_link_in_the_output_directory_is_refused(self):
        made = 0
        for kind in ("junction", "symlink"):
            with self.subTest(kind=kind):
                shutil.rmtree(self.path("out"), ignore_errors=True)
                os.makedirs(self.path("out"))
                link = windows_path(self.path("out/chapters"))
                output, status = helper(kind, link, windows_path(self.path("game/chapters")))
                if status != 0 or not os.path.lexists(self.path("out/chapters")):
                    # Wine 8 answers FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED, and its
                    # CreateSymbolicLinkW makes nothing.
                    continue
                made += 1
                before = self.files()
                run = self.run_tool("jotpo", "import", "-o", "out", "game", "fr.po")
                self.assertRun(run, b"", b"jotpo: out\\chapters: a link in the output directory, "
                               b"which an import would follow out of it; remove it or give "
                               b"another directory\r\n", 1)
                self.assertEqual(self.files(), before)
        if made == 0:
            self.skipTest("wine makes neither junctions nor directory symbolic links")
