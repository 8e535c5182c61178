"""End-to-end tests of jotpack and of the round trip through both programs: the built programs
run as processes in a temporary directory; standard output, standard error, exit status and every
file are compared byte for byte."""

import errno
import os
import pickle
import re
import resource
import shutil
import signal
import socket
import stat
import unittest
import zlib

from harness import (
    BOM,
    ToolTestCase,
    absolute_path,
    compress,
    error_text,
    failure_report,
    lines,
    posix_only,
    string_record,
    text_record,
)

USAGE = lines(
    "jotpack 1.1 - packs an edited text part and its binary part into a compiled script",
    "",
    "jotpack.exe <bin or txt script>",
    "",
    "No parameters specified!",
)

EMPTY_SCRIPT = bytes.fromhex("78 9C 03 00 00 00 00 01")

# The binary part of the worked example: one string record "abc" followed by one more byte.
WORKED_BINARY = bytes.fromhex("58 03 00 00 00 61 62 63 2E")
WORKED_TEXT_PART = BOM + text_record(5, 8, "Hello")
WORKED_CONTENT = bytes.fromhex("58 05 00 00 00 48 65 6C 6C 6F 2E")

# A small binary part with two strings: "abc" (7 to 10) and "Hello" (15 to 20), 21 bytes.
TWO_STRINGS = b"\x80\x02" + string_record("abc") + string_record("Hello") + b"."


def header(start, end, line_end=b"\r\n"):
    return b"<%08X:%08X>" % (start, end) + line_end


def packed_lines(progress):
    return lines('Processing file "%s"...' % progress, "Pack...Ok!", "Done!")


def parse_text_part(data):
    """The records of a text part exactly as jotsplit writes it: (start, end, text) each."""
    records = []
    position = len(BOM)
    header_shape = re.compile(rb"<([0-9A-F]{8}):([0-9A-F]{8})>\r\n")
    while position < len(data):
        found = header_shape.match(data, position)
        assert found, "no record header at %d" % position
        start, end = int(found.group(1), 16), int(found.group(2), 16)
        text_end = found.end() + end - start
        assert data[text_end : text_end + 4] == b"\r\n\r\n"
        records.append((start, end, data[found.end() : text_end]))
        position = text_end + 4
    return records


def build_text_part(records):
    return BOM + b"".join(text_record(*record) for record in records)


class PackTestCase(ToolTestCase):
    def given(self, files):
        """Makes the files (name: bytes) the only ones in the test directory and returns them
        as files() sees them."""
        for entry in os.listdir(self.dir):
            full = self.path(entry)
            if os.path.isdir(full) and not os.path.islink(full):
                shutil.rmtree(full)
            else:
                os.remove(full)
        for name, data in files.items():
            self.write(name, data)
        return self.files()

    def assertScript(self, data, content):
        """The compressed script is one complete zlib stream as jotpack writes it, and nothing
        after it, holding exactly `content`."""
        self.assertEqual(data[:2], b"\x78\x9c")
        stream = zlib.decompressobj()
        self.assertEqual(stream.decompress(data), content)
        self.assertTrue(stream.eof, "the stream is not finished")
        self.assertEqual(stream.unused_data, b"")

    def assertPacked(self, run, before, progress, script, content):
        """A successful run: its lines, the new script `script` holding `content`, and every
        other file as it was."""
        self.assertRun(run, packed_lines(progress))
        after = self.files()
        self.assertIn(script, after)
        self.assertScript(after.pop(script), content)
        before = dict(before)
        before.pop(script, None)
        self.assertEqual(after, before)

    def assertFailed(self, run, before, progress, kind, message, packed=False):
        """A failed run: the failure report, status 1, and every file exactly as it was."""
        stdout = lines('Processing file "%s"...' % progress)
        if packed:
            stdout += lines("Pack...Ok!")
        self.assertRun(run, stdout, failure_report("jotpack", kind, message), 1)
        self.assertEqual(self.files(), before)


class CommandLineTest(PackTestCase):
    def test_usage_text_without_a_name_to_use(self):
        cases = [
            ("no argument, empty directory", [], {}),
            ("empty argument", [""], {}),
            ("a text part alone does not count", [], {"script.txt": BOM}),
            ("a directory named script.bin does not count", [], {"script.bin/keep": b"k"}),
        ]
        for label, args, files in cases:
            with self.subTest(label):
                before = self.given(files)
                self.assertRun(self.run_tool("jotpack", *args), USAGE)
                self.assertEqual(self.files(), before)

    def test_default_name_and_empty_argument_use_script_bin(self):
        for args in ([], [""]):
            with self.subTest(args=args):
                before = self.given({"script.bin": WORKED_BINARY, "script.txt": WORKED_TEXT_PART})
                run = self.run_tool("jotpack", *args)
                self.assertPacked(run, before, "script.bin", "script.rpyc", WORKED_CONTENT)

    def test_name_forms(self):
        # (argument, directory and base of the files, progress line's name)
        cases = [
            ("x.bin", "x", "x.bin"),
            ("x.txt", "x", "x.txt"),
            ("x", "x", "x"),
            ("x.rpyc", "x", "x.rpyc"),
            ("a.b.txt", "a.b", "a.b.txt"),
            ("dir/x.txt", "dir/x", "x.txt"),
            ("dir/sub/x.bin", "dir/sub/x", "x.bin"),
            ("old.dir/x", "old.dir/x", "x"),
        ]
        for argument, base, progress in cases:
            with self.subTest(argument):
                files = {base + ".bin": WORKED_BINARY, base + ".txt": WORKED_TEXT_PART}
                before = self.given(files)
                run = self.run_tool("jotpack", argument)
                self.assertPacked(run, before, progress, base + ".rpyc", WORKED_CONTENT)

    def test_only_the_first_argument_counts(self):
        before = self.given({"a.bin": WORKED_BINARY, "a.txt": WORKED_TEXT_PART})
        run = self.run_tool("jotpack", "a.txt", "b.txt", "")
        self.assertPacked(run, before, "a.txt", "a.rpyc", WORKED_CONTENT)

    def test_missing_part_is_reported_with_the_name_as_given(self):
        cases = [
            ("both missing: the binary part first", "x.txt", {}, 'Binary part "x.txt" not found!'),
            ("binary part missing", "dir/x.txt", {"dir/x.txt": BOM},
             'Binary part "dir/x.txt" not found!'),
            ("binary part is a directory", "x", {"x.bin/keep": b"k", "x.txt": BOM},
             'Binary part "x" not found!'),
            ("text part missing", "dir/x.bin", {"dir/x.bin": b"."},
             'Text part "dir/x.bin" not found!'),
            ("text part is a directory", "x.bin", {"x.bin": b".", "x.txt/keep": b"k"},
             'Text part "x.bin" not found!'),
            ("an existing name without its parts", "x.rpyc", {"x.rpyc": EMPTY_SCRIPT},
             'Binary part "x.rpyc" not found!'),
        ]
        for label, argument, files, message in cases:
            with self.subTest(label):
                before = self.given(files)
                self.assertRun(self.run_tool("jotpack", argument), lines(message))
                self.assertEqual(self.files(), before)



