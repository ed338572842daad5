#!/usr/bin/python3
"""The client's folders, and the shop server's, depend on each other one way only.

The client's layers, top to bottom: shell, the page folders, widgets,
printing, l10n, core. The server's: the program (main, cli, seed at the
top of server/), http (listener, limits, envelope), the API areas, api (what
every endpoint handler sees), ledger, store, base. A folder may include its
own headers and those of the layers below it; a page folder (an area of the
server) may include another only along an edge of PAGE_EDGES (which has no
cycle). The client's logic modules (plain rules) include no Qt header at all.
Usage: check_layers.py APP_DIR [SERVER_DIR]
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
SERVER_RANK = {"base": 0, "store": 1, "ledger": 2, "api": 3, "http": 5}
SERVER_AREAS = {"catalog", "money", "operations", "customers", "restaurant", "admin", "session"}
for a in SERVER_AREAS:
    SERVER_RANK[a] = 4
SERVER_EDGES = {
    "money": {"catalog", "operations"},
    "customers": {"operations"},
    "session": {"operations"},
    "restaurant": {"catalog"},
    "admin": {"session"},
}
# Plain rules: no Qt, no network, no widgets.
LOGIC = re.compile(r"^(core/(records|money|order_types|perms)|counter/(cart|checkout)|kitchen/kot_logic|"
                   r"[a-z]+/logic_[a-z_]+)\.(h|cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def check(app, rank, pages, edges, logic, problems):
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
                    if logic and LOGIC.match(rel) and (inc.startswith("Q") or inc.startswith("qt")):
                        problems.append(f"{rel}:{n}: logic module includes Qt header <{inc}>")
                    if folder is not None and folder not in rank:
                        problems.append(f"{rel}:{n}: folder '{folder}' has no layer")
                        continue
                    if folder is None or "/" not in inc:
                        continue
                    target = inc.split("/")[0]
                    if target not in rank or target == folder:
                        continue
                    if rank[target] < rank[folder]:
                        continue
                    if folder in pages and target in pages and target in edges.get(folder, set()):
                        continue
                    problems.append(f"{rel}:{n}: '{folder}' may not include '{inc}'")


def main(app, server=None):
    problems = []
    check(app, RANK, PAGES, PAGE_EDGES, True, problems)
    if server:
        check(server, SERVER_RANK, SERVER_AREAS, SERVER_EDGES, False, problems)
    for p in problems:
        print(p)
    print(f"check_layers: {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]))
