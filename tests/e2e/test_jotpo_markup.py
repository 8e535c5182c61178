"""End-to-end tests of the markup rules (substitutions, text tags, named format fields, line
breaks at the ends) through jotpo import, with and without --skip-invalid, and through jotcheck,
and of the import's summary: every entry of the PO file counted once, the strings changed apart."""

import os
import pickle
import zlib

from harness import WINDOWS_PROGRAMS, compressed_script, lines
from test_jotpo import EOL, JotpoTestCase, story_of, translated

SUB_MISSING = ("the substitution %s is missing: the game puts a value in its place; copy it "
               "from the original exactly as it is (its place in the sentence may change)")
SUB_ADDED = ("the substitution %s is not in the original: the game fills in only the original's "
             "substitutions and stops with an error on another one; use them exactly as they are, "
             "and write [[ for a square bracket that is to be shown")
FIELD_MISSING = ("the format field %s is missing: the game puts a value in its place; copy it "
                 "from the original exactly as it is, conversion letter included (its place in "
                 "the sentence may change)")
FIELD_ADDED = ("the format field %s is not in the original: the game fills in only the original's "
               "fields, written exactly as there, and may stop with an error on another one; use "
               "them exactly as they are, and write %%%% for a percent sign")
TAGS_DIFFER = ("the text tags are not those of the original (%s): a tag changes how the text is "
               "shown (a pause, a style, a colour, a link); keep the original's tags unless you "
               "mean to change that")
TRAILING_DROPPED = ("the original ends with a line break and the translation does not: the game "
                    "lays the text out with it; end the translation with a line break too, unless "
                    "you mean to change the layout")
LEADING_ADDED = ("the translation begins with a line break and the original does not: the game "
                 "would show an empty line before it; remove the line break unless you mean it")
# jotcheck says it its own way: an edited text of a text part cannot end in a line break.
TRAILING_IN_TEXT_PART = ("the original of this edited text ends in a line break, which will be "
                         "dropped: jotpack keeps no line break at the end of an edited text")

# (source, translation, findings as (kind, message)); a case with an error is left out by
# --skip-invalid, the others are imported, warnings and all.
CASES = [
    ("Hello, [player].", "Bonjour, [joueur].",
     [("error", SUB_MISSING % "[player]"), ("error", SUB_ADDED % "[joueur]")]),
    ("[a] gives [b.name] to [c!u].", "[c!u] reçoit [b.name] de [a].", []),
    ("Press [[A] to jump.", "Appuyez sur [[A] pour sauter.", []),
    ("Press [[A] now, [player].", "Appuyez sur [A], [player].", [("error", SUB_ADDED % "[A]")]),
    ("{b}Careful{/b}, [player]!", "{b}Attention, [player] !",
     [("error", "{b} is never closed: add {/b} where its effect should end")]),
    ("{b}{i}Both{/i} of us{/b}", "{b}{i}Nous deux{/b}{/i}",
     [("error", "{/b} closes {b} while {i}, opened after it, is still open: text tags must "
                "nest; close {i} first, as in {b}...{i}...{/i}{/b}")]),
    ("{color=#f00}Red{/color}{w=0.5} {a=https://example.org/en}Link{/a}",
     "{color=#c00}Rouge{/color}{w=1.0} {a=https://example.org/fr}Lien{/a}", []),
    ("Wait...{w} here.", "Attends... ici.", [("warning", TAGS_DIFFER % "{w} missing")]),
    ("Plain words.", "Des mots {i}simples{/i}.",
     [("warning", TAGS_DIFFER % "{i} added, {/i} added")]),
    ("Use {{braces} freely.", "Utilisez {{accolades} librement.", []),
    ("%(count)d coins left, %(who)s.", "%(who)s, il reste %(nombre)d pièces.",
     [("error", FIELD_MISSING % "%(count)d"), ("error", FIELD_ADDED % "%(nombre)d")]),
    ("Two lines\nend here.\n", "Deux lignes\nfinissent ici.", [("warning", TRAILING_DROPPED)]),
    ("Plain start.", "\nDébut simple.", [("warning", LEADING_ADDED)]),
    ("Привет, [имя]! {b}大{/b} 100%%, %(n)s", "こんにちは、[имя]！{b}大{/b} 100%%, %(n)s", []),
    # A fault the source has too is never the translator's: kept, it is no error.
    ("Then{/i} it stopped.", "Puis{/i} ça s'est arrêté.", []),
    ("Thanks.", "Merci{/i}.",
     [("error", "{/i} closes a text tag that is not open: add {i} where its effect should "
                "begin, or remove {/i}")]),
]
SEPARATOR = "\\" if WINDOWS_PROGRAMS else "/"
# The text part as jotcheck names it: found under the name it derives, whose case the Windows
# file system ignores.
TEXT_NAME = "game.txt" if WINDOWS_PROGRAMS else "game.TXT"
INVALID = [source for source, _, findings in CASES if any(k == "error" for k, _ in findings)]


