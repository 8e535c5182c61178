#!/usr/bin/env python3
"""Makes a game folder of compiled scripts shaped like those of real games, and the truth about
every string in it: which texts a player sees and which would break the game if translated.

The scripts are built from objects of the classes of a made-up engine ("fablet"): labels holding
dialogue, narration, menus with captions and conditions, code objects made by calling a class with
the code text, the source file and the line, statement lines kept as strings, python blocks,
screens with their settings as (name, code) pairs, character definitions as code calling a
constructor with the name as a literal, and translation blocks under tl/<language>/. Each script
is pickled with protocol 2 (every str a string record, attribute names shared through the memo)
and compressed with zlib at level 6. The same seed gives the same bytes.

    script.rpyc                      the characters, name cards and the first label
    chapters/chapter<N>.rpyc         the chapters (--scripts of them), one holding "Continue"
    screens.rpyc                     the screens
    testcases.rpyc                   scripted tests, whose inputs name captions
    options.rpyc                     the game's settings
    helpers.rpymc                    a compiled module, with dialogue and marked texts too
    tl/french/chapters/chapter1.rpyc translated dialogue blocks
    tl/french/common.rpyc            (source, translation) pairs of the screens' texts

The labels file (OUTDIR/../<name>.labels.json, or --labels FILE) lists, for every script, every
text with its kind, whether a player sees it and the offsets (in the decompressed script, of the
text of the string record that holds it, as jotpo's references count them); texts that stand
inside code (literals of a code string, whose offsets are the code's) are marked "in_code".
tools/measure_selection.py reads it.

Usage: make_realistic_game.py OUTDIR [--seed N] [--scripts K] [--labels FILE]
"""

import argparse
import ast
import hashlib
import io
import json
import os
import pickle
import pickletools
import random
import sys
import types
import zlib

PICKLE_PROTOCOL = 2
COMPRESSION_LEVEL = 6

TREE_MODULE = "fablet.tree"
CODE_MODULE = "fablet.code"

# The kinds of strings a player sees; every other kind must stay as it is.
VISIBLE_KINDS = ("dialogue", "narration", "caption", "speaker_name", "marked_literal",
                 "character_name_literal")
HIDDEN_KINDS = ("attribute", "key", "speaker_id", "label", "identifier", "image", "path",
                "source_file", "code", "statement", "setting", "literal_other", "language",
                "test_input", "translation_key", "translation_source", "translation")

# ---------------------------------------------------------------------------------------------
# The engine's classes. Pickle finds a class by its module and name, so both modules are put into
# sys.modules; whoever imports this file can load the scripts with pickle.


class Node:
    """A statement: where it was written, kept in slots as the engine keeps them."""
    __slots__ = ("src", "line")

    def __init__(self, src, line):
        self.src = src
        self.line = line


class Entry(Node):
    """A label: a jump target with its block of statements."""

    def __init__(self, src, line, name, block):
        super().__init__(src, line)
        self.name = name
        self.block = block
        self.parameters = None
        self.hidden = False


class Line(Node):
    """A line of dialogue (who is a speaker's identifier) or of narration (who is None)."""
    __slots__ = ("who", "what", "with_", "interact")

    def __init__(self, src, line, who, what):
        super().__init__(src, line)
        self.who = who
        self.what = what
        self.with_ = None
        self.interact = True


class Menu(Node):
    """A choice: items of (caption, condition code, block); a prompt is an item without block."""
    __slots__ = ("items", "set_", "has_caption")

    def __init__(self, src, line, items):
        super().__init__(src, line)
        self.items = items
        self.set_ = None
        self.has_caption = items[0][2] is None


class Jump(Node):
    __slots__ = ("target", "expression")

    def __init__(self, src, line, target):
        super().__init__(src, line)
        self.target = target
        self.expression = False


class Call(Node):
    def __init__(self, src, line, label):
        super().__init__(src, line)
        self.label = label
        self.arguments = None


class Cue(Node):
    """A statement the engine keeps as the line that was written."""

    def __init__(self, src, line, statement):
        super().__init__(src, line)
        self.statement = statement


class Show(Node):
    def __init__(self, src, line, image, at_list, picture):
        super().__init__(src, line)
        self.image = image
        self.at_list = at_list
        self.picture = picture


