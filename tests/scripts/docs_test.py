#!/usr/bin/env python3
"""The README and the pages under docs/ against the README as it stood
before its guide and its figures moved into docs/guide.md and
docs/performance.md (kept as tests/data/readme-before-split.md).

Every heading, every section (a paragraph that starts "DJ mode: ...") and
every command of the old guide (its indented and fenced command lines, and
its code spans that start with `build/`, `bash ` or `kestruneplayer `) is in
the guide or the README. The README stays a front page of under 200 lines,
its tools table names every program the build makes, and the pictures and
the links between the pages lead somewhere.

Run with --sentences, it lists instead every sentence of the old README
that the page it moved to lacks: the guide's in the guide or the README,
the figures' in docs/performance.md, "What it doesn't do" in the README."""

import pathlib
import re
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
OLD = REPO / "tests" / "data" / "readme-before-split.md"
README_LINES = 200
PICTURE_BYTES = 250_000

# Sentences that the move itself made wrong, and what they say now.
MOVED_AND_MENDED = {
    '(as in "What it doesn\'t do")': "(as in the README's What it doesn't do)",
}

COMMAND_STARTS = ("build/", "bash ", "kestruneplayer ")


def flat(text):
    return " ".join(text.split())


def without_fences(lines):
    """The lines outside fenced code blocks, and those inside them."""
    outside, inside, fenced = [], [], False
    for line in lines:
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        (inside if fenced else outside).append(line)
    return outside, inside


def heading_of(line):
    m = re.match(r"#{1,6} +(.*?) *#* *$", line)
    return m.group(1) if m else None


def section(text, title):
    """The lines under the heading `title` (any level) up to the next
    heading of that level or above; empty when there is none."""
    lines = text.split("\n")
    for i, line in enumerate(lines):
        if heading_of(line) == title:
            level = len(line) - len(line.lstrip("#"))
            body = []
            for rest in lines[i + 1:]:
                h = heading_of(rest)
                if h is not None and len(rest) - len(rest.lstrip("#")) <= level:
                    break
                body.append(rest)
            return "\n".join(body)
    return ""


def headings(text):
    outside, _ = without_fences(text.split("\n"))
    return [h for h in map(heading_of, outside) if h is not None]


def paragraphs(text):
    """Blocks of prose: runs of lines between blank lines, each item of a
    list a block of its own, without code lines (indented by four or
    fenced), headings and table rows."""
    outside, _ = without_fences(text.split("\n"))
    blocks, cur = [], []
    for line in outside:
        if (not line.strip() or line.startswith("    ") or heading_of(line) is not None
                or line.lstrip().startswith("|") or re.match(r"[-*] ", line)):
            if cur:
                blocks.append(flat(" ".join(cur)))
            cur = []
            if re.match(r"[-*] ", line):
                cur = [line[2:]]
            continue
        cur.append(line)
    if cur:
        blocks.append(flat(" ".join(cur)))
    return blocks


def table_rows(text):
    outside, _ = without_fences(text.split("\n"))
    return [flat(l) for l in outside if l.lstrip().startswith("|") and not re.match(r"\|[-| ]+\|$", l.strip())]


def leads(text):
    """The section names of paragraphs that start "Name: ...": "DJ mode"."""
    found = []
    for block in paragraphs(text):
        m = re.match(r"([A-Z][A-Za-z]*(?: [A-Za-z]+){0,4}): ", block)
        if m:
            found.append(m.group(1))
    return found


def command_lines(text):
    outside, inside = without_fences(text.split("\n"))
    indented = [l.strip() for l in outside if l.startswith("    ") and l.strip()
                and not l.lstrip().startswith(("-", "|"))]
    return indented + [l.strip() for l in inside if l.strip()]


def code_spans(text):
    spans = []
    for block in paragraphs(text) + table_rows(text):
        spans += [flat(s) for s in re.findall(r"`([^`]+)`", block)]
    return spans


def commands(text):
    """The command lines, and the code spans that are commands."""
    return command_lines(text) + [s for s in code_spans(text) if s.startswith(COMMAND_STARTS)]


def old_guide(old):
    return section(old, "Use it")


def missing_from_guide(old, guide, readme):
    """What of the old guide the new guide and README lack, one line each."""
    guide_part = old_guide(old)
    new = guide + "\n\n" + readme
    problems = []
    if not guide_part.strip():
        return ["the old README has no \"Use it\" section"]
    new_headings = {h.lower() for h in headings(new)}
    for h in ["Use it"] + headings(guide_part):
        if h.lower() not in new_headings:
            problems.append(f"heading missing: {h}")
    new_sections = new_headings | {l.lower() for l in leads(new)}
    for name in leads(guide_part):
        if name.lower() not in new_sections:
            problems.append(f"section missing: {name}")
    new_lines = set(command_lines(new))
    for line in command_lines(guide_part):
        if line not in new_lines:
            problems.append(f"command line missing: {line}")
    new_spans = set(code_spans(new))
    for span in code_spans(guide_part):
        if span.startswith(COMMAND_STARTS) and span not in new_spans:
            problems.append(f"command missing: `{span}`")
    return problems