def po_quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


def translation_file(entries):
    """A PO file of the (msgid, msgstr) pairs, and the line of each msgstr."""
    text = 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n'
    msgstr_lines = []
    for msgid, msgstr in entries:
        text += "\nmsgid " + po_quoted(msgid) + "\n"
        msgstr_lines.append(text.count("\n") + 1)
        text += "msgstr " + po_quoted(msgstr) + "\n"
    return text.encode("utf-8"), msgstr_lines


class MarkupTestCase(JotpoTestCase):
    def setUp(self):
        super().setUp()
        self.story = story_of([source for source, _, _ in CASES])
        self.script("game.rpyc", self.story)
        po, self.msgstr_lines = translation_file([(s, t) for s, t, _ in CASES])
        self.write("fr.po", po)
        self.original = self.files()

    def import_findings(self):
        """The findings as jotpo reports them: at each entry's msgstr, in the file's order."""
        return b"".join(
            ("jotpo: fr.po:%d: %s: %s" % (line, kind, message)).encode("utf-8") + EOL
            for line, (_, _, findings) in zip(self.msgstr_lines, CASES)
            for kind, message in findings)


class ImportMarkupTest(MarkupTestCase):
    def test_any_error_stops_the_import_with_every_finding_and_nothing_written(self):
        run = self.jotpo("import", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertRun(run, b"", self.import_findings() + (
            "jotpo: fr.po: %d entries with errors; nothing written: correct the translations, "
            "or import the others with --skip-invalid" % len(INVALID)).encode() + EOL, 1)
        self.assertEqual(self.files(), self.original)

    def test_skip_invalid_leaves_the_entries_with_errors_out_and_imports_the_rest(self):
        run = self.jotpo("import", "--skip-invalid", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        valid = len(CASES) - len(INVALID)
        self.assertRun(run, (
            "fr.rpyc: %d strings changed; from fr.po, %d entries: %d translated and applied, 0 "
            "untranslated, 0 fuzzy skipped, %d left out for errors, 0 not found in game.rpyc, 0 "
            "obsolete ignored" % (valid, len(CASES), valid, len(INVALID))).encode() + EOL,
            self.import_findings())
        applied = {s: t for s, t, _ in CASES if s not in INVALID}
        self.assertEqual(self.unpickled("fr.rpyc"), translated(self.story, applied))
        self.assertEqual(sorted(self.files()), sorted(list(self.original) + ["fr.rpyc"]))

    def test_warnings_alone_never_stop_an_import(self):
        po, msgstr_lines = translation_file([(s, t) for s, t, _ in CASES if s not in INVALID])
        self.write("warned.po", po)
        run = self.jotpo("import", "-o", "fr.rpyc", "game.rpyc", "warned.po")
        warned = [(line, findings) for line, (source, _, findings) in
                  zip(msgstr_lines, [c for c in CASES if c[0] not in INVALID])]
        self.assertEqual((run.status, run.stderr), (0, b"".join(
            ("jotpo: warned.po:%d: warning: %s" % (line, message)).encode("utf-8") + EOL
            for line, findings in warned for _, message in findings)))
        self.assertEqual(self.unpickled("fr.rpyc"), translated(
            self.story, {s: t for s, t, _ in CASES if s not in INVALID}))

    def test_a_folder_import_stops_before_it_writes_or_skips_like_a_single_one(self):
        os.makedirs(self.path("game/chapter"))
        os.rename(self.path("game.rpyc"), self.path("game/chapter/one.rpyc"))
        run = self.jotpo("import", "-j", "2", "-o", "out", "game", "fr.po")
        self.assertEqual((run.stdout, run.status), (b"", 1))
        self.assertEqual(run.stderr.split(EOL)[:-2], self.import_findings().split(EOL)[:-1])
        self.assertFalse(os.path.exists(self.path("out")))
        run = self.jotpo("import", "--skip-invalid", "-o", "out", "game", "fr.po")
        valid = len(CASES) - len(INVALID)
        self.assertRun(run, (
            "out%schapter%sone.rpyc: %d strings changed\nout: 1 script read, 1 written, %d strings "
            "changed; from fr.po, %d entries: %d translated and applied, 0 untranslated, 0 fuzzy "
            "skipped, %d left out for errors, 0 found in no script, 0 obsolete ignored\n" % (
                SEPARATOR, SEPARATOR, valid, valid, len(CASES), valid, len(INVALID))).replace(
                    "\n", EOL.decode()).encode(), self.import_findings())
        applied = {s: t for s, t, _ in CASES if s not in INVALID}
        self.assertEqual(pickle.loads(zlib.decompress(self.read("out/chapter/one.rpyc"))),
                         translated(self.story, applied))

    def test_fuzzy_and_empty_entries_are_not_checked(self):
        source, translation, _ = CASES[0]
        self.write("fuzzy.po", ('#, fuzzy\nmsgid %s\nmsgstr %s\n\nmsgid "Thanks."\nmsgstr ""\n' % (
            po_quoted(source), po_quoted(translation))).encode())
        run = self.jotpo("import", "-o", "fr.rpyc", "game.rpyc", "fuzzy.po")
        self.assertEqual((run.status, run.stderr), (0, b""))


class JotcheckMarkupTest(MarkupTestCase):
    def test_each_finding_stands_at_its_records_line(self):
        self.assertEqual(self.run_tool("jotsplit", "game.rpyc").status, 0)
        text_part = self.read("game.TXT")
        expected = []
        for source, translation, findings in CASES:
            before = b"\r\n" + source.encode() + b"\r\n\r\n"
            self.assertEqual(text_part.count(before), 1, source)
            at = text_part.index(before)
            header_line = text_part[:at].count(b"\n") + 1
            text_part = text_part.replace(before, b"\r\n" + translation.encode() + b"\r\n\r\n")
            for kind, message in findings:
                message = TRAILING_IN_TEXT_PART if message == TRAILING_DROPPED else message
                expected.append("%s:%d: %s: %s" % (TEXT_NAME, header_line, kind, message))
        self.write("game.TXT", text_part)
        run = self.run_tool("jotcheck", "game.txt")
        records = text_part.count(b"\r\n\r\n<") + 1
        errors = sum(kind == "error" for _, _, f in CASES for kind, _ in f)
        warnings = sum(kind == "warning" for _, _, f in CASES for kind, _ in f)
        self.assertRun(run, lines(*expected, "%s: %d records, %d edited, %d errors, %d warnings" % (
            TEXT_NAME, records, len(CASES), errors, warnings)), b"", 1)


class ImportSummaryTest(JotpoTestCase):
    """Every entry of the PO file counted once, obsolete ones included; the strings apart."""

    PO = (b'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
          b'msgid "Hello"\nmsgstr "Bonjour"\n\n'            # 3 strings
          b'msgid "Same"\nmsgstr "Same"\n\n'                # applied, nothing changes
          b'msgid "Later"\nmsgstr ""\n\n'
          b'#, fuzzy\nmsgid "Maybe"\nmsgstr "Peut-\xc3\xaatre"\n\n'   # line 14
          b'#, fuzzy\nmsgid "Empty"\nmsgstr ""\n\n'           # a fuzzy flag, no translation
          b'msgid "Gone"\nmsgstr "Parti"\n\n'               # line 21
          b'#~ msgid "Old"\n#~ msgstr "Vieux"\n\n'
          b'#~ msgctxt "offset 9"\n#~| msgid "Older"\n#~ msgid "Old two"\n#~ msgstr "Deux"\n')
    # Equal texts as objects of their own, so that each is a string of its own in the pickle.
    TEXTS = ["Hello", "Same", "".join(["Hel", "lo"]), "Later", "Maybe", "Empty",
             "".join(["He", "llo"])]

    def test_the_counts_add_up_and_verbose_lists_fuzzy_and_unfound_entries(self):
        self.script("game.rpyc", story_of(self.TEXTS))
        self.write("fr.po", self.PO)
        run = self.jotpo("import", "-v", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertRun(run, b'fr.po:14: fuzzy, skipped: msgid "Maybe"' + EOL +
                       b'fr.po:21: not found in game.rpyc: msgid "Gone"' + EOL +
                       b"fr.rpyc: 3 strings changed; from fr.po, 8 entries: 2 translated and "
                       b"applied, 2 untranslated, 1 fuzzy skipped, 1 not found in game.rpyc, 2 "
                       b"obsolete ignored" + EOL)
        self.assertEqual(self.unpickled("fr.rpyc"),
                         translated(story_of(self.TEXTS), {"Hello": "Bonjour"}))

    def test_a_folder_counts_each_entry_once_over_every_script(self):
        self.script("game/a.rpyc", story_of(self.TEXTS[:3]))
        self.script("game/b.rpyc", story_of(self.TEXTS[3:]))
        self.write("fr.po", self.PO)
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertRun(run, ("out%sa.rpyc: 2 strings changed" % SEPARATOR).encode() + EOL +
                       ("out%sb.rpyc: 1 string changed" % SEPARATOR).encode() + EOL +
                       b"out: 2 scripts read, 2 written, 3 strings changed; from fr.po, 8 "
                       b"entries: 2 translated and applied, 2 untranslated, 1 fuzzy skipped, 1 "
                       b"found in no script, 2 obsolete ignored" + EOL)

    def test_a_fuzzy_entry_found_in_no_script_is_counted_as_fuzzy(self):
        # The translator marked it as not ready: it was counted and listed as found in no
        # script instead.
        self.script("game/game.rpyc", story_of(["Hello"]))
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Salut"\n\n'
                            b'#, fuzzy\nmsgid "Elsewhere"\nmsgstr "Ailleurs"\n')
        counts = (b"from fr.po, 2 entries: 1 translated and applied, 0 untranslated, 1 fuzzy "
                  b"skipped, 0 %s, 0 obsolete ignored")
        run = self.jotpo("import", "-v", "-o", "fr.rpyc", "game/game.rpyc", "fr.po")
        self.assertRun(run, b'fr.po:5: fuzzy, skipped: msgid "Elsewhere"' + EOL +
                       b"fr.rpyc: 1 string changed; " + counts % b"not found in game.rpyc" + EOL)
        run = self.jotpo("import", "-v", "-o", "out", "game", "fr.po")
        self.assertRun(run, ("out%sgame.rpyc: 1 string changed" % SEPARATOR).encode() + EOL +
                       b'fr.po:5: fuzzy, skipped: msgid "Elsewhere"' + EOL +
                       b"out: 1 script read, 1 written, 1 string changed; " +
                       counts % b"found in no script" + EOL)

    def test_one_of_each_is_said_in_the_singular(self):
        self.script("game.rpyc", story_of(["Hello"]))
        self.write("one.po", b'msgid "Hello"\nmsgstr "Salut"\n')
        run = self.jotpo("import", "-o", "fr.rpyc", "game.rpyc", "one.po")
        self.assertRun(run, b"fr.rpyc: 1 string changed; from one.po, 1 entry: 1 translated and "
                       b"applied, 0 untranslated, 0 fuzzy skipped, 0 not found in game.rpyc, 0 "
                       b"obsolete ignored" + EOL)
        self.write("game/only.rpyc",
                   compressed_script({"statements": [("say", "mira", "Hello")]}))
        run = self.jotpo("export", "-o", "one.pot", "game")
        self.assertRun(run, b"one.pot: 1 string in 1 entry from 1 script; left out: 1 key, 0 "
                       b"names, 2 identifiers, 0 paths, 0 code, 0 blank, 0 dropped, 0 empty, 0 "
                       b"not valid UTF-8, 0 holding a NUL byte" + EOL)


class LargeTranslationFileTest(JotpoTestCase):
    """A folder import on several threads reads a large PO file in pieces into its catalogue: the
    markup findings, the -v listing and the counts stand at the same lines and add up as when it
    is read in one piece, entries of every kind spread over every piece."""

    def test_findings_listing_and_counts_are_those_of_the_file_read_whole(self):
        padding = " " + "p" * 2000  # more than 1 MiB for each of three threads in 1,800 entries
        text = 'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n'
        sources, applied, findings, listed = [], {}, [], []
        counts = {"applied": 0, "fuzzy": 0, "invalid": 0, "gone": 0, "obsolete": 0}
        for i in range(1800):
            if i % 250 == 125:
                text += '\n#~ msgid "Old %04d"\n#~ msgstr "Vieux"\n' % i
                counts["obsolete"] += 1
            msgid, msgstr, flag = "Line %04d." % i, "Ligne %04d." % i + padding, ""
            if i % 300 == 7:
                msgid, msgstr = "Line %04d, [player]." % i, "Ligne %04d, [joueur]." % i + padding
            elif i % 450 == 11:
                flag = "#, fuzzy\n"
            elif i % 500 == 13:
                msgid = "Gone %04d." % i
            text += "\n" + flag
            entry_line = text.count("\n") + 1
            text += "msgid " + po_quoted(msgid) + "\n"
            msgstr_line = entry_line + 1
            text += "msgstr " + po_quoted(msgstr) + "\n"
            if msgid.startswith("Gone"):
                listed.append("fr.po:%d: found in no script: msgid %s" % (entry_line,
                                                                         po_quoted(msgid)))
                counts["gone"] += 1
                continue
            sources.append(msgid)
            if "[player]" in msgid:
                findings.append("jotpo: fr.po:%d: error: %s" % (msgstr_line,
                                                                SUB_MISSING % "[player]"))
                findings.append("jotpo: fr.po:%d: error: %s" % (msgstr_line,
                                                                SUB_ADDED % "[joueur]"))
                counts["invalid"] += 1
            elif flag:
                listed.append("fr.po:%d: fuzzy, skipped: msgid %s" % (entry_line,
                                                                     po_quoted(msgid)))
                counts["fuzzy"] += 1
            else:
                applied[msgid] = msgstr
                counts["applied"] += 1
        self.assertGreater(len(text), 3 << 20)
        self.assertTrue(all(counts.values()), counts)
        self.write("fr.po", text.encode())
        story = story_of(sources)
        self.script("game/a.rpyc", story)
        entries = 1800 + counts["obsolete"]
        stdout = "\n".join(["out-%s%sa.rpyc: %d strings changed"] + listed + [
            "out-%s: 1 script read, 1 written, %d strings changed; from fr.po, %d entries: %d "
            "translated and applied, 0 untranslated, %d fuzzy skipped, %d left out for errors, %d "
            "found in no script, %d obsolete ignored" % (
                "%s", counts["applied"], entries, counts["applied"], counts["fuzzy"],
                counts["invalid"], counts["gone"], counts["obsolete"]), ""])
        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                run = self.jotpo("import", "-j", jobs, "-v", "--skip-invalid", "-o", "out-" + jobs,
                                 "game", "fr.po")
                self.assertRun(run, (stdout % (jobs, SEPARATOR, counts["applied"], jobs)).replace(
                    "\n", EOL.decode()).encode(), "".join(f + EOL.decode() for f in findings)
                    .encode())
                self.assertEqual(pickle.loads(zlib.decompress(self.read("out-%s/a.rpyc" % jobs))),
                                 translated(story, applied))
