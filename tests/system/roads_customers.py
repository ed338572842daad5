"""Road of the customers page: the list with its due-only filter."""
from drive import Client, find, go_to, log, open_main, toggle, wait_for

T = {
    "customers": "গ্রাহক",
    "due_only": "শুধু বাকি আছে এমন",
}


def road_customers_with_due():
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["customers"])
        table = wait_for("the customer table", lambda: find(main, "table", T["customers"]))
        wait_for("the customers", lambda: table.queryTable().nRows >= 5)
        everyone = table.queryTable().nRows
        toggle(wait_for("the due-only box", lambda: find(main, "check box", T["due_only"])))
        wait_for("only customers with a due", lambda: 1 <= table.queryTable().nRows < everyone)
        log(f"customers: {everyone}, with a due: {table.queryTable().nRows}")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_customers_with_due]
