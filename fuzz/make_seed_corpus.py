#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target into OUTPUT_DIR/<target>/.

The seeds are small scripts of the kinds the tools meet: pickled script-like data with string
records, the format's edge cases (empty, zero-length and back-to-back records, lengths at the
limit, texts the text part cannot carry), streams that are not compressed scripts, and text
parts as written, edited and damaged.

usage: make_seed_corpus.py OUTPUT_DIR
"""

import gzip
import os
import pickle
import struct
import sys
import zlib


def string_record(text):
    if isinstance(text, str):
        text = text.encode("utf-8")
    return b"X" + len(text).to_bytes(4, "little") + text


def script_like():
    """A pickled scene as a game would store it: dialogue, a menu and non-text fields."""
    scene = {
        "label": "start",
        "lines": [("velmir", "Hello, world!"), ("tova", "Привет, мир!"), (None, "……こんにちは")],
        "menu": {"Go left": 1, "Go right": 2},
        "flags": (True, False, None, 3.5, -7, 2**40),
        "note": "line one\r\nline two\nline three",
    }
    return pickle.dumps(scene, protocol=2)


def binary_parts():
    return {
        "empty": b"",
        "worked_example": b"\x58\x03\x00\x00\x00abc.",
        "zero_length": b"\x58\x00\x00\x00\x00A",
        "five_bytes": b"\x58\x00\x00\x00\x00",
        "back_to_back": string_record("one") + string_record("two") + b".",
        "length_4999": string_record(b"a" * 4999) + b".",
        "length_5000": b"\x58\x88\x13\x00\x00" + b"b" * 5001,
        "too_long_for_the_data": b"\x58\x10\x00\x00\x00" + string_record("inside"),
        "text_ending_in_line_break": string_record("abc\r\n") + b".",
        "text_of_line_breaks": string_record("\r\n") + b".",
        "line_starting_with_open": string_record("a\n<b") + b".",
        "record_inside_text": string_record(b"\x58\x01\x00\x00\x00z") + b".",
        "script_like": script_like(),
    }


def text_part(binary):
    """The text part as the unpacker writes it, by the plain scan."""
    out = b"\xef\xbb\xbf"
    p = 0
    while p < len(binary) - 5:
        length = int.from_bytes(binary[p + 1:p + 5], "little")
        start = p + 5
        if binary[p] == 0x58 and length < 5000 and length <= len(binary) - start:
            end = start + length
            out += b"<%08X:%08X>\r\n" % (start, end) + binary[start:end] + b"\r\n\r\n"
            p = end
        else:
            p += 1
    return out


def compressed_scripts(binaries):
    seeds = {name: zlib.compress(content, 6) for name, content in binaries.items()}
    story = binaries["script_like"]
    stream = seeds["script_like"]
    raw = zlib.compressobj(6, zlib.DEFLATED, -15)
    with_dictionary = zlib.compressobj(6, zlib.DEFLATED, 15, zdict=b"Hello")
    seeds.update({
        "gzip": gzip.compress(story, mtime=0),
        "raw_deflate": raw.compress(story) + raw.flush(),
        "preset_dictionary": with_dictionary.compress(story) + with_dictionary.flush(),
        "cut_short": stream[: len(stream) // 2],
        "header_only": b"\x78\x9c",
        "bad_adler32": stream[:-1] + bytes([stream[-1] ^ 1]),
        "trailing_data": stream + b"trailing bytes",
        "two_streams": stream + zlib.compress(b"second"),
        "stored_blocks": zlib.compress(story, 0),
    })
    return seeds


def splice_inputs(binaries):
    """Two bytes of binary part length, the binary part, the text part."""
    def framed(binary, text):
        return len(binary).to_bytes(2, "little") + binary + text

    example = binaries["worked_example"]
    story = binaries["script_like"]
    seeds = {name + "_unedited": framed(content, text_part(content))
             for name, content in binaries.items() if len(content) < 2000}
    seeds.update({
        "edited_longer": framed(example, b"\xef\xbb\xbf<00000005:00000008>\r\nHello\r\n\r\n"),
        "emptied": framed(example, b"<00000005:00000008>\r\n\r\n\r\n"),
        "lower_case_lf_only": framed(story, text_part(story).replace(b"\r\n", b"\n").lower()),
        "no_bom_note_before": framed(example, b"note\r\n<00000005:00000008>\r\nxyz"),
        "not_hexadecimal": framed(example, b"<0000000G:00000008>\r\nxyz\r\n\r\n"),
        "nul_in_field": framed(example, b"<00000\x00\x00\x00:00000008>\r\nxyz"),
        "cut_short_header": framed(example, b"<00000005:000"),
        "out_of_order": framed(story, b"<00000020:00000024>\r\nab\r\n\r\n"
                                      b"<00000010:00000014>\r\ncd\r\n\r\n"),
        "start_below_four": framed(example, b"<00000002:00000004>\r\nab"),
        "negative_end": framed(example, b"<00000005:FFFFFFF0>\r\nab"),
        "end_of_records": framed(example, b"<FFFFFFFF:FFFFFFFF>\r\n\r\n"),
        "utf16": framed(example, "\ufeff<00000005:00000008>\r\nabc".encode("utf-16-le")),
    })
    return seeds


def po_files():
    """PO files as gettext's tools, Poedit and Weblate write them, and broken ones."""
    header = ('msgid ""\nmsgstr ""\n"Project-Id-Version: script\\n"\n'
              '"Content-Type: text/plain; charset=UTF-8\\n"\n'
              '"Content-Transfer-Encoding: 8bit\\n"\n\n')
    entries = ('# translator note\n#. extracted\n#: script.rpyc:12 script.rpyc:40\n'
               '#, fuzzy, c-format\n#| msgid "Helo"\nmsgid "Hello"\nmsgstr "Bonjour"\n\n'
               'msgctxt "script.rpyc:77"\nmsgid ""\n"two\\n"\n"lines \\"q\\" \\\\"\n'
               'msgstr "\\t\\r\\a\\b\\f\\v\\101\\x42 \u00e9\u4e16"\n\n'
               '#~ msgid "old"\n#~ msgstr "vieux"\n')
    seeds = {
        "msgmerge_like": header + entries,
        "crlf_bom": "\ufeff" + (header + entries).replace("\n", "\r\n"),
        "latin1_charset": header.replace("UTF-8", "ISO-8859-1") + 'msgid "a"\nmsgstr "b"\n',
        "plural": 'msgid "a"\nmsgid_plural "as"\nmsgstr[0] "b"\nmsgstr[1] "bs"\n',
        "not_closed": 'msgid "a\nmsgstr ""\n',
        "duplicate": 'msgid "a"\nmsgstr ""\n\nmsgid "a"\nmsgstr "b"\n',
        "unknown_keyword": 'msgid "a"\nmsgfoo "b"\n',
    }
    out = {name: text.encode("utf-8") for name, text in seeds.items()}
    out["invalid_utf8"] = b'msgid "a"\nmsgstr "\xc3\x28"\n'
    return out


