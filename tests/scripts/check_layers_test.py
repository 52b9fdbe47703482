#!/usr/bin/env python3
"""scripts/check_layers.py on small trees of its own: it refuses an include
across the modules' layers, one from a logic folder of the application into
the shell, the pump or the UI, and a logic folder that takes the whole
application object (no folder may: there is no list of exceptions); it
passes a tree that keeps to them."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parent.parent.parent
SCRIPT = REPO / "scripts" / "check_layers.py"

LAYERS = """\
# A comment, as in the real file.
platform:
core: platform
app: core platform
app-above-logic: shell pump ui
app-root: app
"""


def check(files, layers=LAYERS):
    """Runs the script on a tree of `files` (path under src/ -> text)."""
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "cmake").mkdir()
        (root / "cmake" / "layers.txt").write_text(layers)
        for name, text in files.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(SCRIPT), str(root)], capture_output=True,
                              text=True)
        return done.returncode, done.stderr


# A tree that keeps to its layers: the UI, the pump and the shell include the
# logic, App's folder includes both, the logic includes core.
GOOD = {
    "core/text.hpp": "#pragma once\n",
    "app/player/rules.hpp": '#pragma once\n#include "core/text.hpp"\n',
    "app/player/rules.cpp": '#include "app/player/rules.hpp"\n#include <vector>\n',
    "app/ui/player/view.cpp": '#include "app/player/rules.hpp"\n#include "app/ui/theme/colours.hpp"\n',
    "app/ui/theme/colours.hpp": "#pragma once\n",
    "app/pump/pump.cpp": '#include "app/player/rules.hpp"\n#include "app/ui/theme/colours.hpp"\n',
    "app/shell/entry.cpp": '#include "app/pump/pump.hpp"\n',
    "app/pump/pump.hpp": "#pragma once\n",
    "app/app/app.hpp": '#include "app/pump/pump.hpp"\n#include "app/ui/theme/colours.hpp"\n',
    "app/app/ports.cpp": '#include "app/app/app.hpp"\n#include "app/player/rules.hpp"\n',
    # App's folder builds the logic's ports over App.
    "app/app/tagging_ports.cpp": '#include "app/tagging/writer.hpp"\nvoid queue(App& app);\n',
    "app/tagging/writer.hpp": "struct TagPorts;\nvoid queue(const TagPorts& ports);\n",
    # Logic may name another App-like type, and App in a comment.
    "app/player/ports.hpp": "struct MyApp;\nvoid f(MyApp& a);  // unlike App& app\n",
    "app/main.cpp": '#include "app/shell/entry.hpp"\n',
}


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_to_its_layers_passes(self):
        self.assertEqual(check(GOOD), (0, ""))

    def test_logic_that_includes_the_ui_pump_or_shell_is_refused(self):
        for used in ("app/ui/theme/colours.hpp", "app/pump/pump.hpp", "app/shell/entry.hpp"):
            for where in ("app/player/rules.cpp", "app/tagging/tag_writer.hpp",
                          "app/player/deep/inner.cpp"):
                with self.subTest(where=where, used=used):
                    files = dict(GOOD)
                    files[where] = f'#include "core/text.hpp"\n  #  include "{used}"\n'
                    code, errors = check(files)
                    self.assertEqual(code, 1)
                    self.assertIn(f"src/{where}:2:", errors)
                    self.assertIn(f"({used})", errors)
                    self.assertEqual(len(errors.splitlines()), 1, errors)

    def test_logic_that_takes_the_whole_application_is_refused(self):
        cases = {
            '#include "app/app/app.hpp"\n': "(app/app/app.hpp)",
            '#include "app/app/playlist_ports.hpp"\n': "(app/app/playlist_ports.hpp)",
            "void keep(App& app);\n": "takes narrow ports",
            "void show(const App &app);\n": "takes narrow ports",
            "namespace k {\nstruct App;\n}\n": "takes narrow ports",
        }
        for text, message in cases.items():
            with self.subTest(text=text):
                files = dict(GOOD)
                files["app/player/rules.cpp"] = text
                code, errors = check(files)
                self.assertEqual(code, 1)
                self.assertIn("src/app/player/rules.cpp:", errors)
                self.assertIn(message, errors)
                self.assertEqual(len(errors.splitlines()), 1, errors)
        # A line that would list folders still taking App names none the
        # check knows: they are refused as every other logic folder is.
        layers = LAYERS + "app-logic-on-app: tagging\n"
        files = dict(GOOD)
        files["app/tagging/writer.cpp"] = '#include "app/app/app.hpp"\nvoid queue(App& app);\n'
        code, errors = check(files, layers)
        self.assertEqual(code, 1)
        self.assertIn("src/app/tagging/writer.cpp:1:", errors)
        self.assertIn("src/app/tagging/writer.cpp:2:", errors)
        self.assertEqual(len(errors.splitlines()), 2, errors)

    def test_an_include_across_the_modules_layers_is_refused(self):
        files = dict(GOOD)
        files["core/text.cpp"] = '#include "app/player/rules.hpp"\n'
        code, errors = check(files)
        self.assertEqual(code, 1)
        self.assertIn("src/core/text.cpp:1: 'core' may not include 'app' headers", errors)

    def test_a_module_missing_from_the_list_is_refused(self):
        files = dict(GOOD)
        files["stray/x.cpp"] = "\n"
        code, errors = check(files)
        self.assertEqual(code, 1)
        self.assertIn("module 'stray' is not in cmake/layers.txt", errors)

    def test_the_folders_above_the_logic_come_from_the_list(self):
        # With only the UI above the logic, the pump is logic too: its
        # include of the UI is refused, and the logic may include it.
        layers = LAYERS.replace("app-above-logic: shell pump ui", "app-above-logic: ui")
        files = dict(GOOD)
        files["app/player/rules.cpp"] = '#include "app/pump/pump.hpp"\n'
        code, errors = check(files, layers)
        self.assertEqual(code, 1)
        self.assertIn("src/app/pump/pump.cpp:2:", errors)
        self.assertNotIn("rules.cpp", errors)

    def test_the_repository_keeps_to_its_layers(self):
        done = subprocess.run([sys.executable, str(SCRIPT)], capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
