// The floor map against a shop server of its own: table cards, a busy
// table's ticket on the counter, a new ticket on a free one, moving,
// merging (with the kitchen-copy record following the lines), and the
// server's refusals.
#include "widgets/done_line.h"
#include "kitchen/kot_logic.h"
#include "kitchen/kot_service.h"
#include "restaurant/ui_floor.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// Answers the coming modal dialogs in order, one step each, and keeps what
// each showed.
struct Modals {
  // What one dialog showed. A message box fills title and text; an input dialog also fills choices
  // with its list. For a message box choices stays empty.
  struct Seen {
    QString title, text;
    QStringList choices;
  };
  // The front step belongs to the next dialog that appears. A dialog that comes when no steps are
  // left stays open, so a test has to queue one step per expected dialog.
  std::deque<std::function<void(QWidget*)>> steps;
  std::vector<Seen> seen;
  QTimer timer;
  // Polls for a modal dialog every 10 ms. A timer still fires while a dialog's own event loop
  // holds up the test's code, which is when the answer has to be given.
  Modals() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      // The "answered" mark stops a dialog that is still open at the next tick from using up a
      // step meant for the one after it.
      if (!w || !w->isVisible() || w->property("answered").toBool() || steps.empty()) return;
      w->setProperty("answered", true);
      Seen s{w->windowTitle(), {}, {}};
      if (auto* box = qobject_cast<QMessageBox*>(w)) s.text = box->text();
      if (auto* in = qobject_cast<QInputDialog*>(w)) {
        s.text = in->labelText();
        s.choices = in->comboBoxItems();
      }
      // Recorded before the step runs, since the step may close the dialog and its texts would
      // then be out of reach.
      seen.push_back(s);
      auto step = steps.front();
      steps.pop_front();
      // The step runs on a later turn of the event loop, outside this callback, and with w as
      // context it is dropped if the dialog is destroyed first. It was copied out of the queue, so
      // popping the front does no harm.
      QTimer::singleShot(0, w, [step, w] { step(w); });
    });
    timer.start(10);
  }
  // Answers an input dialog by its visible text. The assertion leaves just this step: with another
  // kind of dialog the test is marked failed and the dialog stays unanswered.
  static std::function<void(QWidget*)> choose(const QString& item) {
    return [item](QWidget* w) {
      auto* in = qobject_cast<QInputDialog*>(w);
      ASSERT_NE(in, nullptr);
      in->setTextValue(item);
      in->accept();
    };
  }
  // Answers a message box. The box has to offer b as one of its standard buttons, because
  // button(b) is null otherwise.
  static std::function<void(QWidget*)> press(QMessageBox::StandardButton b) {
    return [b](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      box->button(b)->click();
    };
  }
  // Empty steps alone would be too early: a step leaves the queue before it runs, so the last
  // dialog may still be open.
  bool done() { return wait_for([this] { return steps.empty() && !QApplication::activeModalWidget(); }); }
};