def identified_binary(name):
    """A binary part whose first string names its file, followed by the string "abc"."""
    return b"\x80\x02" + string_record(name) + string_record("abc") + b"."


def identifying_text_part(binary_name, name):
    """A text part that replaces the "abc" of identified_binary(binary_name) by its own name."""
    start = 2 + len(string_record(binary_name)) + 5
    return BOM + text_record(start, start + 3, name)


class CaseOfFileNamesTest(PackTestCase):
    """On a file system that tells case apart, jotpack still finds the ".BIN" and ".TXT" files
    that jotsplit writes: the exact spelling first, then the one with the upper-case extension,
    then the first in byte order."""

    def test_finds_what_jotsplit_wrote(self):
        content = identified_binary("Hello") + string_record("Hallo")
        for args in ([], ["script.bin"], ["script.txt"], ["script"]):
            with self.subTest(args=args):
                self.given({"script.rpyc": compress(content)})
                self.assertEqual(self.run_tool("jotsplit").status, 0)
                before = self.files()
                self.assertEqual(sorted(before), ["script.BIN", "script.TXT", "script.rpyc"])
                run = self.run_tool("jotpack", *args)
                progress = args[0] if args else "script.bin"
                self.assertPacked(run, before, progress, "script.rpyc", content)

    def test_choice_among_spellings(self):
        # (label, argument, binary parts, text parts, the binary and text part taken, script,
        # other files)
        cases = [
            ("exact spelling first", "script.bin",
             ["script.bin", "script.BIN", "script.Bin"], ["script.txt", "script.TXT"],
             "script.bin", "script.txt", "script.rpyc", {}),
            ("then the upper-case extension", "script",
             ["script.bIN", "script.BIN", "script.Bin"], ["script.TXT", "script.Txt"],
             "script.BIN", "script.TXT", "script.rpyc", {}),
            ("then byte order", "script.txt",
             ["script.bIn", "script.Bin"], ["script.tXT", "script.Txt"],
             "script.Bin", "script.Txt", "script.rpyc", {}),
            ("the base's case counts for the preferred spelling", "script.bin",
             ["Script.bin", "SCRIPT.BIN"], ["script.TXT"],
             "SCRIPT.BIN", "script.TXT", "script.rpyc", {}),
            ("the argument's own case", "Script.Bin",
             ["script.BIN"], ["script.TXT"], "script.BIN", "script.TXT", "Script.rpyc", {}),
            ("a directory of the exact name does not count", "script.bin",
             ["script.BIN"], ["script.TXT"], "script.BIN", "script.TXT", "script.rpyc",
             {"script.bin/keep": b"k", "script.txt/keep": b"k"}),
        ]
        for label, argument, binaries, texts, binary, text, script, others in cases:
            with self.subTest(label):
                files = {name: identified_binary(name) for name in binaries}
                files.update({name: identifying_text_part(binary, name) for name in texts})
                files.update(others)
                before = self.given(files)
                run = self.run_tool("jotpack", argument)
                expected = b"\x80\x02" + string_record(binary) + string_record(text) + b"."
                self.assertPacked(run, before, argument, script, expected)

    def test_script_is_written_with_the_lower_case_extension(self):
        before = self.given({"script.BIN": WORKED_BINARY, "script.TXT": WORKED_TEXT_PART,
                             "script.RPYC": b"previous"})
        run = self.run_tool("jotpack")
        self.assertPacked(run, before, "script.bin", "script.rpyc", WORKED_CONTENT)

    def test_missing_parts_ignoring_case(self):
        cases = [
            ("no binary part in any case", "script", {"script.TXT": BOM, "script.bi": b"."},
             'Binary part "script" not found!'),
            ("no text part in any case", "script.txt", {"script.BIN": b".", "script.TXT/k": b"k"},
             'Text part "script.txt" not found!'),
        ]
        for label, argument, files, message in cases:
            with self.subTest(label):
                before = self.given(files)
                self.assertRun(self.run_tool("jotpack", argument), lines(message))
                self.assertEqual(self.files(), before)
        with self.subTest("no argument, only SCRIPT.TXT"):
            before = self.given({"SCRIPT.TXT": BOM})
            self.assertRun(self.run_tool("jotpack"), USAGE)
            self.assertEqual(self.files(), before)


if __name__ == "__main__":
    unittest.main()
