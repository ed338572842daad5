#!/usr/bin/python3
"""Works the real kavelo-desktop as a person does, through the
accessibility tree (AT-SPI), against a running kavelo-server.

Started by run-system-test inside a private X display and D-Bus session.
Environment: KAVELO_DESKTOP (the binary), KAVELO_SERVER_URL.

One client start per road; each road ends by closing the window the way a
window manager asks (WM_DELETE_WINDOW), and the process must then end with
status 0 — a program that ends on its own earlier fails the road.
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

import pyatspi
import traceback
from Xlib import X, display, protocol

BIN = os.environ["KAVELO_DESKTOP"]
SERVER = os.environ["KAVELO_SERVER_URL"]
SHOP = "নবান্ন রেস্তোরাঁ"
OWNER_PIN = "1234"

# Texts of the Bengali interface (the program's string table).
T = {
    "login_btn": "লগইন করুন",
    "shop_or_mobile": "দোকানের নাম বা মোবাইল নম্বর",
    "pin": "পিন",
    "dashboard": "ড্যাশবোর্ড",
    "pos": "বিক্রয় (POS)",
    "scan_here": "বারকোড স্ক্যান করুন / কোড লিখে Enter",
    "cart": "কার্ট",
    "logout": "লগআউট",
    "today_sales": "আজকের বিক্রি",
    "bill_btn": "বিল করুন",
    "done": "সম্পন্ন",
    "language_en": "English",
    "language_bn": "বাংলা",
    "login_btn_en": "Log in",
    "app_name": "Kavelo ডেস্কটপ",
    "app_name_en": "Kavelo Desktop",
}


class RoadFailed(Exception):
    pass


def log(msg):
    print(f"[system] {msg}", flush=True)


def wait_for(what, fn, timeout=20.0, every=0.2):
    end = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < end:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # the tree changes under our feet
            last_error = e
        time.sleep(every)
    raise RoadFailed(f"timed out waiting for {what}" + (f" ({last_error})" if last_error else ""))


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, depth=0):
    """Every showing node below `node` (hidden pages are skipped)."""
    if depth > 40:
        return
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child, depth + 1)


def find(root, role, name=None, contains=None):
    for n in walk(root):
        try:
            if n.getRoleName() != role:
                continue
            if name is not None and n.name != name:
                continue
            if contains is not None and contains not in (n.name or ""):
                continue
            return n
        except Exception:
            continue
    return None


def do_action(node, names):
    act = node.queryAction()
    for i in range(act.nActions):
        if act.getName(i) in names:
            act.doAction(i)
            return
    raise RoadFailed(f"{node.getRoleName()} '{node.name}' has no action among {names}")


def press(node):
    do_action(node, ("Press", "press", "Click", "click"))


def toggle(node):
    do_action(node, ("Toggle", "toggle", "Press", "press"))


def set_text(node, text):
    node.queryEditableText().setTextContents(text)


def key(name):
    subprocess.run(["xdotool", "key", name], check=True)


class Client:
    def __init__(self):
        self.proc = subprocess.Popen([BIN])
        self.started = time.monotonic()

    def alive(self):
        return self.proc.poll() is None

    def app(self):
        def lookup():
            if not self.alive():
                raise RoadFailed(f"the program ended (status {self.proc.returncode})")
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                a = desktop.getChildAtIndex(i)
                try:
                    if a is not None and a.get_process_id() == self.proc.pid:
                        return a
                except Exception:
                    continue
            return None

        return wait_for("the program on the accessibility bus", lookup)

    def window(self, role_inside, name_inside, timeout=20.0):
        """The showing top-level window that holds a given control."""

        def lookup():
            if not self.alive():
                raise RoadFailed(f"the program ended (status {self.proc.returncode})")
            a = self.app()
            for i in range(a.childCount):
                w = a.getChildAtIndex(i)
                if w is not None and showing(w) and find(w, role_inside, name_inside):
                    return w
            return None

        return wait_for(f"a window with {role_inside} '{name_inside}'", lookup, timeout)

    def x_windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                             capture_output=True, text=True).stdout.split()
        return [int(w) for w in out]

    def close_window(self, frame, ends_program=True):
        """Asks the program's window behind the accessible `frame` to close,
        as a window manager does (WM_DELETE_WINDOW); a dialog's close
        (ends_program False) is asked once. The X window is the
        visible one of this process with the frame's size; a window being
        replaced may still be mapped for a moment, and another one of the
        same title can be on its way out."""
        if ends_program:
            # A box or dialog still on its way out would stay the program's
            # last window, and closing the main window would not end it.
            def alone():
                a = self.app()
                shown = [w for w in (a.getChildAtIndex(i) for i in range(a.childCount))
                         if w is not None and showing(w)]
                return len(shown) <= 1 or None
            try:
                wait_for("the program's other windows gone", alone, timeout=5)
            except RoadFailed:
                pass
        ext = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        d = display.Display()
        wm_protocols = d.intern_atom("WM_PROTOCOLS")
        wm_delete = d.intern_atom("WM_DELETE_WINDOW")

        def matching():
            found = []
            for wid in self.x_windows():
                g = d.create_resource_object("window", wid).get_geometry()
                if abs(g.width - ext.width) <= 2 and abs(g.height - ext.height) <= 2:
                    found.append(wid)
            return found if len(found) == 1 else None

        for attempt in range(3):
            wid = wait_for(f"the X window of '{frame.name}' ({ext.width}x{ext.height})", matching, 10)[0]
            w = d.create_resource_object("window", wid)
            ev = protocol.event.ClientMessage(window=w, client_type=wm_protocols,
                                              data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
            w.send_event(ev, event_mask=X.NoEventMask)
            d.flush()
            log(f"asked window {hex(wid)} ('{frame.name}', {ext.width}x{ext.height}) to close")
            if not ends_program:
                break
            try:
                self.proc.wait(3)
                break
            except subprocess.TimeoutExpired:
                pass
            # Still running: fine only when the window asked was one on its
            # way out (gone by now); then the current one is asked.
            if wid in self.x_windows():
                break  # a visible window ignored the request: expect_exit fails
            log("that window was being replaced; asking the current one")
        d.close()

    def expect_exit(self, timeout=15.0):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            if shutil.which("gdb"):  # where it hangs, for the log
                subprocess.run(["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt 12"],
                               stdout=sys.stderr, stderr=subprocess.DEVNULL)
            self.proc.kill()
            raise RoadFailed("the program did not end after its window was closed")
        if rc != 0:
            raise RoadFailed(f"the program ended with status {rc}")

    def kill(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()


def api(endpoint, body=None, token=None):
    req = urllib.request.Request(SERVER + "/api/" + endpoint,
                                 data=json.dumps(body).encode() if body is not None else None,
                                 headers={"Content-Type": "application/json"})
    if token:
        req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())["data"]


def select_row(table, row=0):
    """Selects a whole row of a table the way a screen reader does."""
    t = table.queryTable()
    # A page may fill its table again right after the first rows show (a
    # second fetch); the selection must outlive that.
    for _ in range(10):
        t.addRowSelection(row)
        time.sleep(0.3)
        if t.isRowSelected(row):
            return
    raise RoadFailed(f"row {row} of {table.name!r} cannot be selected")


def owner_token():
    """A session of the demo shop's owner for setting up and checking roads."""
    return api("login.php", {"identifier": SHOP, "pin": OWNER_PIN, "device_name": "system test"})["token"]


