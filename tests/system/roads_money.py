"""Roads of the money pages: from the sales ledger to a sale's detail, and
from there to a refund of that sale on the refunds page."""
import datetime

from drive import (Client, answer_box, api, find, find_window, go_to, log, open_main, owner_token, press, select_row,
                   wait_for)

T = {
    "history": "বিক্রয়ের ইতিহাস",
    "ledger": "বিক্রয় খাতা",
    "detail": "বিস্তারিত",
    "refund": "ফেরত",
    "load_sale": "বিক্রি আনুন",
    "edit": "রসিদ সংশোধন",
    "close": "বন্ধ করুন",
    "refund_qty": "ফেরতের পরিমাণ",
}


def refunds_today():
    token = owner_token()
    items = api("refunds.php?date=" + datetime.date.today().isoformat(), token=token)["items"]
    api("logout.php", {}, token=token)
    return len(items)


def road_ledger_detail_refund():
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["history"])
        table = wait_for("the ledger table", lambda: find(main, "table", T["ledger"]))
        wait_for("today's sales in the ledger", lambda: table.queryTable().nRows >= 1)
        select_row(table, 0)
        press(find(main, "push button", T["detail"]))
        detail = c.window("push button", T["edit"], timeout=20)
        log("sale detail shown")
        press(find(detail, "push button", T["refund"]))

        # The detail closes; the refunds page opens the refund dialog with
        # the sale's lines, the first one selected; its quantity is typed in
        # the field beside the lines.
        before = refunds_today()
        dialog = wait_for("the refund dialog", lambda: find_window(c, "push button", T["load_sale"]))
        lines = find(dialog, "table", T["refund"])
        wait_for("the sale's lines in the refund dialog", lambda: lines.queryTable().nRows >= 1)
        log(f"refund dialog opened with {lines.queryTable().nRows} line(s) of the sale")
        qty = wait_for("the line's refund quantity", lambda: find(dialog, "spin button", T["refund_qty"]))
        qty.queryValue().currentValue = 1.0
        press(find(dialog, "push button", T["refund"]))
        answer_box(c, ("Yes", "&Yes"))
        answer_box(c, ("OK", "&OK"))
        wait_for("the refund booked on the server", lambda: refunds_today() == before + 1)
        wait_for("the refund dialog closed", lambda: not find_window(c, "push button", T["load_sale"]))
        log("one refund booked")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_ledger_detail_refund]