class Story:
    """An object with attributes, pickled by NEWOBJ or REDUCE and BUILD."""

    def __init__(self, who, what):
        self.who = who
        self.what = what


class Choice:
    """An object pickled through its own __reduce__."""

    def __init__(self, caption):
        self.caption = caption

    def __reduce__(self):
        return (Choice, (self.caption,))


def pickles(binaries):
    """Pickles of every protocol, with objects, shared and repeated strings, frames, long strings
    and bytes that look like string records; and the binary parts above."""
    shared = "Said twice."
    graph = [Story("mira", "Hello there."), Choice("Go left."), shared, {"echo": shared},
             ("say", "a", "b" * 300), {1, 2}, frozenset({"x"}), b"X\x01\x00\x00\x00z", 2 ** 70]
    graph.append(graph)
    seeds = {"protocol_%d" % protocol: pickle.dumps(graph, protocol=protocol)
             for protocol in range(pickle.HIGHEST_PROTOCOL + 1)}
    seeds["framed_long_string"] = pickle.dumps([graph, "c" * 5000], protocol=4)
    seeds["hand_made_protocol_0"] = (b"(S'quoted'\nI12\nF1.5\nV\\u00e9\np0\ng0\n"
                                     b"c__main__\nStory\n)R(dp1\nX\x04\x00\x00\x00what"
                                     b"X\x03\x00\x00\x00Hi.sbt.")
    seeds.update({"binary_" + name: content for name, content in binaries.items()})
    return seeds