def answer_box(c, button_names):
    """Presses the first button named in button_names of any open window
    (a message box the road expects). The standard buttons speak the
    interface language, so each English name also stands for its Bengali."""
    bengali = {"Yes": "হ্যাঁ", "&Yes": "হ্যাঁ", "OK": "ঠিক আছে", "&OK": "ঠিক আছে", "No": "না", "&No": "না",
               "Cancel": "বাতিল"}
    button_names = tuple(button_names) + tuple(bengali[n] for n in button_names if n in bengali)

    def box():
        a = c.app()
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            for name in button_names:
                b = w is not None and find(w, "push button", name)
                if b:
                    return w, b
        return None
    window, button = wait_for(f"a message box with {button_names}", box)
    press(button)
    # Gone before the road goes on: a main window closed while a box still
    # shows does not end the program (the box was the last window then).
    wait_for("the message box closed", lambda: not showing(window))


def scannable_sku():
    token = api("login.php", {"identifier": SHOP, "pin": OWNER_PIN, "device_name": "system test"})["token"]
    items = api("products.php?page=1", token=token)["items"]
    api("logout.php", {}, token=token)
    for p in items:
        if p.get("sku") and float(p.get("sale_price") or 0) > 0 and float(p.get("stock") or 0) > 0 \
                and not p.get("variants"):
            return p["sku"], p["name"]
    raise RoadFailed("the demo shop has no plain product to scan")


def scan_into_cart(main):
    """Scans a plain product of the demo shop at the counter; waits until its
    line is in the cart. Returns the cart table and the product's name."""
    scan = wait_for("the scan field", lambda: find(main, "text", T["scan_here"]))
    sku, name = scannable_sku()
    rows = None
    table = find(main, "table", T["cart"])
    if table is not None:
        rows = table.queryTable().nRows
    set_text(scan, sku)
    scan.queryComponent().grabFocus()
    time.sleep(0.2)
    key("Return")
    table = wait_for("the cart table", lambda: find(main, "table", T["cart"]))
    wait_for(f"a cart line for {name}", lambda: table.queryTable().nRows >= (rows or 0) + 1)
    log(f"scanned {sku} into the cart ({name})")
    return table, name


def log_in(c):
    login = c.window("push button", T["login_btn"])
    log("login window shown")
    set_text(find(login, "text", T["shop_or_mobile"]), SHOP)
    set_text(find(login, "password text", T["pin"]) or find(login, "text", T["pin"]), OWNER_PIN)
    press(find(login, "push button", T["login_btn"]))


