"""End-to-end tests of jotpo, with gettext's own tools (msginit, msgfmt, msgcat, msgmerge) and
Python's polib as independent oracles: the built program runs as a process in a temporary
directory, and its outputs, its messages, its exit status and every file are compared."""

import json
import os
import pickle
import shutil
import subprocess
import unittest
import zlib

from harness import (BOM, UNDER_LAUNCHER, ToolTestCase, compressed_script, pickled, posix_only,
                     scanned_records, string_record, text_record)

# Debian's polib is importable only from the system's Python.
SYSTEM_PYTHON = "/usr/bin/python3"
GETTEXT_TOOLS = ("msginit", "msgfmt", "msgcat", "msgmerge")
missing_oracles = [tool for tool in GETTEXT_TOOLS if shutil.which(tool) is None]
if subprocess.run([SYSTEM_PYTHON, "-c", "import polib"], capture_output=True).returncode != 0:
    missing_oracles.append("python3-polib")
with_oracles = unittest.skipIf(missing_oracles, "missing: %s" % " ".join(missing_oracles))

EOL = b"\r\n" if UNDER_LAUNCHER else b"\n"

# Texts with every kind of character a translator meets, and some that PO files make hard.
HARD_TEXTS = [
    "Hello, world!",
    "line one\nline two\n",
    "\n<starts with a header-like line\n<and another",
    "tab\there, CR\r here, CR LF\r\nthere",
    'quotes "double" and \\backslashes\\ and \\n literally',
    "emoji 😀🎉, CJK 世界, Cyrillic привет, combining é, RTL שלום",
    "controls \x01\x07\x08\x0b\x0c\x1b\x7f and U+2028\u2028here",
    "\ufeffa byte order mark first",
    "trailing blanks   ",
    "\n",
    "ends in CR\r",
]

# polib reads the escapes \a \b \f \v as two characters (gettext writes them for BEL, BS, FF and
# VT): the texts whose entries it reads and writes again hold none of them.
POLIB_TEXTS = [text for text in HARD_TEXTS if not set(text) & set("\a\b\f\v")]
# The texts that survive a text part unedited (no line begins with "<").
TEXT_PART_TEXTS = [text for text in HARD_TEXTS if "\n<" not in text]

LONG = "x" * 5000


def translated(value, translations):
    """The story with every string that `translations` gives a non-empty translation replaced."""
    if isinstance(value, str):
        return translations.get(value) or value
    if isinstance(value, tuple):
        return tuple(translated(item, translations) for item in value)
    if isinstance(value, list):
        return [translated(item, translations) for item in value]
    if isinstance(value, dict):
        return {translated(k, translations): translated(v, translations)
                for k, v in value.items()}
    return value


def story_of(texts):
    return {"label": "start", "statements": [("say", "mira", text) for text in texts],
            "menu": [("Left", 1), ("Right", 2)]}


def scanned_strings(binary):
    """The texts of the string records that the scan finds, in order."""
    return [text.decode("utf-8") for _, _, text in scanned_records(binary)]


# The polib helper: reads a PO file, or writes translations into a template.
POLIB_HELPER = r'''
import json, sys, polib
command, path = sys.argv[1], sys.argv[2]
if command == "read":
    po = polib.pofile(path)
    print(json.dumps([{"msgctxt": e.msgctxt, "msgid": e.msgid, "msgstr": e.msgstr,
                       "occurrences": e.occurrences, "fuzzy": "fuzzy" in e.flags}
                      for e in po]))
else:
    translations = json.loads(open(sys.argv[3], encoding="utf-8").read())
    po = polib.pofile(path)
    po.metadata["Language"] = "fr"
    for entry in po:
        entry.msgstr = translations.get(entry.msgid, "")
    po.save(sys.argv[4])
'''


