// A shop server with the demo shop on a temporary database, started in this
// process on a free loopback port, and a plain HTTP client to talk to it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "store/db.h"
#include "http/shop_server.h"
#include "base/util.h"

namespace kavelo::server::testing {

struct Reply {
  int status = 0;
  Json body;        // the parsed envelope (null when the body was not JSON)
  std::string raw;  // the body as received

  bool ok() const { return body.is_object() && body.value("ok", false) == true; }
  const Json& data() const { return body.at("data"); }
  std::string error() const { return body.is_object() ? body.value("error", std::string()) : std::string(); }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Lets a test suite change the server's options before it starts.
  virtual void adjust(ServerOptions&) {}

  // POST login.php; fails the test unless a token comes back.
  std::string login(const std::string& identifier, const std::string& pin);
  const std::string& owner();  // token of the demo owner (logged in once per test)
  const std::string& staff();  // token of the demo staff member

  Reply get(const std::string& endpoint, const httplib::Params& params = {}, const std::string& token = "");
  Reply post(const std::string& endpoint, const Json& body, const std::string& token = "");
  Reply post_raw(const std::string& endpoint, const std::string& body, const std::string& token = "");
  Reply send(const std::string& method, const std::string& endpoint, const std::string& token = "");
  // A multipart POST (file parts and form fields). No reply at all (a refused
  // upload may end the connection) gives an empty Reply, status 0, without
  // failing the test.
  Reply post_multipart(const std::string& endpoint, const httplib::MultipartFormDataItems& items,
                       const std::string& token);

  // Direct look into the database (a connection of the server's pool).
  Db::Lease conn() { return server_->db().acquire(); }
  std::int64_t product_id(const std::string& name_en);
  std::int64_t variant_id(const std::string& name);
  std::int64_t customer_id(const std::string& mobile);
  double product_stock(std::int64_t id);
  double variant_stock(std::int64_t id);
  double customer_balance(std::int64_t id);
  std::int64_t customer_points(std::int64_t id);
  std::int64_t count(const std::string& sql);

  // Every difference the ledger checker finds between the shop's figures
  // and its journal (empty when they agree).
  std::vector<std::string> ledger_diffs();
  // Money tests set this: TearDown then runs the ledger checker and fails
  // the test on any difference.
  bool check_ledger_at_end_ = false;

  std::string dir_;
  std::string db_path_;  // the shop's database: a file in dir_, or a PostgreSQL address
  std::unique_ptr<ShopServer> server_;
  std::unique_ptr<httplib::Client> client_;
  std::string owner_token_, staff_token_;
};

// The database of one test: an SQLite file in the test's folder, or, when
// KAVELO_TEST_DB holds the address of a PostgreSQL cluster
// (postgresql:///postgres?host=/tmp/...&user=postgres, see
// scripts/pg-test-cluster), a database of its own there, made from a template
// that holds the schema. drop_test_database() removes it again.
std::string test_database(const std::string& dir);
void drop_test_database(const std::string& target);
bool testing_on_postgres();

// A sale payload as the counter builds it, for the given items.
Json sale_payload(const Json& items);

// A plain TCP connection to the server, for requests no HTTP client would send.
class RawSocket {
 public:
  explicit RawSocket(int port);
  // Connected from a given local address (127.0.0.2, 127.0.0.3, ...: every
  // 127/8 address is the loopback), as a client of another machine.
  RawSocket(int port, const std::string& from);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Whatever arrives until the peer closes or `ms` pass.
  std::string receive(int ms);
  // One whole HTTP reply (headers and Content-Length body); what arrived so
  // far when the peer closes or `ms` pass first. Bytes of a following reply
  // that came in the same read are kept for the next call.
  std::string reply(int ms);
  // True once the server has closed the connection (waits up to `ms`).
  bool closed_by_server(int ms);
  // True when something (bytes or the end) can be read within `ms` (0: now).
  bool readable(int ms) const;

 private:
  int fd_ = -1;
  std::string pending_;
};

// The status of a raw HTTP reply ("HTTP/1.1 413 ..."), 0 when there is none.
int reply_status(const std::string& raw);
// The body of a raw HTTP reply parsed as JSON (null when it is not JSON).
Json reply_body(const std::string& raw);

// Resident memory of this process, in MB.
double rss_mb();
// The peak of it since the last reset_peak_rss(), in MB.
double peak_rss_mb();
void reset_peak_rss();

}  // namespace kavelo::server::testing
