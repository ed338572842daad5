#include "http/shop_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <mutex>
#include <stdexcept>

#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/backup.h"
#include "api/endpoint.h"
#include "http/net.h"
#include "session/auth.h"
#include "store/db.h"

namespace kavelo::server {

// ---------------------------------------------------------------- Call

static constexpr const char* CONTROL_CHARS = "নিয়ন্ত্রণ-অক্ষর চলে না";

bool Call::has_param(const char* name) const { return req.has_param(name); }

std::string Call::param(const char* name, std::size_t max_chars) const {
  if (!req.has_param(name)) return {};
  std::string v = req.get_param_value(name);
  if (char_count(v) > max_chars) bad_field(name, "সর্বোচ্চ " + std::to_string(max_chars) + " অক্ষর");
  // A NUL would end the text inside SQLite's LIKE, and the search would
  // match every row; no parameter of the API holds control characters.
  if (has_control_chars(v)) bad_field(name, CONTROL_CHARS);
  return v;
}

std::optional<std::int64_t> Call::int_param(const char* name) const {
  if (!req.has_param(name)) return std::nullopt;
  try {
    return parse_int_text(req.get_param_value(name));
  } catch (const BadField&) {
    bad_field(name);
  }
}

std::optional<double> Call::num(const char* key, double lo, double hi) const {
  try {
    return opt_number_in(body, key, lo, hi);
  } catch (const BadField& e) {
    bad_field(e);
  }
}

std::optional<std::int64_t> Call::integer(const char* key) const {
  try {
    return opt_int(body, key);
  } catch (const BadField& e) {
    bad_field(e);
  }
}

std::optional<std::int64_t> Call::id(const char* key) const {
  try {
    return opt_int_in(body, key, 0, limits::MAX_ID);
  } catch (const BadField& e) {
    bad_field(e);
  }
}

std::string Call::text(const char* key, std::size_t max_chars) const {
  try {
    return opt_text_max(body, key, max_chars).value_or(std::string());
  } catch (const BadField& e) {
    bad_field(e);
  }
}

bool Call::has(const char* key) const {
  auto it = body.find(key);
  return it != body.end() && !it->is_null();
}

void Call::require_any(std::initializer_list<const char*> keys) const {
  for (const char* k : keys)
    if (has(k)) return;
  throw ApiError{400, msg::NOTHING_TO_SAVE};
}

std::optional<std::string> request_id_of(const Json& body) {
  std::string id;
  try {
    id = trim(opt_text_max(body, "request_id", limits::REQUEST_ID_CHARS).value_or(""));
  } catch (const BadField& e) {
    bad_field(e);
  }
  if (id.empty()) return std::nullopt;
  return id;
}

void bad_field(const std::string& field, const std::string& reason) {
  std::string text = std::string(msg::BAD_FIELD_PREFIX) + field;
  if (!reason.empty()) text += " (" + reason + ")";
  throw ApiError{400, text};
}

// ---------------------------------------------------------------- envelope

static std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Takes the reply's data: a page of records is moved, not copied.
static void send_ok(httplib::Response& res, Json data) {
  Json env = Json::object();
  env["ok"] = true;
  env["data"] = data.is_object() ? std::move(data) : Json::object();
  res.status = 200;
  res.set_content(dump(env), "application/json; charset=utf-8");
}

static void send_error(httplib::Response& res, int status, const std::string& message) {
  Json env = Json::object();
  env["ok"] = false;
  env["error"] = message;
  res.status = status;
  res.set_content(dump(env), "application/json; charset=utf-8");
}

// The reply to a request that failed with the exception being handled: a
// refusal as it was given, a busy database as 503, anything else as 500 with
// its cause in the log (`shown` names the endpoint there).
static void answer_failure(httplib::Response& res, const std::string& shown) {
  try {
    throw;
  } catch (const ApiError& e) {
    send_error(res, e.status, e.message);
  } catch (const DbError& e) {
    if (e.busy()) {
      send_error(res, 503, msg::SERVER_BUSY);
    } else {
      std::fprintf(stderr, "database error on %s: %s\n", shown.c_str(), e.what());
      send_error(res, 500, msg::SERVER_FAULT);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "internal error on %s: %s\n", shown.c_str(), e.what());
    send_error(res, 500, msg::SERVER_FAULT);
  }
}

static const char* text_for_status(int status) {
  switch (status) {
    case 400: return msg::BAD_REQUEST;
    case 401: return msg::LOGIN_REQUIRED;
    case 403: return msg::NO_PERMISSION;
    case 404: return msg::UNKNOWN_ENDPOINT;
    case 405: return msg::WRONG_METHOD;
    case 413: return msg::TOO_LARGE;
    case 503: return msg::SERVER_BUSY;
    default: return status >= 500 ? msg::SERVER_FAULT : msg::BAD_REQUEST;
  }
}

// The endpoint name of a path "<prefix>/api/<name>"; empty when the path has another form.
static std::string endpoint_of(const std::string& path) {
  std::size_t pos = path.rfind("/api/");
  if (pos == std::string::npos) return {};
  std::string name = path.substr(pos + 5);
  if (name.empty() || name.find('/') != std::string::npos) return {};
  return name;
}

// Largest request body accepted; a larger Content-Length is refused at once.
constexpr std::size_t MAX_BODY = 8 * 1024 * 1024;
constexpr std::size_t LOGIN_MAX_BODY = 256 * 1024;
// A catalog file to import (the file itself may have 12 MB).
constexpr std::size_t IMPORT_MAX_BODY = 13 * 1024 * 1024;
// What httplib itself would take: only restore.php comes near it (its bound
// is the server's restore limit; every other endpoint's is body_limit_of).
constexpr std::size_t ANY_MAX_BODY = std::size_t{1} << 46;
constexpr const char* RESTORE = "restore.php";
// Runs of a request whose transaction lost to another's (PostgreSQL).
constexpr int DB_RETRIES = 6;

// The largest body an endpoint takes. Logins come from anyone and carry a few
// short texts, so a large one is refused before it is read or parsed. A
// restore's archive is read by its handler in pieces, within its own bound.
static std::size_t body_limit_of(const std::string& endpoint) {
  if (endpoint == "products_import.php") return IMPORT_MAX_BODY;
  return endpoint == "login.php" ? LOGIN_MAX_BODY : MAX_BODY;
}

// A request target with its %XX escapes decoded, as httplib routes it.
static std::string percent_decoded(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Set (on the serving thread) when httplib refused a request it could not read.
thread_local bool unreadable_request = false;
// Set (on the serving thread) when a request was answered from its headers,
// before its body was read.
thread_local bool body_skipped = false;

// What the headers of the request being served decided (on its thread): its
// handler and user, so that the body is read only for a request that will be
// served.
struct Admission {
  const httplib::Request* req = nullptr;
  const Handler* handler = nullptr;
  std::optional<User> user;
};
thread_local Admission admitted;
// Set by a request whose body may not have been read to its end.
thread_local bool close_after_reply = false;

static std::mutex log_mu;
thread_local std::chrono::steady_clock::time_point request_start;
thread_local bool request_started = false;

// The endpoint is printed only when it is one of ours; anything else is "-",
// so the log never echoes what a caller put into the path (nor a query string).
static void log_line(const std::string& method, const std::string& endpoint, int status, double ms) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::lock_guard<std::mutex> lock(log_mu);
  std::fprintf(stderr, "%s %s %s %d %.1fms\n", stamp, method.c_str(), endpoint.c_str(), status, ms);
  std::fflush(stderr);
}

// ---------------------------------------------------------------- admission

// Everything the request line and the headers decide: the endpoint (404), the
// method (405), the login (401) and the permission (403). Throws ApiError;
// returns the handler and the signed-in user.
static const Handler& admit(const Router& router, Services& svc, const httplib::Request& req,
                            httplib::Response& res, std::optional<User>& user) {
  const std::string name = endpoint_of(req.path);
  const Endpoint* ep = router.find(name);
  if (!ep) throw ApiError{404, msg::UNKNOWN_ENDPOINT};
  const bool is_get = req.method == "GET" || req.method == "HEAD";
  const bool is_post = req.method == "POST";
  const Handler* h = is_get ? (ep->get ? &ep->get : nullptr) : is_post ? (ep->post ? &ep->post : nullptr) : nullptr;
  if (!h) {
    std::string allow;
    if (ep->get) allow = "GET";
    if (ep->post) allow += allow.empty() ? "POST" : ", POST";
    res.set_header("Allow", allow);
    throw ApiError{405, msg::WRONG_METHOD};
  }
  if (ep->needs_login) {
    auto lease = svc.db.acquire();
    Call call(req, *lease, svc);
    user = authenticate(call);
    if (!ep->gate.empty()) {
      bool pass = false;
      for (const auto& key : ep->gate)
        if (user->has_perm(key)) pass = true;
      if (!pass) {
        bool owner_only = ep->gate.size() == 1 && ep->gate[0] == "owner";
        throw ApiError{403, owner_only ? msg::OWNER_ONLY : msg::NO_PERMISSION};
      }
    }
  }
  return *h;
}

// A request that brings a body (announced or chunked).
static bool brings_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string n = req.get_header_value("Content-Length");
  return !n.empty() && n.find_first_not_of('0') != std::string::npos;
}

