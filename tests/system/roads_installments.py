"""Road of the installments page: a plan opened from the list, one entry
paid (asked first), its receipt shown, and the plan paid off on the server."""
from drive import (Client, RoadFailed, answer_box, api, find, go_to, log, open_main, owner_token, press, select_row, showing,
                   wait_for)

T = {
    "installments": "কিস্তি",
    "open": "খুলুন",
    "pay_entry_2": "কিস্তি জমা ২",
    "pay": "কিস্তি জমা",
    "print_receipt": "রসিদ প্রিন্ট",
    "done": "সম্পন্ন",
}
RABEYA = "রাবেয়া খাতুন"


def rabeya_plan():
    token = owner_token()
    items = api("installments.php", token=token)["items"]
    api("logout.php", {}, token=token)
    for p in items:
        if p["customer_name"] == RABEYA:
            return p
    raise RoadFailed("the demo shop has no plan of Rabeya's")


def road_installment_payment():
    c = Client()
    try:
        before = rabeya_plan()
        if before["done"]:
            raise RoadFailed("Rabeya's plan is already paid off")
        main = open_main(c)
        go_to(main, T["installments"])
        table = wait_for("the plans table", lambda: find(main, "table", T["installments"]))
        wait_for("the plans", lambda: table.queryTable().nRows >= 2)
        # The newest plan (Rabeya's, one entry left) is the first row.
        select_row(table, 0)
        press(find(main, "push button", T["open"]))
        detail = c.window("push button", T["pay_entry_2"], timeout=20)
        log("plan schedule shown")
        press(find(detail, "push button", T["pay_entry_2"]))
        pay = c.window("push button", T["pay"], timeout=20)
        press(find(pay, "push button", T["pay"]))
        answer_box(c, ("Yes", "&Yes"))
        receipt = c.window("push button", T["print_receipt"], timeout=20)
        log("installment receipt shown")
        wait_for("the plan paid off on the server", lambda: rabeya_plan()["done"])
        press(find(receipt, "push button", T["done"]))
        wait_for("the receipt closed", lambda: not showing(receipt))
        # The schedule stays open behind the receipt until it is closed.
        c.close_window(detail, ends_program=False)
        wait_for("the schedule closed", lambda: not showing(detail))
        if not c.alive():
            raise RoadFailed("the program ended after the payment")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_installment_payment]