// GoogleTest builds this fixture anew for each test, so tickets and kitchen records never carry
// over from one test to the next. Members are destroyed in reverse order, which leaves the server
// standing until the objects that use it are gone.
class FloorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    t_ = make_ctx(server_.url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
    store_ = std::make_unique<SnapshotStore>(std::filesystem::path(dir_.path().toStdString()) / "kot.json");
    // The store in use is global to the program and this fixture only lends its own, so the
    // previous one is kept to be put back.
    previous_ = use_store(store_.get());
    PageHooks hooks;
    hooks.load_ticket = [this](const Json& t) { loaded_ = t; };
    hooks.new_ticket = [this](const Json& table) { new_for_ = table; };
    page_ = std::make_unique<FloorPage>(*t_, hooks);
  }
  void TearDown() override {
    // The page goes first, while the store and the context it was built on still exist. The
    // previous store then returns before store_ is destroyed, so no pointer to a dead store stays
    // in use.
    page_.reset();
    use_store(previous_);
  }
  // Saves straight through the API, behind the page's back: the cards show the ticket only after a
  // reload().
  Json open_ticket(const char* table, const Json& items) {
    return t_->api().ticket_save({{"order_type", "dine_in"}, {"table_no", table}, {"cart", {{"items", items}}}});
  }
  // True means the refresh has ended, not that it succeeded: with the server stopped it still
  // returns true. The spy is set up before refresh() so that the signal cannot be missed.
  bool reload() {
    QSignalSpy loaded(page_.get(), &FloorPage::loaded);
    page_->refresh();
    return wait_for([&] { return loaded.count() >= 1; });
  }
  int card_of(const std::string& table) {
    for (size_t i = 0; i < page_->cards().size(); ++i)
      if (page_->cards()[i].table_no == table) return static_cast<int>(i);
    return -1;
  }
  // Finds a button by its accessible name, label and table joined by a dash. Null means either no
  // such card or no such button on it, so a check for absence says something only when the card is
  // known to exist.
  QPushButton* button_on(const std::string& table, const char* key) {
    QFrame* f = page_->card_frame(card_of(table));
    if (!f) return nullptr;
    const QString name = t_->i18n().tq(key) + QStringLiteral(" — ") + QString::fromStdString(table);
    for (auto* b : f->findChildren<QPushButton*>())
      if (b->accessibleName() == name) return b;
    return nullptr;
  }
  // The table must have a card on the page, as its frame is used straight away.
  QStringList card_texts(const std::string& table) {
    QStringList out;
    for (auto* l : page_->card_frame(card_of(table))->findChildren<QLabel*>()) out << l->text();
    return out;
  }
  // Waits for the action to finish, whatever its outcome: a refused move or a vanished ticket also
  // ends with action_done. Dialogs opened on the way need a Modals object created beforehand.
  bool act(QPushButton* b) {
    QSignalSpy done(page_.get(), &FloorPage::action_done);
    b->click();
    return wait_for([&] { return done.count() >= 1; });
  }

  ShopServer server_;
  TestCtx t_;
  QTemporaryDir dir_;
  std::unique_ptr<SnapshotStore> store_;
  SnapshotStore* previous_ = nullptr;
  std::unique_ptr<FloorPage> page_;
  // Empty until the page calls the matching hook, so a test can also check that a hook was not
  // called.
  std::optional<Json> loaded_, new_for_;
};

Json tea(double qty, const char* key = "m1") {
  return Json{{"manual", true}, {"name", "Tea"}, {"qty", qty}, {"price", 20}, {"key", key}};
}
Json cake(double qty, const char* key = "m2") {
  return Json{{"manual", true}, {"name", "Cake"}, {"qty", qty}, {"price", 60}, {"key", key}};
}

}  // namespace

TEST_F(FloorPageTest, CardsOpenTheirTicketOrANewOne) {
  Json t = open_ticket("T2", Json::array({tea(2), cake(1)}));
  ASSERT_TRUE(reload());
  ASSERT_EQ(page_->cards().size(), 8u);
  EXPECT_EQ(page_->summary_label()->text(), "Busy 1 • Reserved 0 • Free 7");
  EXPECT_TRUE(page_->empty_label()->isHidden());
  const QStringList busy = card_texts("T2");
  EXPECT_TRUE(busy.contains("Busy"));
  EXPECT_TRUE(busy.contains("Token: " + t_->i18n().numq(t["token_no"])));
  // Lines are counted, not pieces: 2 teas and 1 cake make two items.
  EXPECT_TRUE(busy.contains("2 items"));
  // 2 × 20 for the teas and 1 × 60 for the cake.
  EXPECT_TRUE(busy.contains("৳100"));
  EXPECT_TRUE(busy.contains("just now"));  // not "0 min ago"
  EXPECT_EQ(button_on("T2", "rst_new_ticket"), nullptr);

  ASSERT_TRUE(act(button_on("T2", "rst_load_pos")));
  ASSERT_TRUE(loaded_);
  EXPECT_EQ((*loaded_)["id"], t["id"]);
  EXPECT_EQ((*loaded_)["cart"], t["cart"]) << "the full ticket from tickets.php, not the floor row";

  button_on("T5", "rst_new_ticket")->click();
  EXPECT_EQ(new_for_, Json("T5"));

  // Billed meanwhile: the card is stale, the ticket is gone.
  ASSERT_TRUE(t_->api().ticket_delete(t["id"]).is_object());
  // Clears the ticket from the first press, so that a value found later could only come from the
  // second.
  loaded_.reset();
  Modals m;
  m.steps.push_back(Modals::press(QMessageBox::Ok));
  ASSERT_TRUE(act(button_on("T2", "rst_load_pos")));
  ASSERT_TRUE(m.done());
  EXPECT_FALSE(loaded_);
  EXPECT_EQ(m.seen.at(0).text, "Ticket not found — it may have been billed or merged.");
}

