// The API client against a small HTTP server inside the test on loopback.
#include "core/api_client.h"
#include "core/config.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace kavelo;

namespace {

// What the server received in its latest request. has_q is kept apart from query_q because httplib
// returns an empty string both for a missing parameter and for an empty one.
struct Seen {
  std::string method, path, query_q, accept, auth, content_type, body;
  bool has_q = false;
  std::map<std::string, std::string> params;
};

// An HTTP server on its own thread. The test sets the next answer with reply(), makes a client
// call, then inspects last(); the mutex guards the data that the test and the handler threads
// share.
class Peer {
 public:
  Peer() {
    server.Get(R"(/api/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    server.Post(R"(/api/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    // Binding comes before the thread starts, so the port is known at once. The loop below then
    // waits until the server is running, so that a test's first call cannot come too early.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~Peer() {
    // stop() makes listen_after_bind() return; without it join() would block forever.
    server.stop();
    thread.join();
  }
  void reply(int status, std::string body, std::string type = "application/json") {
    std::lock_guard<std::mutex> lock(m);
    next_status = status;
    next_body = std::move(body);
    next_type = std::move(type);
  }
  Seen last() {
    std::lock_guard<std::mutex> lock(m);
    return seen;
  }
  // When set, it answers in place of the stored reply. It is read without the lock, so set it
  // before making the calls it should serve.
  std::function<void(const httplib::Request&, httplib::Response&)> custom;
  httplib::Server server;
  int port = 0;
  std::atomic<int> requests{0};

 private:
  void handle(const httplib::Request& req, httplib::Response& res) {
    ++requests;
    {
      std::lock_guard<std::mutex> lock(m);
      seen = Seen{req.method, req.path, req.get_param_value("q"), req.get_header_value("Accept"),
                  req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body,
                  req.has_param("q"), {}};
      for (const auto& [k, v] : req.params) seen.params[k] = v;
    }
    // The request has been recorded and the lock released by now, so a custom handler may take its
    // time or call last() without a deadlock.
    if (custom) return custom(req, res);
    std::lock_guard<std::mutex> lock(m);
    res.status = next_status;
    res.set_content(next_body, next_type.c_str());
  }
  std::mutex m;
  Seen seen;
  int next_status = 200;
  std::string next_body = R"({"ok": true, "data": {}})";
  std::string next_type = "application/json";
  std::thread thread;
};

// Members are destroyed in reverse order: the API client goes before the settings it was built on,
// and the folder goes last.
struct Client {
  QTemporaryDir dir;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<ApiClient> api;
  explicit Client(int port, std::string token = "tok") {
    settings = std::make_unique<Settings>(std::filesystem::path(dir.path().toStdString()) / "settings.json");
    settings->set("server_base", "http://127.0.0.1:" + std::to_string(port));
    api = std::make_unique<ApiClient>(*settings, token);
  }
};

ApiError fails(const std::function<void()>& call) {
  try {
    call();
  } catch (const ApiError& e) {
    return e;
  }
  // A non-fatal failure: the test is marked as failed and goes on with a default ApiError.
  ADD_FAILURE() << "the call did not fail";
  return {};
}

}  // namespace

TEST(Envelope, ReplyRules) {
  Peer peer;
  Client c(peer.port);
  // The `ok` field decides and not the HTTP status: a 500 with `ok` true is still a success.
  peer.reply(500, R"({"ok": true, "data": {"x": 1}})");
  EXPECT_EQ(c.api->get("a.php")["x"], 1);

  // Callers can rely on an object: a `data` that is a list, or is missing as in the next case,
  // becomes an empty one. That next case also shows that the text "yes" counts as true for `ok`.
  peer.reply(200, R"({"ok": true, "data": [1, 2]})");
  EXPECT_EQ(c.api->get("a.php"), Json::object());

  peer.reply(200, R"({"ok": "yes"})");
  EXPECT_EQ(c.api->get("a.php"), Json::object());

  // A refusal without a text gets the generic message but keeps its HTTP status, here 200.
  peer.reply(200, R"({"ok": false})");
  ApiError e = fails([&] { c.api->get("a.php"); });
  EXPECT_EQ(e.message, GENERIC_ERROR);
  EXPECT_EQ(e.status, 200);

  peer.reply(403, R"({"ok": false, "error": "অনুমতি নেই"})");
  e = fails([&] { c.api->post("a.php", Json::object()); });
  EXPECT_EQ(e.message, "অনুমতি নেই");
  EXPECT_EQ(e.status, 403);

  // A body that is not JSON, such as a proxy's error page, must not reach the user as text; only
  // the status 502 survives.
  peer.reply(502, "<html><body>Bad gateway</body></html>", "text/html");
  e = fails([&] { c.api->get("a.php"); });
  EXPECT_EQ(e.message, GENERIC_ERROR);
  EXPECT_EQ(e.status, 502);

  // Valid JSON, but a list at the top level is no envelope, whatever it contains.
  peer.reply(200, R"([{"ok": true}])");
  e = fails([&] { c.api->get("a.php"); });
  EXPECT_EQ(e.message, GENERIC_ERROR);
}

TEST(Envelope, NoServerIsANetworkError) {
  // The peer's destructor closes its socket at the end of the block, leaving a port number where
  // nothing listens. Status 0 marks a failure without an HTTP reply.
  int port;
  {
    Peer closed;
    port = closed.port;
  }
  Client c(port);
  ApiError e = fails([&] { c.api->bootstrap(); });
  EXPECT_EQ(e.message, NETWORK_ERROR);
  EXPECT_EQ(e.status, 0);
  EXPECT_NO_THROW(c.api->logout());  // logout swallows every failure
}

TEST(Requests, HeadersQueryAndBody) {
  Peer peer;
  Client c(peer.port, "abc123");
  c.api->products_page(2, "চাল & ডাল", "");
  Seen s = peer.last();
  EXPECT_EQ(s.method, "GET");
  EXPECT_EQ(s.path, "/api/products.php");
  EXPECT_EQ(s.accept, "application/json");
  EXPECT_EQ(s.auth, "Bearer abc123");
  EXPECT_EQ(s.params["page"], "2");
  EXPECT_EQ(s.params["q"], "চাল & ডাল");
  // An empty category is left out of the query altogether, not sent as an empty value.
  EXPECT_EQ(s.params.count("category"), 0u);

  c.api->customers("");
  EXPECT_FALSE(peer.last().has_q);
  EXPECT_TRUE(peer.last().params.empty());

  // The PIN must arrive exactly as typed, spaces included; the client does not trim it.
  c.api->login("দোকান", " 12 34 ");
  s = peer.last();
  EXPECT_EQ(s.method, "POST");
  EXPECT_NE(s.content_type.find("application/json"), std::string::npos);
  Json body = Json::parse(s.body);
  EXPECT_EQ(body["identifier"], "দোকান");
  EXPECT_EQ(body["pin"], " 12 34 ");
  EXPECT_EQ(body["device_name"], device_name());

  c.api->set_token("");
  // The text "yes" goes out as the number 1. The whole body is compared, so no other field may
  // slip in.
  c.api->kitchen_done(7, "yes");
  s = peer.last();
  EXPECT_EQ(s.auth, "");
  EXPECT_EQ(Json::parse(s.body), Json::parse(R"({"ticket_id": 7, "done": 1})"));
}

// Tickets are looked up under `tickets` first and `items` second: the first reply has one entry
// under `items`, and the later one with both keys gives the two tickets and not the single item.
TEST(Requests, ListReadersAndTicketsFallback) {
  Peer peer;
  Client c(peer.port);
  peer.reply(200, R"({"ok": true, "data": {"items": [{"id": 1}]}})");
  EXPECT_EQ(c.api->tickets().size(), 1u);
  EXPECT_EQ(c.api->customers("x").size(), 1u);
  peer.reply(200, R"({"ok": true, "data": {"tickets": [{"id": 1}, {"id": 2}], "items": [{"id": 3}]}})");
  EXPECT_EQ(c.api->tickets().size(), 2u);
  // An empty list that is present is a real answer and gives no error.
  peer.reply(200, R"({"ok": true, "data": {"tickets": []}})");
  EXPECT_TRUE(c.api->tickets().empty());
  // A reply without a ticket list is an error, never "no open tickets".
  for (const char* data : {R"({})", R"({"tickets": null, "items": {}})", R"({"tickets": "none"})"}) {
    peer.reply(200, std::string(R"({"ok": true, "data": )") + data + "}");
    EXPECT_THROW(c.api->tickets(), ApiError) << data;
  }
  // Alerts are more lenient than tickets: the same empty data simply reads as no alerts.
  peer.reply(200, R"({"ok": true, "data": {}})");
  EXPECT_TRUE(c.api->alerts().empty());
}

TEST(AllProducts, StopsAtTheLastPageOrSixtyPages) {
  Peer peer;
  // The handler reports more pages while page < pages_left. With 100 the client is still told to
  // go on at page 60, so its cap of 60 ends the loop with 60 products. With 3, page 3 answers
  // has_more false and the list is complete. It is atomic because the server's threads read it.
  std::atomic<int> pages_left{100};
  peer.custom = [&](const httplib::Request& req, httplib::Response& res) {
    int page = std::stoi(req.get_param_value("page"));
    Json data = {{"items", Json::array({{{"id", page}}})},
                 {"categories", page == 1 ? Json::array({"খাবার"}) : Json::array()},
                 {"has_more", page < pages_left.load()}};
    res.set_content(Json{{"ok", true}, {"data", data}}.dump(), "application/json");
  };
  Client c(peer.port);
  bool complete = true;
  Json all = c.api->all_products(60, &complete);
  EXPECT_EQ(all.size(), 60u);
  EXPECT_EQ(all.back()["id"], 60);
  EXPECT_FALSE(complete);  // the cap cut the list: the page says so
  // Only page 1 carries categories; the empty lists of the later pages must not wipe them.
  EXPECT_EQ(c.api->last_categories(), Json::array({"খাবার"}));
  pages_left = 3;
  EXPECT_EQ(c.api->all_products(60, &complete).size(), 3u);
  EXPECT_TRUE(complete);
}

TEST(Transport, ConnectionsAreReusedAcrossCalls) {
  Peer peer;
  Client c(peer.port);
  c.api->bootstrap();
  long first = c.api->connections_opened();
  // Joined before the next call, so the three requests follow one another and one connection can
  // serve them all. A connection kept per thread would raise the count to 2.
  std::thread other([&] { c.api->bootstrap(); });  // another thread, same session
  other.join();
  c.api->bootstrap();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(c.api->connections_opened(), 1);
}
