"""End-to-end tests of names in templates: a script's or a folder's name with a line break, a CR,
a byte that is not UTF-8 or a line separator goes into the template encoded (URL-style "%XX"), so
that gettext's tools, polib and jotpo itself read every reference as exactly one, nothing is
injected into the file or its header, and the translation still reaches the script under its real
name. A name with blanks is written by one rule in the single-file and the folder export."""

import json
import os
import pickle
import zlib

from harness import compress, pickled, posix_only
from test_jotpo import SYSTEM_PYTHON, JotpoTestCase, with_oracles

# (the name as the file system holds it, the name as the template writes it)
NAMES = [
    (b"plain.rpyc", "plain.rpyc"),
    (b"new\nline.rpyc", "new%0Aline.rpyc"),
    (b"carriage\rreturn.rpyc", "carriage%0Dreturn.rpyc"),
    (b"latin\xe9.rpyc", "latin%E9.rpyc"),
    (b"cut\xe2\x80.rpyc", "cut%E2%80.rpyc"),  # a character cut short
    (b"100%.rpyc", "100%25.rpyc"),
    ("sep\u2028arator.rpyc".encode(), "sep%E2%80%A8arator.rpyc"),
    ("next\u0085line.rpyc".encode(), "next%C2%85line.rpyc"),
    ("caf\u00e9 \u2014 \u30cf\u30eb.rpyc".encode(), "\u2068caf\u00e9 \u2014 \u30cf\u30eb.rpyc\u2069"),
    # What a name would inject if it were written as it is: an entry, a flag, a reference.
    (b'x.rpyc:1\nmsgid\t"INJECTED"\nmsgstr\t""\n\n#,fuzzy\n#:y.rpyc',
     'x.rpyc:1%0Amsgid%09"INJECTED"%0Amsgstr%09""%0A%0A#,fuzzy%0A#:y.rpyc'),
]
SHARED = "A line that every script holds."

READ_HEADER_AND_ENTRIES = r'''
import json, sys, polib
po = polib.pofile(sys.argv[1])
print(json.dumps({"metadata": po.metadata,
                  "entries": [{"msgid": e.msgid, "occurrences": e.occurrences,
                               "flags": e.flags} for e in po]}))
'''


def own_text(index):
    return "The line of script number %d alone." % index


def story(index):
    return {"label": "start", "statements": [("say", "mira", own_text(index)),
                                             ("say", "mira", SHARED)]}


