"""The pickle reader against Python's own reading of the same bytes.

On object graphs that the generators below make and Python's pickle writes (every protocol, both
of Python's picklers, optimised or not), on hand-made pickles that cover the opcodes no pickler
of Python 3 writes, and on thousands of mutations of them, the reader (through the test program
pickle_strings) finds exactly the BINUNICODE strings that pickletools finds, with the same
frames, and stops with a reason wherever Python does not take the bytes for a pickle. Then the
contexts and classes on small fixtures and on the bundled example.
"""

import copyreg
import io
import json
import os
import pickle
import pickletools
import random
import subprocess
import sys
import tempfile
import unittest
import zlib

from harness import LAUNCHER
from harness import string_record as binunicode  # the opcode's name for a string record

PROGRAM = os.environ.get("JOT_PICKLE_STRINGS", "")
REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import make_example_script  # noqa: E402

# The limit on the digits of int() guards Python against slow conversions; it is no rule of the
# pickle format, so Python's reading here does without it.
sys.set_int_max_str_digits(0)


# ---------------------------------------------------------------------------------------------
# Python's reading: the oracle.

def python_reading(data):
    """The strings (start, end), the frames (length field, start, end) and the offset just past
    STOP as Python reads the bytes, or None when it does not take them for a pickle:
    pickletools.dis must accept them (opcodes, arguments, stack, marks and memo), and each frame
    must lie within the data and begin at or after the end of the one before (as Python's
    unpickler requires). Bytes after STOP are no part of the pickle: the unpickler never reads
    them."""
    try:
        operations = list(pickletools.genops(data))
        pickletools.dis(data, out=io.StringIO())
    except Exception:  # noqa: BLE001 - any complaint of Python's reading is a rejection
        return None
    strings, frames, frame_end = [], [], 0
    for opcode, argument, position in operations:
        if opcode.name == "BINUNICODE":
            length = int.from_bytes(data[position + 1:position + 5], "little")
            strings.append((position + 5, position + 5 + length))
        elif opcode.name == "FRAME":
            if position < frame_end or position + 9 + argument > len(data):
                return None
            frame_end = position + 9 + argument
            frames.append((position + 1, position + 9, frame_end))
    return strings, frames, operations[-1][2] + 1


def opcode_names(data):
    return {opcode.name for opcode, _, _ in pickletools.genops(data)}


def reader_results(inputs):
    """The reader's result for each input, through the test program in batches."""
    results = []
    with tempfile.TemporaryDirectory(prefix="jot-pickle-") as directory:
        for first in range(0, len(inputs), 400):
            names = []
            for i, data in enumerate(inputs[first:first + 400]):
                name = os.path.join(directory, "%d.bin" % i)
                with open(name, "wb") as f:
                    f.write(data)
                names.append(name)
            completed = subprocess.run(LAUNCHER + [PROGRAM, *names], capture_output=True,
                                       timeout=600)
            if completed.returncode != 0:
                raise AssertionError("pickle_strings ended with status %d on one of %d inputs: %s"
                                     % (completed.returncode, len(names),
                                        completed.stderr.decode("utf-8", "replace")[-2000:]))
            # Contexts are UTF-8 whatever the strings hold: a strict decoding checks that too.
            results += [json.loads(line) for line in completed.stdout.decode("utf-8").split("\n")[:-1]]
    assert len(results) == len(inputs)
    return results


def reader_result(data):
    return reader_results([data])[0]


# ---------------------------------------------------------------------------------------------
# Object graphs: the classes and the generator.

class Say:
    def __init__(self, who, what, line):
        self.who = who
        self.what = what
        self.line = line


class Choice:
    def __init__(self, caption, target):
        self.caption = caption
        self.target = target

    def __reduce__(self):
        return (Choice, (self.caption, self.target))


class Menu:
    def __init__(self, prompt, choices):
        self.prompt = prompt
        self.choices = choices

    def __getstate__(self):
        return (self.prompt, self.choices)

    def __setstate__(self, state):
        self.prompt, self.choices = state


class Slotted:
    __slots__ = ("name", "text")

    def __init__(self, name, text):
        self.name = name
        self.text = text

    def __getstate__(self):  # what protocols 2 and later write by themselves
        return (None, {"name": self.name, "text": self.text})

    def __setstate__(self, state):
        self.name, self.text = state[1]["name"], state[1]["text"]


class Keyworded:
    def __new__(cls, *, caption):
        made = super().__new__(cls)
        made.caption = caption
        return made

    def __getnewargs_ex__(self):
        return ((), {"caption": self.caption})


