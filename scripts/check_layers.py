#!/usr/bin/python3
"""Checks that #include lines and CMake links follow the layers.

From the bottom: libs/ (C libraries, no Qt) -> common/<library> (Qt Core, and
Qt Gui only for value types such as QColor; no Widgets) -> app/<feature>
(widgets, the workbench only) -> the programs app/shell and service/. Nothing includes or links upward; service/
uses libs and common only. tools/, tests/ and bench/ may use any layer.

A library's private headers (everything outside its include/ folder) belong
to it alone; only its own tests (tests/<name>/) and benchmarks
(bench/bench_<name>*) may reach them.

The layer of a file or target comes from its folder, so libraries added later
are checked without changing this script.

    check_layers.py [--root DIR] [--qt-include DIR]

Prints one line per violation ("file:line: ...") and exits 1 when there is
any, 0 when the tree is clean, 2 on a usage error.
"""

import argparse
import os
import re
import subprocess
import sys

# What each layer may use, by top folder.
ALLOWED = {
    "libs": {"libs"},
    "common": {"libs", "common"},
    "app": {"libs", "common", "app"},
    "service": {"libs", "common", "service"},
}
FREE_TOPS = {"tools", "tests", "bench"}
LAYER_NAMES = {
    "libs": "a C library (libs/)",
    "common": "common/",
    "app": "the workbench (app/)",
    "service": "the analysis service (service/)",
}
# Qt modules that need a window system: never below app/. Qt Gui itself is
# allowed in common/ for value types (a data set's channel colour is a
# QColor); nothing there may need a GUI application.
GUI_MODULES = {
    "QtWidgets", "QtOpenGL", "QtOpenGLExtensions", "QtPrintSupport", "QtSvg", "QtQuick",
    "QtQml", "QtQuickWidgets", "QtCharts", "QtDataVisualization", "QtMultimediaWidgets",
    "QtWebEngineWidgets", "QtPlatformHeaders", "QtUiTools", "QtDesigner",
}
SOURCE_EXTENSIONS = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inc")
SKIPPED_DIRS = {".git", "node_modules", "__pycache__"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def is_build_dir(name):
    return name.startswith("build") or name.startswith("cmake-build")


class Component:
    """A folder that is one library or program: libs/<x>, common/<x>,
    app/<x>, service/, or a free folder's sub-folder (tests/<x>, tools/<x>)."""

    def __init__(self, root, rel):
        self.rel = rel  # e.g. "common/foundation"
        parts = rel.split("/")
        self.top = parts[0]
        self.name = parts[1] if len(parts) > 1 else parts[0]
        self.path = os.path.join(root, rel)
        self.public_dir = os.path.join(self.path, "include", self.name)
        # app/shell is the workbench program: the top of the app layer.
        self.is_program = rel in ("app/shell", "service")

    @property
    def layer(self):
        return None if self.top in FREE_TOPS else self.top

    def owns(self, path):
        return path == self.path or path.startswith(self.path + os.sep)

    def is_private(self, path):
        """A file of this library outside its include/ folder."""
        return self.owns(path) and not path.startswith(os.path.join(self.path, "include") + os.sep)


class Checker:
    def __init__(self, root, qt_include):
        self.root = os.path.abspath(root)
        self.violations = []
        self.components = self._find_components()
        self.by_library = {c.name: c for c in self.components if c.layer}
        self.qt_modules = self._qt_header_index(qt_include)
        self.private_headers = self._private_header_index()

    # ---- the tree ----

    def _find_components(self):
        found = []
        for top in list(ALLOWED) + sorted(FREE_TOPS):
            top_path = os.path.join(self.root, top)
            if not os.path.isdir(top_path):
                continue
            if top == "service":
                found.append(Component(self.root, "service"))
                continue
            for name in sorted(os.listdir(top_path)):
                if os.path.isdir(os.path.join(top_path, name)) and name not in SKIPPED_DIRS:
                    found.append(Component(self.root, top + "/" + name))
            if top in FREE_TOPS:
                found.append(Component(self.root, top))  # files directly in tests/, bench/
        return found

    def component_of(self, path):
        best = None
        for c in self.components:
            if c.owns(path) and (best is None or len(c.path) > len(best.path)):
                best = c
        return best

    def _private_header_index(self):
        """Header path -> libraries that hold it privately, under its bare
        name and its path from the library's folder and from its src/."""
        index = {}
        for c in self.components:
            if not c.layer:
                continue
            for path in walk_sources(c.path):
                if not c.is_private(path):
                    continue
                keys = {os.path.basename(path), os.path.relpath(path, c.path),
                        os.path.relpath(path, os.path.join(c.path, "src"))}
                for key in keys:
                    index.setdefault(key, set()).add(c.name)
        return index

    def _qt_header_index(self, qt_include):
        """Qt header name -> module ("QWidget" -> "QtWidgets")."""
        roots = [qt_include] if qt_include else []
        if not roots:
            for qmake in ("qmake", "qmake-qt5", "/usr/lib/qt5/bin/qmake"):
                try:
                    out = subprocess.run([qmake, "-query", "QT_INSTALL_HEADERS"], capture_output=True,
                                         text=True, check=True).stdout.strip()
                    if out:
                        roots.append(out)
                        break
                except (OSError, subprocess.CalledProcessError):
                    continue
        index = {}
        for root in roots:
            if not os.path.isdir(root):
                continue
            for module in os.listdir(root):
                module_dir = os.path.join(root, module)
                if module.startswith("Qt") and os.path.isdir(module_dir):
                    index[module] = module
                    for header in os.listdir(module_dir):
                        index.setdefault(header, module)
        if not index:
            sys.exit("check_layers: no Qt headers found; pass --qt-include DIR")
        return index

    def report(self, path, line, text):
        self.violations.append("%s:%d: %s" % (os.path.relpath(path, self.root), line, text))

    # ---- rules ----

    def may_use(self, user, used):
        """Whether component `user` may include or link component `used`."""
        if user.layer is None or used is user:
            return True
        if used.is_program:
            return False  # nothing builds on a program
        return used.top in ALLOWED[user.top]

    def may_reach_private(self, user, owner, path):
        if user is owner:
            return True
        if user.top == "tests" and user.name == owner.name:
            return True
        base = os.path.basename(path)
        return user.top == "bench" and (base.startswith("bench_" + owner.name + ".")
                                        or base.startswith("bench_" + owner.name + "_"))

    def qt_module(self, header):
        first = header.split("/")[0]
        if first.startswith("Qt") and first in self.qt_modules:
            return first
        return self.qt_modules.get(header) if header.startswith("Q") else None

    def check_qt(self, user, module, where, line, what):
        if module is None or user.layer is None:
            return
        if user.top == "libs":
            self.report(where, line, "%s uses Qt (%s): C libraries have no Qt" % (what, module))
        elif user.top == "common" and module in GUI_MODULES:
            self.report(where, line, "%s uses %s: common/ has Qt Core and Gui value types only, no Widgets" % (what, module))

    # ---- includes ----

    def check_sources(self):
        for top in sorted(set(ALLOWED) | FREE_TOPS):
            for path in walk_sources(os.path.join(self.root, top)):
                user = self.component_of(path)
                if user:
                    self.check_file(user, path)

    def check_file(self, user, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError:
            return
        for number, text in enumerate(lines, 1):
            m = INCLUDE_RE.match(text)
            if m:
                self.check_include(user, path, number, m.group(1), m.group(2).strip())

    def check_include(self, user, path, line, kind, header):
        what = 'the include of "%s"' % header
        # Beside the including file: its own folder.
        local = os.path.normpath(os.path.join(os.path.dirname(path), header))
        if kind == '"' and os.path.isfile(local):
            owner = self.component_of(local)
            if owner and owner is not user and owner.layer and owner.is_private(local) \
                    and not self.may_reach_private(user, owner, path):
                self.report(path, line, "%s reaches a private header of %s" % (what, owner.rel))
            return
        # A library's public header: "<library>/<header>".
        first = header.split("/")[0]
        owner = self.by_library.get(first)
        if owner and "/" in header and os.path.isfile(os.path.join(owner.path, "include", header)):
            if not self.may_use(user, owner):
                self.report(path, line, "%s from %s: %s may not use %s" % (
                    what, owner.rel, LAYER_NAMES.get(user.top, user.top), owner.rel))
            return
        module = self.qt_module(header) if kind == "<" or header.startswith("Q") else None
        if module:
            self.check_qt(user, module, path, line, what)
            return
        # Another library's private header, by its name.
        owners = [self.by_library[n] for n in sorted(self.private_headers.get(header, ()))]
        if user in owners:
            return  # its own
        for owner in owners:
            if not self.may_reach_private(user, owner, path):
                self.report(path, line, "%s reaches a private header of %s" % (what, owner.rel))

    # ---- CMake ----

    def cmake_files(self):
        for top in sorted(set(ALLOWED) | FREE_TOPS):
            for folder, dirs, files in os.walk(os.path.join(self.root, top)):
                dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not is_build_dir(d))
                if "CMakeLists.txt" in files:
                    yield os.path.join(folder, "CMakeLists.txt")

    def check_cmake(self):
        targets = {}
        commands = []
        for path in sorted(set(self.cmake_files())):
            for name, args, line in parse_cmake(path):
                commands.append((path, name, args, line))
                if name in ("add_library", "add_executable") and args and "$" not in args[0]:
                    if not (len(args) > 1 and args[1] in ("IMPORTED", "ALIAS")):
                        targets[args[0]] = (self.component_of(path), path)
        for path, name, args, line in commands:
            user = self.component_of(path)
            if name == "target_link_libraries":
                self.check_link(targets, user, path, line, args)
            elif name == "target_include_directories":
                self.check_include_dirs(user, path, line, args)

    def check_link(self, targets, user, path, line, args):
        if not args:
            return
        target = args[0]
        if target in targets:
            user = targets[target][0]
        if user is None or user.layer is None:
            return
        for dep in args[1:]:
            if dep in ("PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES") \
                    or "$" in dep:
                continue
            m = re.match(r"^Qt[56]?::(\w+)$", dep)
            if m:
                self.check_qt(user, "Qt" + m.group(1), path, line, "%s linking %s" % (target, dep))
                continue
            if dep in targets:
                used = targets[dep][0]
                if used is not None and used.layer and not self.may_use(user, used):
                    self.report(path, line, "%s links %s (%s): %s may not use %s" % (
                        target, dep, used.rel, LAYER_NAMES.get(user.top, user.top), used.rel))

    def check_include_dirs(self, user, path, line, args):
        if user is None or not args:
            return
        here = os.path.dirname(path)
        for arg in args[1:]:
            if arg in ("PUBLIC", "PRIVATE", "INTERFACE", "SYSTEM", "BEFORE", "AFTER"):
                continue
            resolved = arg.replace("${CMAKE_CURRENT_SOURCE_DIR}", here) \
                          .replace("${PROJECT_SOURCE_DIR}", self.root) \
                          .replace("${CMAKE_SOURCE_DIR}", self.root)
            if "$" in resolved:
                continue
            resolved = os.path.normpath(resolved if os.path.isabs(resolved) else os.path.join(here, resolved))
            owner = self.component_of(resolved)
            if owner and owner is not user and owner.layer and owner.is_private(resolved + os.sep + "x") \
                    and not (user.top == "tests" and user.name == owner.name) \
                    and not (user.top == "bench" and self._bench_of(args[0]) == owner.name):
                self.report(path, line, "%s adds the private folder %s of %s" % (
                    args[0], os.path.relpath(resolved, self.root), owner.rel))

    def _bench_of(self, target):
        m = re.match(r"^bench_([A-Za-z0-9]+)", target)
        return m.group(1) if m else None


def walk_sources(folder):
    """The C and C++ files under a folder, build folders left out."""
    for here, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not is_build_dir(d))
        for f in sorted(files):
            if f.endswith(SOURCE_EXTENSIONS):
                yield os.path.join(here, f)


