"""End-to-end tests of jotcheck: the built programs run as processes in a temporary directory on
the example's text part as the real jotsplit writes it, with one mistake each, and on generated
scripts with random edits, where jotcheck's verdict is compared with what the real jotpack does.
Standard output, standard error, exit status and every file are compared byte for byte."""

import collections
import errno
import os
import pickle
import random
import re
import shutil
import socket
import unittest
import zlib

from harness import (
    BOM,
    UNDER_LAUNCHER,
    WINDOWS_PROGRAMS,
    ToolTestCase,
    absolute_path,
    compress,
    error_text,
    failure_report,
    lines,
    parse_text_part,
    pickled,
    posix_only,
    record_header,
    string_record,
)

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLE = os.path.join(REPO, "examples", "script.rpyc")

USAGE = lines(
    "jotcheck 1.1 - checks an edited text part against its binary part before packing",
    "",
    "jotcheck.exe <bin or txt script>",
    "",
    "No parameters specified!",
)

TRY_HELP = "Try 'jotcheck --help' for more information."
DAMAGED = ('damaged record header "%s": a header is "<", 8 hexadecimal digits, ":", 8 '
           'hexadecimal digits and ">" alone on its line; restore it as jotsplit wrote it')
CHANGED = ": the header was changed, or the text part belongs to another script"

# The text part's name in the findings: as found. jotsplit writes script.TXT; jotcheck looks for
# script.txt, which a Windows file system finds as it is asked for.
TEXT_NAME = "script.txt" if WINDOWS_PROGRAMS else "script.TXT"


def line_of(data, marker, occurrence=1):
    """The line, counted from 1, on which the `occurrence`-th `marker` begins."""
    position = -1
    for _ in range(occurrence):
        position = data.index(marker, position + 1)
    return data.count(b"\n", 0, position) + 1


def summary(records, edited, errors, warnings, name=TEXT_NAME):
    def counted(n, word):
        return "%d %s%s" % (n, word, "" if n == 1 else "s")

    return "%s: %s, %d edited, %s, %s" % (name, counted(records, "record"), edited,
                                          counted(errors, "error"), counted(warnings, "warning"))


def findings(*found, name=TEXT_NAME):
    """Standard output for findings (line, kind, message) and the summary that follows them."""
    *items, last = found
    return lines(*["%s:%d: %s: %s" % (name, line, kind, message) for line, kind, message in items],
                 last)


class CheckTestCase(ToolTestCase):
    def split_example(self):
        shutil.copyfile(EXAMPLE, self.path("script.rpyc"))
        run = self.run_tool("jotsplit")
        self.assertEqual((run.stderr, run.status), (b"", 0))
        return self.read("script.TXT")

    def assertChecked(self, run, stdout, status, before):
        """A check's output and status, and every file as it was: jotcheck writes nothing."""
        self.assertRun(run, stdout, b"", status)
        self.assertEqual(self.files(), before)


