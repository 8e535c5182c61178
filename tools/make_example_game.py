#!/usr/bin/env python3
"""Makes a small example game folder: the story of the bundled example script, "The Beacon",
split over several compiled scripts as a game ships them.

    script.rpyc                              the characters and the first label
    chapters/lighthouse.rpyc                 the climb and the bright ending
    chapters/Hafen bei Nacht — ハル.rpyc     the harbour, the bell and the dark ending
    screens.RPYC                             the menus of the game's screens
    README.txt, audio/waves.ogg              files that are no compiled scripts

The chapters and the screens share lines ("Yes", "No", the prompt to save, a line of the
narrator), the way real games repeat their menus and catchphrases, so that one translation of
them serves every script. Each script is pickled with protocol 2 and compressed with zlib at
level 6, like the example script; the folder is the same on every run.

Usage: make_example_game.py OUTPUT-DIRECTORY
"""

import os
import pickle
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_example_script as story  # noqa: E402  (the story pieces: characters, labels)

UNICODE_CHAPTER = "chapters/Hafen bei Nacht — ハル.rpyc"

# Lines that more than one script holds.
SAVE_PROMPT = "Save your progress?"
BELL_AGAIN = "Somewhere out at sea, the bell rang again."
YES, NO = "Yes", "No"


def label(name):
    return next(item for item in story.LABELS if item["name"] == name)


def save_prompt(line):
    return ("menu", SAVE_PROMPT, [story.choice(YES, "save_game"),
                                  story.choice(NO, "continue")], {"line": line})


def with_statements(name, *extra):
    """A label of the story with statements added at its end (before a final jump)."""
    original = label(name)
    statements = list(original["statements"])
    end = len(statements) - 1 if statements and statements[-1][0] == "jump" else len(statements)
    statements[end:end] = list(extra)
    return {"name": name, "statements": statements}


def compiled(source, labels, **fields):
    """One compiled script: what it was compiled from, its labels and any other fields."""
    content = {"format": ("compiled-script", 7, 2), "file": source, "labels": labels}
    content.update(fields)
    return content


def game_scripts():
    """The game's scripts by their paths relative to the game folder, as pickled contents."""
    scripts = {
        "script.rpyc": compiled("game/script.rpy", [label("start")],
                                characters=story.CHARACTERS, title="The Beacon"),
        "chapters/lighthouse.rpyc": compiled(
            "game/chapters/lighthouse.rpy",
            [with_statements("lighthouse", story.say("narrator", BELL_AGAIN, 18),
                             save_prompt(19)),
             label("ending_light")]),
        UNICODE_CHAPTER: compiled(
            "game/chapters/Hafen bei Nacht — ハル.rpy",
            [with_statements("harbour", story.say("narrator", BELL_AGAIN, 24), save_prompt(25)),
             label("bell"), label("ending_dark")]),
        "screens.RPYC": compiled("game/screens.rpy", [], screens=[
            {"name": "main_menu", "buttons": [("Start", "start"), ("Load", "load"),
                                              ("Quit", "quit")]},
            {"name": "confirm", "prompt": SAVE_PROMPT, "buttons": [(YES, True), (NO, False)]},
        ]),
    }
    return {path: pickle.dumps(content, protocol=story.PICKLE_PROTOCOL)
            for path, content in scripts.items()}


OTHER_FILES = {
    "README.txt": "The Beacon: an example game folder made by tools/make_example_game.py.\n"
                  .encode("utf-8"),
    "audio/waves.ogg": b"OggS\x00\x02" + bytes(range(64)),
}


def write_game(directory):
    """Writes the game folder; gives the relative paths of its scripts and their contents."""
    scripts = game_scripts()
    files = {path: zlib.compress(content, story.COMPRESSION_LEVEL)
             for path, content in scripts.items()}
    files.update(OTHER_FILES)
    for path, data in files.items():
        full = os.path.join(directory, *path.split("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    return scripts


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    scripts = write_game(argv[1])
    for path, content in sorted(scripts.items(), key=lambda item: item[0].encode("utf-8")):
        print("%s (%d bytes decompressed)" % (path, len(content)))


if __name__ == "__main__":
    main(sys.argv)
