#!/usr/bin/env python3
"""The translation coverage script on a small tree of its own: which texts it
collects from the code, and what it reports of a language file."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "i18n_coverage.py")

CODE = r'''
#include "core/text.hpp"
std::string hint(std::string_view english) { return std::string(translate(english)); }
struct Entry { const char* label; int n; };
constexpr Entry ENTRIES[] = {{"Load a deck", 1}, {"deck-key", 2}};
void draw(int n, const Entry& e) {
    translate("Play");
    tr("Saved {name}", {{"name", "x"}});
    hint("Drop files " "here");
    tx(label);                          // a name: the file keeps texts in a table
    translate(e.label);
    i18n::translate_plural(n, "{n} track", "{n} tracks");
    log().info("not shown {}", n);
    translate("Caf\xC3\xA9 \u2014 night");
    // translate("In a comment");
    // i18n: "Kept in a list"
}
'''


def run(root, *args):
    return subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True)


class Coverage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        os.makedirs(os.path.join(self.root, "src", "app"))
        os.makedirs(os.path.join(self.root, "resources", "lang"))
        with open(os.path.join(self.root, "src", "app", "view.cpp"), "w") as f:
            f.write(CODE)

    def tearDown(self):
        self.dir.cleanup()

    def write_lang(self, code, body):
        with open(os.path.join(self.root, "resources", "lang", code + ".toml"), "w") as f:
            f.write(f'[language]\ncode = "{code}"\nname = "X"\n\n[text]\n' + body)

    def test_collects_the_texts_given_to_the_hooks(self):
        out = run(self.root, "--list").stdout.splitlines()
        self.assertIn('"Play"', out)
        self.assertIn('"Saved {name}"', out)
        self.assertIn('"Drop files here"', out)
        self.assertIn('"{n} track"  [plural: "{n} tracks"]', out)
        self.assertIn('"Café — night"', out)
        self.assertIn('"Load a deck"', out)
        self.assertIn('"Kept in a list"', out)
        for not_text in ('"deck-key"', '"not shown {}"', '"In a comment"', '"name"'):
            self.assertNotIn(not_text, out)

    def test_collects_choices_indexed_tables_and_counted_texts(self):
        with open(os.path.join(self.root, "src", "app", "more.cpp"), "w") as f:
            f.write(r'''
std::string_view label(Kind kind) {
    static constexpr std::array<std::string_view, 2> TEXTS{"Low cut", "High cut"};
    return text::translate(TEXTS[static_cast<std::size_t>(kind)]);
}
std::string_view style_label(Style style) {
    switch (style) {
        case Style::Bands: return "Three bands";
        case Style::Key: return "wave-bands";
    }
    return "";
}
void more(bool wheel, int n) {
    tx(style_label(Style::Bands));
    const auto knob = [&](float left, std::string_view label, int value) -> bool {
        return draw_knob(left, text::translate(label), value);
    };
    knob(112, "Thresh", n);
    tr(wheel ? "Wheel (its place)" : "Knob or fader");
    count_text(n, "{n} row", "{n} rows", {{"x", "y"}});
}
''')
        out = run(self.root, "--list").stdout.splitlines()
        self.assertNotIn('"wave-bands"', out)
        for text in ('"Low cut"', '"High cut"', '"Thresh"', '"Three bands"', '"Wheel (its place)"', '"Knob or fader"',
                     '"{n} row"  [plural: "{n} rows"]'):
            self.assertIn(text, out)

    def test_collects_choices_over_lines_and_tables_drawn_elsewhere(self):
        with open(os.path.join(self.root, "src", "app", "keys.hpp"), "w") as f:
            f.write(r'''
// The table is looked up where the window draws it (i18n: texts in tables).
inline constexpr std::array<Shortcut, 2> KEYS{{{"Space", "Play / pause"}, {"F1", "Show this list"}}};
''')
        with open(os.path.join(self.root, "src", "app", "tip.cpp"), "w") as f:
            f.write(r'''
void tip(const App& app) {
    translate(app.settings.audio.monitor_pair
                  ? "Hear this channel on the monitor output, "
                    "before its fader"
                  : "Choose a monitor output first");
    tx(kind == fx::ChainKind::Part ? "No instrument yet" : "No effects yet");
}
''')
        out = run(self.root, "--list").stdout.splitlines()
        for text in ('"Play / pause"', '"Show this list"', '"Space"',
                     '"Hear this channel on the monitor output, before its fader"',
                     '"Choose a monitor output first"', '"No instrument yet"', '"No effects yet"'):
            self.assertIn(text, out)

    def test_collects_the_phone_pages_texts_as_the_program_serves_them(self):
        os.makedirs(os.path.join(self.root, "resources", "remote"))
        with open(os.path.join(self.root, "resources", "remote", "page.html"), "w") as f:
            f.write('<title data-t>  Remote page </title><button data-t-label="Next track">x</button>\n'
                    '<script>T("Can\'t reach it"); T(\'single\'); xT("not me"); $T("nor me");\n'
                    'TN(n, "{n} beat", "{n} beats");</script>\n')
        with open(os.path.join(self.root, "resources", "remote", "common.js"), "w") as f:
            f.write('showKeyBox(T("That key is not right: type it again."));\n')
        with open(os.path.join(self.root, "resources", "remote", "notes.txt"), "w") as f:
            f.write('T("Not a page")\n')
        out = run(self.root, "--list").stdout.splitlines()
        for text in ('"Remote page"', '"Next track"', '"Can\'t reach it"', '"{n} beat"  [plural: "{n} beats"]',
                     '"That key is not right: type it again."'):
            self.assertIn(text, out)
        for not_text in ('"not me"', '"nor me"', '"Not a page"', '"single"'):
            self.assertNotIn(not_text, out)

    def test_reports_missing_unused_and_broken_entries(self):
        self.write_lang("de", '"Play" = "Abspielen"\n'
                              '"Saved {name}" = "Gespeichert"\n'
                              '"{n} track" = "{n} Titel"\n'
                              '"Gone from the code" = "Weg"\n')
        result = run(self.root)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("de: 4 missing, 1 no longer used, 2 problems", result.stdout)
        self.assertIn("placeholders [] ≠ ['{name}']", result.stdout)
        self.assertIn("a plural text needs { one, other }", result.stdout)
        self.assertIn('no longer used: "Gone from the code"', result.stdout)
        self.assertEqual(run(self.root, "--strict").returncode, 1)

    def test_a_complete_file_passes_strict(self):
        body = ('"Play" = "Abspielen"\n"Saved {name}" = "{name} gespeichert"\n'
                '"Drop files here" = "Dateien hier ablegen"\n'
                '"{n} track" = { one = "ein Titel", other = "{n} Titel" }\n'
                '"Café — night" = "Café – Nacht"\n"Load a deck" = "Deck laden"\n'
                '"Kept in a list" = "In einer Liste"\n')
        for code in ("es", "pt-BR", "fr", "de", "it"):
            self.write_lang(code, body)
        for code in ("ja", "zh-CN", "ko"):
            self.write_lang(code, body.replace('{ one = "ein Titel", other = "{n} Titel" }', '"{n} 曲"'))
        result = run(self.root, "--strict")
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("ja: 0 missing, 0 no longer used, 0 problems", result.stdout)

    def test_missing_entries_come_out_as_toml_to_fill_in(self):
        out = run(self.root, "--missing", "fr").stdout
        self.assertIn('"{n} track" = { one = "{n} track", other = "{n} tracks" }', out)
        self.assertIn('"Play" = "Play"', out)


if __name__ == "__main__":
    unittest.main()