TEST_F(FloorPageTest, MoveOffersOtherTablesAndShowsTheServersRefusal) {
  Json a = open_ticket("T1", Json::array({tea(1)}));
  open_ticket("T3", Json::array({cake(1)}));
  ASSERT_TRUE(reload());
  {
    Modals m;
    // T3 is busy, so the server turns the move down and the second step closes the box with its
    // reason.
    m.steps = {Modals::choose("T3"), Modals::press(QMessageBox::Ok)};
    ASSERT_TRUE(act(button_on("T1", "rst_move_ticket")));
    ASSERT_TRUE(m.done());
    // The ticket's own table is left out, while busy T3 is still offered: the refusal is left to
    // the server.
    EXPECT_EQ(m.seen[0].choices, (QStringList{"T2", "T3", "T4", "T5", "T6", "T7", "T8"}));
    EXPECT_NE(m.seen[1].text.indexOf(QStringLiteral("মার্জ")), -1) << "the server's own text about the busy table";
  }
  {
    Modals m;
    m.steps = {Modals::choose("T6")};
    // Set up before the move, because the reload it triggers may be over before the wait below
    // begins.
    QSignalSpy loaded(page_.get(), &FloorPage::loaded);
    ASSERT_TRUE(act(button_on("T1", "rst_move_ticket")));
    ASSERT_TRUE(m.done());
    ASSERT_TRUE(wait_for([&] { return done_line(page_.get()) != nullptr; }));
    EXPECT_EQ(done_line(page_.get())->text(), "✓ Ticket moved.") << "told on the map, not in a box";
    EXPECT_EQ(m.seen.size(), 1u);
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; })) << "the floor reloads after a move";
  }
  EXPECT_TRUE(page_->cards()[static_cast<size_t>(card_of("T1"))].is_free);
  EXPECT_EQ(page_->cards()[static_cast<size_t>(card_of("T6"))].ticket_id, whole_or(a["id"], 0));
}

