"""The generated game folders shaped like real games (tools/make_realistic_game.py): the same seed
gives the same bytes, every script loads with pickle, the labels name every string, the shapes
that a selection gets wrong are there; and tools/measure_selection.py counts by text."""

import json
import os
import pickle
import pickletools
import subprocess
import sys
import textwrap
import zlib

from harness import ToolTestCase

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
GENERATOR = os.path.join(REPO, "tools", "make_realistic_game.py")
MEASURE = os.path.join(REPO, "tools", "measure_selection.py")

sys.path.insert(0, os.path.join(REPO, "tools"))
import make_realistic_game as game  # noqa: E402  (installs the engine's modules for pickle)


def generate(directory, *args):
    subprocess.run([sys.executable, GENERATOR, directory, *args], check=True,
                   stdout=subprocess.DEVNULL)


def tree_files(directory):
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, directory).replace(os.sep, "/")] = f.read()
    return found


def string_records(content):
    """Every string record of a pickle, with whether it is read again through the memo."""
    texts, memo, fetched = [], {}, set()
    last = None
    for opcode, argument, _ in pickletools.genops(content):
        if opcode.name == "BINUNICODE":
            texts.append(argument)
            last = argument
        elif opcode.name in ("BINPUT", "LONG_BINPUT"):
            memo[argument] = last
        elif opcode.name in ("BINGET", "LONG_BINGET") and isinstance(memo.get(argument), str):
            fetched.add(memo[argument])
        if opcode.name not in ("BINUNICODE", "BINPUT", "LONG_BINPUT"):
            last = None
    return texts, fetched


