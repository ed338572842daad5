// The counter's outbox of sales made while the server could not be reached:
// the file survives a process killed between writing and renaming (the old
// outbox or the new one, never a torn one), numbers stay unique across
// restarts, a refused sale is kept, and which sales may be made offline.
#include "counter/outbox.h"
#include "core/api_client.h"
#include "core/config.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

Json cash_sale(double price) {
  return Json{{"items", Json::array({Json{{"product_id", 7}, {"qty", 1}, {"price", price}}})},
              {"discount", 0},
              {"tax_amount", 0},
              {"points_used", 0},
              {"payment_method", "নগদ"},
              {"paid", price},
              {"tendered", price},
              {"customer_id", 0},
              {"new_customer_name", ""},
              {"new_customer_mobile", ""},
              {"order_type", "retail"},
              {"table_no", ""},
              {"installment", nullptr}};
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OutboxTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  fs::path file() const { return fs::path(dir_.path().toStdString()) / "outbox.json"; }
};

}  // namespace

TEST_F(OutboxTest, KeepsSalesInOrderAcrossARestart) {
  std::string counter;
  {
    Outbox box(file());
    counter = box.counter_code();
    ASSERT_EQ(counter.size(), 2u);
    for (int i = 0; i < 3; ++i) {
      auto added = box.add("rid-" + std::to_string(i), 1000 + i, "করিম", cash_sale(40 + i), 40 + i);
      ASSERT_TRUE(added.entry) << added.error;
      EXPECT_EQ(added.entry->number, i + 1);
      EXPECT_EQ(added.entry->payload["request_id"], "rid-" + std::to_string(i));
      EXPECT_EQ(added.entry->payload["sold_at"], 1000 + i);
    }
    // A second tap on the same sale books nothing new.
    EXPECT_EQ(box.add("rid-1", 2000, "করিম", cash_sale(99), 99).entry->number, 2);
    ASSERT_FALSE(box.remove("rid-0"));
  }
  // The program opens again: what was waiting still waits, in order, and
  // the next number continues after the highest one ever given.
  Outbox again(file());
  EXPECT_EQ(again.counter_code(), counter);
  const auto waiting = again.waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].request_id, "rid-1");
  EXPECT_EQ(waiting[1].request_id, "rid-2");
  EXPECT_EQ(waiting[0].cashier, "করিম");
  EXPECT_EQ(again.oldest_waiting(), 1001);
  ASSERT_FALSE(again.remove("rid-1"));
  ASSERT_FALSE(again.remove("rid-2"));
  Outbox emptied(file());
  EXPECT_EQ(emptied.waiting_count(), 0);
  EXPECT_EQ(emptied.add("rid-3", 1003, "করিম", cash_sale(5), 5).entry->number, 4) << "numbers are never reused";
}

// A sale the server refuses is never dropped: it leaves the waiting list
// for the attention list, with the server's text, and stays there.
TEST_F(OutboxTest, ARefusedSaleStaysWithTheServersText) {
  {
    Outbox box(file());
    box.add("a", 10, "", cash_sale(10), 10);
    box.add("b", 11, "", cash_sale(11), 11);
    ASSERT_FALSE(box.mark_refused("a", "পণ্যটি পাওয়া যায়নি (আইডি 7)।"));
  }
  Outbox box(file());
  ASSERT_EQ(box.waiting().size(), 1u);
  EXPECT_EQ(box.waiting()[0].request_id, "b");
  ASSERT_EQ(box.attention().size(), 1u);
  EXPECT_EQ(box.attention()[0].error, "পণ্যটি পাওয়া যায়নি (আইডি 7)।");
  EXPECT_EQ(box.waiting_count(), 1);
  EXPECT_EQ(box.oldest_waiting(), 11);
}