// ---------------------------------------------------------------- HubServer

// httplib's server with its connections handed to a ConnectionHub: httplib
// accepts and parses, the hub decides when a request is ready to be served.
class HubServer : public httplib::Server {
 public:
  HubServer(NetLimits limits, ConnectionHub::Refused refused, ConnectionHub::BodyLimit body_limit)
      : hub_(limits,
             [this](httplib::Stream& s, bool close, bool& closed, bool& skipped) {
               unreadable_request = false;
               body_skipped = false;
               close_after_reply = false;
               bool ok = process_request(s, close, closed, nullptr);
               // After a request that could not be read, or whose body was
               // left unread by its handler, what follows on the connection
               // cannot be trusted to start a request.
               if (unreadable_request || close_after_reply) closed = true;
               skipped = body_skipped;
               admitted = Admission{};
               return ok;
             },
             std::move(refused), std::move(body_limit)) {
    // Accepted sockets go straight to the hub, on the accepting thread.
    new_task_queue = [] { return new InlineQueue; };
  }
  ConnectionHub& hub() { return hub_; }
  // httplib listens with a backlog of 5, so a burst of new connections waits
  // for SYN retries; listening again on the bound socket widens it.
  void widen_backlog() { ::listen(svr_sock_, 512); }

 private:
  struct InlineQueue : httplib::TaskQueue {
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
  };
  bool process_and_close_socket(socket_t sock) override {
    hub_.adopt(sock);
    return true;
  }
  ConnectionHub hub_;
};

