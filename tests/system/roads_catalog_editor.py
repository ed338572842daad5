"""Road of the product editor: the owner adds a product with a generated
barcode from the catalog page and finds it in the list."""
import urllib.parse

from drive import (Client, RoadFailed, api, find, go_to, log, open_main, owner_token, press, set_text,
                   wait_for)

T = {
    "products": "পণ্য",
    "add": "নতুন পণ্য",
    "name": "পণ্যের নাম *",
    "sku": "SKU / বারকোড",
    "generate": "বারকোড তৈরি",
    "sale": "বিক্রয় মূল্য (৳)",
    "stock": "স্টক",
    "save": "সংরক্ষণ",
    "search": "পণ্য খুঁজুন…",
    "table": "পণ্যের তালিকা",
    "saved": "পণ্য সংরক্ষিত হয়েছে",
}


def ean13_ok(code):
    if len(code) != 13 or not code.isdigit():
        return False
    total = sum(int(d) * (3 if i % 2 else 1) for i, d in enumerate(code[:12]))
    return (10 - total % 10) % 10 == int(code[12])


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def road_catalog_add_product_with_code():
    name = "সিস্টেম টেস্ট চাল"
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["products"])
        press(wait_for("the add button", lambda: find(main, "push button", T["add"])))
        dialog = c.window("text", T["name"], timeout=30)
        set_text(find(dialog, "text", T["name"]), name)
        sku_field = find(dialog, "text", T["sku"])
        press(find(dialog, "push button", T["generate"]))
        code = wait_for("a generated code", lambda: text_of(sku_field) or None)
        if not ean13_ok(code):
            raise RoadFailed(f"the generated code {code!r} is no EAN-13")
        set_text(find(dialog, "text", T["sale"]), "75")
        set_text(find(dialog, "text", T["stock"]), "12")
        press(find(dialog, "push button", T["save"]))
        # Said on the page, under its title: no box to answer.
        wait_for("the page's done line", lambda: find(main, "label", contains=T["saved"]))
        log(f"{name} saved with the code {code}")

        # On the server with that code, and in the page's list.
        token = owner_token()
        items = api("products.php?page=1&q=" + urllib.parse.quote(name), token=token)["items"]
        api("logout.php", {}, token=token)
        if len(items) != 1 or items[0]["sku"] != code or float(items[0]["stock"]) != 12:
            raise RoadFailed(f"the server holds {items!r}")
        search = wait_for("the catalog search", lambda: find(main, "text", T["search"]))
        set_text(search, code)
        table = wait_for("the product table", lambda: find(main, "table", T["table"]))
        wait_for("the new product in the list", lambda: find(table, "table cell", name))
        log(f"{name} found in the list by its code")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_catalog_add_product_with_code]
