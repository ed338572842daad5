// The open tickets page against the demo shop: empty state, entry texts,
// load, kitchen copy and the delete question.
#include "../unit/loopback_printer.h"
#include "counter/ui_tickets.h"
#include "kitchen/kot_service.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// Answers the next message box with `button` and keeps its title and text.
struct BoxAnswer {
  // Both stay empty until a box has been answered, so check `seen` before reading them.
  QString title, text;
  bool seen = false;
  // The timer's callback holds `this`, so the object has to stay where it was built. Destroying it
  // ends the polling even if no box ever came.
  std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();
  explicit BoxAnswer(QMessageBox::StandardButton button) {
    // A box run with exec() blocks the code that opened it, but its own event loop still fires
    // timers. That is why the answer comes from a timer, and why a BoxAnswer must exist before the
    // click that raises the box.
    QObject::connect(timer.get(), &QTimer::timeout, [this, button] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        text = box->text();
        seen = true;
        timer->stop();
        // button() returns null when the box has no such standard button. The box is then closed
        // with that result code, so the test does not hang on it.
        if (QAbstractButton* b = box->button(button))
          b->click();
        else
          box->done(button);
      }
    });
    // Looks again every 20 ms until a box is active, then stops, so one BoxAnswer answers one box.
    timer->start(20);
  }
};

// The spy is connected before refresh(), otherwise a quick load could be missed. False means that
// wait_for gave up without seeing exactly one load.
bool reload(TicketsPage& page) {
  QSignalSpy loaded(&page, &TicketsPage::loaded);
  page.refresh();
  return wait_for([&] { return loaded.count() == 1; });
}

// The index in tickets() is also the row in the list widget, which is how the tests use the
// result. An id that cannot be read counts as 0, so look up real, non-zero ids only.
int row_of(const TicketsPage& page, long long id) {
  for (size_t i = 0; i < page.tickets().size(); ++i)
    if (whole_or(field(page.tickets()[i], "id"), 0) == id) return static_cast<int>(i);
  return -1;
}

// Saves a ticket straight through the API, past the page, so a page has to be reloaded to show it.
// The cart holds one manual line, 2 x 20, and the reply carries the new ticket's `id`.
Json open_ticket(Ctx& ctx, const char* table) {
  Json tea = {{"manual", true}, {"name", "Tea"}, {"key", "k1"}, {"qty", 2}, {"price", 20}};
  return ctx.api().ticket_save({{"order_type", "dine_in"}, {"table_no", table}, {"cart", {{"items", Json::array({tea})}}}});
}

}  // namespace

TEST(TicketEntry, Texts) {
  const I18n en("en"), bn("bn");
  // Absent or empty fields leave no separator behind.
  EXPECT_EQ(ticket_entry_text(Json::object(), en).toStdString(), "🎟 0 items   •   ৳0");
  // 1250.5 is grouped and padded to ৳1,250.50, while the zero total above stays a bare ৳0. The
  // source "pos" adds no badge.
  Json full = {{"name", "Family"},      {"token_no", 12},    {"table_no", "T2"}, {"waiter_name", "Karim"},
               {"item_count", 3},      {"total", 1250.5},   {"source", "pos"}};
  EXPECT_EQ(ticket_entry_text(full, en).toStdString(),
            "🎟 Family   •   Token: 12   •   Table: T2   •   Waiter: Karim   •   3 items   •   ৳1,250.50");
  // Labels, counts and money change language and digits. Name, table and waiter are shown as
  // stored, so T2 keeps its Latin digit.
  EXPECT_EQ(ticket_entry_text(full, bn).toStdString(),
            "🎟 Family   •   টোকেন: ১২   •   টেবিল: T2   •   ওয়েটার: Karim   •   ৩ টি আইটেম   •   ৳১,২৫০.৫০");
  // An empty string or token 0 counts as absent. The missing item count and total read as 0 and
  // are still shown, and the source "qr" adds the badge at the end.
  Json qr = {{"name", ""}, {"token_no", 0}, {"table_no", ""}, {"waiter_name", ""}, {"source", "qr"}};
  EXPECT_EQ(ticket_entry_text(qr, en).toStdString(), "🎟 0 items   •   ৳0   •   📱 QR");
}