class JotpoTestCase(ToolTestCase):
    def jotpo(self, *args, env=None):
        if env is None:
            return self.run_tool("jotpo", *args)
        saved = dict(os.environ)
        os.environ.update(env)
        try:
            return self.run_tool("jotpo", *args)
        finally:
            os.environ.clear()
            os.environ.update(saved)

    def oracle(self, *command, check=True):
        completed = subprocess.run(list(command), cwd=self.dir, stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120)
        if check and completed.returncode != 0:
            self.fail("%s failed: %s" % (command[0], completed.stderr.decode("utf-8", "replace")))
        return completed

    def polib(self, *args):
        helper = self.write("polib_helper.py", POLIB_HELPER.encode("utf-8"))
        completed = self.oracle(SYSTEM_PYTHON, helper, *args)
        os.remove(helper)
        return completed

    def polib_entries(self, name):
        return json.loads(self.polib("read", name).stdout)

    def polib_translate(self, template, translations, output):
        self.write("translations.json", json.dumps(translations).encode("utf-8"))
        self.polib("write", template, "translations.json", output)
        os.remove(self.path("translations.json"))

    def script(self, name, story):
        return self.write(name, compressed_script(story))

    def unpickled(self, name):
        return pickle.loads(zlib.decompress(self.read(name)))

    def assertSucceeds(self, run):
        self.assertEqual((run.status, run.stderr), (0, b""))


