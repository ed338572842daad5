#!/usr/bin/python3
"""Money, stock and points move only through the server's ledger.

No source file of the server outside its ledger folder may insert, update or
delete a row of the tables that record those movements (the sales and their
lines, payments, refunds, purchases, supplier payments, the drawer's entries
and closes, expenses, salaries, wastage, stock counts, installment plans and
the journal itself). Exceptions: the schema and its upgrade
steps (the store folder), which shape the tables, and the demo shop
(seed.cpp), whose rows are written as an older file holds them and are then
brought into the journal by the ledger's adoption.

SQL in the sources is split over adjacent string literals; they are joined
before matching. Usage: check_ledger_writes.py SERVER_DIR
"""
import os
import re
import sys

TABLES = (
    "sales", "sale_items", "sale_payments", "sale_edits", "refunds", "refund_items", "customer_payments",
    "installments", "installment_entries", "installment_payments", "purchases", "purchase_items",
    "supplier_payments", "cashbox_entries", "cashbox_days", "expenses", "salary_payments", "wastage",
    "stock_counts", "ledger_money", "ledger_points", "ledger_stock", "sale_days", "sale_item_days",
)
ALLOWED_FILES = {"seed.cpp"}
ALLOWED_DIRS = {"ledger", "store"}
WRITE = re.compile(
    r"\b(?:INSERT\s+(?:OR\s+\w+\s+)?INTO|REPLACE\s+INTO|UPDATE|DELETE\s+FROM)\s+(?:\w+\.)?(" + "|".join(TABLES) +
    r")\b", re.IGNORECASE)
# "...abc"  <newline, spaces>  "def..." -> "...abcdef..."
ADJACENT = re.compile(r'"\s*\n\s*"')


def writes_in(text):
    joined = ADJACENT.sub("", text)
    for m in WRITE.finditer(joined):
        line = joined.count("\n", 0, m.start()) + 1
        yield line, m.group(0)


def main(server):
    problems = []
    for root, dirs, files in os.walk(server):
        rel_root = os.path.relpath(root, server)
        if rel_root.split(os.sep)[0] in ALLOWED_DIRS:
            continue
        for f in files:
            if not f.endswith((".cpp", ".h")) or f in ALLOWED_FILES:
                continue
            path = os.path.join(root, f)
            with open(path, encoding="utf-8") as fh:
                for line, what in writes_in(fh.read()):
                    problems.append(f"{os.path.relpath(path, server)}:~{line}: {what} (book it through the ledger)")
    for p in problems:
        print(p)
    return 1 if problems else 0


def self_test():
    # The check must see a write split over literals and a lower-case one.
    bad = 'Stmt st(c,\n   "INSERT INTO "\n   "refunds(a) VALUES (?)");\nx("update sales set due = 0");'
    found = [w for _, w in writes_in(bad)]
    assert len(found) == 2, found
    good = '"SELECT * FROM sales" "UPDATE customers SET name = ?" "INSERT INTO suppliers(x)"'
    assert not list(writes_in(good))


if __name__ == "__main__":
    self_test()
    sys.exit(main(sys.argv[1]))