def check_inputs(binaries):
    """The splice's inputs, and text parts with the mistakes the checker names: damaged and
    repeated headers, a text line that begins with "<", an edited text that ends in line breaks
    or is no UTF-8, LF line ends, UTF-16."""
    def framed(binary, text):
        return len(binary).to_bytes(2, "little") + binary + text

    story = binaries["script_like"]
    unedited = text_part(story)
    seeds = splice_inputs(binaries)
    seeds.update({
        "lf_only": framed(story, unedited.replace(b"\r\n", b"\n")),
        "header_digit_deleted": framed(story, unedited.replace(b"<0000", b"<000", 1)),
        "text_line_begins_with_open": framed(story, unedited.replace(b"Hello, world!",
                                                                     b"Hello,\r\n<b>world</b>")),
        "edited_with_empty_lines": framed(story, unedited.replace(b"Hello, world!",
                                                                  b"Hallo!\r\n\r\n\r\n")),
        "edited_latin1": framed(story, unedited.replace(b"Hello, world!", b"d\xe9j\xe0")),
        "record_twice": framed(story, unedited + unedited[3:]),
        "utf16_bom": framed(story, "\ufeff".encode("utf-16-le") + unedited.decode(
            "utf-8").encode("utf-16-le")),
    })
    # Pickles whose structure the check reads: a record that is no string (in a bytes object),
    # identifiers and keys, a long line inside a frame edited to the same and another length.
    line = "Two hundred steps, every one of them wet. " * 8
    structured = {"labels": [("say", "mira", line), ("jump", "start")],
                  "thumbnail": b"\x89X\x04\x00\x00\x00IHDR\x00"}
    for protocol in (3, 4):
        binary = pickle.dumps(structured, protocol=protocol)
        listed = text_part(binary)
        name = "protocol_%d_" % protocol
        seeds[name + "unedited"] = framed(binary, listed)
        seeds[name + "no_string_edited"] = framed(binary, listed.replace(b"IHDR", b"KOPF"))
        seeds[name + "line_same_length"] = framed(binary, listed.replace(b"Two", b"Zwo"))
        seeds[name + "line_shorter"] = framed(binary, listed.replace(b"Two hundred", b"200"))
        seeds[name + "identifier_edited"] = framed(binary, listed.replace(b"start", b"anfang"))
    return seeds


def markup_inputs():
    """Source texts and translations with every kind of markup, kept and broken."""
    def framed(source, translation):
        source = source.encode("utf-8")
        return len(source).to_bytes(2, "little") + source + translation.encode("utf-8")

    return {
        "kept": framed("Hi [player], {b}%(n)d{/b} coins{w=0.5}\n",
                       "Salut [player], {b}%(n)d{/b} pièces{w=1}\n"),
        "renamed": framed("[player] has %(count)d", "[joueur] a %(nombre)s"),
        "crossing": framed("{b}{i}both{/i}{/b}", "{b}{i}les deux{/b}{/i}"),
        "unclosed": framed("{b}x{/b} [a]", "{b}x [a"),
        "escapes": framed("[[a] {{b} 100%% [items[0]] %(a(b))s", "{{b} [[a] 100%% [items[0]]"),
        "cut_in_a_character": framed("[" + "x" * 38 + "é]", "[" + "x" * 38 + "ü]"),
    }


