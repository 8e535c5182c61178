"""The finder and rewriter of string literals inside code against Python's own reading of it.

On generated code texts (calls with dotted names, keywords, nested calls, lists and operators;
every quote kind and prefix, escapes, line joins, non-ASCII; comments, f-strings and bytes with
quotes inside), the test program code_literals_tool must find exactly the str constants that
Python's ast finds outside f-strings, at the same byte offsets, with the same value and the same
call position. Then one literal of each text is rewritten with a varied value: the result must
parse to the same tree as the original with only that constant changed, and a refusal (only a
raw literal may refuse) must be one that writing the value between the quotes would prove right.
"""

import ast
import io
import json
import os
import random
import subprocess
import tempfile
import tokenize
import unittest
import warnings

from harness import LAUNCHER

PROGRAM = os.environ.get("JOT_CODE_LITERALS_TOOL", "")

PREFIXES = ["", "", "", "r", "R", "u", "U"]
QUOTES = ["'", '"', "'''", '"""']
CALLEES = ["Person", "_", "__", "lantern.glow", "deck.cards.draw", "say", "notify"]
KEYWORDS = ["color", "what", "amber", "caption", "hint"]
NAMES = ["mira", "x", "count", "options"]
# Characters a value may hold, written in the code as they are or escaped.
PLAIN = list("aZ9 .,;:!?-_/#{}()[]") + ["\u00e9", "\u4e16", "\u0416", "\U0001f3ee"]


def escaped_body(rng, quote, raw):
    """A literal's body of a few characters, each written one of the ways Python reads."""
    q = quote[0]
    other = "'" if q == '"' else '"'
    parts = []
    for _ in range(rng.randint(0, 8)):
        roll = rng.random()
        if raw:
            choices = PLAIN + [other, "\\" + q, "\\\\", "\\d", "\\n"]
            if len(quote) == 3:
                choices += ["\n", q + "a", q + q + "b"]
            parts.append(rng.choice(choices))
        elif roll < 0.45:
            parts.append(rng.choice(PLAIN + [other]))
        elif roll < 0.9:
            parts.append(rng.choice([
                "\\" + q, "\\" + other, "\\\\", "\\n", "\\t", "\\r", "\\a", "\\b", "\\f",
                "\\v", "\\x41", "\\xe9", "\\u00e9", "\\u4E16", "\\U0001F3EE", "\\101", "\\0",
                "\\7", "\\d", "\\\n", "\\N{BULLET}" if rng.random() < 0.3 else "\\x7f"]))
        elif len(quote) == 3:
            parts.append(rng.choice(["\n", q + "z", q + q + "y"]))
        else:
            parts.append(rng.choice(PLAIN))
    return "".join(parts)


def literal(rng):
    quote = rng.choice(QUOTES)
    prefix = rng.choice(PREFIXES)
    return prefix + quote + escaped_body(rng, quote, "r" in prefix.lower()) + quote


def skipped_string(rng):
    """An f-string or bytes: quotes inside that must not be taken for literals."""
    return rng.choice([
        "f\"{mira!r:>{width}} \\\" 'x'\"", "f'{d[\"k\"]} {{\"not\"}}'", "rf\"\\{count}\\\"\"",
        "F'''{x}''' ''' '''", "f\"{'a' + \"\"}\"", "b'\\'zz\"'", "rb\"\\\"\"", "BR'''\"'''",
        "f'{lantern.glow(amber=\"3\")}'", "f\"\"\"{x:{'>'}{3}}\n\"\"\""])


def argument(rng, depth):
    roll = rng.random()
    if roll < 0.35:
        return literal(rng)
    if roll < 0.45:
        return literal(rng) + " " + literal(rng)  # joined by Python
    if roll < 0.55 and depth < 3:
        return call(rng, depth + 1)
    if roll < 0.58:
        return "[" + literal(rng) + ", " + literal(rng) + "]"
    if roll < 0.62:
        return rng.choice(["(%s)", "((%s))", "(%s,)", "(%s)[0]"]) % literal(rng)
    if roll < 0.68:
        return literal(rng) + " + " + rng.choice(NAMES)
    if roll < 0.73:
        return literal(rng) + ".upper()"
    if roll < 0.8:
        return skipped_string(rng)
    if roll < 0.85:
        return "*" + rng.choice(NAMES)
    return rng.choice(NAMES + ["3", "0.5", "{" + literal(rng) + ": 1}"])


def call(rng, depth=0):
    positional = [argument(rng, depth) for _ in range(rng.randint(0, 3))]
    keywords = ["%s=%s" % (rng.choice(KEYWORDS), argument(rng, depth))
                for _ in range(rng.randint(0, 2))]
    if rng.random() < 0.1:
        keywords.append("**" + rng.choice(NAMES))
    keywords = list(dict((k.split("=")[0], k) for k in keywords).values())
    separator = rng.choice([", ", ",\n    ", " , ", ",  # a \"note\" or 'two'\n  "])
    return rng.choice(CALLEES) + "(" + separator.join(positional + keywords) + ")"


