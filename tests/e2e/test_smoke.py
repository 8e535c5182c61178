"""The round trip through jotsplit and jotpack on a small script."""

import unittest
import zlib

from harness import BOM, ToolTestCase, compress, lines, string_record, text_record


class RoundTripTest(ToolTestCase):
    def test_unedited_text_part_packs_back_to_the_same_content(self):
        content = b"\x80\x02}q\x00" + string_record("Hello") + b"K\x2a" + string_record("") + b"."
        self.write("script.rpyc", compress(content))

        split = self.run_tool("jotsplit")
        self.assertRun(split, lines('Processing file "script.rpyc"...', "Unpacking...",
                                    "Text extracting...", "Done!"))
        self.assertEqual(self.read("script.BIN"), content)
        self.assertEqual(self.read("script.TXT"),
                         BOM + text_record(10, 15, "Hello") + text_record(22, 22, ""))

        pack = self.run_tool("jotpack")
        self.assertRun(pack, lines('Processing file "script.bin"...', "Pack...Ok!", "Done!"))
        self.assertEqual(zlib.decompress(self.read("script.rpyc")), content)


if __name__ == "__main__":
    unittest.main()
