"""End-to-end tests of places: where each string stands decides, over the whole input, whether
export lists it and import changes it; jotpo places shows the decisions, and jotcheck warns of
edits in places that are not text. The scripts are built here from objects of a made-up
module, pickled by Python; Python's pickle reads every script that import writes."""

import os
import pickle
import sys
import types
import zlib

from harness import compressed_script
from test_jotpo import JotpoTestCase
from test_jotpo_game import template_entries

MODULE = "tidewater"


class Thing:
    """An object pickled with its attributes as state, as a script's nodes are."""

    def __init__(self, **attributes):
        self.__dict__.update(attributes)

    def __eq__(self, other):
        return type(self) is type(other) and self.__dict__ == other.__dict__

    def __repr__(self):
        return "%s(%r)" % (type(self).__name__, self.__dict__)


class Code:
    """Code kept as a string: made by calling the class with the code, the file and the line."""

    def __init__(self, source, filename, line):
        self.args = (source, filename, line)

    def __reduce__(self):
        return (Code, self.args)

    def __eq__(self, other):
        return type(self) is type(other) and self.args == other.args


def thing_class(name):
    return type(name, (Thing,), {"__module__": MODULE})


Line, Label, Jump, Menu, Choice, Show, Note, Scene = (
    thing_class(name) for name in ("Line", "Label", "Jump", "Menu", "Choice", "Show", "Note",
                                   "Scene"))
Code.__module__ = MODULE
module = types.ModuleType(MODULE)
for cls in (Line, Label, Jump, Menu, Choice, Show, Note, Scene, Code):
    setattr(module, cls.__name__, cls)
sys.modules[MODULE] = module

SENTENCES = ["The harbour was quiet tonight.", "Did you hear the bell again?",
             "We should light the lamp.", "Nobody has climbed up there in years.",
             "Then it is up to us."]
# Lines a player reads that do not look like prose.
SHORT_LINES = ["ok", "wait", "oh no", "{i}sigh{/i}", "{b}NO!{/b}", "hey [player]", "60",
               "if courage > 2: jump('end')"]
CODE = ["score += 1", "True", "'#cc6600'", ".5", "notify(_(\"Saved.\"))\nsaved = True",
        "seen.add('cave')"]
PICTURES = ["images/bg harbour night.png", "images/mira happy.webp", "images/cg/end 2.png",
            "images/bg pier.jpg", "images/jonas.png"]


def scene(lines, labels=("start",), jumps=(), captions=(), code=(), pictures=(), notes=()):
    return Scene(
        labels=[Label(name=name, block=[Line(who="mira", what=what) for what in lines])
                for name in labels],
        jumps=[Jump(target=target) for target in jumps],
        menu=Menu(prompt="What now?", choices=[Choice(caption=c, condition="True")
                                               for c in captions]),
        code=[Code(source, "game/script.story", n) for n, source in enumerate(code)],
        pictures=[Show(picture=p) for p in pictures],
        notes=[Note(text=t) for t in notes],
        statements=[("say", "mira", what, {}) for what in lines[:3]])


def entries_of(template):
    return {msgid: (references, comments)
            for msgid, references, comments in template_entries(template)}


def scripts_in(folder):
    """The files under an import's output folder, its manifest left aside."""
    return sorted(os.path.relpath(os.path.join(top, name), folder)
                  for top, _, names in os.walk(folder) for name in names
                  if name != ".jotpo-manifest")


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


class PlaceTestCase(JotpoTestCase):
    def export(self, name, *options):
        run = self.jotpo("export", *options, "-o", "-", name)
        self.assertEqual(run.status, 0, run.stderr)
        return entries_of(run.stdout)

    def unpickled(self, name):
        with open(self.path(name), "rb") as f:
            return pickle.loads(zlib.decompress(f.read()))