TEST_F(FloorPageTest, MergeKeepsTheKitchenRecordSoNoDishPrintsTwice) {
  Json into = open_ticket("T1", Json::array({tea(2), cake(1)}));
  // The tea takes the default key "m1", the same as on T1, to force a clash in the merge; "m7" is
  // free on both tickets.
  Json source = open_ticket("T2", Json::array({tea(1), cake(2, "m7")}));
  const long long into_id = whole_or(into["id"], 0), source_id = whole_or(source["id"], 0);
  // Both tickets went to the kitchen in full.
  store_->put(into_id, into["updated_at"], snapshot_of(ticket_lines(into)));
  store_->put(source_id, source["updated_at"], snapshot_of(ticket_lines(source)));
  ASSERT_TRUE(reload());

  {  // Changing one's mind at the question sends nothing.
    Modals m;
    m.steps = {Modals::choose("T1 — Token: " + t_->i18n().numq(into["token_no"])), Modals::press(QMessageBox::No)};
    // Clicked without act(): after a "No" nothing is sent, so the wait is for the dialogs to
    // close.
    button_on("T2", "rst_merge_ticket")->click();
    ASSERT_TRUE(m.done());
    EXPECT_EQ(m.seen[1].text, t_->i18n().tq("rst_merge_confirm"));
  }
  EXPECT_EQ(t_->api().tickets().size(), 2u);
  {
    Modals m;
    m.steps = {Modals::choose("T1 — Token: " + t_->i18n().numq(into["token_no"])), Modals::press(QMessageBox::Yes)};
    ASSERT_TRUE(act(button_on("T2", "rst_merge_ticket")));
    ASSERT_TRUE(m.done());
    ASSERT_TRUE(wait_for([&] { return done_line(page_.get())->text() == "✓ Tickets merged."; }));
  }
  const Json open = t_->api().tickets();
  ASSERT_EQ(open.size(), 1u) << "the source is closed";
  const Json merged = open[0];
  EXPECT_EQ(merged["id"], into["id"]);
  // Both tickets had a "m1" tea: the server renamed the source's, and the
  // record followed it.
  EXPECT_EQ(store_->get(into_id), (Snapshot{{"m:m1", 2}, {"m:m2", 1}, {"m:m3", 1}, {"m:m7", 2}}));
  // Each line's quantity equals the recorded one: m1 2, m2 1, the renamed tea m3 1 and m7 2. Had
  // the record kept the source's tea under "m1", the m3 tea would count as new and be cooked
  // again.
  EXPECT_TRUE(compute_delta(store_->get(into_id), ticket_lines(merged)).lines.empty())
      << "everything on the merged ticket was already cooked";

  // The waiter adds one more dish: the next copy holds only that dish.
  Json items = merged["cart"]["items"];
  // Added to a copy of the merged lines, so the save carries the old dishes too. Key "m9" is not
  // in the record, which makes this line the whole difference.
  items.push_back(Json{{"manual", true}, {"name", "Lassi"}, {"qty", 1}, {"price", 80}, {"key", "m9"}});
  Json saved = t_->api().ticket_save({{"id", into_id}, {"order_type", "dine_in"}, {"table_no", "T1"},
                                      {"cart", {{"items", items}}}});
  const KotDelta next = compute_delta(store_->get(into_id), ticket_lines(saved));
  EXPECT_TRUE(next.addition);
  ASSERT_EQ(next.lines.size(), 1u);
  EXPECT_EQ(next.lines[0].name, "Lassi");
  EXPECT_DOUBLE_EQ(next.lines[0].qty, 1);
}

TEST_F(FloorPageTest, MergeWithNoOtherTicketSaysSo) {
  open_ticket("T4", Json::array({tea(1)}));
  ASSERT_TRUE(reload());
  Modals m;
  m.steps = {Modals::press(QMessageBox::Ok)};
  button_on("T4", "rst_merge_ticket")->click();
  ASSERT_TRUE(m.done());
  EXPECT_EQ(m.seen[0].title, "Merge tickets");
  EXPECT_EQ(m.seen[0].text, "There is no other open ticket to merge with.");
}

TEST_F(FloorPageTest, FailedRefreshKeepsTheCardsAndStaleRepliesAreDropped) {
  open_ticket("T1", Json::array({tea(1)}));
  ASSERT_TRUE(reload());
  ASSERT_EQ(page_->cards().size(), 8u);
  // Two refreshes: only the newer one's reply counts (one loaded signal).
  QSignalSpy loaded(page_.get(), &FloorPage::loaded);
  page_->refresh();
  // Sent before the first reply has been handled, so two requests overlap.
  page_->refresh();
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  // Gives the older reply time to arrive; without the wait a second signal could come after the
  // count.
  QTest::qWait(200);
  EXPECT_EQ(loaded.count(), 1);

  server_.stop();
  ASSERT_TRUE(reload());
  EXPECT_EQ(page_->cards().size(), 8u) << "the old cards stay";
  EXPECT_EQ(page_->status_label()->text(), t_->i18n().tq("error_network"));
}

