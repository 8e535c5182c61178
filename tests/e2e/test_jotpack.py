"""End-to-end tests of jotpack and of the round trip through jotsplit and jotpack: the programs
run as processes in a temporary directory; standard output, standard error, exit status and every
file are compared byte for byte."""

import errno
import os
import pickle
import random
import shutil
import socket
import stat
import unittest
import zlib

from harness import (
    BOM,
    ToolTestCase,
    absolute_path,
    file_size_limit,
    compress,
    compressed_script,
    error_text,
    failure_report,
    lines,
    parse_text_part,
    posix_only,
    record_header,
    script_of,
    string_record,
    text_part_of,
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


# A script-like binary part with three strings between pickle opcodes.
SCRIPT, (HELLO, ABC, BYE) = script_of(b"\x80\x02]q\x00(", "Hello", b"q\x01", "abc", b"q\x02",
                                       "Bye", b"K\x07e.")


def edited_script(hello="Hello", abc="abc", bye="Bye"):
    """SCRIPT with its three strings replaced (str as UTF-8, or raw bytes)."""
    return (b"\x80\x02]q\x00(" + string_record(hello) + b"q\x01" + string_record(abc) + b"q\x02"
            + string_record(bye) + b"K\x07e.")


def packed_lines(progress):
    return lines('Processing file "%s"...' % progress, "Pack...Ok!", "Done!")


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

    @posix_only
    def test_backslash_ends_the_name_shown(self):
        # The progress line shows what follows the last backslash; to the POSIX file system the
        # backslash is part of the file names.
        before = self.given({"old\\x.bin": WORKED_BINARY, "old\\x.txt": WORKED_TEXT_PART})
        run = self.run_tool("jotpack", "old\\x.txt")
        self.assertPacked(run, before, "x.txt", "old\\x.rpyc", WORKED_CONTENT)

    def test_only_the_first_argument_counts(self):
        before = self.given({"a.bin": WORKED_BINARY, "a.txt": WORKED_TEXT_PART})
        run = self.run_tool("jotpack", "a.txt", "b.txt", "")
        self.assertPacked(run, before, "a.txt", "a.rpyc", WORKED_CONTENT)

    def test_missing_part_is_reported_with_the_name_as_given(self):
        cases = [
            ("both missing, the default present: the binary part first", "x.txt",
             {"script.bin": WORKED_BINARY, "script.txt": WORKED_TEXT_PART},
             'Binary part "x.txt" not found!'),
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


class SpliceTest(PackTestCase):
    def test_new_content(self):
        # (label, binary part, text part, new content)
        cases = [
            ("the worked example", WORKED_BINARY, WORKED_TEXT_PART, WORKED_CONTENT),
            ("longer, shorter and unchanged texts; later records still found", SCRIPT,
             BOM + text_record(*HELLO, "Hello there, friend") + text_record(*ABC, "a")
             + text_record(*BYE, "Bye"),
             edited_script("Hello there, friend", "a")),
            ("multi-byte UTF-8: the length counts bytes", SCRIPT,
             BOM + text_record(*HELLO, "Привет, 世界 😀") + text_record(*BYE, "Tschüß"),
             edited_script("Привет, 世界 😀", bye="Tschüß")),
            ("bytes that are no UTF-8, NUL included, are taken as they stand", SCRIPT,
             BOM + text_record(*ABC, b"\x00\xff\xfe<"), edited_script(abc=b"\x00\xff\xfe<")),
            ("an emptied text leaves its string unchanged", SCRIPT,
             BOM + text_record(*HELLO, "") + text_record(*ABC, "xyz!"),
             edited_script(abc="xyz!")),
            ("a text of only line breaks leaves its string unchanged", SCRIPT,
             BOM + text_record(*HELLO, "\r\n\n\r") + text_record(*BYE, "Ciao"),
             edited_script(bye="Ciao")),
            ("a deleted record leaves its string unchanged", SCRIPT,
             BOM + text_record(*HELLO, "Hi") + text_record(*BYE, "Ciao"),
             edited_script("Hi", bye="Ciao")),
            ("the byte order mark alone", SCRIPT, BOM, SCRIPT),
            ("an empty text part", SCRIPT, b"", SCRIPT),
            ("a text part without any header", SCRIPT, BOM + b"notes only\r\n", SCRIPT),
            ("start offset FFFFFFFF ends the reading", SCRIPT,
             BOM + text_record(*HELLO, "Hi") + text_record(0xFFFFFFFF, 0, "lost")
             + text_record(*BYE, "lost"),
             edited_script("Hi")),
            ("notes: ignored before the first header, part of the text after a blank line",
             SCRIPT,
             BOM + b"Chapter 1, checked\r\n" + record_header(*HELLO)
             + b"Hola\r\n\r\nnote: ok\r\n\r\n" + text_record(*BYE, "Adios"),
             edited_script("Hola\r\n\r\nnote: ok", bye="Adios")),
            ("lower-case header digits", SCRIPT,
             BOM + record_header(*HELLO, form=b"<%08x:%08x>") + b"Hola\r\n\r\n",
             edited_script("Hola")),
            ("LF-only line ends keep every text byte", SCRIPT,
             BOM + record_header(*HELLO, b"\n") + b"Hola\nmundo\n\n" + record_header(*BYE, b"\n")
             + b"Adios\n\n",
             edited_script("Hola\nmundo", bye="Adios")),
            ("line breaks inside a text are kept as they stand", SCRIPT,
             BOM + text_record(*ABC, "one\r\ntwo\nthree\rfour"),
             edited_script(abc="one\r\ntwo\nthree\rfour")),
            ("a '<' first in a text, after a CR alone or inside a line is text", SCRIPT,
             BOM + text_record(*ABC, "<b>bold</b>\r<i>x</i> a<b"),
             edited_script(abc="<b>bold</b>\r<i>x</i> a<b")),
            ("the last record may end with the file", SCRIPT,
             BOM + text_record(*HELLO, "Hi") + record_header(*BYE) + b"Ciao",
             edited_script("Hi", bye="Ciao")),
            ("a header that ends the file gives an empty text", SCRIPT,
             BOM + text_record(*HELLO, "Hi") + record_header(*BYE, b""), edited_script("Hi")),
            ("separator and closing bytes are not examined", SCRIPT,
             BOM + record_header(*HELLO, b"\r\n", b"<%08X-%08X]") + b"Hi\r\n\r\n",
             edited_script("Hi")),
            ("the end offset is taken as given, not the old length", SCRIPT,
             BOM + text_record(HELLO[0], HELLO[0] + 2, "J"),
             SCRIPT.replace(b"X\x05\x00\x00\x00He", b"X\x01\x00\x00\x00J")),
            ("a first text at start offset 4, the type byte unchecked", b"\x00" * 4 + b"abc!",
             BOM + text_record(4, 7, "xy"), b"\x02\x00\x00\x00xy!"),
            ("bytes of every value pass unchanged", bytes(range(256)) * 3, BOM,
             bytes(range(256)) * 3),
        ]
        for label, binary, text_part, content in cases:
            with self.subTest(label):
                before = self.given({"script.bin": binary, "script.txt": text_part})
                run = self.run_tool("jotpack")
                self.assertPacked(run, before, "script.bin", "script.rpyc", content)

    def test_empty_content_gives_the_eight_byte_stream(self):
        for text_part in (b"", BOM):
            with self.subTest(text_part=text_part):
                before = self.given({"script.bin": b"", "script.txt": text_part})
                run = self.run_tool("jotpack")
                self.assertRun(run, packed_lines("script.bin"))
                self.assertEqual(self.files(), dict(before, **{"script.rpyc": EMPTY_SCRIPT}))

    @posix_only
    def test_existing_script_is_replaced_keeping_its_permission_bits(self):
        self.given({"script.bin": WORKED_BINARY, "script.txt": WORKED_TEXT_PART,
                    "script.rpyc": compress(WORKED_BINARY)})
        os.chmod(self.path("script.rpyc"), 0o640)
        run = self.run_tool("jotpack")
        self.assertRun(run, packed_lines("script.bin"))
        self.assertScript(self.read("script.rpyc"), WORKED_CONTENT)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("script.rpyc")).st_mode), 0o640)
        self.assertEqual(sorted(self.files()), ["script.bin", "script.rpyc", "script.txt"])


