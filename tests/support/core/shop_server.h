// kavelo-server as a child of the test program (Qt Core only, so that
// small test builds can use it too).
#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace kavelo::test {

// Demo shop logins (the shop server's --seed-demo).
inline constexpr const char* DEMO_SHOP = "নবান্ন রেস্তোরাঁ";
inline constexpr const char* DEMO_SHOP_EN = "Nobanno Restaurant";
inline constexpr const char* DEMO_MOBILE = "01711000000";
inline constexpr const char* OWNER_PIN = "1234";
inline constexpr const char* STAFF_PIN = "5678";

// kavelo-server on a free loopback port with a temporary database.
class ShopServer {
 public:
  // `extra` arguments are appended (e.g. {"--seed-products", "20000"}).
  explicit ShopServer(bool seed_demo = true, const QStringList& extra = {});
  ~ShopServer();
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url() const;  // http://127.0.0.1:PORT
  QString db_path() const;
  void stop();

 private:
  QTemporaryDir dir_;
  QProcess proc_;
  int port_ = 0;
};

// One demo shop server for the whole test program, started at first use and
// stopped at its end. A test that changes the shop beyond what the others of
// its program expect starts a ShopServer of its own.
ShopServer& shared_demo_server();

}  // namespace kavelo::test
