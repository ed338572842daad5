"""Road of the shop settings page: the owner takes a backup of the shop to a
file through the save dialog."""
import os
import tempfile
import time

from drive import (Client, RoadFailed, find, go_to, key, log, open_main, press, set_text, showing, toggle, walk,
                   wait_for)

T = {
    "shop_settings": "দোকানের সেটিংস",
    "sec_backup": "ব্যাকআপ",
    "backup_make": "ব্যাকআপ নিন",
    "backup_done": "ব্যাকআপ সংরক্ষণ হয়েছে।",
    "logout": "লগআউট",
}


def list_item(lst, name):
    for i in range(lst.childCount):
        item = lst.getChildAtIndex(i)
        if item is not None and item.name == name:
            return i, item
    return None


def text_holding(window, part):
    """An editable field of `window` whose text holds `part`."""
    for n in walk(window):
        try:
            if n.getRoleName() == "text" and part in n.queryText().getText(0, -1):
                return n
        except Exception:
            continue
    return None


def dialog(c, test):
    """A showing window of the program other than the main one (which holds
    the logout button) for which test(window) holds."""
    a = c.app()
    for i in range(a.childCount):
        w = a.getChildAtIndex(i)
        try:
            if w is None or not showing(w) or find(w, "push button", T["logout"]) is not None:
                continue
            if test(w):
                return w
        except Exception:
            continue
    return None


def road_backup_to_file():
    c = Client()
    folder = tempfile.mkdtemp(prefix="kavelo-backup-road.")
    path = os.path.join(folder, "shop-backup.zip")
    try:
        main = open_main(c)
        go_to(main, T["shop_settings"])
        sections = wait_for("the list of sections", lambda: find(main, "list", T["shop_settings"]))
        _, item = wait_for("the backup section", lambda: list_item(sections, T["sec_backup"]))
        toggle(item)  # selects the entry, which shows its section
        make = wait_for("the backup button", lambda: find(main, "push button", T["backup_make"]))
        press(make)
        # The save dialog proposes a name; the owner types where it goes.
        save_as = wait_for("the save dialog", lambda: dialog(c, lambda w: text_holding(w, "kavelo-backup")))
        field = text_holding(save_as, "kavelo-backup")
        set_text(field, path)
        field.queryComponent().grabFocus()
        time.sleep(0.3)
        key("Return")
        # Said on the section with the file's place: no box to answer.
        line = wait_for("the backup finished", lambda: find(main, "label", contains=T["backup_done"]), timeout=60)
        if path not in line.name:
            raise RoadFailed(f"the done line does not say where the backup went: {line.name!r}")
        log(f"backup written: {os.path.getsize(path)} bytes")
        with open(path, "rb") as f:
            if f.read(4) != b"PK\x03\x04":
                raise RoadFailed("the backup file is not a ZIP archive")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()
        if os.path.exists(path):
            os.remove(path)
        os.rmdir(folder)


ROADS = [road_backup_to_file]
