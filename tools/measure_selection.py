#!/usr/bin/env python3
"""Measures how well `jotpo export` picks the texts a player sees in a generated game folder.

Runs `jotpo export` on GAMEDIR into a temporary template, reads its msgids and compares them with
the labels that tools/make_realistic_game.py wrote, by text:

    recall    = visible texts listed / visible texts
    precision = listed texts that are visible / listed texts

A text counts as visible when any of its strings (or literals inside code) in the measured
scripts is of a kind a player sees. Scripts matched by --exclude are left out of the labels and
given to jotpo as --exclude; a jotpo that does not know the option exports a copy of the folder
without them instead (said on standard error). Exit status 0 whatever the figures; 2 when the
measurement could not be made.

Usage: measure_selection.py GAMEDIR LABELS --jotpo PATH [--exclude GLOB ...] [--verbose]
                            [-- extra jotpo args]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a", "b": "\b",
           "f": "\f", "v": "\v", "?": "?", "'": "'"}


def unquote(literal, where):
    """The value of one quoted PO string (with its quotes), gettext's escapes read."""
    if len(literal) < 2 or literal[0] != '"' or literal[-1] != '"':
        raise ValueError("%s: not a quoted string: %r" % (where, literal))
    body = literal[1:-1]
    out = bytearray()
    index = 0
    while index < len(body):
        char = body[index]
        if char != "\\":
            out += char.encode("utf-8")
            index += 1
            continue
        index += 1
        if index >= len(body):
            raise ValueError("%s: a backslash at the end of a string" % where)
        char = body[index]
        if char in ESCAPES:
            out += ESCAPES[char].encode("utf-8")
            index += 1
        elif char in "01234567":
            digits = re.match(r"[0-7]{1,3}", body[index:]).group(0)
            out.append(int(digits, 8) & 0xFF)
            index += len(digits)
        elif char == "x":
            digits = re.match(r"[0-9A-Fa-f]*", body[index + 1:]).group(0)
            if not digits:
                raise ValueError("%s: \\x without digits" % where)
            out.append(int(digits, 16) & 0xFF)
            index += 1 + len(digits)
        else:
            raise ValueError("%s: unknown escape \\%s" % (where, char))
    return out.decode("utf-8")


def references(line):
    """The (file, offset) pairs of a "#:" line; a name with blanks stands between U+2068 and
    U+2069. A reference whose line is no number is left out."""
    found = []
    for match in re.finditer(r"\u2068([^\u2069]*)\u2069(\S*)|(\S+)", line[2:]):
        text = (match.group(1) + match.group(2)) if match.group(1) is not None else match.group(3)
        name, _, number = text.rpartition(":")
        if name and number.isdigit():
            found.append((name, int(number)))
    return found


def read_entries(path):
    """The entries of a PO file as (msgid, references), in order; the header and obsolete
    entries left out."""
    msgids = []
    entry = {}
    keyword = None
    refs = []

    def flush():
        if "msgid" in entry and (entry["msgid"] != [""] or "msgctxt" in entry):
            msgids.append(("".join(entry["msgid"]), list(refs)))

    with open(path, encoding="utf-8-sig") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            where = "%s:%d" % (path, number)
            if line.startswith("#:"):
                if any(key.startswith("msgstr") for key in entry):
                    flush()
                    entry, refs[:] = {}, []
                refs += references(line)
                continue
            if not line or line.startswith("#"):
                continue
            if line.startswith('"'):
                if keyword is None:
                    raise ValueError("%s: a string without a keyword" % where)
                entry[keyword].append(unquote(line, where))
                continue
            word, _, rest = line.partition(" ")
            if word in ("msgctxt", "msgid") and any(key.startswith("msgstr") for key in entry):
                flush()
                entry, refs[:] = {}, []
            keyword = word
            entry[word] = [unquote(rest.strip(), where)]
    flush()
    return msgids


