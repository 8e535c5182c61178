"""jotsplit and jotpack keep their command lines: no options, no --help or --version. Every
argument, one that looks like an option too, is the name of a file."""

import zlib

from harness import BOM, ToolTestCase, compress, lines, string_record, text_record

CONTENT = b"\x80\x02]q\x00(" + string_record("Hello") + b"e."
TEXT_PART = BOM + text_record(11, 16, "Hello")
OPTION_LIKE = ["--help", "-h", "--version", "-V", "--", "-", "-o", "--output=x.rpyc"]


class OptionLikeArgumentTest(ToolTestCase):
    def test_an_option_like_argument_is_a_missing_file(self):
        for argument in OPTION_LIKE:
            with self.subTest(argument):
                self.write("script.rpyc", compress(CONTENT))
                self.write("script.bin", CONTENT)
                self.write("script.txt", TEXT_PART)
                before = self.files()
                self.assertRun(self.run_tool("jotsplit", argument),
                               lines('File "%s" not found!' % argument))
                self.assertRun(self.run_tool("jotpack", argument),
                               lines('Binary part "%s" not found!' % argument))
                self.assertEqual(self.files(), before)

    def test_files_named_like_options_are_unpacked_and_packed(self):
        for argument in ("--help", "-V"):
            with self.subTest(argument):
                self.write(argument, compress(CONTENT))
                self.assertRun(self.run_tool("jotsplit", argument),
                               lines('Processing file "%s"...' % argument, "Unpacking...",
                                     "Text extracting...", "Done!"))
                self.assertEqual(self.read(argument + ".BIN"), CONTENT)
                self.write(argument + ".TXT", BOM + text_record(11, 16, "Hallo"))
                self.assertRun(self.run_tool("jotpack", argument),
                               lines('Processing file "%s"...' % argument, "Pack...Ok!", "Done!"))
                self.assertEqual(zlib.decompress(self.read(argument + ".rpyc")),
                                 CONTENT.replace(b"Hello", b"Hallo"))

    def test_only_the_first_argument_counts(self):
        self.write("script.rpyc", compress(CONTENT))
        self.assertRun(self.run_tool("jotsplit", "missing.rpyc", "--help"),
                       lines('File "missing.rpyc" not found!'))
        self.assertRun(self.run_tool("jotsplit", "script.rpyc", "--version"),
                       lines('Processing file "script.rpyc"...', "Unpacking...",
                             "Text extracting...", "Done!"))
