"""End-to-end tests of the text inside code: in a string that stands in a place of code, each
string literal of the code has a place of its own (the code's place, the callable and the
argument), and the literals that are marked with _() or __() or stand in a place of text are
listed, with the code around them, while colours, paths, numbers, identifiers, bytes and
f-strings never are. Import replaces a literal's value inside the code, written in the same quotes
and prefix, and Python's ast reads the new code as the old tree with only those values changed;
a translation that a raw literal cannot hold stops the import at its PO line. The scripts are
pickled by Python from objects of the made-up module of the places' tests; Python's pickle reads
every script that import writes."""

import ast
import os
import pickle
import zlib

from harness import compress, compressed_script, pickled
from test_jotpo import JotpoTestCase
from test_jotpo_container import EOL, container, read_container, zlib_slot
from test_jotpo_game import template_entries
from test_jotpo_places import Code, Line, Scene, quoted, scene

# Code strings, each with the values of its literals that export lists, in their order.
CODE_CASES = [
    ('Person("Mira", color="#c8ffc8")', ["Mira"]),
    ("Person('Jonas M\u00fcller', color='#78b45a', image=\"jonas\")", ["Jonas M\u00fcller"]),
    ('Person(u"\u0410\u043d\u044f", kind=balloon)', ["\u0410\u043d\u044f"]),
    ("Person(\"\"\"Haru\"\"\", line_before='\"', line_after='\"')", ["Haru"]),
    ('Person(U"Ines", voice="voice/ines.ogg")', ["Ines"]),
    ('notify(_("Saved."))\nsaved = True', ["Saved."]),
    ("textbutton(_('Back'), action=Return())", ["Back"]),
    ('tip(_("""Two lines\nof text."""))', ["Two lines\nof text."]),
    ("tip(_('''It\\'s late.'''), 0.5)", ["It's late."]),
    ('tip(_(r"Press \\d to go"), delay="0.5")', ["Press \\d to go"]),
    ("caption(_(R'Tab \\t stays'))", ["Tab \\t stays"]),
    ('tip(__(u"caf\\u00e9 is open"))', ["caf\u00e9 is open"]),
    ('notify("The tide is coming in.")', ["The tide is coming in."]),
    ('play("audio/sea waves.ogg", fadein=1.0)', []),
    ('tint("#ffcc00"); wait("0.5"); jump("harbour_night")', []),
    ('show(b"Mira", f"{name} waves", rb"x")', []),
    ('note(_(f"{count} lamps"))', []),
]
NEVER_LISTED = ["#c8ffc8", "#78b45a", "jonas", '"', "voice/ines.ogg", "audio/sea waves.ogg",
                "#ffcc00", "0.5", "harbour_night", "{name} waves", "{count} lamps"]
SENTENCES = ["The harbour was quiet tonight.", "Did you hear the bell again?",
             "We should light the lamp.", "Back"]
# What each listed literal (and one plain line) becomes: quotes, backslashes, line breaks and
# non-ASCII where the literal can hold them.
TRANSLATIONS = {
    "Mira": "M\u00eera \"die Lampe\"",
    "Jonas M\u00fcller": "Jonas 'M\u00fcller' \\ Sohn",
    "\u0410\u043d\u044f": "Anja\nzweite Zeile",
    "Haru": "Haru \"\"\" drei",
    "Ines": "In\u00e8s",
    "Saved.": "Gespeichert.\t\u2713",
    "Back": "Zur\u00fcck \"jetzt\"",
    "Two lines\nof text.": "Zwei Zeilen\n'''und''' \"\"\"Text\"\"\".",
    "It's late.": "Es ist sp\u00e4t, 'sehr' sp\u00e4t\\",
    "Press \\d to go": "Dr\u00fccke \\d, dann 'los'",
    "Tab \\t stays": "Tab \\t bleibt \"so\"",
    "caf\u00e9 is open": "Caf\u00e9\n\u00b7 ge\u00f6ffnet",
    "The tide is coming in.": "Die Flut kommt \U0001f30a.",
    "We should light the lamp.": "Wir sollten die Lampe anz\u00fcnden.",
}
CODE_PLACE = "Code(\u00b7, _, _)"


def story():
    return scene(SENTENCES, code=[source for source, _ in CODE_CASES])


