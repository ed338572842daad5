"""Roads of buying: a delivery recorded from a new supplier."""
from drive import Client, RoadFailed, answer_box, api, find, go_to, log, open_main, owner_token, press, set_text, wait_for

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
        press(find(dialog, "push button", T["save"]))
        answer_box(c, ("OK", "&OK"))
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


ROADS = [road_purchase_from_new_supplier]