def road_first_sale():
    """No saved login: log in, see the dashboard, sell into the cart from the
    scan field, close the window (the login is kept)."""
    c = Client()
    try:
        log_in(c)
        main = c.window("push button", T["logout"], timeout=30)
        log(f"main window shown {time.monotonic() - c.started:.1f} s after start")
        wait_for("the dashboard cards", lambda: find(main, "label", T["today_sales"]))
        # Stay a moment: the program used to end right after the login.
        time.sleep(1.0)
        if not c.alive():
            raise RoadFailed("the program ended after the login")

        toggle(find(main, "check box", T["pos"]))
        table, _ = scan_into_cart(main)

        # Bill it: the receipt dialog opens; Done closes it and the cart is
        # empty for the next customer.
        press(find(main, "push button", T["bill_btn"]))
        receipt = c.window("push button", T["done"], timeout=20)
        log("receipt dialog shown")
        press(find(receipt, "push button", T["done"]))
        wait_for("an empty cart after the sale", lambda: table.queryTable().nRows == 0)
        if not c.alive():
            raise RoadFailed("the program ended after the sale")
        log("sale billed, receipt closed, cart empty")

        c.close_window(main)
        c.expect_exit()
        log("closing the main window ended the program")
    finally:
        c.kill()


def road_saved_login_and_logout():
    """A saved login opens the dashboard at once; logging out shows the
    login window; closing it ends the program."""
    c = Client()
    try:
        main = c.window("push button", T["logout"], timeout=30)
        log("saved login: main window shown without a login")
        toggle(find(main, "check box", T["dashboard"]))
        press(find(main, "push button", T["logout"]))
        login = c.window("push button", T["login_btn"])
        log("logged out: login window shown")
        time.sleep(0.5)
        if not c.alive():
            raise RoadFailed("the program ended after the logout")
        c.close_window(login)
        c.expect_exit()
    finally:
        c.kill()


def road_logged_out_start_and_language():
    """After a logout the next start asks for a login; switching the
    language rebuilds the window without ending the program."""
    c = Client()
    try:
        login = c.window("push button", T["login_btn"])
        log("logged out start: login window shown")
        toggle(find(login, "check box", T["language_en"]))
        login_en = c.window("push button", T["login_btn_en"])
        log("language switched: English login window shown")
        time.sleep(0.5)
        if not c.alive():
            raise RoadFailed("the program ended after the language switch")
        # Back to Bengali, which the roads after this one read.
        toggle(find(login_en, "check box", T["language_bn"]))
        login = c.window("push button", T["login_btn"])
        log("language switched back: Bengali login window shown")
        c.close_window(login)
        c.expect_exit()
    finally:
        c.kill()


def open_main(c):
    """The main window of a started client: logs in when the login window
    shows (the roads before may have logged out)."""
    def either():
        return find_window(c, "push button", T["logout"]) or find_window(c, "push button", T["login_btn"])
    try:
        wait_for("a window of the program", either, timeout=30)
    except RoadFailed:
        log("windows: " + ", ".join(repr(c.app().getChildAtIndex(i).name) for i in range(c.app().childCount)))
        raise
    if not find_window(c, "push button", T["logout"]):
        log_in(c)
    return c.window("push button", T["logout"], timeout=30)


def find_window(c, role, name):
    """One look for a showing window that holds a given control."""
    if not c.alive():
        raise RoadFailed(f"the program ended (status {c.proc.returncode})")
    a = c.app()
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        if w is not None and showing(w) and find(w, role, name):
            return w
    return None


def go_to(main, label):
    """Opens a page from the sidebar by its label."""
    toggle(wait_for(f"the sidebar button {label}", lambda: find(main, "check box", label)))


ROADS = [road_first_sale, road_saved_login_and_logout, road_logged_out_start_and_language]


def page_roads():
    """The roads of the pages, one module per subsystem (roads_<area>.py in
    this folder, each with its own ROADS list), after the roads above."""
    import importlib.util
    sys.modules.setdefault("drive", sys.modules[__name__])
    here = os.path.dirname(os.path.abspath(__file__))
    roads = []
    for name in sorted(os.listdir(here)):
        if name.startswith("roads_") and name.endswith(".py"):
            spec = importlib.util.spec_from_file_location(name[:-3], os.path.join(here, name))
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            roads.extend(module.ROADS)
    return roads


def main():
    failed = 0
    roads = ROADS + page_roads()
    # KAVELO_ROADS=name,name runs only the roads whose names hold one of them
    # (while working on a page); the full test runs every road.
    only = [n for n in os.environ.get("KAVELO_ROADS", "").split(",") if n]
    if only:
        roads = [r for r in roads if any(n in r.__name__ for n in only)]
    for road in roads:
        log(f"road: {road.__name__}")
        t0 = time.monotonic()
        try:
            road()
            log(f"ok ({time.monotonic() - t0:.1f} s)")
        except Exception as e:
            failed += 1
            log(f"FAILED: {e!r}")
            traceback.print_exc()
            break  # later roads build on the earlier ones
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
