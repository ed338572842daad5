"""Roads of buying: a delivery recorded from a new supplier, a supplier paid
from the ledger, and one search box finding a customer and a supplier."""
import pyatspi

from drive import (Client, RoadFailed, answer_box, api, find, go_to, log, open_main, owner_token, press, select_row,
                   set_text, showing, wait_for)

T = {
    "purchases": "ক্রয়",
    "new_purchase": "নতুন ক্রয়",
    "add_product": "পণ্য যোগ করুন",
    "new_name": "নতুন সরবরাহকারীর নাম",
    "pick": "পণ্য বাছাই করুন",
    "add": "যোগ করুন",
    "save": "সংরক্ষণ",
    "suppliers": "সরবরাহকারী",
    "detail": "বিস্তারিত",
    "pay": "পরিশোধ করুন",
    "amount": "পরিমাণ",
    "close": "বন্ধ করুন",
    "search": "খুঁজুন",
    "search_field": "সব জায়গায় খুঁজুন",
    "customers": "গ্রাহক",
    "open": "খুলুন",
}

NEW_SUPPLIER = "হাওলাদার এন্টারপ্রাইজ"  # sorts after the demo's suppliers


def shop(endpoint):
    token = owner_token()
    try:
        return api(endpoint, token=token)
    finally:
        api("logout.php", {}, token=token)


def purchases_count():
    return len(shop("purchases.php?page=1")["items"])


def supplier(name):
    for s in shop("suppliers.php")["items"]:
        if s["name"] == name:
            return s
    return None


def window_with(c, role, name):
    def look():
        a = c.app()
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            if w is not None and find(w, role, name):
                return w
        return None
    return wait_for(f"a window with the {role} {name!r}", look)


def road_purchase_from_new_supplier():
    c = Client()
    try:
        before = purchases_count()
        main = open_main(c)
        go_to(main, T["purchases"])
        table = wait_for("the purchases table", lambda: find(main, "table", T["purchases"]))
        wait_for("the demo's purchases", lambda: table.queryTable().nRows >= 1)
        press(find(main, "push button", T["new_purchase"]))
        dialog = window_with(c, "push button", T["add_product"])
        set_text(find(dialog, "text", T["new_name"]), NEW_SUPPLIER)
        press(find(dialog, "push button", T["add_product"]))
        picker = window_with(c, "list", T["pick"])
        products = find(picker, "list", T["pick"])
        wait_for("the picker's products", lambda: products.childCount >= 1)
        press(find(picker, "push button", T["add"]))
        wait_for("one line in the purchase", lambda: find(dialog, "table", T["new_purchase"]).queryTable().nRows == 1)
        # The picker stays open for more lines until Done.
        press(find(picker, "push button", "সম্পন্ন"))
        wait_for("the picker closed", lambda: not showing(picker))
        press(find(dialog, "push button", T["save"]))
        # The purchase's number is said on the page: no box to answer.
        wait_for("the page's done line", lambda: find(main, "label", contains="#"))
        wait_for("the purchase on the server", lambda: purchases_count() == before + 1)
        wait_for("the purchase on the page", lambda: table.queryTable().nRows == before + 1)
        made = supplier(NEW_SUPPLIER)
        if not made or float(made["balance"]) <= 0:
            raise RoadFailed(f"the new supplier owes nothing: {made}")
        log(f"a delivery recorded from a new supplier, owed {made['balance']}")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


def road_supplier_paid():
    c = Client()
    try:
        owed = float(supplier(NEW_SUPPLIER)["balance"])
        main = open_main(c)
        go_to(main, T["suppliers"])
        table = wait_for("the suppliers table", lambda: find(main, "table", T["suppliers"]))
        wait_for("the suppliers", lambda: table.queryTable().nRows >= 4)
        select_row(table, table.queryTable().nRows - 1)
        press(find(main, "push button", T["detail"]))
        ledger = window_with(c, "push button", T["pay"])
        spin = find(ledger, "spin button", T["amount"])
        wait_for("the balance offered", lambda: abs(spin.queryValue().currentValue - owed) < 0.005)
        spin.queryValue().currentValue = 1.0
        press(find(ledger, "push button", T["pay"]))
        answer_box(c, ("Yes", "&Yes"))
        wait_for("the payment on the server",
                 lambda: abs(float(supplier(NEW_SUPPLIER)["balance"]) - (owed - 1)) < 0.005)
        wait_for("the amount cleared", lambda: spin.queryValue().currentValue == 0)
        press(find(ledger, "push button", T["close"]))
        log(f"the supplier paid 1 of {owed}")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


def road_global_search():
    c = Client()
    try:
        main = open_main(c)
        press(find(main, "push button", T["search"]))
        dialog = window_with(c, "text", T["search_field"])
        set_text(find(dialog, "text", T["search_field"]), "করিম")
        press(find(dialog, "push button", T["search"]))
        customers = find(dialog, "list", T["customers"])
        suppliers = find(dialog, "list", T["suppliers"])
        wait_for("a customer and a supplier found", lambda: customers.childCount >= 1 and suppliers.childCount >= 1)
        log(f"search: {customers.getChildAtIndex(0).name!r}, {suppliers.getChildAtIndex(0).name!r}")
        # The supplier found, picked as a screen reader does, opens the
        # suppliers page.
        select_row(suppliers, 0)
        open_button = find(dialog, "push button", T["open"])
        wait_for("the Open button", lambda: open_button.getState().contains(pyatspi.STATE_ENABLED))
        press(open_button)
        wait_for("the suppliers page", lambda: find(main, "table", T["suppliers"]) is not None)
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_purchase_from_new_supplier, road_supplier_paid, road_global_search]
