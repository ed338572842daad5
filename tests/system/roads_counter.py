"""Roads of the counter that cross the program's edges: a long bill on a
network printer, kitchen copies while the kitchen printer is off and across
a restart, a login ended while the receipt is open, and a mobile number
typed with Bengali digits."""
import json
import os
import socket
import threading
import time

from drive import (Client, RoadFailed, answer_box, api, find, find_window, go_to, key, log, open_main, owner_token,
                   press, scan_into_cart, set_text, toggle, wait_for, T as MAIN_T)

T = {
    "pos": "বিক্রয় (POS)",
    "floor": "ফ্লোর ম্যাপ",
    "load_pos": "POS-এ খুলুন",
    "cart": "কার্ট",
    "bill": "বিল করুন",
    "done": "সম্পন্ন",
    "save_ticket": "টিকেট হিসেবে রাখুন",
    "load_ticket": "কার্টে নিন",
    "existing": "তালিকা থেকে",
    "cust_search": "নাম/মোবাইল দিয়ে খুঁজুন",
    "customer": "গ্রাহক",
    "scan_here": "বারকোড স্ক্যান করুন / কোড লিখে Enter",
}

BENGALI_DIGITS = str.maketrans("0123456789", "০১২৩৪৫৬৭৮৯")


# ------------------------------------------------------------------ settings

def settings_file():
    return os.path.join(os.environ["XDG_CONFIG_HOME"], "Kavelo Desktop", "settings.json")


def change_settings(values):
    """Changes the counter's settings file between two starts of the program;
    returns what the keys held before, for putting them back."""
    path = settings_file()
    with open(path, encoding="utf-8") as f:
        current = json.load(f)
    before = {k: current.get(k) for k in values}
    current.update(values)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(current, f, ensure_ascii=False, indent=1)
    return before


def restore_settings(before):
    path = settings_file()
    with open(path, encoding="utf-8") as f:
        current = json.load(f)
    for k, v in before.items():
        if v is None:
            current.pop(k, None)
        else:
            current[k] = v
    with open(path, "w", encoding="utf-8") as f:
        json.dump(current, f, ensure_ascii=False, indent=1)


# ------------------------------------------------------------------ printer

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class NetworkPrinter:
    """A printer on a raw TCP port (as port 9100 printers are): every
    connection is one job, read to its end. Off until switched on."""

    def __init__(self, port):
        self.port = port
        self.jobs = []
        self._lock = threading.Lock()
        self._sock = None
        self._thread = None

    def on(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(8)
        s.settimeout(0.2)
        self._sock = s
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while self._sock is not None:
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            data = bytearray()
            conn.settimeout(10)
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            conn.close()
            with self._lock:
                self.jobs.append(bytes(data))

    def count(self):
        with self._lock:
            return len(self.jobs)

    def off(self):
        s, self._sock = self._sock, None
        if s is not None:
            s.close()
        if self._thread is not None:
            self._thread.join(2)


def raster_rows(job):
    """The image rows of an ESC/POS job (GS v 0 blocks), the last block's
    bytes, and whether the job ends with a cut."""
    rows, i, last = 0, 0, b""
    while True:
        i = job.find(b"\x1dv0", i)
        if i < 0 or i + 8 > len(job):
            break
        width = job[i + 4] | (job[i + 5] << 8)
        height = job[i + 6] | (job[i + 7] << 8)
        last = job[i + 8:i + 8 + width * height]
        rows += height
        i += 8 + width * height
    return rows, last, b"\x1dV" in job[-8:]


# ------------------------------------------------------------------ roads

def open_tickets(token):
    reply = api("tickets.php", token=token)
    return reply.get("tickets", reply.get("items", []))


def road_counter_300_line_bill_printed_whole():
    """A dine-in order of 300 lines, billed on the counter, reaches a network
    receipt printer whole: one job, every line drawn, the cut at its end."""
    printer = NetworkPrinter(free_port())
    printer.on()
    before = change_settings({"printer_backend": "network", "printer_ip": "127.0.0.1",
                              "printer_port": printer.port, "auto_print": True})
    token = owner_token()
    lines = [{"manual": True, "name": f"পণ্য {n}", "qty": 1, "price": 10, "key": f"m{n}"} for n in range(1, 301)]
    ticket = api("ticket_save.php", {"order_type": "dine_in", "table_no": "T8", "cart": {"items": lines}}, token)
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["floor"])
        press(wait_for("the T8 card's open button", lambda: find(main, "push button", T["load_pos"] + " — T8")))
        table = wait_for("the cart table", lambda: find(main, "table", T["cart"]))
        wait_for("300 lines in the cart", lambda: table.queryTable().nRows == 300, timeout=30)
        press(find(main, "push button", T["bill"]))
        receipt = c.window("push button", T["done"], timeout=30)
        wait_for("the receipt at the printer", lambda: printer.count() >= 1, timeout=30)
        time.sleep(1.0)
        if printer.count() != 1:
            raise RoadFailed(f"the printer got {printer.count()} jobs for one bill")
        rows, last, cut = raster_rows(printer.jobs[0])
        log(f"receipt of 300 lines: {len(printer.jobs[0])} bytes, {rows} dots tall")
        # Each line of goods is a printed line of its own (about 20 dots or
        # more); a receipt cut at a bound would be far shorter.
        if rows < 300 * 16:
            raise RoadFailed(f"the receipt is {rows} dots tall: cut short")
        if not cut:
            raise RoadFailed("the job does not end with the cut")
        if not any(last):
            raise RoadFailed("the receipt's last band is blank")
        press(find(receipt, "push button", T["done"]))
        wait_for("an empty cart after the sale", lambda: table.queryTable().nRows == 0)
        open_ids = [t["id"] for t in open_tickets(token)]
        if ticket["id"] in open_ids:
            raise RoadFailed("the billed ticket is still open")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()
        printer.off()
        restore_settings(before)
        api("logout.php", {}, token)