# Edits of the example's text part, each with the findings it must give. NL stands for the
# file's line end. (label, [(old, new)], expected findings as (line marker, kind, message),
# records, edited, status)
NL = b"{NL}"
EXAMPLE_EDITS = [
    ("a translated line", [(b"The harbour was quiet, except for the wind.",
                            "Le port était calme, sauf le vent.".encode("utf-8"))],
     [], 102, 1, 0),
    ("a header digit deleted",
     [(b"<00000312:0000033A>", b"<0000312:0000033A>")],
     [(b"<0000312:", "error", DAMAGED % "<0000312:0000033A>"),
      (b"<00000355:", "warning", "1 string record of the binary part is not in the text part "
       "(<00000312:0000033A>, before this line): deleted records leave their strings "
       "unchanged")],
     101, 0, 1),
    ("a header separator changed", [(b"<00000312:0000033A>", b"<00000312;0000033A>")],
     [(b"<00000312;", "error", DAMAGED % "<00000312;0000033A>")], 102, 0, 1),
    ("text typed on the header line",
     [(b"<00000312:0000033A>" + NL + b"The lamp", b"<00000312:0000033A> Die Lampe" + NL
       + b"The lamp")],
     [(b"<00000312:", "error", DAMAGED % "<00000312:0000033A> Die Lampe")], 102, 1, 1),
    ("a line of a text that begins with '<'",
     [(b"Tonight, before the storm.", b"<i>Heute Nacht</i>, vor dem Sturm.")],
     [(b"<i>Heute", "error", "a line of a text may not begin with '<': this line belongs to "
       "the text under the header at line 121, but jotpack would read it as a record header; "
       "move the '<' away from the start of the line")],
     102, 1, 1),
    ("two records out of order",
     [(b"<00000312:0000033A>" + NL + b"The lamp has been dark for twenty years." + NL + NL
       + b"<00000355:00000382>" + NL + "Und trotzdem höre ich jede Nacht die Glocke.".encode()
       + NL + NL,
       b"<00000355:00000382>" + NL + "Und trotzdem höre ich jede Nacht die Glocke.".encode()
       + NL + NL + b"<00000312:0000033A>" + NL + b"The lamp has been dark for twenty years."
       + NL + NL)],
     [(b"<00000312:", "error", "records out of order: this record comes before the record at "
       "line 109 in the binary part; keep the records in the order jotsplit wrote them")],
     102, 0, 1),
    ("a record twice",
     [(b"<00000481:00000490>" + NL + b"Where do we go?" + NL + NL,
       b"<00000481:00000490>" + NL + b"Where do we go?" + NL + NL
       + b"<00000481:00000490>" + NL + b"Wohin gehen wir?" + NL + NL)],
     [((b"<00000481:", 2), "error", "this record repeats the record at line 128; a record may "
       "stand only once")],
     103, 1, 1),
    ("an end offset moved into the next record",
     [(b"<00000476:0000047A>", b"<00000476:00000484>")],
     [(b"<00000476:", "error", "<00000476:00000484> names no string record of the binary part"
       + CHANGED),
      (b"<00000481:", "error", "this record overlaps the record at line 125: the header was "
       "changed; restore it as jotsplit wrote it"),
      (b"<00000481:", "warning", "1 string record of the binary part is not in the text part "
       "(<00000476:0000047A>, before this line): deleted records leave their strings "
       "unchanged")],
     102, 1, 1),
    ("offsets past the end of the binary part",
     [(b"<00000476:0000047A>", b"<00100476:0010047A>")],
     [(b"<00100476:", "error", "the start offset of <00100476:0010047A> lies past the end of "
       "the binary part (3365 bytes)" + CHANGED),
      (b"<00000481:", "warning", "1 string record of the binary part is not in the text part "
       "(<00000476:0000047A>, before this line): deleted records leave their strings "
       "unchanged")],
     102, 1, 1),
    ("start offset after the end offset",
     [(b"<00000476:0000047A>", b"<0000047A:00000476>")],
     [(b"<0000047A:", "error", "the start offset of <0000047A:00000476> lies after its end "
       "offset: the header was changed; restore it as jotsplit wrote it"),
      (b"<00000481:", "warning", "1 string record of the binary part is not in the text part "
       "(<00000476:0000047A>, before this line): deleted records leave their strings "
       "unchanged")],
     102, 1, 1),
    ("a start offset one byte off", [(b"<00000476:0000047A>", b"<00000477:0000047A>")],
     [(b"<00000477:", "error", "<00000477:0000047A> names no string record of the binary part"
       + CHANGED),
      (b"<00000477:", "warning", "1 string record of the binary part is not in the text part "
       "(<00000476:0000047A>, before this line): deleted records leave their strings "
       "unchanged")],
     102, 1, 1),
    ("start offset FFFFFFFF", [(b"<00000476:0000047A>", b"<FFFFFFFF:0000047A>")],
     [(b"<FFFFFFFF:", "error", "start offset FFFFFFFF marks the end of the records: jotpack "
       "would leave this record and every record after it out; restore the header as jotsplit "
       "wrote it"),
      (b"<00000481:", "warning", "1 string record of the binary part is not in the text part "
       "(<00000476:0000047A>, before this line): deleted records leave their strings "
       "unchanged")],
     102, 0, 1),
    ("empty lines after an edited text",
     [(b"The harbour was quiet, except for the wind." + NL,
       b"Le port \xc3\xa9tait calme." + NL + NL + NL)],
     [(b"<000002B6:", "warning", "the empty lines at the end of this edited text will be "
       "dropped: jotpack keeps no line break at the end of an edited text")],
     102, 1, 0),
    ("a text of 5000 bytes", [(b"Where do we go?", "ж".encode() * 2500)],
     [(b"<00000481:", "warning", "this edited text is 5000 bytes long: jotpack packs it whole, "
       "but jotsplit lists no text of 5000 bytes or more, so it cannot be edited again with "
       "these tools")],
     102, 1, 0),
    ("an edited text that is not UTF-8",
     [(b"Someone has to climb up there.\nTonight", b"Quelqu'un doit monter.\nCe soir, avant l'orage, d\xe9j\xe0")],
     [(b"Ce soir", "error", "this line of an edited text is not valid UTF-8 (byte 0xE9): the "
       "script would no longer load, as Python's unpickler refuses a string that is not UTF-8; "
       "save the text part as UTF-8")],
     102, 1, 1),
    ("two records deleted",
     [(b"<0000049F:000004A6>" + NL + b"caption" + NL + NL, b""),
      (b"<000004D8:000004E2>" + NL + b"lighthouse" + NL + NL, b"")],
     [(b"<000004AD:", "warning", "2 string records of the binary part are not in the text part "
       "(the first: <0000049F:000004A6>, before this line): deleted records leave their strings "
       "unchanged")],
     100, 0, 0),
    # Strings that the script's structure shows are no text for a translator.
    ("an identifier", [(b"bg harbour_night", b"bg port_nuit")],
     [(b"<000001FE:", "warning", "an identifier in the place (\"scene\", \u00b7, _): translating it "
       "may break the game; where it stands: labels[0].statements[0]: (\"scene\", \u00b7, "
       "{\u2026})")],
     102, 1, 0),
    ("a label name used in three places",
     [(b"<000004D8:000004E2>" + NL + b"lighthouse", b"<000004D8:000004E2>" + NL + b"phare")],
     [(b"<000004D8:", "warning", "an identifier in the place (\"menu\", _, \u00b7)[].jump: "
       "translating it may break the game; where it stands: labels[0].statements[8][2][0].jump "
       "(and 2 more places)")],
     102, 1, 0),
    ("a path", [(b"audio/waves.ogg", b"audio/vagues.ogg")],
     [(b"<00000269:", "warning", "a file name or path in the place (\"play\", _, \u00b7, _): "
       "translating it may break the game; where it stands: labels[0].statements[1]: (\"play\", "
       "\"music\", \u00b7, {\u2026})")],
     102, 1, 0),
    ("a dictionary key", [(b"interact", b"interagir")],
     [(b"<000002F9:", "warning", "a dictionary key in the place (\"say\", _, _, \u00b7){key}: "
       "translating it may break the game; where it stands: labels[0].statements[2][3]: key "
       "(and 15 more places)")],
     102, 1, 0),
    ("a condition", [(b"courage < 2", b"Mut < 2")],
     [(b"<0000052D:", "warning", "an expression or code in the place (\"menu\", _, \u00b7)[]."
       "condition: translating it may break the game; where it stands: "
       "labels[0].statements[8][2][1].condition")],
     102, 1, 0),
]


