// The kitchen display against a shop server of its own: ages counted on a
// monotonic clock, timers only while shown, marking done and back, and the
// last good cards kept through a failure.
#include "kitchen/ui_kitchen_display.h"
#include "test_support.h"

#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

// Calls the two free functions directly, without a page or a server, so a failure here points at
// the rules themselves and not at fetching or drawing.
TEST(KitchenRules, AgesAndOrder) {
  const Json t = {{"elapsed_min", 12}};
  EXPECT_EQ(kitchen_elapsed_min(t, std::nullopt), 12) << "before any fetch: the server's minutes";
  // Only whole minutes are added to the server's count: 130000 ms is 2 minutes and 10 s, so 12
  // becomes 14, while 59999 ms is 1 ms short of a minute and adds nothing.
  EXPECT_EQ(kitchen_elapsed_min(t, 130000), 14);
  EXPECT_EQ(kitchen_elapsed_min(t, 59999), 12);
  // A ticket without elapsed_min starts at 0, so 61000 ms gives 1.
  EXPECT_EQ(kitchen_elapsed_min(Json::object(), 61000), 1);

  // The flag comes missing, as a number and as text: "0" must read as not done, or ticket 3 would
  // leave the pending group. The bare string must be passed over, not counted or thrown on.
  const Json list = Json::array({
      Json{{"id", 1}, {"elapsed_min", 3}},
      Json{{"id", 2}, {"elapsed_min", 9}, {"kitchen_done", 1}},
      "junk",
      Json{{"id", 3}, {"elapsed_min", 25}, {"kitchen_done", "0"}},
      Json{{"id", 4}, {"elapsed_min", 3}},
  });
  const KitchenGroups g = split_kitchen_tickets(list);
  // The ages 25, 3 and 3 give the order 3, 1, 4. This is an ASSERT because the next lines index
  // into the group.
  ASSERT_EQ(g.pending.size(), 3u);
  EXPECT_EQ(g.pending[0]["id"], 3) << "the oldest order on top";
  EXPECT_EQ(g.pending[1]["id"], 1) << "equal ages keep the server's order";
  EXPECT_EQ(g.pending[2]["id"], 4);
  ASSERT_EQ(g.done.size(), 1u);
}

namespace {

class KitchenPageTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use the context and
  // the page without checking them.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    t_ = make_ctx(server_.url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
    page_ = std::make_unique<KitchenPage>(*t_);
    // The lambda reads now_ms_ at each call, so a test moves the page's time by adding to that
    // field, with no real waiting.
    page_->set_clock([this] { return now_ms_; });
  }
  // Saves straight through the API, so the page learns of the ticket only at its next fetch. The
  // reply carries the id and token number that tests look cards up by.
  Json open_ticket(const char* table) {
    Json tea = {{"manual", true}, {"name", "Tea"}, {"qty", 2}, {"price", 20}, {"key", "m1"}};
    return t_->api().ticket_save({{"order_type", "dine_in"}, {"table_no", table}, {"cart", {{"items", {tea}}}}});
  }
  // The spy exists before refresh() so that no signal is missed. True means only that the fetch
  // ended: loaded is also emitted after a failed one, which the failure test relies on.
  bool reload() {
    QSignalSpy loaded(page_.get(), &KitchenPage::loaded);
    page_->refresh();
    return wait_for([&] { return loaded.count() >= 1; });
  }
  // Finds the first button whose accessible name starts with the text, or nullptr, which callers
  // must check before clicking.
  QPushButton* button(const QString& text_start) {
    for (auto* b : page_->list_host()->findChildren<QPushButton*>())
      if (b->accessibleName().startsWith(text_start)) return b;
    return nullptr;
  }
  // Each line of a card becomes an entry of its own, so contains() on the result compares whole
  // lines, not parts of them.
  QStringList texts() {
    QStringList out;
    for (auto* l : page_->list_host()->findChildren<QLabel*>()) out << l->text();
    // The cards paint their lines and say them in their accessible text.
    for (auto* w : page_->list_host()->findChildren<QWidget*>())
      if (w->property("painted_text").toBool())
        out << w->accessibleName() << w->accessibleDescription().split(QLatin1Char('\n'));
    return out;
  }

  // Members are destroyed in reverse order: the page goes first, then the context it was built on,
  // then the server. Keep this order when adding fields.
  ShopServer server_;
  TestCtx t_;
  long long now_ms_ = 1'000'000;
  std::unique_ptr<KitchenPage> page_;
};

}  // namespace

