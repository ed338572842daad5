// Kitchen copies end to end: tickets saved on the demo shop, copies sent to
// a loopback network printer standing in for the kitchen printer, and the
// QR-order poller against the shop server and against a scripted peer.
#include "../unit/loopback_printer.h"
#include "core/config.h"
#include "widgets/ctx.h"
#include "shell/ui_main.h"
#include "counter/ui_tickets.h"
#include "kitchen/kot_render.h"
#include "kitchen/kot_service.h"
#include "kitchen/kot_status.h"
#include "printing/printer_io.h"
#include "test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// Built on the first call and then shared by the Kitchen tests of one process, so what one test
// saves there can still be seen by the next. Tests therefore work with the ids their own saves
// return, not with fixed ones.
ShopServer& server() {
  static ShopServer s;
  return s;
}

// Holds only what a cart line and a printed line need; item() puts a fixed price in the cart, so
// the menu price is not kept.
struct Dish {
  long long id = 0;
  std::string name;
};

// Plain dishes of the demo menu (no variants, a price, in stock).
std::vector<Dish> plain_dishes(Ctx& ctx) {
  std::vector<Dish> out;
  // A price or stock that cannot be read counts as 0 and drops the product. Stock must be above
  // 10, so exactly 10 is left out, which leaves room for the quantities of 1 to 3 the tests order.
  for (const Json& p : ctx.api().all_products())
    if (!truthy(field(p, "has_variants")) && decimal_or(field(p, "sale_price"), 0) > 0 &&
        decimal_or(field(p, "stock"), 0) > 10)
      out.push_back({whole_or(field(p, "id"), 0), text_of(field(p, "name"))});
  return out;
}

// The line names no variant, which is why key() ends in "v0" for these dishes.
Json item(const Dish& d, double qty) {
  return Json{{"product_id", d.id}, {"name", d.name}, {"qty", qty}, {"price", 100}, {"warranty_months", 0}};
}

// Waits for a callback-style result.
PrintResult wait_result(std::optional<PrintResult>& r) {
  // EXPECT records a timeout but lets the function go on, and value_or then returns a failed
  // result instead of reading an empty optional.
  EXPECT_TRUE(wait_for([&] { return r.has_value(); }, 15000));
  return r.value_or(PrintResult{false, "no result"});
}

// Lets queued deliveries run (for checks that something did NOT happen).
void settle(int ms = 150) {
  // The timer serves as the clock: it can only fire while events are processed, so waiting on it
  // also gives queued deliveries a chance to arrive. The extra 1000 ms only bounds the wait.
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  wait_for([&] { return !t.isActive(); }, ms + 1000);
}

// Each test gets its own context, folder, store and printer, but the queue and the store in use
// are reached through free functions and are shared. SetUp installs this test's store and TearDown
// has to undo whatever was changed on the shared side.
class Kitchen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().ok());
    // Must come before the login, because connect_to() creates the context that logs in.
    connect_to(server().url());
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    menu = plain_dishes(*t);
    // The tests index menu[0] to menu[2]. A fatal failure in SetUp keeps the test body from
    // running, so those accesses stay in range.
    ASSERT_GE(menu.size(), 3u);
  }
  void TearDown() override {
    // A copy still on its way would report into a store that dies with this fixture, so it has to
    // end before the queue is emptied and the store is swapped.
    ASSERT_TRUE(wait_for([] { return !auto_print_busy(); }));
    kot_queue().clear();
    // Several tests change the pauses of the shared queue; without this the next test would run
    // with them.
    kot_queue().set_retry_delays(KotQueue::FIRST_RETRY_MS, KotQueue::LONGEST_RETRY_MS);
    use_store(previous);
  }

  void connect_to(const std::string& url) {
    t = make_ctx(url, "en");
    store = std::make_unique<SnapshotStore>(std::filesystem::path(dir.path().toStdString()) / "kot_snapshots.json");
    // use_store() takes a plain pointer and returns the one used before; the fixture keeps
    // ownership and hands the old pointer back in TearDown.
    previous = use_store(store.get());
    kitchen_at(printer.port());
  }
  // Tests switch the printer "off" by passing a port nobody listens on, and "on" by opening a
  // printer at that port or by passing the port of the running one.
  void kitchen_at(int port) {
    t->settings().update({{"kitchen_printer", "network"}, {"kitchen_tcp", "127.0.0.1:" + std::to_string(port)}});
  }

  // Saves a ticket as the POS page does and returns the ticket to print.
  Json save(Json items, long long id = 0) {
    // With id 0 the payload carries no id and a new ticket is made; with an id the same ticket is
    // saved again. The items are the whole cart, not a change to it, so tests repeat the dishes
    // that stay.
    Json payload = {{"order_type", "dine_in"}, {"table_no", "T2"}, {"cart", {{"items", std::move(items)}}}};
    if (id) payload["id"] = id;
    return ticket_for_save(t->api().ticket_save(payload), text_of(field(t->user(), "name")));
  }
  static long long id_of(const Json& ticket) { return whole_or(field(ticket, "id"), 0); }

  PrintResult auto_print(const Json& ticket) {
    // The callback writes to this local by reference, which is why the helper waits for the result
    // before it returns. The nullptr means that the callback is not tied to the life of any page.
    std::optional<PrintResult> r;
    auto_print_ticket(*t, ticket, nullptr, [&](const PrintResult& x) { r = x; });
    return wait_result(r);
  }
  PrintResult manual_print(const Json& ticket) {
    std::optional<PrintResult> r;
    print_full_kot(*t, ticket, nullptr, [&](const PrintResult& x) { r = x; });
    return wait_result(r);
  }

  // The bytes the kitchen printer gets for `ticket` printing `items`.
  std::string job_for(const Json& ticket, const std::vector<std::pair<const Dish*, double>>& items, bool addition) {
    // The model is built with no lines and the expected ones are added by hand, so the expectation
    // does not depend on the code that works out what is new. Since whole jobs are compared byte
    // by byte, the order of the items and the header variant count as well.
    Json model = build_model(ticket, kot_shop_name(*t), std::vector<KitchenLine>{}, addition);
    for (const auto& [d, qty] : items) model["items"].push_back({{"name", d->name}, {"qty", qty}});
    return escpos_image_job(render_kot(model, "en", 58));
  }
  // The n-th job the printer finished (waits for it).
  std::string job(size_t n) {
    // n counts from 0, so job(0) waits for one finished job. On a timeout an empty string is
    // returned, which fails the caller's comparison instead of reading past the end.
    EXPECT_TRUE(printer.wait_jobs(n + 1));
    auto jobs = printer.jobs();
    return n < jobs.size() ? jobs[n] : std::string();
  }
  // The form under which snapshots count a dish without a variant: product 12 becomes "p12v0".
  std::string key(const Dish& d) const { return "p" + std::to_string(d.id) + "v0"; }

  // Members are destroyed in reverse order, so the folder outlives the store whose file lies in
  // it.
  QTemporaryDir dir;
  TestCtx t;
  LoopbackPrinter printer;
  std::unique_ptr<SnapshotStore> store;
  SnapshotStore* previous = nullptr;
  std::vector<Dish> menu;
};

}  // namespace

