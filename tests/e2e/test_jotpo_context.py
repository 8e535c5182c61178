"""End-to-end tests of what a template tells a translator and the editors: the text said before
a string and its speaker as extracted comments, at most 8 of them per entry however often a text
is used in a game, the references as --add-location asks, and the header that gettext's
msginit and msgfmt take without a warning. Scripts and folders are generated here with Python's
pickle; gettext's tools are the oracles."""

import os
import pickle
import zlib

from harness import compressed_script
from test_jotpo import EOL, JotpoTestCase, with_oracles
from test_jotpo_game import template_entries


def said(who, what):
    """A line of dialogue as a node that names its speaker."""
    return {"who": who, "what": what, "interact": True}


LONG_LINE = ("The lighthouse keeper counted the steps again, one hundred and twelve, "
             "and still the lamp would not burn.")


class PreviousAndSpeakerTest(JotpoTestCase):
    def export(self, content, *options):
        self.write("scene.rpyc", compressed_script(content))
        run = self.jotpo("export", *options, "-o", "-", "scene.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        # The places' names are tested with the places (test_jotpo_places.py).
        return {msgid: [line for line in comments if not line.startswith("place: ")]
                for msgid, _, comments in template_entries(run.stdout)}

    def test_the_line_before_and_the_speaker_of_a_sequence_of_statements(self):
        entries = self.export({"labels": [
            {"name": "pier", "block": [
                said("mira", "Wait."),
                said(None, "The wind turned.\nRain came."),
                said("jonas", LONG_LINE),
                {"menu": "Where now?", "items": [{"caption": "Up"}, {"caption": "Down"}]},
                said("mira", "Up it is."),
            ]},
            {"name": "top", "block": [said("haru", "Wait.")]},
        ]})
        self.assertEqual(entries, {
            '"Wait."': ["speaker: mira", "labels[0].block[0].what", "labels[1].block[0].what"],
            '""\n"The wind turned.\\n"\n"Rain came."': ['previous: "Wait."',
                                                   "labels[0].block[1].what"],
            '"%s"' % LONG_LINE: ['previous: "The wind turned.\\nRain came."', "speaker: jonas",
                                 "labels[0].block[2].what"],
            # Shortened to 60 characters; the speaker is never the line said before.
            '"Where now?"': ['previous: "%s…"' % LONG_LINE[:60], "labels[0].block[3].menu"],
            # A list of its own: the first choice has nothing before it there.
            '"Up"': ["labels[0].block[3].items[0].caption"],
            '"Down"': ['previous: "Up"', "labels[0].block[3].items[1].caption"],
            # After a menu comes its last choice.
            '"Up it is."': ['previous: "Down"', "speaker: mira", "labels[0].block[4].what"],
        })

    def test_statements_as_tuples_name_no_speaker_and_memo_does_not_reorder(self):
        # A tuple's items are placed once all are read, and a repeated text is fetched from the
        # memo: the previous text follows the order of the texts in the stream all the same.
        again = "Again?"
        entries = self.export({"block": [
            ("say", "mira", again), ("menu", "Go?", [("Yes", "go"), ("No", "stay")]),
            ("say", "jonas", again), ("say", "mira", "Then stay."),
        ]})
        self.assertEqual(entries["\"Go?\""],
                         ['previous: "Again?"', 'block[1]: ("menu", ·, […])'])
        self.assertEqual(entries["\"Yes\""], ['block[1][2][0]: (·, "go")'])
        self.assertEqual(entries["\"Again?\""],
                         ['block[0]: ("say", "mira", ·)', 'block[2]: ("say", "jonas", ·)'])
        self.assertEqual(entries["\"Then stay.\""],
                         ['previous: "No"', 'block[3]: ("say", "mira", ·)'])

    def test_strings_outside_a_list_have_no_previous_text(self):
        entries = self.export({"title": "The Beacon", "credits": {"music": "Sea Songs",
                                                                  "art": "Harbour Lights"}})
        self.assertEqual(entries, {'"The Beacon"': ["title"], '"Sea Songs"': ["credits.music"],
                                   '"Harbour Lights"': ["credits.art"]})


class NotesCapTest(JotpoTestCase):
    """A folder in which one text is used thousands of times."""

    SCRIPTS = 5
    LINES = 1200

    def setUp(self):
        super().setUp()
        self.uses = 0
        for k in range(self.SCRIPTS):
            block = []
            for i in range(self.LINES):
                if i % 2:
                    # Scripts 0 and 1 hold one string used again through the memo; the others
                    # a string record of their own for every use.
                    block.append(said("mira", "..." if k < 2 else "".join([".", "..", ""])))
                    self.uses += 1
                else:
                    block.append(said(None, "Line %d of scene %d." % (i, k)))
            self.write("game/scene%d.rpyc" % k, compressed_script({"block": block}))

    def test_at_most_eight_notes_then_the_uses_left_and_their_scripts(self):
        run = self.jotpo("export", "-o", "game.pot", "game")
        self.assertEqual(run.status, 0, run.stderr)
        entries = {msgid: (refs, comments)
                   for msgid, refs, comments in template_entries(self.read("game.pot"))}
        references, comments = entries['"..."']
        # One reference per string record: one in each of the first two scripts.
        self.assertEqual(len(references), 2 + (self.SCRIPTS - 2) * self.LINES // 2)
        # The places' name takes one of the 8 lines.
        places = ["block[%d].what" % i for i in range(1, 10, 2)]
        self.assertEqual(comments, ['previous: "Line 0 of scene 0."', "speaker: mira",
                                    "place: block[].what"] + places +
                         ["and %d more uses in %d scripts" % (self.uses - 5, self.SCRIPTS)])
        for msgid, (_, comments) in entries.items():
            self.assertLessEqual(len(comments), 9, msgid)
        # A single script alike.
        run = self.jotpo("export", "--add-location=never", "-o", "-", "game/scene3.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertIn(b'\n#. block[9].what\n#. and %d more uses in 1 script\nmsgid "..."\n'
                      % (self.LINES // 2 - 5), run.stdout)


class AddLocationTest(JotpoTestCase):
    @with_oracles
    def test_full_file_and_never(self):
        # Two string records of one text (not the same object, so not memoised).
        self.write("game/a.rpyc", compressed_script({"block": [said("mira", "Yes"),
                                                                said("mira", "No"),
                                                                said("jonas", "".join(["Y", "es"]))]}))
        self.write("game/b b.rpyc", compressed_script({"block": [said("haru", "Yes")]}))
        outputs = {}
        for form in ("full", "file", "never", None):
            name = "%s.pot" % form
            options = ["--add-location=" + form] if form else []
            run = self.jotpo("export", *options, "-o", name, "game")
            self.assertEqual((run.status, run.stderr), (0, b""))
            outputs[form] = self.read(name)
            # gettext reads it back to the same bytes.
            self.assertEqual(self.oracle("msgcat", "--no-wrap", name).stdout, outputs[form])
        self.assertEqual(outputs[None], outputs["full"])
        yes = {form: [refs for msgid, refs, _ in template_entries(data) if msgid == '"Yes"'][0]
               for form, data in outputs.items()}
        a_yes = [ref for ref in yes["full"] if ref.startswith("a.rpyc:")]
        self.assertEqual(len(a_yes), 2)
        self.assertEqual(yes["file"], ["a.rpyc", "\u2068b b.rpyc\u2069"])
        self.assertEqual(yes["never"], [])
        self.assertNotIn(b"\n#: ", outputs["never"])
        # Only the references differ.
        def without_references(data):
            return [line for line in data.split(b"\n") if not line.startswith(b"#: ")]
        self.assertEqual(without_references(outputs["file"]), without_references(outputs["full"]))
        self.assertEqual(without_references(outputs["never"]),
                         without_references(outputs["full"]))
        # A translation of a template without references imports as any other.
        self.write("fr.po", outputs["never"].replace(b'msgid "Yes"\nmsgstr ""',
                                                     b'msgid "Yes"\nmsgstr "Oui"'))
        run = self.jotpo("import", "-o", "game-fr", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        with open(self.path("game-fr/b b.rpyc"), "rb") as f:
            self.assertEqual(pickle.loads(zlib.decompress(f.read())),
                             {"block": [said("haru", "Oui")]})


class HeaderTest(JotpoTestCase):
    def header(self, data):
        text = data.decode("utf-8").split("\n\n")[0]
        return [line[1:-3] for line in text.split("\n")[2:]]

    @with_oracles
    def test_msginit_and_msgfmt_take_it_without_a_warning(self):
        self.write("game/a.rpyc", compressed_script({"block": [said("mira", "Yes")]}))
        for options in ([], ["--source-language=de"]):
            with self.subTest(options=options):
                run = self.jotpo("export", *options, "-o", "game.pot", "game")
                self.assertEqual((run.status, run.stderr), (0, b""))
                init = self.oracle("msginit", "--no-translator", "--locale=fr", "-i", "game.pot",
                                   "-o", "fr.po")
                self.assertEqual(init.stderr, b"Created fr.po.\n")
                check = self.oracle("msgfmt", "--check", "--statistics", "-o", os.devnull,
                                    "fr.po")
                self.assertEqual(check.stderr, b"0 translated messages, 1 untranslated message.\n")
                header = self.header(self.read("fr.po"))
                self.assertIn("Language: fr", header)
                self.assertEqual("X-Source-Language: de" in header, bool(options))
                os.remove(self.path("fr.po"))

    def test_every_field_in_xgettext_order_and_the_source_language(self):
        self.write("game/a.rpyc", compressed_script({"block": [said("mira", "Yes")]}))
        self.write("game/sub/b.rpyc", compressed_script({"block": [said("mira", "No")]}))
        self.write("game/c.RPYC", compressed_script({"block": [said("mira", "Maybe")]}))
        # The newest script gives the date, whichever it is in the folder's order.
        for name, seconds in (("a.rpyc", 1700000000), ("sub/b.rpyc", 1767225599),
                              ("c.RPYC", 1767225500)):
            os.utime(self.path("game/" + name), (0, seconds))
        expected = [
            "Project-Id-Version: game",
            "Report-Msgid-Bugs-To: ",
            "POT-Creation-Date: 2025-12-31 23:59+0000",
            "PO-Revision-Date: YEAR-MO-DA HO:MI+ZONE",
            "Last-Translator: FULL NAME <EMAIL@ADDRESS>",
            "Language-Team: LANGUAGE <LL@li.org>",
            "Language: ",
            "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=UTF-8",
            "Content-Transfer-Encoding: 8bit",
            "X-Generator: jotpo 1.1",
        ]
        cases = [
            ([], {}, expected),
            (["--source-language", "pt_BR"], {}, expected + ["X-Source-Language: pt_BR"]),
            ([], {"SOURCE_DATE_EPOCH": "0"},
             [line if not line.startswith("POT-") else "POT-Creation-Date: 1970-01-01 00:00+0000"
              for line in expected]),
        ]
        for options, env, header in cases:
            with self.subTest(options=options, env=env):
                run = self.jotpo("export", *options, "-o", "game.pot", "game", env=env)
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertEqual(self.header(self.read("game.pot")), header)
        # The same game gives the same template: copied elsewhere with its times, it exports
        # to the same bytes.
        first = self.read("game.pot")
        os.rename(self.path("game"), self.path("copy"))
        run = self.jotpo("export", "-o", "copy.pot", "copy", env={"SOURCE_DATE_EPOCH": "0"})
        self.assertEqual(run.status, 0)
        self.assertEqual(self.read("copy.pot"), first.replace(b"Version: game", b"Version: copy"))
