// The counter while the shop server cannot be reached, against the demo
// shop on loopback: a walk-in sale paid in full is kept in the outbox and
// its receipt carries a provisional number; the sales are sent in order once
// the server answers, each booked once; one the server refuses stays with
// its text; a sale that needs the server is not billed offline.
#include "counter/outbox_sender.h"
#include "counter/ui_offline.h"
#include "counter/ui_pos.h"
#include "test_support.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kavelo;
namespace kt = kavelo::test;

namespace {

const char* BORHANI = "বোরহানি";
const char* NOWHERE = "http://127.0.0.1:9";

class PosOfflineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << "kavelo-server did not start";
    ctx_ = kt::make_ctx(server_.url(), "bn");
    std::string err;
    ASSERT_TRUE(kt::login(*ctx_, kt::DEMO_MOBILE, kt::OWNER_PIN, &err)) << err;
    ctx_->settings().set("auto_print", false);
    sender_ = std::make_unique<OutboxSender>(*ctx_, folder());
    sender_->set_check_interval_ms(200);
    ASSERT_EQ(OutboxSender::instance(), sender_.get());
    page_ = std::make_unique<PosPage>(*ctx_, [] {}, [] {});
    page_->show_receipt = [this](const QImage& image) { receipts_.push_back(image); };
    page_->resize(1280, 860);
    page_->show();
    QSignalSpy loaded(page_.get(), &PosPage::products_loaded);
    page_->refresh_context();
    page_->load_products();
    ASSERT_TRUE(loaded.wait(15000));
  }
  void TearDown() override {
    page_.reset();
    sender_.reset();
  }

  std::filesystem::path folder() { return ctx_->settings().file().parent_path(); }
  int product_index(const std::string& name) const {
    const auto& ps = page_->products();
    for (size_t k = 0; k < ps.size(); ++k)
      if (ps[k].name == name) return static_cast<int>(k);
    return -1;
  }
  long long sales_count() {
    return whole_or(field(ctx_->api().get("sales.php", Json{{"from", "2000-01-01"}, {"to", "2100-01-01"}}), "count"),
                    -1);
  }
  double stock_of(const std::string& name) {
    for (const Json& p : ctx_->api().all_products())
      if (text_of(field(p, "name")) == name) return decimal_or(field(p, "stock"), -1);
    return -1;
  }
  // Bills the cart and waits until the outbox has taken the sale.
  Json bill_offline() {
    QSignalSpy booked(page_.get(), &PosPage::sale_booked_offline);
    QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
    EXPECT_TRUE(booked.count() == 1 || booked.wait(30000)) << page_->status_text().toStdString();
    return booked.isEmpty() ? Json() : booked.first().first().value<Json>();
  }

  kt::ShopServer server_;
  kt::TestCtx ctx_;
  std::unique_ptr<OutboxSender> sender_;
  std::unique_ptr<PosPage> page_;
  std::vector<QImage> receipts_;
};

}  // namespace

TEST_F(PosOfflineTest, SalesMadeWhileAwayAreSentInOrderOnce) {
  const int at = product_index(BORHANI);
  ASSERT_GE(at, 0);
  const double stock = stock_of(BORHANI);
  const long long before = sales_count();

  ctx_->settings().set("server_base", NOWHERE);
  page_->add_product_at(at);
  const Json first = bill_offline();
  EXPECT_DOUBLE_EQ(page_->products()[static_cast<size_t>(at)].stock, stock - 1) << "the grid follows the sale";
  page_->add_manual_line("প্যাকেট", 20, 2);
  const Json second = bill_offline();

  // Both printed with their provisional numbers, kept on the disk in order.
  ASSERT_EQ(receipts_.size(), 2u);
  const std::string code = sender_->outbox().counter_code();
  EXPECT_EQ(first["sale"]["id"], "অফলাইন " + code + "-১");
  EXPECT_EQ(second["sale"]["id"], "অফলাইন " + code + "-২");
  EXPECT_TRUE(page_->cart().empty());
  const auto waiting = Outbox(folder() / "outbox.json").waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_LT(waiting[0].number, waiting[1].number);
  EXPECT_GT(whole_or(field(waiting[0].payload, "sold_at"), 0), 0);

  // The counter says so, and what needs the server is disabled with why.
  EXPECT_TRUE(sender_->offline());
  ASSERT_TRUE(page_->offline_bar()->isVisible());
  EXPECT_TRUE(page_->offline_bar()->text()->text().contains(QStringLiteral("২টি বিক্রি")))
      << page_->offline_bar()->text()->text().toStdString();
  EXPECT_TRUE(page_->offline_bar()->products_age()->isVisible());
  EXPECT_FALSE(page_->from_list_radio()->isEnabled());
  EXPECT_FALSE(page_->new_customer_radio()->isEnabled());
  EXPECT_EQ(page_->new_customer_radio()->toolTip(), ctx_->i18n().tq("offline_reason"));

  // The server answers again: both booked once, the stock follows, the bar goes.
  ctx_->settings().set("server_base", server_.url());
  ASSERT_TRUE(kt::wait_for([&] { return sender_->outbox().waiting_count() == 0 && !sender_->sending(); }, 20000));
  EXPECT_FALSE(sender_->offline());
  EXPECT_EQ(sales_count(), before + 2);
  EXPECT_DOUBLE_EQ(stock_of(BORHANI), stock - 1);
  EXPECT_TRUE(kt::wait_for([&] { return !page_->offline_bar()->isVisible(); }, 5000));
  EXPECT_TRUE(page_->new_customer_radio()->isEnabled());

  // Sending them again (a reply lost on the way) books nothing twice.
  for (const OutboxEntry& e : waiting) EXPECT_EQ(field(ctx_->api().sale_create(e.payload), "repeated"), true);
  EXPECT_EQ(sales_count(), before + 2);
}