class ExampleTest(CheckTestCase):
    def variants(self, text_part):
        """The text part as jotsplit wrote it (CR LF) and as an editor saves it with LF."""
        return [("CR LF", b"\r\n", text_part), ("LF", b"\n", text_part.replace(b"\r\n", b"\n"))]

    def test_unedited_part_has_no_finding(self):
        text_part = self.split_example()
        for label, _, variant in self.variants(text_part):
            with self.subTest(label):
                self.write("script.TXT", variant)
                before = self.files()
                for args in ([], ["script.txt"], ["script.bin"], ["script"]):
                    self.assertChecked(self.run_tool("jotcheck", *args),
                                       lines(summary(102, 0, 0, 0)), 0, before)

    def test_each_mistake_on_its_line(self):
        text_part = self.split_example()
        # The edits must apply where the example holds what they expect.
        self.assertIn(b"<000004D8:000004E2>\r\nlighthouse\r\n", text_part)
        for label, edits, expected, records, edited, status in EXAMPLE_EDITS:
            for line_end_label, line_end, variant in self.variants(text_part):
                with self.subTest(label, line_ends=line_end_label):
                    for old, new in edits:
                        old, new = old.replace(NL, line_end), new.replace(NL, line_end)
                        self.assertEqual(variant.count(old), 1, old)
                        variant = variant.replace(old, new)
                    self.write("script.TXT", variant)
                    before = self.files()
                    found = []
                    for marker, kind, message in expected:
                        marker, occurrence = marker if isinstance(marker, tuple) else (marker, 1)
                        line = line_of(variant, marker, occurrence)
                        # The expected messages name lines of the CR LF file, where both agree.
                        found.append((line, kind, message))
                    errors = sum(1 for f in found if f[1] == "error")
                    stdout = findings(*found, summary(records, edited, errors,
                                                      len(found) - errors))
                    self.assertChecked(self.run_tool("jotcheck"), stdout, status, before)

    def test_text_part_in_another_encoding(self):
        text_part = self.split_example()
        utf16 = "\ufeff".encode("utf-16-le") + text_part[len(BOM):].decode("utf-8").encode(
            "utf-16-le")
        cases = [
            ("UTF-16 with its byte order mark", utf16,
             "the text part is saved as UTF-16 (or UTF-32), as its byte order mark shows; save "
             "it as UTF-8"),
            ("UTF-16 without it", utf16[2:],
             "the text part is not UTF-8 text and holds no record header that can be read; save "
             "it as UTF-8"),
            ("the compiled script under the text part's name", self.read("script.rpyc"),
             "the text part is not UTF-8 text and holds no record header that can be read; save "
             "it as UTF-8"),
        ]
        for label, data, message in cases:
            with self.subTest(label):
                self.write("script.TXT", data)
                before = self.files()
                self.assertChecked(self.run_tool("jotcheck"),
                                   findings((1, "error", message), summary(0, 0, 1, 0)), 1, before)


