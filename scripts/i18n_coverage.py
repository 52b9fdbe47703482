#!/usr/bin/env python3
"""Collects every English UI text that the code hands to the translation hooks
and checks the built-in translation files against it.

A text is collected when a string literal (or adjacent literals) is the first
argument of a translation hook: translate, tr, tx, translated and every other
function whose text parameter is named `english` (the code's convention for a
function that translates what it is given) or that hands a text parameter on
to a hook (a lambda kept under a name too), the texts a function returns
when a hook is given its answer (`tx(style_label(s))`), or the two forms of
translate_plural / plural_form (and count_text, which hands them on). Texts kept in tables and translated when drawn
are collected from the brace initializers of every file that hands a hook a
name rather than a literal (prose only: keys, ids and file names are left
out); a comment `// i18n: no texts in tables` turns that off for a file,
`// i18n: texts in tables` on for one whose tables another file draws, and
a comment line `// i18n: "First" "Second"` names texts the code builds
otherwise.

  i18n_coverage.py                report per language, never fails
  i18n_coverage.py --strict       fail when a language misses a text
  i18n_coverage.py --list         print every collected text
  i18n_coverage.py --missing de   print the missing entries of de as TOML
  i18n_coverage.py --json         the collected texts as JSON

The report gives per language the count of texts missing and the entries no
longer used (their English is no longer in the code), and checks that each
entry keeps the English placeholders and that plural texts have a table.
"""

import argparse
import json
import os
import re
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILT_IN = ["es", "pt-BR", "fr", "de", "it", "ja", "zh-CN", "ko"]
EUROPEAN = {"es", "pt-BR", "fr", "de", "it"}

BASE_HOOKS = {"translate", "tr", "tx", "translated", "translate_in", "translate_sense"}
# Functions that take an `english` parameter but are not given UI texts.
NOT_HOOKS = {"syntax", "custom"}
PLACEHOLDER = re.compile(r"\{[A-Za-z_][A-Za-z_0-9]*\}")
ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0", "r": "\r", "a": "\a"}


def source_files():
    for base in ("src",):
        for folder, _, names in os.walk(os.path.join(ROOT, base)):
            for name in names:
                if name.endswith((".cpp", ".hpp", ".h", ".cc")):
                    yield os.path.join(folder, name)


def strip_comments(text):
    """The code with comments blanked (string literals kept), and the comments."""
    out = []
    comments = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            comments.append(text[i:j])
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_") or text[i - 2:i] == "u8"):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == '"' or (c == "'" and not (i > 0 and text[i - 1].isdigit())):
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out), comments


def unescape(body):
    out = []
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(bytes([int(m.group(0), 16) & 0xFF]))
            i += 2 + len(m.group(0))
        elif e in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]).group(0) != "0":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(bytes([int(m.group(0), 8)]))
            i += 1 + len(m.group(0))
        elif e == "u" or e == "U":
            width = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + width], 16)))
            i += 2 + width
        else:
            out.append(ESCAPES.get(e, e))
            i += 2
    # Byte escapes (UTF-8 written as \xE2\x80\xA6) join back into text.
    raw = b"".join(p if isinstance(p, bytes) else p.encode("utf-8") for p in out)
    return raw.decode("utf-8", errors="replace")


LITERAL = re.compile(r'\s*(?:u8)?"((?:[^"\\\n]|\\.)*)"')


def literal_run(code, pos):
    """The texts of the adjacent string literals at `pos`, and where they end."""
    parts = []
    while True:
        m = LITERAL.match(code, pos)
        if not m:
            return parts, pos
        parts.append(unescape(m.group(1)))
        pos = m.end()


def read_literals(code, pos):
    """Adjacent string literals at `pos`: (text, end) or None."""
    parts, pos = literal_run(code, pos)
    if not parts:
        return None
    # Only a whole argument counts: a literal followed by `+` or `.` is not.
    rest = code[pos:pos + 40].lstrip()
    if rest[:1] not in (",", ")", "}"):
        return None
    return "".join(parts), pos