// A sale the server refuses is kept with its text, and the sales after it
// still go; nothing is dropped.
TEST_F(PosOfflineTest, ARefusedSaleStaysForAttention) {
  const long long before = sales_count();
  ctx_->settings().set("server_base", NOWHERE);
  page_->add_manual_line("চা", 10, 1);
  bill_offline();
  // A sale the server cannot take (a product that is gone), then a good one.
  Json gone = Json::parse(R"({"items":[{"product_id":987654,"qty":1,"price":5}],"paid":5,"tendered":5,
    "payment_method":"নগদ","customer_id":0,"points_used":0,"new_customer_name":""})");
  ASSERT_TRUE(sender_->outbox().add("gone-product", QDateTime::currentSecsSinceEpoch(), "", gone, 5).entry);
  page_->add_manual_line("বিস্কুট", 15, 1);
  bill_offline();

  ctx_->settings().set("server_base", server_.url());
  ASSERT_TRUE(kt::wait_for([&] { return sender_->outbox().waiting_count() == 0 && !sender_->sending(); }, 20000));
  EXPECT_EQ(sales_count(), before + 2);
  const auto refused = Outbox(folder() / "outbox.json").attention();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].request_id, "gone-product");
  EXPECT_NE(refused[0].error.find("987654"), std::string::npos) << refused[0].error;
  ASSERT_TRUE(page_->offline_bar()->isVisible());
  EXPECT_TRUE(page_->offline_bar()->attention_text()->isVisible());
  EXPECT_TRUE(page_->offline_bar()->attention_button()->isVisible());

  // The owner sees it with the server's text and settles it by hand: only
  // then it leaves the list, and the bar goes.
  OfflineAttentionDialog dialog(*ctx_, sender_->outbox().attention(), sender_.get());
  ASSERT_EQ(dialog.table()->rowCount(), 1);
  EXPECT_EQ(dialog.table()->item(0, 3)->text().toStdString(), refused[0].error);
  ASSERT_TRUE(dialog.settle_button()->isVisibleTo(&dialog));
  dialog.table()->selectRow(0);
  kt::MessageBoxes yes(QMessageBox::Yes);
  QTest::mouseClick(dialog.settle_button(), Qt::LeftButton);
  ASSERT_TRUE(kt::wait_for([&] { return sender_->outbox().attention().empty(); }, 5000));
  EXPECT_TRUE(Outbox(folder() / "outbox.json").attention().empty());
  EXPECT_TRUE(kt::wait_for([&] { return !page_->offline_bar()->isVisible(); }, 5000));
}

// A sale with a due needs the server's customer: while the server is away
// it is refused with the reason, and nothing is kept.
TEST_F(PosOfflineTest, ASaleThatNeedsTheServerIsNotBilledOffline) {
  ctx_->settings().set("server_base", NOWHERE);
  sender_->set_offline(true);
  page_->add_manual_line("চা", 10, 1);
  page_->set_customer_mode(PosPage::CustomerMode::New);
  page_->customer_name_edit()->setText(QStringLiteral("রহিম"));
  kt::MessageBoxes boxes(QMessageBox::No);
  QTest::mouseClick(page_->bill_button(), Qt::LeftButton);
  ASSERT_TRUE(kt::wait_for([&] { return !boxes.texts.isEmpty() && !page_->busy(); }, 30000));
  EXPECT_EQ(sender_->outbox().waiting_count(), 0);
  EXPECT_TRUE(receipts_.empty());
  EXPECT_FALSE(page_->cart().empty()) << "the cart stays for when the server is back";
}

// The counter opened while the server is away sells from the list it kept
// at the last load, and says how old that list is.
TEST_F(PosOfflineTest, ACounterOpenedWhileAwayUsesTheKeptList) {
  const size_t shown = page_->products().size();
  ASSERT_GT(shown, 0u);
  ASSERT_TRUE(kt::wait_for(
      [&] { return OutboxSender::last_products(folder()).items.size() == shown; }, 5000));
  page_.reset();

  ctx_->settings().set("server_base", NOWHERE);
  PosPage reopened(*ctx_, [] {}, [] {});
  reopened.show();
  QSignalSpy loaded(&reopened, &PosPage::products_loaded);
  reopened.load_products();
  ASSERT_TRUE(loaded.wait(30000));
  EXPECT_EQ(reopened.products().size(), shown);
  EXPECT_GT(reopened.products_loaded_at(), 0);
  EXPECT_TRUE(sender_->offline());
  EXPECT_TRUE(reopened.offline_bar()->products_age()->isVisible());
  EXPECT_TRUE(reopened.offline_bar()->products_age()->text().contains(QStringLiteral("পণ্যের তালিকা")));
}