TEST_F(KitchenPageTest, AgesCountOnTheMonotonicClockUntilTheNextFetch) {
  const long long id = whole_or(field(open_ticket("T1"), "id"), 0);
  ASSERT_TRUE(reload());
  EXPECT_EQ(page_->age_text(id), "Dine-in  •  just now") << "an order of this minute";
  // 130 s is 2 whole minutes. Only the page's clock moves; the server's does not, which is why the
  // fetch below returns to "just now".
  now_ms_ += 130'000;
  page_->redraw();  // the minute re-draw
  EXPECT_EQ(page_->age_text(id), "Dine-in  •  2 min ago");
  ASSERT_TRUE(reload());
  EXPECT_EQ(page_->age_text(id), "Dine-in  •  just now") << "a fetch takes the server's minutes again";

  // A refresh that brings the same orders keeps the cards and moves only
  // their ages; a new order gets a card of its own beside the kept one.
  QPointer<QPushButton> kept = page_->list_host()->findChild<QPushButton*>();
  // A QPointer turns null when its button is deleted, so it tells a kept card from one rebuilt
  // with the same text.
  ASSERT_TRUE(kept);
  now_ms_ += 61'000;
  ASSERT_TRUE(reload());
  EXPECT_EQ(kept.data(), page_->list_host()->findChild<QPushButton*>());
  open_ticket("T2");
  ASSERT_TRUE(reload());
  // Runs the pending deleteLater() calls now; otherwise a replaced button could still be alive and
  // pass for a kept one.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(kept.isNull());
  EXPECT_EQ(page_->list_host()->findChildren<QPushButton*>().size(), 2);
  EXPECT_TRUE(page_->list_host()->findChildren<QPushButton*>().contains(kept.data()));
}

TEST_F(KitchenPageTest, TimersRunOnlyWhileShown) {
  EXPECT_EQ(page_->refresh_timer()->interval(), 20000);
  EXPECT_EQ(page_->tick_timer()->interval(), 20000);
  EXPECT_FALSE(page_->refresh_timer()->isActive());
  EXPECT_FALSE(page_->tick_timer()->isActive());
  // Made before show(), because showing the page starts a fetch by itself.
  QSignalSpy loaded(page_.get(), &KitchenPage::loaded);
  page_->show();
  EXPECT_TRUE(page_->refresh_timer()->isActive());
  EXPECT_TRUE(page_->tick_timer()->isActive());
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; })) << "showing the page fetches at once";
  page_->hide();
  EXPECT_FALSE(page_->refresh_timer()->isActive());
  EXPECT_FALSE(page_->tick_timer()->isActive());
}

TEST_F(KitchenPageTest, MarkDoneAndBringBack) {
  const Json t = open_ticket("T3");
  // Built with the page's own number formatting, since the buttons carry the card's title in their
  // accessible names after the action's text.
  const QString title = "Token: " + t_->i18n().numq(t["token_no"]) + "  •  Table: T3";
  ASSERT_TRUE(reload());
  EXPECT_TRUE(texts().contains("<b>To cook</b> (1)"));
  EXPECT_TRUE(texts().contains("• Tea  × 2"));
  QPushButton* ready = button("Ready / Done — " + title);
  ASSERT_NE(ready, nullptr);
  QSignalSpy loaded(page_.get(), &KitchenPage::loaded);
  ready->click();
  // Checked before the event loop turns again, so the button must be disabled inside the click
  // itself, not when the reply comes.
  EXPECT_FALSE(ready->isEnabled()) << "one call per press";
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  EXPECT_TRUE(texts().contains("<b>Done</b> (1)"));
  EXPECT_FALSE(texts().contains("<b>To cook</b> (1)"));
  QPushButton* back = button("Bring back — " + title);
  ASSERT_NE(back, nullptr);
  back->click();
  // The spy counts on from the first press, so the second reload is number 2.
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 2; }));
  EXPECT_TRUE(texts().contains("<b>To cook</b> (1)"));
}

TEST_F(KitchenPageTest, AFailureKeepsTheCardsAndStaleRepliesAreDropped) {
  ASSERT_TRUE(reload());
  EXPECT_TRUE(texts().contains("No tickets today"));
  open_ticket("T2");
  QSignalSpy loaded(page_.get(), &KitchenPage::loaded);
  // Two calls without a turn of the event loop between them, so the second starts before the first
  // can be answered.
  page_->refresh();
  page_->refresh();
  ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
  // Leaves time for a late second signal; without this wait the count of 1 could pass too early.
  QTest::qWait(200);
  EXPECT_EQ(loaded.count(), 1) << "the older reply is dropped";
  ASSERT_EQ(page_->tickets().size(), 1u);

  server_.stop();
  ASSERT_TRUE(reload());
  EXPECT_EQ(page_->tickets().size(), 1u);
  EXPECT_EQ(page_->status_label()->text(), t_->i18n().tq("error_network"));
  EXPECT_TRUE(texts().contains("• Tea  × 2"));
}