def glob_regex(pattern):
    """A glob over a relative path with "/": * and ? stay within a folder, ** crosses them."""
    out = []
    index = 0
    while index < len(pattern):
        char = pattern[index]
        if pattern.startswith("**/", index):
            out.append("(?:.*/)?")
            index += 3
        elif pattern.startswith("**", index):
            out.append(".*")
            index += 2
        elif char == "*":
            out.append("[^/]*")
            index += 1
        elif char == "?":
            out.append("[^/]")
            index += 1
        elif char == "[":
            end = pattern.find("]", index + 2)
            if end < 0:
                out.append(re.escape(char))
                index += 1
            else:
                body = pattern[index + 1:end]
                if body.startswith("!"):
                    body = "^" + body[1:]
                out.append("[" + body.replace("\\", "\\\\") + "]")
                index = end + 1
        elif char == "\\" and index + 1 < len(pattern):
            out.append(re.escape(pattern[index + 1]))
            index += 2
        else:
            out.append(re.escape(char))
            index += 1
    return re.compile("".join(out) + r"\Z")


def excluded(path, patterns):
    """True when the path, or a folder it lies in, matches one of the globs."""
    pieces = path.split("/")
    candidates = ["/".join(pieces[:count]) for count in range(1, len(pieces) + 1)]
    return any(pattern.match(candidate) for pattern in patterns for candidate in candidates)


def truth(labels, patterns):
    """Every text of the measured scripts: whether a player sees it, and its kinds."""
    texts = {}
    for string in labels["strings"]:
        if excluded(string["file"], patterns):
            continue
        entry = texts.setdefault(string["text"], {"visible": False, "kinds": set(),
                                                  "in_code_only": True})
        entry["visible"] = entry["visible"] or string["visible"]
        entry["kinds"].add(string["kind"])
        entry["in_code_only"] = entry["in_code_only"] and string["in_code"]
    return texts


def run_export(jotpo, game, excludes, extra, workdir):
    """The msgids jotpo lists for the folder, and its summary line."""
    template = os.path.join(workdir, "measured.pot")
    command = [jotpo, "export", "-o", template]
    for pattern in excludes:
        command += ["--exclude", pattern]
    command += list(extra) + [game]
    completed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if completed.returncode == 2 and excludes and b"exclude" in completed.stderr:
        sys.stderr.write("measure_selection: jotpo does not take --exclude; exporting a copy of "
                         "the folder without the excluded scripts\n")
        copy = os.path.join(workdir, os.path.basename(os.path.normpath(game)))
        patterns = [glob_regex(pattern) for pattern in excludes]
        os.makedirs(copy)
        for root, _, names in os.walk(game):
            for name in names:
                full = os.path.join(root, name)
                relative = os.path.relpath(full, game).replace(os.sep, "/")
                if not excluded(relative, patterns):
                    target = os.path.join(copy, relative)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copyfile(full, target)
        command = [jotpo, "export", "-o", template] + list(extra) + [copy]
        completed = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
    if completed.returncode not in (0, 1) or not os.path.exists(template):
        sys.stderr.write("measure_selection: %s failed with status %d:\n%s" % (
            " ".join(command), completed.returncode, completed.stderr.decode("utf-8", "replace")))
        sys.exit(2)
    summary = (completed.stdout + completed.stderr).decode("utf-8", "replace").strip()
    return read_entries(template), summary


def places(labels, patterns):
    """Every string record (file, offset of its text) of the measured scripts, with the texts
    that stand there (its own, and the literals inside it when it is code) and their kinds."""
    found = {}
    for string in labels["strings"]:
        if excluded(string["file"], patterns):
            continue
        for offset in string.get("offsets", ()):
            texts = found.setdefault((string["file"], offset), {})
            texts.setdefault(string["text"], []).append((string["kind"], string["visible"]))
    return found


def report_places(found, entries, verbose):
    """The same figures by place: an entry's references against the strings they name."""
    visible = {(file, offset, text) for (file, offset), texts in found.items()
               for text, kinds in texts.items() if any(seen for _, seen in kinds)}
    referenced = set()
    wrong = []
    for msgid, refs in entries:
        for file, offset in refs:
            referenced.add((file, offset, msgid))
            kinds = found.get((file, offset), {}).get(msgid)
            if kinds is None:
                wrong.append(("(no such string there)", msgid, file, offset))
            elif not any(seen for _, seen in kinds):
                wrong.append((",".join(sorted({kind for kind, _ in kinds})), msgid, file, offset))
    hits = len(visible & referenced)
    print("by place (a reference to a string record, or to code holding the literal):")
    print("  recall: %s (%d of %d visible places referenced)" % (
        ratio(hits, len(visible)), hits, len(visible)))
    print("  precision: %s (%d of %d referenced places visible)" % (
        ratio(len(referenced) - len(wrong), len(referenced)), len(referenced) - len(wrong),
        len(referenced)))
    counts = {}
    for kind, _, _, _ in wrong:
        counts[kind] = counts.get(kind, 0) + 1
    for kind in sorted(counts):
        print("  %-24s %4d referenced, not visible" % (kind, counts[kind]))
    if verbose:
        print("places referenced that a player does not see:")
        for kind, msgid, file, offset in wrong:
            print("  %s %s:%d %r" % (kind, file, offset, msgid))


