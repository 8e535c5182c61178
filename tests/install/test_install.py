"""Installation and packages: install the build into a staging directory, make the packages,
unpack each and run the programs from where a translator would have them.

From the environment (set by ctest):
  JOT_BUILD_DIR       the build tree to install
  JOT_CMAKE, JOT_CPACK  cmake and cpack of that build
  JOT_TARGET_WINDOWS  1 when the build makes the Windows programs
  JOT_LAUNCHER        optional program that runs them (wine for .exe files)
"""

import gzip
import os
import re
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
# Every man page in man/ is installed, compressed.
MAN_PAGES = sorted(name for name in os.listdir(os.path.join(SOURCE_DIR, "man"))
                   if name.endswith(".1"))
if WINDOWS:
    INSTALLED = sorted(["jotsplit.exe", "jotpack.exe", "jotpo.exe", "jotcheck.exe", "LICENSE.txt"]
                       + README)
    PROGRAMS = {"jotsplit": "jotsplit.exe", "jotpack": "jotpack.exe", "jotpo": "jotpo.exe",
                "jotcheck": "jotcheck.exe"}
else:
    DOCS = "share/doc/jottools/"
    INSTALLED = sorted(["bin/jotsplit", "bin/jotpack", "bin/jotpo", "bin/jotcheck"] +
                       ["share/man/man1/%s.gz" % page for page in MAN_PAGES] +
                       [DOCS + name for name in README + ["LICENSE", "copyright", "changelog.gz"]])
    PROGRAMS = {"jotsplit": "bin/jotsplit", "jotpack": "bin/jotpack", "jotpo": "bin/jotpo",
                "jotcheck": "bin/jotcheck"}
    # A Debian package keeps its licence in the copyright file alone.
    INSTALLED_BY_DEB = [name for name in INSTALLED if name != DOCS + "LICENSE"]


def source_file(*parts):
    with open(os.path.join(SOURCE_DIR, *parts), "rb") as f:
        return f.read()