@with_oracles
class ExportTest(JotpoTestCase):
    def test_the_template_passes_gettexts_checks_and_reads_back_exactly(self):
        story = story_of(HARD_TEXTS + ["Hello, world!"])
        self.script("game.rpyc", story)
        run = self.jotpo("export", "--all", "game.rpyc")
        self.assertSucceeds(run)
        strings = scanned_strings(pickled(story))
        self.assertEqual(run.stdout, b"game.pot: %d strings in %d entries; left out: 0 keys, "
                         b"0 names, 0 identifiers, 0 paths, 0 code, 0 blank, 0 dropped, 0 empty, "
                         b"0 not valid UTF-8, 0 holding a NUL byte" % (
                             len(strings), len(set(strings))) + EOL)
        pot = self.read("game.pot")
        # gettext writes the same bytes (without wrapping), and its wrapping changes no content.
        self.assertEqual(self.oracle("msgcat", "--no-wrap", "game.pot").stdout, pot)
        self.write("wrapped.pot", self.oracle("msgcat", "game.pot").stdout)
        self.assertEqual(self.polib_entries("wrapped.pot"), self.polib_entries("game.pot"))
        self.oracle("msginit", "--no-translator", "--locale=fr", "-i", "game.pot", "-o", "fr.po")
        checked = self.oracle("msgfmt", "--check", "-o", os.devnull, "fr.po", check=False)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        # polib, a parser of its own, sees every text exactly, in the order of first occurrence,
        # with every occurrence a reference.
        entries = self.polib_entries("game.pot")
        as_polib_reads = [text.translate({7: "\\a", 8: "\\b", 11: "\\v", 12: "\\f"})
                          for text in dict.fromkeys(strings)]
        self.assertEqual([e["msgid"] for e in entries], as_polib_reads)
        binary = pickled(story)
        for entry in entries:
            for name, offset in entry["occurrences"]:
                self.assertEqual(name, "game.rpyc")
                start = int(offset)
                record = string_record(strings[as_polib_reads.index(entry["msgid"])])
                self.assertEqual(binary[start - 5:start - 5 + len(record)], record)
        self.assertEqual(sum(len(e["occurrences"]) for e in entries), len(strings))

    def test_reference_lines_wrap_where_gettext_wraps_them(self):
        # One text at many offsets, under names of every length: the "#:" lines end at every
        # column near gettext's limit of 79.
        binary = b"(("
        for gap in range(120):
            binary += string_record("same") + b"q" * (gap * 37 % 301)
        for length in range(1, 40):
            with self.subTest(length=length):
                name = "s" * length + ".bin"
                self.write(name, binary)
                self.assertSucceeds(self.jotpo("export", "-o", "out.pot", name))
                self.assertEqual(self.oracle("msgcat", "--no-wrap", "out.pot").stdout,
                                 self.read("out.pot"))

    def test_same_input_same_bytes_dated_by_the_script_or_source_date_epoch(self):
        self.script("game.rpyc", story_of(["a", "b"]))
        os.utime(self.path("game.rpyc"), (0, 1767225599))  # 2025-12-31 23:59:59 UTC
        self.assertSucceeds(self.jotpo("export", "-o", "one.pot", "game.rpyc"))
        self.assertSucceeds(self.jotpo("export", "--output=two.pot", "game.rpyc"))
        self.assertEqual(self.read("one.pot"), self.read("two.pot"))
        self.assertIn(b'"Report-Msgid-Bugs-To: \\n"\n"POT-Creation-Date: 2025-12-31 23:59+0000'
                      b'\\n"\n', self.read("one.pot"))
        self.assertSucceeds(self.jotpo("export", "-o", "dated.pot", "game.rpyc",
                                       env={"SOURCE_DATE_EPOCH": "1766394000"}))
        self.assertEqual(self.read("dated.pot"), self.read("one.pot").replace(
            b"2025-12-31 23:59+0000", b"2025-12-22 09:00+0000"))
        run = self.jotpo("export", "-o", "bad.pot", "game.rpyc", env={"SOURCE_DATE_EPOCH": "soon"})
        self.assertEqual((run.status, run.stderr),
                         (1, b"jotpo: SOURCE_DATE_EPOCH: not a number of seconds: 'soon'" + EOL))
        self.assertFalse(os.path.exists(self.path("bad.pot")))

    def test_left_out_strings_are_counted_and_listed_with_verbose(self):
        # A list of four strings; the second of them encodes a surrogate, as Python pickles one.
        binary = (b"\x80\x02](" + string_record("A kept line.") + string_record(b"") +
                  string_record(b"bad \xed\xa0\x80") + string_record(b"nul \x00") + b"e.")
        self.assertEqual(pickle.loads(binary), ["A kept line.", "", "bad \ud800", "nul \x00"])
        self.write("part.BIN", binary)
        run = self.jotpo("export", "--verbose", "-o", "-", "part.BIN")
        self.assertEqual(run.status, 0)
        self.assertIn(b'#. [0]\n#: part.BIN:9\nmsgid "A kept line."\nmsgstr ""\n', run.stdout)
        self.assertEqual(run.stderr, b"".join(line + EOL for line in [
            b"part.BIN:26: left out: empty",
            b"part.BIN:31: left out: not valid UTF-8",
            b"part.BIN:43: left out: holds a NUL byte",
            b"standard output: 1 string in 1 entry; left out: 0 keys, 0 names, "
            b"0 identifiers, 0 paths, 0 code, 0 blank, 0 dropped, 1 empty, 1 not valid UTF-8, "
            b"1 holding a NUL byte"]))
        self.assertEqual(sorted(self.files()), ["part.BIN"])

    def test_per_occurrence_entries_translate_equal_texts_apart(self):
        story = story_of(["Yes", "No"])
        story["statements"].append(("say", "kai", "Yes"))  # an equal object, not a memo copy
        story["statements"][2] = ("say", "kai", "".join(["Y", "es"]))
        self.script("game.rpyc", story)
        self.assertSucceeds(self.jotpo("export", "--per-occurrence", "game.rpyc"))
        entries = self.polib_entries("game.pot")
        yes = [e for e in entries if e["msgid"] == "Yes"]
        self.assertEqual(len(yes), 2)
        self.assertEqual([e["msgctxt"] for e in yes],
                         ["offset %s" % e["occurrences"][0][1] for e in yes])
        po = self.read("game.pot").decode("utf-8")
        first, second = yes[0]["msgctxt"], yes[1]["msgctxt"]
        po = po.replace('msgctxt "%s"\nmsgid "Yes"\nmsgstr ""' % first,
                        'msgctxt "%s"\nmsgid "Yes"\nmsgstr "Oui"' % first)
        po = po.replace('msgctxt "%s"\nmsgid "Yes"\nmsgstr ""' % second,
                        'msgctxt "%s"\nmsgid "Yes"\nmsgstr "Si"' % second)
        self.write("fr.po", po.encode("utf-8"))
        self.assertSucceeds(self.jotpo("import", "-o", "new.rpyc", "game.rpyc", "fr.po"))
        says = [s[2] for s in self.unpickled("new.rpyc")["statements"]]
        self.assertEqual(says, ["Oui", "No", "Si"])

    def test_from_text_part_moves_the_work_done_in_a_text_part(self):
        story = story_of(["Hello", "Bye\n", "Hello"])
        self.script("game.rpyc", story)
        self.assertEqual(self.run_tool("jotsplit", "game.rpyc").status, 0)
        text_part = self.read("game.TXT")
        edited = text_part.replace(b"\r\nHello\r\n", b"\r\nBonjour\r\n", 1)
        self.write("game.TXT", edited)
        run = self.jotpo("export", "--from-text-part", "game.TXT", "-o", "fr.po", "game.rpyc")
        self.assertSucceeds(run)
        self.assertIn(b", 1 translated from game.TXT;", run.stdout)
        checked = self.oracle("msgfmt", "--check", "-o", os.devnull, "fr.po", check=False)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(self.oracle("msgcat", "--no-wrap", "fr.po").stdout, self.read("fr.po"))
        entries = {e["msgid"]: e["msgstr"] for e in self.polib_entries("fr.po")}
        self.assertEqual(entries["Hello"], "Bonjour")
        self.assertEqual(entries["Bye\n"], "")  # unedited: its line break only looks dropped
        # The PO translates both occurrences; the text part only the edited one.
        self.assertSucceeds(self.jotpo("import", "-o", "new.rpyc", "game.rpyc", "fr.po"))
        self.assertEqual(self.unpickled("new.rpyc"), translated(story, {"Hello": "Bonjour"}))

    def test_a_text_part_of_another_script_is_refused_with_the_line(self):
        self.script("game.rpyc", story_of(["Hello"]))
        self.write("other.TXT", BOM + text_record(5, 8, "abc") + text_record(1000, 1003, "xyz"))
        run = self.jotpo("export", "--from-text-part", "other.TXT", "game.rpyc")
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stderr, b"jotpo: other.TXT:1: the record <00000005:00000008> names no "
                         b"string of the script (a text part of another script?)" + EOL)
        self.assertEqual(sorted(self.files()), ["game.rpyc", "other.TXT"])


