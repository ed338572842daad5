"""Roads of the catalog's files: the product list exported as CSV to a path
typed into the save dialog's name field."""
import os
import shutil
import tempfile

from drive import Client, RoadFailed, find, go_to, log, open_main, press, set_text, showing, wait_for

T = {
    "products": "পণ্য",
    "export_csv": "⬇ CSV",
    "file_saved": "ফাইল সংরক্ষিত হয়েছে",
}


def file_dialog(c):
    """The save dialog: the window with the file name field."""
    def lookup():
        a = c.app()
        for i in range(a.childCount):
            w = a.getChildAtIndex(i)
            if w is None or not showing(w):
                continue
            for name in ("File name:", "File name"):
                field = find(w, "text", name)
                if field:
                    return w, field
        return None
    return wait_for("the save dialog's file name field", lookup, timeout=30)


def road_catalog_export_csv():
    folder = tempfile.mkdtemp(prefix="kavelo-export-")
    target = os.path.join(folder, "পণ্য-তালিকা.csv")
    c = Client()
    try:
        main = open_main(c)
        go_to(main, T["products"])
        press(wait_for("the CSV export button", lambda: find(main, "push button", T["export_csv"])))
        dialog, name_field = file_dialog(c)
        set_text(name_field, target)
        save = find(dialog, "push button", "Save") or find(dialog, "push button", "&Save")
        if not save:
            raise RoadFailed("the save dialog has no Save button")
        press(save)
        wait_for("the save dialog closed", lambda: not showing(dialog))
        # Said on the page with the file's place: no box to answer.
        line = wait_for("the page's done line", lambda: find(main, "label", contains=T["file_saved"]))
        if target not in line.name:
            raise RoadFailed(f"the done line does not say where the file went: {line.name!r}")
        with open(target, "rb") as f:
            head = f.read(200)
        if not head.startswith("\ufeffid,sku,name,name_en".encode()):
            raise RoadFailed(f"the saved file does not start like the export: {head[:60]!r}")
        leftovers = [n for n in os.listdir(folder) if n != os.path.basename(target)]
        if leftovers:
            raise RoadFailed(f"files left beside the export: {leftovers}")
        log(f"catalog exported to {target}")
        c.close_window(main)
        c.expect_exit()
    finally:
        c.kill()
        shutil.rmtree(folder, ignore_errors=True)


ROADS = [road_catalog_export_csv]
