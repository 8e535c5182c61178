"""End-to-end tests of jotpo with the script's structure: what the default export lists on the
bundled example and what it leaves out, the options that bring strings back or drop them, the
contexts as extracted comments, records that only look like strings (never listed, never
changed), frames of protocol 4 rewritten on import, and the scan as the fallback for a binary
part that is no pickle. Python's pickle and pickletools are the oracles."""

import io
import os
import pickle
import pickletools
import zlib

from harness import (UNDER_LAUNCHER, WINDOWS_PROGRAMS, binunicode_records, compress, pickled,
                     string_record)
from test_jotpo import JotpoTestCase, scanned_strings, translated, with_oracles

EOL = b"\r\n" if UNDER_LAUNCHER else b"\n"
REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXAMPLE = os.path.join(REPO, "examples", "script.rpyc")
NO_CLASS_LEFT_OUT = (b"0 keys, 0 names, 0 identifiers, 0 paths, 0 code, 0 blank, 0 dropped, ")


def binunicode_starts(content):
    """The start offset and text of every BINUNICODE string of a pickle, as pickletools reads
    it: exactly the real strings that jotpo may list and change."""
    return {start: text.decode("utf-8", "surrogatepass")
            for start, _, text in binunicode_records(content)}


def msgids(template):
    """The msgids of a template (header left out), unescaped for the simple texts tested here."""
    ids = []
    for block in template.decode("utf-8").split("\n\n")[1:]:
        lines = block.split("\n")
        at = next(i for i, line in enumerate(lines) if line.startswith("msgid "))
        parts = [lines[at][6:]]
        parts += [line for line in lines[at + 1:] if line.startswith('"')]
        text = "".join(part[1:-1] for part in parts)
        ids.append(text.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\"))
    return ids


def references(template):
    return [int(ref.rsplit(":", 1)[1]) for line in template.decode("utf-8").split("\n")
            if line.startswith("#: ") for ref in line[3:].split(" ")]


def dict_keys(value):
    if isinstance(value, dict):
        return set(value) | {k for v in value.values() for k in dict_keys(v)}
    if isinstance(value, (list, tuple)):
        return {k for item in value for k in dict_keys(item)}
    return set()


class ExampleTestCase(JotpoTestCase):
    def setUp(self):
        super().setUp()
        with open(EXAMPLE, "rb") as f:
            self.compressed = f.read()
        self.content = zlib.decompress(self.compressed)
        self.story = pickle.loads(self.content)
        self.write("script.rpyc", self.compressed)

    def export(self, *options):
        run = self.jotpo("export", *options, "-o", "-", "script.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        return run.stdout, run.stderr

    def statements(self, kind):
        return [s for label in self.story["labels"] for s in label["statements"] if s[0] == kind]

    def dialogue_and_captions(self):
        dialogue = [s[2] for s in self.statements("say")]
        captions = [s[1] for s in self.statements("menu")]
        captions += [c["caption"] for s in self.statements("menu") for c in s[2]]
        return dialogue, captions

    def names_not_to_translate(self):
        """Keys, character ids, label names, images, audio, conditions, jump targets and the
        statements' own names."""
        labels = self.story["labels"]
        names = dict_keys(self.story) | set(self.story["characters"])
        names |= {label["name"] for label in labels}
        names |= {s[1] for s in self.statements("scene")}
        names |= {s[2] for s in self.statements("play")}
        names |= {s[1] for s in self.statements("say")}
        names |= {s[1] for s in self.statements("jump")}
        for menu in self.statements("menu"):
            names |= {c["jump"] for c in menu[2]} | {c["condition"] for c in menu[2]} - {None}
        names |= {s[0] for label in labels for s in label["statements"]}
        return names


class ExampleExportTest(ExampleTestCase):
    def test_the_default_lists_dialogue_and_captions_and_no_name(self):
        template, summary = self.export()
        listed = msgids(template)
        dialogue, captions = self.dialogue_and_captions()
        self.assertEqual(set(dialogue) - set(listed), set())
        self.assertEqual(set(captions) - set(listed), set())
        names = self.names_not_to_translate()
        self.assertIn("audio/waves.ogg", names)
        self.assertIn("courage < 2", names)
        self.assertEqual(set(listed) & names, set())
        # Every string is listed or counted as left out, by class.
        real = binunicode_starts(self.content)
        counts = summary.decode().split("; left out: ")[1].split(", ")
        left_out = sum(int(count.split(" ")[0]) for count in counts)
        self.assertEqual(len(references(template)) + left_out, len(real))
        self.assertTrue(set(references(template)) <= set(real))

    def test_all_lists_every_string_of_the_pickle(self):
        template, summary = self.export("--all")
        real = binunicode_starts(self.content)
        self.assertEqual(sorted(references(template)), sorted(real))
        self.assertEqual(set(msgids(template)), set(real.values()))
        self.assertIn(b"; left out: " + NO_CLASS_LEFT_OUT, summary)

    @with_oracles
    def test_contexts_are_extracted_comments_that_gettext_keeps(self):
        for options in ((), ("--all",)):
            with self.subTest(options=options):
                template, _ = self.export(*options)
                self.write("script.pot", template)
                self.assertEqual(self.oracle("msgcat", "--no-wrap", "script.pot").stdout, template)
                self.oracle("msginit", "--no-translator", "-l", "fr", "-i", "script.pot",
                            "-o", "fr.po")
                self.oracle("msgfmt", "--check", "-o", os.devnull, "fr.po")
                os.remove(self.path("fr.po"))
        template, _ = self.export()
        self.assertIn('#. labels[0].statements[3]: ("say", "mira", ·, {…})\n#: script.rpyc:786\n'
                      'msgid "The lamp has been dark for twenty years."\n'.encode(), template)
        self.assertIn(b'#. labels[0].statements[8][2][0].caption\n#: script.rpyc:1197\n'
                      b'msgid "Climb the lighthouse \xf0\x9f\x97\xbc"\n', template)
        template, _ = self.export("--all")
        self.assertIn(b'#. labels[1].name\n#. labels[3].statements[2]: ("jump", \xc2\xb7)\n'
                      b'#: script.rpyc:1240\nmsgid "lighthouse"\n', template)

    def test_options_bring_classes_back_and_select_by_context(self):
        dialogue, captions = self.dialogue_and_captions()
        labels = [label["name"] for label in self.story["labels"]]
        cases = [
            # "mira" is a key of the characters as well as an id: its class is key.
            (["--include=identifier"], ["bg pier", "start", "fade"] + dialogue,
             ["mira", "audio/waves.ogg", "courage < 2", "caption"]),
            (["--include", "path,code"], ["audio/waves.ogg", "courage < 2"] + dialogue,
             ["mira", "caption", "start"]),
            (["--include=key"], ["caption", "statements", "mira"], ["audio/waves.ogg", "start"]),
            # A keep pattern brings back a string of any class, and only where it matches.
            (["--keep", "labels\\[*\\].name"], labels + dialogue, ["mira", "bg pier"]),
            # A drop pattern removes even text; it wins over --keep and --all.
            (["--drop=*.caption"], dialogue, captions[1:]),
            (["--keep=*.caption", "--drop", "*.caption"], dialogue, captions[1:]),
            (["--all", "--drop=*: key", "--drop=characters.*"], ["start", "bg pier"],
             ["caption", "mira", "Mira", "Jonas Müller"]),
        ]
        for options, present, absent in cases:
            with self.subTest(options=options):
                template, summary = self.export(*options)
                listed = set(msgids(template))
                self.assertEqual(set(present) - listed, set())
                self.assertEqual(set(absent) & listed, set())
        _, summary = self.export("--include=identifier,path,code,key,name,blank")
        self.assertIn(b"; left out: " + NO_CLASS_LEFT_OUT, summary)
        _, summary = self.export("--drop=*")
        self.assertRegex(summary, rb"^standard output: 0 strings in 0 entries; left out: 0 keys, "
                         rb"0 names, 0 identifiers, 0 paths, 0 code, 0 blank, \d+ dropped, ")

    def test_a_string_used_more_often_than_kept_says_how_many_more(self):
        self.write("many.bin", pickled(["Hello there."] * 40))
        run = self.jotpo("export", "-o", "-", "many.bin")
        self.assertEqual(run.status, 0)
        comments = [line for line in run.stdout.decode().split("\n") if line.startswith("#. ")]
        # At most 8 notes per entry, whatever the reader keeps of the string's places; the
        # places' name is one of them.
        self.assertEqual(comments, ["#. place: []"] + ["#. [%d]" % i for i in range(7)] +
                         ["#. and 33 more uses in 1 script"])


class ExampleImportTest(ExampleTestCase):
    def test_import_changes_what_an_export_with_the_same_selection_lists(self):
        self.write("fr.po", b'msgid "The lamp has been dark for twenty years."\n'
                            b'msgstr "La lampe est \xc3\xa9teinte."\n\n'
                            b'msgid "bg pier"\nmsgstr "bg quai"\n')
        lamp = {"The lamp has been dark for twenty years.": "La lampe est éteinte."}
        cases = [
            # The default export lists the line, not the image's name: neither does import.
            ((), lamp),
            # A team that exported with --all (or brought a class back) may translate a name.
            (("--all",), dict(lamp, **{"bg pier": "bg quai"})),
            (("--include=identifier",), dict(lamp, **{"bg pier": "bg quai"})),
            (("--keep=(\"scene\", ·, _)",), dict(lamp, **{"bg pier": "bg quai"})),
            (("--drop=*statements[[]3]*",), {}),
        ]
        for options, translations in cases:
            with self.subTest(options=options):
                run = self.jotpo("import", *options, "-o", "fr.rpyc", "script.rpyc", "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                changed = len(translations)
                self.assertIn(b"fr.rpyc: %d string%s changed; " % (changed,
                                                                  b"" if changed == 1 else b"s"),
                              run.stdout)
                self.assertEqual(self.unpickled("fr.rpyc"), translated(self.story, translations))
                # The export with the same options lists exactly the texts that changed.
                listed = set(msgids(self.jotpo("export", *options, "-o", "-",
                                               "script.rpyc").stdout))
                self.assertEqual({"The lamp has been dark for twenty years.", "bg pier"} & listed,
                                 set(translations))


class NonsenseRecordTest(JotpoTestCase):
    """Bytes objects whose contents look like string records (0x58 and a small length)."""

    def story(self):
        return {"blob": b"X\x05\x00\x00\x00Hello", "more": [b"\x00X\x03\x00\x00\x00Ahoy!"],
                "line": "Hello, sailor.", "again": "Ahoy there, Mira."}

    def test_never_listed_and_never_changed(self):
        story = self.story()
        content = pickled(story, protocol=3)
        self.assertIn("Hello", scanned_strings(content))  # the scan takes it for a string
        self.assertIn("Aho", scanned_strings(content))
        self.write("game.rpyc", compress(content))
        run = self.jotpo("export", "--all", "-o", "game.pot", "game.rpyc")
        self.assertEqual((run.status, run.stderr), (0, b""))
        template = self.read("game.pot")
        self.assertEqual(sorted(references(template)), sorted(binunicode_starts(content)))
        self.assertNotIn("Hello", msgids(template))
        self.assertNotIn("Aho", msgids(template))
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Bonjour"\n\nmsgid "Aho"\nmsgstr "Ohe"\n\n'
                            b'msgid "Hello, sailor."\nmsgstr "Bonjour, marin."\n')
        run = self.jotpo("import", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(run.stdout, b"fr.rpyc: 1 string changed; from fr.po, 3 entries: 1 "
                         b"translated and applied, 0 untranslated, 0 fuzzy skipped, 2 not found "
                         b"in game.rpyc, 0 obsolete ignored" + EOL)
        expected = dict(story, line="Bonjour, marin.")
        self.assertEqual(self.unpickled("fr.rpyc"), expected)

    def test_edits_of_a_text_part_that_a_template_cannot_carry_are_warned_of(self):
        content = pickled(self.story(), protocol=3)
        self.write("game.rpyc", compress(content))
        self.assertEqual(self.run_tool("jotsplit", "game.rpyc").status, 0)
        text_part = self.read("game.TXT")
        for old, new in ((b"\r\nHello\r\n", b"\r\nBonjour\r\n"),
                         (b"\r\nline\r\n", b"\r\nligne\r\n"),
                         (b"\r\nHello, sailor.\r\n", b"\r\nBonjour, marin.\r\n")):
            self.assertEqual(text_part.count(old), 1)
            text_part = text_part.replace(old, new)
        self.write("game.TXT", text_part)
        run = self.jotpo("export", "--from-text-part=game.TXT", "-o", "fr.po", "game.rpyc")
        self.assertEqual(run.status, 0)
        lines = text_part.split(b"\r\n")
        line_of = {text: lines.index(text) for text in (b"Bonjour", b"ligne")}  # 0-based text

        def warning(text, message):
            return b"jotpo: game.TXT:%d: warning: %s" % (line_of[text], message) + EOL
        self.assertEqual(run.stderr, b"".join(sorted([
            warning(b"Bonjour", b"this record is not a string of the script: its bytes are other "
                    b"data; its edit is not carried over"),
            warning(b"ligne", b"the string is not listed (a dictionary key); its edit is not "
                    b"carried over (see --include, --keep, --drop)")],
            key=lambda w: int(w.split(b":")[2]))))
        self.assertIn(b'msgid "Hello, sailor."\nmsgstr "Bonjour, marin."\n', self.read("fr.po"))


class FrameTest(JotpoTestCase):
    """Protocol 4 pickles: strings of 256 bytes and more are BINUNICODE, inside frames of about
    64 KiB whose 8-byte length fields an import must rewrite."""

    def story(self):
        lines = ["Line %04d: %s" % (i, "the sea was grey and the wind was cold. " * 7)
                 for i in range(600)]
        return {"lines": lines, "short": ["Yes", "No"], "numbers": list(range(50))}

    def test_translations_of_other_lengths_keep_every_frame_loadable(self):
        story = self.story()
        content = pickled(story, protocol=4)
        frames = [pos for opcode, _, pos in pickletools.genops(content) if opcode.name == "FRAME"]
        self.assertGreaterEqual(len(frames), 3)
        self.write("game.rpyc", compress(content))
        lines = story["lines"]
        # Longer, shorter, in the first frame, in the last, and several in one frame.
        translations = {lines[0]: "Court.", lines[1]: lines[1] * 3, lines[300]: "x" * 4000,
                        lines[301]: "", lines[302]: "Ligne " + "é" * 300, lines[-1]: "Fin."}
        po = b"".join(b'msgid "%s"\nmsgstr "%s"\n\n' % (k.encode(), v.encode())
                      for k, v in translations.items())
        self.write("fr.po", po)
        run = self.jotpo("import", "-o", "fr.rpyc", "game.rpyc", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertIn(b"fr.rpyc: 5 strings changed; from fr.po, 6 entries: 5 translated and "
                      b"applied, 1 untranslated, ", run.stdout)
        data = zlib.decompress(self.read("fr.rpyc"))
        expected = translated(story, translations)
        self.assertEqual(pickle.loads(data), expected)
        self.assertEqual(pickle._Unpickler(io.BytesIO(data)).load(), expected)
        # And the template of the translated script lists the translations where they stand.
        self.assertEqual(self.jotpo("export", "-o", "fr.pot", "fr.rpyc").status, 0)
        listed = msgids(self.read("fr.pot"))
        self.assertIn("Court.", listed)
        self.assertIn(lines[1] * 3, listed)


class FallbackTest(JotpoTestCase):
    def test_a_binary_part_that_is_no_pickle_lists_every_record(self):
        binary = b"((" + string_record("Hello") + b"junk" + string_record("start")
        self.write("part.bin", binary)
        run = self.jotpo("export", "part.bin")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(run.stdout, b"part.bin: not read as a pickle (at offset 0000000C, "
                         b"LONG_BINGET: memo entry 1483435637 was never stored); every string record "
                         b"is listed, whatever it holds" + EOL +
                         b"part.pot: 2 strings in 2 entries; left out: 0 empty, 0 not valid "
                         b"UTF-8, 0 holding a NUL byte" + EOL)
        self.assertEqual(msgids(self.read("part.pot")), ["Hello", "start"])
        self.assertNotIn(b"#. ", self.read("part.pot"))
        self.write("fr.po", b'msgid "start"\nmsgstr "debut"\n')
        run = self.jotpo("import", "-o", "fr.rpyc", "part.bin", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertEqual(zlib.decompress(self.read("fr.rpyc")),
                         b"((" + string_record("Hello") + b"junk" + string_record("debut"))


class FolderTest(JotpoTestCase):
    def test_each_script_of_a_folder_is_read_as_its_own_pickle(self):
        nonsense = pickled({"blob": b"X\x05\x00\x00\x00Hello", "line": "Hello, sailor."},
                           protocol=3)
        framed_story = FrameTest.story(self)
        framed = pickled(framed_story, protocol=4)
        broken = b"((" + string_record("Hello") + b"junk"
        self.write("game/a.rpyc", compress(nonsense))
        self.write("game/b/framed.rpyc", compress(framed))
        self.write("game/c.rpyc", compress(broken))
        run = self.jotpo("export", "-o", "game.pot", "game")
        self.assertEqual((run.status, run.stderr), (0, b""))
        c_name = b"game\\c.rpyc" if WINDOWS_PROGRAMS else b"game/c.rpyc"
        lines = run.stdout.split(EOL)
        self.assertEqual(lines[0], c_name + b": not read as a pickle (at offset 0000000C, "
                         b"LONG_BINGET: the data ends inside its argument); every string record "
                         b"is listed, whatever it holds")
        self.assertRegex(lines[1], rb"^game.pot: 602 strings in 602 entries from 3 scripts; left "
                         rb"out: 2 keys, 0 names, 0 identifiers, 0 paths, 0 code, 0 blank, "
                         rb"0 dropped, 0 empty, 0 not valid UTF-8, 0 holding a NUL byte$")
        template = self.read("game.pot")
        hello = template.split(b'\nmsgid "Hello"\n')[0].rsplit(b"\n\n", 1)[1]
        self.assertEqual(hello, b"#: c.rpyc:7")  # the bytes object in a.rpyc is not listed
        lines_of_story = framed_story["lines"]
        self.write("fr.po", b'msgid "Hello"\nmsgstr "Bonjour"\n\nmsgid "%s"\nmsgstr "Court."\n' %
                   lines_of_story[200].encode())
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""))
        self.assertFalse(os.path.exists(self.path("out/a.rpyc")))  # nothing real changed in it
        data = zlib.decompress(self.read("out/b/framed.rpyc"))
        expected = translated(framed_story, {lines_of_story[200]: "Court."})
        self.assertEqual(pickle.loads(data), expected)
        self.assertEqual(pickle._Unpickler(io.BytesIO(data)).load(), expected)
        self.assertEqual(zlib.decompress(self.read("out/c.rpyc")),
                         b"((" + string_record("Bonjour") + b"junk")


if __name__ == "__main__":
    import unittest
    unittest.main()
