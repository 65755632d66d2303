#!/usr/bin/env python3
"""The include check on a tree of three folders: a clean tree passes, and each kind of drift
between the code and its map fails, naming where."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import check_layers  # noqa: E402  (found through the path set just above)

MAP = """# The map

## Folders and what they may include

| Folder or files | What it is | May include |
|---|---|---|
| `src/base/` | the bottom | nothing of ours |
| `src/app/` | the top | `base/`, `mid/mid.h` |
| `src/mid/` | between | `base/base.h` |

## Threads
| `src/app/` | not a row of the folder table | `mid/` |
"""

CLEAN = {
    "docs/architecture.md": MAP,
    "src/base/base.h": "#pragma once\n",
    "src/base/base.cpp": '#include "base/base.h"\n',
    "src/base/CMakeLists.txt": "add_library(lib_base STATIC base.cpp)\n",
    "src/mid/mid.h": '#pragma once\n#include "base/base.h"\n',
    "src/mid/mid.cpp": '#include "mid/mid.h"\n',
    "src/mid/CMakeLists.txt": "add_library(lib_mid STATIC mid.cpp)\n"
                              "target_link_libraries(lib_mid PUBLIC lib_base) # the base\n",
    "src/app/app.cpp": '#include "mid/mid.h"\n#include <vector>\n',
    "src/app/CMakeLists.txt": "add_executable(app app.cpp)\n"
                              "target_link_libraries(app PRIVATE lib_mid Qt6::Core)\n",
}

# Each case: what it changes in the clean tree, and what the check must say.
DRIFTS = [
    ("a forbidden include", {"src/mid/mid.cpp": '#include "mid/mid.h"\n\n#include "app/app.h"\n',
                             "src/app/app.h": "#pragma once\n"},
     ["src/mid/mid.cpp:3: includes app/app.h, which the row of mid/ may not include",
      "cycle between folders: app/ -> mid/ -> app/\n"
      "    src/app/app.cpp:1 includes mid/mid.h\n"
      "    src/mid/mid.cpp:3 includes app/app.h",
      "src/mid/mid.cpp:3: includes app/app.h of app, which lib_mid does not link "
      "(src/mid/CMakeLists.txt)"]),
    ("a header the row does not name", {"src/base/other.h": "#pragma once\n",
                                        "src/mid/mid.cpp": '#include "base/other.h"\n'},
     ["src/mid/mid.cpp:1: includes base/other.h, which the row of mid/ may not include"]),
    ("a cycle", {"docs/architecture.md": MAP.replace("nothing of ours |", "`mid/` |"),
                 "src/base/base.cpp": '#include "base/base.h"\n#include "mid/mid.h"\n'},
     ["cycle between folders: mid/ -> base/ -> mid/\n"
      "    src/mid/mid.h:2 includes base/base.h\n"
      "    src/base/base.cpp:2 includes mid/mid.h",
      "src/base/base.cpp:2: includes mid/mid.h of lib_mid, which lib_base does not link "
      "(src/base/CMakeLists.txt)"]),
    ("a stale path in the table", {"docs/architecture.md": MAP.replace("`mid/mid.h`", "`mid/old.h`")},
     ["docs/architecture.md:8: `mid/old.h` names no source file",
      "src/app/app.cpp:1: includes mid/mid.h, which the row of app/ may not include"]),
    ("a folder not in the table", {"src/new/new.h": "#pragma once\n"},
     ["src/new/new.h: in no row of the folder table"]),
    ("an include with no link", {"src/mid/CMakeLists.txt": "add_library(lib_mid STATIC mid.cpp)\n"},
     ["src/mid/mid.h:2: includes base/base.h of lib_base, which lib_mid does not link "
      "(src/mid/CMakeLists.txt)"]),
    ("a link with no include", {"src/app/CMakeLists.txt": "add_executable(app app.cpp)\n"
                                "target_link_libraries(app PRIVATE lib_mid lib_base)\n"},
     ["src/app/CMakeLists.txt: app links lib_base but includes none of its headers"]),
]


def write_tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


class CheckLayers(unittest.TestCase):
    def problems_of(self, changes):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            write_tree(root, CLEAN | changes)
            return check_layers.check(root)

    def test_a_tree_true_to_its_map_passes(self):
        self.assertEqual(self.problems_of({}), [])

    def test_each_drift_fails_naming_where(self):
        for name, changes, expected in DRIFTS:
            with self.subTest(name):
                self.assertEqual(self.problems_of(changes), expected)


if __name__ == "__main__":
    unittest.main()
