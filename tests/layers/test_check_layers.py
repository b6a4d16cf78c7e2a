#!/usr/bin/python3
"""Tests of scripts/check_layers.py: a small fixture tree that follows the
layers passes, and each kind of violation put into a copy of it is found;
the project's own tree passes, and a copy of it with a wrong include or a
wrong link fails.

    test_check_layers.py <source root>
"""

import io
import os
import shutil
import sys
import tempfile
import unittest
from contextlib import redirect_stdout

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import check_layers  # noqa: E402

# A tree that follows the layers: a C library with a private header and its
# test, a common library, a workbench feature, both programs, and a fake Qt.
FIXTURE = {
    "libs/alpha/CMakeLists.txt": "add_library(alpha SHARED src/alpha.c)\n"
                                 "target_include_directories(alpha PUBLIC include PRIVATE src)\n",
    "libs/alpha/include/alpha/alpha.h": "int alpha(void);\n",
    "libs/alpha/src/alpha_internal.h": "int alpha_hidden(void);\n",
    "libs/alpha/src/alpha.c": '#include "alpha/alpha.h"\n#include "alpha_internal.h"\n#include <stdio.h>\n',
    "common/beta/CMakeLists.txt": "add_library(beta STATIC src/Beta.cpp)\n"
                                  "target_link_libraries(beta PUBLIC alpha Qt5::Core) # not Qt5::Widgets\n",
    "common/beta/include/beta/Beta.h": "#include <QObject>\n#include <QtCore/QString>\n",
    "common/beta/src/Beta.cpp": '#include "beta/Beta.h"\n#include "alpha/alpha.h"\n#include <QSerialPort>\n',
    "app/gamma/CMakeLists.txt": "add_library(gamma STATIC src/Gamma.cpp)\n"
                                "target_link_libraries(gamma\n  PUBLIC beta\n  Qt5::Widgets)\n",
    "app/gamma/include/gamma/Gamma.h": '#include "beta/Beta.h"\n#include <QWidget>\n',
    "app/gamma/src/Gamma.cpp": '#include "gamma/Gamma.h"\n#include "GammaPrivate.h"\n',
    "app/gamma/src/GammaPrivate.h": "\n",
    "app/shell/CMakeLists.txt": "add_executable(Studio main.cpp)\ntarget_link_libraries(Studio PRIVATE gamma)\n",
    "app/shell/main.cpp": '#include "gamma/Gamma.h"\n',
    "service/CMakeLists.txt": "add_executable(Service main.cpp)\ntarget_link_libraries(Service PRIVATE beta)\n",
    "service/main.cpp": '#include "beta/Beta.h"\n',
    "tests/alpha/CMakeLists.txt": "add_executable(test_alpha test_alpha.cpp)\n"
                                  "target_include_directories(test_alpha PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../../libs/alpha/src)\n"
                                  "target_link_libraries(test_alpha PRIVATE gamma Qt5::Widgets)\n",
    "tests/alpha/test_alpha.cpp": '#include "alpha_internal.h"\n#include "gamma/Gamma.h"\n',
    "bench/CMakeLists.txt": "add_executable(bench_alpha bench_alpha.cpp)\n"
                            "target_include_directories(bench_alpha PRIVATE ${PROJECT_SOURCE_DIR}/libs/alpha/src)\n",
    "bench/bench_alpha.cpp": '#include "alpha_internal.h"\n',
    "qt/QtCore/QObject": "", "qt/QtCore/QString": "", "qt/QtWidgets/QWidget": "",
    "qt/QtGui/QColor": "", "qt/QtSerialPort/QSerialPort": "",
}


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run_check(root, qt=None):
    """(exit code, printed text) of the check on `root`."""
    out = io.StringIO()
    args = ["--root", root] + (["--qt-include", qt] if qt else [])
    with redirect_stdout(out):
        code = check_layers.main(args)
    return code, out.getvalue()