class FailureTest(PackTestCase):
    """Every failure: the report on standard error, status 1, no new script, the previous one
    and both inputs unchanged."""

    PREVIOUS = {"script.rpyc": compress(SCRIPT)}

    def test_text_parts_that_cannot_be_spliced(self):
        end = len(SCRIPT)
        read_error = ("StreamReadError", "Stream read error")
        write_error = ("StreamWriteError", "Stream write error")
        # (label, text part, failure kind and message)
        cases = [
            ("records out of order", text_record(*BYE, "x") + text_record(*HELLO, "y"),
             read_error),
            ("the same record twice", text_record(*HELLO, "x") + text_record(*HELLO, "y"),
             read_error),
            ("emptied records out of order", text_record(*ABC, "") + text_record(*HELLO, ""),
             read_error),
            ("overlapping records",
             text_record(*HELLO, "x") + text_record(HELLO[1] - 2, HELLO[1] + 4, "y"), read_error),
            ("start offset past the end", text_record(end + 1, end + 3, "x"), read_error),
            ("emptied record past the end", text_record(end + 1, end + 1, ""), read_error),
            ("negative start offset other than -1", text_record(0xFFFFFFFE, 0, "x"),
             read_error),
            ("negative end offset", text_record(HELLO[0], 0xFFFFFFF0, "x"), read_error),
            ("end offset past the end", text_record(HELLO[0], end + 10, "x"), read_error),
            ("first text at start offset 0", text_record(0, 0, "x"), write_error),
            ("first text at start offset 3, after an emptied record",
             text_record(1, 1, "") + text_record(3, 5, "x"), write_error),
            ("start offset not hexadecimal", b"<0000000G:00000010>\r\nx",
             ("ConversionError", "'$0000000G' is not a valid integer value")),
            ("end offset cut short by the end of the file", b"<0000000B:0000",
             ("ConversionError", "'$0000' is not a valid integer value")),
            ("end offset with a prefix, after a good record",
             text_record(*HELLO, "Hi") + b"<00000017:0x00001A>\r\nx\r\n\r\n",
             ("ConversionError", "'$0x00001A' is not a valid integer value")),
        ]
        for label, text_part, (kind, message) in cases:
            with self.subTest(label):
                before = self.given(
                    dict(self.PREVIOUS, **{"script.bin": SCRIPT, "script.txt": BOM + text_part}))
                run = self.run_tool("jotpack")
                self.assertFailed(run, before, "script.bin", kind, message)

    @posix_only
    def test_part_that_cannot_be_opened(self):
        for part in ("script.bin", "script.txt"):
            with self.subTest(part):
                self.given(dict(self.PREVIOUS, **{"script.bin": SCRIPT, "script.txt": BOM}))
                os.remove(self.path(part))
                # A socket file exists but cannot be opened, whoever runs the program.
                listener = socket.socket(socket.AF_UNIX)
                self.addCleanup(listener.close)
                listener.bind(self.path(part))
                before = self.files()
                run = self.run_tool("jotpack", "script.txt")
                message = 'Cannot open file "%s". %s' % (
                    absolute_path(self.path(part)), error_text(errno.ENXIO))
                self.assertFailed(run, before, "script.txt", "FileOpenError", message)

    def test_directory_in_the_way_of_the_script(self):
        for argument, script in (("script", "script.rpyc"), ("sub/x.bin", "sub/x.rpyc")):
            with self.subTest(argument):
                base = script[: -len(".rpyc")]
                before = self.given({base + ".bin": WORKED_BINARY, base + ".txt": WORKED_TEXT_PART,
                                     script + "/keep": b"k"})
                run = self.run_tool("jotpack", argument)
                message = 'Cannot create file "%s". %s' % (
                    absolute_path(self.path(script)), error_text(errno.EISDIR))
                self.assertFailed(run, before, os.path.basename(argument), "FileCreateError",
                                  message, packed=True)
                # The pending "Pack...Ok!" line is written before the report.
                merged = self.run_tool("jotpack", argument, merge_output=True)
                self.assertEqual(merged.stdout, run.stdout + run.stderr)

    @posix_only
    def test_write_failure_keeps_the_previous_script(self):
        # Bytes that deflate cannot shrink, so the new script outgrows the file-size limit.
        noise = random.Random(3).randbytes(1 << 16)
        self.given(dict(self.PREVIOUS, **{"script.bin": noise, "script.txt": BOM}))
        os.chmod(self.path("script.rpyc"), 0o640)
        before = self.files()
        run = self.run_tool("jotpack", preexec_fn=file_size_limit(4096))
        self.assertFailed(run, before, "script.bin", "StreamWriteError", "Stream write error",
                          packed=True)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("script.rpyc")).st_mode), 0o640)