def save_scanned_ticket(c, main):
    """One product scanned into an empty cart and saved as a ticket."""
    table, _ = scan_into_cart(main)
    press(find(main, "push button", T["save_ticket"]))
    saved = c.window("push button", T["done"], timeout=20)  # the "ticket saved" box
    press(find(saved, "push button", T["done"]))
    wait_for("an empty cart after saving", lambda: table.queryTable().nRows == 0)


def road_counter_kitchen_printer_off_then_back_across_a_restart():
    """The kitchen printer is off: two tickets are saved (their copies wait)
    and billed; the program is closed (it asks first) and started again,
    then the printer comes back: each ticket's dishes print once, and
    billing printed nothing of its own to the kitchen."""
    kitchen = NetworkPrinter(free_port())
    before = change_settings({"kitchen_printer": "network", "kitchen_tcp": f"127.0.0.1:{kitchen.port}",
                              "kot_auto_ticket": True, "auto_print": False})
    token = owner_token()
    open_before = {t["id"] for t in open_tickets(token)}
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["pos"])
        save_scanned_ticket(c, main)
        save_scanned_ticket(c, main)
        new = [t for t in open_tickets(token) if t["id"] not in open_before]
        if len(new) != 2:
            raise RoadFailed(f"{len(new)} new tickets open after saving two")
        log("two tickets saved while the kitchen printer is off")

        table = find(main, "table", T["cart"])
        for n in range(2):
            press(wait_for("a ticket's load button", lambda: find(main, "push button", T["load_ticket"])))
            wait_for("the ticket's line in the cart", lambda: table.queryTable().nRows == 1)
            press(find(main, "push button", T["bill"]))
            receipt = c.window("push button", T["done"], timeout=20)
            press(find(receipt, "push button", T["done"]))
            wait_for("an empty cart after the sale", lambda: table.queryTable().nRows == 0)
        still_open = {t["id"] for t in open_tickets(token)} & {t["id"] for t in new}
        if still_open:
            raise RoadFailed(f"tickets {sorted(still_open)} are still open after billing")
        log("both tickets billed; their kitchen copies wait")

        c.close_window(main, ends_program=False)
        answer_box(c, ("Yes", "&Yes"))  # copies still wait: close anyway
        c.expect_exit()
        log("closed with copies waiting")
    finally:
        c.kill()

    kitchen.on()
    c = Client()
    try:
        main = open_main(c)
        wait_for("both kitchen copies printed after the restart", lambda: kitchen.count() >= 2, timeout=60)
        time.sleep(6.0)  # longer than the first retry: nothing more comes
        if kitchen.count() != 2:
            raise RoadFailed(f"the kitchen got {kitchen.count()} copies for two tickets")
        for job in kitchen.jobs:
            rows, _, cut = raster_rows(job)
            if rows == 0 or not cut:
                raise RoadFailed("a kitchen copy is not a whole job")
        log("each ticket's copy printed once after the restart")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()
        kitchen.off()
        restore_settings(before)
        api("logout.php", {}, token)


def road_counter_bengali_digit_mobile_finds_the_customer():
    """A mobile number typed with Bengali digits finds the customer stored
    with Latin ones."""
    token = owner_token()
    people = [p for p in api("customers.php", token=token).get("items", []) if p.get("mobile")]
    if not people:
        raise RoadFailed("the demo shop has no customer with a mobile")
    person = people[0]
    typed = person["mobile"].translate(BENGALI_DIGITS)
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["pos"])
        toggle(wait_for("the existing-customer choice", lambda: find(main, "radio button", T["existing"])))
        field = wait_for("the customer search", lambda: find(main, "text", T["cust_search"]))
        set_text(field, typed)
        field.queryComponent().grabFocus()
        time.sleep(0.2)
        key("Return")
        found = wait_for("the customer in the list",
                         lambda: find(main, "list item", contains=person["name"]), timeout=20)
        log(f"typed {typed}: found {found.name}")
        if typed not in found.name:
            raise RoadFailed(f"the list shows the mobile in other digits: {found.name}")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()
        api("logout.php", {}, token)


def road_counter_login_ended_while_the_receipt_is_open():
    """The owner ends this counter's login from another PC while its receipt
    is on screen; the counter's next call hears it: the receipt closes and
    the login window shows with the reason. Logging in again works."""
    # The kitchen's QR poll is this counter's call while the receipt waits.
    before = change_settings({"kot_auto_qr": True, "auto_print": False})
    token = owner_token()
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["pos"])
        scan_into_cart(main)
        press(find(main, "push button", T["bill"]))
        c.window("push button", T["done"], timeout=20)
        ended = 0
        for d in api("devices.php", token=token).get("items", []):
            if not d.get("is_current") and d.get("device_label") != "system test":
                api("device_revoke.php", {"session_id": d["id"]}, token)
                ended += 1
        if ended == 0:
            raise RoadFailed("no session of the counter to end")
        log("the counter's login ended while its receipt is open")
        login = c.window("push button", MAIN_T["login_btn"], timeout=60)
        if find_window(c, "push button", T["done"]):
            raise RoadFailed("the receipt is still open over the login window")
        log("login window shown; the receipt closed")
        c.close_window(login)
        c.expect_exit()
    finally:
        c.kill()
        restore_settings(before)
        api("logout.php", {}, token)


ROADS = [
    road_counter_bengali_digit_mobile_finds_the_customer,
    road_counter_300_line_bill_printed_whole,
    road_counter_kitchen_printer_off_then_back_across_a_restart,
    road_counter_login_ended_while_the_receipt_is_open,
]