// ---------------------------------------------------------------- ShopServer

ShopServer::ShopServer(ServerOptions opts) : opts_(std::move(opts)) {
  db_ = std::make_unique<Db>(opts_.db_path, shop_schema_hooks());
  backups_ = std::make_unique<AutoBackups>(opts_.db_path, opts_.backup_dir);
  throttle_ = std::make_unique<LoginThrottle>(*db_);
  router_ = std::make_unique<Router>();
  services_ = std::make_unique<Services>(Services{*db_, *throttle_, backups_.get(), [this] { return restore_limit(); }});
  setup_routes();
}

ShopServer::~ShopServer() { stop(); }

std::uint64_t ShopServer::restore_limit() const {
  return std::max<std::uint64_t>(opts_.restore_max_bytes, own_backup_floor(opts_.db_path));
}

void ShopServer::setup_routes() {
  register_session_api(*router_);
  register_catalog_api(*router_);
  register_catalog_files_api(*router_);
  register_customer_api(*router_);
  register_sales_api(*router_);
  register_ticket_api(*router_);
  register_refund_api(*router_);
  register_cashbox_api(*router_);
  register_restaurant_api(*router_);
  register_admin_api(*router_);
  register_reports_api(*router_);
  register_installment_api(*router_);
  register_warranty_api(*router_);
  register_purchase_api(*router_);
}

// Large blocks (request bodies, product pages) are given back to the system
// as soon as they are freed. By default the threshold for that rises with
// the largest block freed, after which each worker's heap keeps its own copy
// of the largest body it has seen.
static void fix_malloc_thresholds() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
  });
}