def code_text(rng):
    lines = []
    for _ in range(rng.randint(1, 4)):
        roll = rng.random()
        if roll < 0.5:
            line = call(rng)
        elif roll < 0.65:
            line = rng.choice(NAMES) + " = " + argument(rng, 0)
        elif roll < 0.75:
            line = "if " + rng.choice(NAMES) + " == " + literal(rng) + ": " + call(rng)
        elif roll < 0.85:
            line = "def shade(tone=" + literal(rng) + "): return " + argument(rng, 1)
        else:
            line = call(rng) + " + \\\n    " + literal(rng)
        if rng.random() < 0.3:
            line += "  # \"quoted\" and 'quoted' " + rng.choice(["\u00e9", "'''", '"""'])
        lines.append(line)
    return "\n".join(lines) + rng.choice(["", "\n"])


def parse(code):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ast.parse(code)


def dotted(node):
    names = []
    while isinstance(node, ast.Attribute):
        names.append(node.attr)
        node = node.value
    if not isinstance(node, ast.Name):
        return ""
    names.append(node.id)
    return ".".join(reversed(names))


def python_literals(code):
    """Every str constant outside f-strings: (start, end) in bytes -> (value, callee, index,
    keyword), as ast reads the code."""
    line_starts = [0]
    for line in code.encode("utf-8").split(b"\n")[:-1]:
        line_starts.append(line_starts[-1] + len(line) + 1)
    tree = parse(code)
    positions = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Call):
            callee = dotted(node.func)
            if callee:
                for index, arg in enumerate(node.args):
                    positions[id(arg)] = (callee, index, "")
                for keyword in node.keywords:
                    if keyword.arg:
                        positions[id(keyword.value)] = (callee, -1, keyword.arg)
    skipped = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.JoinedStr):
            skipped.update(id(inner) for inner in ast.walk(node))
    found = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and isinstance(node.value, str) and \
                id(node) not in skipped:
            start = line_starts[node.lineno - 1] + node.col_offset
            end = line_starts[node.end_lineno - 1] + node.end_col_offset
            found[(start, end)] = (node.value,) + positions.get(id(node), ("", -1, ""))
    return found


def string_tokens(code):
    """The byte spans of the code's STRING tokens, by Python's tokenizer."""
    line_starts = [0]
    for line in code.encode("utf-8").split(b"\n")[:-1]:
        line_starts.append(line_starts[-1] + len(line) + 1)
    lines = code.split("\n")

    def offset(row, col):
        return line_starts[row - 1] + len(lines[row - 1][:col].encode("utf-8"))

    return [(offset(*t.start), offset(*t.end))
            for t in tokenize.generate_tokens(io.StringIO(code).readline)
            if t.type == tokenize.STRING]


def run_tool(arguments):
    completed = subprocess.run(LAUNCHER + [PROGRAM] + arguments, capture_output=True, timeout=600)
    if completed.returncode != 0:
        raise AssertionError("code_literals_tool failed: %r" % completed.stderr)
    return [json.loads(line) for line in completed.stdout.decode("utf-8").splitlines()]


NEW_VALUES = ["Zur\u00fcck", "say \"hi\"", "it's", "a\\b", "ends in \\", "two\nlines",
              "crlf\r\nhere", "'''", '"""', "x\"", "y'", "\"\"", "tab\there", "\u4e16\u754c",
              "\U0001f3ee lamp", "", "nul\x00", "\\\\", "\\\"", "q'''r", "{x} [y]", "\\n"]


def new_value(rng):
    return "".join(rng.choice(NEW_VALUES) for _ in range(rng.randint(1, 3)))