BINARY_NAME = "script.bin" if WINDOWS_PROGRAMS else "script.BIN"
NO_PICKLE_NOTE = ("%s: note: the binary part does not read as a pickle (at offset 00000D24, the "
                  "data ends before the STOP opcode): its records are checked as the scan finds "
                  "them, without telling strings of the script from other data" % BINARY_NAME)
NOT_A_STRING = ("this record is not a string of the script: its bytes are other data; restore "
                "the original text or delete the record")


HEADER_LINE = re.compile(rb"^(?:\xef\xbb\xbf)?<[0-9A-F]{8}:[0-9A-F]{8}>\r$", re.M)


def frame_message(new_length, old_length):
    return ("this string stands inside a frame of the pickle (protocol 4 and later), whose length "
            "jotpack does not rewrite: a text of %d bytes in place of %d leaves the frame's "
            "length wrong, and the script may no longer load (Python's unpicklers stop on it with "
            "\"pickle data was truncated\" or \"pickle exhausted before end of frame\"); make "
            "the text exactly %d bytes long, or restore the original"
            % (new_length, old_length, old_length))


LONG_LINE = ("Two hundred and twelve steps, and every one of them wet with spray. Halfway up, "
             "the wind found the broken window and sang through it like a bottle. Mira counted "
             "aloud to keep from listening, and Jonas counted with her, one step behind, until "
             "the numbers ran out and the lamp room door stood before them.")


def story(protocol):
    """A small script as a game stores it: dialogue, a label name, and a thumbnail whose bytes
    hold 0x58 and a small length (a record of the scan that is no string)."""
    thumbnail = b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0d" + b"X\x04\x00\x00\x00" + b"IHDR\x00\x01"
    graph = {"title": "The Beacon",
             "labels": [{"name": "start",
                         "statements": [("say", "mira", "The lamp has been dark for years."),
                                        ("say", "narrator", LONG_LINE)]}],
             "thumbnail": thumbnail}
    return pickled(graph, protocol)


def loads_with(content):
    """What each of Python's unpicklers makes of the content: the object, or the failure."""
    outcomes = {}
    for name, load in (("C", pickle.loads), ("Python", pickle._loads)):
        try:
            outcomes[name] = load(content)
        except Exception as e:  # the unpicklers raise several kinds
            outcomes[name] = "%s: %s" % (type(e).__name__, e)
    return outcomes


