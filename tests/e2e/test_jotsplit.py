"""jotsplit end to end: the built program runs as a process in a temporary directory; its standard
output, standard error, exit status and every file it writes or leaves alone are compared byte for
byte."""

import errno
import gzip
import os
import random
import socket
import unittest
import zlib

from harness import (BOM, ToolTestCase, absolute_path, compress, error_text, failure_report,
                     lines, posix_only, scanned_records, string_record, text_part_of, text_record,
                     WINDOWS_PROGRAMS, file_size_limit)

USAGE = lines("jotsplit 1.1 - splits a compiled script into its binary part and text part", "",
              "jotsplit.exe <rpyc script>", "", "No parameters specified!")

# A small serialised script with two strings: "Hi" at 7 to 9, "there" at 16 to 21.
CONTENT = b"\x80\x02" + string_record("Hi") + b"q\x01" + string_record("there") + b"."
CONTENT_TEXT_PART = BOM + text_record(7, 9, "Hi") + text_record(16, 21, "there")


def progress(final_component):
    """What a run prints up to the point where it saves the two files."""
    return lines('Processing file "%s"...' % final_component, "Unpacking...", "Text extracting...")


def finished(final_component):
    return progress(final_component) + lines("Done!")


def scanned_text_part(binary):
    """The text part of a binary part as the scan finds its string records, worked out
    independently of the program."""
    return text_part_of(scanned_records(binary))


def with_header(first_two_bytes, stream):
    """A zlib stream with its CMF and FLG bytes replaced."""
    return first_two_bytes + stream[2:]


def with_byte_flipped(data, index):
    flipped = bytearray(data)
    flipped[index] ^= 0x01
    return bytes(flipped)


def compressed_with_dictionary(content):
    packer = zlib.compressobj(zdict=b"a preset dictionary")
    return packer.compress(content) + packer.flush()


def compressed_with_window_bits(content, window_bits):
    packer = zlib.compressobj(6, zlib.DEFLATED, window_bits)
    return packer.compress(content) + packer.flush()


class JotsplitTestCase(ToolTestCase):
    def fresh_directory(self):
        """Gives the next case of a table an empty temporary directory of its own."""
        self.setUp()

    def assertSplit(self, name, content, text_part, final_component=None, args=None):
        """Runs jotsplit on `name` holding `content` compressed and checks the whole outcome."""
        compressed = compress(content)
        self.write(name, compressed)
        run = self.run_tool("jotsplit", *(args if args is not None else [name]))
        self.assertRun(run, finished(final_component or os.path.basename(name)))
        stem = os.path.splitext(name)[0]
        self.assertEqual(self.files(), {
            name: compressed,
            stem + ".BIN": content,
            stem + ".TXT": text_part,
        })

    def mode(self, name):
        return os.stat(self.path(name)).st_mode & 0o7777


class CommandLineTest(JotsplitTestCase):
    def test_usage_text_when_there_is_no_input(self):
        cases = [
            ("no argument", [], {}),
            ("empty argument", [""], {}),
            ("empty first argument, later ones ignored", ["", "other.rpyc"],
             {"other.rpyc": compress(CONTENT)}),
            ("default name is a directory", [], {"script.rpyc/inside": b"kept"}),
        ]
        for label, args, present in cases:
            with self.subTest(label):
                self.fresh_directory()
                for name, data in present.items():
                    self.write(name, data)
                self.assertRun(self.run_tool("jotsplit", *args), USAGE)
                self.assertEqual(self.files(), present)

    def test_default_script_is_used_without_an_argument(self):
        for label, args in [("no argument", []), ("empty argument", [""]),
                            ("empty first argument", ["", "other.rpyc"])]:
            with self.subTest(label):
                self.fresh_directory()
                self.assertSplit("script.rpyc", CONTENT, CONTENT_TEXT_PART, args=args)

    def test_only_the_first_argument_is_used(self):
        second = compress(b"X\x01\x00\x00\x00zz")
        first = compress(CONTENT)
        self.write("second.rpyc", second)
        self.write("first.rpyc", first)
        run = self.run_tool("jotsplit", "first.rpyc", "second.rpyc")
        self.assertRun(run, finished("first.rpyc"))
        self.assertEqual(self.files(), {"first.rpyc": first, "second.rpyc": second,
                                        "first.BIN": CONTENT, "first.TXT": CONTENT_TEXT_PART})

    def test_missing_input_is_reported_with_the_name_as_typed(self):
        default = compress(CONTENT)
        for typed in ["missing.rpyc", "./sub/../missing.rpyc", "sub", "sub/", "Übersetzung.rpyc",
                      "with blank.rpyc"]:
            with self.subTest(typed):
                self.fresh_directory()
                self.write("script.rpyc", default)
                self.write("sub/unrelated", b"kept")
                run = self.run_tool("jotsplit", typed)
                self.assertRun(run, lines('File "%s" not found!' % typed))
                self.assertEqual(self.files(), {"script.rpyc": default, "sub/unrelated": b"kept"})


class OutputNameTest(JotsplitTestCase):
    CASES = [
        # (input name, final component shown, .BIN name; the .TXT name differs only in extension)
        ("x.rpyc", "x.rpyc", "x.BIN"),
        ("sub/dir/x.rpyc", "x.rpyc", "sub/dir/x.BIN"),
        ("a.b.c.rpyc", "a.b.c.rpyc", "a.b.c.BIN"),
        ("noextension", "noextension", "noextension.BIN"),
        ("old.dir/script", "script", "old.dir/script.BIN"),
        ("upper.RPYC", "upper.RPYC", "upper.BIN"),
        ("mixed.RpYc", "mixed.RpYc", "mixed.BIN"),
        ("trailing.", "trailing.", "trailing.BIN"),
        (".rpyc", ".rpyc", ".BIN"),
        ("with blank.rpyc", "with blank.rpyc", "with blank.BIN"),
        ("Übersetzung/skript-ä.rpyc", "skript-ä.rpyc", "Übersetzung/skript-ä.BIN"),
    ]
    # On POSIX a backslash or colon is part of a file name, yet the program splits at it for the
    # progress line and the extension rule as everywhere else; the files stay where the system
    # puts them.
    SEPARATOR_CASES = [
        ("old.dir\\script", "script", "old.dir\\script.BIN"),
        ("dir\\x.rpyc", "x.rpyc", "dir\\x.BIN"),
        ("c:x.rpyc", "x.rpyc", "c:x.BIN"),
        ("d.x:y", "y", "d.x:y.BIN"),
    ]

    def check_names(self, cases):
        for name, final_component, binary_name in cases:
            with self.subTest(name):
                self.fresh_directory()
                compressed = compress(CONTENT)
                self.write(name, compressed)
                self.assertRun(self.run_tool("jotsplit", name), finished(final_component))
                self.assertEqual(self.files(), {
                    name: compressed,
                    binary_name: CONTENT,
                    binary_name[:-len(".BIN")] + ".TXT": CONTENT_TEXT_PART,
                })

    def test_outputs_lie_beside_the_input_with_upper_case_extensions(self):
        # Windows drops a trailing dot from a file name: there "trailing." names "trailing".
        self.check_names([case for case in self.CASES
                          if not (WINDOWS_PROGRAMS and case[0].endswith("."))])

    @posix_only
    def test_backslash_and_colon_count_as_separators(self):
        self.check_names(self.SEPARATOR_CASES)

    def test_absolute_name(self):
        compressed = compress(CONTENT)
        self.write("abs/x.rpyc", compressed)
        run = self.run_tool("jotsplit", self.path("abs/x.rpyc"), cwd=self.path("abs/.."))
        self.assertRun(run, finished("x.rpyc"))
        self.assertEqual(self.files(), {
            "abs/x.rpyc": compressed,
            "abs/x.BIN": CONTENT,
            "abs/x.TXT": CONTENT_TEXT_PART,
        })

    def test_existing_outputs_are_replaced(self):
        self.write("x.BIN", b"an older binary part, longer than the new one" * 10)
        self.write("x.TXT", BOM + text_record(1, 2, "old"))
        compressed = compress(CONTENT)
        self.write("x.rpyc", compressed)
        self.assertRun(self.run_tool("jotsplit", "x.rpyc"), finished("x.rpyc"))
        self.assertEqual(self.files(),
                         {"x.rpyc": compressed, "x.BIN": CONTENT, "x.TXT": CONTENT_TEXT_PART})

    @posix_only
    def test_lower_case_names_are_other_files_where_case_counts(self):
        self.write("probe", b"")
        if os.path.exists(self.path("PROBE")):
            self.skipTest("the file system does not tell case apart")
        os.remove(self.path("probe"))
        self.write("x.bin", b"lower case, another file")
        self.write("x.txt", b"lower case, another file too")
        compressed = compress(CONTENT)
        self.write("x.rpyc", compressed)
        self.assertRun(self.run_tool("jotsplit", "x.rpyc"), finished("x.rpyc"))
        self.assertEqual(self.files(), {
            "x.rpyc": compressed, "x.BIN": CONTENT, "x.TXT": CONTENT_TEXT_PART,
            "x.bin": b"lower case, another file", "x.txt": b"lower case, another file too",
        })

    @posix_only
    def test_permission_bits_of_the_outputs(self):
        # A replaced file keeps its bits; a new one gets what the umask leaves of rw-rw-rw-.
        self.write("x.BIN", b"old")
        os.chmod(self.path("x.BIN"), 0o640)
        self.write("x.rpyc", compress(CONTENT))
        run = self.run_tool("jotsplit", "x.rpyc", preexec_fn=lambda: os.umask(0o002))
        self.assertRun(run, finished("x.rpyc"))
        self.assertEqual(self.read("x.BIN"), CONTENT)
        self.assertEqual((self.mode("x.BIN"), self.mode("x.TXT")), (0o640, 0o664))


class ScanTest(JotsplitTestCase):
    CASES = [
        # (what the case shows, binary part, text part after the byte order mark)
        ("worked example", bytes.fromhex("58030000006162632E"),
         b"<00000005:00000008>\r\nabc\r\n\r\n"),
        ("empty binary part", b"", b""),
        ("1 byte", b"X", b""),
        ("2 bytes", b"X\x00", b""),
        ("3 bytes", b"X\x00\x00", b""),
        ("4 bytes", b"X\x00\x00\x00", b""),
        ("5 bytes: a whole zero-length record is not examined", b"X\x00\x00\x00\x00", b""),
        ("zero-length record with one byte after it", bytes.fromhex("580000000041"),
         b"<00000005:00000005>\r\n\r\n\r\n"),
        ("zero-length record that ends the binary part", bytes.fromhex("415800000000"), b""),
        ("length 4999", string_record(b"a" * 4999), text_record(5, 5004, b"a" * 4999)),
        ("length 5000", string_record(b"a" * 5000), b""),
        ("length FFFFFFFF", b"X\xff\xff\xff\xff" + b"abcdefgh", b""),
        ("record inside a rejected length field", bytes.fromhex("58FF5802000000414212"),
         text_record(7, 9, "AB")),
        ("length beyond the end of the data", b"X\x0a\x00\x00\x00abcd", b""),
        ("record inside the bytes a too long length promises",
         b"X\x20\x00\x00\x00" + b"X\x01\x00\x00\x00z.", text_record(10, 11, "z")),
        ("record that ends exactly at the end of the data", b"\x80" + string_record("end"),
         text_record(6, 9, "end")),
        ("0x58 inside a found text is not examined",
         b"\x00" + string_record(b"X\x01\x00\x00\x00QR") + b".",
         text_record(6, 13, b"X\x01\x00\x00\x00QR")),
        ("false match in data passes over its text",
         b"\x00X\x02\x00\x00\x00" + b"X\x01\x00\x00\x00Z..",
         text_record(6, 8, b"X\x01")),
        ("records back to back", string_record("ab") + string_record("cde") + b".",
         text_record(5, 7, "ab") + text_record(12, 15, "cde")),
        ("NUL, CR, LF and < written as they stand",
         string_record(b"a\x00b\rc\nd<e\r\n<f\n") + b".",
         text_record(5, 19, b"a\x00b\rc\nd<e\r\n<f\n")),
        ("every byte value", string_record(bytes(range(256))) + b".",
         text_record(5, 261, bytes(range(256)))),
        ("offsets zero-padded, upper-case digits", b"\x00" * 21 + string_record("z") + b".",
         b"<0000001A:0000001B>\r\nz\r\n\r\n"),
        ("offsets past 64 KiB", b"\x00" * 0xABCDE + string_record("far"),
         b"<000ABCE3:000ABCE6>\r\nfar\r\n\r\n"),
    ]

    def test_text_part_lists_every_string_record(self):
        for label, binary, records in self.CASES:
            with self.subTest(label):
                self.fresh_directory()
                self.assertSplit("script.rpyc", binary, BOM + records)

    def test_dense_records_in_noise(self):
        # Several MB of text part grown record by record, with true and false matches, records
        # cut off by the end of the data and lengths at and around the limit.
        generator = random.Random(20261222)
        pieces = []
        for _ in range(60000):
            choice = generator.random()
            if choice < 0.5:
                pieces.append(string_record(generator.randbytes(generator.randrange(0, 120))))
            elif choice < 0.7:
                length = generator.choice([5000, 5001, 0x10000, 0x80000000, 0xFFFFFFFF])
                pieces.append(b"X" + length.to_bytes(4, "little"))
            elif choice < 0.701:  # a false match that swallows what follows
                pieces.append(b"X" + generator.choice([4998, 4999]).to_bytes(4, "little"))
            else:
                pieces.append(generator.randbytes(generator.randrange(1, 40)))
        binary = b"".join(pieces) + b"X\x30\x00\x00\x00tail"
        text_part = scanned_text_part(binary)
        self.assertGreater(text_part.count(b"\r\n\r\n<"), 20000)
        self.assertSplit("script.rpyc", binary, text_part)