def story(title, lines_said, choices):
    """A script-like object graph as a visual-novel engine serialises it: statements with line
    numbers, speakers, dialogue, a menu, a label table and a few fields that are no text."""
    nodes = [("label", 1, "start", None)]
    for number, (speaker, said) in enumerate(lines_said, start=2):
        nodes.append(("say", number, speaker, said, {"interact": True}))
    nodes.append(("menu", 40, [(caption, target) for caption, target in choices]))
    nodes.append(("python", 41, "story.pause(0.5)", 1.25, False))
    return {
        "version": 7,
        "file": "game/%s.rpy" % title,
        "title": title,
        "nodes": nodes,
        "labels": {target: index for index, (_, target) in enumerate(choices)},
        "checksum": 0x1234ABCD,
        "volume": 0.75,
        "flags": (True, None, -3, 100000),
    }


def translated(value, translation):
    """The object graph with every string that the translation names replaced; an emptied text
    keeps its string."""
    if isinstance(value, str):
        return translation.get(value) or value
    if isinstance(value, (list, tuple)):
        return type(value)(translated(item, translation) for item in value)
    if isinstance(value, dict):
        return {translated(k, translation): translated(v, translation) for k, v in value.items()}
    return value


# (compressed script, jotsplit's argument, jotpack's argument, object graph, translation)
STORIES = [
    ("script.rpyc", [], [],
     story("script",
           [("Velmir", "Welcome to the library!"), (None, "It is quiet here.\nAlmost too quiet."),
            ("Kenji", "Have you seen my book?")],
           [("Look around", "look"), ("Leave", "leave")]),
     {"Welcome to the library!": "Добро пожаловать в библиотеку!",
      "It is quiet here.\nAlmost too quiet.": "Здесь тихо.\nСлишком тихо.",
      "Look around": "Осмотреться", "Leave": "Уйти"}),
    ("chapter2.rpyc", ["chapter2.rpyc"], ["chapter2.txt"],
     story("chapter2",
           [("Kenji", "図書館へようこそ。"), ("Velmir", "Ça va, Kenji ?"),
            ("Velmir", "Let's go <quietly>.")],
           [("Stay", "stay")]),
     {"図書館へようこそ。": "Welcome to the library.", "Ça va, Kenji ?": "Alles gut, Kenji? 😀",
      "Let's go <quietly>.": "Gehen wir <leise>.", "Stay": ""}),
    ("sub/options.rpyc", ["sub/options.rpyc"], ["sub/options"],
     story("options", [(None, "Text speed")], [("Fast", "fast"), ("Slow", "slow")]),
     {"Text speed": "Velocidad del texto", "Fast": "Rápido", "Slow": "Lento"}),
]


