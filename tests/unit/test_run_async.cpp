/*
 * Runs jobs in the background through run_async and run_bg and checks what reaches the test's own
 * thread. Each test passes a receiver QObject, a job and callbacks, then turns the Qt event loop
 * with qWaitFor until a callback has set a local the test watches. Sleeps inside the jobs fix the
 * order in which they end. A short further wait gives a repeated or unwanted delivery time to show
 * before the counts are compared.
 */
#include "widgets/ui_common.h"

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kavelo;
using namespace std::chrono_literals;

TEST(RunAsync, CallbacksArriveInCompletionOrderOnThisThread) {
  QObject receiver;
  std::vector<std::string> order;
  auto main_thread = std::this_thread::get_id();
  bool wrong_thread = false;
  auto ok = [&](std::string s) {
    wrong_thread |= std::this_thread::get_id() != main_thread;
    order.push_back(s);
  };
  auto err = [&](const std::string& m, int status) { order.push_back(m + ":" + std::to_string(status)); };
  // The sleeps order the results unlike the starts: 10 ms, 60 ms, 100 ms, then 150 ms for this
  // job, which is started first and arrives last.
  run_async(&receiver, [] { std::this_thread::sleep_for(150ms); return std::string("slow"); }, ok, err);
  run_async(&receiver, [] { std::this_thread::sleep_for(10ms); return std::string("fast"); }, ok, err);
  run_async(&receiver, []() -> std::string { std::this_thread::sleep_for(60ms); throw ApiError{"refused", 409}; }, ok, err);
  // An exception that is not an ApiError reaches err as "__generic__" with status 0, so "boom" is
  // not passed on; the ApiError above keeps its text and its 409.
  run_async(&receiver, []() -> std::string { std::this_thread::sleep_for(100ms); throw std::runtime_error("boom"); }, ok, err);
  ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 4; }, 5000));
  QTest::qWait(50);  // nothing arrives twice
  EXPECT_EQ(order, (std::vector<std::string>{"fast", "refused:409", "__generic__:0", "slow"}));
  EXPECT_FALSE(wrong_thread);
}

TEST(RunAsync, NoDeliveryAfterTheReceiverIsGone) {
  int delivered = 0;
  auto* receiver = new QObject;
  run_async(receiver, [] { std::this_thread::sleep_for(50ms); return 1; }, [&](int) { ++delivered; },
            [&](const std::string&, int) { ++delivered; });
  // Deleted while its job still sleeps for 50 ms. The job for `alive` takes 100 ms, so once that
  // one has arrived the first has had its time.
  delete receiver;
  QObject alive;
  bool other_done = false;
  run_async(&alive, [] { std::this_thread::sleep_for(100ms); return 2; }, [&](int) { other_done = true; },
            [](const std::string&, int) {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return other_done; }, 5000));
  QTest::qWait(20);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(inflight_jobs(), 0);
}

TEST(RunBg, FailureGivesAnAbsentResult) {
  QObject receiver;
  // The outer optional tells whether the callback ran, the inner one whether the job gave a value.
  std::optional<std::optional<int>> got;
  run_bg(&receiver, []() -> int { throw std::runtime_error("printer on fire"); },
         [&](std::optional<int> r) { got = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
  EXPECT_FALSE(got->has_value());
  std::optional<int> value;
  run_bg(&receiver, [] { return 5; }, [&](std::optional<int> r) { value = r; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return value.has_value(); }, 5000));
  EXPECT_EQ(*value, 5);
}

TEST(RunAsync, ACallbackThatThrowsIsCaughtAndReported) {
  QObject receiver;
  std::vector<QObject*> reported;
  set_delivery_failure_handler([&](QObject* r) { reported.push_back(r); });
  int later = 0;
  run_async(&receiver, [] { return 1; }, [](int) { throw std::runtime_error("page code failed"); },
            [](const std::string&, int) {});
  // Here the error callback throws, and an int at that, so catching std::exception alone would not
  // be enough.
  run_async(&receiver, []() -> int { throw ApiError{"refused", 409}; }, [](int) {},
            [](const std::string&, int) { throw 42; });
  run_bg(&receiver, [] { return 3; }, [](std::optional<int>) { throw std::logic_error("print callback"); });
  run_async(&receiver, [] { std::this_thread::sleep_for(50ms); return 2; }, [&](int v) { later = v; },
            [](const std::string&, int) {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return later == 2; }, 5000));  // deliveries go on
  // The handler captures the local `reported` by reference and must not outlive this test.
  set_delivery_failure_handler(nullptr);
  EXPECT_EQ(reported, (std::vector<QObject*>{&receiver, &receiver, &receiver}));
}

TEST(RunAsync, AnExpiredSessionSilencesThePageErrorPath) {
  QObject receiver;
  int errors = 0;
  bool done = false;
  // The two errors share status 401 and differ in the last member: true keeps err from being
  // called, false lets it through, so errors ends at 1.
  run_async(&receiver, []() -> int { throw ApiError{"session ended", 401, true}; }, [](int) {},
            [&](const std::string&, int) { ++errors; });
  run_async(&receiver, []() -> int { throw ApiError{"wrong PIN", 401, false}; }, [](int) {},
            [&](const std::string&, int) { ++errors, done = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
  QTest::qWait(20);
  EXPECT_EQ(errors, 1);
}