def anchor(title):
    """The anchor a heading gets on the project's pages (GitHub's rule)."""
    a = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", title.strip().lower())
    a = re.sub(r"[^\w\- ]", "", a.replace("`", ""))
    return a.replace(" ", "-")


def link_problems(pages):
    """Links between `pages` (path -> text) and to files of the repository
    that lead nowhere: a missing file, a missing heading, a picture that is
    no small PNG under docs/pictures."""
    problems = []
    pages = {p.resolve(): t for p, t in pages.items()}
    for path, text in pages.items():
        outside, _ = without_fences(text.split("\n"))
        body = re.sub(r"`[^`]*`", "", "\n".join(outside))
        for picture, target in re.findall(r"(!?)\[[^\]]*\]\(([^)\s]+)\)", body):
            if re.match(r"[a-z]+:", target):
                continue
            file, _, frag = target.partition("#")
            where = (path.parent / file).resolve() if file else path
            if where not in pages and not where.exists():
                problems.append(f"{path.name}: link to a missing file: {target}")
                continue
            if picture:
                if where.suffix != ".png" or where.parent.name != "pictures":
                    problems.append(f"{path.name}: a picture outside docs/pictures or no PNG: {target}")
                elif where.stat().st_size > PICTURE_BYTES:
                    problems.append(f"{path.name}: picture of {where.stat().st_size} bytes: {target}")
            if frag:
                text_there = pages.get(where) or where.read_text()
                if frag not in {anchor(h) for h in headings(text_there)}:
                    problems.append(f"{path.name}: link to a missing heading: {target}")
    return problems


def programs(src):
    """Every program the build makes from src/: add_executable(NAME ...)."""
    names = []
    for cmake in sorted(src.rglob("CMakeLists.txt")):
        names += re.findall(r"add_executable\(\s*([\w.-]+)", cmake.read_text())
    return names


def front_page_problems(readme, names):
    problems = []
    lines = readme.count("\n")
    if lines >= README_LINES:
        problems.append(f"the README has {lines} lines, {README_LINES - 1} at most")
    if not section(readme, "What it doesn't do").strip():
        problems.append("the README has no \"What it doesn't do\"")
    tools = {m for row in table_rows(section(readme, "Tools"))
             for m in re.findall(r"^\| *`([^`]+)`", row)}
    for name in names:
        if name not in tools:
            problems.append(f"the README's tools table lacks {name}")
    return problems


def sentences(block):
    """A paragraph cut into sentences: after . ! or ? (and a closing
    bracket or quote) followed by a space and a capital, a digit, a code
    span or a quote, and not inside a code span."""
    out, start, code, i = [], 0, False, 0
    while i < len(block):
        c = block[i]
        if c == "`":
            code = not code
        elif c in ".!?" and not code:
            j = i + 1
            while j < len(block) and block[j] in ")\"'”":
                j += 1
            if j + 1 < len(block) and block[j] == " " and re.match(r"[A-Z0-9`\"“(]", block[j + 1]):
                out.append(block[start:j].strip())
                start = j + 1
                i = j
        i += 1
    if block[start:].strip():
        out.append(block[start:].strip())
    return out


def readable(text):
    """Text as a reader sees it: links as their words, whitespace as one."""
    return re.sub(r"!?\[([^\[\]]*)\]\([^)\s]*\)", r"\1", flat(text))


def missing_sentences(old, moves):
    """For each (old part, new text) of `moves`, the sentences, table rows,
    command lines and headings of the old part the new text lacks."""
    lost = []
    for part, new in moves:
        have = readable(new)
        for block in paragraphs(part):
            for s in sentences(readable(block)):
                for was, now in MOVED_AND_MENDED.items():
                    s = s.replace(was, now)
                if s not in have:
                    lost.append(s)
        for row in table_rows(part):
            if readable(row) not in have:
                lost.append(row)
        for line in command_lines(part):
            if line not in have:
                lost.append(line)
        lost += [f"heading: {h}" for h in headings(part) if h not in headings(new)]
    return lost


