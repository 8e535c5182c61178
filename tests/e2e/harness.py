"""Shared pieces of the end-to-end tests: run a built tool as a real process in a temporary
directory and compare what it printed, its exit status and the files it left, byte for byte; and
build the inputs the same way in every test (string records, binary parts, text records and text
parts, pickled and compressed scripts), with the readings that the tests compare them with.

The tools under test come from the environment:
  JOT_JOTSPLIT, JOT_JOTPACK  paths of jotsplit and jotpack (required)
  JOT_JOTPO                  path of jotpo (required)
  JOT_JOTCHECK               path of jotcheck (required)
  JOT_LAUNCHER               optional program that runs them (for example wine for .exe files)
  JOT_WINDOWS_HELPER         with the Windows programs: the helper of the Windows-only cases
"""

import errno
import os
import pickle
import pickletools
import re
import resource
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest
import zlib

LAUNCHER = shlex.split(os.environ.get("JOT_LAUNCHER", ""))
TOOLS = {
    "jotsplit": os.environ.get("JOT_JOTSPLIT", ""),
    "jotpack": os.environ.get("JOT_JOTPACK", ""),
    "jotpo": os.environ.get("JOT_JOTPO", ""),
    "jotcheck": os.environ.get("JOT_JOTCHECK", ""),
}

# The failure kinds' code locations, as the programs report them.
LOCATIONS = {
    "FileOpenError": "00410010",
    "FileCreateError": "00410020",
    "StreamReadError": "00410030",
    "StreamWriteError": "00410040",
    "OutOfMemoryError": "00410050",
    "ConversionError": "00410060",
    "DecompressionError": "00420010",
    "CompressionError": "00420020",
    "TruncatedScriptError": "00420030",
}

BOM = b"\xef\xbb\xbf"

# True when the programs run through a launcher (the Windows programs under wine): cases that
# provoke failures the POSIX way (socket files, resource limits, permission bits) do not apply.
UNDER_LAUNCHER = bool(LAUNCHER)
posix_only = unittest.skipIf(UNDER_LAUNCHER, "provokes the failure the POSIX way")


# True when the programs under test are Windows programs (.exe files, run under wine here).
WINDOWS_PROGRAMS = TOOLS["jotsplit"].lower().endswith(".exe")
# The helper program of the Windows-only cases, built with the Windows programs.
WINDOWS_HELPER = os.environ.get("JOT_WINDOWS_HELPER", "")
windows_only = unittest.skipUnless(WINDOWS_PROGRAMS and UNDER_LAUNCHER,
                                   "needs the Windows programs under a launcher")

# Windows error codes for the error numbers the tests provoke: what the Windows programs get from
# the system where the POSIX programs get the error number.
WINDOWS_ERROR_CODES = {
    errno.ENOENT: 2,  # ERROR_FILE_NOT_FOUND
    errno.EACCES: 5,  # ERROR_ACCESS_DENIED
    errno.EISDIR: 5,  # a directory in the way: ERROR_ACCESS_DENIED
    errno.ENOTDIR: 3,  # ERROR_PATH_NOT_FOUND
    errno.EEXIST: 80,  # ERROR_FILE_EXISTS
    errno.ENOSPC: 112,  # ERROR_DISK_FULL
    errno.EBUSY: 32,  # ERROR_SHARING_VIOLATION: held open by another program
}


def windows_path(path):
    """A path as the Windows programs see it: on a POSIX host under wine, drive Z: is the root."""
    if os.name == "nt":
        return os.path.abspath(path)
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def absolute_path(path):
    """A path as the programs show it in messages: absolute, in the platform's own form."""
    if WINDOWS_PROGRAMS:
        return windows_path(path)
    return os.path.abspath(path)


_windows_error_texts = {}


def windows_error_text(code):
    """The Windows system's text for an error code, asked of the system itself (the helper
    program calls FormatMessageW), so it is the text the programs get in this environment."""
    if code not in _windows_error_texts:
        if not WINDOWS_HELPER:
            raise RuntimeError("JOT_WINDOWS_HELPER is not set")
        completed = subprocess.run(LAUNCHER + [WINDOWS_HELPER, "error-text", str(code)],
                                   stdin=subprocess.DEVNULL, capture_output=True, check=True,
                                   timeout=120)
        _windows_error_texts[code] = completed.stdout.decode("utf-8")
    return _windows_error_texts[code].rstrip(" \t\r\n.")


def error_text(code):
    """The operating system's text for an error number, as the programs show it (trailing blanks,
    line breaks and full stops removed)."""
    if WINDOWS_PROGRAMS:
        return windows_error_text(WINDOWS_ERROR_CODES[code])
    return os.strerror(code).rstrip(" \t\r\n.")


def program_name(tool):
    """The file name a tool's failure report names: its final path component."""
    return os.path.basename(TOOLS[tool])


def lines(*texts):
    """Standard output as the tools write it: every line ended by CR LF."""
    return b"".join(t.encode("utf-8") + b"\r\n" for t in texts)


def failure_report(tool, kind, message):
    """The three lines of the top-level failure report on standard error."""
    if message and not message.endswith("."):
        message += "."
    first = "Exception %s in module %s at %s." % (kind, program_name(tool), LOCATIONS[kind])
    return (first + "\r\n" + message + "\r\n\r\n").encode("utf-8")


