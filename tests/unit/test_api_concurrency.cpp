// Many overlapping calls from several threads through one API client, as
// the counter makes them (product load, dashboard reload, QR poller, a
// sale), against the shop server on loopback. Built a second time with
// ThreadSanitizer by scripts/test (tests/sanitize), where any data race in
// the transport fails the run.
#include "core/api_client.h"
#include "core/config.h"
#include "shop_server.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kavelo;
using namespace kavelo::test;

TEST(ApiConcurrency, OverlappingCallsFromManyThreadsAllSucceed) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  QTemporaryDir dir;
  Settings settings(std::filesystem::path(dir.path().toStdString()) / "settings.json");
  ASSERT_FALSE(settings.set("server_base", server.url()).has_value());

  ApiClient api(settings);
  Json login = api.login(DEMO_SHOP, OWNER_PIN);
  api.set_token(text_of(field(login, "token")));

  constexpr int THREADS = 8;
  constexpr int ROUNDS = 12;
  std::atomic<int> ok{0};
  std::vector<std::string> failures(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int r = 0; r < ROUNDS; ++r) {
          switch ((t + r) % 4) {
            case 0: EXPECT_TRUE(field(api.bootstrap(), "shop").is_object()); break;
            case 1: EXPECT_FALSE(api.all_products(2).empty()); break;
            case 2: api.customers(""); break;
            case 3: api.alerts(); break;
          }
          ++ok;
        }
      } catch (const ApiError& e) {
        failures[static_cast<size_t>(t)] = e.message + " (" + std::to_string(e.status) + ")";
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], "") << "thread " << t;
  EXPECT_EQ(ok.load(), THREADS * ROUNDS);
  // Idle handles are kept for reuse, never more than the pool's bound.
  EXPECT_GE(api.pooled_handles(), 1);
  EXPECT_LE(api.pooled_handles(), 4);
  // Keep-alive: far fewer connections than calls.
  EXPECT_LT(api.connections_opened(), THREADS * ROUNDS);
}

TEST(ApiConcurrency, UnauthorizedHandlerSeesTheTokenOnce) {
  ShopServer server;
  ASSERT_TRUE(server.ok());
  QTemporaryDir dir;
  Settings settings(std::filesystem::path(dir.path().toStdString()) / "settings.json");
  ASSERT_FALSE(settings.set("server_base", server.url()).has_value());

  ApiClient api(settings);
  std::mutex m;
  std::vector<std::string> seen;
  api.set_unauthorized_handler([&](const std::string& token, const std::string& message) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(token);
    EXPECT_FALSE(message.empty());
  });

  // A wrong PIN is a 401 without a token: not an expired session.
  try {
    api.login(DEMO_SHOP, "0000");
    ADD_FAILURE() << "a wrong PIN logged in";
  } catch (const ApiError& e) {
    EXPECT_FALSE(e.session_expired);
  }
  EXPECT_TRUE(seen.empty());

  api.set_token("revoked-or-never-issued");
  try {
    api.bootstrap();
    ADD_FAILURE() << "an unknown token was accepted";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.status, 401);
    EXPECT_TRUE(e.session_expired);
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "revoked-or-never-issued");
}