# An argument that chooses between two literals: `wheel ? "A" : "B"`.
# Each side may be a run of adjacent literals, and the condition may name
# members of a namespace and go over lines.
RUN = r'(?:u8)?"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*'
CHOICE = re.compile(r'\s*[A-Za-z_][A-Za-z_0-9.>()!&|=:\s-]*\?\s*(' + RUN + r')\s*:\s*(' + RUN + r')\s*[,)]')


def choice_literals(code, pos):
    """Both texts of a choice between two literals at `pos` (else none)."""
    m = CHOICE.match(code, pos)
    if not m:
        return []
    return ["".join(unescape(x) for x in re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(k))) for k in (1, 2)]


def skip_argument(code, pos):
    """The position of the comma ending the argument at `pos` (or None)."""
    depth = 0
    while pos < len(code):
        c = code[pos]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                return None
            depth -= 1
        elif c == "," and depth == 0:
            return pos
        elif c == '"':
            m = LITERAL.match(code, pos)
            if m:
                pos = m.end()
                continue
        pos += 1
    return None


TEXT_PARAM = re.compile(r"^(?:const\s+)?(?:std::string_view|std::string\s*&|char\s*\*|char\s+const\s*\*)\s*([A-Za-z_][A-Za-z_0-9]*)")
DEFINITION = re.compile(r"(?<![A-Za-z_0-9.>])([A-Za-z_][A-Za-z_0-9]*)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->[^{;]*)?\{")
KEYWORDS = {"if", "for", "while", "switch", "return", "catch", "sizeof", "decltype"}
# A lambda kept under a name (`const auto knob = [&](float x, std::string_view label) {`),
# called by that name as a function is.
LAMBDA = re.compile(r"(?<![A-Za-z_0-9.>])auto\s*&?\s*([A-Za-z_][A-Za-z_0-9]*)\s*=\s*\[[^\[\]]*\]\s*\(([^()]*)\)\s*(?:mutable\s*)?(?:->[^{;]*)?\{")