class Play(Node):
    def __init__(self, src, line, channel, file):
        super().__init__(src, line)
        self.channel = channel
        self.file = file
        self.loop = True


class Run(Node):
    """A block of python."""

    def __init__(self, src, line, code):
        super().__init__(src, line)
        self.code = code
        self.hide = False


class Define(Node):
    def __init__(self, src, line, store, varname, code):
        super().__init__(src, line)
        self.store = store
        self.varname = varname
        self.code = code


class Default(Define):
    pass


class NameCard(Node):
    """The name shown over a speaker's lines, kept as text."""

    def __init__(self, src, line, who, shown):
        super().__init__(src, line)
        self.who = who
        self.shown = shown


class ScreenDef(Node):
    def __init__(self, src, line, screen):
        super().__init__(src, line)
        self.screen = screen


class Screen:
    def __init__(self, name, settings, children):
        self.name = name
        self.parameters = None
        self.settings = settings
        self.children = children


class Widget:
    def __init__(self, kind, positional, settings, children=None):
        self.kind = kind
        self.positional = positional
        self.settings = settings
        self.children = children or []


class Translate(Node):
    def __init__(self, src, line, identifier, language, block):
        super().__init__(src, line)
        self.identifier = identifier
        self.language = language
        self.block = block


class StringPairs(Node):
    def __init__(self, src, line, language, pairs):
        super().__init__(src, line)
        self.language = language
        self.pairs = pairs


class TestCase(Node):
    """A scripted test of the game: its steps are lines of the test language, kept as text."""

    def __init__(self, src, line, name, steps):
        super().__init__(src, line)
        self.name = name
        self.steps = steps


class Expr:
    """A line of code: made again on loading by calling the class with its text, file and line."""

    def __init__(self, text, file, line):
        self.text = text
        self.file = file
        self.line = line

    def __reduce__(self):
        return (type(self), (self.text, self.file, self.line))


class Block(Expr):
    """Several lines of code."""


TREE_CLASSES = (Node, Entry, Line, Menu, Jump, Call, Cue, Show, Play, Run, Define, Default,
                NameCard, ScreenDef, Screen, Widget, Translate, StringPairs, TestCase)
CODE_CLASSES = (Expr, Block)


def install_modules():
    """Puts the engine's modules into sys.modules, so that pickle finds the classes."""
    package = sys.modules.get("fablet") or types.ModuleType("fablet")
    sys.modules["fablet"] = package
    for name, classes in ((TREE_MODULE, TREE_CLASSES), (CODE_MODULE, CODE_CLASSES)):
        module = sys.modules.get(name) or types.ModuleType(name)
        for cls in classes:
            cls.__module__ = name
            setattr(module, cls.__name__, cls)
        sys.modules[name] = module
        setattr(package, name.split(".")[1], module)


install_modules()

# ---------------------------------------------------------------------------------------------
# What the characters say. Ordinary lines are made from pieces; the shapes that a string's look
# misleads about (one word, a number, lower case, tags, substitutions, brackets, "/", other
# scripts) are mixed in.

SPEAKERS = ("mira", "jonas", "anya", "haru")

OPENINGS = ("Look at", "Listen to", "Don't touch", "I found", "We lost", "Bring me", "Forget",
            "Remember", "Who left", "Nobody fixed")
THINGS = ("the lamp", "the old key", "that map", "the bell", "the rope", "the letter",
          "the boat", "the lantern", "the last page", "the ladder")
ENDINGS = ("before the storm.", "again.", "right now!", "in the cellar.", "for twenty years.",
           "by the pier?", "tonight.", "like last time...", "up on the roof.", "without me?")

SHORT_LINES = ("ok", "wait", "oh no", "60", "Hm.", "...", "no", "yes", "Mira!", "ZeeBop",
               "1999", "?", "OK!", "ah")
LOWER_LINES = ("i don't know, maybe", "whatever you say", "sure, why not", "just go",
               "not again", "fine. fine.")
