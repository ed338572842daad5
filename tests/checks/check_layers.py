#!/usr/bin/python3
"""The client's folders depend on each other one way only.

Layers, top to bottom: shell, the page folders, widgets, printing, l10n,
core. A folder may include its own headers and those of the layers below
it; a page folder may include another page folder only along an edge of
PAGE_EDGES (which has no cycle). Logic modules (plain rules) include no Qt
header at all. Usage: check_layers.py APP_DIR
"""
import os
import re
import sys

RANK = {"core": 0, "l10n": 1, "printing": 2, "widgets": 3, "shell": 5}
PAGES = {"counter", "kitchen", "devices", "restaurant", "catalog", "money", "customers", "operations", "admin"}
for p in PAGES:
    RANK[p] = 4
# page folder -> page folders it may use
PAGE_EDGES = {
    "counter": {"kitchen"},
    "devices": {"kitchen"},
    "money": {"counter", "catalog"},
    "customers": {"money", "counter"},
    "operations": {"money"},
    "restaurant": {"operations", "counter", "kitchen"},
    "admin": {"kitchen", "devices", "catalog"},
}
# Plain rules: no Qt, no network, no widgets.
LOGIC = re.compile(r"^(core/(records|money|order_types|perms)|counter/(cart|checkout)|kitchen/kot_logic|"
                   r"[a-z]+/logic_[a-z_]+)\.(h|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def main(app):
    problems = []
    for root, _, files in os.walk(app):
        for f in files:
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(root, f)
            rel = os.path.relpath(path, app).replace(os.sep, "/")
            folder = rel.split("/")[0] if "/" in rel else None
            with open(path, encoding="utf-8") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    inc = m.group(1)
                    if LOGIC.match(rel) and (inc.startswith("Q") or inc.startswith("qt")):
                        problems.append(f"{rel}:{n}: logic module includes Qt header <{inc}>")
                    if folder is None or "/" not in inc:
                        continue
                    target = inc.split("/")[0]
                    if target not in RANK or target == folder:
                        continue
                    if folder not in RANK:
                        problems.append(f"{rel}:{n}: folder '{folder}' has no layer")
                        continue
                    if RANK[target] < RANK[folder]:
                        continue
                    if folder in PAGES and target in PAGES and target in PAGE_EDGES.get(folder, set()):
                        continue
                    problems.append(f"{rel}:{n}: '{folder}' may not include '{inc}'")
    for p in problems:
        print(p)
    print(f"check_layers: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