// A refresh of the same tables rebuilds only the card that changed; the
// others keep their widgets, busy ones with their minutes moved on.
TEST_F(FloorPageTest, ARefreshRebuildsOnlyTheCardsThatChanged) {
  const I18n& i = t_->i18n();
  // Replies made by hand go straight into show_floor(), so the minutes are exact. Between calls
  // only T1's minutes and T2's state can differ; T3 stays the same.
  auto reply = [](long long minutes, bool t2_busy) {
    Json t1 = {{"table_no", "T1"}, {"status", "busy"}, {"ticket_id", 11}, {"token_no", 4}, {"total", 250},
               {"waiter_name", "Karim"}, {"elapsed_min", minutes}, {"items_count", 2}};
    Json t2 = t2_busy ? Json{{"table_no", "T2"}, {"status", "busy"}, {"ticket_id", 12}, {"token_no", 7},
                             {"total", 80}, {"elapsed_min", 0}}
                      : Json{{"table_no", "T2"}, {"status", "free"}};
    Json t3 = {{"table_no", "T3"}, {"status", "reserved"}, {"next_reservation_time", "19:30"}};
    return Json{{"tables", Json::array({t1, t2, t3})}};
  };
  auto minutes = [&](long long m) { return i.numq(m) + " " + i.tq("minutes") + " " + i.tq("ago"); };
  page_->show_floor(reply(5, false));
  // A QPointer turns null when its widget is destroyed, which tells a card that was kept from one
  // that was replaced.
  QPointer<QFrame> t1 = page_->card_frame(0), t2 = page_->card_frame(1), t3 = page_->card_frame(2);
  ASSERT_TRUE(t1 && t2 && t3);
  EXPECT_TRUE(card_texts("T1").contains(minutes(5)));

  page_->show_floor(reply(6, true));
  // Widgets given to deleteLater() go only when their deferred delete event is handled. Handling
  // it here lets the checks below see the old card gone and not count it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(page_->card_frame(0), t1.data()) << "the same card, a minute older";
  EXPECT_TRUE(card_texts("T1").contains(minutes(6)));
  EXPECT_FALSE(card_texts("T1").contains(minutes(5)));
  EXPECT_EQ(page_->card_frame(2), t3.data());
  EXPECT_TRUE(t2.isNull()) << "the free table's card is gone";
  EXPECT_TRUE(card_texts("T2").contains(i.tq("token") + ": " + i.numq(7)));
  ASSERT_NE(button_on("T2", "rst_load_pos"), nullptr);
  EXPECT_EQ(button_on("T2", "rst_new_ticket"), nullptr);
  EXPECT_EQ(page_->findChildren<QFrame*>(QStringLiteral("card")).size(), 3);
  // T1 and T2 are both busy now.
  EXPECT_TRUE(page_->summary_label()->text().contains(i.numq(2))) << page_->summary_label()->text().toStdString();

  // Another set of tables: drawn afresh.
  page_->show_floor(Json{{"tables", Json::array({Json{{"table_no", "T9"}, {"status", "free"}}})}});
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(t1.isNull());
  EXPECT_EQ(page_->findChildren<QFrame*>(QStringLiteral("card")).size(), 1);
  ASSERT_NE(button_on("T9", "rst_new_ticket"), nullptr);
}

// Not a check: the floor in both languages, for looking at it.
TEST_F(FloorPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  open_ticket("T2", Json::array({tea(2), cake(1)}));
  t_->api().post("reservation_save.php", {{"table_no", "T5"}, {"customer_name", "Ruma"}, {"guests", 4},
                                          {"reserve_date", QDate::currentDate().toString(Qt::ISODate).toStdString()},
                                          {"reserve_time", "23:30"}});
  for (const char* lang : {"bn", "en"}) {
    // A new login per language on the same server, so both pictures show the same tickets and
    // reservation.
    TestCtx c = make_ctx(server_.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_SHOP, OWNER_PIN));
    FloorPage page(*c, PageHooks{});
    QSignalSpy loaded(&page, &FloorPage::loaded);
    page.refresh();
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
    page.resize(1100, 760);
    page.show();
    QTest::qWait(100);
    page.grab().save(dir + QStringLiteral("/floor-%1.png").arg(QLatin1String(lang)));
  }
}
