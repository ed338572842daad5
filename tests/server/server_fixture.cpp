/*
 * Runs a shop server inside the test process on a fresh, seeded database and talks to it over HTTP
 * or a bare TCP socket. SetUp picks the database (a file in a temporary directory, or a copy of a
 * PostgreSQL template), seeds it, starts the server and connects a client. The request helpers
 * turn answers into a Reply, while the lookup helpers read rows straight from the database.
 * TearDown checks the ledger, then lets go of client, server, database and directory in that
 * order.
 */
#include "server_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "admin/backup.h"
#include "ledger/ledger.h"
#include "seed.h"
#include "store/dialect.h"

namespace kavelo::server::testing {

namespace fs = std::filesystem;

bool testing_on_postgres() {
  const char* env = std::getenv("KAVELO_TEST_DB");
  return env && store::is_postgres_uri(env);
}

// The name goes last, because drop_test_database cuts it off the end again. A URI without a query
// gets "?dbname=kt_1_1", one that has a query gets "&dbname=kt_1_1".
static std::string with_dbname(const std::string& uri, const std::string& name) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name;
}

// The template every test database is copied from: the schema of this
// server, set up once per cluster (the first test process to come makes it
// while the others wait on a lock).
static std::string schema_template(Conn& admin, const std::string& admin_uri) {
  // Named after the schema's version and the shop's functions, so a cluster
  // kept between runs never hands out a template of older code.
  char tag[20];
  // The mask keeps 32 bits of the hash, so the tag is exactly 8 hex digits. The whole name is then
  // lower-case letters, digits and underscores and needs no quoting in SQL.
  std::snprintf(tag, sizeof tag, "%08zx", std::hash<std::string>{}(store::postgres_functions()) & 0xffffffffu);
  const std::string tpl = "kavelo_tpl_" + std::to_string(schema_version()) + "_" + tag;
  // The template flag is set as the last step of the build, so a database left half made does not
  // count as present.
  const std::string exists = "SELECT COUNT(*) FROM pg_database WHERE datname = '" + tpl + "' AND datistemplate";
  if (admin.scalar_int(exists) == 1) return tpl;
  // The lock belongs to this connection's session, so PostgreSQL also releases it if the process
  // dies during the build. The check is repeated below because another process may have finished
  // the template during the wait.
  admin.exec("SELECT pg_advisory_lock(7301)");
  if (admin.scalar_int(exists) == 0) {
    // Clears what an interrupted build left under this name, which would make CREATE DATABASE
    // fail.
    admin.exec("DROP DATABASE IF EXISTS " + tpl);
    // template0 is the pristine one; template1 could carry objects added to this cluster.
    admin.exec("CREATE DATABASE " + tpl + " TEMPLATE template0");
    { Db db(with_dbname(admin_uri, tpl), shop_schema_hooks()); }
    // Publishes the template. The block above has already ended its Db, which matters because
    // PostgreSQL refuses to copy a database that other sessions are connected to.
    admin.exec("ALTER DATABASE " + tpl + " IS_TEMPLATE true");
  }
  admin.exec("SELECT pg_advisory_unlock(7301)");
  return tpl;
}

// Gives a path inside `dir` or a PostgreSQL URI. The file is only named here, while the PostgreSQL
// database exists on return and has to go back through drop_test_database.
std::string test_database(const std::string& dir) {
  if (!testing_on_postgres()) return dir + "/shop.db";
  const std::string admin_uri = std::getenv("KAVELO_TEST_DB");
  static std::atomic<int> made{0};
  // The process id keeps parallel test processes apart and the counter keeps tests of one process
  // apart: the third database of process 4120 is kt_4120_3.
  const std::string name = "kt_" + std::to_string(::getpid()) + "_" + std::to_string(++made);
  Conn admin(admin_uri);
  const std::string tpl = schema_template(admin, admin_uri);
  admin.exec("CREATE DATABASE " + name + " TEMPLATE " + tpl);
  return with_dbname(admin_uri, name);
}