class GeneratorTest(ToolTestCase):
    def test_the_same_seed_gives_the_same_bytes_and_another_seed_other_bytes(self):
        generate(self.path("one/game"), "--seed", "7", "--scripts", "3")
        generate(self.path("two/game"), "--seed", "7", "--scripts", "3")
        generate(self.path("three/game"), "--seed", "8", "--scripts", "3")
        generate(self.path("four/game"), "--seed", "7", "--scripts", "3",
                 "--labels", self.path("four/elsewhere.json"))
        one, two = tree_files(self.path("one")), tree_files(self.path("two"))
        self.assertEqual(sorted(one), ["game.labels.json", "game/chapters/chapter1.rpyc",
                                       "game/chapters/chapter2.rpyc",
                                       "game/chapters/chapter3.rpyc", "game/helpers.rpymc",
                                       "game/options.rpyc", "game/screens.rpyc",
                                       "game/script.rpyc", "game/testcases.rpyc",
                                       "game/tl/french/chapters/chapter1.rpyc",
                                       "game/tl/french/common.rpyc"])
        self.assertEqual(one, two)
        four = tree_files(self.path("four"))
        self.assertEqual(four.pop("elsewhere.json"), one["game.labels.json"])
        self.assertEqual(four, {path: data for path, data in one.items()
                                if path != "game.labels.json"})
        three = tree_files(self.path("three"))
        self.assertNotEqual(three["game/chapters/chapter1.rpyc"],
                            one["game/chapters/chapter1.rpyc"])
        self.assertNotEqual(three["game.labels.json"], one["game.labels.json"])

    def test_every_script_loads_and_every_string_has_a_label(self):
        generate(self.path("game"), "--seed", "3")
        with open(self.path("game.labels.json"), encoding="utf-8") as f:
            labels = json.load(f)
        files = tree_files(self.path("game"))
        self.assertEqual(sorted(files), sorted(labels["scripts"]))
        for path, data in files.items():
            with self.subTest(path=path):
                self.assertEqual(data[:2], b"\x78\x9c")  # zlib at level 6
                content = zlib.decompress(data)
                self.assertEqual(content[:2], b"\x80\x02")  # pickle protocol 2
                loaded = pickle.loads(content)
                _, nodes = loaded
                self.assertTrue(nodes)
                for node in nodes:
                    self.assertTrue(type(node).__module__.startswith("fablet."))
                labelled = {s["text"] for s in labels["strings"]
                            if s["file"] == path and not s["in_code"]}
                texts, _ = string_records(content)
                self.assertEqual(set(texts) - labelled, set())
                self.assertEqual(labelled - set(texts), set())
                # Each label's offsets name the string record that holds it (itself, or the code
                # it is a literal of), so references can be judged by place.
                for string in labels["strings"]:
                    if string["file"] != path:
                        continue
                    self.assertTrue(string["offsets"], string)
                    for offset in string["offsets"]:
                        length = int.from_bytes(content[offset - 4:offset], "little")
                        self.assertEqual(content[offset - 5:offset - 4], b"X")
                        held = content[offset:offset + length].decode("utf-8")
                        if string["in_code"]:
                            self.assertIn(string["text"],
                                          [value for value, _ in game.code_literals(held)])
                        else:
                            self.assertEqual(held, string["text"])

    def test_the_shapes_that_mislead_a_selection_are_there(self):
        generate(self.path("game"), "--seed", "5", "--scripts", "2")
        with open(self.path("game.labels.json"), encoding="utf-8") as f:
            labels = json.load(f)
        kinds = {}
        for string in labels["strings"]:
            kinds.setdefault(string["text"], set()).add((string["kind"], string["in_code"]))
        cases = [
            ("Continue", ("label", False)), ("Continue", ("caption", False)),
            ("Continue", ("marked_literal", True)),
            ("ok", ("dialogue", False)), ("60", ("dialogue", False)),
            ("{a=https://example.org}link{/a}", ("dialogue", False)),
            ("hey [player]", ("dialogue", False)), ("Я тоже её слышу.", ("dialogue", False)),
            ("{i}Leave{/i}", ("caption", False)), ("start game", ("caption", False)),
            ("Mira", ("character_name_literal", True)), ("Mira", ("speaker_name", False)),
            ("Back", ("marked_literal", True)), ("Back", ("translation_source", False)),
            ("Use \\ to open the map", ("marked_literal", True)),
            ("#c8ffc8", ("literal_other", True)),
            ('Person("Mira", color="#c8ffc8")', ("code", False)),
            ('_("Back")', ("code", False)), ("modal", ("setting", False)),
            ("audio/sea waves.ogg", ("literal_other", True)),
            ('"audio/sea waves.ogg"', ("code", False)),
            ("images/bg harbour night.png", ("path", False)),
            ("bg harbour night", ("image", False)),
            ('sound "bell.ogg" loop', ("statement", False)), ("panel:", ("statement", False)),
            ("if courage > 2: jump('end')", ("code", False)),
            ("game/chapters/chapter1.story", ("source_file", False)),
            ("Retour", ("translation", False)), ("what", ("attribute", False)),
            ("french", ("language", False)),
        ]
        for text, kind in cases:
            with self.subTest(text=text, kind=kind):
                self.assertIn(kind, kinds.get(text, set()))
        self.assertNotIn((" coins", True), {(s["text"], s["in_code"]) for s in labels["strings"]})
        modules = [s for s in labels["strings"] if s["file"].endswith(".rpymc") and s["visible"]]
        self.assertGreaterEqual(len(modules), 5)

        # The memo shares attribute names, source names and at least one line of dialogue.
        with open(self.path("game/chapters/chapter1.rpyc"), "rb") as f:
            texts, fetched = string_records(zlib.decompress(f.read()))
        dialogue = {s["text"] for s in labels["strings"]
                    if s["file"] == "chapters/chapter1.rpyc" and s["kind"] == "dialogue"}
        self.assertIn("src", fetched)
        self.assertIn("game/chapters/chapter1.story", fetched)
        self.assertTrue(fetched & dialogue)
        self.assertEqual(texts.count("src"), 1)


FAKE_JOTPO = textwrap.dedent(r'''
    import sys
    args = sys.argv[1:]
    if "--exclude" in args:
        sys.stderr.write("jotpo: unknown option '--exclude'\n")
        sys.exit(2)
    with open(sys.argv[1 + args.index("-o") + 1], "w", encoding="utf-8") as f:
        f.write(open(LISTED, encoding="utf-8").read())
    print("fake.pot: listed")
''')