#ifndef _WIN32
// The process dies (a power cut, a kill) after the new outbox was written
// to its temporary file and before the rename: the next start reads the
// old outbox whole. Without the kill, the new one.
TEST_F(OutboxTest, AKillBetweenWriteAndRenameLeavesTheOldFileOrTheNewOne) {
  {
    Outbox box(file());
    ASSERT_TRUE(box.add("first", 100, "", cash_sale(10), 10).entry);
  }
  const std::string before = file_text(file());

  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed before the rename" : "not killed");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Outbox box(file());
      if (killed) box.set_before_rename([] { ::kill(::getpid(), SIGKILL); });
      // A large sale, so that a torn file would show.
      Json big = cash_sale(20);
      for (int i = 0; i < 2000; ++i) big["items"].push_back(Json{{"product_id", i + 1}, {"qty", 1}, {"price", 1}});
      const bool ok = box.add("second", 200, "", big, 2020).entry.has_value();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (killed) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(file_text(file()), before) << "the old outbox, byte for byte";
      Outbox box(file());
      ASSERT_EQ(box.waiting().size(), 1u);
      EXPECT_EQ(box.waiting()[0].request_id, "first");
      // The next write goes over the half-done temporary file.
      ASSERT_TRUE(box.add("third", 300, "", cash_sale(30), 30).entry);
      EXPECT_EQ(Outbox(file()).waiting().size(), 2u);
      ASSERT_FALSE(box.remove("third"));
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      Outbox box(file());
      ASSERT_EQ(box.waiting().size(), 2u);
      EXPECT_EQ(box.waiting()[1].request_id, "second");
      EXPECT_EQ(box.waiting()[1].payload["items"].size(), 2001u);
    }
  }
}
#endif

// A file this program did not write (damaged, edited by hand) is kept
// aside whole, not written over by the next sale.
TEST_F(OutboxTest, AnUnreadableFileIsKeptAside) {
  std::ofstream(file()) << "{\"sales\": [ {\"request_id\": \"half";
  Outbox box(file());
  ASSERT_FALSE(box.set_aside().empty());
  EXPECT_EQ(file_text(box.set_aside()), "{\"sales\": [ {\"request_id\": \"half");
  ASSERT_TRUE(box.add("next", 5, "", cash_sale(5), 5).entry);
  EXPECT_EQ(file_text(box.set_aside()), "{\"sales\": [ {\"request_id\": \"half");
  EXPECT_TRUE(Outbox(file()).set_aside().empty()) << "the new file reads";
}

// A file that cannot be written books nothing: the sale is not printed as
// booked when it is not on the disk.
TEST_F(OutboxTest, AnUnwritableFileBooksNothing) {
  const fs::path inside_a_file = file() / "outbox.json";
  std::ofstream(file()) << "not a folder";
  Outbox box(inside_a_file);
  auto added = box.add("x", 1, "", cash_sale(1), 1);
  EXPECT_FALSE(added.entry);
  EXPECT_FALSE(added.error.empty());
  EXPECT_EQ(box.waiting_count(), 0);
}

TEST(OfflineSale, OnlyWhatNeedsNothingFromTheServer) {
  struct Case {
    const char* what;
    const char* key;
    Json value;
    double due;
    bool offline;
  };
  const Case cases[] = {
      {"a walk-in cash sale", nullptr, nullptr, 0, true},
      {"another payment method", "payment_method", "বিকাশ", 0, true},
      {"a due", nullptr, nullptr, 10, false},
      {"a customer", "customer_id", 12, 0, false},
      {"a new customer", "new_customer_name", "রহিম", 0, false},
      {"points", "points_used", 50, 0, false},
      {"a ticket to settle", "ticket_id", 4, 0, false},
      {"an installment", "installment", true, 0, false},
  };
  for (const Case& k : cases) {
    Json p = cash_sale(40);
    if (k.key) p[k.key] = k.value;
    EXPECT_EQ(may_sell_offline(p, k.due), k.offline) << k.what;
  }
  // No reply, a time-out (both "__network__" without a status) and a
  // failure on the server's side go offline; a refusal does not.
  EXPECT_TRUE(server_unreachable(NETWORK_ERROR, 0));
  EXPECT_TRUE(server_unreachable(GENERIC_ERROR, 502));
  EXPECT_TRUE(server_unreachable("database locked", 503));
  EXPECT_FALSE(server_unreachable("পর্যাপ্ত স্টক নেই", 409));
  EXPECT_FALSE(server_unreachable(GENERIC_ERROR, 0));
}
