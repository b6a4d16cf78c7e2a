#!/usr/bin/env python3
"""Checks that two rules of the programs each go one way.

  check_one_way.py done  [root]   every text that says something is done
                                  (成功, 完成, 已停止, 已保存, 已写入, 已确认,
                                  "done", "success", "completed") is an entry of
                                  the catalog common/foundation/src/DoneTexts.cpp,
                                  or is listed in scripts/done_texts_allowed.txt
                                  with the reason it is no such claim;
  check_one_way.py files [root]   no code writes, replaces, renames or removes a
                                  file but through foundation's userfile, unless
                                  the place is listed in
                                  scripts/file_writes_allowed.txt with its reason;
  check_one_way.py sites [root]   every place that writes a file through userfile
                                  (or through the helpers built on it) is listed
                                  in scripts/user_files.txt with the file it
                                  writes, who names that file and the leave it
                                  is written with: the list of the program's
                                  files, kept true by this check.

A list entry is one line "path<TAB>text<TAB>reason": for `done` the text is the
string literal as written in the source, for `files` the source line (with its
surrounding blanks removed). An entry that no longer matches anything fails
the check too, so that the lists stay true.
"""

import re
import sys
from pathlib import Path

SOURCE_DIRS = ("app", "common", "service", "libs")
SUFFIXES = {".cpp", ".h", ".c"}

DONE_WORDS = re.compile(r"成功|完成|已停止|已保存|已写入|已确认|\bdone\b|\bsuccess|\bsucceeded\b|\bcompleted\b",
                        re.IGNORECASE)
DONE_CATALOG = "common/foundation/src/DoneTexts.cpp"

FILE_WRITES = re.compile(
    r"QSaveFile|QFile::(remove|rename|copy|link)\s*\(|\.(remove|rename|copy)\s*\(\s*\)|removeRecursively\s*\("
    r"|QDir\(\)\.remove|\bf?open\s*\([^;]*\"[wa]b?\+?\"|std::ofstream|\bunlink\s*\(|\brename\s*\("
    r"|open\s*\([^;)]*(WriteOnly|Append|ReadWrite)|\.save\s*\(\s*[^)&\s]")
# Writes into memory, and calls of userfile itself.
MEMORY_OR_CORE = re.compile(r"QBuffer|QDataStream|\bbuffer\.open|userfile::")
FILE_CORE = {"common/foundation/src/UserFile.cpp", "common/foundation/include/foundation/UserFile.h"}

# Calls that write, replace, rename or remove a file through userfile, and the
# helpers of the window and of the libraries that pass their leave on to it.
USER_FILE_CALLS = re.compile(
    r"userfile::(write|writeBy|rename|remove|copy)\s*\(|userfile::Writer\b|\bsafeWriteJson\s*\("
    r"|filesaving::write\s*\(")
USER_FILE_HELPERS = FILE_CORE | {"common/foundation/src/ConfigBackup.cpp",
                                 "common/foundation/include/foundation/ConfigBackup.h",
                                 "app/filesaving/src/FileSaving.cpp",
                                 "app/filesaving/include/filesaving/FileSaving.h"}

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def code_lines(text):
    """The lines of a C or C++ source with comments blanked out (string
    literals kept), so that a word in a comment is never taken for code."""
    out = []
    in_block = False
    for line in text.split("\n"):
        result = []
        i = 0
        in_string = False
        while i < len(line):
            c = line[i]
            if in_block:
                if line.startswith("*/", i):
                    in_block = False
                    i += 2
                else:
                    i += 1
                continue
            if in_string:
                result.append(c)
                if c == "\\" and i + 1 < len(line):
                    result.append(line[i + 1])
                    i += 2
                    continue
                if c == '"':
                    in_string = False
                i += 1
                continue
            if c == '"':
                in_string = True
                result.append(c)
                i += 1
                continue
            if c == "'" and i + 2 < len(line):
                end = line.find("'", i + 1 if line[i + 1] != "\\" else i + 3)
                if end > 0:
                    result.append(line[i:end + 1])
                    i = end + 1
                    continue
            if line.startswith("//", i):
                break
            if line.startswith("/*", i):
                in_block = True
                i += 2
                continue
            result.append(c)
            i += 1
        out.append("".join(result))
    return out


def sources(root):
    for folder in SOURCE_DIRS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix in SUFFIXES and path.is_file():
                yield path.relative_to(root).as_posix(), path


def read_list(path):
    entries = {}
    if not path.exists():
        return entries
    for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split("\t")
        if len(parts) != 3 or not parts[2].strip():
            raise SystemExit(f"{path.name}:{number}: expected 'path<TAB>text<TAB>reason'")
        entries[(parts[0].strip(), parts[1])] = parts[2].strip()
    return entries


def found_done(root):
    for rel, path in sources(root):
        if rel == DONE_CATALOG:
            continue
        for number, line in enumerate(code_lines(path.read_text(encoding="utf-8", errors="replace")), 1):
            for match in LITERAL.finditer(line):
                if DONE_WORDS.search(match.group(1)):
                    yield rel, match.group(1), number


def found_files(root):
    for rel, path in sources(root):
        if rel in FILE_CORE:
            continue
        for number, line in enumerate(code_lines(path.read_text(encoding="utf-8", errors="replace")), 1):
            if FILE_WRITES.search(line) and not MEMORY_OR_CORE.search(line):
                yield rel, line.strip(), number


def found_sites(root):
    for rel, path in sources(root):
        if rel in USER_FILE_HELPERS:
            continue
        for number, line in enumerate(code_lines(path.read_text(encoding="utf-8", errors="replace")), 1):
            if USER_FILE_CALLS.search(line) and not line.lstrip().startswith("#include"):
                yield rel, line.strip(), number


LISTS = {"done": "done_texts_allowed.txt", "files": "file_writes_allowed.txt", "sites": "user_files.txt"}
FINDERS = {"done": found_done, "files": found_files, "sites": found_sites}
WHAT = {"done": "says something is done outside the catalog " + DONE_CATALOG,
        "files": "writes, renames or removes a file outside foundation's userfile",
        "sites": "writes a file through userfile without its entry in the list of the program's files"}
HOW = {"done": "route them through it, or list them in scripts/{} with the reason they need not",
       "files": "route them through it, or list them in scripts/{} with the reason they need not",
       "sites": "list each in scripts/{} with the file, who names it and the leave it is written with"}


def check(kind, root):
    list_name = LISTS[kind]
    allowed = read_list(root / "scripts" / list_name)
    found = list(FINDERS[kind](root))
    seen = set()
    problems = []
    for rel, text, number in found:
        seen.add((rel, text))
        if (rel, text) not in allowed:
            problems.append(f"{rel}:{number}: {text}")
    stale = [f"{rel} | {text}" for (rel, text) in allowed if (rel, text) not in seen]
    if problems:
        print(f"{len(problems)} place(s) that {WHAT[kind]}; {HOW[kind].format(list_name)}:")
        print("\n".join("  " + p for p in problems))
    if stale:
        print(f"{len(stale)} entr(ies) of scripts/{list_name} match nothing any more; remove them:")
        print("\n".join("  " + s for s in stale))
    return 1 if problems or stale else 0


def main(argv):
    if len(argv) < 2 or argv[1] not in LISTS:
        print(__doc__)
        return 2
    root = Path(argv[2]) if len(argv) > 2 else Path(__file__).resolve().parent.parent
    return check(argv[1], root)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
