"""What Windows users and tools expect of every Windows program: the version resource and the
application manifest, as the system itself reads them, and a folder path longer than 260
characters. Skipped unless the .exe files run under a launcher."""

import os
import subprocess
import zlib

from harness import (BOM, LAUNCHER, TOOLS, WINDOWS_HELPER, ToolTestCase, compress, text_record,
                     string_record, windows_only, windows_path)
from test_windows import CONTENT, HELLO, TEXT_PART, packed, unpacked


def helper_lines(*args):
    """The "Name=Value" lines that the helper program prints, as a dictionary."""
    completed = subprocess.run(LAUNCHER + [WINDOWS_HELPER, *args], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
    if completed.returncode != 0:
        raise AssertionError("test_helper %s: %r" % (" ".join(args), completed.stderr))
    return dict(line.split("=", 1) for line in completed.stdout.decode("utf-8").splitlines())


@windows_only
class ProgramResourceTest(ToolTestCase):
    """Every program carries a version resource and the manifest that makes UTF-8 its active
    code page and declares it aware of long paths, as the system itself reads them."""

    def test_version_resource_names_product_version_and_licence(self):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                               "LICENSE"), encoding="utf-8") as f:
            copyright_line = next(line.strip() for line in f if line.startswith("Copyright"))
        for tool, program in TOOLS.items():
            with self.subTest(tool=tool):
                info = helper_lines("version-info", windows_path(program))
                self.assertEqual(
                    {name: info.get(name) for name in ("ProductName", "ProductVersion",
                                                       "FileVersion", "Fixed", "InternalName",
                                                       "OriginalFilename", "CompanyName")},
                    {"ProductName": "jottools", "ProductVersion": "1.1", "FileVersion": "1.1",
                     "Fixed": "1.1.0.0", "InternalName": tool,
                     "OriginalFilename": os.path.basename(program),
                     "CompanyName": "The jottools authors"})
                self.assertEqual(info["LegalCopyright"],
                                 copyright_line + ". MIT licence, see LICENSE.txt.")
                self.assertGreater(len(info.get("FileDescription", "")), 20)

    def test_manifest_makes_utf8_the_code_page_and_allows_long_paths(self):
        for tool, program in TOOLS.items():
            with self.subTest(tool=tool):
                self.assertEqual(helper_lines("manifest", windows_path(program)),
                                 {"activeCodePage": "UTF-8", "longPathAware": "true"})
        # The helper carries the same manifest: the system starts it with UTF-8 as the code page.
        completed = subprocess.run(LAUNCHER + [WINDOWS_HELPER, "code-page"],
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual((completed.stdout.strip(), completed.returncode), (b"65001", 0))


@windows_only
class LongPathTest(ToolTestCase):
    def test_round_trip_in_a_directory_path_longer_than_260_characters(self):
        folder = "/".join(("Übersetzung %d " % level) + "x" * 80 for level in range(3))
        self.write(folder + "/script.rpyc", compress(CONTENT))
        absolute = windows_path(self.path(folder + "/script.rpyc"))
        self.assertGreater(len(absolute) - len("script.rpyc"), 260)
        cases = [
            ("absolute drive path", absolute),
            ("relative path", folder.replace("/", "\\") + "\\script.rpyc"),
        ]
        for label, argument in cases:
            with self.subTest(label):
                self.assertRun(self.run_tool("jotsplit", argument), unpacked("script.rpyc"))
                self.assertEqual(self.read(folder + "/script.BIN"), CONTENT)
                self.assertEqual(self.read(folder + "/script.TXT"), TEXT_PART)
                self.write(folder + "/script.TXT",
                           BOM + text_record(HELLO, HELLO + 5, "Hallo, " + "w" * 300))
                self.assertRun(self.run_tool("jotpack", argument[:-len("rpyc")] + "txt"),
                               packed("script.txt"))
                self.assertEqual(zlib.decompress(self.read(folder + "/script.rpyc")),
                                 CONTENT.replace(string_record("Hello"),
                                                 string_record("Hallo, " + "w" * 300)))
                self.write(folder + "/script.rpyc", compress(CONTENT))
                self.assertEqual(sorted(os.listdir(self.path(folder))),
                                 ["script.BIN", "script.TXT", "script.rpyc"])