TAGGED_LINES = ("{i}sigh{/i}", "{b}NO!{/b}", "{a=https://example.org}link{/a}",
                "{b}Good ending{/b}.", "{color=#f00}Red{/color} means stop.",
                "{size=+10}BOOM{/size}", "Wait{w=0.5}... what?", "{i}Again?{/i} Really?")
SUBSTITUTED_LINES = ("hey [player]", "Language [lang]", "[player], over here!",
                     "You have [coins] coins left.", "Good night, [player!t].")
BRACKETED_LINES = ("(He's lying.)", "Map (M)", "<", ">>", "a < b, always", "<Nothing here>",
                   "(sigh)")
SLASH_LINES = ("Left/right, it makes no difference.", "It's 50/50 at best.",
               "Open the door and/or run.")
FOREIGN_LINES = ("Und trotzdem höre ich jede Nacht die Glocke.", "Я тоже её слышу.",
                 "灯台に行ってみようか？", "Vorsicht, die Stufen sind glatt.", "Хорошо, подождём.",
                 "見て！まだ油が残ってる。", "Très bien. On y va ✨")
NARRATION = ("The harbour was quiet, except for the wind.", "Nobody answered.",
             "Two hundred and twelve steps, and every one of them creaked.",
             "The bell rang again.", "Rain.", "later", "{i}Three days later.{/i}",
             "Somewhere below, a door slammed.")

CAPTIONS = ("Climb the lighthouse", "Wait at the harbour", "Ask about the bell",
            "{i}Leave{/i}", "start game", "Go left / right?", "Say nothing", "(Lie)",
            "Open the letter 🔔", "Run!", "yes", "Fragen, warum", "Спросить", "Stay")

PROMPTS = ("Where do we go?", "What now?", "Well?", "[player], choose.")

CHARACTERS = (
    # speaker identifier, the constructor call's code (the name as a literal), the name card
    ("mira", 'Person("Mira", color="#c8ffc8")', "Mira"),
    ("jonas", "Person('Jonas Müller', color='#78b45a', image=\"jonas\")", "Jonas Müller"),
    ("anya", 'Person(u"Аня", line_before=\'"\', line_after=\'"\')', "Аня"),
    ("haru", 'Person("""Haru""", kind=balloon)', "Haru"),
    ("keeper", "Person(_(\"The Keeper\"), color=\"#cc6600\")", "The Keeper"),
    ("narrator", "Person(None, kind=full_screen)", None),
)

IMAGES = ("bg harbour night", "bg stairs", "mira happy", "jonas worried", "bg lamp_lit",
          "cg ending 2")
PICTURES = ("images/bg harbour night.png", "images/bg stairs.jpg", "images/mira happy.webp",
            "images/jonas worried.png", "images/bg lamp_lit.png", "images/cg/ending 2.png")
MUSIC = ('"audio/sea waves.ogg"', '"audio/theme.ogg"', "'music/Night Walk.opus'")
STATEMENTS = ('sound "bell.ogg" loop', "panel:", "curtain down", "wait 0.5",
              'speak "vo/mira 001.ogg"', "blend softly", "pages clear", "hush music over 1.0")
CONDITIONS = ("True", "score > 2", "'cave' in seen", "courage >= 3 and not met_anya",
              'memory.ending == "light"')
BLOCKS = ("score += 1\nseen.add('cave')",
          "if courage > 2: jump('end')",
          "toast(_(\"Saved.\"))\nautosaved = True",
          "coins = max(0, coins - 5)\nlog.append('paid')",
          "trophies.award(\"bell_rung\")")


def code_literals(code):
    """The str literals of a piece of code, each with its kind: a text marked with _() or __(),
    a character's name (the first argument of Person), or any other literal. Not the parts of an
    f-string, not bytes."""
    try:
        tree = ast.parse(code)
    except SyntaxError:
        return []
    parents = {}
    inside_fstring = set()
    for node in ast.walk(tree):
        for child in ast.iter_child_nodes(node):
            parents[child] = node
            if isinstance(node, ast.JoinedStr) or node in inside_fstring:
                inside_fstring.add(child)
    found = []
    for node in ast.walk(tree):
        if not isinstance(node, ast.Constant) or not isinstance(node.value, str):
            continue
        if node in inside_fstring:
            continue
        parent = parents.get(node)
        kind = "literal_other"
        if isinstance(parent, ast.Call) and parent.args and parent.args[0] is node and \
                isinstance(parent.func, ast.Name):
            if parent.func.id in ("_", "__"):
                kind = "marked_literal"
            elif parent.func.id == "Person":
                kind = "character_name_literal"
        found.append((node.lineno, node.col_offset, node.value, kind))
    return [(value, kind) for _, _, value, kind in sorted(found)]