class FixtureTree(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="layers-")
        write_tree(self.dir, FIXTURE)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def check(self, changes=None):
        if changes:
            for rel, text in changes.items():
                path = os.path.join(self.dir, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "a") as f:
                    f.write(text)
        return run_check(self.dir, os.path.join(self.dir, "qt"))

    def test_the_fixture_follows_the_layers(self):
        code, text = self.check()
        self.assertEqual(code, 0, text)

    def test_each_violation_is_found(self):
        # (what goes wrong, file and appended text, a piece of the report)
        cases = [
            ("common includes app", "common/beta/src/Beta.cpp", '#include "gamma/Gamma.h"\n',
             'common/beta/src/Beta.cpp:4: the include of "gamma/Gamma.h" from app/gamma'),
            ("library includes Qt", "libs/alpha/src/alpha.c", "#include <QObject>\n",
             "uses Qt (QtCore): C libraries have no Qt"),
            ("library includes a Qt module header", "libs/alpha/include/alpha/alpha.h", "#include <QtCore/QString>\n",
             "C libraries have no Qt"),
            ("common includes widgets", "common/beta/include/beta/Beta.h", "#include <QWidget>\n",
             "uses QtWidgets: common/ has Qt Core and Gui value types only"),
            ("library includes common", "libs/alpha/src/alpha.c", '#include "beta/Beta.h"\n',
             "a C library (libs/) may not use common/beta"),
            ("service includes the workbench", "service/main.cpp", '#include "gamma/Gamma.h"\n',
             "the analysis service (service/) may not use app/gamma"),
            ("another library's private header", "common/beta/src/Beta.cpp", '#include "alpha_internal.h"\n',
             "reaches a private header of libs/alpha"),
            ("a private header by its path", "app/shell/main.cpp", '#include "../gamma/src/GammaPrivate.h"\n',
             "reaches a private header of app/gamma"),
            ("another library's test", "tests/beta/test_beta.cpp", '#include "alpha_internal.h"\n',
             "reaches a private header of libs/alpha"),
            ("common links app", "common/beta/CMakeLists.txt", "target_link_libraries(beta PRIVATE gamma)\n",
             "common/beta/CMakeLists.txt:3: beta links gamma (app/gamma)"),
            ("library links Qt", "libs/alpha/CMakeLists.txt", "target_link_libraries(alpha PRIVATE Qt5::Core)\n",
             "alpha linking Qt5::Core uses Qt (QtCore)"),
            ("common links widgets", "common/beta/CMakeLists.txt", "target_link_libraries(beta PUBLIC Qt5::Widgets)\n",
             "beta linking Qt5::Widgets uses QtWidgets"),
            ("a feature links the program", "app/gamma/CMakeLists.txt", "target_link_libraries(gamma PRIVATE Studio)\n",
             "gamma links Studio (app/shell)"),
            ("another library's private folder", "common/beta/CMakeLists.txt",
             "target_include_directories(beta PRIVATE ${PROJECT_SOURCE_DIR}/libs/alpha/src)\n",
             "beta adds the private folder libs/alpha/src of libs/alpha"),
        ]
        for what, rel, text, expected in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                code, out = self.check({rel: text})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertEqual(out.count("\n"), 2, "one violation and the summary:\n" + out)

    def test_new_libraries_take_their_layer_from_their_folder(self):
        new = {
            "libs/delta/include/delta/delta.h": "\n",
            "common/epsilon/include/epsilon/Epsilon.h": '#include "delta/delta.h"\n',
            "common/epsilon/CMakeLists.txt": "add_library(epsilon STATIC x.cpp)\n"
                                             "target_link_libraries(epsilon PUBLIC delta)\n",
            "libs/delta/CMakeLists.txt": "add_library(delta SHARED x.c)\n",
        }
        code, out = self.check(new)
        self.assertEqual(code, 0, out)
        code, out = self.check({"libs/delta/include/delta/delta.h": '#include "epsilon/Epsilon.h"\n',
                                "libs/delta/CMakeLists.txt": "target_link_libraries(delta PRIVATE epsilon)\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("may not use common/epsilon", out)
        self.assertIn("delta links epsilon (common/epsilon)", out)


class ProjectTree(unittest.TestCase):
    """The project itself, and a copy of it with one wrong line."""

    @classmethod
    def setUpClass(cls):
        cls.copy = tempfile.mkdtemp(prefix="layers-project-")
        for top in sorted(set(check_layers.ALLOWED) | check_layers.FREE_TOPS | {"scripts"}):
            src = os.path.join(ROOT, top)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(cls.copy, top),
                                ignore=lambda d, names: [n for n in names if check_layers.is_build_dir(n)
                                                         or n.endswith((".elf", ".mf4", ".a2l"))])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.copy)

    def append(self, rel, text):
        with open(os.path.join(self.copy, rel), "a") as f:
            f.write(text)

    def test_the_project_follows_the_layers(self):
        code, out = run_check(ROOT)
        self.assertEqual(code, 0, out)

    def test_a_wrong_include_or_link_in_a_copy_fails(self):
        header = os.path.join(self.copy, "common/foundation/include/foundation/Logger.h")
        cmake = os.path.join(self.copy, "common/foundation/CMakeLists.txt")
        with open(header) as f:
            original_header = f.read()
        with open(cmake) as f:
            original_cmake = f.read()
        try:
            self.append("common/foundation/include/foundation/Logger.h", '#include "xcp/XcpMasterWrapper.h"\n')
            code, out = run_check(self.copy)
            self.assertEqual(code, 1, out)
            self.assertIn('Logger.h', out)
            self.assertIn("may not use app/xcp", out)
        finally:
            with open(header, "w") as f:
                f.write(original_header)
        try:
            self.append("common/foundation/CMakeLists.txt", "target_link_libraries(foundation PRIVATE Qt5::Widgets)\n")
            code, out = run_check(self.copy)
            self.assertEqual(code, 1, out)
            self.assertIn("foundation linking Qt5::Widgets", out)
        finally:
            with open(cmake, "w") as f:
                f.write(original_cmake)
        code, out = run_check(self.copy)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
