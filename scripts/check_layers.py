#!/usr/bin/env python3
"""Holds the code to the map: fails on an include of src/ that the folder table of
docs/architecture.md forbids, on a cycle between the table's rows, and on a library whose
target_link_libraries disagrees with what its files include.

The table is the one source of truth. In its first column, each backticked path under src/
names what the row covers: a folder (ending in "/", its files but not its subfolders) or
files (a name, `*` matching any part of it); a file belongs to the row naming it, else to the
row of its folder. In the last column, each backticked path (relative to src/, as includes
are written) is a folder or files the row's own may include; prose around them is for the
reader. A row may always include its own files.

Usage: check_layers.py [ROOT]  (ROOT: the repository, by default the one holding this script)
"""

import fnmatch
import re
import sys
from pathlib import Path

TABLE_HEADING = "## Folders and what they may include"
SOURCE_SUFFIXES = (".h", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
BACKTICKED = re.compile(r"`([^`]+)`")


class Row:
    def __init__(self, line_number, covers, allowed):
        self.line_number = line_number
        self.covers = covers    # folders ("x/") and file patterns, relative to src/
        self.allowed = allowed  # the same, for what the row may include
        self.name = ", ".join(covers)


def matches(entry, path):
    """Whether a table entry (a folder "x/" or a file pattern) names `path`."""
    if entry.endswith("/"):
        return str(Path(path).parent) + "/" == entry or (entry == "/" and "/" not in path)
    return fnmatch.fnmatchcase(path, entry)


def src_relative(token):
    if token == "src/":
        return "/"  # the top folder of src/: the program's main
    return token[len("src/"):]


def read_table(doc, problems):
    rows = []
    in_section = False
    for number, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("## "):
            in_section = line.strip() == TABLE_HEADING
            continue
        if not in_section or not line.startswith("|") or set(line) <= set("|-: "):
            continue
        cells = line.strip().strip("|").split("|")
        covers = [src_relative(t) for t in BACKTICKED.findall(cells[0]) if t.startswith("src/")]
        if not covers:
            continue  # the heading row
        rows.append(Row(number, covers, BACKTICKED.findall(cells[-1])))
    if not rows:
        problems.append(f"{doc}: no folder table under '{TABLE_HEADING}'")
    return rows


def source_files(src):
    return sorted(str(p.relative_to(src)) for p in src.rglob("*")
                  if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def row_of(path, rows):
    """The row a file belongs to: the one naming the file itself, else its folder's."""
    by_file = [r for r in rows if any(not c.endswith("/") and matches(c, path) for c in r.covers)]
    by_folder = [r for r in rows if any(c.endswith("/") and matches(c, path) for c in r.covers)]
    found = by_file or by_folder
    return found[0] if found else None


def check_table_names(doc, rows, files, problems):
    """Every path the table names exists, so a renamed file or folder cannot leave it stale."""
    for row in rows:
        for entry in row.covers + row.allowed:
            if not any(matches(entry, f) for f in files):
                problems.append(f"{doc}:{row.line_number}: `{entry}` names no source file")


def includes_of(src, path):
    """The project's includes of a file: (line number, the included path relative to src/)."""
    found = []
    text = (src / path).read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        name = m.group(1)
        beside = str((Path(path).parent / name)) if "/" in path else name
        if (src / name).is_file():
            found.append((number, name))
        elif (src / beside).is_file():
            found.append((number, beside))
    return found


def check_includes(src, rows, files, problems):
    """Forbidden includes; gives the edges between rows for the cycle check."""
    edges = {}  # (from row, to row) -> the first include that makes it
    for path in files:
        own = row_of(path, rows)
        if own is None:
            problems.append(f"src/{path}: in no row of the folder table")
            continue
        for number, included in includes_of(src, path):
            target = row_of(included, rows)
            if target is own:
                continue
            allowed = any(matches(entry, included) for entry in own.allowed)
            if not allowed:
                problems.append(f"src/{path}:{number}: includes {included}, which the row "
                                f"of {own.name} may not include")
            if target is not None:
                edges.setdefault((own, target), f"src/{path}:{number} includes {included}")
    return edges


def find_cycle(edges):
    """One cycle in the graph of rows, as the list of its edges; None when there is none."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, []).append(b)
    state = {}  # row -> "open" while on the path, "done" after
    path = []

    def visit(node):
        state[node] = "open"
        path.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == "open":
                loop = path[path.index(nxt):] + [nxt]
                return list(zip(loop, loop[1:]))
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = "done"
        return None

    for node in list(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check_cycles(edges, problems):
    cycle = find_cycle(edges)
    if cycle:
        names = " -> ".join([a.name for a, _ in cycle] + [cycle[0][0].name])
        lines = "".join(f"\n    {edges[e]}" for e in cycle)
        problems.append(f"cycle between folders: {names}{lines}")


# --- The link lines -------------------------------------------------------------------------

CMAKE_COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^)]*)\)")
LIBRARY_KINDS = {"STATIC", "SHARED", "MODULE", "INTERFACE", "OBJECT"}


class Target:
    def __init__(self, name, listfile, folder, sources):
        self.name = name
        self.listfile = listfile
        self.folder = folder    # where it is declared, relative to src/
        self.sources = sources  # relative to src/
        self.links = set()


def read_targets(root, src):
    targets = {}
    for listfile in sorted(src.rglob("CMakeLists.txt")):
        text = re.sub(r"#[^\n]*", "", listfile.read_text(encoding="utf-8"))
        folder = listfile.parent
        for command, args in CMAKE_COMMAND.findall(text):
            words = args.split()
            if command == "target_link_libraries":
                if words[0] in targets:
                    targets[words[0]].links.update(words[1:])
                continue
            sources = []
            for word in words[1:]:
                if word in LIBRARY_KINDS or not word.endswith(SOURCE_SUFFIXES):
                    continue
                word = word.replace("${PROJECT_SOURCE_DIR}", str(root))
                word = word.replace("${CMAKE_CURRENT_SOURCE_DIR}", str(folder))
                sources.append(str((folder / word).resolve().relative_to(src.resolve())))
            targets[words[0]] = Target(words[0], listfile.relative_to(root),
                                       str(folder.relative_to(src)), sources)
    return targets


def owners_of(header, targets):
    """The targets a header belongs to: those building its source or listing it, else the
    one target declared in its folder."""
    stem = str(Path(header).with_suffix(""))
    listing = [t for t in targets.values()
               if header in t.sources or stem + ".cpp" in t.sources]
    if listing:
        return listing
    folder = str(Path(header).parent)
    declared_here = [t for t in targets.values() if t.folder == folder]
    return declared_here if len(declared_here) == 1 else []


def check_links(src, targets, problems):
    unowned = set()
    for target in targets.values():
        files = set(target.sources)
        files.update(h for h in source_files(src)
                     if h.endswith(".h") and target in owners_of(h, targets))
        used = set()
        for path in sorted(files):
            for number, included in includes_of(src, path):
                owners = owners_of(included, targets)
                if not owners:
                    unowned.add(included)
                    continue
                if target in owners:
                    continue
                linked = [o for o in owners if o.name in target.links]
                used.update(o.name for o in linked)
                if not linked:
                    problems.append(f"src/{path}:{number}: includes {included} of "
                                    f"{owners[0].name}, which {target.name} does not link "
                                    f"({target.listfile})")
        for name in sorted(target.links & set(targets) - used):
            problems.append(f"{target.listfile}: {target.name} links {name} but includes "
                            f"none of its headers")
    for header in sorted(unowned):
        problems.append(f"src/{header}: of no library, as its folder builds several: name it "
                        f"among the sources of the one it belongs to")


def check(root):
    """Every disagreement between the code under `root` and its map, one line each."""
    src = root / "src"
    doc = root / "docs" / "architecture.md"
    problems = []
    rows = read_table(doc, problems)
    files = source_files(src)
    check_table_names(doc.relative_to(root), rows, files, problems)
    check_cycles(check_includes(src, rows, files, problems), problems)
    check_links(src, read_targets(root, src), problems)
    return problems


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} problems: the code and the map in docs/architecture.md disagree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