// A long list: the first screenful of cards comes at once, the others in
// later turns of the event loop, in the list's order, each order once even
// when a newer list arrives while they are being built.
TEST_F(KitchenPageTest, ALongListIsBuiltInSlicesInOrder) {
  // Ages fall from 99 minutes as k rises, so the list is already oldest first, and every third
  // order is done: 60 orders give 40 pending and 20 done. The first order's token tells one list
  // from another.
  auto list = [](int orders, int first_token) {
    Json l = Json::array();
    for (int k = 1; k <= orders; ++k)
      l.push_back(Json{{"id", k}, {"token_no", k == 1 ? first_token : k}, {"order_type", "dine_in"},
                       {"elapsed_min", 100 - k}, {"kitchen_done", k % 3 == 0 ? 1 : 0},
                       {"items", Json::array({Json{{"name", "Tea"}, {"qty", 1}}})}});
    return l;
  };
  // Reads the layout and not findChildren(), because the order on screen is what is tested.
  // Headings lack the property and are skipped.
  auto card_titles = [&] {
    QStringList out;
    auto* lay = page_->list_host()->layout();
    for (int k = 0; k < lay->count(); ++k)
      if (QWidget* w = lay->itemAt(k)->widget(); w && w->property("painted_text").toBool())
        out << w->accessibleName();
    return out;
  };
  // Pending cards come before done ones: six orders would give 1, 2, 4, 5, 3, 6.
  auto expected = [&](int orders, int first_token) {
    QStringList pending, done;
    for (int k = 1; k <= orders; ++k)
      (k % 3 == 0 ? done : pending) << "Token: " + t_->i18n().numq(k == 1 ? first_token : k);
    return pending + done;
  };
  page_->resize(1000, 700);
  page_->show_tickets(list(60, 1));
  EXPECT_TRUE(page_->building());
  EXPECT_EQ(card_titles().size(), KitchenPage::FIRST_CARDS);
  EXPECT_EQ(card_titles(), expected(60, 1).mid(0, KitchenPage::FIRST_CARDS));
  ASSERT_TRUE(wait_for([&] { return !page_->building(); }));
  EXPECT_EQ(card_titles(), expected(60, 1));
  // Order 59 was given 100 - 59 = 41 minutes, and as the last of the 40 pending ones it lies
  // beyond the first slice.
  EXPECT_EQ(page_->age_text(59), "Dine-in  •  41 min ago") << "a card of a later slice shows its age";

  // A newer list while the slices run: one card per order, in order.
  page_->redraw(true);
  // The new list must arrive in mid-build; if the build had already ended, the rest would not test
  // the overlap.
  ASSERT_TRUE(page_->building());
  page_->show_tickets(list(60, 900));
  ASSERT_TRUE(wait_for([&] { return !page_->building(); }));
  // Replaced cards may still wait for deletion, and findChildren() below would count their buttons
  // too.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(card_titles(), expected(60, 900));
  EXPECT_EQ(page_->list_host()->findChildren<QPushButton*>().size(), 60);
}

// Not a check: the display in both languages, for looking at it.
TEST_F(KitchenPageTest, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  open_ticket("T1");
  try {
    t_->api().post("qr_order_place.php", {{"table_no", "T4"}});
  } catch (const ApiError&) {  // QR orders off in this shop: no QR card then
  }
  const Json done = open_ticket("T6");
  // Puts one order in the done group, so that the picture shows both groups.
  t_->api().kitchen_done(whole_or(done["id"], 0), 1);
  for (const char* lang : {"bn", "en"}) {
    TestCtx c = make_ctx(server_.url(), lang);
    ASSERT_TRUE(login(*c, DEMO_SHOP, OWNER_PIN));
    KitchenPage page(*c);
    page.resize(1280, 800);
    QSignalSpy loaded(&page, &KitchenPage::loaded);
    page.show();
    ASSERT_TRUE(wait_for([&] { return loaded.count() >= 1; }));
    QTest::qWait(100);
    page.grab().save(dir + QStringLiteral("/kitchen-%1.png").arg(QLatin1String(lang)));
  }
}
