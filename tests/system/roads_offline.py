"""The counter through a server outage: one sale while the shop server
answers, then the server stops; three cash sales are billed and their
receipts shown; the program is closed and opened again while the server is
still away; the server starts again, and then holds the four sales once,
each dated when it was sold, the product's stock lowered by four, and the
counter's offline bar is gone."""
import datetime
import os
import signal
import socket
import subprocess
import time
import urllib.parse

from drive import (SERVER, T, Client, RoadFailed, api, find, go_to, key, log, open_main, owner_token, press,
                   scannable_sku, set_text, wait_for)

OFFLINE = {
    "waiting": "টি বিক্রি পাঠানোর অপেক্ষায়",  # "অফলাইন: ৩টি বিক্রি পাঠানোর অপেক্ষায় — ..."
    "memo": "অফলাইন",
}
BN_DIGITS = str.maketrans("0123456789", "০১২৩৪৫৬৭৮৯")


def server_port():
    return urllib.parse.urlparse(SERVER).port


def server_answers():
    try:
        with socket.create_connection(("127.0.0.1", server_port()), timeout=0.5):
            return True
    except OSError:
        return False


def stop_server():
    # The one the test started, or the one a road started after it.
    pidfile = os.environ["KAVELO_SERVER_PIDFILE"]
    started = open(pidfile).read().strip() if os.path.exists(pidfile) else ""
    os.kill(int(started or os.environ["KAVELO_SERVER_PID"]), signal.SIGTERM)
    wait_for("the shop server stopped", lambda: not server_answers(), timeout=15)
    log("shop server stopped")


def start_server():
    proc = subprocess.Popen([os.environ["KAVELO_SERVER_BIN"], "--db", os.environ["KAVELO_SERVER_DB"],
                             "--listen", f"127.0.0.1:{server_port()}", "--quiet"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.environ["KAVELO_SERVER_PIDFILE"], "w") as f:
        f.write(str(proc.pid))
    wait_for("the shop server answering again", server_answers, timeout=15)
    log("shop server started again")


def product(name):
    token = owner_token()
    try:
        items = api("products.php?page=1&q=" + urllib.parse.quote(name), token=token)["items"]
    finally:
        api("logout.php", {}, token=token)
    for p in items:
        if p["name"] == name:
            return p
    raise RoadFailed(f"{name} is not on the server")


def sales_today():
    token = owner_token()
    today = datetime.date.today().isoformat()
    try:
        listed = api(f"sales.php?from={today}&to={today}", token=token)
        return listed["items"]
    finally:
        api("logout.php", {}, token=token)


def sell(c, main, sku, name):
    scan = wait_for("the scan field", lambda: find(main, "text", T["scan_here"]))
    set_text(scan, sku)
    scan.queryComponent().grabFocus()
    time.sleep(0.2)
    key("Return")
    table = wait_for("the cart table", lambda: find(main, "table", T["cart"]))
    wait_for(f"a cart line for {name}", lambda: table.queryTable().nRows >= 1)
    press(find(main, "push button", T["bill_btn"]))
    receipt = c.window("push button", T["done"], timeout=30)
    press(find(receipt, "push button", T["done"]))
    wait_for("an empty cart after the sale", lambda: table.queryTable().nRows == 0)


def waiting_bar(main, n):
    return find(main, "label", contains=str(n).translate(BN_DIGITS) + OFFLINE["waiting"])


def road_counter_sells_through_an_outage():
    sku, name = scannable_sku()
    stock_before = float(product(name)["stock"])
    ids_before = {s["id"] for s in sales_today()}

    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["pos"])
        sell(c, main, sku, name)
        log("one sale while the server answers")

        stop_server()
        sold = []
        for n in range(1, 4):
            sell(c, main, sku, name)
            sold.append(time.time())
            wait_for(f"the bar saying {n} sales wait", lambda: waiting_bar(main, n))
            log(f"offline sale {n} billed, its receipt shown")
            time.sleep(1.1)  # distinct times of sale
        c.close_window(main)
        c.expect_exit()
        log("program closed with three sales waiting")
    finally:
        c.kill()

    c = Client()
    try:
        main = c.window("push button", "লগআউট", timeout=40)
        log("program opened again while the server is away")
        go_to(main, T["pos"])
        wait_for("the bar saying 3 sales wait after the restart", lambda: waiting_bar(main, 3))
        restarted = time.time()
        start_server()
        wait_for("the bar gone once the sales are sent",
                 lambda: not find(main, "label", contains=OFFLINE["waiting"]), timeout=40)
        log("the bar is gone")

        new = [s for s in sales_today() if s["id"] not in ids_before]
        if len(new) != 4:
            raise RoadFailed(f"the server holds {len(new)} new sales, not 4: {new!r}")
        stock_after = float(product(name)["stock"])
        if abs(stock_before - 4 - stock_after) > 1e-9:
            raise RoadFailed(f"stock of {name}: {stock_before} before, {stock_after} after four sales")
        # Each offline sale is dated when it was sold, not when it arrived.
        dated = sorted(datetime.datetime.strptime(s["sale_date"], "%Y-%m-%d %H:%M:%S").timestamp() for s in new)
        for when, at in zip(dated[1:], sold):
            if abs(when - at) > 3 or when >= restarted:
                raise RoadFailed(f"an offline sale dated {when}, sold at {at}, server back at {restarted}")
        log("the server holds the four sales once, dated when sold; stock lowered by four")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()


ROADS = [road_counter_sells_through_an_outage]