@with_oracles
class ImportTest(JotpoTestCase):
    def test_polib_translations_of_every_kind_reach_the_unpickler_exactly(self):
        story = story_of(POLIB_TEXTS)
        self.script("game.rpyc", story)
        self.assertSucceeds(self.jotpo("export", "--all", "game.rpyc"))
        translations = {text: "«" + text[::-1] + "»\n<é\t\"\\\r😀\x07\x08\x0b\x0c\x1b\n"
                        for text in POLIB_TEXTS}
        translations["Left"] = ""  # stays as it is
        translations["\n"] = "\r\n\r\n"
        self.polib_translate("game.pot", translations, "fr.po")
        # Exported with --all, imported with --all: the same strings.
        run = self.jotpo("import", "--all", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertEqual(run.status, 0)
        self.assertEqual(self.unpickled("fr.rpyc"), translated(story, translations))
        entries = len(self.polib_entries("game.pot"))
        self.assertEqual(run.stdout, b"fr.rpyc: %d strings changed; from fr.po, %d entries: %d "
                         b"translated and applied, %d untranslated, 0 fuzzy skipped, 0 not found "
                         b"in game.rpyc, 0 obsolete ignored" % (
                             len(POLIB_TEXTS), entries, len(POLIB_TEXTS),
                             entries - len(POLIB_TEXTS)) + EOL)
        # The line breaks the translations add or drop at either end are warned of, one line
        # each; they are imported all the same.
        breaks = lambda text, at: text != "" and text[at] in "\r\n"
        expected = sorted(
            ("the %s %s with a line break" % (
                "translation" if breaks(translations[text], at) else "original",
                "begins" if at == 0 else "ends"))
            for text in POLIB_TEXTS if translations[text]
            for at in (0, -1) if breaks(text, at) != breaks(translations[text], at))
        warned = run.stderr.decode("utf-8").splitlines()
        self.assertTrue(all(line.startswith("jotpo: fr.po:") for line in warned), warned)
        self.assertEqual(sorted(line.split(": warning: ")[1].split(" and ")[0] for line in warned),
                         expected)
        self.assertEqual(self.read("fr.rpyc")[:2], b"\x78\x9c")

    def test_an_empty_translation_gives_exactly_what_jotpack_gives(self):
        self.script("game.rpyc", story_of(TEXT_PART_TEXTS))
        self.assertSucceeds(self.jotpo("export", "game.rpyc"))
        self.oracle("msginit", "--no-translator", "--locale=de", "-i", "game.pot", "-o", "de.po")
        self.assertSucceeds(self.jotpo("import", "-o", "de.rpyc", "game.rpyc", "de.po"))
        self.assertEqual(self.run_tool("jotsplit", "game.rpyc").status, 0)
        self.assertEqual(self.run_tool("jotpack", "game.bin").status, 0)
        self.assertEqual(self.read("de.rpyc"), self.read("game.rpyc"))

    def test_msgmerge_carries_a_translation_to_the_next_version(self):
        a_texts = ["Good morning.", "The lamp is dark.", "Where is the key?", "Farewell.",
                   "Removed later."]
        b_texts = ["A new first line.", "Farewell.", "The lamp is dark!", "Good morning.",
                   "Where is the key?", "Another new line."]
        self.script("a.rpyc", story_of(a_texts))
        self.script("b.rpyc", story_of(b_texts))
        self.assertSucceeds(self.jotpo("export", "a.rpyc"))
        a_translations = {text: "FR " + text for text in a_texts}
        self.polib_translate("a.pot", a_translations, "a.fr.po")
        self.assertSucceeds(self.jotpo("export", "b.rpyc"))
        self.oracle("msgmerge", "--quiet", "-o", "b.fr.po", "a.fr.po", "b.pot")
        merged = {e["msgid"]: e for e in self.polib_entries("b.fr.po")}
        self.assertTrue(merged["The lamp is dark!"]["fuzzy"])
        run = self.jotpo("import", "--verbose", "-o", "b.fr.rpyc", "b.rpyc", "b.fr.po")
        self.assertSucceeds(run)
        unchanged = {t: "FR " + t for t in ["Good morning.", "Where is the key?", "Farewell."]}
        self.assertEqual(self.unpickled("b.fr.rpyc"), translated(story_of(b_texts), unchanged))
        # The obsolete entry msgmerge keeps for the removed line is counted, never applied; the
        # fuzzy entry is listed with its line.
        fuzzy_line = self.read("b.fr.po").split(b'msgid "The lamp is dark!"')[0].count(b"\n") + 1
        self.assertEqual(run.stdout, b'b.fr.po:%d: fuzzy, skipped: msgid "The lamp is dark!"' % (
            fuzzy_line) + EOL + b"b.fr.rpyc: 3 strings changed; from b.fr.po, 9 entries: 3 "
                         b"translated and applied, 4 untranslated, 1 fuzzy skipped, 0 not found "
                         b"in b.rpyc, 1 obsolete ignored" + EOL)

    def test_entries_not_in_the_script_are_counted_and_listed_with_verbose(self):
        self.script("game.rpyc", story_of(["Hello"]))
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Salut"\n\nmsgid "Old \\"line\\""\n'
                            b'msgstr "Vieux"\n')
        # With --all every string of the script counts.
        run = self.jotpo("import", "--all", "-v", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertSucceeds(run)
        self.assertEqual(run.stdout, b'fr.po:4: not found in game.rpyc: msgid "Old \\"line\\""' +
                         EOL + b"fr.rpyc: 1 string changed; from fr.po, 2 entries: 1 translated and "
                         b"applied, 0 untranslated, 0 fuzzy skipped, 1 not found in game.rpyc, 0 "
                         b"obsolete ignored" + EOL)

    def test_a_translation_of_5000_bytes_is_written_with_a_warning(self):
        story = story_of(["short"])
        self.script("game.rpyc", story)
        self.write("fr.po", b'\n\nmsgid "short"\nmsgstr "' + LONG.encode() + b'"\n')
        # One short word alone reads as an identifier: --all lists it.
        run = self.jotpo("import", "--all", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stderr, b"jotpo: fr.po:3: warning: a translation of 5000 bytes; "
                         b"jotsplit will not list its string in fr.rpyc again" + EOL)
        self.assertEqual(self.unpickled("fr.rpyc"), translated(story, {"short": LONG}))

    def test_a_binary_part_as_script(self):
        story = story_of(["Hello"])
        self.write("game.bin", pickled(story))
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Salut"\n')
        self.assertSucceeds(self.jotpo("import", "-o", "new.RPYC", "game.bin", "fr.po"))
        self.assertEqual(self.unpickled("new.RPYC"), translated(story, {"Hello": "Salut"}))


class RefusalTest(JotpoTestCase):
    HEADER = b'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
    CASES = [
        ("charset", b'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=ISO-8859-1\\n"\n\n'
         b'msgid "Hello"\nmsgstr "H\xe9"\n',
         b"fr.po:3: the charset ISO-8859-1 is not supported; convert the file to UTF-8 with "
         b"msgconv --to-code=UTF-8"),
        ("plural", HEADER + b'msgid "Hello"\nmsgid_plural "Hellos"\nmsgstr[0] "Salut"\n',
         b"fr.po:6: plural entries (msgid_plural) are not supported"),
        ("not closed", HEADER + b'msgid "Hello"\nmsgstr "Salut\n',
         b"fr.po:6: a string that is not closed before the end of the line"),
        ("unknown keyword", HEADER + b'msgid "Hello"\nmsgtranslation "Salut"\n',
         b"fr.po:6: unknown keyword 'msgtranslation'"),
        ("invalid UTF-8", HEADER + b'msgid "Hello"\nmsgstr "Sal\xc3\x28ut"\n',
         b"fr.po:6: invalid UTF-8"),
        ("duplicate", HEADER + b'msgid "Hello"\nmsgstr "Salut"\n\nmsgid "Hello"\nmsgstr "Hi"\n',
         b"fr.po:8: a second entry with the same msgctxt and msgid (the first is on line 5)"),
        ("duplicate with msgctxt", HEADER + b'msgctxt "a"\nmsgid "Hello"\nmsgstr ""\n\n'
         b'msgctxt "a"\r\nmsgid "Hello"\r\nmsgstr ""\r\n',
         b"fr.po:9: a second entry with the same msgctxt and msgid (the first is on line 5)"),
    ]

    def test_every_refusal_names_the_line_and_writes_nothing(self):
        script = compressed_script(story_of(["Hello"]))
        for label, po, message in self.CASES:
            with self.subTest(label):
                self.write("game.rpyc", script)
                self.write("fr.po", po)
                self.write("old.rpyc", b"the previous output")
                run = self.jotpo("import", "-o", "old.rpyc", "game.rpyc", "fr.po")
                self.assertEqual((run.status, run.stdout, run.stderr),
                                 (1, b"", b"jotpo: " + message + EOL))
                self.assertEqual(self.files(), {"game.rpyc": script, "fr.po": po,
                                                "old.rpyc": b"the previous output"})

    def test_the_output_must_not_be_an_input(self):
        script = compressed_script(story_of(["Hello"]))
        self.write("game.rpyc", script)
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Salut"\n')
        os.makedirs(self.path("sub"))
        cases = [("import", "game.rpyc"), ("import", "./game.rpyc"), ("import", "sub/../game.rpyc"),
                 ("import", "fr.po")]
        if not UNDER_LAUNCHER:
            os.link(self.path("game.rpyc"), self.path("link.rpyc"))
            cases.append(("import", "link.rpyc"))
        for command, output in cases:
            with self.subTest(output=output):
                run = self.jotpo(command, "-o", output, "game.rpyc", "fr.po")
                self.assertEqual(run.status, 1)
                self.assertRegex(run.stderr.decode(), r"^jotpo: %s: the output would replace the "
                                 r"input (game\.rpyc|fr\.po); give another output name\r?\n$" %
                                 output.replace(".", r"\."))
        run = self.jotpo("export", "-o", "game.rpyc", "game.rpyc")
        self.assertEqual(run.status, 1)
        self.assertEqual(self.read("game.rpyc"), script)
        self.assertEqual(sorted(self.files()), sorted(
            ["game.rpyc", "fr.po"] + ([] if UNDER_LAUNCHER else ["link.rpyc"])))

    def test_inputs_that_cannot_be_read(self):
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Salut"\n')
        self.write("damaged.rpyc", b"not a zlib stream")
        run = self.jotpo("import", "-o", "new.rpyc", "damaged.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr),
                         (1, b"jotpo: damaged.rpyc: not a compiled script (data error)" + EOL))
        run = self.jotpo("export", "missing.rpyc")
        self.assertEqual(run.status, 1)
        self.assertTrue(run.stderr.startswith(b'jotpo: Cannot open file "'))
        self.assertEqual(sorted(self.files()), ["damaged.rpyc", "fr.po"])

    @posix_only
    def test_an_output_that_cannot_be_written_leaves_the_previous_file(self):
        self.script("game.rpyc", story_of(["Hello"]))
        os.makedirs(self.path("game.pot"))
        run = self.jotpo("export", "game.rpyc")
        self.assertEqual(run.status, 1)
        self.assertIn(b"Cannot create file", run.stderr)
        self.assertEqual(os.listdir(self.path("game.pot")), [])


EXPORT_ONLY = (b"--from-text-part, --per-occurrence, --source-language and --add-location belong "
               b"to export")


class CommandLineTest(JotpoTestCase):
    def test_usage_errors_exit_with_status_2(self):
        self.script("game.rpyc", story_of(["Hello"]))
        cases = [
            ((), b"missing command (export, import or places)"),
            (("translate", "game.rpyc"), b"unknown command 'translate' (export, import or places)"),
            (("places", "-o", "x", "game.rpyc"), b"places takes only --exclude, -j and -v"),
            (("places", "--all", "game.rpyc"), b"places takes only --exclude, -j and -v"),
            (("export", "--exclude=tl/**", "game.rpyc"), b"--exclude applies to a game folder"),
            (("export",), b"missing SCRIPT"),
            (("export", "--frobnicate", "game.rpyc"), b"unrecognized option '--frobnicate'"),
            (("export", "-o"), b"option '-o' requires an argument"),
            (("import", "game.rpyc", "fr.po"), b"import needs -o OUTPUT"),
            (("import", "-o", "x.rpyc", "game.rpyc"), b"missing SCRIPT or TRANSLATIONS.po"),
            (("import", "--per-occurrence", "-o", "x.rpyc", "game.rpyc", "fr.po"), EXPORT_ONLY),
            (("import", "--add-location=file", "-o", "x.rpyc", "game.rpyc", "fr.po"),
             EXPORT_ONLY),
            (("import", "--source-language", "de", "-o", "x.rpyc", "game.rpyc", "fr.po"),
             EXPORT_ONLY),
            (("export", "--add-location=offset", "game.rpyc"),
             b"invalid value 'offset' for --add-location (full, file or never)"),
            (("export", "--add-location", "game.rpyc"),
             b"invalid value 'game.rpyc' for --add-location (full, file or never)"),
            (("export", "--source-language=de\nX", "game.rpyc"),
             b"invalid language 'de\nX' for --source-language (a code such as de, pt_BR or "
             b"sr@latin)"),
            (("export", "--source-language=", "game.rpyc"),
             b"invalid language '' for --source-language (a code such as de, pt_BR or "
             b"sr@latin)"),
            (("export", "--include=key,label", "game.rpyc"),
             b"invalid class 'label' for --include (key, name, identifier, path, code, blank)"),
            (("export", "--include=", "game.rpyc"),
             b"invalid class '' for --include (key, name, identifier, path, code, blank)"),
            (("export", "--drop", "", "game.rpyc"), b"the pattern of --drop is empty"),
            (("export", "game.rpyc", "--keep"), b"option '--keep' requires an argument"),
            (("export", "--skip-invalid", "game.rpyc"), b"--skip-invalid belongs to import"),
            # A flag takes no value and no letters after it; a long name is never shortened or
            # run on into another option's, and a value joined to a short option is all its own.
            (("export", "--all=yes", "game.rpyc"), b"unrecognized option '--all=yes'"),
            (("export", "--help=1"), b"unrecognized option '--help=1'"),
            (("export", "-vv", "game.rpyc"), b"invalid option '-vv'"),
            (("export", "--outputx", "game.rpyc"), b"unrecognized option '--outputx'"),
            (("export", "--keep-goingx", "game.rpyc"), b"unrecognized option '--keep-goingx'"),
            (("export", "--out=x.pot", "game.rpyc"), b"unrecognized option '--out=x.pot'"),
            (("export", "-jobs", "game.rpyc"), b"invalid number of jobs 'obs' (1 to 1024)"),
            (("export", "-j=0", "game.rpyc"), b"invalid number of jobs '0' (1 to 1024)"),
            (("export", "--jobs=1025", "game.rpyc"), b"invalid number of jobs '1025' (1 to 1024)"),
            (("export", "-j", "00004", "game.rpyc"), b"invalid number of jobs '00004' (1 to 1024)"),
            (("export", "-j", "+4", "game.rpyc"), b"invalid number of jobs '+4' (1 to 1024)"),
            (("--", "export", "game.rpyc"), b"unknown command 'export' (export, import or places)"),
            (("export", "--jobs"), b"option '--jobs' requires an argument"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                run = self.jotpo(*args)
                self.assertEqual((run.status, run.stdout, run.stderr),
                                 (2, b"", b"jotpo: " + message + EOL +
                                  b"Try 'jotpo --help' for more information." + EOL))
        self.assertEqual(sorted(self.files()), ["game.rpyc"])

    def test_help_version_and_the_end_of_options(self):
        help_run = self.jotpo("--help")
        self.assertEqual(help_run.status, 0)
        self.assertTrue(help_run.stdout.startswith(b"Usage: jotpo export [OPTION]... SCRIPT" + EOL))
        self.assertEqual(self.jotpo("export", "--version").stdout, b"jotpo (jottools) 1.1" + EOL)
        self.script("-game.rpyc", story_of(["Hello"]))
        self.assertSucceeds(self.jotpo("export", "--", "-game.rpyc"))
        self.assertTrue(os.path.exists(self.path("-game.pot")))
        # A short option's value joined to it, after "=" too; a long one's after "=" or apart.
        for args, written in [(("-oa.pot",), "a.pot"), (("-o=b.pot",), "b.pot"),
                              (("--output", "c.pot"), "c.pot"), (("--output=d.pot",), "d.pot"),
                              (("-j0004", "-o", "e.pot"), "e.pot")]:
            with self.subTest(args=args):
                self.assertSucceeds(self.jotpo("export", *args, "--", "-game.rpyc"))
                self.assertTrue(os.path.exists(self.path(written)))


if __name__ == "__main__":
    unittest.main()