def compress(content, level=6):
    """A compressed script: one zlib stream, at the default level as the packer writes it, or at
    another `level` as other packers do."""
    return zlib.compress(content, level)


def pickled(story, protocol=2):
    """A compiled script's content: the story pickled, with protocol 2 unless told otherwise, so
    that every string of it is a string record."""
    return pickle.dumps(story, protocol=protocol)


def compressed_script(story, level=6):
    """A compiled script of the story: pickled with protocol 2 and compressed."""
    return compress(pickled(story), level)


def string_record(text):
    """A string record: 0x58, the 4-byte little-endian length, the text bytes (a str as UTF-8,
    lone surrogates written as pickle writes them). In a pickle, the BINUNICODE opcode."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogatepass")
    return b"X" + len(text).to_bytes(4, "little") + text


def script_of(*pieces):
    """A binary part made of raw bytes and strings (str pieces become string records), and the
    (start, end) offsets of its strings."""
    binary, spans = bytearray(), []
    for piece in pieces:
        if isinstance(piece, str):
            piece = string_record(piece)
            spans.append((len(binary) + 5, len(binary) + len(piece)))
        binary += piece
    return bytes(binary), spans


def record_header(start, end, line_end=b"\r\n", form=b"<%08X:%08X>"):
    """A record header line as the unpacker writes it, or with another line end or `form` as an
    editor or a translator may leave it."""
    return form % (start, end) + line_end


def text_record(start, end, text):
    """A text record as the unpacker writes it."""
    if isinstance(text, str):
        text = text.encode("utf-8")
    return record_header(start, end) + text + b"\r\n\r\n"


def text_part_of(records):
    """A text part as the unpacker writes it: the byte order mark, then a text record for each
    (start, end, text)."""
    return BOM + b"".join(text_record(*record) for record in records)


def scanned_records(binary):
    """The (start, end, text bytes) of every string record that the scan finds, worked out
    independently of the programs: every 0x58 with a length below 5000 whose text lies wholly
    inside the data is a string record; a rejected position moves on by one byte, a found text
    is passed over."""
    records = []
    position = 0
    while position < len(binary) - 5:
        length = int.from_bytes(binary[position + 1:position + 5], "little")
        start = position + 5
        if binary[position] == 0x58 and length < 5000 and start + length <= len(binary):
            records.append((start, start + length, binary[start:start + length]))
            position = start + length
        else:
            position += 1
    return records


def parse_text_part(data):
    """The records of a text part exactly as jotsplit writes it: (start, end, text) each."""
    records = []
    position = len(BOM)
    header_shape = re.compile(rb"<([0-9A-F]{8}):([0-9A-F]{8})>\r\n")
    while position < len(data):
        found = header_shape.match(data, position)
        assert found, "no record header at %d" % position
        start, end = int(found.group(1), 16), int(found.group(2), 16)
        text_end = found.end() + end - start
        assert data[text_end : text_end + 4] == b"\r\n\r\n"
        records.append((start, end, data[found.end() : text_end]))
        position = text_end + 4
    return records


def binunicode_records(content):
    """The (start, end, text bytes) of every BINUNICODE string of a pickle as pickletools reads
    it: exactly the real strings of a script, so that a byte pattern that only looks like a
    string record is none of them."""
    records = []
    for opcode, _, position in pickletools.genops(content):
        if opcode.name == "BINUNICODE":
            length = int.from_bytes(content[position + 1:position + 5], "little")
            records.append((position + 5, position + 5 + length,
                            content[position + 5:position + 5 + length]))
    return records


def file_size_limit(limit):
    """A preexec_fn for run_tool: writes past `limit` bytes fail with EFBIG (under wine too)
    instead of the SIGXFSZ signal ending the process."""

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return apply


class Run:
    def __init__(self, completed):
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        self.status = completed.returncode


class ToolTestCase(unittest.TestCase):
    """Each test gets a fresh temporary directory, removed afterwards."""

    maxDiff = None

    def setUp(self):
        for tool, path in TOOLS.items():
            if not path:
                self.fail("JOT_%s is not set" % tool.upper())
        self.dir = tempfile.mkdtemp(prefix="jot-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        full = self.path(name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self):
        """Every file below the test directory, by relative path, with its bytes."""
        found = {}
        for root, _, names in os.walk(self.dir):
            for name in names:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, self.dir)
                if os.path.isfile(full) and not os.path.islink(full):
                    with open(full, "rb") as f:
                        found[rel] = f.read()
                else:
                    found[rel] = None
        return found

    def run_tool(self, tool, *args, cwd=None, preexec_fn=None, timeout=120, merge_output=False):
        """Runs the tool with the arguments, in the test directory unless `cwd` is given. With
        `merge_output` standard error goes into the same pipe as standard output, so the order in
        which the two were written shows in `stdout` (and `stderr` is None)."""
        completed = subprocess.run(
            LAUNCHER + [TOOLS[tool], *args],
            cwd=cwd or self.dir,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT if merge_output else subprocess.PIPE,
            preexec_fn=preexec_fn,
            timeout=timeout,
        )
        return Run(completed)

    def assertRun(self, run, stdout=b"", stderr=b"", status=0):
        """Compares all three results of a run at once, so a failure shows each of them."""
        self.assertEqual((run.stdout, run.stderr, run.status), (stdout, stderr, status))