def sentence_moves(old, readme, guide, performance):
    intro = old.split("\n## ", 1)[0]
    return [(intro + "\n" + old_guide(old), readme + "\n" + guide),
            (section(old, "Performance"), performance),
            (section(old, "What it doesn't do"), readme)]


def read(path):
    return path.read_text(encoding="utf-8")


class TheDocsAsTheyAre(unittest.TestCase):
    def setUp(self):
        self.old = read(OLD)
        self.readme = read(REPO / "README.md")
        self.guide = read(REPO / "docs" / "guide.md")

    def test_the_old_guide_is_all_in_the_guide_or_the_readme(self):
        self.assertEqual(missing_from_guide(self.old, self.guide, self.readme), [])

    def test_the_readme_is_a_front_page_with_every_tool(self):
        self.assertEqual(front_page_problems(self.readme, programs(REPO / "src")), [])

    def test_links_and_pictures_lead_somewhere(self):
        pages = {p.resolve(): read(p) for p in [REPO / "README.md", *sorted((REPO / "docs").glob("*.md"))]}
        self.assertEqual(link_problems(pages), [])


OLD_FIXTURE = """# Program

It plays.

## Use it

Set up and start:

    bash scripts/run.sh

DJ mode: View → DJ turns the view into the mixer. `build/ks-dj-render IN.wav
--out OUT.wav` renders it, and `kestruneplayer --smoke` checks the library.

Stems: a track's stems play in lanes (`Stems/` beside the program).

## Performance

### Decoding

| what | figure |
|---|---|
| MP3 | 0.46 s |

Measured on a busy machine.

## What it doesn't do

- No WASAPI.
"""

GUIDE_FIXTURE = """# Guide

## DJ

DJ mode: View → DJ turns the view into the mixer.
`build/ks-dj-render IN.wav --out OUT.wav` renders
it, and `kestruneplayer --smoke` checks the library.

## Stems

A track's stems play in lanes (`Stems/` beside the program).
"""

README_FIXTURE = """# Program

It plays.

## Use it

Set up and start:

    bash scripts/run.sh

## What it doesn't do

- No WASAPI.
"""


