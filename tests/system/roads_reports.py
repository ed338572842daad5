"""Road of the reports page: the month's figures, then today's by the period
buttons, each saying which period the figures on screen belong to."""
from drive import Client, find, go_to, log, open_main, toggle, wait_for

T = {
    "reports": "রিপোর্ট",
    "summary": "সারসংক্ষেপ",
    "today": "আজ",
    "showing_month": "দেখানো হচ্ছে: এই মাস",
    "showing_today": "দেখানো হচ্ছে: আজ",
}


def road_reports_period_switch():
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["reports"])
        table = wait_for("the summary table", lambda: find(main, "table", T["summary"]))
        wait_for("the month's figures", lambda: find(main, "label", T["showing_month"]))
        wait_for("the summary rows", lambda: table.queryTable().nRows >= 4)
        # The period buttons stay pressed, so they show as check boxes.
        toggle(wait_for("the today button", lambda: find(main, "check box", T["today"])))
        wait_for("today's figures", lambda: find(main, "label", T["showing_today"]))
        log(f"summary rows: {table.queryTable().nRows}")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_reports_period_switch]