void drop_test_database(const std::string& target) {
  if (!store::is_postgres_uri(target)) return;
  // Searches from the end, so a dbname already in the admin URI is not taken for the test's own.
  const std::size_t at = target.rfind("dbname=");
  if (at == std::string::npos) return;
  // Connects through the admin URI, since a session cannot drop the database it is connected to.
  Conn admin(std::getenv("KAVELO_TEST_DB"));
  // The 7 skips "dbname=". FORCE ends sessions still open on the database, which would otherwise
  // block the drop.
  admin.exec("DROP DATABASE IF EXISTS " + target.substr(at + 7) + " WITH (FORCE)");
}

// A failed ASSERT leaves SetUp at once and GoogleTest still runs TearDown, so the later members
// may be unset there.
void ServerTest::SetUp() {
  char tmpl[] = "/tmp/kavelo-server-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  ASSERT_NE(d, nullptr);
  dir_ = d;
  db_path_ = test_database(dir_);
  ServerOptions o;
  o.db_path = db_path_;
  o.host = "127.0.0.1";
  // Port 0 lets the system choose a free port, so tests can run side by side; start() returns the
  // chosen one.
  o.port = 0;
  o.quiet = true;
  // A shop in PostgreSQL has no folder of its own: its backups go to the test's.
  if (testing_on_postgres()) o.backup_dir = dir_ + "/backups";
  // Comes after the defaults and before the server is built, so a test's changes win and take
  // effect.
  adjust(o);
  server_ = std::make_unique<ShopServer>(o);
  {
    auto c = server_->db().acquire();
    ASSERT_TRUE(seed_demo(*c));
  }
  int port = server_->start();
  ASSERT_GT(port, 0);
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
  client_->set_keep_alive(true);
  client_->set_read_timeout(30);
}

std::vector<std::string> ServerTest::ledger_diffs() {
  auto c = conn();
  return ledger::check_ledger(*c);
}