class Script:
    """One script being built: its source name, the line counter and the truth of its strings."""

    def __init__(self, path, source, rng):
        self.path = path
        self.source = source  # one str object, shared by every node through the memo
        self.rng = rng
        self.line_number = 0
        self.labels = []  # (text, kind, in_code, the str whose string record holds it)
        self.visible_ids = set()
        self.hidden_ids = set()

    def next_line(self):
        self.line_number += self.rng.randint(1, 4)
        return self.line_number

    def note(self, text, kind, in_code=False, holder=None):
        """Records a string of the script (or a literal inside the code `holder`) and gives it
        back."""
        self.labels.append((text, kind, in_code, text if holder is None else holder))
        if not in_code:
            (self.visible_ids if kind in VISIBLE_KINDS else self.hidden_ids).add(id(text))
        return text

    def fresh(self, text, kind):
        """A new str object of that text, so that it shares no memo entry with another place."""
        copy = "".join(list(text)) if len(text) > 1 else text
        return self.note(copy, kind)

    def code(self, text, cls=Expr):
        """A code object: the code, this script's source name and a line."""
        self.note(text, "code")
        for value, kind in code_literals(text):
            self.note(value, kind, in_code=True, holder=text)
        return cls(text, self.note(self.source, "source_file"), self.next_line())

    def code_string(self, text):
        """Code kept as a plain string (a condition, a setting's value)."""
        self.note(text, "code")
        for value, kind in code_literals(text):
            self.note(value, kind, in_code=True, holder=text)
        return text

    def node(self, cls, *args):
        return cls(self.note(self.source, "source_file"), self.next_line(), *args)


def dialogue_line(rng):
    roll = rng.random()
    for limit, pool in ((0.12, SHORT_LINES), (0.18, LOWER_LINES), (0.26, TAGGED_LINES),
                        (0.31, SUBSTITUTED_LINES), (0.36, BRACKETED_LINES), (0.40, SLASH_LINES),
                        (0.48, FOREIGN_LINES)):
        if roll < limit:
            return rng.choice(pool)
    return "%s %s %s" % (rng.choice(OPENINGS), rng.choice(THINGS), rng.choice(ENDINGS))


