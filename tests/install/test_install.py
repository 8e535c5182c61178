"""Installation and packages: install the build into a staging directory, make the packages,
unpack each and run the programs from where a translator would have them.

From the environment (set by ctest):
  JOT_BUILD_DIR       the build tree to install
  JOT_CMAKE, JOT_CPACK  cmake and cpack of that build
  JOT_TARGET_WINDOWS  1 when the build makes the Windows programs
  JOT_LAUNCHER        optional program that runs them (wine for .exe files)
"""

import os
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import BOM, compress, lines, string_record, text_record  # noqa: E402

BUILD_DIR = os.environ.get("JOT_BUILD_DIR", "")
CMAKE = os.environ.get("JOT_CMAKE", "cmake")
CPACK = os.environ.get("JOT_CPACK", "cpack")
WINDOWS = os.environ.get("JOT_TARGET_WINDOWS", "0") == "1"
LAUNCHER = shlex.split(os.environ.get("JOT_LAUNCHER", ""))
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VERSION = "1.1"

README = ["README.md"] if os.path.exists(os.path.join(SOURCE_DIR, "README.md")) else []
if WINDOWS:
    INSTALLED = sorted(["jotsplit.exe", "jotpack.exe"] + README)
    PROGRAMS = {"jotsplit": "jotsplit.exe", "jotpack": "jotpack.exe"}
else:
    INSTALLED = sorted(["bin/jotsplit", "bin/jotpack", "share/man/man1/jotsplit.1",
                        "share/man/man1/jotpack.1"] +
                       ["share/doc/jottools/" + name for name in README])
    PROGRAMS = {"jotsplit": "bin/jotsplit", "jotpack": "bin/jotpack"}


def files_below(root):
    """Every file below `root`, as sorted relative paths with forward slashes."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return sorted(found)


def run(command, cwd=None):
    return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=300)


class InstallTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        if not BUILD_DIR:
            self.fail("JOT_BUILD_DIR is not set")
        self.dir = tempfile.mkdtemp(prefix="jot-install-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def assertProgramsWork(self, root):
        """One round trip with the programs below `root`: unpack, translate one text, pack."""
        work = os.path.join(self.dir, "work")
        os.makedirs(work)
        prefix = b"\x80\x02]q\x00("
        content = prefix + string_record("Hello") + string_record("Bye") + b"e."
        hello = len(prefix) + 5
        bye = hello + len("Hello") + 5
        with open(os.path.join(work, "script.rpyc"), "wb") as f:
            f.write(compress(content))

        def tool(name, *args):
            completed = run(LAUNCHER + [os.path.join(root, PROGRAMS[name]), *args], cwd=work)
            return completed.stdout, completed.stderr, completed.returncode

        self.assertEqual(tool("jotsplit", "script.rpyc"),
                         (lines('Processing file "script.rpyc"...', "Unpacking...",
                                "Text extracting...", "Done!"), b"", 0))
        with open(os.path.join(work, "script.TXT"), "rb") as f:
            self.assertEqual(f.read(), BOM + text_record(hello, hello + 5, "Hello") +
                             text_record(bye, bye + 3, "Bye"))
        with open(os.path.join(work, "script.TXT"), "wb") as f:
            f.write(BOM + text_record(hello, hello + 5, "Hallo") +
                    text_record(bye, bye + 3, "Tschüss"))
        self.assertEqual(tool("jotpack", "script.txt"),
                         (lines('Processing file "script.txt"...', "Pack...Ok!", "Done!"), b"", 0))
        with open(os.path.join(work, "script.rpyc"), "rb") as f:
            self.assertEqual(zlib.decompress(f.read()),
                             prefix + string_record("Hallo") +
                             string_record("Tschüss") + b"e.")

    def make_packages(self):
        """Runs cpack into a directory of its own; gives the names of the packages made."""
        packages = os.path.join(self.dir, "packages")
        made = run([CPACK, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                    "-B", packages])
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        return packages, sorted(name for name in os.listdir(packages)
                                if os.path.isfile(os.path.join(packages, name)))

    def test_cmake_install_into_a_staging_directory(self):
        stage = os.path.join(self.dir, "stage")
        installed = run([CMAKE, "--install", BUILD_DIR, "--prefix", stage])
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        self.assertEqual(files_below(stage), INSTALLED)
        self.assertProgramsWork(stage)

    @unittest.skipIf(WINDOWS or shutil.which("man") is None, "needs man and the Linux pages")
    def test_man_pages_render_without_warnings(self):
        for page in ("jotsplit", "jotpack"):
            with self.subTest(page=page):
                rendered = run(["man", "--warnings", "-l", os.path.join(SOURCE_DIR, "man",
                                                                       page + ".1")])
                self.assertEqual((rendered.returncode, rendered.stderr), (0, b""))
                text = rendered.stdout.decode("utf-8", "replace")
                for section in ("SYNOPSIS", "FILES", "THE TEXT PART", "EXIT STATUS"):
                    self.assertIn(section, text)

    @unittest.skipUnless(WINDOWS, "the Windows package")
    def test_zip_holds_both_programs_and_the_readme(self):
        packages, made = self.make_packages()
        name = "jottools-%s-win64" % VERSION
        self.assertEqual(made, [name + ".zip"])
        with zipfile.ZipFile(os.path.join(packages, made[0])) as archive:
            self.assertEqual(sorted(n for n in archive.namelist() if not n.endswith("/")),
                             [name + "/" + f for f in INSTALLED])
            archive.extractall(os.path.join(self.dir, "unzipped"))
        self.assertProgramsWork(os.path.join(self.dir, "unzipped", name))

    @unittest.skipIf(WINDOWS or shutil.which("dpkg") is None, "the Linux packages, with dpkg")
    def test_tar_gz_and_deb_hold_the_installation(self):
        packages, made = self.make_packages()
        tgz = [n for n in made if n.endswith(".tar.gz")]
        deb = [n for n in made if n.endswith(".deb")]
        self.assertEqual((len(tgz), len(deb), len(made)), (1, 1, 2), made)
        self.assertTrue(deb[0].startswith("jottools_%s" % VERSION), deb[0])
        with tarfile.open(os.path.join(packages, tgz[0])) as archive:
            top = tgz[0][: -len(".tar.gz")]
            self.assertEqual(sorted(m.name for m in archive.getmembers() if m.isfile()),
                             [top + "/" + f for f in INSTALLED])

        fields = run(["dpkg-deb", "--field", os.path.join(packages, deb[0]), "Package",
                      "Version", "Depends"])
        self.assertEqual(fields.returncode, 0, fields.stderr)
        self.assertIn(b"Package: jottools\n", fields.stdout)
        self.assertIn(b"Version: %s" % VERSION.encode(), fields.stdout)
        self.assertIn(b"zlib1g", fields.stdout)

        root = os.path.join(self.dir, "root")
        unpacked = run(["dpkg", "-x", os.path.join(packages, deb[0]), root])
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        self.assertEqual(files_below(root), ["usr/" + f for f in INSTALLED])
        self.assertProgramsWork(os.path.join(root, "usr"))


if __name__ == "__main__":
    unittest.main()
