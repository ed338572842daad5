"""Roads of the restaurant floor: a busy table's ticket opened on the
counter from the floor map."""
from drive import Client, owner_token, RoadFailed, SHOP, OWNER_PIN, api, find, go_to, log, open_main, press, wait_for

T = {
    "floor": "ফ্লোর ম্যাপ",
    "load_pos": "POS-এ খুলুন",
    "cart": "কার্ট",
}



def road_floor_table_to_ticket():
    """A waiter's ticket sits on table T7; from the floor map its card opens
    the ticket in the counter's cart."""
    token = owner_token()
    tea = {"manual": True, "name": "চা", "qty": 2, "price": 20, "key": "m1"}
    ticket = api("ticket_save.php", {"order_type": "dine_in", "table_no": "T7", "cart": {"items": [tea]}}, token)
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["floor"])
        button = wait_for("the T7 card's open button",
                          lambda: find(main, "push button", T["load_pos"] + " — T7"))
        log("floor map shows T7 busy")
        press(button)
        table = wait_for("the cart table", lambda: find(main, "table", T["cart"]))
        wait_for("the ticket's line in the cart", lambda: table.queryTable().nRows == 1)
        log(f"ticket {ticket['id']} of T7 opened on the counter")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()
        try:
            api("ticket_delete.php", {"id": ticket["id"]}, token)
        except Exception:
            pass
        api("logout.php", {}, token)


ROADS = [road_floor_table_to_ticket]