class TheChecks(unittest.TestCase):
    def test_reflowed_text_and_a_section_become_a_heading_pass(self):
        self.assertEqual(missing_from_guide(OLD_FIXTURE, GUIDE_FIXTURE, README_FIXTURE), [])

    def test_what_the_move_lost_is_named(self):
        cases = [
            (GUIDE_FIXTURE.replace("## Stems", "## Stem lanes"), README_FIXTURE,
             ["section missing: Stems"]),
            (GUIDE_FIXTURE, README_FIXTURE.replace("## Use it", "## Start"),
             ["heading missing: Use it"]),
            (GUIDE_FIXTURE, README_FIXTURE.replace("    bash scripts/run.sh", "Run `scripts/run.sh`."),
             ["command line missing: bash scripts/run.sh"]),
            (GUIDE_FIXTURE.replace("--out OUT.wav", "--out out.wav"), README_FIXTURE,
             ["command missing: `build/ks-dj-render IN.wav --out OUT.wav`"]),
            (GUIDE_FIXTURE.replace("`kestruneplayer --smoke`", "kestruneplayer --smoke"), README_FIXTURE,
             ["command missing: `kestruneplayer --smoke`"]),
        ]
        for guide, readme, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(missing_from_guide(OLD_FIXTURE, guide, readme), expected)

    def test_a_readme_without_its_guide_section_is_refused(self):
        self.assertEqual(missing_from_guide("# Program\n\nIt plays.\n", GUIDE_FIXTURE, README_FIXTURE),
                         ["the old README has no \"Use it\" section"])

    def test_the_front_page(self):
        table = "## Tools\n\n| program | does |\n|---|---|\n| `ks-a` | a |\n| `ks-b` | b |\n\n"
        page = README_FIXTURE + table
        longest = page + "\n" * (README_LINES - 1 - page.count("\n"))
        cases = [
            (page, ["ks-a", "ks-b"], []),
            (page, ["ks-a", "ks-b", "ks-c"], ["the README's tools table lacks ks-c"]),
            (README_FIXTURE.replace("## What it doesn't do\n\n- No WASAPI.\n", "") + table, ["ks-a"],
             ["the README has no \"What it doesn't do\""]),
            (longest, ["ks-a"], []),
            (longest + "\n", ["ks-a"], [f"the README has {README_LINES} lines, {README_LINES - 1} at most"]),
        ]
        for readme, names, expected in cases:
            with self.subTest(expected=expected):
                self.assertEqual(front_page_problems(readme, names), expected)

    def test_programs_are_read_from_every_cmake_file(self):
        with tempfile.TemporaryDirectory() as d:
            src = pathlib.Path(d)
            (src / "a").mkdir()
            (src / "a" / "CMakeLists.txt").write_text("add_executable(ks-a tools/a.cpp)\nadd_library(x a.cpp)\n")
            (src / "CMakeLists.txt").write_text("add_executable(\n  qr_render b.cpp)\n")
            self.assertEqual(sorted(programs(src)), ["ks-a", "qr_render"])

    def test_links_that_lead_nowhere_are_named(self):
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            (root / "docs" / "pictures").mkdir(parents=True)
            (root / "docs" / "pictures" / "a.png").write_bytes(b"\x89PNG" + b"0" * 100)
            (root / "docs" / "pictures" / "big.png").write_bytes(b"0" * (PICTURE_BYTES + 1))
            (root / "docs" / "b.jpg").write_bytes(b"0")
            readme, guide = root / "README.md", root / "docs" / "guide.md"
            pages = {
                readme: "# P\n\n## What it doesn't do\n\n![a](docs/pictures/a.png) [g](docs/guide.md#dj-mode) "
                        "[w](#what-it-doesnt-do) [x](https://example.org/#y) `[c](nowhere.md)`\n",
                guide: "# Guide\n\n## DJ mode\n\n[r](../README.md#what-it-doesnt-do)\n",
            }
            self.assertEqual(link_problems(pages), [])
            pages[guide] += ("[m](../README.md#use-it) [n](missing.md) ![b](b.jpg) "
                             "![big](pictures/big.png)\n")
            self.assertEqual(link_problems(pages), [
                "guide.md: link to a missing heading: ../README.md#use-it",
                "guide.md: link to a missing file: missing.md",
                "guide.md: a picture outside docs/pictures or no PNG: b.jpg",
                f"guide.md: picture of {PICTURE_BYTES + 1} bytes: pictures/big.png",
            ])

    def test_anchors(self):
        cases = [("Library and player", "library-and-player"),
                 ("What it doesn't do", "what-it-doesnt-do"),
                 ("The whole program: start-up, idle, playing, memory",
                  "the-whole-program-start-up-idle-playing-memory"),
                 ("`ks-dj-render`", "ks-dj-render")]
        for title, expected in cases:
            self.assertEqual(anchor(title), expected)

    def test_sentences(self):
        cases = [
            ("One copy runs. A settings save (a full disk) stays due.",
             ["One copy runs.", "A settings save (a full disk) stays due."]),
            ("It is 1.5 s after the last (or 10 s). `kestruneplayer --smoke` checks. \"Automatic\" follows.",
             ["It is 1.5 s after the last (or 10 s).", "`kestruneplayer --smoke` checks.",
              "\"Automatic\" follows."]),
            ("A span `a. B` is whole. Done", ["A span `a. B` is whole.", "Done"]),
        ]
        for block, expected in cases:
            self.assertEqual(sentences(block), expected)

    def test_links_read_as_their_words(self):
        cases = [("See [the\nguide](docs/guide.md#dj).", "See the guide."),
                 ("![A picture](pictures/a.png) A value never closed (`x = [`) costs a table. "
                  "[Settings](#settings)", "A picture A value never closed (`x = [`) costs a table. Settings")]
        for text, expected in cases:
            self.assertEqual(readable(text), expected)

    def test_a_sentence_lost_in_the_move_is_named(self):
        moves = sentence_moves(OLD_FIXTURE, README_FIXTURE, GUIDE_FIXTURE,
                               "# Performance\n\n## Decoding\n\n| what | figure |\n|---|---|\n| MP3 | 0.46 s |\n")
        self.assertEqual(missing_sentences(OLD_FIXTURE, moves),
                         ["Stems: a track's stems play in lanes (`Stems/` beside the program).",
                          "Measured on a busy machine."])
        moves[1] = (moves[1][0], "# Performance\n\n## Decoders\n\n| what | figure |\n|---|---|\n"
                                 "| MP3 | 0.46 s |\n\nMeasured on a busy machine.\n")
        self.assertEqual(missing_sentences(OLD_FIXTURE, moves),
                         ["Stems: a track's stems play in lanes (`Stems/` beside the program).",
                          "heading: Decoding"])


def main():
    if "--sentences" in sys.argv:
        old = read(OLD)
        moves = sentence_moves(old, read(REPO / "README.md"), read(REPO / "docs" / "guide.md"),
                               read(REPO / "docs" / "performance.md"))
        lost = missing_sentences(old, moves)
        for s in lost:
            print(s)
        print(f"{len(lost)} sentences of the old README missing")
        return 1 if lost else 0
    unittest.main()


if __name__ == "__main__":
    sys.exit(main())
