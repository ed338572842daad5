// Blocking JSON calls to the shop server. Pages never call these on the
// user-interface thread; they go through run_async (ui_common.h).
#pragma once

#include "core/records.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavelo {

class Settings;

// A failed call: the message (server text, or the markers "__network__" and
// "__generic__") and the HTTP status (0 when no reply arrived).
struct ApiError {
  std::string message;
  int status = 0;
  // A 401 for a call that carried the session's token, already handed to
  // the session-expiry handler; the page's own error path stays quiet.
  bool session_expired = false;
};

inline constexpr const char* NETWORK_ERROR = "__network__";
inline constexpr const char* GENERIC_ERROR = "__generic__";
inline constexpr int TIMEOUT = 25;  // seconds: to connect, and of silence

// "Kavelo Desktop (Windows)", "Kavelo Desktop (Linux)", ...
std::string device_name();

// Applies the envelope rules to one reply: the `data` record, or throws
// ApiError. `transport_ok` false means no reply arrived.
Json interpret_reply(bool transport_ok, long status, const std::string& body);

// Query string from a record of parameters (values in their text form).
std::string build_query(const Json& params);

// A fresh id for one booking (a sale, a payment, a move of money or stock),
// sent as `request_id` and kept while the same booking may be retried: the
// server answers a repeated id with the first booking.
std::string new_request_id();

struct RawReply {
  bool transport_ok = false;
  long status = 0;
  std::string body;
  std::string content_type;
  std::string content_disposition;  // filled by raw_stream only
  std::string error;                // transport error text
  bool aborted = false;             // a sink or progress callback stopped it
  bool session_expired = false;     // a 401 for the token, handed to the expiry handler
};

// Streaming hooks of a raw transfer; both run on the calling (worker) thread.
struct RawStreamHooks {
  // Receives the reply body piece by piece (RawReply::body stays empty);
  // returning false aborts the transfer.
  std::function<bool(const char* data, size_t n)> sink;
  // Bytes moved so far and the expected total (0 when unknown): the reply
  // for a GET, the request body for a POST. Returning false aborts.
  std::function<bool(long long done, long long total)> progress;
  // A POST body read in pieces instead of the `body` text: fills up to `n`
  // bytes and returns how many (0 at the end; a negative value aborts).
  // `body_size` is its whole length, sent as Content-Length.
  std::function<long long(char* buf, size_t n)> body_reader;
  long long body_size = 0;
};

class ApiClient {
 public:
  explicit ApiClient(const Settings& settings, std::string token = {});
  ~ApiClient();
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  void set_token(const std::string& token);

  // Called on the calling (worker) thread when a call that carried a token
  // is refused with 401: the token has expired or was revoked. Set once by
  // the program before any call; calls made meanwhile then fail with
  // ApiError::session_expired set.
  using UnauthorizedFn = std::function<void(const std::string& token, const std::string& message)>;
  void set_unauthorized_handler(UnauthorizedFn fn);
  std::string token() const;
  std::string api_base() const;

  Json get(const std::string& endpoint, const Json& params = Json()) const;
  Json post(const std::string& endpoint, const Json& body = Json::object()) const;

  Json login(const std::string& identifier, const std::string& pin) const;
  void logout() const;  // every failure swallowed
  Json bootstrap() const;
  Json products_page(int page, const std::string& q = {}, const std::string& category = {}) const;
  // Every page up to `max_pages`; *complete is false when the cap cut the
  // list (the server had more).
  Json all_products(int max_pages = 60, bool* complete = nullptr);
  Json customers(const std::string& q) const;
  Json sale_create(const Json& payload) const;
  Json sales(const std::string& date_from, const std::string& date_to) const;
  Json sale_detail(const Json& sale_id) const;
  Json tickets() const;
  Json alerts() const;
  Json kitchen_tickets() const;
  Json kitchen_done(long long ticket_id, const Json& done) const;
  Json ticket_save(const Json& payload) const;
  Json ticket_delete(const Json& ticket_id) const;

  // Category list of the last all_products run.
  Json last_categories() const;

  // Raw transfers (files that are not JSON): same root and bearer token,
  // 60-second bounds. `accept_json` adds the Accept header.
  RawReply raw_request(const std::string& method, const std::string& endpoint, const Json& params,
                       const std::string& body, const std::string& content_type, bool accept_json,
                       long timeout_seconds = 60) const;
  // The same with the reply streamed to hooks.sink and progress reported;
  // a 401 for the session's token goes to the expiry handler like any call.
  RawReply raw_stream(const std::string& method, const std::string& endpoint, const Json& params,
                      const std::string& body, const std::string& content_type, bool accept_json,
                      long timeout_seconds, const RawStreamHooks& hooks) const;

  // Number of new connections the transport had to open so far (tests
  // use it to see that calls reuse connections).
  long connections_opened() const;
  // Easy handles kept for reuse (each with its own live connections).
  int pooled_handles() const;

 private:
  struct Impl;
  Json interpret(const RawReply& r, const std::string& token) const;
  RawReply perform(const std::string& method, const std::string& url, const std::string& body,
                   const std::string& content_type, bool accept_json, long connect_timeout,
                   long silence_timeout, const std::string& token,
                   const RawStreamHooks* hooks = nullptr) const;
  const Settings& settings_;
  mutable std::mutex mutex_;
  std::string token_;
  UnauthorizedFn on_unauthorized_;
  Json last_categories_ = Json::array();
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavelo
