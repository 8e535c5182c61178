"""Bad input, exhausted memory and content beyond the 2 GiB limit, end to end: whatever goes
wrong, each program ends with a clean failure report and exit status 1, never a crash, and no file
that was there before loses a byte."""

import errno
import os
import resource
import stat
import unittest
import zlib

from harness import (BOM, LOCATIONS, TOOLS, ToolTestCase, absolute_path, compress, error_text,
                     lines, posix_only, program_name, script_of, string_record, text_part_of,
                     text_record, file_size_limit)

GROWTH_FAILURE = b"Out of memory while expanding memory stream"
OUT_OF_MEMORY = b"Out of memory"
LIMIT = 2**31 - 1  # the most bytes a buffer holds

# The worked example: one string "abc" at 5 to 8, then one more byte.
WORKED_BINARY = bytes.fromhex("58 03 00 00 00 61 62 63 2E")


def report(tool, kind, message):
    """The failure report for a message given as raw bytes (it may hold any byte)."""
    if message and not message.endswith(b"."):
        message += b"."
    first = "Exception %s in module %s at %s." % (kind, program_name(tool), LOCATIONS[kind])
    return first.encode("utf-8") + b"\r\n" + message + b"\r\n\r\n"


def not_an_integer(field):
    return b"'$" + field + b"' is not a valid integer value"


def split_lines(name):
    return lines('Processing file "%s"...' % name, "Unpacking...", "Text extracting...", "Done!")


def pack_lines(name):
    return lines('Processing file "%s"...' % name, "Pack...Ok!", "Done!")


def zeros_stream(size, piece=1 << 24):
    """A zlib stream of `size` zero bytes (a multiple of `piece`), built in a fraction of a second:
    after a full flush the deflate blocks for one piece of zeros refer to nothing before them, so
    the same bytes stand for every piece. The Adler-32 of n zeros is (n mod 65521) << 16 | 1."""
    packer = zlib.compressobj(6)
    first = packer.compress(bytes(piece)) + packer.flush(zlib.Z_FULL_FLUSH)
    header, piece_blocks = first[:2], first[2:]
    final_empty_block = b"\x03\x00"
    adler32 = (size % 65521) << 16 | 1
    return header + piece_blocks * (size // piece) + final_empty_block + adler32.to_bytes(4, "big")


def sparse_file(path, size, head=b""):
    """A file of `size` bytes that takes no disk space beyond `head`."""
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)


def is_sanitized(tool):
    """True when the program was built with AddressSanitizer, which reserves terabytes of address
    space, so that an address-space limit stops it before its own code runs."""
    with open(TOOLS[tool], "rb") as f:
        return b"__asan_init" in f.read()


def address_space_limit(size):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (size, size))

    return apply


class FaultTestCase(ToolTestCase):
    def fresh_directory(self):
        """Gives the next case of a table an empty temporary directory of its own."""
        self.setUp()

    def given(self, files):
        for name, data in files.items():
            self.write(name, data)
        return self.files()


class ContentLimitTest(FaultTestCase):
    """A buffer holds at most 2,147,483,647 bytes; content beyond that is reported, not cut."""

    def test_stream_construction_decodes_to_zeros(self):
        stream = zeros_stream(1 << 26)
        self.assertEqual(zlib.decompress(stream), bytes(1 << 26))

    def test_content_beyond_the_limit_is_not_unpacked(self):
        stream = zeros_stream(2**31 + 2**24)
        self.assertLess(len(stream), 3 << 20)
        before = self.given({"big.rpyc": stream})
        run = self.run_tool("jotsplit", "big.rpyc", timeout=600)
        self.assertRun(run, lines('Processing file "big.rpyc"...', "Unpacking..."),
                       report("jotsplit", "OutOfMemoryError", GROWTH_FAILURE), 1)
        self.assertEqual(self.files(), before)

    def test_input_files_beyond_the_limit_are_not_loaded(self):
        cases = [
            # (tool, its argument, the file too large to load, the other files)
            ("jotsplit", "big.rpyc", "big.rpyc", {}),
            ("jotpack", "big.bin", "big.bin", {"big.txt": BOM}),
            ("jotpack", "big.bin", "big.txt", {"big.bin": WORKED_BINARY}),
        ]
        for tool, argument, too_large, others in cases:
            with self.subTest(too_large):
                self.fresh_directory()
                self.given(others)
                sparse_file(self.path(too_large), LIMIT + 1, b"\x78\x9c")
                before = self.files_without(too_large)
                run = self.run_tool(tool, argument)
                self.assertRun(run, lines('Processing file "%s"...' % argument),
                               report(tool, "OutOfMemoryError", GROWTH_FAILURE), 1)
                self.assertEqual(self.files_without(too_large), before)
                self.assertEqual(os.path.getsize(self.path(too_large)), LIMIT + 1)

    def test_new_binary_part_beyond_the_limit_is_not_packed(self):
        # A binary part 16 bytes short of the limit whose one string grows by 27 bytes.
        sparse_file(self.path("big.bin"), LIMIT - 16, WORKED_BINARY)
        self.given({"big.txt": BOM + text_record(5, 8, "a text that outgrows the limit")})
        before = self.files_without("big.bin")
        run = self.run_tool("jotpack", "big.bin", timeout=600)
        self.assertRun(run, lines('Processing file "big.bin"...'),
                       report("jotpack", "OutOfMemoryError", GROWTH_FAILURE), 1)
        self.assertEqual(self.files_without("big.bin"), before)

    def files_without(self, large):
        """files() without reading the one large file."""
        found = {}
        for name in os.listdir(self.dir):
            if name != large:
                with open(self.path(name), "rb") as f:
                    found[name] = f.read()
        return found


STORY_LINES = ["line %05d of the story, with a little more text" % i for i in range(20000)]


def story_parts(texts):
    """A binary part of a few MiB with one string record per text, and its text part."""
    binary, spans = script_of(*(piece for text in texts for piece in (text, b"K\x05")))
    return binary, text_part_of((start, end, text) for (start, end), text in zip(spans, texts))


@posix_only
class MemoryExhaustionTest(FaultTestCase):
    """Under every address-space limit from the least a program needs to start, up to the limit
    at which the run succeeds, the run either succeeds completely or ends with a clean report of
    exhausted memory: status 1, the lines printed so far, and every file as it was."""

    STEP = 256 << 10

    def setUp(self):
        super().setUp()
        for tool in TOOLS:
            if is_sanitized(tool):
                self.skipTest("the sanitizers reserve more address space than any limit allows")

    def least_address_space(self, tool):
        """The smallest limit, in steps, under which the program starts and can allocate: it
        reports a missing input, which takes a few strings. Below that even the C++ runtime's
        reserve for raising a failure cannot be had, and the runtime aborts the process."""
        for limit in range(1 << 20, 256 << 20, self.STEP):
            run = self.run_tool(tool, "missing", preexec_fn=address_space_limit(limit))
            if run.status == 0 and run.stderr == b"":
                return limit
        self.fail("%s did not start under 256 MiB of address space" % tool)

    def sweep(self, tool, argument, inputs, previous, outputs, succeeded_lines):
        limit = self.least_address_space(tool)
        reports = {report(tool, "OutOfMemoryError", m): m for m in (GROWTH_FAILURE, OUT_OF_MEMORY)}
        seen = set()
        while limit < 1 << 30:
            with self.subTest(limit=limit):
                self.fresh_directory()
                before = self.given({**inputs, **previous})
                run = self.run_tool(tool, argument, preexec_fn=address_space_limit(limit))
                if run.status == 0:
                    self.assertRun(run, succeeded_lines)
                    self.assertEqual(self.files(), {**inputs, **outputs(self)})
                    break
                self.assertIn(run.stderr, reports, "not a clean report of exhausted memory")
                seen.add(reports[run.stderr])
                self.assertEqual(run.status, 1)
                self.assertTrue(succeeded_lines.startswith(run.stdout), run.stdout)
                self.assertEqual(self.files(), before)
            limit += self.STEP
        else:
            self.fail("no run succeeded")
        self.assertIn(GROWTH_FAILURE, seen)

    def test_jotsplit_under_every_address_space_limit(self):
        binary, text_part = story_parts(STORY_LINES)
        previous = {"s.BIN": b"previous binary part", "s.TXT": BOM + b"previous text part"}
        self.sweep("jotsplit", "s.rpyc", {"s.rpyc": compress(binary)}, previous,
                   lambda _: {"s.BIN": binary, "s.TXT": text_part}, split_lines("s.rpyc"))

    def test_jotpack_under_every_address_space_limit(self):
        binary, _ = story_parts(STORY_LINES)
        # Texts of the same lengths, so that the offsets of the binary part hold for them.
        translated, edited_text_part = story_parts([line.upper() for line in STORY_LINES])

        def outputs(test):
            script = test.read("s.rpyc")
            test.assertEqual(zlib.decompress(script), translated)
            return {"s.rpyc": script}

        self.sweep("jotpack", "s.bin", {"s.bin": binary, "s.txt": edited_text_part},
                   {"s.rpyc": b"previous script"}, outputs, pack_lines("s.bin"))


class MisleadingInputTest(FaultTestCase):
    """Files that are not what their names claim."""

    def test_files_that_are_no_compressed_script(self):
        cases = [
            # (what the file really is, its bytes)
            ("a text part", BOM + text_record(5, 8, "abc")),
            ("a binary part", b"\x80\x02" + string_record("abc") + b"."),
            ("a zip archive", b"PK\x03\x04\x14\x00\x00\x00\x08\x00" + bytes(20)),
            ("a UTF-16 text", "\ufeffhello".encode("utf-16-le")),
        ]
        for label, data in cases:
            with self.subTest(label):
                self.fresh_directory()
                before = self.given({"s.rpyc": data})
                run = self.run_tool("jotsplit", "s.rpyc")
                self.assertRun(run, lines('Processing file "s.rpyc"...', "Unpacking..."),
                               report("jotsplit", "DecompressionError", b"data error"), 1)
                self.assertEqual(self.files(), before)

    def test_text_parts_that_cannot_be_read(self):
        all_bytes = bytes(range(256))
        cases = [
            # (what the text part really is, its bytes, the failure message)
            ("UTF-16 little-endian with its byte order mark",
             ("\ufeff<00000005:00000008>\r\nxyz").encode("utf-16-le"),
             not_an_integer(b"\x000\x000\x000\x000")),
            ("UTF-16 big-endian with its byte order mark",
             ("\ufeff<00000005:00000008>\r\nxyz").encode("utf-16-be"),
             not_an_integer(b"\x000\x000\x000\x000")),
            ("binary bytes 00 to FF", all_bytes, not_an_integer(all_bytes[0x3D:0x45])),
            ("binary bytes after a good record",
             BOM + text_record(5, 8, "xyz") + b"<\x01\x02\xfe\xff\x80\x81\x82\x83\x00\x9f",
             not_an_integer(b"\x01\x02\xfe\xff\x80\x81\x82\x83")),
        ]
        for label, text_part, message in cases:
            with self.subTest(label):
                self.fresh_directory()
                before = self.given({"s.bin": WORKED_BINARY, "s.txt": text_part})
                run = self.run_tool("jotpack", "s.bin")
                self.assertRun(run, lines('Processing file "s.bin"...'),
                               report("jotpack", "ConversionError", message), 1)
                self.assertEqual(self.files(), before)

    def test_binary_file_without_a_header_bracket_changes_nothing(self):
        noise = bytes(b for b in range(256) if b != 0x3C) * 8
        self.given({"s.bin": WORKED_BINARY, "s.txt": noise})
        run = self.run_tool("jotpack", "s.bin")
        self.assertRun(run, pack_lines("s.bin"))
        self.assertEqual(zlib.decompress(self.read("s.rpyc")), WORKED_BINARY)


class DamagedHeaderTest(FaultTestCase):
    """Record headers damaged in every way, read against the worked example's binary part
    (the string "abc" at 5 to 8): each either packs to the content given or fails with the
    conversion message, and a failed run writes nothing."""

    def test_damaged_record_headers(self):
        packed_xyz = bytes.fromhex("58 03 00 00 00 78 79 7A 2E")
        cases = [
            # (damage, text part after the byte order mark, content packed or failure message)
            ("a lone bracket at the end", b"<", not_an_integer(b"")),
            ("start offset cut short", b"<0000", not_an_integer(b"0000")),
            ("start offset missing a digit", b"<0000005:00000008>\r\nxyz",
             not_an_integer(b"0000005:")),
            ("start offset with a digit too many", b"<000000005:00000008>\r\nxyz",
             not_an_integer(b":0000000")),
            ("NUL before the start offset's digits", b"<\x000000005:00000008>\r\nxyz",
             not_an_integer(b"\x000000005")),
            ("blank in the start offset", b"< 0000005:00000008>\r\nxyz",
             not_an_integer(b" 0000005")),
            ("sign before the start offset", b"<+0000005:00000008>\r\nxyz",
             not_an_integer(b"+0000005")),
            ("minus sign before the start offset", b"<-0000005:00000008>\r\nxyz",
             not_an_integer(b"-0000005")),
            ("full-width digit", "<０000005:00000008>\r\nxyz".encode("utf-8"),
             not_an_integer("０00000".encode("utf-8"))),
            ("end offset cut short", b"<00000005:0000", not_an_integer(b"0000")),
            ("damaged header after a good record",
             text_record(5, 8, "xyz") + b"<0000000Z:00000010>\r\nuvw",
             not_an_integer(b"0000000Z")),
            ("NUL ending the start offset early", b"<0005\x00\x00\x00\x00:00000008>\r\nxyz",
             packed_xyz),
            ("other separator and closing bytes", b"<00000005-00000008]\r\nxyz", packed_xyz),
            ("header line ending in CR alone: its third byte is the text's first",
             b"<00000005:00000008>\rxyz", bytes.fromhex("58 02 00 00 00 79 7A 2E")),
            ("both offsets whole, nothing after them", b"<00000005:00000008", WORKED_BINARY),
            ("header without its line end at the end", b"<00000005:00000008>", WORKED_BINARY),
            ("damage after the record that ends the reading",
             b"<FFFFFFFF:FFFFFFFF>\r\n\r\n<garbage", WORKED_BINARY),
        ]
        for label, text_part, outcome in cases:
            with self.subTest(label):
                self.fresh_directory()
                before = self.given({"s.bin": WORKED_BINARY, "s.txt": BOM + text_part})
                run = self.run_tool("jotpack", "s.bin")
                if outcome.startswith(b"'$"):
                    self.assertRun(run, lines('Processing file "s.bin"...'),
                                   report("jotpack", "ConversionError", outcome), 1)
                    self.assertEqual(self.files(), before)
                else:
                    self.assertRun(run, pack_lines("s.bin"))
                    self.assertEqual(zlib.decompress(self.read("s.rpyc")), outcome)


class OutputFailureTest(FaultTestCase):
    """An output that cannot be written or created: every file that was there before keeps its
    bytes and its permission bits, and no temporary file is left."""

    def files_and_modes(self):
        return {name: (data, stat.S_IMODE(os.stat(self.path(name)).st_mode))
                for name, data in self.files().items()}

    @posix_only
    def test_failed_write_keeps_each_previous_output_and_its_permission_bits(self):
        limit = 1 << 16
        too_large_binary = bytes(4 * limit) + string_record("a")
        too_large_text_part = b"X\x00\x00\x00\x00" * 4000  # 25 text part bytes per 5 bytes
        previous = {"x.BIN": (b"previous binary part", 0o640),
                    "x.TXT": (BOM + b"previous text part", 0o604)}
        cases = [
            # (the output that cannot be written, content, the files afterwards besides the input)
            ("x.BIN", too_large_binary, previous),
            ("x.TXT", too_large_text_part,
             {"x.BIN": (too_large_text_part, 0o640), "x.TXT": previous["x.TXT"]}),
        ]
        for failing, content, afterwards in cases:
            with self.subTest(failing):
                self.fresh_directory()
                compressed = compress(content)
                self.assertLess(len(compressed), limit)
                self.write("x.rpyc", compressed)
                for name, (data, mode) in previous.items():
                    self.write(name, data)
                    os.chmod(self.path(name), mode)
                input_mode = stat.S_IMODE(os.stat(self.path("x.rpyc")).st_mode)
                run = self.run_tool("jotsplit", "x.rpyc", preexec_fn=file_size_limit(limit))
                self.assertRun(run, lines('Processing file "x.rpyc"...', "Unpacking...",
                                          "Text extracting..."),
                               report("jotsplit", "StreamWriteError", b"Stream write error"), 1)
                self.assertEqual(self.files_and_modes(),
                                 {"x.rpyc": (compressed, input_mode), **afterwards})

    @posix_only
    def test_output_name_too_long_for_the_file_system_is_a_create_failure(self):
        # The input's name fits in 255 bytes, the output's does not: the temporary file is
        # written, and renaming it to the output's name fails.
        cases = [
            # (tool, its argument, the inputs, the output, the lines before the report)
            ("jotsplit", "a" * 253, {"a" * 253: compress(WORKED_BINARY)}, "a" * 253 + ".BIN",
             lines('Processing file "%s"...' % ("a" * 253), "Unpacking...", "Text extracting...")),
            ("jotpack", "b" * 251 + ".bin",
             {"b" * 251 + ".bin": WORKED_BINARY, "b" * 251 + ".txt": BOM}, "b" * 251 + ".rpyc",
             lines('Processing file "%s.bin"...' % ("b" * 251), "Pack...Ok!")),
        ]
        for tool, argument, inputs, output, printed in cases:
            with self.subTest(tool):
                self.fresh_directory()
                before = self.given(inputs)
                run = self.run_tool(tool, argument)
                message = 'Cannot create file "%s". %s' % (absolute_path(self.path(output)),
                                                           error_text(errno.ENAMETOOLONG))
                self.assertRun(run, printed,
                               report(tool, "FileCreateError", message.encode("utf-8")), 1)
                self.assertEqual(self.files(), before)


if __name__ == "__main__":
    unittest.main()