class Lines(list):
    pass


class Table(dict):
    pass


DIALOGUE = ["Where were you last night?", "I waited at the station — for hours.",
            "Ça va? On se voit demain.", "Я не знаю, что сказать.", "また明日ね！",
            "Line one\nline two", "Someone has to climb up there 🗼", "\ud83d lone surrogate half"]
IDENTIFIERS = ["start", "mira", "ending_light", "met_anya", "say", "bg harbour_night"]
PATHS = ["audio/waves.ogg", "images\\bg.png", "script.rpy"]
CODE = ["courage < 2", "score += 1", "lantern.glow(1.5)"]
BYTES = [b"X\x03\x00\x00\x00abc", b"\x58\x00\x00\x00\x00", b"..X\x01\x00\x00\x00z.", bytes(range(256))]


class GraphMaker:
    """Random object graphs of the shapes a compiled script holds, the same for the same seed."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.shared = []  # values used more than once, so that the memo refers to them

    def text(self):
        r = self.random.random()
        if r < 0.5:
            return self.random.choice(DIALOGUE)
        if r < 0.7:
            return self.random.choice(IDENTIFIERS)
        if r < 0.8:
            return self.random.choice(PATHS + CODE)
        if r < 0.9:
            return "long " * self.random.choice([60, 1100])  # past 255 and past 5000 bytes
        return "".join(chr(self.random.randrange(32, 0x3000)) for _ in range(self.random.randrange(12)))

    def leaf(self):
        r = self.random.random()
        if r < 0.55:
            return self.text()
        if r < 0.65:
            return self.random.choice([None, True, False, 0, 255, 65535, -1, 2 ** 40, 2 ** 3000,
                                       1.5, -0.0])
        if r < 0.75:
            return self.random.choice(BYTES)
        if r < 0.85 and self.shared:
            return self.random.choice(self.shared)
        return self.random.choice(IDENTIFIERS)

    def value(self, depth=0):
        if depth > 4 or self.random.random() < 0.3:
            made = self.leaf()
        else:
            made = self.container(depth + 1)
        if self.random.random() < 0.1:
            self.shared.append(made)
        return made

    def container(self, depth):
        kind = self.random.randrange(12)
        items = [self.value(depth) for _ in range(self.random.randrange(5))]
        if kind == 0:
            return tuple(items)
        if kind == 1:
            return ("say", self.random.choice(IDENTIFIERS), self.text(), {"line": depth})
        if kind == 2:
            return {self.random.choice(IDENTIFIERS + DIALOGUE): v for v in items}
        if kind == 3:
            return Say(self.random.choice(IDENTIFIERS), self.text(), depth)
        if kind == 4:
            return Choice(self.text(), self.random.choice(IDENTIFIERS))
        if kind == 5:
            return Menu(self.text(), [Choice(self.text(), "start") for _ in items])
        if kind == 6:
            return Slotted(self.random.choice(IDENTIFIERS), self.text())
        if kind == 7:
            return Keyworded(caption=self.text())
        if kind == 8:
            lines = Lines(items)
            lines.title = self.text()
            return lines
        if kind == 9:
            table = Table((str(i), v) for i, v in enumerate(items))
            table.owner = self.text()
            return table
        if kind == 10:
            return frozenset(x for x in items if isinstance(x, (str, int))) if depth % 2 else \
                {x for x in items if isinstance(x, (str, int))}
        # A list inside itself, and a tuple inside itself through it (POP_MARK or POP).
        recursive = list(items)
        recursive.append(recursive)
        inside = (recursive, self.text())
        recursive.append(inside)
        return inside

    def graph(self):
        root = [self.value() for _ in range(self.random.randrange(2, 8))]
        root.append((0, 255, 65535, -1, 2 ** 40, 2 ** 3000, 0.5))  # every form of a number
        if self.random.random() < 0.3:
            root += [self.text() for _ in range(300)]  # memo indices past 255
        return root


def pickles_of(graph):
    """The graph as Python writes it: every protocol, both picklers, also optimised."""
    made = []
    for protocol in range(0, pickle.HIGHEST_PROTOCOL + 1):
        for dumps in (pickle.dumps, pickle._dumps):
            data = dumps(graph, protocol=protocol)
            made.append(data)
            if protocol in (2, 4):
                made.append(pickletools.optimize(data))
    return made


# ---------------------------------------------------------------------------------------------
# Hand-made pickles: opcodes no pickler of Python 3 writes, and structures that matter.

def framed(content):
    return b"\x95" + len(content).to_bytes(8, "little") + content


class PersistentPickler(pickle.Pickler):
    def persistent_id(self, obj):
        return ("voice", obj.what) if isinstance(obj, Say) else None


def persistent_pickle(protocol):
    out = io.BytesIO()
    PersistentPickler(out, protocol=protocol).dump([Say("mira", "Hello there.", 1), "after"])
    return out.getvalue()


def extension_pickle():
    copyreg.add_extension(__name__, "Choice", 240)
    copyreg.add_extension(__name__, "Say", 1000)
    copyreg.add_extension(__name__, "Menu", 70000)
    try:
        return pickle.dumps([Choice("Go on.", "start"), Say("a", "Say it.", 2), Menu("Now?", [])], 2)
    finally:
        copyreg.remove_extension(__name__, "Choice", 240)
        copyreg.remove_extension(__name__, "Say", 1000)
        copyreg.remove_extension(__name__, "Menu", 70000)


def buffer_pickle():
    buffers = []
    data = pickle.dumps([pickle.PickleBuffer(b"X\x01\x00\x00\x00a"),
                         pickle.PickleBuffer(memoryview(b"ro").toreadonly()), bytearray(b"X\x00"),
                         "after the buffers"], protocol=5, buffer_callback=buffers.append)
    return data


HAND_MADE = {
    "protocol_0_text_opcodes": (b"(S'quoted \\x41'\nI12\nI00\nL99L\nF1.5\nV\\u00e9t\\u00e9\np0\n"
                                b"g0\n" + binunicode("Hello there.") + b"ccopyreg\n_reconstructor\n"
                                b"(c__main__\nSay\nc__builtin__\nobject\nNtR"
                                b"(dp1\n" + binunicode("what") + binunicode("Go now.") + b"sbtp2\n."),
    "inst_and_obj": (b"(" + binunicode("Choose.") + b"i__main__\nChoice\n" + b"(c__main__\nMenu\n"
                     + binunicode("Prompt here.") + b"o" + b"\x86."),
    "dup_pop_mark": b"(" + binunicode("kept") + b"2" + b"1" + binunicode("Left alone.") + b"2\x86.",
    # Python's unpickler stops at STOP: what follows, a string record too, is no part of it.
    "bytes_after_stop": (b"\x80\x02" + binunicode("Kept.") + b"." + binunicode("Not a string.")
                         + b"\x00junk"),
    "binstring_and_binbytes8": (b"\x80\x02(T\x03\x00\x00\x00abcU\x02xy\x8e\x05\x00\x00\x00\x00\x00"
                                b"\x00\x00X\x00\x00\x00\x00\x8d\x03\x00\x00\x00\x00\x00\x00\x00"
                                b"abc" + binunicode("Last words.") + b"l."),
    "stack_global_from_binunicode": (b"\x80\x04" + binunicode("story.nodes") + binunicode("Say")
                                     + b"\x93)\x81}" + binunicode("what") + binunicode("Hi there.")
                                     + b"sb."),
    "frames": b"\x80\x04" + framed(b"(" + binunicode("in frame")) + framed(binunicode("second") + b"t."),
    "keyword_arguments": (b"\x80\x04" + binunicode(__name__) + binunicode("Keyworded") + b"\x93)}"
                          + binunicode("caption") + binunicode("A caption here.") + b"s\x92."),
    "huge_memo_index": (b"\x80\x02" + binunicode("Stored far away.") + b"r\xff\xff\xff\xff0"
                        b"j\xff\xff\xff\xff\x85."),
    "long_binput_index_zero_then_binget": binunicode("a b") + b"r\x00\x00\x00\x00h\x00\x86.",
    "deep_nesting": b"\x80\x02" + b"]" * 30000 + binunicode("Deep down.") + b"a" * 30000 + b".",
    "root_string": binunicode("Only me.") + b".",
    "unused_string": b"N" + binunicode("Thrown away.") + b"0.",
    "persistent_protocol_0": persistent_pickle(0),
    "persistent_protocol_2": persistent_pickle(2),
    "extensions": extension_pickle(),
    "buffers": buffer_pickle(),
}


def generated_pickles():
    made = []
    for seed in range(40):
        made += pickles_of(GraphMaker(seed).graph())
    return made


# ---------------------------------------------------------------------------------------------
# Mutations.

def mutations(data, rng, count):
    opcode_bytes = [ord(op.code) if len(op.code) == 1 else 0 for op in pickletools.opcodes]
    binunicode_at = [p for op, _, p in pickletools.genops(data) if op.name == "BINUNICODE"] \
        if python_reading(data) else []
    made = []
    for _ in range(count):
        mutated = bytearray(data)
        kind = rng.randrange(8)
        at = rng.randrange(len(mutated))
        if kind == 0:
            mutated[at] ^= 1 << rng.randrange(8)
        elif kind == 1:
            mutated[at] = rng.choice(opcode_bytes)
        elif kind == 2:
            mutated[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 6)))
        elif kind == 3:
            del mutated[at:at + rng.randrange(1, 12)]
        elif kind == 4:
            del mutated[at:]
        elif kind == 5 and binunicode_at:
            field = rng.choice(binunicode_at) + 1
            length = int.from_bytes(mutated[field:field + 4], "little")
            length = max(0, length + rng.choice([-2, -1, 1, 2, 1 << 20, 1 << 31]))
            mutated[field:field + 4] = (length & 0xFFFFFFFF).to_bytes(4, "little")
        elif kind == 6:
            span = mutated[at:at + rng.randrange(1, 20)]
            where = rng.randrange(len(mutated) + 1)
            mutated[where:where] = span
        else:
            mutated[at] = rng.choice(b"()0120ts.qhjrgpX")
        made.append(bytes(mutated))
    return made


# ---------------------------------------------------------------------------------------------

@unittest.skipUnless(PROGRAM, "JOT_PICKLE_STRINGS is not set")
class AgreesWithPythonTest(unittest.TestCase):
    maxDiff = None

    def assertAgrees(self, inputs, results):
        accepted = rejected = 0
        for data, result in zip(inputs, results):
            expected = python_reading(data)
            if expected is None:
                self.assertFalse(result["ok"], "reader accepts what Python rejects: %r" % data[:200])
                self.assertTrue(result["reason"])
                self.assertLessEqual(result["offset"], len(data))
                rejected += 1
            else:
                self.assertTrue(result["ok"], "reader rejects what Python accepts: %s on %r"
                                % (result.get("message"), data[:200]))
                found = [(s["start"], s["end"]) for s in result["strings"]]
                self.assertEqual(found, expected[0])
                self.assertEqual([tuple(f) for f in result["frames"]], expected[1])
                self.assertEqual(result["end"], expected[2])
                accepted += 1
        return accepted, rejected

    def test_generated_and_hand_made_pickles(self):
        inputs = generated_pickles() + list(HAND_MADE.values())
        for data in inputs:
            self.assertIsNotNone(python_reading(data), "Python rejects its own pickle")
        accepted, _ = self.assertAgrees(inputs, reader_results(inputs))
        self.assertEqual(accepted, len(inputs))

    def test_every_opcode_occurs_in_an_accepted_input(self):
        seen = set()
        for data in generated_pickles() + list(HAND_MADE.values()):
            seen |= opcode_names(data)
        self.assertEqual(sorted({op.name for op in pickletools.opcodes} - seen), [])

    def test_mutated_pickles(self):
        rng = random.Random(2026)
        bases = [p for p in generated_pickles() if len(p) < 20000][::3] + \
            [p for name, p in HAND_MADE.items() if name != "deep_nesting"]
        inputs = []
        for data in bases:
            inputs += mutations(data, rng, 25)
        accepted, rejected = self.assertAgrees(inputs, reader_results(inputs))
        # Both outcomes occur often, so that both sides of the comparison are exercised.
        self.assertGreater(accepted, len(inputs) // 20)
        self.assertGreater(rejected, len(inputs) // 4)

    def test_failure_reasons(self):
        say = binunicode("Hello there.")
        cases = [
            ("empty", b"", 0, "", "the data ends before the STOP opcode"),
            ("no stop", say, 17, "", "the data ends before the STOP opcode"),
            ("cut in a length field", b"X\x05\x00", 0, "BINUNICODE", "the data ends inside its length field"),
            ("length past the data", b"X\x05\x00\x00\x00abc.", 0, "BINUNICODE", "the data ends inside its text"),
            ("not UTF-8", b"X\x01\x00\x00\x00\xff.", 0, "BINUNICODE", "its text is not UTF-8"),
            ("unknown byte", say + b"\xff.", 17, "", "the byte FF is not an opcode"),
            ("memo never stored", b"h\x07.", 0, "BINGET", "memo entry 7 was never stored"),
            ("memo stored twice", say + b"q\x01q\x01.", 19, "BINPUT", "memo entry 1 is stored twice"),
            ("mark missing", say + b"t.", 17, "TUPLE", "no MARK is open"),
            ("too few values", say + b"\x86.", 17, "TUPLE2", "it takes 2 values from a stack of 1"),
            ("values left", say + say + b".", 34, "STOP", "1 more value is left on the stack"),
            ("huge bytes length", b"\x8e" + b"\xff" * 7 + b"\x00" + b"abc.", 0, "BINBYTES8",
             "the data ends inside its bytes"),
            ("negative length", b"\x8b\xff\xff\xff\xff.", 0, "LONG4", "its length is negative"),
            ("frame past the data", b"\x95\x40\x00\x00\x00\x00\x00\x00\x00N.", 0, "FRAME",
             "the frame reaches past the data"),
            ("frame in a frame", b"\x95\x0b\x00\x00\x00\x00\x00\x00\x00\x95\x00\x00\x00\x00"
             b"\x00\x00\x00\x00N.", 9, "FRAME", "a frame begins inside the frame before it"),
            ("mark as a value", b"(\x85t.", 2, "TUPLE", "its MARK was taken off the stack as a value"),
        ]
        results = reader_results([c[1] for c in cases])
        for (name, data, offset, opcode, reason), result in zip(cases, results):
            with self.subTest(name):
                self.assertIsNone(python_reading(data))
                self.assertEqual((result["ok"], result["offset"], result["opcode"], result["reason"]),
                                 (False, offset, opcode, reason))
        self.assertEqual(results[6]["message"], "at offset 00000000, BINGET: memo entry 7 was never stored")


# ---------------------------------------------------------------------------------------------
# Contexts and classes.

def readings_by_text(data):
    result = reader_result(data)
    assert result["ok"], result
    return {data[s["start"]:s["end"]].decode("utf-8", "surrogatepass"): s for s in result["strings"]}


@unittest.skipUnless(PROGRAM, "JOT_PICKLE_STRINGS is not set")
class ContextTest(unittest.TestCase):
    maxDiff = None

    def test_contexts_on_small_fixtures(self):
        script = {"labels": [{"name": "start", "statements": [
            ("say", "mira", "Hello there.", {"line": 3}),
            ("menu", "Where now?", [Choice("Go left.", "left_path")]),
        ]}], "two words": {"Odd key here": "Under an odd key.", 7: "Under a number."},
            "objects": [Say("jonas", "Said by Jonas.", 4), Menu("Menu prompt.", []),
                        Slotted("haru", "In a slot."), Lines(["First line.", "Second line."])]}
        cases = [
            ("Hello there.", ["labels[0].statements[0]: (\"say\", \"mira\", ·, {…})"]),
            ("Where now?", ["labels[0].statements[1]: (\"menu\", ·, […])"]),
            ("Go left.", ["Choice(·, \"left_path\")"]),
            ("left_path", ["Choice(\"Go left.\", ·)"]),
            ("labels", ["(top): key"]),
            ("Under an odd key.", ["[\"two words\"][\"Odd key here\"]"]),
            ("Under a number.", ["[\"two words\"][7]"]),
            ("Said by Jonas.", ["Say.what"]),
            ("what", ["Say: attribute name"]),
            ("Menu prompt.", ["Menu.__setstate__: (·, [])"]),
            ("In a slot.", ["Slotted.text"]),
            ("Second line.", ["Lines[1]"]),
        ]
        found = readings_by_text(pickle.dumps(script, protocol=2))
        for text, contexts in cases:
            with self.subTest(text=text):
                self.assertEqual(found[text]["contexts"], contexts)
        # Protocol 4 writes short strings as SHORT_BINUNICODE, which are no records; a long one
        # stays a BINUNICODE with the same context.
        script["labels"][0]["statements"].append(("say", "mira", "Long line. " * 30))
        found = readings_by_text(pickle.dumps(script, protocol=4))
        self.assertEqual(sorted(found), ["Long line. " * 30])
        self.assertEqual(found["Long line. " * 30]["contexts"],
                         ["labels[0].statements[2]: (\"say\", \"mira\", ·)"])

    def test_a_memoised_string_has_every_use(self):
        shared = "Said twice."
        found = readings_by_text(pickle.dumps([("say", "a", shared), {"echo": shared}], protocol=2))
        self.assertEqual(found[shared]["contexts"], ["[0]: (\"say\", \"a\", ·)", "[1].echo"])
        self.assertEqual(found[shared]["uses"], 2)
        self.assertEqual(found["say"]["contexts"], ["[0]: (·, \"a\", \"Said twice.\")"])

    def test_hand_made_contexts(self):
        cases = [
            ("stack_global_from_binunicode", {"story.nodes": ["class story.nodes.Say"],
                                              "Say": ["class story.nodes.Say"],
                                              "Hi there.": ["Say.what"]}),
            ("unused_string", {"Thrown away.": ["(unused)"]}),
            ("root_string", {"Only me.": ["(top)"]}),
            ("inst_and_obj", {"Choose.": ["Choice(·)"], "Prompt here.": ["Menu(·)"]}),
            ("persistent_protocol_2", {"Hello there.": ["[0](persistent id): (\"voice\", ·)"]}),
            ("protocol_0_text_opcodes", {"Go now.": ["Say.what"]}),
        ]
        for name, expected in cases:
            found = readings_by_text(HAND_MADE[name])
            with self.subTest(name):
                self.assertEqual({t: found[t]["contexts"] for t in expected}, expected)
        deep = readings_by_text(HAND_MADE["deep_nesting"])["Deep down."]["contexts"][0]
        self.assertTrue(deep.startswith("…[0][0]"), deep)
        self.assertLess(len(deep), 200)

    def test_keys_and_names_are_left_out(self):
        found = readings_by_text(HAND_MADE["stack_global_from_binunicode"])
        self.assertEqual({t: s["class"] for t, s in found.items()},
                         {"story.nodes": "name", "Say": "name", "what": "name", "Hi there.": "text"})
        found = readings_by_text(HAND_MADE["keyword_arguments"])
        found.update(readings_by_text(pickle.dumps({"courage": "courage < 2"}, protocol=2)))
        self.assertEqual(found["caption"]["contexts"], ["Keyworded(): keyword name"])
        self.assertEqual(found["A caption here."]["contexts"], ["Keyworded().caption"])
        self.assertEqual({t: found[t]["class"] for t in
                          ("Keyworded", "caption", "A caption here.", "courage", "courage < 2")},
                         {"Keyworded": "name", "caption": "name", "A caption here.": "text",
                          "courage": "key", "courage < 2": "code"})


@unittest.skipUnless(PROGRAM, "JOT_PICKLE_STRINGS is not set")
class ExampleTest(unittest.TestCase):
    """The bundled example: the texts of the story are text, nothing that names or steers it is."""

    def test_classes_in_the_example(self):
        with open(os.path.join(REPO, "examples", "script.rpyc"), "rb") as f:
            content = zlib.decompress(f.read())
        result = reader_result(content)
        self.assertTrue(result["ok"])
        self.assertEqual([(s["start"], s["end"]) for s in result["strings"]],
                         python_reading(content)[0])
        classes = {content[s["start"]:s["end"]].decode("utf-8"): s["class"] for s in result["strings"]}

        texts, others = set(), set()
        for label in make_example_script.LABELS:
            others.add(label["name"])
            for statement in label["statements"]:
                kind = statement[0]
                others.add(kind)
                if kind == "say":
                    others.add(statement[1])
                    texts.add(statement[2])
                elif kind == "menu":
                    texts.add(statement[1])
                    for choice in statement[2]:
                        texts.add(choice["caption"])
                        others.add(choice["jump"])
                        if choice["condition"]:
                            others.add(choice["condition"])
                elif kind == "scene":
                    others.update([statement[1], statement[2]["transition"]])
                elif kind == "play":
                    others.update([statement[1], statement[2]])
                else:
                    others.update(s for s in statement[1:] if isinstance(s, str))
        for language, lines in make_example_script.TRANSLATIONS.items():
            others.add(language)
            for identifier, text in lines:
                others.add(identifier)
                texts.add(text)
        others.update(make_example_script.CHARACTERS)
        keys = {"format", "title", "file", "characters", "labels", "translations", "defaults",
                "build", "name", "color", "voice_pitch", "narrator", "statements", "line",
                "interact", "transition", "duration", "loop", "volume", "caption", "jump",
                "condition", "unlock", "score", "courage", "met_anya", "text_speed", "checksum",
                "engine", "debug", "compiled_at", "optimised"}
        others |= keys | {"game/script.rpy", "compiled-script", "gallery_lamp", "music_theme"}

        self.assertEqual({t: classes[t] for t in texts}, {t: "text" for t in texts})
        self.assertEqual({t for t in others if classes[t] == "text"}, set())
        for key in keys:
            self.assertEqual(classes[key], "key", key)


if __name__ == "__main__":
    unittest.main()