@posix_only
@with_oracles
class NamesInTemplatesTest(JotpoTestCase):
    def make_game(self, folder):
        """The game folder (a bytes name) with one script per name; gives the scripts'
        contents by name."""
        top = os.path.join(os.fsencode(self.dir), folder)
        os.makedirs(top)
        contents = {}
        for index, (name, _) in enumerate(NAMES):
            contents[name] = pickled(story(index))
            with open(os.path.join(top, name), "wb") as f:
                f.write(compress(contents[name]))
        return contents

    def read_with_polib(self, name):
        helper = self.write("read_po.py", READ_HEADER_AND_ENTRIES.encode("utf-8"))
        completed = self.oracle(SYSTEM_PYTHON, helper, self.path(name))
        os.remove(helper)
        return json.loads(completed.stdout)

    def check_template(self, template, project):
        """The template as gettext, polib and jotpo read it: every reference one name, nothing
        injected, the header as jotpo writes it."""
        data = self.read(template)
        data.decode("utf-8")  # valid UTF-8 throughout
        self.oracle("msginit", "--no-translator", "-l", "fr", "-i", template, "-o", "check.po")
        self.oracle("msgfmt", "--check", "-o", os.devnull, "check.po")
        os.remove(self.path("check.po"))
        read = self.read_with_polib(template)
        metadata = read["metadata"]
        self.assertRegex(metadata.pop("POT-Creation-Date"), r"^\d{4}-\d\d-\d\d \d\d:\d\d\+0000$")
        self.assertEqual(metadata, {
            "Project-Id-Version": project, "Report-Msgid-Bugs-To": "",
            "PO-Revision-Date": "YEAR-MO-DA HO:MI+ZONE",
            "Last-Translator": "FULL NAME <EMAIL@ADDRESS>",
            "Language-Team": "LANGUAGE <LL@li.org>", "Language": "", "MIME-Version": "1.0",
            "Content-Type": "text/plain; charset=UTF-8", "Content-Transfer-Encoding": "8bit",
            "X-Generator": "jotpo 1.1"})
        ordered = sorted(NAMES)  # the folder's order: the names' bytes
        entries = {entry["msgid"]: entry for entry in read["entries"]}
        self.assertEqual(sorted(entries), sorted([SHARED] + [own_text(i)
                                                             for i in range(len(NAMES))]))
        self.assertTrue(all(entry["flags"] == [] for entry in read["entries"]))
        # polib splits names at blanks, as gettext before 0.22 does: the names without blanks
        # are each one reference.
        for index, (name, written) in enumerate(NAMES):
            if b" " not in name:
                self.assertEqual([file for file, _ in entries[own_text(index)]["occurrences"]],
                                 [written])
        # The shared line names every script, in the folder's order (the name with blanks in
        # the pieces polib makes of it).
        self.assertEqual([file for file, _ in entries[SHARED]["occurrences"]],
                         [piece for _, written in ordered for piece in written.split(" ")])
        return data

    def test_a_folder_of_hostile_names_gives_a_template_every_reader_takes(self):
        for folder, project in [(b"game\nContent-Type: text; charset=ISO-8859-1",
                                 "game%0AContent-Type%3A text; charset=ISO-8859-1"),
                                (b"g\xe9me", "g%E9me")]:
            with self.subTest(folder=folder):
                contents = self.make_game(folder)
                run = self.run_tool("jotpo", "export", "-o", "game.pot", os.fsdecode(folder))
                self.assertEqual((run.status, run.stderr), (0, b""))
                self.check_template("game.pot", project)
                # jotpo's own import of the translated template puts every translation into the
                # script of the real name.
                translations = {SHARED: "Une ligne de chaque script."}
                translations.update({own_text(i): "La ligne du script %d." % i
                                     for i in range(len(NAMES))})
                self.polib_translate("game.pot", translations, "fr.po")
                run = self.run_tool("jotpo", "import", "-o", "out", os.fsdecode(folder), "fr.po")
                self.assertEqual((run.status, run.stderr), (0, b""))
                out = os.path.join(os.fsencode(self.dir), b"out")
                self.assertEqual(sorted(name for name in os.listdir(out)
                                        if name != b".jotpo-manifest"),
                                 sorted(name for name, _ in NAMES))
                for index, (name, _) in enumerate(NAMES):
                    with open(os.path.join(out, name), "rb") as f:
                        said = pickle.loads(zlib.decompress(f.read()))["statements"]
                    self.assertEqual([text for _, _, text in said],
                                     ["La ligne du script %d." % index,
                                      "Une ligne de chaque script."])
                # The manifest names the files exactly, one to a line.
                with open(os.path.join(out, b".jotpo-manifest"), "rb") as f:
                    listed = f.read().split(b"\n")[1:-1]
                self.assertEqual(sorted(listed), sorted(
                    name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")
                    for name, _ in NAMES))
                for name in ("game.pot", "fr.po", "out"):
                    self.remove(name)
                self.remove(os.fsdecode(folder))

    def remove(self, name):
        import shutil
        full = os.path.join(self.dir, name)
        if os.path.isdir(full):
            shutil.rmtree(full)
        else:
            os.remove(full)

    def test_a_single_script_names_itself_by_the_same_rule(self):
        self.make_game(b"game")
        for index, (name, written) in enumerate(NAMES):
            with self.subTest(name=name):
                run = self.run_tool("jotpo", "export", "-o", "one.pot",
                                    os.path.join("game", os.fsdecode(name)))
                self.assertEqual((run.status, run.stderr), (0, b""))
                read = self.read_with_polib("one.pot")
                project = (written[:-len(".rpyc")] if "\u2068" not in written else
                           written[1:-len(".rpyc\u2069")]).replace(":", "%3A")
                self.assertEqual(read["metadata"]["Project-Id-Version"], project)
                self.oracle("msginit", "--no-translator", "-l", "fr", "-i", "one.pot", "-o",
                            "check.po")
                self.oracle("msgfmt", "--check", "-o", os.devnull, "check.po")
                os.remove(self.path("check.po"))
                # Every reference as the folder's template writes it.
                references = [line[3:] for line in self.read("one.pot").decode("utf-8")
                              .split("\n") if line.startswith("#: ")]
                self.assertEqual([reference.rsplit(":", 1)[0] for reference in references],
                                 [written, written])
                if b" " not in name:
                    occurrences = [e["occurrences"] for e in read["entries"]
                                   if e["msgid"] == own_text(index)]
                    self.assertEqual([[file for file, _ in o] for o in occurrences], [[written]])
