// The login token in the desktop keyring (Secret Service). scripts/test
// runs the suite inside a private D-Bus session with gnome-keyring.
#include "core/config.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using namespace kavelo;

TEST(Keyring, TokenSurvivesARestartAndNeverTouchesTheFile) {
  auto probe = make_keychain_store();
  if (!probe->read().has_value())
    GTEST_SKIP() << "no Secret Service reachable (run through scripts/test, which starts gnome-keyring)";
  QTemporaryDir dir;
  std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "session.json";
  {
    Session s(file, make_keychain_store());
    ASSERT_FALSE(s.save("keyring-token-42", Json{{"name", "u"}}, Json::object()).has_value());
    EXPECT_FALSE(s.token_in_memory_only());
  }
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().find("keyring-token-42"), std::string::npos);
  // The program reads and deletes the stored login on worker threads: the
  // keyring may wait on another process.
  Session again(file, make_keychain_store());
  EXPECT_TRUE(again.token_pending());
  std::string token;
  std::thread([&] { token = again.read_stored_token(); }).join();
  EXPECT_EQ(token, "keyring-token-42");
  again.adopt_token(token);
  again.forget();
  std::thread([&] { again.erase(); }).join();
  EXPECT_EQ(make_keychain_store()->read().value_or("?"), "");
  EXPECT_FALSE(Session(file, make_keychain_store()).token_pending());
}