void ServerTest::TearDown() {
  // Must run while the server still exists. It is skipped when SetUp never got as far as a server,
  // or when a fatal failure stopped the test partway.
  if (check_ledger_at_end_ && server_ && !HasFatalFailure()) {
    std::string listed;
    for (const auto& d : ledger_diffs()) listed += "\n  " + d;
    EXPECT_TRUE(listed.empty()) << "the ledger disagrees with the figures:" << listed;
  }
  // The client goes first, then the server with its database connections, and only then the
  // database and the directory that may hold it.
  client_.reset();
  if (server_) server_->stop();
  server_.reset();
  if (!db_path_.empty()) drop_test_database(db_path_);
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

static Reply to_reply(const httplib::Result& r) {
  Reply out;
  // Without an answer there is no status or body: the test is marked failed and the caller gets a
  // default Reply.
  if (!r) {
    ADD_FAILURE() << "no reply: " << httplib::to_string(r.error());
    return out;
  }
  out.status = r->status;
  out.raw = r->body;
  // Parsing with exceptions off gives a discarded value for text that is not JSON. It becomes null
  // below, and `raw` still holds the text.
  out.body = Json::parse(r->body, nullptr, false);
  if (out.body.is_discarded()) out.body = nullptr;
  return out;
}

static httplib::Headers headers_for(const std::string& token) {
  httplib::Headers h{{"Accept", "application/json"}};
  // An empty token sends no Authorization header at all, which makes the request anonymous.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  return h;
}

Reply ServerTest::get(const std::string& endpoint, const httplib::Params& params, const std::string& token) {
  return to_reply(client_->Get("/api/" + endpoint, params, headers_for(token)));
}

Reply ServerTest::post(const std::string& endpoint, const Json& body, const std::string& token) {
  return post_raw(endpoint, body.dump(), token);
}

// Sends the body untouched but still labelled as JSON, so malformed JSON can be posted too.
Reply ServerTest::post_raw(const std::string& endpoint, const std::string& body, const std::string& token) {
  return to_reply(client_->Post("/api/" + endpoint, headers_for(token), body, "application/json"));
}

Reply ServerTest::post_multipart(const std::string& endpoint, const httplib::MultipartFormDataItems& items,
                                 const std::string& token) {
  auto res = client_->Post("/api/" + endpoint, headers_for(token), items);
  // Unlike the other helpers, a missing answer is not recorded as a failure here; the caller sees
  // a default Reply and has to judge it.
  return res ? to_reply(res) : Reply{};
}

Reply ServerTest::send(const std::string& method, const std::string& endpoint, const std::string& token) {
  httplib::Request req;
  req.method = method;
  req.path = "/api/" + endpoint;
  req.headers = headers_for(token);
  if (method != "GET" && method != "HEAD") {
    req.body = "{}";
    req.set_header("Content-Type", "application/json");
  }
  return to_reply(client_->send(req));
}

std::string ServerTest::login(const std::string& identifier, const std::string& pin) {
  Reply r = post("login.php", Json{{"identifier", identifier}, {"pin", pin}, {"device_name", "Kavelo Desktop (Windows)"}});
  EXPECT_EQ(r.status, 200) << r.raw;
  if (!r.ok()) return {};
  std::string token = r.data().value("token", std::string());
  EXPECT_FALSE(token.empty());
  return token;
}

const std::string& ServerTest::owner() {
  // Logs in on first use and keeps the token for this fixture. A failed login leaves it empty, so
  // the next call tries again.
  if (owner_token_.empty()) owner_token_ = login("নবান্ন রেস্তোরাঁ", "1234");
  return owner_token_;
}

const std::string& ServerTest::staff() {
  if (staff_token_.empty()) staff_token_ = login("নবান্ন রেস্তোরাঁ", "5678");
  return staff_token_;
}

std::int64_t ServerTest::product_id(const std::string& name_en) {
  auto c = conn();
  Stmt st(*c, "SELECT id FROM products WHERE name_en = ?");
  st.with(name_en);
  EXPECT_TRUE(st.step()) << name_en;
  return st.i64(0);
}

std::int64_t ServerTest::variant_id(const std::string& name) {
  auto c = conn();
  Stmt st(*c, "SELECT id FROM variants WHERE name = ?");
  st.with(name);
  EXPECT_TRUE(st.step()) << name;
  return st.i64(0);
}

std::int64_t ServerTest::customer_id(const std::string& mobile) {
  auto c = conn();
  Stmt st(*c, "SELECT id FROM customers WHERE mobile = ?");
  st.with(mobile);
  EXPECT_TRUE(st.step()) << mobile;
  return st.i64(0);
}

double ServerTest::product_stock(std::int64_t id) {
  auto c = conn();
  Stmt st(*c, "SELECT stock FROM products WHERE id = ?");
  st.with(id);
  EXPECT_TRUE(st.step());
  return st.dbl(0);
}

double ServerTest::variant_stock(std::int64_t id) {
  auto c = conn();
  Stmt st(*c, "SELECT stock FROM variants WHERE id = ?");
  st.with(id);
  EXPECT_TRUE(st.step());
  return st.dbl(0);
}

double ServerTest::customer_balance(std::int64_t id) {
  auto c = conn();
  Stmt st(*c, "SELECT balance FROM customers WHERE id = ?");
  st.with(id);
  EXPECT_TRUE(st.step());
  return st.dbl(0);
}

std::int64_t ServerTest::customer_points(std::int64_t id) {
  auto c = conn();
  Stmt st(*c, "SELECT points_balance FROM customers WHERE id = ?");
  st.with(id);
  EXPECT_TRUE(st.step());
  return st.i64(0);
}

std::int64_t ServerTest::count(const std::string& sql) {
  auto c = conn();
  return c->scalar_int(sql);
}

// Every field has a neutral value, with 0 for no customer and cash as the payment method; a test
// overwrites just what it is about.
Json sale_payload(const Json& items) {
  Json p = Json::object();
  p["items"] = items;
  p["discount"] = 0;
  p["tax_amount"] = 0;
  p["points_used"] = 0;
  p["payment_method"] = "নগদ";
  p["paid"] = 0;
  p["tendered"] = 0;
  p["customer_id"] = 0;
  p["new_customer_name"] = "";
  p["new_customer_mobile"] = "";
  p["order_type"] = "retail";
  p["table_no"] = "";
  p["installment"] = nullptr;
  return p;
}

RawSocket::RawSocket(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect leaves fd_ at -1, the mark the destructor checks before closing.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawSocket::RawSocket(int port, const std::string& from) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
                   ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                   ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawSocket::~RawSocket() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawSocket::send(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the peer into an error return instead of a SIGPIPE that would end the test
    // process.
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Collects until the time is up or the peer closes, so on a connection kept open it takes the full
// `ms`. Bytes that reply() set aside in pending_ are not included.
std::string RawSocket::receive(int ms) {
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // Recomputed from one fixed deadline, so a peer that sends byte by byte cannot stretch the
    // wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Returns one whole reply, or whatever has come when time runs out or the connection ends.
std::string RawSocket::reply(int ms) {
  // Replies to pipelined requests may arrive in one read: what follows the
  // first whole reply is kept for the next call.
  std::string out = std::move(pending_);
  pending_.clear();
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::size_t head = out.find("\r\n\r\n");
    if (head != std::string::npos) {
      std::size_t length = 0;
      std::size_t cl = out.find("Content-Length: ");
      // The header must lie before the blank line, so the same words in a body do not count; 16 is
      // the length of "Content-Length: ". Without the header the length stays 0 and the reply ends
      // at the blank line.
      if (cl != std::string::npos && cl < head) length = std::strtoul(out.c_str() + cl + 16, nullptr, 10);
      // With the blank line at 60 and a length of 20, the reply ends at 84; of 100 bytes read, the
      // last 16 go to pending_.
      const std::size_t end = head + 4 + length;
      if (out.size() >= end) {
        pending_ = out.substr(end);
        out.resize(end);
        return out;
      }
    }
    // The clock is checked after the buffer, so a reply already held in pending_ is returned
    // without reading the socket.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Reads and discards what still arrives until recv reports the end or an error. False means the
// connection was still open when time ran out.
bool RawSocket::closed_by_server(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

bool RawSocket::readable(int ms) const {
  pollfd p{fd_, POLLIN, 0};
  // Consumes nothing. A closed connection also counts as readable, because poll reports the end of
  // the stream.
  return ::poll(&p, 1, ms) > 0;
}

int reply_status(const std::string& raw) {
  if (raw.rfind("HTTP/1.", 0) != 0 || raw.size() < 12) return 0;
  // In "HTTP/1.1 200 OK" the status starts at index 9, and 12 characters are the least that hold
  // all three digits.
  return std::atoi(raw.c_str() + 9);
}

Json reply_body(const std::string& raw) {
  std::size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return nullptr;
  // Without a Content-Length the body is all that follows the blank line; with one, bytes of a
  // further reply are cut off.
  std::size_t length = std::string::npos;
  std::size_t cl = raw.find("Content-Length: ");
  if (cl != std::string::npos && cl < at) length = std::strtoul(raw.c_str() + cl + 16, nullptr, 10);
  Json j = Json::parse(raw.substr(at + 4, length), nullptr, false);
  return j.is_discarded() ? Json(nullptr) : j;
}

// The kernel gives the figure in kB, so "VmRSS: 51200 kB" returns 50. Server and test share the
// process, so it covers both.
double rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

// The highest resident size since the process began or since the last reset_peak_rss, which is
// called first to measure a single step.
double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

void reset_peak_rss() {
  // Linux sets the peak back to the present size on "5".
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace kavelo::server::testing
