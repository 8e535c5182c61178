"""The bundled example script: it is what its generator makes, and it survives an unedited round
trip through jotsplit and jotpack."""

import os
import shutil
import subprocess
import sys
import unittest
import zlib

from harness import ToolTestCase, binunicode_records, lines, text_part_of

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLE = os.path.join(REPO, "examples", "script.rpyc")
GENERATOR = os.path.join(REPO, "tools", "make_example_script.py")


def committed_example():
    with open(EXAMPLE, "rb") as f:
        return f.read()


def expected_text_part(content):
    """The text part for a pickled content: one text record per string the pickle holds, found
    by walking its opcodes, so a byte pattern that only looks like a string record shows up as a
    difference."""
    return text_part_of(binunicode_records(content))


class CommittedExampleTest(ToolTestCase):
    def test_committed_file_is_what_the_generator_makes_now(self):
        generated = self.path("generated.rpyc")
        subprocess.run([sys.executable, GENERATOR, generated], check=True,
                       stdout=subprocess.DEVNULL)
        with open(generated, "rb") as f:
            made = f.read()
        committed = committed_example()
        self.assertEqual(zlib.decompress(committed), zlib.decompress(made),
                         "examples/script.rpyc is stale: run tools/make_example_script.py")
        self.assertEqual(committed, made)


class ExampleRoundTripTest(ToolTestCase):
    def test_unedited_round_trip_gives_the_same_content(self):
        content = zlib.decompress(committed_example())
        shutil.copyfile(EXAMPLE, self.path("script.rpyc"))

        split = self.run_tool("jotsplit", "script.rpyc")
        self.assertRun(split, lines('Processing file "script.rpyc"...', "Unpacking...",
                                    "Text extracting...", "Done!"))
        self.assertEqual(self.read("script.BIN"), content)
        self.assertEqual(self.read("script.TXT"), expected_text_part(content))

        pack = self.run_tool("jotpack", "script.bin")
        self.assertRun(pack, lines('Processing file "script.bin"...', "Pack...Ok!", "Done!"))
        self.assertEqual(sorted(self.files()), ["script.BIN", "script.TXT", "script.rpyc"])
        packed = self.read("script.rpyc")
        self.assertEqual(packed[:2], b"\x78\x9c")
        self.assertEqual(zlib.decompress(packed), content)


if __name__ == "__main__":
    unittest.main()