class ScriptStructureTest(CheckTestCase):
    """With the binary part read as a pickle: records that are no strings, strings in frames, and
    a binary part that does not read as one."""

    def split_story(self, protocol):
        content = story(protocol)
        self.write("script.rpyc", compress(content))
        self.assertEqual(self.run_tool("jotsplit").status, 0)
        return content, self.read("script.TXT")

    def check_and_pack(self, text_part, old, new, expected, status):
        """Edits `old` into `new`, checks (the findings on the line of the record's header) and
        packs; gives what the unpicklers make of the packed script."""
        self.assertEqual(text_part.count(old), 1, old)
        edited = text_part.replace(old, new)
        self.write("script.TXT", edited)
        line = line_of(edited, new.lstrip(b"\r\n")) - 1
        found = [(line, kind, message) for kind, message in expected]
        errors = sum(1 for f in found if f[1] == "error")
        before = self.files()
        self.assertChecked(self.run_tool("jotcheck"),
                           findings(*found, summary(len(HEADER_LINE.findall(edited)), 1, errors,
                                                    len(found) - errors)), status, before)
        self.assertEqual(self.run_tool("jotpack").status, 0)
        return loads_with(zlib.decompress(self.read("script.rpyc")))

    def test_record_that_is_no_string(self):
        content, text_part = self.split_story(3)
        original = pickle.loads(content)
        # The scan lists the thumbnail's bytes; the pickle shows they are no string.
        self.assertIn(b">\r\nIHDR\r\n", text_part)
        for label, new in (("same length", b"KOPF"), ("longer", b"Kopfzeile")):
            with self.subTest(label):
                loaded = self.check_and_pack(text_part, b"\r\nIHDR", b"\r\n" + new,
                                             [("error", NOT_A_STRING)], 1)
                # What jotpack makes of it: the thumbnail's bytes are changed, or the script no
                # longer loads at all.
                for outcome in loaded.values():
                    self.assertTrue(isinstance(outcome, str)
                                    or outcome["thumbnail"] != original["thumbnail"], outcome)
        with self.subTest("a line of dialogue"):
            loaded = self.check_and_pack(text_part, b"dark for years.", b"dunkel seit Jahren.",
                                         [], 0)
            for outcome in loaded.values():
                self.assertEqual(outcome["labels"][0]["statements"][0][2], "The lamp has been "
                                 "dunkel seit Jahren.")

    def test_string_inside_a_frame(self):
        content, text_part = self.split_story(4)
        old = LONG_LINE.encode()
        # Protocol 4 keeps strings of 256 bytes and more in BINUNICODE records, inside a frame.
        self.assertIn(b"\r\n" + old + b"\r\n", text_part)
        same = old.replace(b"Halfway up", b"Halfway UP")
        loaded = self.check_and_pack(text_part, old, same, [], 0)
        for outcome in loaded.values():
            self.assertEqual(outcome["labels"][0]["statements"][1][2], same.decode())
        # (label, new text, which unpickler refuses the packed script, and how)
        cases = [("shorter", old[:-20], "C", "UnpicklingError: pickle data was truncated"),
                 ("longer", old + b" Then th", "Python",
                  "UnpicklingError: pickle exhausted before end of frame")]
        for label, new, refusing, failure in cases:
            with self.subTest(label):
                loaded = self.check_and_pack(text_part, old, new,
                                             [("error", frame_message(len(new), len(old)))], 1)
                self.assertEqual(loaded[refusing], failure)

    def test_binary_part_that_is_no_pickle(self):
        text_part = self.split_example()
        # The pickle without its STOP opcode: the scan finds the same records, the reader no
        # pickle.
        self.write("script.BIN", self.read("script.BIN")[:-1])
        cases = [
            ("unedited", b"", b"", []),
            ("an identifier edited: no structure, no warning", b"bg harbour_night",
             b"bg port_nuit", []),
            ("a text that is not UTF-8: a warning, as without the structure",
             b"The harbour was quiet", b"Le port \xe9tait calme",
             [(b"Le port", "warning", "this line of an edited text is not valid UTF-8 (byte 0xE9): "
               "the game will show broken characters; save the text part as UTF-8")]),
        ]
        for label, old, new, expected in cases:
            with self.subTest(label):
                edited = text_part.replace(old, new) if old else text_part
                self.write("script.TXT", edited)
                before = self.files()
                found = [(line_of(edited, marker), kind, message)
                         for marker, kind, message in expected]
                stdout = lines(NO_PICKLE_NOTE) + findings(
                    *found, summary(102, 1 if old else 0, 0, len(found)))
                self.assertChecked(self.run_tool("jotcheck"), stdout, 0, before)