def body_at(code, start):
    """The body of the braces opening at `start`."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return code[start:i]
    return code[start:]


def find_hooks(files):
    """Every function that hands one of its text parameters to a translation
    hook, with that parameter's place: {name: {index, ...}}, the ones a
    header declares for every file, and per source file those it defines
    for itself. A parameter named `english` makes a hook by itself (the
    code's convention)."""
    shared = {name: {0} for name in BASE_HOOKS}
    shared["translate_in"] = {1}
    local = {path: {} for path in files}
    definitions = []
    for path, text in files.items():
        code = strip_comments(text)[0]
        for m in [*DEFINITION.finditer(code), *LAMBDA.finditer(code)]:
            if m.group(1) in KEYWORDS or m.group(1) in NOT_HOOKS:
                continue
            names = []
            for p in (p.strip() for p in m.group(2).split(",")):
                t = TEXT_PARAM.match(p)
                names.append(t.group(1) if t else None)
            if any(names):
                definitions.append((path, m.group(1), names, body_at(code, m.end() - 1)))
    # A function a header declares with a text parameter is one for every file.
    declared = set()
    prototype = re.compile(r"(?<![A-Za-z_0-9.>])([A-Za-z_][A-Za-z_0-9]*)\s*\(([^()]*)\)\s*(?:const\s*)?(?:noexcept\s*)?[;{]")
    for path, text in files.items():
        if path.endswith((".hpp", ".h")):
            for m in prototype.finditer(strip_comments(text)[0]):
                if any(TEXT_PARAM.match(p.strip()) for p in m.group(2).split(",")):
                    declared.add(m.group(1))
    changed = True
    while changed:
        changed = False
        for path, name, params, body in definitions:
            known = {**shared, **local[path]}
            pattern = "|".join(sorted(known))
            for index, param in enumerate(params):
                if param is None:
                    continue
                table = shared if path.endswith((".hpp", ".h")) or name in declared else local[path]
                if index in table.get(name, ()):
                    continue
                if param == "english" or re.search(
                        r"(?<![A-Za-z_0-9])(?:[A-Za-z_][A-Za-z_0-9]*::)*(?:" + pattern + r")\s*\(\s*" + param + r"\s*[,)]", body):
                    table.setdefault(name, set()).add(index)
                    changed = True
    return shared, local


class Texts:
    def __init__(self):
        self.entries = {}  # english -> {"plural": other or None, "where": [...]}

    def add(self, english, where, plural=None):
        if not english.strip():
            return
        e = self.entries.setdefault(english, {"plural": None, "where": []})
        if plural is not None:
            e["plural"] = plural
        if len(e["where"]) < 3:
            e["where"].append(where)


def collect():
    files = {}
    for path in source_files():
        with open(path, encoding="utf-8", errors="replace") as f:
            files[path] = f.read()
    shared, local = find_hooks(files)
    plural_call = re.compile(r"(?<![A-Za-z_0-9])(?:[A-Za-z_][A-Za-z_0-9]*::)*(translate_plural|plural_form|count_text)\s*\(")
    texts = Texts()
    for path, raw in files.items():
        rel = os.path.relpath(path, ROOT)
        code, comments = strip_comments(raw)
        line_of = lambda pos: rel + ":" + str(code.count("\n", 0, pos) + 1)
        hooks = {**shared, **local[path]}
        call = re.compile(r"(?<![A-Za-z_0-9])(?:[A-Za-z_][A-Za-z_0-9]*::)*(" + "|".join(sorted(hooks)) + r")\s*\(")
        for m in call.finditer(code):
            for index in hooks[m.group(1)]:
                pos = m.end()
                for _ in range(index):
                    comma = skip_argument(code, pos)
                    if comma is None:
                        break
                    pos = comma + 1
                else:
                    got = read_literals(code, pos)
                    if got:
                        texts.add(got[0], line_of(m.start()))
                    for text in choice_literals(code, pos):
                        texts.add(text, line_of(m.start()))
        for m in plural_call.finditer(code):
            pos = m.end()
            skip = 2 if m.group(1) == "plural_form" else 1
            for _ in range(skip):
                comma = skip_argument(code, pos)
                if comma is None:
                    break
                pos = comma + 1
            else:
                one = read_literals(code, pos)
                if not one:
                    continue
                comma = code.find(",", one[1])
                other = read_literals(code, comma + 1) if comma >= 0 else None
                if other:
                    texts.add(one[0], line_of(m.start()), plural=other[0])
        # A hook given a function's answer (`tx(notation_label(n))`): the
        # texts that function of the file returns.
        answered = {m.group(1) for m in ANSWER_CALL.finditer(code)}
        for m in DEFINITION.finditer(code):
            if m.group(1) not in answered:
                continue
            start = m.end() - 1
            body = body_at(code, start)
            for r in re.finditer(r"\breturn\s+", body):
                got = read_returned(body, r.end())
                if got and looks_like_ui_text(got):
                    texts.add(got, line_of(start) + " (answer)")
        if (TABLE_CALL.search(code) or any(TABLES_HERE in c for c in comments)) and not any(
                NO_TABLES in c for c in comments):
            for lit in table_literals(code):
                texts.add(lit[0], line_of(lit[1]) + " (table)")
        for comment in comments:
            body = comment.lstrip("/ ").strip()
            if not body.startswith("i18n:"):
                continue
            for lit in re.finditer(r'"((?:[^"\\]|\\.)*)"', body):
                texts.add(unescape(lit.group(1)), rel + " (i18n list)")
    collect_pages(texts)
    return texts


# The phone pages' texts, as the program finds them when it serves a page
# (src/app/remote/page.cpp): an element's text after `data-t>`, a
# `data-t-label` attribute, and the strings given to the pages' T() and TN().
PAGE_TEXT = re.compile(r"data-t>([^<]*)<")
PAGE_LABEL = re.compile(r'data-t-label="([^"]*)"')
PAGE_T = re.compile(r'(?<![\w$])T\(\s*"((?:[^"\\]|\\.)*)"')
PAGE_TN = re.compile(r'(?<![\w$])TN\([^,]*,\s*"((?:[^"\\]|\\.)*)"\s*,\s*"((?:[^"\\]|\\.)*)"')


def page_files():
    folder = os.path.join(ROOT, "resources", "remote")
    if not os.path.isdir(folder):
        return
    for name in sorted(os.listdir(folder)):
        if name.endswith((".html", ".js")):
            yield os.path.join(folder, name)


def collect_pages(texts):
    for path in page_files():
        with open(path, encoding="utf-8", errors="replace") as f:
            page = f.read()
        rel = os.path.relpath(path, ROOT)
        line_of = lambda pos: rel + ":" + str(page.count("\n", 0, pos) + 1)
        for pattern in (PAGE_TEXT, PAGE_LABEL):
            for m in pattern.finditer(page):
                texts.add(m.group(1).strip(), line_of(m.start()))
        for m in PAGE_T.finditer(page):
            texts.add(unescape(m.group(1)), line_of(m.start()))
        for m in PAGE_TN.finditer(page):
            texts.add(unescape(m.group(1)), line_of(m.start()), plural=unescape(m.group(2)))


# A hook handed a function's answer: `translate(label_of(kind))`.
ANSWER_CALL = re.compile(r"(?<![A-Za-z_0-9])(?:[A-Za-z_][A-Za-z_0-9]*::)*(?:translate|tr|tx|translated)\s*\(\s*([A-Za-z_][A-Za-z_0-9]*)\s*\(")


def read_returned(code, pos):
    """The text of `return "A" "B";` at `pos` (else none)."""
    parts, pos = literal_run(code, pos)
    return "".join(parts) if parts and code[pos:pos + 20].lstrip().startswith(";") else None


# Written in a file whose tables hold no UI texts (keys of a file format).
NO_TABLES = "i18n: no texts in tables"
# Written in a file whose tables are translated where another file draws them.
TABLES_HERE = "i18n: texts in tables"
# A hook given a name, not a literal: the file keeps texts in a table.
# (or the text a function of the file's hands back: `tx(section_title_text(s))`,
# or a table's element: `translate(TEXTS[static_cast<std::size_t>(kind)])`).
TABLE_CALL = re.compile(r"(?<![A-Za-z_0-9])(?:translate|tr|tx|translated|translate_fill)\s*\(\s*[A-Za-z_][A-Za-z_0-9.>\[\]-]*(?:\[[^\]\n]*\])?\s*(?:[,)]|\([^()]*\)\s*[,)])")


def looks_like_ui_text(text):
    """Prose rather than a key, a name of a setting or a format."""
    if not re.search(r"[A-Za-z]{2}", text) or "%" in text:
        return False
    if re.fullmatch(r"[a-z0-9_.:/\-]+", text):
        return False  # keys, ids, file names
    if re.fullmatch(r"[A-Za-z0-9_]+", text) and not re.match(r"[A-Z][a-z]", text):
        return False  # identifiers, upper-case tags
    if (" " not in text and re.search(r"[/;=+]", text)) or text.endswith(";"):
        return False  # mime types, desktop-file lists
    if text.startswith(("#", "/", "http", "ks-", "--")) or "::" in text or "\n" in text:
        return False
    return True


def table_literals(code):
    """String literals standing as elements of brace initializers."""
    for m in re.finditer(r'[{,]\s*((?:u8)?"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*)\s*(?=[,}])', code):
        parts = re.findall(r'"((?:[^"\\\n]|\\.)*)"', m.group(1))
        text = "".join(unescape(x) for x in parts)
        # Inside a brace initializer: the nearest unclosed bracket is a brace.
        depth = 0
        i = m.start()
        inside = False
        while i >= 0 and i > m.start() - 4000:
            c = code[i]
            if c in ")]}":
                depth += 1
            elif c in "([{":
                if depth == 0:
                    inside = c == "{"
                    break
                depth -= 1
            i -= 1
        if inside and looks_like_ui_text(text):
            yield text, m.start()


def placeholders(text):
    return sorted(set(PLACEHOLDER.findall(text)))


def check_language(code, texts, path):
    """Problems and counts of one built-in file."""
    with open(path, "rb") as f:
        data = f.read()
    while data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    try:
        doc = tomllib.loads(data.decode("utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        return {"error": str(e), "missing": list(texts.entries), "unused": [], "problems": []}
    table = doc.get("text", {})
    problems = []
    head = doc.get("language", {})
    if head.get("code") != code:
        problems.append(f"the language code is {head.get('code')!r}, not {code!r}")
    for english, value in table.items():
        want = placeholders(english)
        plural = texts.entries.get(english, {}).get("plural")
        forms = []
        if isinstance(value, str):
            forms = [("text", value)]
            if plural is not None and code in EUROPEAN:
                problems.append(f"{english!r}: a plural text needs {{ one, other }}")
        elif isinstance(value, dict):
            if "other" not in value or not isinstance(value["other"], str):
                problems.append(f"{english!r}: needs `other`")
                continue
            forms = [(k, v) for k, v in value.items() if k in ("one", "other")]
            if plural is None:
                problems.append(f"{english!r}: not a plural text, but has a plural table")
            if code not in EUROPEAN:
                problems.append(f"{english!r}: this language counts with one form, give a plain string")
        else:
            problems.append(f"{english!r}: neither text nor {{ one, other }}")
            continue
        for form, translation in forms:
            # The plural form may name {n} where the English singular does not.
            expected = set(want)
            if plural is not None and form != "one":
                expected |= set(placeholders(plural))
            got = set(placeholders(translation))
            if plural is not None and form == "one":
                # A singular may drop {n} ("one track") but no other name.
                got |= {"{n}"} & expected
                expected_one = set(want) | ({"{n}"} & set(placeholders(plural)))
                if got - expected_one or (expected_one - {"{n}"}) - got:
                    problems.append(f"{english!r} ({form}): placeholders {sorted(got)} ≠ {sorted(expected_one)}")
            elif got != expected:
                problems.append(f"{english!r} ({form}): placeholders {sorted(got)} ≠ {sorted(expected)}")
    missing = [e for e in texts.entries if e not in table]
    unused = [e for e in table if e not in texts.entries]
    return {"error": None, "missing": missing, "unused": unused, "problems": problems}


def toml_key(text):
    return json.dumps(text, ensure_ascii=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--strict", action="store_true", help="fail when a built-in file misses a text")
    parser.add_argument("--report", action="store_true", help="report only (the default)")
    parser.add_argument("--root", default=None, help="the source tree to read")
    parser.add_argument("--list", action="store_true", help="print every collected text")
    parser.add_argument("--json", action="store_true", help="print the collected texts as JSON")
    parser.add_argument("--missing", metavar="CODE", help="print CODE's missing entries as TOML")
    parser.add_argument("--lang-dir")
    args = parser.parse_args()
    global ROOT
    ROOT = args.root or ROOT
    args.lang_dir = args.lang_dir or os.path.join(ROOT, "resources", "lang")

    texts = collect()
    if args.json:
        json.dump(texts.entries, sys.stdout, ensure_ascii=False, indent=1)
        return 0
    if args.list:
        for english, e in sorted(texts.entries.items()):
            print(toml_key(english) + ("  [plural: " + toml_key(e["plural"]) + "]" if e["plural"] else ""))
        return 0
    if args.missing:
        path = os.path.join(args.lang_dir, args.missing + ".toml")
        result = check_language(args.missing, texts, path) if os.path.exists(path) else {"missing": list(texts.entries)}
        for english in result["missing"]:
            plural = texts.entries[english]["plural"]
            where = texts.entries[english]["where"][0]
            print(f"# {where}")
            if plural is not None:
                print(f"{toml_key(english)} = {{ one = {toml_key(english)}, other = {toml_key(plural)} }}")
            else:
                print(f"{toml_key(english)} = {toml_key(english)}")
        return 0

    plural_count = sum(1 for e in texts.entries.values() if e["plural"] is not None)
    print(f"{len(texts.entries)} translatable texts in the code, {plural_count} with a plural form")
    failed = False
    for code in BUILT_IN:
        path = os.path.join(args.lang_dir, code + ".toml")
        if not os.path.exists(path):
            print(f"{code}: no file ({len(texts.entries)} missing)")
            failed = True
            continue
        r = check_language(code, texts, path)
        if r["error"]:
            print(f"{code}: does not read: {r['error']}")
            failed = True
            continue
        print(f"{code}: {len(r['missing'])} missing, {len(r['unused'])} no longer used, {len(r['problems'])} problems")
        for p in r["problems"][:50]:
            print(f"  {p}")
        for u in r["unused"][:20]:
            print(f"  no longer used: {toml_key(u)}")
        if r["missing"] or r["problems"]:
            failed = True
    if failed and args.strict:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