TEST(TicketsPage, EmptyShopShowsTheEmptyState) {
  // A server of its own, because tickets left by other tests on the shared one would spoil the
  // empty state.
  ShopServer fresh;
  ASSERT_TRUE(fresh.ok());
  TestCtx t = make_ctx(fresh.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  std::optional<Json> loaded;
  TicketsPage page(*t, [&](const Json& j) { loaded = j; });
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(page.list()->count(), 0);
  // isHidden() is used since the page is never shown: isVisible() is false for every child of an
  // unshown parent.
  EXPECT_FALSE(page.empty_label()->isHidden());
  EXPECT_EQ(page.empty_label()->text(), "No open tickets");
  // Actions without a selection do nothing.
  page.load_button()->click();
  page.delete_button()->click();
  page.kitchen_button()->click();
  EXPECT_FALSE(loaded.has_value());
  // A blocking question would already have held up the click on delete. This catches a box that
  // was opened without waiting.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(TicketsPage, QrTicketEntryAndLoad) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  // Placed before the page loads, so the first refresh already lists it. Only the table is sent;
  // token, item count and total come back in the reply.
  Json qr = t->api().post("qr_order_place.php", {{"table_no", "T3"}});
  const long long id = whole_or(field(qr, "id"), 0);

  std::optional<Json> loaded;
  TicketsPage page(*t, [&](const Json& j) { loaded = j; });
  ASSERT_TRUE(reload(page));
  EXPECT_TRUE(page.empty_label()->isHidden());
  const int row = row_of(page, id);
  ASSERT_GE(row, 0);
  const I18n& i = t->i18n();
  // The expected text is built from the reply, since the server picks the token and the totals.
  // The order has neither name nor waiter, so the entry starts with the token.
  EXPECT_EQ(page.list()->item(row)->text().toStdString(),
            "🎟 Token: " + i.num(qr["token_no"]) + "   •   Table: T3   •   " + i.num(qr["item_count"]) +
                " items   •   " + i.money(qr["total"]) + "   •   📱 QR");

  page.list()->setCurrentRow(row);
  page.load_button()->click();
  ASSERT_TRUE(loaded.has_value());
  // The callback has run by the time click() returns, and it gets the whole ticket as the page
  // holds it, cart included.
  EXPECT_EQ(*loaded, page.tickets()[static_cast<size_t>(row)]);
  EXPECT_EQ(field(*loaded, "cart"), field(qr, "cart"));
}

TEST(TicketsPage, DeleteAsksFirstAndSendsNothingOnNo) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  const long long id = whole_or(field(open_ticket(*t, "T5"), "id"), 0);
  TicketsPage page(*t, nullptr);
  ASSERT_TRUE(reload(page));
  ASSERT_GE(row_of(page, id), 0);
  // Counts are compared with this starting value because the shared server may hold tickets of
  // other tests.
  const int before = page.list()->count();

  page.list()->setCurrentRow(row_of(page, id));
  {
    // Has to be in place before the click, which returns only once the question is answered.
    // `seen` can therefore be checked without waiting.
    BoxAnswer no(QMessageBox::No);
    page.delete_button()->click();
    ASSERT_TRUE(no.seen);
    EXPECT_EQ(no.title, "Tickets");
    EXPECT_EQ(no.text, "Delete this ticket?");
  }
  // Nothing was sent: the ticket is still open on the server.
  bool still_open = false;
  // Asks the server directly: an unchanged list on the page would not prove that the ticket was
  // kept.
  for (const Json& tk : t->api().tickets()) still_open |= whole_or(field(tk, "id"), 0) == id;
  EXPECT_TRUE(still_open);
  EXPECT_EQ(page.list()->count(), before);

  {
    BoxAnswer yes(QMessageBox::Yes);
    // Connected before the click, because the reload that follows a delete is the sign that it has
    // finished.
    QSignalSpy loaded(&page, &TicketsPage::loaded);
    page.delete_button()->click();
    ASSERT_TRUE(yes.seen);
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; })) << "reloaded after the delete";
  }
  EXPECT_EQ(row_of(page, id), -1);
  EXPECT_EQ(page.list()->count(), before - 1);
}

TEST(TicketsPage, KitchenCopyPrintsTheWholeTicketOrSaysWhyNot) {
  ASSERT_TRUE(shared_demo_server().ok());
  TestCtx t = make_ctx(shared_demo_server().url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  QTemporaryDir dir;
  SnapshotStore store(std::filesystem::path(dir.path().toStdString()) / "kot_snapshots.json");
  // use_store() swaps the store in use and returns the one before it. That one is put back at the
  // end, as `store` lives only as long as this test.
  SnapshotStore* previous = use_store(&store);
  LoopbackPrinter printer;
  t->settings().update({{"kitchen_printer", "network"}, {"kitchen_tcp", "127.0.0.1:" + std::to_string(printer.port())}});
  const long long id = whole_or(field(open_ticket(*t, "T6"), "id"), 0);
  TicketsPage page(*t, nullptr);
  ASSERT_TRUE(reload(page));
  page.list()->setCurrentRow(row_of(page, id));

  page.kitchen_button()->click();
  ASSERT_TRUE(printer.wait_jobs(1));
  EXPECT_TRUE(store.content().empty()) << "a manual copy leaves the snapshots alone";

  // The button is back once the first copy is out (a tap meanwhile prints nothing twice).
  ASSERT_TRUE(wait_for([&] { return page.kitchen_button()->isEnabled(); }));
  // Nothing listens on this port, so the second copy fails to connect and the page has to report
  // it.
  t->settings().set("kitchen_tcp", "127.0.0.1:" + std::to_string(LoopbackPrinter::closed_port()));
  BoxAnswer box(QMessageBox::Ok);
  page.kitchen_button()->click();
  // Unlike the delete question, the failure is reported after click() has returned, so the box has
  // to be waited for.
  ASSERT_TRUE(wait_for([&] { return box.seen; }));
  // Only the start is compared, since the reason after it depends on the connection error.
  EXPECT_TRUE(box.text.startsWith("Printing failed: ")) << box.text.toStdString();
  use_store(previous);
}
