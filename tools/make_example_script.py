#!/usr/bin/env python3
"""Makes the bundled example compiled script, examples/script.rpyc.

The script is a short story, "The Beacon", in the shape a game engine stores a compiled script:
characters with display names, labels holding scene, dialogue and menu statements, translations
of the dialogue into German, Russian and Japanese, and some non-text fields (integers, floats,
booleans, None, nested tuples, lists and dicts). It is serialised with pickle protocol 2, which
stores every str as a string record (0x58, 4-byte little-endian length, UTF-8 bytes), and
compressed with zlib at level 6. The output is the same on every run.

Usage: make_example_script.py [OUTPUT]   (default: examples/script.rpyc beside this tool)
"""

import os
import pickle
import sys
import zlib

PICKLE_PROTOCOL = 2
COMPRESSION_LEVEL = 6

DEFAULT_OUTPUT = os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "script.rpyc"))

CHARACTERS = {
    "mira": {"name": "Mira", "color": (200, 162, 255), "voice_pitch": 1.15, "narrator": False},
    "jonas": {"name": "Jonas Müller", "color": (120, 180, 90), "voice_pitch": 0.9,
              "narrator": False},
    "anya": {"name": "Аня", "color": (240, 128, 96), "voice_pitch": 1.05, "narrator": False},
    "haru": {"name": "ハル", "color": (96, 160, 230), "voice_pitch": 1.0, "narrator": False},
    "narrator": {"name": None, "color": None, "voice_pitch": 1.0, "narrator": True},
}


def say(who, what, line):
    return ("say", who, what, {"line": line, "interact": True})


def scene(image, transition, seconds):
    return ("scene", image, {"transition": transition, "duration": seconds})


def choice(caption, target, condition=None):
    return {"caption": caption, "jump": target, "condition": condition}


LABELS = [
    {
        "name": "start",
        "statements": [
            scene("bg harbour_night", "fade", 0.75),
            ("play", "music", "audio/waves.ogg", {"loop": True, "volume": 0.6}),
            say("narrator", "The harbour was quiet, except for the wind.", 3),
            say("mira", "The lamp has been dark for twenty years.", 4),
            say("jonas", "Und trotzdem höre ich jede Nacht die Glocke.", 5),
            say("anya", "Я тоже её слышу. Каждую ночь.", 6),
            say("haru", "灯台に行ってみようか？", 7),
            say("mira", "Someone has to climb up there.\nTonight, before the storm.", 8),
            ("menu", "Where do we go?", [
                choice("Climb the lighthouse 🗼", "lighthouse"),
                choice("Wait at the harbour", "harbour", "courage < 2"),
                choice("Ask Anya about the bell 🔔", "bell", "met_anya"),
            ]),
        ],
    },
    {
        "name": "lighthouse",
        "statements": [
            scene("bg stairs", "dissolve", 1.25),
            say("narrator", "Two hundred and twelve steps, and every one of them creaked.", 14),
            say("jonas", "Vorsicht, die Stufen sind glatt. Über uns hängt die Glocke.", 15),
            say("haru", "見て！まだ油が残ってる。", 16),
            say("mira", "Then we light it. Now.", 17),
            ("set", "courage", ("+", 1)),
            ("jump", "ending_light"),
        ],
    },
    {
        "name": "harbour",
        "statements": [
            scene("bg pier", "fade", 0.5),
            say("anya", "Хорошо, подождём. Но шторм не будет ждать нас.", 22),
            say("mira", "Fine. But if the bell rings again, we go.", 23),
            ("jump", "ending_dark"),
        ],
    },
    {
        "name": "bell",
        "statements": [
            say("anya", "Колокол звонит сам. Никто не знает почему.", 27),
            say("jonas", "Meine Großmutter sagte, er läutet für die Schiffe, die nie ankamen.", 28),
            ("jump", "lighthouse"),
        ],
    },
    {
        "name": "ending_light",
        "statements": [
            scene("bg lamp_lit", "flash", 0.3),
            say("narrator", "For the first time in twenty years, the beacon shone over the sea. ✨",
                33),
            ("ending", "light", {"unlock": ["gallery_lamp", "music_theme"], "score": 100}),
        ],
    },
    {
        "name": "ending_dark",
        "statements": [
            say("narrator", "The storm came. Out at sea, a bell rang, and no light answered.", 37),
            ("ending", "dark", {"unlock": [], "score": 40}),
        ],
    },
]

TRANSLATIONS = {
    "german": [
        ("start_mira_1", "Die Lampe ist seit zwanzig Jahren dunkel."),
        ("start_menu", "Wohin gehen wir?"),
        ("ending_light", "Zum ersten Mal seit zwanzig Jahren leuchtete das Feuer über dem Meer."),
    ],
    "russian": [
        ("start_mira_1", "Маяк не горит уже двадцать лет."),
        ("start_menu", "Куда мы пойдём?"),
    ],
    "japanese": [
        ("start_mira_1", "あの灯りは二十年も消えたままだ。"),
        ("start_menu", "どこへ行く？"),
    ],
}


def build_script():
    """The story as the object graph that the compiled script serialises."""
    return {
        "format": ("compiled-script", 7, 2),
        "title": "The Beacon",
        "file": "game/script.rpy",
        "characters": CHARACTERS,
        "labels": LABELS,
        "translations": TRANSLATIONS,
        "defaults": {"courage": 1, "met_anya": False, "text_speed": 42.5, "checksum": -123456789},
        "build": {"engine": (8, 1, 3), "debug": False, "compiled_at": 1766384400.0,
                  "optimised": None},
    }


def script_content():
    """The binary part: the pickled story."""
    return pickle.dumps(build_script(), protocol=PICKLE_PROTOCOL)


def compressed_script():
    """The compressed script: one zlib stream of the binary part."""
    return zlib.compress(script_content(), COMPRESSION_LEVEL)


def main(argv):
    output = argv[1] if len(argv) > 1 else DEFAULT_OUTPUT
    data = compressed_script()
    with open(output, "wb") as f:
        f.write(data)
    print("Wrote %s (%d bytes, %d bytes decompressed)" % (output, len(data),
                                                          len(script_content())))


if __name__ == "__main__":
    main(sys.argv)
