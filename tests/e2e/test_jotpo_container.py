"""End-to-end tests of jotpo on compiled scripts in a container: a signature of ten bytes, a table
of (slot, start, length) entries ended by an entry of slot 0, the slots' bytes, a trailer. The
containers are built here from the bundled example's story (slot 1), a second form of it
(slot 2, the same pickle or one holding the same strings in another structure) and other bytes
(slot 3), every zlib slot at level 3 as shipped games have them. The oracles are jotpo on the
bare slots (a script of one zlib stream), Python's zlib and pickle, and gettext's msgcat."""

import os
import pickle
import struct
import sys
import zlib

from harness import UNDER_LAUNCHER, WINDOWS_PROGRAMS, compress, compressed_script, string_record
from test_jotpo import JotpoTestCase, translated, with_oracles
from test_jotpo_game import merged_notes, template_entries

EOL = b"\r\n" if UNDER_LAUNCHER else b"\n"
REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools"))
import make_example_script as example  # noqa: E402

SIGNATURE = b"LANTERN:v2"  # ten bytes, of no format but this test's
OTHER_SIGNATURE = b"\x01BOXED-07\x00"
DIGEST = bytes(range(0xA0, 0xB0))  # sixteen bytes after the last slot
OTHER_BYTES = b"\x07not a pickle, not zlib\x00\xff" * 3

STORY = example.build_script()


def second_form(story):
    """A transformed form of the script: every string of the story in another structure, plus
    identifiers of its own."""
    strings = []

    def walk(value):
        if isinstance(value, str):
            strings.append(value)
        elif isinstance(value, (list, tuple)):
            for item in value:
                walk(item)
        elif isinstance(value, dict):
            for key, item in value.items():
                walk(key)
                walk(item)
    walk(story)
    return {"nodes": [{"id": "node_%04d" % i, "text": text} for i, text in enumerate(strings)],
            "form": "flat"}


def zlib_slot(value):
    """A slot as shipped games have them: the value pickled and compressed at level 3."""
    return compressed_script(value, 3)


def container(slots, table_order=None, file_order=None, trailer=DIGEST, signature=SIGNATURE,
              gap=b""):
    """A container of the slots (number: bytes), the table in `table_order`, the slots' bytes in
    `file_order` after the table (with `gap` before the first), then the trailer."""
    table_order = table_order or sorted(slots)
    file_order = file_order or table_order
    start = len(signature) + 12 * (len(table_order) + 1) + len(gap)
    offsets, data = {}, b""
    for number in file_order:
        offsets[number] = start + len(data)
        data += slots[number]
    table = b"".join(struct.pack("<III", n, offsets[n], len(slots[n])) for n in table_order)
    return signature + table + bytes(12) + gap + data + trailer


def read_container(data):
    """The table (a list of (slot, start, length)) and the slots' bytes by number."""
    table, at = [], 10
    while True:
        number, start, length = struct.unpack_from("<III", data, at)
        at += 12
        if number == 0:
            break
        table.append((number, start, length))
    return table, {n: data[s:s + l] for n, s, l in table}


def outside_slots(data):
    """Every byte of the file that is no slot's, with the table's offsets and lengths blanked."""
    table, _ = read_container(data)
    kept = bytearray(data)
    for i in range(len(table)):
        kept[10 + 12 * i + 4:10 + 12 * i + 12] = bytes(8)
    for _, start, length in sorted(table, key=lambda entry: entry[1], reverse=True):
        del kept[start:start + length]
    return bytes(kept)


SAME = zlib_slot(STORY)
FLAT = zlib_slot(second_form(STORY))

# The layouts under test: name, slots, and how the container is laid out.
LAYOUTS = [
    ("slots 1 and 2, the same pickle", {1: SAME, 2: SAME}, {}),
    ("slot 2 absent", {1: SAME}, {}),
    ("slot 2 another form, slot 3 other bytes", {1: SAME, 2: FLAT, 3: OTHER_BYTES}, {}),
    ("slots stored out of numeric order", {1: SAME, 2: FLAT, 3: OTHER_BYTES},
     {"table_order": [3, 2, 1], "file_order": [2, 3, 1]}),
    ("no trailer, another signature, a gap before the slots", {2: FLAT, 1: SAME},
     {"trailer": b"", "signature": OTHER_SIGNATURE, "gap": b"\x00\x11\x22"}),
]

