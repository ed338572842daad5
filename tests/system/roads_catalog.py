"""Roads of the catalog: a product found by searching and deleted after the
question, and a wastage entry recorded from the wastage page."""
import time
import urllib.parse

from drive import (Client, select_row, answer_box, owner_token, RoadFailed, SHOP, OWNER_PIN, api, find, go_to, key, log, open_main, press, set_text,
                   wait_for)

T = {
    "products": "পণ্য",
    "search": "পণ্য খুঁজুন…",
    "table": "পণ্যের তালিকা",
    "delete": "মুছুন",
    "wastage": "অপচয়",
    "wastage_add": "নতুন অপচয় এন্ট্রি",
    "product": "পণ্য *",
    "qty": "পরিমাণ *",
    "save": "সংরক্ষণ",
    "wastage_table": "অপচয়ের তালিকা",
}



def products_named(name):
    token = owner_token()
    items = api("products.php?page=1&q=" + urllib.parse.quote(name), token=token)["items"]
    api("logout.php", {}, token=token)
    return items



def road_catalog_search_and_delete():
    name = "সিস্টেম টেস্ট সাবান"
    token = owner_token()
    api("product_save.php", {"id": 0, "name": name, "sku": "SYS-SOAP-1", "category": "প্রসাধনী",
                             "purchase_price": 30, "sale_price": 45, "stock": 12}, token=token)
    api("logout.php", {}, token=token)
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["products"])
        search = wait_for("the catalog search", lambda: find(main, "text", T["search"]))
        set_text(search, "সিস্টেম টেস্ট")
        table = wait_for("the product table", lambda: find(main, "table", T["table"]))
        wait_for("the product in the table", lambda: find(table, "table cell", name))
        select_row(table, 0)
        press(find(main, "push button", T["delete"]))
        answer_box(c, ("Yes", "&Yes"))
        wait_for("the product gone on the server", lambda: not products_named(name))
        log(f"{name} deleted from the catalog")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


def road_wastage_entry():
    token = owner_token()
    items = api("products.php?page=1", token=token)["items"]
    api("logout.php", {}, token=token)
    plain = next(p for p in items if not p.get("variants") and float(p.get("stock") or 0) >= 2)
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["wastage"])
        press(wait_for("the add button", lambda: find(main, "push button", T["wastage_add"])))
        dialog = c.window("text", T["qty"], timeout=30)
        editable = find(dialog, "text", T["product"])
        if not editable:
            raise RoadFailed("the product box takes no typing")
        # The product box takes typing: the product's own line in the list.
        stock = "".join("০১২৩৪৫৬৭৮৯"[int(d)] if d.isdigit() else d for d in f"{float(plain['stock']):g}")
        set_text(editable, f"{plain['name']} (স্টক: {stock})")
        set_text(find(dialog, "text", T["qty"]), "2")
        press(find(dialog, "push button", T["save"]))

        def lowered():
            now = [p for p in products_named(plain["name"]) if p["id"] == plain["id"]]
            return now and abs(float(now[0]["stock"]) - (float(plain["stock"]) - 2)) < 1e-6
        wait_for("the stock lowered by 2", lowered)
        log(f"wastage of 2 × {plain['name']} recorded")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_catalog_search_and_delete, road_wastage_entry]
