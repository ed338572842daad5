"""Roads of the operations pages: the cashier counts the drawer by notes and
closes the cash day, and the day book on the server shows the count."""
import datetime

from drive import (Client, answer_box, owner_token, RoadFailed, SHOP, OWNER_PIN, api, find, go_to, log, open_main, press, wait_for)

T = {
    "cashbox": "ক্যাশবক্স",
    "close": "দিন বন্ধ করুন",
    "five_hundred": "৳৫০০ ×",
    "closed": "🔒 বন্ধ",
}




def road_cashbox_close_by_notes():
    today = datetime.date.today().isoformat()
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["cashbox"])
        close = wait_for("the close button, enabled once the day is loaded",
                         lambda: (lambda b: b if b and b.getState().contains(pyatspi_enabled()) else None)(
                             find(main, "push button", T["close"])))
        press(close)
        dialog = c.window("spin button", T["five_hundred"], timeout=20)
        find(dialog, "spin button", T["five_hundred"]).queryValue().currentValue = 3.0
        press(find(dialog, "push button", T["close"]))
        answer_box(c, ("Yes", "&Yes"))
        wait_for("the closed banner", lambda: find(main, "label", contains=T["closed"]))
        token = owner_token()
        day = api(f"cashbox.php?day={today}", token=token)
        if not day.get("closed") or abs(float(day.get("counted") or 0) - 1500) > 0.005:
            raise RoadFailed(f"the server's day is not closed with 1500 counted: {day}")
        log(f"cash day closed: counted {day['counted']}, difference {day['difference']}")
        # The owner reopens it so that later roads find an open day.
        api("cashbox_reopen.php", {"day": today}, token=token)
        api("logout.php", {}, token=token)
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


def pyatspi_enabled():
    import pyatspi
    return pyatspi.STATE_ENABLED


ROADS = [road_cashbox_close_by_notes]