def parse_cmake(path):
    """The command invocations of a CMake file: (name, arguments, line)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    # Comments to the end of the line, outside quoted arguments.
    cleaned = []
    in_quote = False
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == '"' and (i == 0 or text[i - 1] != "\\"):
            in_quote = not in_quote
        if ch == "#" and not in_quote:
            while i < len(text) and text[i] != "\n":
                i += 1
            continue
        cleaned.append(ch)
        i += 1
    text = "".join(cleaned)
    for m in re.finditer(r"\b([A-Za-z_][A-Za-z0-9_]*)\s*\(", text):
        start = m.end()
        depth = 1
        j = start
        while j < len(text) and depth:
            if text[j] == "(":
                depth += 1
            elif text[j] == ")":
                depth -= 1
            j += 1
        body = text[start:j - 1]
        args = [a.strip('"') for a in re.findall(r'"[^"]*"|[^\s"]+', body)]
        yield m.group(1).lower(), args, text.count("\n", 0, m.start()) + 1


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--qt-include", default=os.environ.get("KELTA_QT_INCLUDE"),
                        help="Qt's header folder (holding QtCore/, QtWidgets/, ...); default: "
                             "$KELTA_QT_INCLUDE, else what qmake reports")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print("check_layers: no folder %s" % args.root, file=sys.stderr)
        return 2
    checker = Checker(args.root, args.qt_include)
    checker.check_sources()
    checker.check_cmake()
    for v in checker.violations:
        print(v)
    if checker.violations:
        print("check_layers: %d violation(s) of the layers (see CONTRIBUTING.md)" % len(checker.violations))
        return 1
    print("check_layers: %d libraries and programs follow the layers" %
          len([c for c in checker.components if c.layer]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
