#!/usr/bin/env python3
"""Checks that the sources keep to the layers: no file includes a header of a higher layer, and
the C libraries' headers stay inside the layer that wraps them.

    check_includes.py SRC_DIR
    check_includes.py SRC_DIR --expect FILE

Reads every #include of every source and header below SRC_DIR. A quoted include is resolved
beside the including file first, then from SRC_DIR (the include path of every library). Prints one
line per offence, "path:line: ...", and exits with 1 when there is any; a file in a folder that
belongs to no layer is an offence too, so a new folder gets its place in the table below.
With --expect it checks the check itself: it passes when the offences are exactly the lines of FILE
(tests/layers/sample holds a small tree with known offences).
"""

import os
import re
import sys

# The layers, lowest first; each may include its own headers and those of the layers before it.
CHAIN = ["platform", "base", "fbaccess", "dbutils", "datasets", "webservices", "startup", "report",
         "ui", "taxrecords"]
ALLOWED = {layer: set(CHAIN[:i + 1]) for i, layer in enumerate(CHAIN)}
# The report engine stands on the platform layers only (its own library, below the framework).
ALLOWED["report"] = {"platform", "report"}
# The pass-through stores stand on the datasets only; nothing but the program entry sees them.
ALLOWED["sheetstore"] = set(CHAIN[:CHAIN.index("datasets") + 1]) | {"sheetstore"}
# The program entry is on top of everything.
ALLOWED["main"] = set(CHAIN) | {"sheetstore", "main"}

# Folders below src/ and their layer; the longest matching folder wins.
FOLDERS = {
    "platform/rtl": "platform",
    "platform/db": "platform",
    "platform/xml": "platform",
    "platform/net": "platform",
    "platform/certstore": "platform",
    "platform/sheet": "platform",
    "base": "base",
    "fbaccess": "fbaccess",
    "dbutils": "dbutils",
    "datasets": "datasets",
    "webservices": "webservices",
    "startup": "startup",
    "platform/ui": "ui",
    "platform/report": "report",
    # The framework's user interface lies in folders by concern; a file directly in framework_ui/
    # belongs to none of them.
    "framework_ui/forms": "ui",
    "framework_ui/dialogs": "ui",
    "framework_ui/controls": "ui",
    "framework_ui/modules": "ui",
    "framework_ui/menus": "ui",
    "framework_ui/reports": "ui",
    "framework_ui/admin": "ui",
    # The application lies in rooms by concern; a file directly in taxrecords/ belongs to none.
    "taxrecords/app": "taxrecords",
    "taxrecords/records": "taxrecords",
    "taxrecords/sending": "taxrecords",
    "taxrecords/books": "taxrecords",
    "sheetstore": "sheetstore",
    "main.cpp": "main",
    "cargaicu.cpp": "main",
    "paginasgrandes.cpp": "main",
}

# C library headers and the only folders that may include them (the wrappers of each library).
C_APIS = [
    (re.compile(r"^(ibase\.h|iberror\.h|ib_util\.h|firebird/)"), "the Firebird C API",
     ["fbaccess"]),
    (re.compile(r"^curl/"), "libcurl", ["platform/net"]),
    (re.compile(r"^xmlsec/"), "xmlsec", ["platform/xml", "webservices"]),
    (re.compile(r"^libxml/"), "libxml2", ["platform/xml", "platform/sheet", "webservices"]),
    (re.compile(r"^zip(conf)?\.h$"), "libzip", ["platform/sheet"]),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def folder_of(rel_path):
    """The entry of FOLDERS that holds rel_path (a path relative to src/), or None."""
    best = None
    for folder in FOLDERS:
        if rel_path == folder or rel_path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def inside(rel_path, folders):
    return any(rel_path == f or rel_path.startswith(f + "/") for f in folders)


def resolve(src, including_dir, name):
    """The included file as a path relative to src/, or None when it is not one of ours."""
    for base in (including_dir, src):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            rel = os.path.relpath(candidate, src)
            return None if rel.startswith("..") else rel.replace(os.sep, "/")
    return None


def check(src):
    offences = []
    files = 0
    includes = 0
    for root, dirs, names in os.walk(src):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            shown = "src/" + rel
            files += 1
            folder = folder_of(rel)
            if folder is None:
                offences.append(f"{shown}:1: the folder belongs to no layer")
                continue
            layer = FOLDERS[folder]
            with open(path, encoding="utf-8", errors="replace") as text:
                for number, line in enumerate(text, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    includes += 1
                    quote, header = match.groups()
                    for pattern, library, owners in C_APIS:
                        if pattern.match(header) and not inside(rel, owners):
                            offences.append(
                                f"{shown}:{number}: includes <{header}> of {library}, which "
                                f"belongs to {', '.join('src/' + o for o in owners)}")
                    if quote != '"':
                        continue
                    target = resolve(src, root, header)
                    if target is None:
                        continue
                    target_folder = folder_of(target)
                    if target_folder is None:
                        offences.append(f'{shown}:{number}: includes "{header}" from a folder '
                                        "that belongs to no layer")
                        continue
                    target_layer = FOLDERS[target_folder]
                    if target_layer not in ALLOWED[layer]:
                        offences.append(
                            f'{shown}:{number}: includes "{header}" of the layer {target_layer}, '
                            f"which {layer} may not use")
    return files, includes, offences


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--expect"):
        print("usage: check_includes.py SRC_DIR [--expect FILE]", file=sys.stderr)
        return 2
    src = os.path.abspath(argv[1])
    if not os.path.isdir(src):
        print(f"check_includes: no folder {src}", file=sys.stderr)
        return 2
    files, includes, offences = check(src)
    if len(argv) == 4:
        with open(argv[3], encoding="utf-8") as text:
            expected = [line.rstrip("\n") for line in text if line.strip()]
        for line in sorted(set(expected) - set(offences)):
            print(f"missed: {line}")
        for line in sorted(set(offences) - set(expected)):
            print(f"unexpected: {line}")
        return 0 if sorted(offences) == sorted(expected) else 1
    for offence in offences:
        print(offence)
    if offences:
        print(f"{len(offences)} include(s) break the layers")
        return 1
    if files == 0:
        print(f"check_includes: no sources below {src}", file=sys.stderr)
        return 2
    print(f"{files} files, {includes} includes: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