// Five saves of one ticket lead to four copies. Each copy holds the saved quantities minus those
// in the snapshot, and after a successful print the snapshot takes over the saved quantities.
TEST_F(Kitchen, AutomaticCopiesPrintOnlyWhatIsNew) {
  const Dish &a = menu[0], &b = menu[1], &c = menu[2];
  Json t1 = save({item(a, 2)});
  const long long id = id_of(t1);
  EXPECT_EQ(text_of(field(t1, "waiter_name")), text_of(field(t->user(), "name")));

  PrintResult r = auto_print(t1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(job(0), job_for(t1, {{&a, 2}}, false)) << "the first copy is the whole ticket";
  EXPECT_EQ(store->get(id), (Snapshot{{key(a), 2}}));
  // The snapshot also records which save of the ticket it belongs to, by the server's own time
  // stamp.
  EXPECT_EQ(store->content()[std::to_string(id)]["updated_at"], field(t1, "updated_at"));

  Json t2 = save({item(a, 2), item(b, 1)}, id);
  ASSERT_TRUE(auto_print(t2).ok);
  // The snapshot holds a 2 and the cart a 2 and b 1, so the differences are 0 and 1 and only b is
  // printed.
  EXPECT_EQ(job(1), job_for(t2, {{&b, 1}}, true)) << "only the new dish, under the new-items header";

  Json t3 = save({item(a, 2), item(b, 1)}, id);
  r = auto_print(t3);
  // Having nothing to print is reported as not ok, with a fixed reason, so a caller that wants to
  // tell it from a printer failure has to look at the error text.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "nothing new");

  // Lowering a quantity and adding something else moves the snapshot down.
  Json t4 = save({item(a, 1), item(b, 1), item(c, 1)}, id);
  ASSERT_TRUE(auto_print(t4).ok);
  // a went from 2 to 1, which prints nothing, and c is new with 1. The snapshot still takes the
  // lower a, as the next check shows.
  EXPECT_EQ(job(2), job_for(t4, {{&c, 1}}, true));
  EXPECT_EQ(store->get(id), (Snapshot{{key(a), 1}, {key(b), 1}, {key(c), 1}}));
  Json t5 = save({item(a, 2), item(b, 1), item(c, 1)}, id);
  ASSERT_TRUE(auto_print(t5).ok);
  // a is 2 against 1 in the snapshot, so 1 is printed. Had the snapshot stayed at 2, the
  // difference would be 0 and the kitchen would miss the dish.
  EXPECT_EQ(job(3), job_for(t5, {{&a, 1}}, true));
  settle();
  // Counted after a pause, so a surplus copy that arrives late is noticed too.
  EXPECT_EQ(printer.jobs().size(), 4u);
}

TEST_F(Kitchen, FailedCopyStaysQueuedAndTheNextSavePrintsOneCopyOfEverythingNew) {
  const Dish &a = menu[0], &b = menu[1], &c = menu[2];
  kot_queue().set_retry_delays(60000, 60000);  // no retry on its own here
  Json t1 = save({item(a, 1)});
  const long long id = id_of(t1);
  ASSERT_TRUE(auto_print(t1).ok);

  kitchen_at(LoopbackPrinter::closed_port());  // printer off
  Json t2 = save({item(a, 1), item(b, 2)}, id);
  PrintResult r = auto_print(t2);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  // Busy means a copy is being sent; one that failed and waits for its retry does not count,
  // though undelivered() still reports it.
  EXPECT_FALSE(auto_print_busy());
  EXPECT_EQ(kot_queue().undelivered(), 1) << "the copy is kept for a retry";
  EXPECT_EQ(kot_queue().last_error(), r.error);
  // The snapshot moves only after a successful print. If it moved on failure, the next copy would
  // leave out b, which the kitchen never received.
  EXPECT_EQ(store->get(id), (Snapshot{{key(a), 1}}));
  store->flush();
  // A second store reads the same file, so this checks what is on disk and not only what is in
  // memory; the flush before it makes sure the file is up to date.
  EXPECT_EQ(SnapshotStore(store->path()).get(id), (Snapshot{{key(a), 1}}));

  // The printer is back (set again); the next save of the ticket takes the
  // waiting copy's place: one copy with both dishes.
  kitchen_at(printer.port());
  Json t3 = save({item(a, 1), item(b, 2), item(c, 1)}, id);
  ASSERT_TRUE(auto_print(t3).ok);
  // The snapshot still holds only a 1, so the one copy carries b 2 from the failed save and c 1
  // from this one.
  EXPECT_EQ(job(1), job_for(t3, {{&b, 2}, {&c, 1}}, true));
  EXPECT_EQ(kot_queue().waiting(), 0);
  settle();
  EXPECT_EQ(printer.jobs().size(), 2u);
}

TEST_F(Kitchen, APrinterThatIsOffThenOnReceivesTheQueuedCopy) {
  const Dish &a = menu[0], &b = menu[1];
  // The port is kept in a variable because the printer opened later must answer at the very
  // address the waiting copies were meant for.
  const int port = LoopbackPrinter::closed_port();
  kitchen_at(port);
  KotPendingBar bar(*t);
  EXPECT_TRUE(bar.isHidden());

  // Off: both copies wait, in order, and the counter says so.
  kot_queue().set_retry_delays(60000, 60000);
  Json ta = save({item(a, 1)});
  Json tb = save({item(b, 2)});
  // The first call waits for its failure. The next one is made without a callback and is counted
  // as undelivered at once.
  EXPECT_FALSE(auto_print(ta).ok);
  auto_print_ticket(*t, tb);
  EXPECT_EQ(kot_queue().undelivered(), 2);
  EXPECT_FALSE(bar.isHidden());
  // Looks for the number after the colon and not for the whole sentence, so the wording around it
  // may change.
  EXPECT_TRUE(bar.text()->text().contains(QStringLiteral(": 2"))) << bar.text()->text().toStdString();
  EXPECT_TRUE(bar.text()->text().contains(QString::fromStdString(kot_queue().last_error())));

  // On again at the same address: "Retry now" sends both, in order.
  LoopbackPrinter on(true, 0, port);
  // Makes sure the port was still free; a printer on another port would never be reached and the
  // waits below would only time out.
  ASSERT_EQ(on.port(), port);
  bar.retry_button()->click();
  ASSERT_TRUE(wait_for([&] { return on.jobs().size() >= 2; }));
  // The printer can have a job complete before the program has handled its result, so the store
  // and the bar are checked only once the queue is empty.
  ASSERT_TRUE(wait_for([] { return kot_queue().waiting() == 0 && !auto_print_busy(); }));
  auto jobs = on.jobs();
  EXPECT_EQ(jobs[0], job_for(ta, {{&a, 1}}, false));
  EXPECT_EQ(jobs[1], job_for(tb, {{&b, 2}}, false));
  EXPECT_TRUE(store->get(id_of(ta)).has_value());
  EXPECT_TRUE(store->get(id_of(tb)).has_value());
  EXPECT_TRUE(bar.isHidden());
}

// The kitchen printer is off while two tickets are saved (one of them had
// a copy printed before) and both are billed; when it comes back each dish
// is printed once: the billed ticket with an earlier copy gets only its new
// dish, never its whole order again.
TEST_F(Kitchen, CopiesOfBilledTicketsPrintEachDishOnce) {
  const Dish &a = menu[0], &b = menu[1], &c = menu[2];
  Json t1 = save({item(a, 1)});
  ASSERT_TRUE(auto_print(t1).ok);
  const int port = LoopbackPrinter::closed_port();
  kitchen_at(port);
  kot_queue().set_retry_delays(60000, 60000);
  // The kitchen already has a 1 from the first copy, so only b 2 is still owed for this ticket.
  Json t1b = save({item(a, 1), item(b, 2)}, id_of(t1));
  Json t2 = save({item(c, 3)});
  EXPECT_FALSE(auto_print(t1b).ok);
  auto_print_ticket(*t, t2);
  ASSERT_EQ(kot_queue().waiting(), 2);

  // Both billed: the open tickets no longer hold them.
  kot_open_tickets_listed(Json::array());
  // The empty list would normally drop the snapshot. If it did so here, the waiting copy would be
  // compared with nothing and print a 1 again next to b 2.
  EXPECT_TRUE(store->get(id_of(t1)).has_value()) << "kept while its copy waits";

  LoopbackPrinter on(true, 0, port);
  ASSERT_EQ(on.port(), port);
  // retry_now() is given the settings to print with, so the caller decides which printer address
  // is used.
  kot_queue().retry_now(t->settings().snapshot());
  ASSERT_TRUE(wait_for([&] { return on.jobs().size() >= 2; }));
  ASSERT_TRUE(wait_for([] { return kot_queue().waiting() == 0 && !auto_print_busy(); }));
  EXPECT_EQ(on.jobs()[0], job_for(t1b, {{&b, 2}}, true)) << "only the dish the kitchen had not had";
  EXPECT_EQ(on.jobs()[1], job_for(t2, {{&c, 3}}, false));
  settle();
  // The pause gives a repeated copy time to show up before the jobs are counted.
  EXPECT_EQ(on.jobs().size(), 2u);
  // Out of the queue, the billed tickets' snapshots go with the next list.
  kot_open_tickets_listed(Json::array());
  EXPECT_FALSE(store->get(id_of(t1)).has_value());
}

// Copies still waiting when the program ends are in the queue's file; the
// next start reads it and sends them.
TEST_F(Kitchen, ARestartKeepsTheWaitingCopies) {
  const Dish& a = menu[0];
  const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "kot_queue.json";
  // Points the shared queue at a file in this test's folder; the last line of the test has to undo
  // it, because the folder is removed afterwards.
  kot_queue().set_file(file);
  const int port = LoopbackPrinter::closed_port();
  kitchen_at(port);
  kot_queue().set_retry_delays(60000, 60000);
  Json t1 = save({item(a, 2)});
  EXPECT_FALSE(auto_print(t1).ok);
  // Writes the waiting copy out now, since the file is copied in the next step.
  kot_queue().flush();

  // The program ends (its queue with it) and starts again.
  const std::filesystem::path kept = file.string() + ".kept";
  // Copied before clear(), so emptying the queue cannot touch the file that the second start
  // reads.
  std::filesystem::copy_file(file, kept);
  kot_queue().clear();
  kot_queue().set_file(kept);
  kot_queue().forget_restored();
  LoopbackPrinter on(true, 0, port);
  ASSERT_EQ(on.port(), port);
  // No retry is asked for here: reading the file back is enough to get the copy sent, now that a
  // printer listens at the old port.
  kot_queue().restore(t->settings().snapshot());
  ASSERT_TRUE(wait_for([&] { return on.jobs().size() >= 1; }));
  ASSERT_TRUE(wait_for([] { return kot_queue().waiting() == 0 && !auto_print_busy(); }));
  EXPECT_EQ(on.jobs()[0], job_for(t1, {{&a, 2}}, false));
  kot_queue().flush();
  EXPECT_TRUE(read_record_file(kept)["copies"].empty()) << "the printed copy left the file";
  kot_queue().set_file(config_dir() / "kot_queue.json");
}

TEST_F(Kitchen, AFailedCopyIsRetriedOnItsOwnWithGrowingPauses) {
  const int port = LoopbackPrinter::closed_port();
  kitchen_at(port);
  // The pause doubles from 100 ms up to the limit of 400 ms. Retries are thus due about 100, 300
  // and 700 ms after the first failure, and all three fit in the 900 ms pause below.
  kot_queue().set_retry_delays(100, 400);
  Json t1 = save({item(menu[0], 3)});
  EXPECT_FALSE(auto_print(t1).ok);
  // Created after the first failure, so only changes caused by the retries are counted.
  QSignalSpy changes(&kot_queue(), &KotQueue::changed);
  settle(900);  // attempts after 100, 200, 400 ms
  EXPECT_GE(changes.count(), 4) << "retried without anyone asking";
  // Several failed attempts still leave one waiting copy; a retry does not add another.
  EXPECT_EQ(kot_queue().undelivered(), 1);

  LoopbackPrinter on(true, 0, port);
  ASSERT_TRUE(wait_for([&] { return on.jobs().size() >= 1; }, 5000)) << "the next pause (at most 400 ms) ends in a print";
  ASSERT_TRUE(wait_for([] { return kot_queue().waiting() == 0; }));
  EXPECT_EQ(on.jobs()[0], job_for(t1, {{&menu[0], 3}}, false));
  EXPECT_TRUE(store->get(id_of(t1)).has_value());
}

TEST_F(Kitchen, ManualCopyPrintsTheWholeTicketAndLeavesTheSnapshotAlone) {
  const Dish &a = menu[0], &b = menu[1];
  Json t1 = save({item(a, 2)});
  const long long id = id_of(t1);
  ASSERT_TRUE(auto_print(t1).ok);
  // The whole content is kept for comparison, so a change to any field of any ticket would show,
  // not just one in the quantities.
  const Json before = store->content();

  Json t2 = save({item(a, 3), item(b, 1)}, id);
  PrintResult r = manual_print(t2);
  ASSERT_TRUE(r.ok) << r.error;
  // a is printed as 3 although 2 were printed before, and without the new-items header: a manual
  // copy takes no account of the snapshot.
  EXPECT_EQ(job(1), job_for(t2, {{&a, 3}, {&b, 1}}, false));
  EXPECT_EQ(store->content(), before);
  // A manual copy after it prints everything again.
  ASSERT_TRUE(manual_print(t2).ok);
  // Equal to the last byte, so the copy depends on the ticket and not on when or how often it is
  // printed.
  EXPECT_EQ(job(2), job(1));

  ASSERT_TRUE(auto_print(t2).ok);
  // The snapshot still says a 2 from the first automatic copy, so a gives 3 - 2 = 1 and b gives 1
  // - 0 = 1.
  EXPECT_EQ(job(3), job_for(t2, {{&a, 1}, {&b, 1}}, true)) << "the automatic delta did not move";
}

TEST_F(Kitchen, NothingToPrintIsReportedAtOnce) {
  // The reasons fall in two groups: null or an empty object is "no ticket", while a ticket with id
  // 0, an id that is not a number, or only lines of quantity 0 is "empty".
  struct Case {
    Json ticket;
    const char* reason;
  } cases[] = {
      {Json(), "no ticket"},
      {Json::object(), "no ticket"},
      {Json{{"id", 0}, {"cart", {{"items", {item(menu[0], 1)}}}}}, "empty"},
      {Json{{"id", "x"}, {"items", {item(menu[0], 1)}}}, "empty"},
      {Json{{"id", 5}, {"cart", {{"items", {item(menu[0], 0)}}}}}, "empty"},
  };
  for (const auto& c : cases) {
    std::optional<PrintResult> r;
    auto_print_ticket(*t, c.ticket, nullptr, [&](const PrintResult& x) { r = x; });
    // Checked without waiting: a refusal must reach the callback before auto_print_ticket()
    // returns.
    ASSERT_TRUE(r.has_value()) << c.ticket.dump();
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->error, c.reason) << c.ticket.dump();
  }
  std::optional<PrintResult> r;
  print_full_kot(*t, Json::object(), nullptr, [&](const PrintResult& x) { r = x; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error, "no ticket");
  settle();
  // Connections are counted, not jobs, so even an opened connection with no data would fail the
  // test.
  EXPECT_EQ(printer.connections(), 0);
}

TEST_F(Kitchen, TwoAutomaticCopiesAtOnceBothPrintInOrder) {
  const Dish &a = menu[0], &b = menu[1];
  Json ta = save({item(a, 1)});
  Json tb = save({item(b, 1)});

  std::optional<PrintResult> ra, rb, rm;
  auto_print_ticket(*t, ta, nullptr, [&](const PrintResult& x) { ra = x; });
  // The call returns while the copy is still being sent, which is what lets the second request
  // meet a busy queue.
  EXPECT_TRUE(auto_print_busy());
  auto_print_ticket(*t, tb, nullptr, [&](const PrintResult& x) { rb = x; });
  EXPECT_FALSE(rb.has_value()) << "waits its turn instead of being refused";
  // The copy on its way counts as waiting until its result is in, so the two make 2.
  EXPECT_EQ(kot_queue().waiting(), 2);
  EXPECT_TRUE(wait_result(ra).ok);
  EXPECT_TRUE(wait_result(rb).ok);
  EXPECT_EQ(job(0), job_for(ta, {{&a, 1}}, false));
  EXPECT_EQ(job(1), job_for(tb, {{&b, 1}}, false));
  EXPECT_TRUE(store->get(id_of(ta)).has_value());
  EXPECT_TRUE(store->get(id_of(tb)).has_value());

  // Manual copies are not held back by the queue.
  Json tc = save({item(a, 2)});
  auto_print_ticket(*t, tc);
  print_full_kot(*t, tb, nullptr, [&](const PrintResult& x) { rm = x; });
  EXPECT_TRUE(wait_result(rm).ok);
  // Two automatic copies from above, the one for tc and the manual one make 4. The order of the
  // last two is left open on purpose, as they do not wait for each other.
  ASSERT_TRUE(wait_for([&] { return printer.jobs().size() >= 4; }));
}

TEST_F(Kitchen, ASaveDuringItsOwnCopyPrintsOnlyWhatCameAfter) {
  const Dish &a = menu[0], &b = menu[1];
  Json t1 = save({item(a, 1)});
  const long long id = id_of(t1);
  // All three saves are made before anything is printed, so the three requests below follow each
  // other directly, while the first copy is still on its way.
  Json t2 = save({item(a, 1), item(b, 1)}, id);
  Json t3 = save({item(a, 2), item(b, 1)}, id);
  std::optional<PrintResult> r1, r2, r3;
  auto_print_ticket(*t, t1, nullptr, [&](const PrintResult& x) { r1 = x; });  // on its way
  auto_print_ticket(*t, t2, nullptr, [&](const PrintResult& x) { r2 = x; });  // waits
  auto_print_ticket(*t, t3, nullptr, [&](const PrintResult& x) { r3 = x; });  // replaces it
  // One copy on its way and one waiting: t3 took the place of t2 instead of lining up behind it.
  EXPECT_EQ(kot_queue().waiting(), 2);
  EXPECT_TRUE(wait_result(r1).ok);
  // The request for t2 is still answered, although its copy was replaced; nobody who asked is left
  // without a result.
  EXPECT_TRUE(wait_result(r2).ok);
  EXPECT_TRUE(wait_result(r3).ok);
  EXPECT_EQ(job(0), job_for(t1, {{&a, 1}}, false));
  // What is new is worked out against t1 as printed: a 2 - 1 = 1 and b 1. Worked out when the
  // request was made, with no snapshot yet, it would have repeated the first a.
  EXPECT_EQ(job(1), job_for(t3, {{&a, 1}, {&b, 1}}, true));
  settle();
  EXPECT_EQ(printer.jobs().size(), 2u) << "every dish once";
  EXPECT_EQ(store->get(id), (Snapshot{{key(a), 2}, {key(b), 1}}));
}

TEST_F(Kitchen, ResultStillAdvancesTheSnapshotWhenTheAskingPageIsGone) {
  Json t1 = save({item(menu[0], 1)});
  bool called = false;
  {
    auto* page = new QObject;
    auto_print_ticket(*t, t1, page, [&](const PrintResult&) { called = true; });
    // The page goes before the test waits for anything, so the result finds its receiver gone. The
    // callback must then be skipped, while the snapshot still moves, or the dish would be printed
    // again.
    delete page;
  }
  ASSERT_TRUE(wait_for([&] { return !auto_print_busy(); }));
  EXPECT_FALSE(called);
  EXPECT_TRUE(store->get(id_of(t1)).has_value());
}

// ---------------------------------------------------------------- poller

TEST_F(Kitchen, PollerRunsOnlyForALoggedInRestaurantWithQrCopiesOn) {
  QrKotPoller p(*t);
  EXPECT_EQ(p.timer()->interval(), 25000);
  p.sync();
  EXPECT_FALSE(p.running()) << "kot_auto_qr is off by default";

  t->settings().set("kot_auto_qr", true);
  p.sync();
  EXPECT_TRUE(p.running());
  // A second sync with nothing changed must leave the poller running.
  p.sync();
  EXPECT_TRUE(p.running());

  Json rec = t->bootstrap();
  rec["restaurant"]["enabled"] = false;
  t->set_bootstrap(rec);
  p.sync();
  EXPECT_FALSE(p.running());
  rec["restaurant"]["enabled"] = true;
  t->set_bootstrap(rec);
  p.sync();
  EXPECT_TRUE(p.running());

  p.stop();
  EXPECT_FALSE(p.running());
  // The conditions still hold, so this starts the poller again and gives the cleared session
  // something to stop.
  p.sync();
  t->session().clear();
  p.sync();
  EXPECT_FALSE(p.running());
}

TEST(QrPoller, QrOrdersPrintWithoutAnyoneAtThePc) {
  ShopServer own;  // alerts of its own
  ASSERT_TRUE(own.ok());
  LoopbackPrinter printer;
  QTemporaryDir dir;
  SnapshotStore store(std::filesystem::path(dir.path().toStdString()) / "kot_snapshots.json");
  SnapshotStore* previous = use_store(&store);
  TestCtx t = make_ctx(own.url(), "en");
  ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
  t->settings().update({{"kitchen_printer", "network"},
                        {"kitchen_tcp", "127.0.0.1:" + std::to_string(printer.port())},
                        {"kot_auto_qr", true}});
  store.put(99999, "", {{"p1v0", 1}});  // a ticket billed long ago

  // A staff ticket (no alert) and two guest orders.
  Json tea = {{"manual", true}, {"name", "Tea"}, {"qty", 1}, {"price", 20}};
  Json staff = t->api().ticket_save({{"order_type", "takeaway"}, {"cart", {{"items", Json::array({tea})}}}});
  Json qr1 = t->api().post("qr_order_place.php", {{"table_no", "T3"}});
  Json qr2 = t->api().post("qr_order_place.php", {{"table_no", "T4"}});
  Json qr3 = t->api().post("qr_order_place.php", {{"table_no", "T5"}});
  ASSERT_EQ(text_of(field(qr1, "source")), "qr");

  QrKotPoller poller(*t);
  poller.sync();
  EXPECT_TRUE(poller.running());
  QSignalSpy done(&poller, &QrKotPoller::poll_finished);
  poller.tick();
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  // Three alerts lead to one request for the ticket list, not one for each alert.
  EXPECT_EQ(poller.ticket_fetches(), 1);
  EXPECT_FALSE(store.get(99999).has_value()) << "pruned: no longer open";

  // All three guest orders of the one poll print, in order.
  ASSERT_TRUE(wait_for([&] { return printer.jobs().size() >= 3; }));
  ASSERT_TRUE(wait_for([] { return kot_queue().waiting() == 0; }));
  auto copy_of = [&](const Json& tk) { return escpos_image_job(render_kot(build_model(tk, kot_shop_name(*t)), "en", 58)); };
  EXPECT_EQ(printer.jobs()[0], copy_of(qr1));
  EXPECT_EQ(printer.jobs()[1], copy_of(qr2));
  EXPECT_EQ(printer.jobs()[2], copy_of(qr3));
  for (const Json& q : {qr1, qr2, qr3}) EXPECT_TRUE(store.get(whole_or(field(q, "id"), 0)).has_value());
  // The staff ticket was in the fetched list but no alert named it, so it was neither printed nor
  // recorded.
  EXPECT_FALSE(store.get(whole_or(field(staff, "id"), 0)).has_value());

  // Alerts stay unread: the next poll prints none of them again.
  poller.tick();
  ASSERT_TRUE(wait_for([&] { return done.count() == 2; }));
  settle();
  EXPECT_EQ(printer.jobs().size(), 3u);
  // The store is a local of this test, so the old one must be back in use before it is destroyed.
  use_store(previous);
}

namespace {

// A scripted shop server: alerts and tickets as the test says, each call
// counted; alerts may be answered slowly.
class ScriptedShop {
 public:
  // The handlers run on the server's threads while the test runs on its own. Delays and counters
  // are atomic for that reason; the plain JSON members may only be changed while no request is
  // under way.
  ScriptedShop() {
    http.Get("/api/alerts.php", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the sleep, so a test can see that a request has arrived while its reply is
      // still held back.
      ++alert_calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(alert_delay_ms.load()));
      answer(res, alerts_status, Json{{"items", alerts}});
    });
    http.Get("/api/tickets.php", [this](const httplib::Request&, httplib::Response& res) {
      ++ticket_calls;
      std::this_thread::sleep_for(std::chrono::milliseconds(tickets_delay_ms.load()));
      answer(res, 200, tickets_data.is_null() ? Json{{"tickets", tickets}} : tickets_data);
    });
    port = http.bind_to_any_port("127.0.0.1");
    // The port is bound before the thread starts, so it is known at once, and the constructor
    // returns only when the server is running.
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ScriptedShop() {
    // stop() ends the listening call; without it join() would never return.
    http.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Set before polling starts.
  Json alerts = Json::array();
  Json tickets = Json::array();
  Json tickets_data;  // when set, the whole `data` of the tickets reply
  int alerts_status = 200;
  std::atomic<int> alert_delay_ms{0}, tickets_delay_ms{0};
  std::atomic<int> alert_calls{0}, ticket_calls{0};

 private:
  static void answer(httplib::Response& res, int status, const Json& data) {
    res.status = status;
    Json body = status == 200 ? Json{{"ok", true}, {"data", data}} : Json{{"ok", false}, {"error", "down"}};
    res.set_content(body.dump(), "application/json");
  }
  httplib::Server http;
  int port = 0;
  std::thread thread;
};

// Nobody logs in and sync() is not used here: the tests call tick() themselves, so each poll
// happens exactly when the test wants it.
struct ScriptedPoll : ::testing::Test {
  void SetUp() override {
    t = make_ctx(shop.url(), "en");
    t->settings().update({{"kitchen_printer", "network"}, {"kitchen_tcp", "127.0.0.1:" + std::to_string(printer.port())}});
    previous = use_store(&store);
  }
  void TearDown() override {
    // EXPECT and not ASSERT, so a timeout does not skip putting the shared queue and store back.
    EXPECT_TRUE(wait_for([] { return !auto_print_busy(); }));
    kot_queue().clear();
    use_store(previous);
  }
  void poll_once(QrKotPoller& p) {
    // The spy must exist before the tick, or a signal sent early would be missed.
    QSignalSpy done(&p, &QrKotPoller::poll_finished);
    p.tick();
    ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
    EXPECT_FALSE(p.busy());
  }
  ScriptedShop shop;
  LoopbackPrinter printer;
  QTemporaryDir dir;
  SnapshotStore store{std::filesystem::path(dir.path().toStdString()) / "kot_snapshots.json"};
  SnapshotStore* previous = nullptr;
  TestCtx t;
};

// Tickets differ only in id and source; each holds one Rice, which is the quantity the snapshot
// {"p1v0", 1} stands for.
Json qr_ticket(long long id, const char* source) {
  return Json{{"id", id},
              {"token_no", 4},
              {"source", source},
              {"cart", {{"items", {{{"product_id", 1}, {"name", "Rice"}, {"qty", 1}, {"price", 100}}}}}}};
}

}  // namespace

TEST_F(ScriptedPoll, AlertsWithoutATicketIdFetchNoTickets) {
  shop.alerts = Json::array({{{"id", 1}, {"message", "Reservation at 8"}},
                             {{"id", 2}, {"ticket_id", "abc"}},
                             {{"id", 3}, {"ticket_id", 0}},
                             {{"id", 4}, {"ticket_id", -7}}});
  QrKotPoller p(*t);
  poll_once(p);
  // The four alerts have no ticket id, one that is not a number, zero and a negative one. None
  // names a ticket, so the poll ends after the alerts.
  EXPECT_EQ(shop.alert_calls, 1);
  EXPECT_EQ(shop.ticket_calls, 0);
  EXPECT_EQ(p.ticket_fetches(), 0);
}

TEST_F(ScriptedPoll, AlertForAStaffTicketFetchesButPrintsNothing) {
  shop.alerts = Json::array({{{"id", 1}, {"ticket_id", "5"}}});
  // Tickets 6 and 7 are in the list but no alert names them, and 5 is named but comes from the
  // counter. A print needs both the alert and the source, so nothing comes out.
  shop.tickets = Json::array({qr_ticket(5, "pos"), qr_ticket(6, "qr"), qr_ticket(7, "QR")});
  QrKotPoller p(*t);
  poll_once(p);
  EXPECT_EQ(shop.ticket_calls, 1);
  settle();
  EXPECT_EQ(printer.connections(), 0);
  EXPECT_TRUE(store.content().empty());

  // The same alert list naming the QR ticket prints it, once.
  shop.alerts = Json::array({{{"id", 1}, {"ticket_id", 5}}, {{"id", 2}, {"ticket_id", 6}}, {{"id", 3}, {"ticket_id", 7}}});
  poll_once(p);
  ASSERT_TRUE(printer.wait_jobs(1));
  ASSERT_TRUE(wait_for([] { return !auto_print_busy(); }));
  poll_once(p);
  settle();
  // Of the three named tickets only 6 is printed: 5 has another source, and "QR" of 7 does not
  // match, because the comparison minds upper and lower case. The second poll finds nothing new
  // for 6.
  EXPECT_EQ(printer.jobs().size(), 1u);
  EXPECT_TRUE(store.get(6).has_value());
}

TEST_F(ScriptedPoll, ATickDuringAPollDoesNothing) {
  shop.alert_delay_ms = 400;
  QrKotPoller p(*t);
  QSignalSpy done(&p, &QrKotPoller::poll_finished);
  p.tick();
  EXPECT_TRUE(p.busy());
  p.tick();
  p.tick();
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  // Longer than the 400 ms reply, so a poll wrongly started by the extra ticks would have ended
  // and been counted by now.
  settle(600);
  EXPECT_EQ(done.count(), 1);
  EXPECT_EQ(shop.alert_calls, 1);
}

TEST_F(ScriptedPoll, AServerErrorEndsThePollQuietly) {
  shop.alerts_status = 500;
  QrKotPoller p(*t);
  // poll_once() waits for poll_finished, so this also checks that a failed request ends the poll
  // and clears busy; otherwise no later tick would poll again.
  poll_once(p);
  shop.alerts_status = 200;
  poll_once(p);  // the next tick polls again
  EXPECT_EQ(shop.alert_calls, 2);
}

TEST_F(ScriptedPoll, APollUnderWayAtLogoutPrintsNothing) {
  shop.alerts = Json::array({{{"id", 1}, {"ticket_id", 6}}});
  shop.tickets = Json::array({qr_ticket(6, "qr")});
  // Stopped while waiting for the alerts, then while waiting for the tickets.
  for (bool in_tickets : {false, true}) {
    // The delay goes on the request during which the poll is to be stopped; the other one answers
    // at once.
    shop.alert_delay_ms = in_tickets ? 0 : 300;
    shop.tickets_delay_ms = in_tickets ? 300 : 0;
    // The counter runs on over both rounds, so the arrival of this round's request is seen against
    // its value at the start.
    const int fetches = shop.ticket_calls;
    QrKotPoller p(*t);
    QSignalSpy done(&p, &QrKotPoller::poll_finished);
    p.tick();
    if (in_tickets) {
      ASSERT_TRUE(wait_for([&] { return shop.ticket_calls > fetches; }));
    }
    p.stop();  // logout
    EXPECT_FALSE(p.busy());
    // Outlasts the 300 ms reply, so the late answer has come in by the time the checks run. It
    // must neither print nor report a finished poll.
    settle(700);
    EXPECT_EQ(done.count(), 0) << in_tickets;
    EXPECT_EQ(printer.connections(), 0) << in_tickets;
    EXPECT_EQ(kot_queue().waiting(), 0) << in_tickets;
    EXPECT_TRUE(store.content().empty()) << in_tickets;
  }
}

TEST_F(ScriptedPoll, ATicketsReplyWithoutAWellFormedListPrunesNothing) {
  store.put(6, "", {{"p1v0", 1}});
  store.put(99, "", {{"p1v0", 1}});
  const Json before = store.content();
  // The alert names a ticket, so each poll below really asks for the list.
  shop.alerts = Json::array({{{"id", 1}, {"ticket_id", 6}}});
  for (Json data : {Json::object(), Json{{"tickets", nullptr}}, Json{{"tickets", "none"}}, Json{{"items", {{"a", 1}}}},
                    Json{{"tickets", {6, 7}}}, Json{{"tickets", {qr_ticket(6, "qr"), {{"id", "x"}}}}},
                    Json{{"tickets", {qr_ticket(6, "qr"), {{"source", "qr"}}}}}}) {
    shop.tickets_data = data;
    QrKotPoller p(*t);
    poll_once(p);
    // Read as an empty list, any of these replies would drop the snapshots. A list with one sound
    // ticket and one entry without a usable id is refused as a whole, since 99 could be the entry
    // that cannot be read.
    EXPECT_EQ(store.content(), before) << data.dump();
  }
  // The same through the page that lists open tickets for the counter.
  shop.tickets_data = Json::object();
  TicketsPage page(*t, [](const Json&) {});
  QSignalSpy loaded(&page, &TicketsPage::loaded);
  page.refresh();
  settle(500);
  EXPECT_EQ(loaded.count(), 0) << "a reply without a list is an error, not an empty list";
  EXPECT_EQ(store.content(), before);

  // A sound list prunes: 99 is no longer open.
  shop.tickets_data = Json();
  shop.tickets = Json::array({qr_ticket(6, "pos")});
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  // Ticket 6 now has the source "pos" and keeps its snapshot: pruning asks only whether the ticket
  // is open, not where it came from.
  EXPECT_TRUE(store.get(6).has_value());
  EXPECT_FALSE(store.get(99).has_value());
}

TEST_F(Kitchen, MainWindowSyncsAndStopsItsPoller) {
  MainWindow w(*t);
  ASSERT_NE(w.qr_poller(), nullptr);
  // As a child of the window the poller is deleted with it, so it cannot outlive the window.
  EXPECT_EQ(w.qr_poller()->parent(), &w);
  EXPECT_FALSE(w.qr_poller()->running());
  t->settings().set("kot_auto_qr", true);
  // Changing the setting alone starts nothing; the window has to be told, and then brings the
  // poller in line.
  w.settings_saved();
  EXPECT_TRUE(w.qr_poller()->running());

  Json rec = t->bootstrap();
  rec["restaurant"]["enabled"] = false;
  t->set_bootstrap(rec);
  w.context_refreshed();
  EXPECT_FALSE(w.qr_poller()->running());
  rec["restaurant"]["enabled"] = true;
  t->set_bootstrap(rec);
  w.context_refreshed();
  EXPECT_TRUE(w.qr_poller()->running());

  // The tickets page is the open tickets page; the counter shows copies
  // the kitchen has not received.
  EXPECT_NE(qobject_cast<TicketsPage*>(w.page("tickets")), nullptr);
  EXPECT_NE(w.page("pos")->findChild<KotPendingBar*>(), nullptr);

  // Fetched before the logout so that the same object is checked afterwards; the window, which
  // owns it, lives to the end of the test.
  QrKotPoller* poller = w.qr_poller();
  w.logout();
  EXPECT_FALSE(poller->running());
}
