"""Roads of the customers page: a due statement from the list, and a part
payment of a due collected from the customer's ledger."""
import time

from drive import (Client, RoadFailed, SHOP, OWNER_PIN, api, find, go_to, key, log, open_main, press, toggle,
                   wait_for)

T = {
    "customers": "গ্রাহক",
    "due_only": "শুধু বাকি আছে এমন",
    "statement": "বাকির বিবরণী",
    "save_png": "ছবি হিসেবে রাখুন",
    "done": "সম্পন্ন",
    "collect": "বাকি আদায়",
    "amount": "টাকার পরিমাণ",
}


def balances():
    token = api("login.php", {"identifier": SHOP, "pin": OWNER_PIN, "device_name": "system test"})["token"]
    items = api("customers.php?page=1", token=token)["items"]
    api("logout.php", {}, token=token)
    return {c["name"]: float(c.get("balance") or 0) for c in items}


def window_with(c, role, name):
    return c.window(role, name, timeout=20)


def answer_box(c, button_names):
    """Presses the first of `button_names` on the message box that comes up."""
    def box():
        a = c.app()
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            for name in button_names:
                b = w is not None and find(w, "push button", name)
                if b:
                    return b
        return None
    press(wait_for(f"a message box with {button_names}", box))


def road_customer_statement_and_collect():
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["customers"])
        toggle(wait_for("the due-only box", lambda: find(main, "check box", T["due_only"])))
        button = wait_for("a statement button", lambda: find(main, "push button", contains=T["statement"] + ": "))
        name = button.name.split(": ", 1)[1]
        press(button)
        statement = window_with(c, "push button", T["save_png"])
        log(f"due statement of {name} shown")
        press(find(statement, "push button", T["done"]))

        before = balances()
        table = wait_for("the customer table", lambda: find(main, "table", T["customers"]))
        table.queryComponent().grabFocus()
        time.sleep(0.2)
        key("Home")
        key("Return")
        detail = window_with(c, "push button", T["collect"])
        press(find(detail, "push button", T["collect"]))
        collect = window_with(c, "spin button", T["amount"])
        spin = find(collect, "spin button", T["amount"])
        spin.queryValue().currentValue = 50.0
        press(find(collect, "push button", T["collect"]))
        answer_box(c, ("Yes", "&Yes"))
        answer_box(c, ("OK", "&OK"))
        def lowered():
            now = balances()
            return [n for n in before if n in now and abs(before[n] - now[n] - 50) < 0.005]
        who = wait_for("a balance lowered by 50", lowered)
        log(f"collected 50 from {who[0]}")
        press(find(detail, "push button", T["done"]))
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_customer_statement_and_collect]