def po_file(translations):
    """A PO file of the translations, and the line of each msgstr by msgid."""
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    where = {}
    for msgid, msgstr in translations.items():
        lines.append("msgid " + quoted(msgid))
        lines.append("msgstr " + quoted(msgstr))
        where[msgid] = len(lines)
        lines.append("")
    return ("\n".join(lines) + "\n").encode("utf-8"), where


def entries_of(template):
    """The entries by their msgid's text, as written between quotes by quoted()."""
    return {quoted("".join(ast.literal_eval(line) for line in msgid.split("\n"))):
            (references, comments)
            for msgid, references, comments in template_entries(template)}


def codes_of(tree):
    """The code texts of the script, in order."""
    return [code.args[0] for code in tree.code]


def without_codes(tree):
    """The script with its code texts taken out, to compare the rest."""
    return Scene(**{**tree.__dict__, "code": [code.args[1:] for code in tree.code]})


def literal_spans(source):
    """The byte spans of the str literals of the code that ast finds outside f-strings."""
    data = source.encode("utf-8")
    starts = [0]
    for line in data.split(b"\n")[:-1]:
        starts.append(starts[-1] + len(line) + 1)
    inside = set()
    tree = ast.parse(source)
    for node in ast.walk(tree):
        if isinstance(node, ast.JoinedStr):
            inside.update(id(part) for part in ast.walk(node))
    spans = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and id(node) not in inside:
            spans.append((starts[node.lineno - 1] + node.col_offset,
                          starts[node.end_lineno - 1] + node.end_col_offset))
    return sorted(spans)


def outside_literals(source):
    """The bytes of the code between its str literals."""
    data = source.encode("utf-8")
    pieces, at = [], 0
    for start, end in literal_spans(source):
        pieces.append(data[at:start])
        at = end
    return pieces + [data[at:]]


class Translated(ast.NodeTransformer):
    """The tree with the values of the given literals replaced (f-strings left alone)."""

    def __init__(self, translations):
        self.translations = translations

    def visit_JoinedStr(self, node):
        return node

    def visit_Constant(self, node):
        if isinstance(node.value, str) and node.value in self.translations:
            return ast.copy_location(
                ast.Constant(self.translations[node.value], kind=node.kind), node)
        return node


class CodeTextTestCase(JotpoTestCase):
    def export(self, *arguments):
        run = self.jotpo("export", "-o", "-", *arguments)
        self.assertEqual(run.status, 0, run.stderr)
        return entries_of(run.stdout)

    def unpickled_file(self, name):
        with open(self.path(name), "rb") as f:
            return pickle.loads(zlib.decompress(f.read()))

    def assertCodeTranslated(self, old_tree, new_tree, translations):
        """Every code of the new script parses as the old one's tree with only the listed
        literals translated, every byte between literals is as it was, and the rest of the
        script is the old one's with the plain lines translated."""
        for old, new in zip(codes_of(old_tree), codes_of(new_tree), strict=True):
            with self.subTest(code=old):
                expected = Translated(translations).visit(ast.parse(old))
                self.assertEqual(ast.dump(ast.parse(new)), ast.dump(expected))
                self.assertEqual(outside_literals(new), outside_literals(old))
        expected_rest = without_codes(old_tree)
        for label in expected_rest.labels:
            for line in label.block:
                line.what = translations.get(line.what, line.what)
        expected_rest.statements = [(tag, who, translations.get(what, what), rest)
                                    for tag, who, what, rest in expected_rest.statements]
        self.assertEqual(without_codes(new_tree), expected_rest)