class CodeLiteralsAgainstAst(unittest.TestCase):
    def setUp(self):
        if not PROGRAM:
            self.skipTest("JOT_CODE_LITERALS_TOOL is not set")
        self.directory = tempfile.TemporaryDirectory(prefix="jot-code-")
        self.addCleanup(self.directory.cleanup)

    def write(self, name, text):
        path = os.path.join(self.directory.name, name)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8"))
        return path

    def generated_codes(self, count):
        rng = random.Random(19)
        codes = []
        while len(codes) < count:
            code = code_text(rng)
            try:
                parse(code)
            except SyntaxError:
                continue
            codes.append(code)
        return codes

    def test_finds_every_literal_that_ast_finds_with_its_value_and_call(self):
        codes = self.generated_codes(800)
        paths = [self.write("%d.py" % i, code) for i, code in enumerate(codes)]
        scans = []
        for first in range(0, len(paths), 200):
            scans += run_tool(["find"] + paths[first:first + 200])
        kinds = {"prefix": set(), "quote": set(), "callee": set(), "joined": 0, "undecoded": 0}
        for code, scan in zip(codes, scans):
            with self.subTest(code=code):
                self.assertTrue(scan["complete"], scan["problem"])
                expected = python_literals(code)
                found = {(lit["start"], lit["end"]): lit for lit in scan["literals"]}
                self.assertEqual(sorted(found), sorted(expected))
                tokens = string_tokens(code)
                for span, lit in found.items():
                    value, callee, index, keyword = expected[span]
                    if lit["decoded"]:
                        self.assertEqual(lit["value"], value)
                    else:
                        segment = code.encode("utf-8")[span[0]:span[1]]
                        self.assertIn(b"\\N{", segment, lit["undecodable"])
                        kinds["undecoded"] += 1
                    self.assertEqual((lit["callee"], lit["argument"], lit["keyword"]),
                                     (callee, index, keyword))
                    self.assertEqual(lit["marked"], callee in ("_", "__"))
                    pieces = [t for t in tokens if span[0] <= t[0] and t[1] <= span[1]]
                    self.assertEqual(lit["pieces"], len(pieces))
                    self.assertEqual(pieces[0][0], span[0])
                    kinds["prefix"].add(lit["prefix"])
                    kinds["quote"].add(lit["quote"])
                    kinds["callee"].add(lit["callee"])
                    kinds["joined"] += lit["pieces"] > 1
        # The generated texts reach every kind they are meant to.
        self.assertEqual(kinds["prefix"], {"", "r", "R", "u", "U"})
        self.assertEqual(kinds["quote"], set(QUOTES))
        self.assertEqual(kinds["callee"], set(CALLEES) | {""})
        self.assertGreater(kinds["joined"], 20)
        self.assertGreater(kinds["undecoded"], 5)

    def test_rewriting_one_literal_changes_only_its_value_in_the_tree(self):
        codes = self.generated_codes(800)
        rng = random.Random(7)
        cases = []
        for i, code in enumerate(codes):
            expected = python_literals(code)
            spans = sorted(expected)
            if spans:
                cases.append((i, code, rng.randrange(len(spans)), new_value(rng)))
        arguments = []
        for i, code, index, value in cases:
            arguments += [self.write("%d.py" % i, code), self.write("%d.value" % i, value),
                          str(index)]
        scans = run_tool(["find"] + arguments[0::3])
        results = []
        for first in range(0, len(arguments), 600):
            results += run_tool(["rewrite"] + arguments[first:first + 600])
        written = refused = raw_written = 0
        for (i, code, index, value), scan, result in zip(cases, scans, results):
            lit = scan["literals"][index]
            with self.subTest(code=code, literal=lit, value=value):
                if lit["pieces"] > 1:
                    self.assertFalse(result["ok"])
                    self.assertIn("several literals", result["refusal"])
                    continue
                raw = "r" in lit["prefix"].lower()
                naive = lit["prefix"] + lit["quote"] + value + lit["quote"]
                if not result["ok"]:
                    self.assertTrue(raw, result["refusal"])
                    self.assertFalse(self.reads_as(naive, value),
                                     "refused although %r reads as the value" % naive)
                    refused += 1
                    continue
                written += 1
                raw_written += raw
                tree = parse(code)
                start, end = lit["start"], lit["end"]
                line_starts = [0]
                for line in code.encode("utf-8").split(b"\n")[:-1]:
                    line_starts.append(line_starts[-1] + len(line) + 1)
                for node in ast.walk(tree):
                    if isinstance(node, ast.Constant) and isinstance(node.value, str) and \
                            line_starts[node.lineno - 1] + node.col_offset == start:
                        node.value = value
                new_code = result["code"]
                self.assertEqual(ast.dump(parse(new_code)), ast.dump(tree))
                encoded = code.encode("utf-8")
                new_encoded = new_code.encode("utf-8")
                self.assertEqual(new_encoded[:start], encoded[:start])
                self.assertEqual(new_encoded[len(new_encoded) - (len(encoded) - end):],
                                 encoded[end:])
        self.assertGreater(written, 300)
        self.assertGreater(refused, 10)
        self.assertGreater(raw_written, 10)

    @staticmethod
    def reads_as(token, value):
        try:
            tree = parse("(" + token + ")")
        except (SyntaxError, ValueError):
            return False
        body = tree.body
        return (len(body) == 1 and isinstance(body[0], ast.Expr) and
                isinstance(body[0].value, ast.Constant) and body[0].value.value == value)


if __name__ == "__main__":
    unittest.main()