class PlaceNamesTest(PlaceTestCase):
    def test_each_kind_of_place_has_its_name(self):
        self.write("s.rpyc", compressed_script(scene(SENTENCES, captions=["Leave"], code=["x = 1"],
                                                     pictures=PICTURES[:1])))
        entries = self.export("s.rpyc", "--all")
        cases = [
            ("an attribute of an object", SENTENCES[3], "Line.what"),
            ("an argument of a call", "x = 1", "Code(\u00b7, _, _)"),
            ("a later argument of the same call", "game/script.story", "Code(_, \u00b7, _)"),
            ("an item of a tuple with a tag", SENTENCES[0],
             'Line.what; ("say", _, \u00b7, _)'),
            ("an attribute of objects in a list", "Leave", "Choice.caption"),
            ("a name of the script", "mira", 'Line.who; ("say", \u00b7, _, _)'),
            ("a key of an object's state", "caption", "Choice: attribute name"),
            ("a key of a plain dictionary", "labels", "Scene: attribute name"),
        ]
        for label, text, place in cases:
            with self.subTest(label):
                _, comments = entries[quoted(text)]
                self.assertIn("place: " + place, comments)


class TextPlaceTest(PlaceTestCase):
    def test_a_text_place_lists_every_line_and_code_paths_and_names_none(self):
        self.write("s.rpyc", compressed_script(scene(SENTENCES + SHORT_LINES, code=CODE,
                                                     pictures=PICTURES)))
        entries = self.export("s.rpyc")
        # Every line of dialogue, however short, marked up or code-like.
        for text in SENTENCES + SHORT_LINES:
            self.assertIn(quoted(text), entries, text)
        # No code, no path with blanks, no speaker's name, no label.
        for text in CODE + PICTURES + ["mira", "start", "game/script.story"]:
            self.assertNotIn(quoted(text), entries, text)
        # The same places, one by one, say why.
        run = self.jotpo("places", "s.rpyc")
        self.assertEqual(run.status, 0)
        listing = run.stdout.decode("utf-8").replace("\r\n", "\n")
        self.assertIn("Line.what\n    text, listed: 13 strings, 13 distinct texts; ", listing)
        self.assertIn("Code(\u00b7, _, _)\n    code, not listed: 6 strings, 6 distinct texts; "
                      "6 of 6 non-blank strings read as code or paths\n", listing)
        self.assertIn("Show.picture\n    path, not listed: ", listing)

    def test_the_continue_label_used_as_a_jump_target_keeps_its_name(self):
        # Each "Continue" a string object of its own, as a compiler writes them, so that none
        # is memo-shared with another.
        def word():
            return "".join(["Con", "tinue"])
        labels = ["start", "harbour", "lighthouse", "ending_light", word()]
        tree = scene(SENTENCES, labels=labels, jumps=[word() for _ in range(3)],
                     captions=[word(), "Leave", "Look around", "Go home", "New game"])
        self.write("s.rpyc", compressed_script(tree))
        template = self.jotpo("export", "-o", "s.pot", "s.rpyc")
        self.assertEqual(template.status, 0, template.stderr)
        references, comments = entries_of(self.read("s.pot"))['"Continue"']
        # Only the menu's caption: the label and the jumps that name it are no text.
        self.assertEqual(len(references), 1)
        self.assertIn("place: Choice.caption", comments)
        self.write("fr.po", b'msgid "Continue"\nmsgstr "Weiter"\n')
        run = self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn(b"fr.rpyc: 1 string changed; ", run.stdout)
        tree.menu.choices[0].caption = "Weiter"
        self.assertEqual(self.unpickled("fr.rpyc"), tree)
        run = self.jotpo("places", "s.rpyc")
        self.assertIn("Jump.target\n    identifier, not listed: 3 strings, 1 distinct text; "
                      "only 1 distinct non-blank texts, most of them names that stand in places "
                      "of identifiers\n", run.stdout.decode("utf-8").replace("\r\n", "\n"))

    def test_a_memo_shared_string_is_listed_only_if_every_place_is_text(self):
        shared = "Harbour"
        tree = scene(SENTENCES + [shared], labels=["start", "pier", "tower", "end", shared])
        # One string object, memoised: a line and a label name at once.
        tree.labels[-1].name = tree.labels[0].block[-1].what
        # The same text as a string object of its own, in a line only.
        other = Line(who="mira", what="".join(["Har", "bour"]))
        tree.labels[1].block.append(other)
        self.write("s.rpyc", compressed_script(tree))
        references, _ = self.export("s.rpyc")['"Harbour"']
        self.assertEqual(len(references), 1)
        self.write("fr.po", b'msgid "Harbour"\nmsgstr "Hafen"\n')
        self.assertEqual(self.jotpo("import", "-o", "fr.rpyc", "s.rpyc", "fr.po").status, 0)
        after = self.unpickled("fr.rpyc")
        self.assertEqual((after.labels[-1].name, after.labels[0].block[-1].what,
                          after.labels[1].block[-1].what), ("Harbour", "Harbour", "Hafen"))

    def test_keep_and_drop_take_place_names(self):
        self.write("s.rpyc", compressed_script(scene(SENTENCES, captions=["Leave", "Stay"])))
        cases = [
            ((), SENTENCES + ["Leave", "Stay", "What now?"]),
            (("--drop=Line.what",), ["Leave", "Stay", "What now?"]),
            # A string in two places is dropped when either matches.
            (('--drop=("say", _, \u00b7, _)',), SENTENCES[3:] + ["Leave", "Stay", "What now?"]),
            (("--keep=Label.name", "--drop=Choice.*"), SENTENCES + ["start", "What now?"]),
        ]
        for options, listed in cases:
            with self.subTest(options=options):
                self.assertEqual(sorted(self.export("s.rpyc", *options)),
                                 sorted(quoted(text) for text in listed))