int ShopServer::start() {
  if (http_) return port_;
  fix_malloc_thresholds();
  NetLimits limits;
  limits.workers = opts_.threads > 0 ? opts_.threads : 16;
  limits.idle = std::chrono::milliseconds(std::max(1, opts_.idle_ms));
  limits.headers = std::chrono::milliseconds(std::max(1, opts_.headers_ms));
  limits.request = std::chrono::milliseconds(std::max(1, opts_.request_ms));
  limits.reply = limits.request;
  limits.max_body = ANY_MAX_BODY;  // each endpoint's own bound is body_limit_of, or the restore limit
  limits.max_connections = static_cast<std::size_t>(std::clamp(opts_.max_connections, 16, 768));
  limits.max_per_address = limits.max_connections / 16;
  limits.reserve = limits.max_connections / 4;
  limits.few = std::max<std::size_t>(2, limits.max_per_address / 6);
  ConnectionHub::Refused refused;
  if (!opts_.quiet) refused = [](int status) { log_line("-", "-", status, 0); };
  // Logins come from anyone: their bodies are a few short texts, and a large
  // one is refused before it is read.
  auto body_limit = [this](const std::string& target) -> std::size_t {
    std::string name = endpoint_of(percent_decoded(target));
    if (name == RESTORE) return static_cast<std::size_t>(std::min<std::uint64_t>(restore_limit() + (1u << 20), ANY_MAX_BODY));
    return body_limit_of(name);
  };
  http_ = std::make_unique<HubServer>(limits, refused, body_limit);
  auto& srv = *http_;
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would
  // let a second server bind the same port and split the shop's requests.
  srv.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
  });
  srv.set_tcp_nodelay(true);  // headers and body go out as two writes
  srv.set_keep_alive_max_count(static_cast<std::size_t>(limits.keep_alive_max));
  // Only announced to clients (the hub keeps the time); whole seconds.
  srv.set_keep_alive_timeout(std::max<time_t>(1, opts_.idle_ms / 1000));
  srv.set_payload_max_length(ANY_MAX_BODY);

  Router* router = router_.get();
  Services* svc = services_.get();
  bool quiet = opts_.quiet;

  // The endpoint, the login and the permission are checked from the headers,
  // before httplib reads the body: a refused request never has its body read,
  // let alone parsed (the connection drops it unread).
  auto refuse_early = [router, svc](const httplib::Request& req, httplib::Response& res) {
    admitted = Admission{};
    try {
      std::optional<User> user;
      const Handler& h = admit(*router, *svc, req, res, user);
      admitted = Admission{&req, &h, std::move(user)};
      return httplib::Server::HandlerResponse::Unhandled;
    } catch (...) {
      answer_failure(res, endpoint_of(req.path));
    }
    body_skipped = brings_body(req);
    return httplib::Server::HandlerResponse::Handled;
  };

  // `reader` is set for an upload its handler reads in pieces (restore).
  auto serve = [router, svc](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader* reader) {
    std::string name = endpoint_of(req.path);
    const Endpoint* ep = router->find(name);
    std::string shown = ep ? name : std::string("-");
    try {
      // Admitted from the headers (always, as the request's routing runs
      // first on this thread); checked again only if that was missed.
      std::optional<User> user;
      const Handler* h = nullptr;
      if (admitted.req == &req && admitted.handler) {
        h = admitted.handler;
        user = std::move(admitted.user);
      } else {
        h = &admit(*router, *svc, req, res, user);
      }
      admitted = Admission{};
      const bool is_post = req.method == "POST";
      auto lease = svc->db.acquire();
      Call call(req, *lease, *svc);
      call.user = std::move(user);
      call.reader = reader;
      // A body its handler did not read to the end cannot be followed by
      // another request on the same connection.
      struct CloseAfter {
        const Call& call;
        httplib::Response& res;
        ~CloseAfter() {
          if (call.reader || call.close_connection) {
            close_after_reply = true;
            res.set_header("Connection", "close");
          }
        }
      } close_after{call, res};
      if (is_post && reader) {
        call.multipart = req.is_multipart_form_data();
      } else if (is_post) {
        // Chunked bodies carry no length for the connection layer to check.
        if (req.body.size() > body_limit_of(name)) throw ApiError{413, msg::TOO_LARGE};
        std::string_view body = req.body;
        if (req.is_multipart_form_data()) {
          call.multipart = true;
          body = {};
        }
        while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
        while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.remove_suffix(1);
        if (!body.empty()) {
          // Refused before parsing: a deeply nested value would exhaust the
          // stack when it is later copied or compared.
          if (json_deeper_than(body, limits::JSON_DEPTH)) throw ApiError{400, msg::TOO_DEEP};
          Json parsed = Json::parse(body, nullptr, false);
          if (parsed.is_discarded()) throw ApiError{400, msg::NOT_JSON};
          if (!parsed.is_object()) throw ApiError{400, msg::NOT_OBJECT};
          call.body = std::move(parsed);
        }
      }
      // On PostgreSQL a write may lose to another's at commit (serializable
      // transactions): the request runs again from the start, a few times,
      // before the client is told the server is busy. An upload read in
      // pieces cannot be read twice.
      Json data;
      for (int attempt = 1;; ++attempt) {
        try {
          data = (*h)(call);
          break;
        } catch (const DbError& e) {
          if (!e.retry() || reader || attempt >= DB_RETRIES) throw;
          std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 2 + std::rand() % 8));
        }
      }
      if (call.file_reply && !call.file_reply->path.empty()) {
        // Sent from the file in pieces; the name is gone at once, the bytes
        // stay readable until the reply is out.
        int fd = ::open(call.file_reply->path.c_str(), O_RDONLY | O_CLOEXEC);
        ::unlink(call.file_reply->path.c_str());
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0) {
          if (fd >= 0) ::close(fd);
          throw ApiError{500, msg::SERVER_FAULT};
        }
        res.status = 200;
        if (!call.file_reply->file_name.empty())
          res.set_header("Content-Disposition", "attachment; filename=\"" + call.file_reply->file_name + "\"");
        res.set_content_provider(
            static_cast<std::size_t>(st.st_size), call.file_reply->content_type,
            [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              char buf[64 * 1024];
              std::size_t n = std::min(length, sizeof buf);
              ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
              if (got <= 0) return false;
              return sink.write(buf, static_cast<std::size_t>(got));
            },
            [fd](bool) { ::close(fd); });
      } else if (call.file_reply) {
        res.status = 200;
        if (!call.file_reply->file_name.empty())
          res.set_header("Content-Disposition", "attachment; filename=\"" + call.file_reply->file_name + "\"");
        res.set_content(std::move(call.file_reply->bytes), call.file_reply->content_type);
      } else {
        send_ok(res, std::move(data));
      }
    } catch (...) {
      answer_failure(res, shown);
    }
  };

  auto dispatch = [serve](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); };
  // A restore's archive is streamed to a file by its handler, after the
  // login and the owner's gate were checked.
  srv.Post(R"(.*/api/restore\.php)",
           [serve](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
             serve(req, res, &reader);
           });
  srv.Get(".*", dispatch);
  srv.Post(".*", dispatch);
  srv.Put(".*", dispatch);
  srv.Patch(".*", dispatch);
  srv.Delete(".*", dispatch);
  srv.Options(".*", dispatch);

  // Requests that never reach the dispatcher (unreadable request lines, too
  // large bodies) still get the envelope.
  // httplib's own refusals (a request it could not read) close the connection.
  srv.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    unreadable_request = true;
    send_error(res, res.status, text_for_status(res.status));
  });
  srv.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send_error(res, 500, msg::SERVER_FAULT);
  });

  // One log line per request, written once the reply is out. The request's
  // start is noted before its body is read; each connection is served by one
  // thread from start to reply, so a thread-local clock is enough.
  srv.set_pre_routing_handler([quiet, refuse_early](const httplib::Request& req, httplib::Response& res) {
    if (!quiet) {
      request_start = std::chrono::steady_clock::now();
      request_started = true;
    }
    return refuse_early(req, res);
  });
  if (!quiet) {
    srv.set_logger([router](const httplib::Request& req, const httplib::Response& res) {
      double ms = 0;
      if (request_started)
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start).count();
      request_started = false;
      std::string name = endpoint_of(req.path);
      log_line(req.method.empty() ? "-" : req.method, router->find(name) ? name : "-", res.status, ms);
    });
  }

  int port = opts_.port;
  if (port == 0) {
    port = srv.bind_to_any_port(opts_.host);
    if (port <= 0) {
      http_.reset();
      throw std::runtime_error("cannot listen on " + opts_.host + ":0");
    }
  } else if (!srv.bind_to_port(opts_.host, port)) {
    http_.reset();
    throw std::runtime_error("cannot listen on " + opts_.host + ":" + std::to_string(port));
  }
  port_ = port;
  http_->widen_backlog();
  http_->hub().start();
  // A PostgreSQL database is backed up by its own server's tools.
  if (opts_.backup_hour >= 0 && opts_.backup_hour < 24) backups_->start_nightly(*db_, opts_.backup_hour);
  thread_ = std::thread([this] { http_->listen_after_bind(); });
  // listen_after_bind marks the server running at once; wait for it so that
  // stop() right after start() is never lost.
  for (int i = 0; i < 2000 && !http_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

void ShopServer::stop() {
  if (backups_) backups_->stop();
  if (!http_) return;
  http_->stop();
  if (thread_.joinable()) thread_.join();
  http_->hub().stop();
  http_.reset();
}

}  // namespace kavelo::server