class CompressedScriptTest(JotsplitTestCase):
    def test_streams_that_decode(self):
        whole = compress(CONTENT)
        cases = [
            # (what the case shows, file content, binary part); an empty file, one byte or the
            # header alone are cut off (see below)
            ("stored blocks, level 0", compress(CONTENT, 0), CONTENT),
            ("level 9 header 78 DA", compress(CONTENT, 9), CONTENT),
            ("512-byte window", compressed_with_window_bits(CONTENT, 9), CONTENT),
            ("second stream after the first", whole + compress(b"X\x01\x00\x00\x00?!"), CONTENT),
            ("other bytes after the stream", whole + b"trailing garbage", CONTENT),
        ]
        for label, data, binary in cases:
            with self.subTest(label):
                self.fresh_directory()
                self.write("s.rpyc", data)
                self.assertRun(self.run_tool("jotsplit", "s.rpyc"), finished("s.rpyc"))
                self.assertEqual(self.files(), {"s.rpyc": data, "s.BIN": binary,
                                                "s.TXT": scanned_text_part(binary)})

    def test_stream_cut_anywhere_is_reported_as_cut_off(self):
        # Every cut: empty, one byte, inside the header, the blocks (half) and the Adler-32. What
        # a prefix decodes to is never unpacked: packed again it would not load.
        content = (b"\x80\x02]q\x00(" + string_record("a first line of text") + b"q\x01" +
                   string_record("second") + b"K\x05" + string_record("") + b"e.")
        whole = compress(content)
        previous = {"s.BIN": b"an earlier binary part", "s.TXT": b"an earlier text part"}
        for cut in range(len(whole)):
            with self.subTest(cut=cut):
                self.fresh_directory()
                prefix = whole[:cut]
                with self.assertRaises(zlib.error):
                    zlib.decompress(prefix)
                for name, data in {"s.rpyc": prefix, **previous}.items():
                    self.write(name, data)
                before = self.files()
                message = ('Compiled script "%s" is cut off: the file ends inside its zlib stream '
                           "(after %d byte%s)" % (absolute_path(self.path("s.rpyc")), cut,
                                                  "" if cut == 1 else "s"))
                self.assertRun(self.run_tool("jotsplit", "s.rpyc"),
                               lines('Processing file "s.rpyc"...', "Unpacking..."),
                               failure_report("jotsplit", "TruncatedScriptError", message), 1)
                self.assertEqual(self.files(), before)

    def test_damaged_streams_end_in_a_decompression_failure(self):
        whole = compress(CONTENT)
        cases = [
            # (what the case shows, file content, message)
            ("gzip file", gzip.compress(CONTENT), "data error"),
            ("raw deflate data", compressed_with_window_bits(CONTENT, -15), "data error"),
            ("header check bits wrong", with_header(b"\x78\x9d", whole), "data error"),
            ("64 KiB window", with_header(b"\x88\x1c", whole), "data error"),
            ("compression method 7", with_header(b"\x77\x09", whole), "data error"),
            ("invalid block type", b"\x78\x9c\x07\x00\x00\x00\x00\x01", "data error"),
            ("first Adler-32 byte changed", with_byte_flipped(whole, -4), "data error"),
            ("last Adler-32 byte changed", with_byte_flipped(whole, -1), "data error"),
            ("preset dictionary", compressed_with_dictionary(CONTENT), "need dictionary"),
        ]
        for label, data, message in cases:
            with self.subTest(label):
                self.fresh_directory()
                self.write("s.rpyc", data)
                run = self.run_tool("jotsplit", "s.rpyc")
                self.assertRun(run, lines('Processing file "s.rpyc"...', "Unpacking..."),
                               failure_report("jotsplit", "DecompressionError", message), 1)
                self.assertEqual(self.files(), {"s.rpyc": data})

    def test_lines_printed_before_a_failure_come_before_the_report(self):
        self.write("s.rpyc", gzip.compress(CONTENT))
        run = self.run_tool("jotsplit", "s.rpyc", merge_output=True)
        self.assertEqual(
            (run.stdout, run.status),
            (lines('Processing file "s.rpyc"...', "Unpacking...") +
             failure_report("jotsplit", "DecompressionError", "data error"), 1))


