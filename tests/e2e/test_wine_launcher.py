"""The wine launcher of the Windows build tells wine's own failures apart from the program's
answer: a start that wine could not make is tried again, and a failure of wine is reported with
status 125, never passed off as the program's status. A copy of the launcher runs a stand-in
for wine that acts out each case, so no real fault of wine is needed. Skipped unless the programs
run under that launcher."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import LAUNCHER

LAUNCHER_SCRIPT = LAUNCHER[0] if len(LAUNCHER) == 1 else ""
IS_WINE_LAUNCHER = os.path.basename(LAUNCHER_SCRIPT) == "run" and os.path.isfile(LAUNCHER_SCRIPT)

FAILED_START = b"err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: " \
               b"c0000018\n"
SERVER_LOST = b"wine client error:2c: write: Bad file descriptor\n"
LOADER_FAILED = b"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion " \
                b"`ns != LM_ID_BASE || i == nloaded' failed!\n"

# Stands in for wine: counts its starts and acts out the case named in FAKE_CASE.
FAKE_WINE = r"""#!/bin/sh
echo "$*" >> "$FAKE_DIR/starts"
starts=$(wc -l < "$FAKE_DIR/starts")
failed_start() {
  printf 'err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018\n' >&2
  exit 1
}
case "$FAKE_CASE" in
  start-fails-once) [ "$starts" -gt 1 ] || failed_start; printf 'out\r\n'; printf 'err\r\n' >&2; exit 3 ;;
  start-always-fails) failed_start ;;
  loader-fails-at-exit) printf 'Done!\r\n'; printf "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion \`ns != LM_ID_BASE || i == nloaded' failed!\n" >&2; exit 127 ;;
  server-lost) printf 'partial\r\n'; printf 'wine client error:2c: write: Bad file descriptor\n' >&2; exit 1 ;;
  program-fails) printf 'Processing...\r\n'; printf 'report\r\n\r\n' >&2; exit 1 ;;
  interleaved) printf 'a\r\n'; printf 'b\r\n' >&2; printf 'c\r\n'; printf 'd' >&2; exit 0 ;;
  wine-lines) printf '0123:err:virtual:map_view out of memory\n' >&2; printf '\377\000 last' >&2; exit 0 ;;
  wineboot-fails) failed_start ;;
esac
"""
# Stands in for wineserver: a server is always running already.
FAKE_WINESERVER = "#!/bin/sh\nexit 2\n"


@unittest.skipUnless(IS_WINE_LAUNCHER, "needs the wine launcher of the Windows build")
class WineLauncherTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="jot-wine-run-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        wine = self.executable("wine", FAKE_WINE)
        wineserver = self.executable("wineserver", FAKE_WINESERVER)
        self.prefix = os.path.join(self.dir, "prefix")
        os.makedirs(self.prefix)
        self.ready = os.path.join(self.prefix, ".jot-ready")
        open(self.ready, "w").close()
        with open(LAUNCHER_SCRIPT, encoding="utf-8") as f:
            script = f.read()
        for name, value in (("export WINEPREFIX", self.prefix), ("WINE", wine),
                            ("WINESERVER", wineserver)):
            script, count = re.subn(r"^%s='[^']*'$" % name, "%s='%s'" % (name, value), script,
                                    flags=re.M)
            self.assertEqual(count, 1, "the launcher has no line %s='...'" % name)
        self.launcher = self.executable("run", script)

    def executable(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return path

    def launch(self, case, *args, merged=False):
        """Runs the launcher copy; gives (stdout, stderr, status, the stand-in's starts)."""
        completed = subprocess.run(
            [self.launcher, *args], env=dict(os.environ, FAKE_CASE=case, FAKE_DIR=self.dir),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if merged else subprocess.PIPE, timeout=60)
        starts_file = os.path.join(self.dir, "starts")
        starts = 0
        if os.path.exists(starts_file):
            with open(starts_file) as f:
                starts = len(f.readlines())
            os.remove(starts_file)
        return completed.stdout, completed.stderr, completed.returncode, starts

    def test_the_programs_answer_passes_through_and_a_failed_start_is_retried(self):
        cases = [
            # (case, stdout, stderr, status, starts of wine)
            ("program-fails", b"Processing...\r\n", b"report\r\n\r\n", 1, 1),
            ("start-fails-once", b"out\r\n", b"err\r\n", 3, 2),
            # Wine's own lines leave the program's standard error as it wrote it, byte for byte.
            ("wine-lines", b"", b"\xff\x00 last", 0, 1),
        ]
        for case, stdout, stderr, status, starts in cases:
            with self.subTest(case):
                self.assertEqual(self.launch(case, "prog.exe", "an argument"),
                                 (stdout, stderr, status, starts))
        # The retried start is on the prefix's record of faults, with what wine said.
        with open(self.prefix + ".faults", "rb") as f:
            record = f.read().splitlines()
        self.assertEqual(len(record), 1, record)
        self.assertTrue(record[0].endswith(b"retried a start that wine could not make (attempt 1): "
                                           b"prog.exe an argument: " + FAILED_START.rstrip()),
                        record)

    def test_failures_of_wine_are_reported_as_such(self):
        cases = [
            ("start-always-fails", b"", b"wine-run: wine could not start prog.exe in 3 attempts; "
             b"the program did not run: " + FAILED_START, 3),
            # The server went away while the program ran: not retried, the program may have
            # done part of its work.
            ("server-lost", b"partial\r\n", SERVER_LOST + b"wine-run: wine failed while running "
             b"prog.exe; its status 1 is not the program's: " + SERVER_LOST, 1),
            ("loader-fails-at-exit", b"Done!\r\n", LOADER_FAILED + b"wine-run: wine failed while "
             b"running prog.exe; its status 127 is not the program's: " + LOADER_FAILED, 1),
        ]
        for case, stdout, stderr, starts in cases:
            with self.subTest(case):
                self.assertEqual(self.launch(case, "prog.exe"), (stdout, stderr, 125, starts))

    def test_merged_streams_keep_their_order(self):
        self.assertEqual(self.launch("interleaved", "prog.exe", merged=True),
                         (b"a\r\nb\r\nc\r\nd", None, 0, 1))

    def test_a_prefix_that_cannot_be_made_is_reported(self):
        os.remove(self.ready)
        stdout, stderr, status, starts = self.launch("wineboot-fails", "--start")
        self.assertEqual((stdout, status, starts), (b"", 125, 3))
        self.assertTrue(stderr.startswith(b"wine-run: wine could not prepare the prefix " +
                                          self.prefix.encode()), stderr)
        self.assertTrue(stderr.endswith(b": " + FAILED_START), stderr)
        self.assertFalse(os.path.exists(self.ready))


if __name__ == "__main__":
    unittest.main()