class FolderPlaceTest(PlaceTestCase):
    def setUp(self):
        super().setUp()
        # Alone, b holds two notes that look like identifiers; the folder's other script shows
        # that notes are lines a player reads.
        self.write("game/a.rpyc", compressed_script(scene(SENTENCES, notes=SENTENCES)))
        self.write("game/b.rpyc", compressed_script(scene(SENTENCES[:1], notes=["ok", "hmm"])))
        self.write("game/lib.RPYMC", compressed_script(scene(["A line of the module."] * 1)))
        self.write("game/tl/french/a.rpyc",
                   compressed_script(scene(["La nuit était calme."], notes=["ok"])))

    def test_a_place_is_decided_by_the_whole_folder(self):
        alone = self.export("game/b.rpyc")
        self.assertNotIn('"ok"', alone)
        run = self.jotpo("export", "--exclude=tl/**", "-o", "game.pot", "game")
        self.assertEqual(run.status, 0, run.stderr)
        entries = entries_of(self.read("game.pot"))
        self.assertEqual(entries['"ok"'][0], ["b.rpyc:%s" % entries['"ok"'][0][0].split(":")[1]])
        self.write("fr.po", b'msgid "ok"\nmsgstr "d\'accord"\n')
        run = self.jotpo("import", "--exclude=tl/**", "-o", "out", "game", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(scripts_in(self.path("out")), ["b.rpyc"])
        self.assertEqual([note.text for note in self.unpickled("out/b.rpyc").notes],
                         ["d'accord", "hmm"])
        # Alone, b's notes are too few to tell, and import leaves them as export does.
        run = self.jotpo("import", "-o", "b.fr.rpyc", "game/b.rpyc", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(self.read("b.fr.rpyc"), self.read("game/b.rpyc"))

    def test_compiled_modules_are_scripts_and_exclude_leaves_paths_out(self):
        cases = [
            ((), ["a.rpyc", "b.rpyc", "lib.RPYMC", "tl/french/a.rpyc"]),
            (("--exclude=tl/**",), ["a.rpyc", "b.rpyc", "lib.RPYMC"]),
            (("--exclude=**/a.rpyc",), ["b.rpyc", "lib.RPYMC"]),
            (("--exclude=*.rpyc",), ["lib.RPYMC", "tl/french/a.rpyc"]),
            (("--exclude=tl/*", "--exclude=lib.*"), ["a.rpyc", "b.rpyc", "tl/french/a.rpyc"]),
        ]
        for options, scripts in cases:
            with self.subTest(options=options):
                run = self.jotpo("export", *options, "--all", "-o", "-", "game")
                self.assertEqual(run.status, 0, run.stderr)
                named = {reference.rsplit(":", 1)[0]
                         for references, _ in entries_of(run.stdout).values()
                         for reference in references}
                self.assertEqual(sorted(named), scripts)
                self.assertIn(b" from %d scripts; " % len(scripts), run.stderr)
        # Import leaves the same paths alone.
        self.write("fr.po", b'msgid "ok"\nmsgstr "oui"\n\nmsgid "A line of the module."\n'
                            b'msgstr "Une ligne."\n')
        run = self.jotpo("import", "--all", "--exclude=tl/**", "-o", "out", "game", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(scripts_in(self.path("out")), ["b.rpyc", "lib.RPYMC"])
        self.assertEqual(self.unpickled("out/lib.RPYMC").labels[0].block[0].what, "Une ligne.")


class PlacesCommandTest(PlaceTestCase):
    def test_places_of_the_example(self):
        self.write("script.rpyc", self.read_example())
        run = self.jotpo("places", "script.rpyc")
        self.assertEqual((run.status, run.stderr), (0, b""))
        listing = run.stdout.decode("utf-8").replace("\r\n", "\n")
        self.assertTrue(listing.startswith(
            '("say", _, \u00b7, _)\n'
            "    text, listed: 16 strings, 16 distinct texts; 16 of 16 non-blank strings read "
            "as text\n"
            '    "The harbour was quiet, except for the wind."\n'
            '    "The lamp has been dark for twenty years."\n'
            '    "Und trotzdem h\u00f6re ich jede Nacht die Glocke."\n'
            "{key}\n"
            "    key, not listed: 8 strings, 8 distinct texts; keys of a dictionary\n"), listing)
        self.assertIn("labels[].name\n    identifier, not listed: 6 strings, 6 distinct texts; "
                      "6 of 6 non-blank strings read as other than text\n", listing)
        self.assertIn('characters{}.name\n    undecided, 4 listed by their own look: 4 strings, '
                      '4 distinct texts; only 4 distinct non-blank texts, fewer than 5 to tell\n',
                      listing)
        self.assertTrue(listing.endswith(" with too few strings to tell (each string by its "
                                         "look)\n"), listing[-200:])

    def read_example(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "examples", "script.rpyc"), "rb") as f:
            return f.read()


class CheckPlaceTest(PlaceTestCase):
    def test_an_edit_in_a_place_of_code_is_an_error_naming_the_place(self):
        self.write("s.rpyc", compressed_script(scene(SENTENCES, code=CODE)))
        self.assertEqual(self.run_tool("jotsplit", "s.rpyc").status, 0)
        text_part = self.read("s.TXT")
        self.write("s.TXT", text_part.replace(b"score += 1", b"Punkte += 1", 1)
                   .replace(b"We should light the lamp.", b"Wir sollten die Lampe anz\xc3\xbcnden.", 1))
        run = self.run_tool("jotcheck", "s.TXT")
        self.assertEqual(run.status, 1, run.stdout)
        self.assertIn("error: an expression or code in the place Code(\u00b7, _, _), which the "
                      "game runs: translating it breaks the game".encode("utf-8"), run.stdout)
        self.assertIn(b", 2 edited, 1 error, 0 warnings", run.stdout)