def containers(binaries):
    """Compiled scripts in a container: a signature, the table, the slots, a trailer; valid ones
    in several layouts and one of each kind of damage."""
    def build(slots, table_order, file_order, trailer=b"\xd1" * 16):
        start = 10 + 12 * (len(table_order) + 1)
        offsets, data = {}, b""
        for number in file_order:
            offsets[number] = start + len(data)
            data += slots[number]
        table = b"".join(struct.pack("<III", n, offsets[n], len(slots[n])) for n in table_order)
        return b"SEEDBOX:01" + table + bytes(12) + data + trailer

    stream = zlib.compress(binaries["script_like"], 3)
    other = b"other bytes \x00\x01"
    seeds = {
        "two_slots": build({1: stream, 2: stream}, [1, 2], [1, 2]),
        "one_slot": build({1: stream}, [1], [1], b""),
        "out_of_order": build({1: stream, 2: stream, 3: other}, [3, 1, 2], [2, 3, 1]),
    }
    good = seeds["two_slots"]
    seeds.update({
        "no_terminating_entry": good[:10 + 12 * 2],
        "slot_past_the_end": good[:-20],
        "overlapping": b"SEEDBOX:01" + struct.pack("<III", 1, 46, len(stream)) +
        struct.pack("<III", 2, 50, 4) + bytes(12) + stream,
        "slot_1_not_zlib": build({1: other, 2: stream}, [1, 2], [1, 2]),
    })
    return seeds


def code_texts():
    """Code with string literals as screens and definitions hold it, laid out as a byte choosing
    a literal, two bytes of value length, the value, then the code."""
    def framed(chosen, value, code):
        value = value.encode("utf-8")
        return bytes([chosen]) + len(value).to_bytes(2, "little") + value + code.encode("utf-8")

    codes = {
        "calls": r'''Person("Mira", color="#c8ffc8")
_("Back") + lantern.glow(amber=3, hue='x')''',
        "quotes": r"""x = ['a', "b", '''c
'd''', "e" '''f''']  # 'not' "one" """,
        "prefixes": r"""say(r'\d', R"\n", u'\xe9', U'''\u4e16''', b'x', rb"y", ur'z')""",
        "escapes": "'\\101\\0\\x41\\u00e9\\U0001F3EE\\N{BULLET}\\d\\\n joined' \"\\\r\nb\"",
        "format_strings": r"""f"{d["k"]} {{x}} {y!r:>{w}}" 'after' F'''{f"{'deep'}"}'''""",
        "joined": "_(\"Hello, \" 'world')\nz = (\"a\"  # note\n  \"b\")",
        "unterminated": "say('a') + 'open",
    }
    seeds = {}
    for i, (name, code) in enumerate(codes.items()):
        seeds[name] = framed(i, "Zur\u00fcck", code)
    seeds["raw_refusal"] = framed(0, 'say "hi"\n', 'notify(r\'a\', r"""b""")')
    seeds["triple_quotes_value"] = framed(1, "'''\"\"\"\\", "x = '''a''' + \"\"\"b\"\"\"")
    return seeds


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    output = sys.argv[1]
    binaries = binary_parts()
    corpora = {
        "decompress_extract": compressed_scripts(binaries),
        "splice": splice_inputs(binaries),
        "round_trip": binaries,
        "po_reader": po_files(),
        "po_pieces": po_files(),
        "pickle_reader": pickles(binaries),
        "pickle_scan": pickles(binaries),
        "po_import": pickles(binaries),
        "check": check_inputs(binaries),
        "markup": markup_inputs(),
        "container": containers(binaries),
        "code_literals": code_texts(),
    }
    for target, seeds in corpora.items():
        directory = os.path.join(output, target)
        os.makedirs(directory, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