def debian_copyright_licence(copyright_file):
    """The copyright line and the licence text of a machine-readable Debian copyright file that
    names one licence, with the text's indentation and " ." lines undone."""
    fields, text = {}, []
    for line in copyright_file.decode("utf-8").split("\n"):
        if line.startswith(" "):
            text.append("" if line == " ." else line[1:])
        elif ":" in line:
            name, value = line.split(":", 1)
            fields.setdefault(name, []).append(value.strip())
            text = []
    return fields, "\n".join(text).strip()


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
        self.assertEqual(tool("jotcheck", "script.txt"),
                         (lines("script.%s: 2 records, 2 edited, 0 errors, 0 warnings"
                                % ("txt" if WINDOWS else "TXT")), b"", 0))
        self.assertEqual(tool("jotpack", "script.txt"),
                         (lines('Processing file "script.txt"...', "Pack...Ok!", "Done!"), b"", 0))
        with open(os.path.join(work, "script.rpyc"), "rb") as f:
            self.assertEqual(zlib.decompress(f.read()),
                             prefix + string_record("Hallo") +
                             string_record("Tschüss") + b"e.")
        # The same translation through a PO file.
        with open(os.path.join(work, "de.po"), "wb") as f:
            f.write('msgid "Hello"\nmsgstr "Hallo"\n\nmsgid "Bye"\nmsgstr "Tschüss"\n'.encode())
        status = tool("jotpo", "import", "-o", "po.rpyc", "script.BIN", "de.po")
        self.assertEqual(status[1:], (b"", 0))
        with open(os.path.join(work, "po.rpyc"), "rb") as f:
            self.assertEqual(zlib.decompress(f.read()),
                             prefix + string_record("Hallo") + string_record("Tschüss") + b"e.")

    def assertDocumentsMatchTheSources(self, root, with_license=True):
        """The Linux documents below `root` (an installation's prefix): every man page and the
        changelog compressed from the source tree, the copyright file carrying LICENSE's
        copyright line and text, and LICENSE itself unless the package is a .deb."""
        for page in MAN_PAGES:
            with self.subTest(page=page):
                with open(os.path.join(root, "share/man/man1", page + ".gz"), "rb") as f:
                    self.assertEqual(gzip.decompress(f.read()), source_file("man", page))
        with open(os.path.join(root, DOCS, "changelog.gz"), "rb") as f:
            changelog = gzip.decompress(f.read())
        self.assertEqual(changelog, source_file("cmake", "debian-changelog"))
        self.assertTrue(changelog.startswith(b"jottools (%s) " % VERSION.encode()), changelog)

        license_text = source_file("LICENSE").decode("utf-8")
        copyright_line = re.search(r"^Copyright \(c\) (.+)$", license_text, re.M).group(1)
        grant = license_text[license_text.index("Permission"):].strip()
        with open(os.path.join(root, DOCS, "copyright"), "rb") as f:
            fields, text = debian_copyright_licence(f.read())
        self.assertEqual(fields["Format"],
                         ["https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"])
        self.assertEqual((fields["Files"], fields["Copyright"], fields["License"]),
                         (["*"], [copyright_line], ["Expat", "Expat"]))
        self.assertEqual(text, grant)
        if with_license:
            with open(os.path.join(root, DOCS, "LICENSE"), "rb") as f:
                self.assertEqual(f.read(), source_file("LICENSE"))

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
        if not WINDOWS:
            self.assertDocumentsMatchTheSources(stage)

    @unittest.skipIf(WINDOWS or shutil.which("man") is None, "needs man and the Linux pages")
    def test_man_pages_render_without_warnings(self):
        for page in ("jotsplit", "jotpack", "jotpo", "jotcheck"):
            with self.subTest(page=page):
                rendered = run(["man", "--warnings", "-l", os.path.join(SOURCE_DIR, "man",
                                                                       page + ".1")])
                self.assertEqual((rendered.returncode, rendered.stderr), (0, b""))
                text = rendered.stdout.decode("utf-8", "replace")
                own = "PO FILES" if page == "jotpo" else "THE TEXT PART"
                for section in ("SYNOPSIS", "FILES", own, "EXIT STATUS"):
                    self.assertIn(section, text)

    @unittest.skipUnless(WINDOWS, "the Windows package")
    def test_zip_holds_the_programs_the_readme_and_the_licence(self):
        packages, made = self.make_packages()
        name = "jottools-%s-win64" % VERSION
        self.assertEqual(made, [name + ".zip"])
        with zipfile.ZipFile(os.path.join(packages, made[0])) as archive:
            self.assertEqual(sorted(n for n in archive.namelist() if not n.endswith("/")),
                             [name + "/" + f for f in INSTALLED])
            archive.extractall(os.path.join(self.dir, "unzipped"))
        with open(os.path.join(self.dir, "unzipped", name, "LICENSE.txt"), "rb") as f:
            self.assertEqual(f.read(), source_file("LICENSE"))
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
            archive.extractall(os.path.join(self.dir, "untarred"))
        self.assertDocumentsMatchTheSources(os.path.join(self.dir, "untarred", top))
        self.assertProgramsWork(os.path.join(self.dir, "untarred", top))
        shutil.rmtree(os.path.join(self.dir, "work"))

        fields = run(["dpkg-deb", "--field", os.path.join(packages, deb[0]), "Package",
                      "Version", "Depends"])
        self.assertEqual(fields.returncode, 0, fields.stderr)
        self.assertIn(b"Package: jottools\n", fields.stdout)
        self.assertIn(b"Version: %s" % VERSION.encode(), fields.stdout)
        self.assertIn(b"zlib1g", fields.stdout)

        root = os.path.join(self.dir, "root")
        unpacked = run(["dpkg", "-x", os.path.join(packages, deb[0]), root])
        self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
        self.assertEqual(files_below(root), ["usr/" + f for f in INSTALLED_BY_DEB])
        self.assertDocumentsMatchTheSources(os.path.join(root, "usr"), with_license=False)
        self.assertProgramsWork(os.path.join(root, "usr"))

    @unittest.skipIf(WINDOWS or shutil.which("dpkg") is None, "the Linux packages, with dpkg")
    def test_deb_passes_lintian_without_errors_or_warnings(self):
        if shutil.which("lintian") is None:
            self.fail("lintian is not installed (tools/prerequisites installs it)")
        packages, made = self.make_packages()
        deb = [n for n in made if n.endswith(".deb")]
        self.assertEqual(len(deb), 1, made)
        checked = run(["lintian", "--fail-on", "error,warning", os.path.join(packages, deb[0])])
        report = checked.stdout.decode("utf-8", "replace")
        self.assertEqual((checked.returncode, re.findall(r"^[EW]: .*$", report, re.M)), (0, []),
                         report + checked.stderr.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