LISTED_PO = r'''# a comment
msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"

#. labels[0]
#: script.rpyc:10
#: script.rpyc:99
msgid "ok"
msgstr ""

msgctxt "offset 40"
msgid "Say \"hi\" to [player]"
msgstr ""

msgid ""
"Thanks for playing!\n"
"See you soon."
msgstr ""

#: <FSI>day one.rpyc<PDI>:7
msgid "Use \\ to open the map"
msgstr ""

msgid "\303\251t\xc3\xa9 panel:"
msgstr ""

#: script.rpyc:50
msgid "panel:"
msgstr ""

msgid "nowhere"
msgstr ""

#~ msgid "Continue"
#~ msgstr ""
'''.replace("<FSI>", "\u2068").replace("<PDI>", "\u2069")


class MeasureTest(ToolTestCase):
    def test_recall_and_precision_by_text_with_escapes_and_exclusions(self):
        labels = {"visible_kinds": ["dialogue", "marked_literal"], "strings": [
            {"file": file, "text": text, "kind": kind, "visible": visible,
             "in_code": in_code, "count": 1, "offsets": offsets}
            for file, text, kind, visible, in_code, offsets in [
                ("script.rpyc", "ok", "dialogue", True, False, [10, 30]),
                ("script.rpyc", 'Say "hi" to [player]', "marked_literal", True, True, []),
                ("script.rpyc", "Thanks for playing!\nSee you soon.", "marked_literal", True,
                 True, []),
                ("day one.rpyc", "Use \\ to open the map", "marked_literal", True, True, [7]),
                ("script.rpyc", "Continue", "dialogue", True, False, []),
                ("script.rpyc", "été panel:", "statement", False, False, []),
                ("script.rpyc", "panel:", "statement", False, False, [50]),
                ("tl/french/common.rpyc", "Retour", "dialogue", True, False, [5]),
            ]]}
        self.write("labels.json", json.dumps(labels).encode())
        self.write("listed.po", LISTED_PO.encode())
        self.write("fake-jotpo", ("#!%s\nLISTED = %r\n%s" % (
            sys.executable, self.path("listed.po"), FAKE_JOTPO)).encode())
        os.chmod(self.path("fake-jotpo"), 0o755)
        os.makedirs(self.path("game"))

        def measure(*args):
            completed = subprocess.run(
                [sys.executable, MEASURE, self.path("game"), self.path("labels.json"),
                 "--jotpo", self.path("fake-jotpo"), *args], capture_output=True, check=False)
            self.assertEqual(completed.returncode, 0, completed.stderr)
            return completed.stdout.decode("utf-8").splitlines(), completed.stderr

        out, err = measure()
        self.assertEqual(err, b"")
        self.assertIn("recall: 0.667 (4 of 6 visible texts listed)", out)
        self.assertIn("precision: 0.571 (4 of 7 listed texts visible)", out)
        self.assertIn("  %-24s %4d" % ("statement", 2), out)
        self.assertIn("  %-24s %4d" % ("(in no label)", 1), out)
        # By place: ok at 10 and the literal in "day one.rpyc" at 7 are right; ok at 99 names no
        # such string and panel: at 50 is a statement; ok at 30 and Retour at 5 are missed.
        self.assertIn("  recall: 0.500 (2 of 4 visible places referenced)", out)
        self.assertIn("  precision: 0.500 (2 of 4 referenced places visible)", out)
        self.assertIn("  %-24s %4d referenced, not visible" % ("statement", 1), out)

        out, err = measure("--exclude", "tl/**", "--verbose")
        self.assertIn(b"does not take --exclude", err)
        self.assertIn("recall: 0.800 (4 of 5 visible texts listed)", out)
        self.assertEqual(out[out.index("missed:") + 1], "  dialogue 'Continue'")
        self.assertIn("  recall: 0.667 (2 of 3 visible places referenced)", out)
        self.assertIn("  (no such string there) script.rpyc:99 'ok'", out)


if __name__ == "__main__":
    import unittest
    unittest.main()