def ratio(part, whole):
    return "%.3f" % (part / whole) if whole else "n/a"


def report(texts, listed, summary, verbose):
    listed = list(dict.fromkeys(listed))
    listed_set = set(listed)
    visible = [text for text, entry in texts.items() if entry["visible"]]
    found = [text for text in visible if text in listed_set]
    right = [text for text in listed if text in texts and texts[text]["visible"]]
    print("jotpo: %s" % summary)
    print("recall: %s (%d of %d visible texts listed)" % (ratio(len(found), len(visible)),
                                                          len(found), len(visible)))
    print("precision: %s (%d of %d listed texts visible)" % (ratio(len(right), len(listed)),
                                                             len(right), len(listed)))

    kinds = sorted({kind for entry in texts.values() for kind in entry["kinds"]})
    print("visible texts listed, by kind (a text of several kinds counts in each):")
    for kind in kinds:
        of_kind = [text for text in visible if kind in texts[text]["kinds"]]
        if of_kind and kind in VISIBLE:
            hits = sum(1 for text in of_kind if text in listed_set)
            print("  %-24s %4d of %4d (%s)" % (kind, hits, len(of_kind),
                                               ratio(hits, len(of_kind))))
    code_only = [text for text in visible if texts[text]["in_code_only"]]
    hits = sum(1 for text in code_only if text in listed_set)
    print("  %-24s %4d of %4d (%s)" % ("(only inside code)", hits, len(code_only),
                                       ratio(hits, len(code_only))))
    wrong = [text for text in listed if text not in texts or not texts[text]["visible"]]
    print("texts listed that a player does not see, by kind:")
    for kind in kinds:
        count = sum(1 for text in wrong if text in texts and kind in texts[text]["kinds"])
        if count:
            print("  %-24s %4d" % (kind, count))
    unknown = [text for text in wrong if text not in texts]
    if unknown:
        print("  %-24s %4d" % ("(in no label)", len(unknown)))
    mixed = [text for text in found if texts[text]["kinds"] - set(VISIBLE)]
    print("visible texts that are also something else (listed: the other places must stay): %d"
          % len(mixed))

    if verbose:
        missed = [text for text in visible if text not in listed_set]
        print("missed:")
        for text in missed:
            print("  %s %r" % (",".join(sorted(texts[text]["kinds"])), text))
        print("wrongly listed:")
        for text in wrong:
            kinds_of = ",".join(sorted(texts[text]["kinds"])) if text in texts else "(no label)"
            print("  %s %r" % (kinds_of, text))
        print("listed, visible and also something else:")
        for text in mixed:
            print("  %s %r" % (",".join(sorted(texts[text]["kinds"])), text))


VISIBLE = ()


def main(argv):
    global VISIBLE
    own, extra = argv[1:], []
    if "--" in own:
        split = own.index("--")
        own, extra = own[:split], own[split + 1:]
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("gamedir")
    parser.add_argument("labels")
    parser.add_argument("--jotpo", required=True)
    parser.add_argument("--exclude", action="append", default=[])
    parser.add_argument("--verbose", "-v", action="store_true")
    args = parser.parse_args(own)
    with open(args.labels, encoding="utf-8") as f:
        labels = json.load(f)
    VISIBLE = tuple(labels["visible_kinds"])
    patterns = [glob_regex(pattern) for pattern in args.exclude]
    texts = truth(labels, patterns)
    workdir = tempfile.mkdtemp(prefix="measure-selection-")
    try:
        entries, summary = run_export(args.jotpo, args.gamedir, args.exclude, extra, workdir)
    finally:
        shutil.rmtree(workdir, True)
    report(texts, [msgid for msgid, _ in entries], summary, args.verbose)
    report_places(places(labels, patterns), entries, args.verbose)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