TRANSLATIONS = {
    "Mira": "Mira la gardienne",
    "The lamp has been dark for twenty years.": "La lampe est éteinte depuis vingt ans.",
    "Where do we go?": "Où allons-nous ?",
}


def po_file(translations, fuzzy=()):
    lines = ['msgid ""', 'msgstr ""', '"Content-Type: text/plain; charset=UTF-8\\n"', ""]
    for msgid, msgstr in translations.items():
        if msgid in fuzzy:
            lines.append("#, fuzzy")
        lines += ["msgid " + quoted(msgid), "msgstr " + quoted(msgstr), ""]
    return "\n".join(lines).encode("utf-8")


def quoted(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")


class ContainerTestCase(JotpoTestCase):
    def bare_template(self, slot_bytes, reference):
        """The template entries of a slot exported as a bare script, the references renamed to
        `reference` and the offset, and the summary's counts."""
        self.write("bare.rpyc", compress(zlib.decompress(slot_bytes)))
        run = self.jotpo("export", "-o", "-", "bare.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        os.remove(self.path("bare.rpyc"))
        entries = [(msgid, [reference + ":" + ref.split(":", 1)[1] for ref in refs], comments)
                   for msgid, refs, comments in template_entries(run.stdout)]
        return entries, run.stderr

    def merged_bare_templates(self, slots, name):
        """What the container's template should hold: the bare slots' entries merged in slot
        order, each text once, each context once, the references in order."""
        merged, notes, counts = {}, {}, []
        for number in sorted(slots):
            if number == 3:
                continue
            entries, summary = self.bare_template(slots[number], "%s:%d" % (name, number))
            counts.append(summary)
            for msgid, refs, comments in entries:
                if msgid not in merged:
                    merged[msgid] = (msgid, list(refs), [])
                    notes[msgid] = []
                else:
                    merged[msgid][1].extend(refs)
                notes[msgid].append((name, comments))
        for msgid, entry in merged.items():
            entry[2].extend(merged_notes(notes[msgid], distinct_places=True))
        return list(merged.values()), counts

    def bare_import(self, slot_bytes, po_name, *options):
        """The compressed script that the import of a bare slot writes."""
        self.write("bare.rpyc", compress(zlib.decompress(slot_bytes)))
        run = self.jotpo("import", *options, "-o", "bare-fr.rpyc", "bare.rpyc", po_name)
        self.assertEqual(run.status, 0, run.stderr)
        written = self.read("bare-fr.rpyc")
        os.remove(self.path("bare.rpyc"))
        os.remove(self.path("bare-fr.rpyc"))
        return written, run.stdout


def summary_counts(summary):
    """The numbers of a summary line, "N strings in M entries; left out: ..." or "N strings
    changed; from fr.po, M entries: ..."."""
    return [int(word) for word in summary.decode("utf-8").replace(",", " ").replace(";", " ")
            .split() if word.isdigit()]


class ContainerExportTest(ContainerTestCase):
    def test_the_template_is_the_merge_of_the_bare_slots_templates(self):
        for name, slots, layout in LAYOUTS:
            with self.subTest(layout=name):
                self.write("c.rpyc", container(slots, **layout))
                expected, bare_summaries = self.merged_bare_templates(slots, "c.rpyc")
                run = self.jotpo("export", "c.rpyc")
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.assertEqual(template_entries(self.read("c.pot")), expected)
                # The counts add up over the slots; the entries are the distinct texts.
                counts = [sum(column) for column in
                          zip(*[summary_counts(summary) for summary in bare_summaries])]
                counts[1] = len(expected)
                self.assertEqual(summary_counts(run.stdout), counts)
                self.assertTrue(run.stdout.startswith(b"c.pot: "), run.stdout)
                self.assertEqual(sorted(self.files()), ["c.pot", "c.rpyc"])
                os.remove(self.path("c.pot"))

    def test_a_shared_pickle_gives_every_string_two_references_and_one_context(self):
        self.write("c.rpyc", container({1: SAME, 2: SAME}))
        single, _ = self.bare_template(SAME, "c.rpyc:1")
        run = self.jotpo("export", "-o", "-", "c.rpyc")
        self.assertEqual(run.status, 0)
        entries = template_entries(run.stdout)
        self.assertEqual([msgid for msgid, _, _ in entries], [msgid for msgid, _, _ in single])
        for (msgid, refs, comments), (_, single_refs, single_comments) in zip(entries, single):
            self.assertEqual(refs, single_refs + [r.replace(":1:", ":2:") for r in single_refs])
            self.assertEqual(comments, single_comments)

    @with_oracles
    def test_gettext_keeps_the_references_with_their_slots(self):
        self.write("c.rpyc", container({1: SAME, 2: FLAT}))
        # The flat form holds every string in one place of identifiers: --all lists them.
        self.assertEqual(self.jotpo("export", "--all", "c.rpyc").status, 0)
        pot = self.read("c.pot")
        self.assertIn(b"#: c.rpyc:1:", pot)
        self.assertIn(b" c.rpyc:2:", pot)
        self.assertEqual(self.oracle("msgcat", "--no-wrap", "c.pot").stdout, pot)
        self.write("fr.po", pot)
        merged = self.oracle("msgmerge", "--no-wrap", "-q", "-o", "-", "fr.po", "c.pot").stdout
        self.assertEqual(merged, pot)

    def test_per_occurrence_entries_are_shared_by_the_same_string_in_both_slots(self):
        self.write("c.rpyc", container({1: SAME, 2: SAME}))
        run = self.jotpo("export", "--per-occurrence", "-o", "-", "c.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        self.write("bare.rpyc", compress(zlib.decompress(SAME)))
        bare = self.jotpo("export", "--per-occurrence", "-o", "-", "bare.rpyc")
        contexts = [line for line in run.stdout.split(b"\n") if line.startswith(b"msgctxt ")]
        self.assertEqual(contexts, [line for line in bare.stdout.split(b"\n")
                                    if line.startswith(b"msgctxt ")])
        self.assertEqual(run.stdout.count(b"#: c.rpyc:1:"), len(contexts))
        self.assertEqual(run.stdout.count(b" c.rpyc:2:"), len(contexts))

    def test_a_zlib_slot_that_is_no_pickle_is_left_out_with_a_note(self):
        not_a_pickle = compress(b"plain text, no pickle" * 4, 3)
        broken = b"\x78\xda" + b"\xff" * 20  # a zlib header, then data that does not inflate
        self.write("c.rpyc", container({1: SAME, 2: not_a_pickle, 4: broken}))
        expected, _ = self.merged_bare_templates({1: SAME}, "c.rpyc")
        run = self.jotpo("export", "c.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        notes = run.stdout.split(EOL)[:2]
        self.assertTrue(notes[0].startswith(b"c.rpyc: slot 2: not read as a pickle (at offset "),
                        notes[0])
        self.assertTrue(notes[0].endswith(b"); left as it is"), notes[0])
        self.assertEqual(notes[1], b"c.rpyc: slot 4: not a compiled script (data error); "
                                   b"left as it is")
        self.assertEqual(template_entries(self.read("c.pot")), expected)

    def test_places_names_every_slot_and_what_it_holds(self):
        not_a_pickle = compress(b"plain text, no pickle" * 4, 3)
        broken = b"\x78\xda" + b"\xff" * 20
        self.write("c.rpyc", container({1: SAME, 2: not_a_pickle, 3: OTHER_BYTES, 4: broken},
                                       table_order=[4, 3, 2, 1]))
        self.write("bare.rpyc", SAME)
        run = self.jotpo("places", "c.rpyc")
        self.assertEqual((run.status, run.stderr), (0, b""))
        lines = run.stdout.split(EOL)
        self.assertEqual(lines[0], b"c.rpyc: a container of 4 slots: slot 1 (a pickle), slot 2 "
                                   b"(not a pickle), slot 3 (other bytes, left as they are), "
                                   b"slot 4 (does not decompress, left as it is)")
        # The places themselves are those of the one pickle, as for the bare script.
        self.assertEqual(lines[1:], self.jotpo("places", "bare.rpyc").stdout.split(EOL))

    def test_a_slot_1_that_is_no_pickle_falls_back_to_the_scan_as_a_bare_script_does(self):
        scanned = compress(b"\x00\x01" + string_record("Hello") + string_record("Again"), 3)
        self.write("c.rpyc", container({1: scanned, 2: SAME}))
        expected, _ = self.merged_bare_templates({1: scanned, 2: SAME}, "c.rpyc")
        self.write("bare.rpyc", compress(zlib.decompress(scanned)))
        note = self.jotpo("export", "bare.rpyc").stdout.split(EOL)[0]
        self.assertTrue(note.startswith(b"bare.rpyc: not read as a pickle ("), note)
        run = self.jotpo("export", "c.rpyc")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout.split(EOL)[0], note.replace(b"bare.rpyc:", b"c.rpyc: slot 1:"))
        self.assertEqual(template_entries(self.read("c.pot"))[:2],
                         [('"Hello"', ["c.rpyc:1:7"], []), ('"Again"', ["c.rpyc:1:17"], [])])
        self.assertEqual(template_entries(self.read("c.pot")), expected)

    def test_verbose_names_the_slot_of_each_string_left_out(self):
        slot = zlib_slot(["Yes", "", "a\x00b"])
        self.write("c.rpyc", container({1: slot, 2: slot}))
        run = self.jotpo("export", "-v", "-o", "-", "c.rpyc")
        self.assertEqual(run.status, 0)
        self.write("bare.rpyc", compress(zlib.decompress(slot)))
        bare = self.jotpo("export", "-v", "-o", "-", "bare.rpyc").stderr.split(EOL)[:2]
        self.assertEqual(len(bare), 2)
        self.assertTrue(all(line.startswith(b"bare.rpyc:") for line in bare), bare)
        lines = run.stderr.split(EOL)
        self.assertEqual(lines[:4], [line.replace(b"bare.rpyc:", b"c.rpyc:%d:" % n)
                                     for n in (1, 2) for line in bare])
        self.assertTrue(lines[4].startswith(b"standard output: 2 strings in 1 entry; left out:"))
        self.assertTrue(lines[4].endswith(b"2 empty, 0 not valid UTF-8, 2 holding a NUL byte"))

    def test_a_text_part_belongs_to_a_bare_script(self):
        self.write("c.rpyc", container({1: SAME, 2: SAME}))
        self.write("c.txt", b"")
        run = self.jotpo("export", "--from-text-part", "c.txt", "c.rpyc")
        self.assertRun(run, b"", b"jotpo: c.rpyc: a container of slots: --from-text-part applies "
                                 b"to a bare compiled script only" + EOL, 1)
        self.assertEqual(sorted(self.files()), ["c.rpyc", "c.txt"])


class ContainerImportTest(ContainerTestCase):
    def test_an_empty_translation_gives_the_container_back_byte_for_byte(self):
        self.write("empty.po", po_file({}))
        self.write("untranslated.po", po_file({text: "" for text in TRANSLATIONS}))
        for name, slots, layout in LAYOUTS:
            for po_name in ("empty.po", "untranslated.po"):
                with self.subTest(layout=name, po=po_name):
                    data = container(slots, **layout)
                    self.write("c.rpyc", data)
                    run = self.jotpo("import", "-o", "fr.rpyc", "c.rpyc", po_name)
                    self.assertEqual((run.status, run.stderr), (0, b""))
                    self.assertEqual(self.read("fr.rpyc"), data)

    def test_the_translated_slots_load_as_the_source_with_those_strings_changed(self):
        self.write("fr.po", po_file(TRANSLATIONS))
        for name, slots, layout in LAYOUTS:
            with self.subTest(layout=name):
                data = container(slots, **layout)
                self.write("c.rpyc", data)
                # Every string with a translated text, whatever its place: the flat form holds
                # the texts in a place of identifiers.
                run = self.jotpo("import", "--all", "-o", "fr.rpyc", "c.rpyc", "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                written = self.read("fr.rpyc")
                table, new_slots = read_container(written)
                old_table, _ = read_container(data)
                # The table in its order, the slots in theirs, every byte outside them kept.
                self.assertEqual([n for n, _, _ in table], [n for n, _, _ in old_table])
                self.assertEqual(sorted(table, key=lambda e: e[1])[0][1],
                                 sorted(old_table, key=lambda e: e[1])[0][1])
                self.assertEqual([n for n, _, _ in sorted(table, key=lambda e: e[1])],
                                 [n for n, _, _ in sorted(old_table, key=lambda e: e[1])])
                self.assertEqual(outside_slots(written), outside_slots(data))
                for number, old in slots.items():
                    if number == 3:
                        self.assertEqual(new_slots[3], old)
                        continue
                    source = pickle.loads(zlib.decompress(old))
                    self.assertEqual(pickle.loads(zlib.decompress(new_slots[number])),
                                     translated(source, TRANSLATIONS))
                    # Compressed as the import of the bare slot compresses it.
                    self.assertEqual(new_slots[number],
                                     self.bare_import(old, "fr.po", "--all")[0])
                # The strings changed add up over the slots; the entries count once.
                translated_count = sum(summary_counts(self.bare_import(old, "fr.po", "--all")[1])[0]
                                       for number, old in slots.items() if number != 3)
                self.assertEqual(summary_counts(run.stdout)[0], translated_count)
                self.assertTrue(run.stdout.endswith(
                    b": 3 translated and applied, 0 untranslated, 0 fuzzy skipped, 0 not found in "
                    b"c.rpyc, 0 obsolete ignored" + EOL), run.stdout)

    def test_a_slot_that_nothing_changes_is_copied_byte_for_byte(self):
        # Slot 2 holds none of the translated texts, and a zlib stream at level 3 would not
        # come back from a recompression at level 6.
        other = zlib_slot({"lines": ["Only in the second form", "node_0001"]})
        data = container({1: SAME, 2: other, 3: OTHER_BYTES})
        self.write("c.rpyc", data)
        self.write("fr.po", po_file({"Where do we go?": "Où allons-nous ?",
                                     "Missing": "Absent"}))
        run = self.jotpo("import", "-v", "-o", "fr.rpyc", "c.rpyc", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertEqual(run.stdout.split(EOL)[0],
                         b'fr.po:8: not found in c.rpyc: msgid "Missing"')
        _, new_slots = read_container(self.read("fr.rpyc"))
        self.assertEqual(new_slots[2], other)
        self.assertNotEqual(new_slots[1], SAME)
        self.assertNotEqual(compress(zlib.decompress(other)), other)

    def test_a_per_occurrence_entry_applies_at_its_offset_in_every_slot(self):
        lamp = "The lamp has been dark for twenty years."
        for second, slot_2_changed in ((SAME, True), (FLAT, False)):
            with self.subTest(slot_2_changed=slot_2_changed):
                data = container({1: SAME, 2: second})
                self.write("c.rpyc", data)
                run = self.jotpo("export", "--all", "--per-occurrence", "-o", "c.pot", "c.rpyc")
                self.assertEqual(run.status, 0, run.stderr)
                entry = ('msgid "%s"\nmsgstr ""' % lamp).encode()
                pot = self.read("c.pot")
                # The second form holds the line at another offset: an entry of its own.
                self.assertEqual(pot.count(entry), 1 if slot_2_changed else 2)
                self.write("fr.po", pot.replace(entry, entry[:-2] + b'"Lampe"', 1))
                run = self.jotpo("import", "--all", "-o", "fr.rpyc", "c.rpyc", "fr.po")
                self.assertEqual(run.status, 0, run.stderr)
                _, new_slots = read_container(self.read("fr.rpyc"))
                self.assertEqual(pickle.loads(zlib.decompress(new_slots[1])),
                                 translated(STORY, {lamp: "Lampe"}))
                if slot_2_changed:
                    self.assertEqual(new_slots[2], new_slots[1])
                else:
                    self.assertEqual(new_slots[2], second)

    def test_a_fuzzy_entry_changes_no_slot(self):
        data = container({1: SAME, 2: SAME})
        self.write("c.rpyc", data)
        self.write("fr.po", po_file({"Where do we go?": "Où allons-nous ?"},
                                    fuzzy={"Where do we go?"}))
        run = self.jotpo("import", "-o", "fr.rpyc", "c.rpyc", "fr.po")
        self.assertEqual(run.status, 0)
        self.assertEqual(self.read("fr.rpyc"), data)
        # One entry, counted once whatever the slots that hold its text.
        self.assertIn(b"from fr.po, 1 entry: 0 translated and applied, 0 untranslated, 1 fuzzy "
                      b"skipped, ", run.stdout)


# Each kind of damage, with what the refusal says.
def damaged_containers():
    good = container({1: SAME, 2: FLAT})
    table_end = 10 + 12 * 3
    entry = lambda n, s, l: struct.pack("<III", n, s, l)  # noqa: E731
    return [
        ("no terminating entry", SIGNATURE + entry(1, 58, 4) + entry(2, 62, 4) + b"\x78\x9c",
         b"the table of slots has no end: no entry of slot 0 before the end of the file"),
        ("a table that stops inside an entry", SIGNATURE + entry(1, 22, 2)[:7],
         b"the table of slots has no end: no entry of slot 0 before the end of the file"),
        ("a slot past the end", good[:-len(DIGEST) - 5],
         ("slot 2 (offsets %d to %d) runs past the end of the file (%d bytes)"
          % (table_end + len(SAME), table_end + len(SAME) + len(FLAT),
             len(good) - len(DIGEST) - 5)).encode()),
        ("overlapping slots",
         SIGNATURE + entry(1, 46, len(SAME)) + entry(2, 50, 10) + bytes(12) + SAME,
         ("slots 1 and 2 overlap (offsets 46 to %d, offsets 50 to 60)" % (46 + len(SAME)))
         .encode()),
        ("a slot inside the table", SIGNATURE + entry(1, 30, len(SAME)) + bytes(12) + SAME,
         ("slot 1 (offsets 30 to %d) begins inside the signature or the table, which end at "
          "offset 34" % (30 + len(SAME))).encode()),
        ("slot 1 no zlib stream", container({1: OTHER_BYTES, 2: SAME}),
         b"slot 1 does not begin with a zlib stream"),
        ("no slot 1", container({2: SAME, 3: OTHER_BYTES}),
         b"there is no slot 1, the script's own"),
        ("a slot twice", SIGNATURE + entry(1, 46, len(SAME)) + entry(1, 46, 0) + bytes(12) + SAME,
         b"slot 1 stands twice in the table"),
    ]


class ContainerDamageTest(ContainerTestCase):
    def test_each_kind_of_damage_is_refused_with_nothing_written(self):
        self.write("fr.po", po_file(TRANSLATIONS))
        for name, data, damage in damaged_containers():
            with self.subTest(damage=name):
                self.write("c.rpyc", data)
                expected = b"jotpo: c.rpyc: a damaged container: " + damage + EOL
                for command in (["export", "c.rpyc"],
                                ["import", "-o", "fr.rpyc", "c.rpyc", "fr.po"]):
                    run = self.jotpo(*command)
                    self.assertRun(run, b"", expected, 1)
                    self.assertEqual(sorted(self.files()), ["c.rpyc", "fr.po"])

    def test_a_slot_1_that_does_not_inflate_names_the_slot(self):
        self.write("c.rpyc", container({1: SAME[:2] + b"\xff" * 30, 2: SAME}))
        run = self.jotpo("export", "c.rpyc")
        self.assertRun(run, b"", b"jotpo: c.rpyc: slot 1: not a compiled script (data error)" +
                       EOL, 1)
        self.assertEqual(sorted(self.files()), ["c.rpyc"])

    def test_other_bytes_that_claim_no_table_are_read_as_before(self):
        # Text where a slot number would be, and a file too short for one: no container, so the
        # zlib stream's reading decides, as it always did.
        for data in (b"not a compressed script at all", b"ABCDEFGHIJ\x01\x00"):
            with self.subTest(data=data):
                self.write("c.rpyc", data)
                run = self.jotpo("export", "c.rpyc")
                self.assertRun(run, b"", b"jotpo: c.rpyc: not a compiled script (data error)" +
                               EOL, 1)

    def test_jotsplit_reads_a_container_as_any_other_bytes_that_are_no_zlib_stream(self):
        self.write("c.rpyc", container({1: SAME, 2: SAME}))
        self.write("d.rpyc", b"\x01" * 64)
        first = self.run_tool("jotsplit", "c.rpyc")
        second = self.run_tool("jotsplit", "d.rpyc")
        self.assertEqual(first.status, 1)
        self.assertEqual((first.stdout.replace(b"c.rpyc", b"d.rpyc"), first.stderr,
                          first.status), (second.stdout, second.stderr, second.status))


class ContainerFolderTest(ContainerTestCase):
    def setUp(self):
        super().setUp()
        self.scripts = {
            "a.rpyc": container({1: SAME, 2: FLAT, 3: OTHER_BYTES}),
            "chapter one/b.rpyc": container({1: FLAT}, table_order=[1], trailer=b"\x00" * 16),
            "c.rpyc": compressed_script(STORY),
        }
        for relative, data in self.scripts.items():
            self.write(os.path.join("game", relative), data)

    def test_a_folder_of_containers_and_bare_scripts(self):
        # The flat form holds every string in one place of identifiers: a context keeps one.
        keep = "--keep=nodes[[]9].text"
        run = self.jotpo("export", keep, "-o", "game.pot", "game")
        self.assertEqual((run.status, run.stderr), (0, b""))
        # The merge of the single-file templates, every reference named by its path.
        merged, notes = {}, {}
        for relative, data in sorted(self.scripts.items(), key=lambda item: item[0].encode()):
            single = self.jotpo("export", keep, "-o", "-", os.path.join("game", relative))
            name = os.path.basename(relative)
            for msgid, refs, comments in template_entries(single.stdout):
                refs = [relative + ref[len(name):] for ref in refs]
                if " " in relative:
                    refs = ["\u2068" + ref.rsplit(":", 1)[0] + "\u2069:" + ref.rsplit(":", 1)[1]
                            for ref in refs]
                if msgid in merged:
                    merged[msgid][1].extend(refs)
                    notes[msgid].append((relative, comments))
                else:
                    merged[msgid] = (msgid, refs, comments)
                    notes[msgid] = [(relative, comments)]
        for msgid, (_, _, comments) in merged.items():
            comments[:] = merged_notes(notes[msgid])
        self.assertEqual(template_entries(self.read("game.pot")), list(merged.values()))
        self.assertIn(" \u2068chapter one/b.rpyc:1\u2069:".encode(), self.read("game.pot"))

        self.write("fr.po", po_file(TRANSLATIONS))
        run = self.jotpo("import", keep, "-o", "out", "game", "fr.po")
        self.assertEqual((run.status, run.stderr), (0, b""), run.stdout)
        for relative in self.scripts:
            single = self.jotpo("import", keep, "-o", "single.rpyc",
                                os.path.join("game", relative), "fr.po")
            self.assertEqual(single.status, 0)
            self.assertEqual(self.read(os.path.join("out", relative)), self.read("single.rpyc"),
                             relative)

    def test_an_untranslated_folder_writes_no_container_or_gives_it_back(self):
        self.write("fr.po", po_file({}))
        run = self.jotpo("import", "-o", "out", "game", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        self.assertFalse(os.path.exists(self.path("out/a.rpyc")))
        run = self.jotpo("import", "--all-scripts", "-o", "all", "game", "fr.po")
        self.assertEqual(run.status, 0, run.stderr)
        for relative in ("a.rpyc", "chapter one/b.rpyc"):
            self.assertEqual(self.read(os.path.join("all", relative)), self.scripts[relative])

    def test_a_damaged_container_in_a_folder_stops_the_export_or_is_skipped(self):
        damaged = container({2: SAME})
        self.write("game/d.rpyc", damaged)
        name = os.path.join("game", "d.rpyc").replace("/", "\\" if WINDOWS_PROGRAMS else "/")
        message = (b"jotpo: " + name.encode() +
                   b": a damaged container: there is no slot 1, the script's own")
        before = self.files()
        run = self.jotpo("export", "game")
        self.assertRun(run, b"", message + EOL, 1)
        self.assertEqual(self.files(), before)
        run = self.jotpo("export", "--keep-going", "game")
        self.assertEqual((run.stderr, run.status), (message + b"; skipped" + EOL, 1))
        self.assertIn(b"from 3 scripts (1 skipped)", run.stdout)
        self.assertNotIn(b"d.rpyc", self.read("game.pot"))