class CommandLineTest(CheckTestCase):
    def given(self, files):
        for name, data in files.items():
            self.write(name, data)
        return self.files()

    def test_help_version_and_unknown_options(self):
        before = self.given({"script.bin": b"", "script.txt": BOM})
        help_run = self.run_tool("jotcheck", "--help")
        self.assertEqual((help_run.stderr, help_run.status), (b"", 0))
        self.assertTrue(help_run.stdout.startswith(
            lines("Usage: jotcheck [OPTION]... [BINARY-PART-OR-TEXT-PART]")))
        self.assertIn(b"--version", help_run.stdout)
        for args in (["--help"], ["x.txt", "--help"], ["--he"]):
            with self.subTest(args=args):
                self.assertChecked(self.run_tool("jotcheck", *args), help_run.stdout, 0, before)
        for args in (["--version"], ["--vers"]):
            with self.subTest(args=args):
                self.assertChecked(self.run_tool("jotcheck", *args),
                                   lines("jotcheck (jottools) 1.1"), 0, before)
        cases = [
            (["--verbose"], "jotcheck: unrecognized option '--verbose'"),
            (["script.txt", "-q"], "jotcheck: invalid option -- 'q'"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.run_tool("jotcheck", *args)
                self.assertRun(run, b"", lines(message, TRY_HELP), 2)
                self.assertEqual(self.files(), before)

    def test_could_not_check(self):
        cases = [
            ("no argument, no script.bin", [], {"script.txt": BOM}, USAGE),
            ("empty argument", [""], {}, USAGE),
            ("binary part missing", ["dir/x.txt"], {"dir/x.txt": BOM},
             lines('Binary part "dir/x.txt" not found!')),
            ("text part missing", ["x"], {"x.BIN": b"."}, lines('Text part "x" not found!')),
            ("text part is a directory", ["x.bin"], {"x.bin": b".", "x.txt/keep": b"k"},
             lines('Text part "x.bin" not found!')),
        ]
        for label, args, files, stdout in cases:
            with self.subTest(label):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                before = self.given(files)
                self.assertChecked(self.run_tool("jotcheck", *args), stdout, 2, before)

    def test_names_and_case(self):
        binary = b"\x80\x02" + string_record("Hello") + b"."
        text_part = BOM + b"<00000007:0000000C>\r\nHallo\r\n\r\n"
        # (label, arguments, binary part, text part, the name shown: on a file system that
        # tells case apart, and on Windows)
        cases = [
            ("the default, as jotsplit named the parts", [], "script.BIN", "script.TXT",
             "script.TXT", "script.txt"),
            ("the text part's name", ["dir/x.txt"], "dir/x.bin", "dir/x.txt", "dir/x.txt",
             "dir/x.txt"),
            ("the base", ["dir/x"], "dir/x.BIN", "dir/x.TXT", "dir/x.TXT", "dir/x.txt"),
            ("a name that begins with '-' after '--'", ["--", "-x.bin"], "-x.bin", "-x.txt",
             "-x.txt", "-x.txt"),
            ("only the first name counts", ["a.txt", "b.txt"], "a.bin", "a.txt", "a.txt",
             "a.txt"),
        ]
        for label, args, binary_name, text_name, shown, shown_on_windows in cases:
            shown = shown_on_windows if WINDOWS_PROGRAMS else shown
            with self.subTest(label):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                before = self.given({binary_name: binary, text_name: text_part})
                self.assertChecked(self.run_tool("jotcheck", *args),
                                   lines(summary(1, 1, 0, 0, name=shown)), 0, before)

    @posix_only
    def test_part_that_cannot_be_read(self):
        for part in ("script.bin", "script.txt"):
            with self.subTest(part):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                self.given({"script.bin": b".", "script.txt": BOM})
                os.remove(self.path(part))
                listener = socket.socket(socket.AF_UNIX)
                self.addCleanup(listener.close)
                listener.bind(self.path(part))
                before = self.files()
                run = self.run_tool("jotcheck")
                message = 'Cannot open file "%s". %s' % (absolute_path(self.path(part)),
                                                        error_text(errno.ENXIO))
                self.assertRun(run, b"", failure_report("jotcheck", "FileOpenError", message), 2)
                self.assertEqual(self.files(), before)


# Texts of the generated scripts: dialogue with line breaks inside and at the end, tags, several
# scripts, and now and then a line that begins with "<", which the text part cannot carry.
WORDS = ["the", "lamp", "harbour", "Glocke", "höre", "ночь", "маяк", "灯台", "夜", "😀", "—",
         "in <b>bold</b>", "a<b", "{w}", "…"]


def random_text(rng):
    lines_of_text = [" ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 6)))
                     for _ in range(rng.choice([1, 1, 1, 2, 3]))]
    text = rng.choice(["\n", "\r\n"]).join(lines_of_text)
    return text + rng.choice(["", "", "", "", "\n", "\r\n", "\r", "\r\n\r\n"])


LOOKALIKES = [b"X\x02\x00\x00\x00q\n", b"K\x05", b"X\x00\x00\x00\x00", b"\x00X\x03\x00\x00\x00\r\n\r"]


def random_script(rng):
    """A pickled script-like graph (protocol 2, 3 or 4, with bytes objects that hold what looks
    like string records, and in protocol 4 long lines, which stand in BINUNICODE records inside a
    frame), and now and then bytes after it, of which some only look like string records. Gives
    the content and whether it is one pickle and nothing else."""
    protocol = rng.choice([2, 3, 4, 4])
    said = [random_text(rng) for _ in range(rng.randint(3, 12))]
    if rng.random() < 0.1:
        said[rng.randrange(len(said))] = "first line\n<i>second</i>"
    if protocol == 4:
        # Strings shorter than 256 bytes are no string records in protocol 4.
        said = [text * (1 + 256 // len(text.encode())) if rng.random() < 0.6 else text
                for text in said]
    graph = {"nodes": [("say", n, rng.choice(["velmir", None]), text, {"interact": True})
                       for n, text in enumerate(said)],
             "labels": {"start": 0, "end": len(said)}, "volume": rng.random(),
             "data": [b"\x89" + rng.choice(LOOKALIKES) + b"\x01" for _ in range(rng.randint(0, 2))]}
    tail = b""
    if rng.random() < 0.4:
        tail = b"".join(rng.choice(LOOKALIKES) for _ in range(rng.randint(1, 4)))
    return pickled(graph, protocol) + tail, not tail


def trimmed(data):
    return data.rstrip(b"\r\n")


class Rendered:
    """A text part built record by record, knowing where each record and each fault stands."""

    def __init__(self, line_end):
        self.data = bytearray(BOM)
        self.line_end = line_end
        self.faults = []  # positions where jotcheck must name an error

    def note(self, text, fault_at=None):
        if fault_at is not None:
            self.faults.append(len(self.data) + fault_at)
        self.data += text + self.line_end

    def record(self, start, end, text, header=None, fault=False):
        if fault:
            self.faults.append(len(self.data))
        self.data += header or record_header(start, end, b"")
        self.data += self.line_end
        self.data += text  # the text's own line breaks stay as the string holds them
        self.data += self.line_end * 2


def edit_records(rng, records):
    """Random edits of the records (start, end, text): gives the records to render as
    (start, end, text, header, fault) and the texts meant for each string."""
    meant = {}
    rendered = []
    harmful = rng.random() < 0.5
    harmful_index = rng.randrange(len(records)) if harmful else -1
    kind = rng.choice(["digit", "break", "swap", "duplicate", "lt_line", "ffffffff", "past_end"])
    skip_next = False
    for index, (start, end, text) in enumerate(records):
        if skip_next:
            skip_next = False
            continue
        if index == harmful_index:
            if kind == "digit":
                field = rng.choice([1, 10])
                digit = field + 7 - rng.randrange(3)
                header = bytearray(record_header(start, end, b""))
                header[digit] = ord(rng.choice([c for c in "0123456789ABCDEF"
                                                if ord(c) != header[digit]]))
                rendered.append((start, end, text, bytes(header), True))
            elif kind == "break":
                header = record_header(start, end, b"")
                cut = rng.randrange(1, 18)
                rendered.append((start, end, text, header[:cut] + header[cut + 1:], True))
            elif kind == "swap" and index + 1 < len(records):
                following = records[index + 1]
                rendered.append((*following, None, False))
                rendered.append((start, end, text, None, True))
                skip_next = True
            elif kind == "duplicate":
                rendered.append((start, end, text, None, False))
                rendered.append((start, end, b"another " + text, None, True))
            elif kind == "lt_line":
                rendered.append((start, end, b"first" + b"\n<i>not a header</i>", None, False))
                meant[start] = None  # the fault is on the text's second line
            elif kind == "ffffffff":
                rendered.append((start, end, text, b"<FFFFFFFF:%08X>" % end, True))
            else:
                rendered.append((start, end, text,
                                 record_header(start + 0x100000, end + 0x100000, b""), True))
            continue
        choice = rng.random()
        if choice < 0.15:
            continue  # deleted: the string stays
        if choice < 0.22 and text.swapcase() != text:
            # Another text of the same length in bytes (unless it ends in line breaks).
            rendered.append((start, end, text.swapcase(), None, False))
            if trimmed(text.swapcase()):
                meant[start] = (end, trimmed(text.swapcase()))
            continue
        if choice < 0.5:
            new = random_text(rng).encode("utf-8")
            if rng.random() < 0.1:
                new += "é".encode("latin-1")  # not UTF-8: packs all the same
            if rng.random() < 0.05:
                new = "ж".encode() * 2500
            rendered.append((start, end, new, None, False))
            if trimmed(new) and trimmed(new) != trimmed(text):
                meant[start] = (end, trimmed(new))
            continue
        if choice < 0.55:
            rendered.append((start, end, b"", None, False))  # emptied: the string stays
            continue
        header = None
        if choice < 0.6:
            header = b"<%08x:%08x>" % (start, end)  # lower case reads the same
        rendered.append((start, end, text, header, False))
    return rendered, meant


def expected_content(binary, meant):
    """The binary part with exactly the meant texts in place of their strings."""
    out = bytearray()
    cursor = 0
    for start in sorted(meant):
        end, text = meant[start]
        out += binary[cursor:start - 4] + len(text).to_bytes(4, "little") + text
        cursor = end
    return bytes(out + binary[cursor:])


FINDING = re.compile(rb"^script\.(?:TXT|txt):(\d+): (error|warning): ")


class DifferentialTest(CheckTestCase):
    """Whenever jotcheck finds no error, jotpack succeeds and changes exactly the edited strings,
    and a script that was one pickle still loads with both of Python's unpicklers; whenever
    jotpack fails, changes something else or makes a script that no longer loads, jotcheck finds
    an error, on the line of each fault."""

    SCRIPTS = 20 if UNDER_LAUNCHER else 80

    def test_verdict_agrees_with_jotpack(self):
        rng = random.Random(20261222)
        outcomes = collections.Counter()
        for number in range(self.SCRIPTS):
            seed = rng.randrange(1 << 30)
            with self.subTest(script=number, seed=seed):
                outcomes[self.check_one(random.Random(seed))] += 1
        # The generator must reach each side of the property, or it is not tested.
        for outcome in ("no error found", "jotpack failed", "jotpack did not do what was meant",
                        "packed, but the script no longer loads"):
            self.assertGreater(outcomes[outcome], 0, outcomes)

    def check_one(self, rng):
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        content, one_pickle = random_script(rng)
        self.write("script.rpyc", compress(content))
        self.assertEqual(self.run_tool("jotsplit").status, 0)
        records = parse_text_part(self.read("script.TXT"))
        line_end = rng.choice([b"\r\n", b"\n"])
        rendered, meant = edit_records(rng, records)
        part = Rendered(line_end)
        if rng.random() < 0.2:
            # A note above the first header; a "<" in it would be read as a header.
            signature = b"<me>" if rng.random() < 0.3 else b"me"
            part.note(b"translated by " + signature,
                      fault_at=len(b"translated by ") if signature == b"<me>" else None)
        for start, end, text, header, fault in rendered:
            text_at = len(part.data) + len(header or record_header(start, end, b"")) + len(line_end)
            part.record(start, end, text, header, fault)
            if b"\n<" in text:
                part.faults.append(text_at + text.index(b"\n<") + 1)
        data = bytes(part.data)
        self.write("script.TXT", data)

        check = self.run_tool("jotcheck")
        self.assertIn(check.status, (0, 1), check.stdout + check.stderr)
        self.assertEqual(check.stderr, b"")
        error_lines = {int(m.group(1)) for m in map(FINDING.match, check.stdout.split(b"\r\n"))
                       if m and m.group(2) == b"error"}
        self.assertEqual(check.status == 1, bool(error_lines), check.stdout)

        pack = self.run_tool("jotpack")
        packed = pack.status == 0 and pack.stderr == b""
        new_content = zlib.decompress(self.read("script.rpyc")) if packed else None
        as_meant = (packed and all(v is not None for v in meant.values())
                    and new_content == expected_content(content, meant))
        report = b"\n".join([check.stdout, pack.stdout, pack.stderr, data[:3000]])
        loads = None
        if packed and one_pickle:
            loads = all(not isinstance(outcome, str)
                        for outcome in loads_with(new_content).values())
        if check.status == 0:
            self.assertTrue(as_meant, report)
            self.assertNotEqual(loads, False, report)
        else:
            self.assertEqual(check.status, 1, report)
        for position in part.faults:
            self.assertIn(data.count(b"\n", 0, position) + 1, error_lines, report)
        if not packed:
            self.assertEqual(check.status, 1, report)
            return "jotpack failed"
        if check.status == 0:
            return "no error found"
        if loads is False:
            return "packed, but the script no longer loads"
        # Or, rarely, an error that jotpack packs past as meant (an unedited record repeated).
        return "errors found, packed as meant" if as_meant else "jotpack did not do what was meant"


if __name__ == "__main__":
    unittest.main()
