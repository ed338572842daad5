"""Roads of the staff page: the owner adds a cashier with exactly the rights
ticked, and the cashier signs in with them."""
from drive import (Client, RoadFailed, SHOP, answer_box, api, find, go_to, log, open_main, owner_token, press,
                   set_text, toggle, wait_for)

T = {
    "staff": "কর্মী",
    "add": "নতুন কর্মচারী",
    "name": "নাম",
    "mobile": "মোবাইল",
    "pin": "লগইন পিন",
    "sales": "বিক্রি (POS ও টেবিল)",
    "reservations": "রিজার্ভেশন",
    "save": "সংরক্ষণ",
}

NAME = "সিস্টেম ক্যাশিয়ার"
PIN = "4782"


def member():
    token = owner_token()
    items = api("staff.php", token=token)["items"]
    api("logout.php", {}, token=token)
    return next((m for m in items if m.get("name") == NAME), None)


def road_staff_add_cashier():
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["staff"])
        press(wait_for("the add button", lambda: find(main, "push button", T["add"])))
        dialog = c.window("password text", T["pin"], timeout=20)
        set_text(find(dialog, "text", T["name"]), NAME)
        set_text(find(dialog, "text", T["mobile"]), "01799000042")
        set_text(find(dialog, "password text", T["pin"]), PIN)
        for right in ("sales", "reservations"):
            toggle(find(dialog, "check box", T[right]))
        press(find(dialog, "push button", T["save"]))
        m = wait_for("the cashier on the server", member)
        if sorted(m.get("permissions") or []) != ["reservations", "sales"]:
            raise RoadFailed(f"the cashier holds {m.get('permissions')}, not exactly the two rights ticked")
        session = api("login.php", {"identifier": SHOP, "pin": PIN, "device_name": "system test"})
        api("logout.php", {}, token=session["token"])
        log(f"{NAME} added with sales and reservations, and signs in with the PIN")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_staff_add_cashier]