def tour_block(script):
    """Every shape of line, caption, statement, picture, sound and code at least once, whatever
    the seed."""
    block = []
    speakers = iter(SPEAKERS * 40)
    for pool in (SHORT_LINES, LOWER_LINES, TAGGED_LINES, SUBSTITUTED_LINES, BRACKETED_LINES,
                 SLASH_LINES, FOREIGN_LINES):
        for text in pool:
            block.append(script.node(Line, script.fresh(next(speakers), "speaker_id"),
                                     script.fresh(text, "dialogue")))
    for text in NARRATION:
        block.append(script.node(Line, None, script.fresh(text, "narration")))
    for statement in STATEMENTS:
        block.append(script.node(Cue, script.note(statement, "statement")))
    for image, picture in zip(IMAGES, PICTURES):
        block.append(script.node(Show, script.fresh(image, "image"), [],
                                 script.fresh(picture, "path")))
    for music in MUSIC:
        block.append(script.node(Play, script.fresh("music", "identifier"), script.code(music)))
    for code in BLOCKS:
        block.append(script.node(Run, script.code(code, Block)))
    for first in range(0, len(CAPTIONS), 4):
        items = [(script.fresh(PROMPTS[first // 4 % len(PROMPTS)], "caption"), None, None)]
        for index, caption in enumerate(CAPTIONS[first:first + 4]):
            items.append((script.fresh(caption, "caption"),
                          script.code_string(CONDITIONS[(first + index) % len(CONDITIONS)]),
                          [script.node(Jump, script.fresh("chapter1", "label"))]))
        block.append(script.node(Menu, items))
    return block


def chapter_block(script, number, count, rng, continue_label):
    block = [
        script.node(Cue, script.note(rng.choice(STATEMENTS), "statement")),
        script.node(Show, script.fresh(rng.choice(IMAGES), "image"), [],
                    script.fresh(rng.choice(PICTURES), "path")),
        script.node(Play, script.fresh("music", "identifier"), script.code(rng.choice(MUSIC))),
    ]
    repeated = None
    for index in range(count):
        if index % 9 == 4:
            block.append(script.node(Cue, script.note(rng.choice(STATEMENTS), "statement")))
        if rng.random() < 0.2:
            text = rng.choice(NARRATION)
            block.append(script.node(Line, None, script.fresh(text, "narration")))
            continue
        who = script.fresh(rng.choice(SPEAKERS), "speaker_id")
        if repeated is not None and index % 17 == 0:
            # The same str object said again: the second one is a memo reference.
            block.append(script.node(Line, who, repeated))
            continue
        line = script.fresh(dialogue_line(rng), "dialogue")
        if repeated is None and len(line) > 12:
            repeated = line
        block.append(script.node(Line, who, line))
        if index % 13 == 7:
            block.append(script.node(Run, script.code(rng.choice(BLOCKS), Block)))
    items = [(script.fresh(rng.choice(PROMPTS), "caption"), None, None)]
    captions = rng.sample(CAPTIONS, 3)
    if continue_label:
        captions[0] = "Continue"
    for caption in captions:
        items.append((script.fresh(caption, "caption"),
                      script.code_string("".join(rng.choice(CONDITIONS))),
                      [script.node(Line, None, script.fresh(rng.choice(NARRATION), "narration"))]))
    block.append(script.node(Menu, items))
    block.append(script.node(Call, script.fresh("Continue", "label")))
    block.append(script.node(Jump, script.fresh("chapter%d" % (number + 1), "label")))
    return block


def header(script, version):
    return {script.note("version", "key"): version,
            script.note("source", "key"): script.note(script.source, "source_file"),
            script.note("checksum", "key"):
                int(hashlib.sha1(script.path.encode()).hexdigest()[:8], 16)}


def chapter_script(number, rng, holds_continue):
    script = Script("chapters/chapter%d.rpyc" % number, "game/chapters/chapter%d.story" % number,
                    rng)
    nodes = [script.node(Entry, script.fresh("chapter%d" % number, "label"),
                         chapter_block(script, number, rng.randint(40, 70), rng, holds_continue))]
    if holds_continue:
        # "Continue" as a jump target, a different str object from the caption of the same text.
        nodes.append(script.node(Entry, script.fresh("Continue", "label"), [
            script.node(Line, None, script.fresh("And so it went on.", "narration")),
            script.node(Jump, script.fresh("chapter%d" % (number + 1), "label"))]))
    return script, (header(script, 3), nodes)


def main_script(rng):
    script = Script("script.rpyc", "game/script.story", rng)
    nodes = []
    for ident, code, shown in CHARACTERS:
        nodes.append(script.node(Define, script.fresh("store", "identifier"),
                                 script.fresh(ident, "identifier"), script.code(code)))
        if shown is not None:
            nodes.append(script.node(NameCard, script.fresh(ident, "speaker_id"),
                                     script.fresh(shown, "speaker_name")))
    nodes.append(script.node(Default, script.fresh("store", "identifier"),
                             script.fresh("player", "identifier"), script.code('"Sam"')))
    nodes.append(script.node(Entry, script.fresh("start", "label"),
                             tour_block(script) + chapter_block(script, 0, 25, rng, False)))
    return script, (header(script, 3), nodes)


def widget(script, kind, positional=(), settings=(), children=None):
    return Widget(script.fresh(kind, "identifier"),
                  [script.code_string(text) for text in positional],
                  [(script.fresh(name, "setting"), script.code_string(value))
                   for name, value in settings], children)


def screens_script(rng):
    script = Script("screens.rpyc", "game/screens.story", rng)
    preferences = Screen(script.fresh("preferences", "identifier"), [
        (script.fresh("modal", "setting"), script.code_string("True")),
        (script.fresh("layer", "setting"), script.code_string("100")),
        (script.fresh("tag", "setting"), script.code_string("menu"))], [
        widget(script, "column", (), (("across", ".5"), ("down", ".5"), ("spacing", "10")), [
            widget(script, "label", ('_("Text speed")',)),
            widget(script, "bar", (), (("value", 'Setting("text speed")'),)),
            widget(script, "wordbutton", ("_('skip transitions')",),
                   (("action", 'Setting("transitions", "flip")'),)),
            widget(script, "text", ('_("Language [lang]")',)),
            widget(script, "wordbutton", ('_("{i}Leave{/i}")',), (("action", "Leave()"),)),
            widget(script, "wordbutton", ('_("Back")',), (("action", "Back()"),)),
            widget(script, "wordbutton", ('_(u"Zurück")',), (("action", "Back()"),)),
            widget(script, "text", ("__('Map (M)')",), (("size", "22"),)),
            widget(script, "text", ('_("""Thanks for playing!\nSee you soon.""")',),
                   (("font", '"fonts/My Font.ttf"'), ("color", "'#cc6600'"))),
            widget(script, "text", ("_(r'Use \\ to open the map')",)),
            widget(script, "text", ('_("Say \\"hi\\" to [player]")',)),
            widget(script, "text", ('f"{coins} coins"',)),
            widget(script, "image", ('"art/frame.png"',)),
        ])])
    say = Screen(script.fresh("say", "identifier"), [
        (script.fresh("layer", "setting"), script.code_string("10"))], [
        widget(script, "window", (), (("id", '"window"'), ("style", '"say"'))),
        widget(script, "text", ("what",), (("id", '"what"'),)),
        widget(script, "wordbutton", ('_("History")',), (("action", 'OpenPanel("history")'),)),
        widget(script, "wordbutton", ('_("Continue")',), (("action", "Back(True)"),)),
    ])
    nodes = [script.node(ScreenDef, preferences), script.node(ScreenDef, say)]
    return script, (header(script, 3), nodes)


def options_script(rng):
    script = Script("options.rpyc", "game/options.story", rng)
    settings = (("setup.title", '_("The Lantern Keeper")'), ("setup.release", '"1.0.2"'),
                ("setup.icon_file", '"art/window icon.png"'),
                ("setup.saves_folder", '"LanternKeeper-1766384400"'),
                ("look.about", '_("""A short story about a lighthouse.\n\nMade in a week.""")'),
                ("setup.with_sound", "True"), ("look.font_size", "33"))
    nodes = [script.node(Define, script.fresh("store", "identifier"),
                         script.fresh(name, "identifier"), script.code(code))
             for name, code in settings]
    return script, (header(script, 3), nodes)


def module_script(rng):
    """The compiled module: a tutorial with dialogue and marked texts inside its code."""
    script = Script("helpers.rpymc", "game/helpers.storym", rng)
    nodes = [
        script.node(Define, script.fresh("store", "identifier"),
                    script.fresh("guide", "identifier"),
                    script.code('Person("Guide", color="#ffffff")')),
        script.node(Run, script.code('tips = [_("Press Space to go on."), _("Right-click hides '
                                     'the window.")]\nhint_font = "fonts/My Font.ttf"', Block)),
        script.node(Entry, script.fresh("tutorial", "label"), [
            script.node(Line, script.fresh("guide", "speaker_id"),
                        script.fresh("Welcome aboard.", "dialogue")),
            script.node(Line, script.fresh("guide", "speaker_id"), script.fresh("ok", "dialogue")),
            script.node(Line, None, script.fresh("{i}The tutorial ends here.{/i}", "narration")),
            script.node(Cue, script.note("curtain down", "statement")),
            script.node(Jump, script.fresh("start", "label"))]),
    ]
    return script, (header(script, 3), nodes)


TEST_STEPS = ('press "start game"', 'press "Continue"', 'enter "Sam"', "step until panel say",
              'verify that (score > 2)', 'do Jump("chapter1")', "wait 1.0", 'press "Back"',
              'key "escape"', "skip")


def tests_script(rng):
    """Scripted tests: their inputs name the captions they click, but are no text to show."""
    script = Script("testcases.rpyc", "game/testcases.story", rng)
    nodes = []
    for number in range(3):
        steps = [script.fresh(step, "test_input") for step in rng.sample(TEST_STEPS, 6)]
        nodes.append(script.node(TestCase, script.fresh("smoke_%d" % number, "identifier"), steps))
    return script, (header(script, 3), nodes)


FRENCH = ("Bonjour.", "Attends.", "Oh non.", "{i}soupir{/i}", "salut [player]",
          "Le phare est éteint depuis vingt ans.", "D'accord.", "(Il ment.)", "Encore ?",
          "Où allons-nous ?")


def translation_script(source_script, source_nodes, rng):
    script = Script("tl/french/" + source_script.path,
                    "game/tl/french/" + source_script.path.replace(".rpyc", ".story"), rng)
    language = script.note("french", "language")
    nodes = []
    lines = [node for node in source_nodes[0].block if isinstance(node, Line)][:12]
    for index, original in enumerate(lines):
        identifier = "%s_%s" % (source_nodes[0].name,
                                hashlib.md5(original.what.encode()).hexdigest()[:8])
        if original.who is None:
            who = None
        else:
            who = script.fresh(original.who, "speaker_id")
        block = [script.node(Line, who, script.fresh(FRENCH[index % len(FRENCH)], "translation"))]
        nodes.append(script.node(Translate, script.fresh(identifier, "translation_key"), language,
                                 block))
    return script, (header(script, 3), nodes)


def strings_script(rng):
    script = Script("tl/french/common.rpyc", "game/tl/french/common.story", rng)
    pairs = (("Back", "Retour"), ("Continue", "Continuer"), ("Text speed", "Vitesse du texte"),
             ("start game", "commencer"), ("History", "Historique"),
             ("An option that is gone", "Une option disparue"), ("Zurück", "Retour"))
    nodes = [script.node(StringPairs, script.note("french", "language"),
                         [(script.fresh(source, "translation_source"),
                           script.fresh(target, "translation")) for source, target in pairs])]
    return script, (header(script, 3), nodes)


# ---------------------------------------------------------------------------------------------

def attribute_names(value, seen, names):
    """Every attribute name of the engine's objects in the tree (their state's keys)."""
    if id(value) in seen:
        return
    seen.add(id(value))
    if isinstance(value, (list, tuple)):
        for item in value:
            attribute_names(item, seen, names)
    elif isinstance(value, dict):
        for key, item in value.items():
            attribute_names(item, seen, names)
    elif isinstance(value, (Node, Screen, Widget)):
        slots = [name for cls in type(value).__mro__ for name in getattr(cls, "__slots__", ())]
        state = dict(getattr(value, "__dict__", {}))
        state.update({name: getattr(value, name) for name in slots})
        for name, item in state.items():
            names.append(name)
            attribute_names(item, seen, names)
    elif isinstance(value, Expr):
        attribute_names((value.text, value.file), seen, names)


class OffsetPickler(pickle._Pickler):
    """Python's own pickler, noting where each str object's string record begins (a str met
    again is a memo reference and has no record of its own)."""

    dispatch = pickle._Pickler.dispatch.copy()

    def __init__(self, file):
        super().__init__(file, protocol=PICKLE_PROTOCOL)
        self.stream = file
        self.offsets = {}

    def save_text(self, obj):
        # The text's first byte, after the opcode and the 4-byte length, as jotpo counts offsets.
        self.offsets[id(obj)] = self.stream.tell() + 5
        pickle._Pickler.save_str(self, obj)

    dispatch[str] = save_text


def pickle_with_offsets(tree):
    """The pickled tree, and the offset of the text of every str object's string record."""
    stream = io.BytesIO()
    pickler = OffsetPickler(stream)
    pickler.dump(tree)
    return stream.getvalue(), pickler.offsets


def pickled_strings(content):
    return [argument for opcode, argument, _ in pickletools.genops(content)
            if opcode.name in ("BINUNICODE", "SHORT_BINUNICODE", "BINUNICODE8", "UNICODE")]


def build_game(seed, chapters):
    """Every script of the game: relative path, pickled content, the truth of its strings."""
    rng = random.Random(seed)
    made = [main_script(rng)]
    continue_chapter = 1 + rng.randrange(chapters)
    chapter_made = []
    for number in range(1, chapters + 1):
        chapter_made.append(chapter_script(number, rng, number == continue_chapter))
    made += chapter_made
    made += [screens_script(rng), options_script(rng), module_script(rng), tests_script(rng)]
    first_chapter, (_, first_nodes) = chapter_made[0]
    made += [translation_script(first_chapter, first_nodes, rng), strings_script(rng)]

    scripts = []
    for script, tree in made:
        names = []
        attribute_names(tree, set(), names)
        for name in names:
            script.note(name, "attribute")
        shared = script.visible_ids & script.hidden_ids
        if shared:
            raise AssertionError("%s: one str object is text and not text" % script.path)
        content, offsets = pickle_with_offsets(tree)
        if content != pickle.dumps(tree, protocol=PICKLE_PROTOCOL):
            raise AssertionError("%s: the two picklers disagree" % script.path)
        labelled = {text for text, _, in_code, _ in script.labels if not in_code}
        unlabelled = [text for text in pickled_strings(content) if text not in labelled]
        if unlabelled:
            raise AssertionError("%s: strings without a label: %r" % (script.path, unlabelled[:5]))
        pickle.loads(content)
        located = [(text, kind, in_code, offsets.get(id(holder)))
                   for text, kind, in_code, holder in script.labels]
        scripts.append((script.path, content, located))
    return scripts


def labels_document(seed, chapters, scripts):
    strings = []
    by_text = {}
    for path, _, labels in scripts:
        counted = {}
        for text, kind, in_code, offset in labels:
            places = counted.setdefault((text, kind, in_code), [0, set()])
            places[0] += 1
            if offset is not None:
                places[1].add(offset)
        for (text, kind, in_code), (count, offsets) in counted.items():
            strings.append({"file": path, "text": text, "kind": kind,
                            "visible": kind in VISIBLE_KINDS, "in_code": in_code,
                            "count": count, "offsets": sorted(offsets)})
            entry = by_text.setdefault(text, {"text": text, "visible": False, "kinds": [],
                                              "in_code_only": True})
            entry["visible"] = entry["visible"] or kind in VISIBLE_KINDS
            if kind not in entry["kinds"]:
                entry["kinds"].append(kind)
            entry["in_code_only"] = entry["in_code_only"] and in_code
    return {"generator": "tools/make_realistic_game.py", "seed": seed, "chapters": chapters,
            "visible_kinds": list(VISIBLE_KINDS), "hidden_kinds": list(HIDDEN_KINDS),
            "scripts": [path for path, _, _ in scripts], "strings": strings,
            "texts": list(by_text.values())}


def write_game(directory, seed=1, chapters=4, labels_path=None):
    """Writes the game folder and its labels file; gives the labels file's path."""
    scripts = build_game(seed, chapters)
    for path, content, _ in scripts:
        full = os.path.join(directory, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(zlib.compress(content, COMPRESSION_LEVEL))
    if labels_path is None:
        name = os.path.basename(os.path.normpath(os.path.abspath(directory)))
        labels_path = os.path.join(os.path.dirname(os.path.normpath(os.path.abspath(directory))),
                                   name + ".labels.json")
    with open(labels_path, "w", encoding="utf-8") as f:
        json.dump(labels_document(seed, chapters, scripts), f, ensure_ascii=False, indent=1)
        f.write("\n")
    return labels_path, scripts


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--scripts", type=int, default=4, help="the number of chapter scripts")
    parser.add_argument("--labels", help="where the labels go (OUTDIR/../NAME.labels.json)")
    args = parser.parse_args(argv[1:])
    if args.scripts < 1:
        parser.error("--scripts must be 1 or more")
    labels_path, scripts = write_game(args.outdir, args.seed, args.scripts, args.labels)
    for path, content, labels in scripts:
        visible = sum(1 for _, kind, _, _ in labels if kind in VISIBLE_KINDS)
        print("%s: %d bytes decompressed, %d strings and literals, %d a player sees" %
              (path, len(content), len(labels), visible))
    print("labels: %s" % labels_path)


if __name__ == "__main__":
    main(sys.argv)