class ExportTest(CodeTextTestCase):
    def test_export_lists_the_literals_of_text_with_the_code_around_them(self):
        self.write("s.rpyc", compressed_script(story()))
        entries = self.export("s.rpyc")
        literals = [value for _, values in CODE_CASES for value in values]
        self.assertEqual(set(entries),
                         {quoted(text) for text in SENTENCES + literals + ["What now?"]})
        places = {"Mira": "Person(\u00b7)", "Saved.": "_(\u00b7)", "caf\u00e9 is open": "__(\u00b7)",
                  "The tide is coming in.": "notify(\u00b7)"}
        for source, values in CODE_CASES:
            for value in values:
                with self.subTest(value=value):
                    _, comments = entries[quoted(value)]
                    self.assertIn("in code: " + source.replace("\n", "\\n"), comments)
                    if value in places:
                        self.assertIn(CODE_PLACE + " \u203a " + places[value],
                                      comments[0 if comments[0].startswith("place: ") else 1])
        for text in NEVER_LISTED:
            self.assertNotIn(quoted(text), entries)

    def test_a_text_both_plain_and_in_code_is_one_entry(self):
        self.write("s.rpyc", compressed_script(story()))
        references, comments = self.export("s.rpyc")[quoted("Back")]
        self.assertEqual(len(references), 2)  # the line and the code
        self.assertIn("place: Line.what; " + CODE_PLACE +
                      " \u203a _(\u00b7)", comments)
        self.assertIn("in code: textbutton(_('Back'), action=Return())", comments)

    def test_long_code_is_shown_around_the_literal(self):
        source = "x = 1\n" * 30 + 'say(_("Far down."))\n' + "y = 2\n" * 30
        self.write("s.rpyc", compressed_script(
            scene(SENTENCES, code=[source] + [s for s, _ in CODE_CASES])))
        _, comments = self.export("s.rpyc")[quoted("Far down.")]
        # Thirty bytes on each side, cut where a character begins.
        self.assertIn("in code: \u2026x = 1\\nx = 1\\nx = 1\\nx = 1\\nsay(_(\"Far down."
                      "\"))\\ny = 2\\ny = 2\\ny = 2\\ny = 2\\ny =\u2026", comments)

    def test_all_lists_the_code_whole_and_no_literal(self):
        self.write("s.rpyc", compressed_script(story()))
        entries = self.export("--all", "s.rpyc")
        for source, values in CODE_CASES:
            self.assertIn(quoted(source), entries)
        for text in ["Haru", "Saved.", "It's late.", "The tide is coming in."]:
            self.assertNotIn(quoted(text), entries)

    def test_places_shows_the_places_of_literals(self):
        self.write("s.rpyc", compressed_script(story()))
        run = self.jotpo("places", "s.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        out = run.stdout.replace(EOL, b"\n").decode("utf-8")
        self.assertIn(CODE_PLACE + " \u203a Person(\u00b7)\n"
                      "    text, listed: 5 strings, 5 distinct texts; 5 of 5 non-blank strings "
                      "read as text\n"
                      '    "Mira"\n    "Jonas M\u00fcller"\n    "\u0410\u043d\u044f"\n', out)
        self.assertIn(CODE_PLACE + " \u203a Person(color=\u00b7)\n", out)
        self.assertIn(CODE_PLACE + " \u203a _(\u00b7)\n    marked with _(), listed but for "
                      "colours, paths and numbers: 6 strings, 6 distinct texts; 6 of 6 non-blank strings "
                      "read as text\n", out)
        self.assertIn(CODE_PLACE + " \u203a tint(\u00b7)\n    undecided, each literal by its own "
                      "look: 1 string, 1 distinct text;", out)
        self.assertRegex(out, r"; and \d+ places of \d+ literals inside code\n$")


class ImportTest(CodeTextTestCase):
    def test_import_replaces_each_literal_inside_the_code(self):
        for protocol in (2, 3):
            with self.subTest(protocol=protocol):
                tree = story()
                self.write("s.rpyc", compress(pickled(tree, protocol)))
                po, _ = po_file(TRANSLATIONS)
                self.write("fr.po", po)
                run = self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertCodeTranslated(tree, self.unpickled_file("fr.rpyc"), TRANSLATIONS)
                # Each literal counts as a string: 13 of them, and two lines.
                self.assertIn(b"fr.rpyc: 15 strings changed;", run.stdout)

    def test_per_occurrence_entries_translate_each_literal_alone(self):
        tree = scene(SENTENCES, code=[s for s, _ in CODE_CASES] + ['tip(_("Back"), _("Back"))'])
        self.write("s.rpyc", compressed_script(tree))
        run = self.jotpo("export", "--per-occurrence", "-o", "s.pot", "s.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        template = self.read("s.pot").decode("utf-8")
        contexts = [line for line in template.split("\n") if line.startswith("msgctxt ")
                    and "literal" in line]
        self.assertEqual(len(contexts), 15)
        # The second "Back" of the last code alone is translated.
        last = contexts[-1]
        self.assertRegex(last, r'^msgctxt "offset \d+, literal 2"$')
        po = ('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
              + last + '\nmsgid "Back"\nmsgstr "Zur\u00fcck"\n').encode("utf-8")
        self.write("fr.po", po)
        run = self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(codes_of(self.unpickled_file("fr.rpyc"))[-1],
                         'tip(_("Back"), _("Zur\u00fcck"))')

    def test_a_translation_a_raw_literal_cannot_hold_stops_the_import(self):
        tree = story()
        self.write("s.rpyc", compressed_script(tree))
        translations = dict(TRANSLATIONS)
        translations["Press \\d to go"] = 'Dr\u00fccke "d"'
        translations["Tab \\t stays"] = "Tab\nbleibt"
        po, where = po_file(translations)
        self.write("fr.po", po)
        expected = (
            "jotpo: fr.po:%d: error: inside code: this text stands in the code as a raw literal "
            "(r\"...\"), which cannot hold the quote \" unless a backslash stands before it\n"
            "jotpo: fr.po:%d: error: inside code: this text stands in the code as a raw literal "
            "(R'...'), which cannot hold a line break; keep the translation on one line\n"
            "jotpo: fr.po: 2 entries with errors; nothing written: correct the translations, or "
            "import the others with --skip-invalid\n"
            % (where["Press \\d to go"], where["Tab \\t stays"])).encode("utf-8").replace(
                b"\n", EOL)
        run = self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po")
        self.assertEqual((run.status, run.stdout, run.stderr), (1, b"", expected))
        self.assertFalse(os.path.exists(self.path("fr.rpyc")))

        # Left out, the entries keep their literals and the others are translated.
        run = self.jotpo("import", "--skip-invalid", "-o", "fr.rpyc", "s.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, expected.rsplit(EOL, 2)[0] + EOL))
        kept = {k: v for k, v in translations.items()
                if k not in ("Press \\d to go", "Tab \\t stays")}
        self.assertCodeTranslated(tree, self.unpickled_file("fr.rpyc"), kept)


class FolderAndContainerTest(CodeTextTestCase):
    def test_a_folder_lists_and_translates_the_literals_of_every_script(self):
        os.makedirs(self.path("game/sub"))
        first = story()
        second = scene(SENTENCES[:2], code=['Person("Mira", color="#c8ffc8")',
                                            'notify(_("Saved."))', "x = 1", "y += 2",
                                            "seen.add('cave')"])
        self.write("game/a.rpyc", compressed_script(first))
        self.write("game/sub/b.rpymc", compressed_script(second))
        entries = self.export("game")
        references, _ = entries[quoted("Saved.")]
        self.assertEqual([reference.split(":")[0] for reference in references],
                         ["a.rpyc", "sub/b.rpymc"])
        po, where = po_file(TRANSLATIONS)
        self.write("fr.po", po)
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""), run.stdout)
        self.assertCodeTranslated(first, self.unpickled_file("out/a.rpyc"), TRANSLATIONS)
        self.assertCodeTranslated(second, self.unpickled_file("out/sub/b.rpymc"), TRANSLATIONS)

        # A refusal in one script stops the whole folder before any script is written.
        refused = dict(TRANSLATIONS, **{"Press \\d to go": 'Dr\u00fccke "d"'})
        po, where = po_file(refused)
        self.write("fr2.po", po)
        run = self.jotpo("import", "-o", "out2", "game", "fr2.po")
        self.assertEqual((run.status, run.stdout), (1, b""))
        self.assertEqual(run.stderr.split(EOL)[0].decode("utf-8"),
                         "jotpo: fr2.po:%d: error: inside code: this text stands in the code as "
                         "a raw literal (r\"...\"), which cannot hold the quote \" unless a "
                         "backslash stands before it" % where["Press \\d to go"])
        self.assertFalse(os.path.exists(self.path("out2/a.rpyc")))
        self.assertFalse(os.path.exists(self.path("out2/sub/b.rpymc")))

    def test_a_container_translates_the_literals_of_its_slot(self):
        tree = story()
        self.write("c.rpyc", container({1: zlib_slot(tree), 2: b"other bytes"}))
        entries = self.export("c.rpyc")
        references, _ = entries[quoted("Haru")]
        self.assertRegex(references[0], r"^c\.rpyc:1:\d+$")
        po, _ = po_file(TRANSLATIONS)
        self.write("fr.po", po)
        run = self.jotpo("import", "-o", "fr.rpyc", "c.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        _, slots = read_container(self.read("fr.rpyc"))
        self.assertEqual(slots[2], b"other bytes")
        self.assertCodeTranslated(tree, pickle.loads(zlib.decompress(slots[1])), TRANSLATIONS)


if __name__ == "__main__":
    import unittest
    unittest.main()