class FileFailureTest(JotsplitTestCase):
    def test_directory_in_the_way_of_an_output(self):
        compressed = compress(CONTENT)
        cases = [
            # (the output that is a directory, files the run leaves besides the input)
            ("sub/x.BIN", {}),
            ("sub/x.TXT", {"sub/x.BIN": CONTENT}),
        ]
        for blocked, written in cases:
            with self.subTest(blocked):
                self.fresh_directory()
                self.write("sub/x.rpyc", compressed)
                self.write(blocked + "/inside", b"kept")
                run = self.run_tool("jotsplit", "sub/x.rpyc")
                message = 'Cannot create file "%s". %s' % (absolute_path(self.path(blocked)),
                                                           error_text(errno.EISDIR))
                self.assertRun(run, progress("x.rpyc"),
                               failure_report("jotsplit", "FileCreateError", message), 1)
                self.assertEqual(self.files(),
                                 {"sub/x.rpyc": compressed, blocked + "/inside": b"kept", **written})

    def test_long_report_is_cut_at_1024_characters(self):
        directory = "/".join(["d" * 200] * 6)
        self.write(directory + "/x.rpyc", compress(CONTENT))
        os.mkdir(self.path(directory + "/x.BIN"))
        run = self.run_tool("jotsplit", directory + "/x.rpyc")
        message = 'Cannot create file "%s". %s' % (
            absolute_path(self.path(directory + "/x.BIN")), error_text(errno.EISDIR))
        full = failure_report("jotsplit", "FileCreateError", message)
        self.assertGreater(len(full), 1100)
        self.assertRun(run, progress("x.rpyc"), full[:1024] + b"\r\n\r\n", 1)

    @posix_only
    def test_input_that_cannot_be_opened(self):
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(self.path("s.rpyc"))
        run = self.run_tool("jotsplit", "s.rpyc")
        message = 'Cannot open file "%s". %s' % (absolute_path(self.path("s.rpyc")),
                                                 error_text(errno.ENXIO))
        self.assertRun(run, lines('Processing file "s.rpyc"...'),
                       failure_report("jotsplit", "FileOpenError", message), 1)
        self.assertEqual(self.files(), {"s.rpyc": None})

    @posix_only
    def test_write_failure_leaves_the_previous_output_in_place(self):
        limit = 65536
        large_binary = b"\x00" * 200000 + string_record("a")
        large_text_part = b"X\x00\x00\x00\x00" * 4000 + b"."  # 25 text part bytes per 5 bytes
        old_binary = b"the previous binary part"
        old_text_part = BOM + text_record(1, 2, "the previous text part")
        cases = [
            # (what the case shows, content, previous files, files afterwards besides the input)
            ("binary part too large, no previous outputs", large_binary, {}, {}),
            ("binary part too large", large_binary,
             {"x.BIN": (old_binary, 0o640), "x.TXT": (old_text_part, 0o604)},
             {"x.BIN": (old_binary, 0o640), "x.TXT": (old_text_part, 0o604)}),
            ("text part too large", large_text_part,
             {"x.BIN": (old_binary, 0o640), "x.TXT": (old_text_part, 0o604)},
             {"x.BIN": (large_text_part, 0o640), "x.TXT": (old_text_part, 0o604)}),
        ]
        for label, content, previous, afterwards in cases:
            with self.subTest(label):
                self.fresh_directory()
                compressed = compress(content)
                self.assertLess(len(compressed), limit)
                self.write("x.rpyc", compressed)
                for name, (data, mode) in previous.items():
                    self.write(name, data)
                    os.chmod(self.path(name), mode)
                run = self.run_tool("jotsplit", "x.rpyc", preexec_fn=file_size_limit(limit))
                self.assertRun(run, progress("x.rpyc"),
                               failure_report("jotsplit", "StreamWriteError", "Stream write error"),
                               1)
                self.assertEqual(self.files(), {"x.rpyc": compressed,
                                                **{n: d for n, (d, _) in afterwards.items()}})
                self.assertEqual({n: self.mode(n) for n in afterwards},
                                 {n: m for n, (_, m) in afterwards.items()})


if __name__ == "__main__":
    unittest.main()