def translate_text_part(text_part, translation):
    """The text part with the texts that the translation names replaced; an empty replacement
    empties the text, which leaves the string as it was."""
    records = []
    for start, end, text in parse_text_part(text_part):
        records.append((start, end, translation.get(text.decode("utf-8"), text)))
    return text_part_of(records)


class RoundTripTest(PackTestCase):
    def split(self, *args):
        run = self.run_tool("jotsplit", *args)
        self.assertEqual((run.stderr, run.status), (b"", 0))

    def test_unedited_text_part_gives_the_binary_part_back(self):
        content, _ = script_of(
            b"\x80\x02]q\x00(", "Hello", "", "Привет, мир", "日本語のテキスト", "a\r\nb\nc",
            "<b>bold</b> and a<b", "tab\t NUL\x00 end", "\r\n", "X\x03\x00\x00\x00abc",
            "ж" * 2499, b"K\x07e.")
        self.given({"script.rpyc": compress(content)})
        self.split()
        first = self.files()
        self.assertEqual(first["script.BIN"], content)
        self.assertEqual(len(parse_text_part(first["script.TXT"])), 10)

        self.assertPacked(self.run_tool("jotpack"), first, "script.bin", "script.rpyc", content)
        self.split()
        self.assertEqual(self.files(), dict(first, **{"script.rpyc": self.read("script.rpyc")}))

    def test_unedited_strings_keep_their_trailing_line_breaks(self):
        # (label, pieces of the content: str pieces are string records)
        cases = [
            ("texts ending in CR, LF, CR LF and several line breaks",
             [b"\x80\x02(", "Line\r\n", "x\n", "y\r", "many\r\n\n\r\n\r", "\r\n", "\n\n",
              "z", b"e."]),
            ("the last string ends the content with a line break", [b"\x80\x02(", "end\r\n"]),
            # Bytes that only look like a string record: the last of them an LF.
            ("non-text bytes ending in LF", [b"\x80\x02K\x01", "\x00\x01q\n", b"K\x02e."]),
        ]
        for label, pieces in cases:
            with self.subTest(label):
                content, _ = script_of(*pieces)
                self.given({"script.rpyc": compress(content)})
                self.split()
                before = self.files()
                self.assertPacked(self.run_tool("jotpack"), before, "script.bin", "script.rpyc",
                                  content)

    def test_edited_texts_lose_their_trailing_line_breaks(self):
        content, spans = script_of(b"\x80\x02(", "Line\r\n", "x\n", "same\n", b"e.")
        self.given({"script.rpyc": compress(content)})
        self.split()
        self.write("script.TXT", BOM + text_record(*spans[0], "Zeile\r\n")
                   + text_record(*spans[1], "y\n") + text_record(*spans[2], "same\n"))
        before = self.files()
        expected, _ = script_of(b"\x80\x02(", "Zeile", "y", "same\n", b"e.")
        self.assertPacked(self.run_tool("jotpack"), before, "script.bin", "script.rpyc", expected)

    def test_line_beginning_with_a_header_bracket_is_taken_for_a_header(self):
        content, _ = script_of(b"\x80\x02(", "Hi", "say\n<b>hi</b> now", b"e.")
        self.given({"script.rpyc": compress(content)})
        self.split()
        before = self.files()
        run = self.run_tool("jotpack")
        self.assertFailed(run, before, "script.bin", "ConversionError",
                          "'$b>hi</b>' is not a valid integer value")

    def test_translated_scripts_unpickle_to_the_translation(self):
        for script, _, _, graph, _ in STORIES:
            self.write(script, compressed_script(graph))
        for script, split_args, pack_args, graph, translation in STORIES:
            with self.subTest(script):
                self.split(*split_args)
                base = script[: -len(".rpyc")]
                text_part = self.read(base + ".TXT")
                texts = {text.decode("utf-8") for _, _, text in parse_text_part(text_part)}
                self.assertLessEqual(set(translation), texts)
                self.write(base + ".TXT", translate_text_part(text_part, translation))
                before = self.files()

                run = self.run_tool("jotpack", *pack_args)
                progress = os.path.basename(pack_args[0]) if pack_args else "script.bin"
                self.assertRun(run, packed_lines(progress))
                new_script = self.read(script)
                self.assertEqual(new_script[:2], b"\x78\x9c")
                content = zlib.decompress(new_script)
                self.assertEqual(pickle.loads(content), translated(graph, translation))
                self.assertEqual(self.files(), dict(before, **{script: new_script}))

                # The next unpacking lists the translated texts where they now stand.
                self.split(*split_args)
                self.assertEqual(self.read(base + ".BIN"), content)
                records = parse_text_part(self.read(base + ".TXT"))
                expected_texts = [translation.get(t.decode("utf-8")) or t.decode("utf-8")
                                  for _, _, t in parse_text_part(text_part)]
                self.assertEqual([t.decode("utf-8") for _, _, t in records], expected_texts)
                for start, end, text in records:
                    self.assertEqual(content[start - 4 : end], string_record(text)[1:])

    def test_text_of_5000_bytes_is_packed_whole_and_no_longer_listed(self):
        content, spans = script_of(b"\x80\x02(", "short", b"q\x01", "to be long", b"q\x02",
                                   "after", b"e.")
        self.given({"script.rpyc": compress(content)})
        self.split()
        long_text = "ж" * 2500  # 5000 bytes
        self.write("script.TXT", BOM + text_record(*spans[1], long_text))
        before = self.files()
        expected, new_spans = script_of(b"\x80\x02(", "short", b"q\x01", long_text, b"q\x02",
                                        "after", b"e.")
        self.assertPacked(self.run_tool("jotpack"), before, "script.bin", "script.rpyc", expected)

        self.split()
        self.assertEqual(self.read("script.BIN"), expected)
        self.assertEqual(self.read("script.TXT"), BOM + text_record(*new_spans[0], "short")
                         + text_record(*new_spans[2], "after"))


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

    # Needs names that differ in case only, which Windows takes for one name.
    @posix_only
    def test_choice_among_spellings(self):
        # (label, argument, binary parts, text parts, the binary and text part taken, script,
        # other files)
        cases = [
            ("exact spelling first", "script.bin",
             ["script.bin", "script.BIN", "script.Bin"], ["script.txt", "script.TXT"],
             "script.bin", "script.txt", "script.rpyc", {}),
            ("then the upper-case extension, though not first in byte order", "script",
             ["SCRIPT.bin", "script.BIN", "Script.Bin"], ["script.TXT", "SCRIPT.txt"],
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

    # Needs names that differ in case only, which Windows takes for one name.
    @posix_only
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
