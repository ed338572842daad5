/*
 * Turns endpoint calls into blocking HTTP transfers and their replies into JSON records or thrown
 * ApiErrors. The named calls build a parameter or body record and go through get or post, which
 * join the URL, copy the token, run perform and pass the raw reply to interpret. raw_request and
 * raw_stream share perform but hand back the reply unparsed. Each transfer has a curl handle to
 * itself, taken from a pool and returned after success, so calls may run on several threads at
 * once. The token, the expiry handler and the last category list are shared between those threads
 * under one mutex.
 */
#include "core/api_client.h"

#include "core/config.h"

#include <QUuid>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace kavelo {

std::string device_name() {
#if defined(_WIN32)
  return "Kavelo Desktop (Windows)";
#elif defined(__APPLE__)
  return "Kavelo Desktop (macOS)";
#elif defined(__linux__)
  return "Kavelo Desktop (Linux)";
#else
  return "Kavelo Desktop (Unix)";
#endif
}

// Success is decided by the envelope's `ok` field, not by the HTTP status, which only travels
// along inside the error. A body that is not JSON, such as an HTML error page, gives GENERIC_ERROR
// with its status, while a call that got no reply gives NETWORK_ERROR with status 0.
Json interpret_reply(bool transport_ok, long status, const std::string& body) {
  if (!transport_ok) throw ApiError{NETWORK_ERROR, 0};
  // With exceptions turned off here, bad JSON comes back as a discarded value, so callers have
  // only ApiError to handle.
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) throw ApiError{GENERIC_ERROR, static_cast<int>(status)};
  if (j.is_object() && truthy(field(j, "ok"))) {
    const Json& data = field(j, "data");
    // Callers can rely on getting an object: a missing `data`, or one that is a list or a number,
    // becomes an empty record.
    return data.is_object() ? data : Json::object();
  }
  if (j.is_object()) {
    std::string err = text_of(field(j, "error"));
    if (!err.empty()) throw ApiError{err, static_cast<int>(status)};
  }
  throw ApiError{GENERIC_ERROR, static_cast<int>(status)};
}

// Percent-encodes byte by byte everything outside the unreserved URL characters. A space (0x20)
// becomes %20 from its high half 2 and low half 0, and a two-byte UTF-8 letter becomes two such
// groups.
static std::string escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: with a signed char, bytes from 0x80 up would be negative and index
  // outside the hex table.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string new_request_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

std::string build_query(const Json& params) {
  std::string q;
  if (!params.is_object()) return q;
  for (auto it = params.begin(); it != params.end(); ++it) {
    // A null parameter is left out entirely, whereas an empty text would still be sent as `key=`.
    if (it.value().is_null()) continue;
    if (!q.empty()) q += '&';
    q += escape(it.key()) + "=" + escape(text_of(it.value()));
  }
  return q;
}

// ---- the shared transport ----

namespace {

std::once_flag curl_once;

// Name lookups and TLS sessions are shared between all handles. The
// connection cache is not: libcurl does not support one connection cache
// used by several threads at once, so each easy handle keeps its own
// connections and handles are pooled instead (see Pool).
struct Share {
  CURLSH* sh = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own lock number, so a name lookup
  // does not wait for a TLS session. curl keeps a pointer to this object for the callbacks, so it
  // must stay at one address.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Share() {
    sh = curl_share_init();
    // The lock callbacks are in place before any data kind is shared, and so before a handle can
    // use the share.
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Share() { curl_share_cleanup(sh); }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[data].unlock();
  }
};

// Idle easy handles, taken by one call at a time and given back after it.
// A handle keeps its connections open, so a call that takes a used handle
// reuses its keep-alive connection. At most MAX_IDLE stay; more calls at
// once simply make more handles.
class Pool {
 public:
  // With six calls running at once, six handles exist; as they finish, the first four are kept and
  // the other two are closed.
  static constexpr size_t MAX_IDLE = 4;
  ~Pool() {
    for (CURL* c : idle_) curl_easy_cleanup(c);
  }
  CURL* take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        // The handle given back last goes out first, as its connection is the least likely to have
        // been closed by the server for idleness.
        CURL* c = idle_.back();
        idle_.pop_back();
        return c;
      }
    }
    // Made outside the lock, so a slow creation does not hold up other threads. The result may be
    // null, which perform checks.
    return curl_easy_init();
  }
  void give_back(CURL* c) {
    // The reset also drops the pointers to the finished call's locals (error buffer, header list,
    // stream state). The link to the share survives it, so pooled handles must still be freed
    // before the share.
    curl_easy_reset(c);  // options go; the handle's connections stay
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (idle_.size() < MAX_IDLE) {
        idle_.push_back(c);
        return;
      }
    }
    curl_easy_cleanup(c);
  }
  int idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(idle_.size());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CURL*> idle_;
};

// Appends a piece of the reply to the text in `user`. curl takes any return value other than the
// size it passed as a write error, so the full count goes back.
size_t collect(char* ptr, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  return size * n;
}

// What the stream callbacks need during one transfer. It lives on perform's stack, and `hooks` is
// null for plain calls, which install none of those callbacks.
struct StreamState {
  const RawStreamHooks* hooks;
  bool is_post;
  bool aborted = false;
  std::string content_disposition;
};

// Passes on the body whatever the HTTP status is, so an error reply's text reaches the sink too
// and the caller has to look at the status afterwards.
size_t stream_sink(char* ptr, size_t size, size_t n, void* user) {
  auto* st = static_cast<StreamState*>(user);
  if (!st->hooks->sink(ptr, size * n)) {
    st->aborted = true;
    return 0;  // curl ends the transfer with a write error
  }
  return size * n;
}

// A return of 0 tells curl that the body has ended, so a reader error has to be negative and is
// turned into curl's abort code.
size_t stream_body(char* buf, size_t size, size_t n, void* user) {
  auto* st = static_cast<StreamState*>(user);
  long long got = st->hooks->body_reader(buf, size * n);
  if (got < 0) {
    st->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  return static_cast<size_t>(got);
}

// curl reports both directions at once; the upload counters are used for a POST and the download
// counters otherwise. It also calls this while no data moves, so a stalled transfer can still be
// cancelled.
int stream_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* st = static_cast<StreamState*>(user);
  bool go = st->is_post ? st->hooks->progress(ulnow, ultotal) : st->hooks->progress(dlnow, dltotal);
  if (!go) st->aborted = true;
  return go ? 0 : 1;
}

// Keeps the Content-Disposition header of the last reply (a redirect's
// headers are replaced by the final reply's).
size_t stream_header(char* ptr, size_t size, size_t n, void* user) {
  auto* st = static_cast<StreamState*>(user);
  std::string line(ptr, size * n);
  static const std::string name = "content-disposition:";
  // curl hands over one header line per call, line end included. The length test skips lines too
  // short to hold the name and a value.
  if (line.size() > name.size()) {
    std::string head = line.substr(0, name.size());
    // Header names are case-insensitive, so only the name part is lowered; the value keeps its
    // case, which matters for file names.
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (head == name) {
      std::string v = line.substr(name.size());
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
      st->content_disposition = trim(v);
    }
  }
  return size * n;
}

}  // namespace

struct ApiClient::Impl {
  Share share;  // declared first: handles go before the share they use
  Pool pool;
  // Atomic because perform adds to it from several threads without taking a lock.
  std::atomic<long> connects{0};
};

ApiClient::ApiClient(const Settings& settings, std::string token)
    : settings_(settings), token_(std::move(token)) {
  // curl's global setup runs once per process, however many clients are made. It must come before
  // Impl is built, because Impl's share already calls curl; that is why impl_ is not in the
  // initializer list.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_ = std::make_unique<Impl>();
}

ApiClient::~ApiClient() = default;

void ApiClient::set_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = token;
}

std::string ApiClient::token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return token_;
}

void ApiClient::set_unauthorized_handler(UnauthorizedFn fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_unauthorized_ = std::move(fn);
}

std::string ApiClient::api_base() const { return settings_.api_base(); }

long ApiClient::connections_opened() const { return impl_->connects.load(); }
int ApiClient::pooled_handles() const { return impl_->pool.idle(); }

// Runs one transfer on a handle of its own and reports failures in the reply instead of throwing.
// Any method other than "POST" is sent as a GET, and `body` is then ignored. The strings and hooks
// are used by pointer, so they must stay alive until the transfer ends.
RawReply ApiClient::perform(const std::string& method, const std::string& url, const std::string& body,
                            const std::string& content_type, bool accept_json, long connect_timeout,
                            long silence_timeout, const std::string& tok, const RawStreamHooks* hooks) const {
  RawReply r;
  CURL* c = impl_->pool.take();
  if (!c) {
    r.error = "curl init failed";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = nullptr;
  if (accept_json) headers = curl_slist_append(headers, "Accept: application/json");
  if (!tok.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + tok).c_str());
  if (method == "POST") {
    if (!content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
    // An empty Expect header stops curl from asking for a "100 Continue" first, which can delay a
    // larger POST when the server does not answer it.
    headers = curl_slist_append(headers, "Expect:");
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, impl_->share.sh);
  // Keeps curl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout);
  // No reply data for `silence_timeout` seconds ends the call.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, silence_timeout);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the host that was asked for; the line before
  // checks only that its issuer is trusted.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // gzip, not brotli: the shop server's library compresses brotli at its
  // slowest setting, seconds for a megabyte (a product page, an export).
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  StreamState stream{hooks, method == "POST", false, {}};
  // Without a sink the reply is collected in r.body, even when other hooks such as progress are
  // given.
  if (hooks && hooks->sink) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &stream_sink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &stream);
  } else {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  }
  if (hooks) {
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &stream_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &stream);
  }
  if (hooks && hooks->progress) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &stream_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stream);
  }
  // The reader is used only for a POST; when it is set, the `body` text is not sent.
  const bool streamed_body = method == "POST" && hooks && hooks->body_reader;
  if (streamed_body) {
    // The body comes from the reader in pieces (a large file is never held whole).
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &stream_body);
    curl_easy_setopt(c, CURLOPT_READDATA, &stream);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hooks->body_size));
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // curl does not copy this data, and the size is given separately, so a body containing zero
    // bytes is sent whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  CURLcode rc = curl_easy_perform(c);
  if (streamed_body) {
    // The pooled handle must not call back into this finished transfer.
    curl_easy_setopt(c, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_READDATA, nullptr);
  }
  long connects = 0;
  // Counts the connections this transfer had to open: 0 when a kept one was reused. All such
  // details must be read before the handle is given back or closed.
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
  impl_->connects += connects;
  if (rc == CURLE_OK) {
    // Means only that a complete reply arrived; a 404 or 500 also counts as transport success,
    // with its status in r.status.
    r.transport_ok = true;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    // The text belongs to the handle, so it is copied into the reply here.
    if (ct) r.content_type = ct;
  } else {
    // The error buffer has the more detailed text but can be empty, in which case curl's general
    // text for the code is used. A transfer stopped by a hook also ends here, with `aborted` set
    // below.
    r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  r.aborted = stream.aborted;
  r.content_disposition = stream.content_disposition;
  curl_slist_free_all(headers);
  if (rc == CURLE_OK)
    impl_->pool.give_back(c);
  else
    curl_easy_cleanup(c);  // a failed transfer may leave a broken connection behind
  return r;
}

// Wraps interpret_reply and reports a refused token. A 401 without a token, such as a wrong PIN at
// login, stays an ordinary error.
Json ApiClient::interpret(const RawReply& r, const std::string& tok) const {
  try {
    return interpret_reply(r.transport_ok, r.status, r.body);
  } catch (ApiError& e) {
    if (r.status == 401 && !tok.empty()) {
      // The handler is copied and then called without the lock, because it may well call token()
      // or set_token(), which take the same mutex and would deadlock.
      UnauthorizedFn fn;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        fn = on_unauthorized_;
      }
      if (fn) {
        fn(tok, e.message);
        // The error is caught by reference, so the bare `throw` below passes it on with this flag
        // set.
        e.session_expired = true;
      }
    }
    throw;
  }
}

// Leading slashes of the endpoint are dropped and none is added, so the root must bring its own
// closing slash. "/sales.php" and "sales.php" give the same URL.
static std::string join_url(const std::string& root, const std::string& endpoint) {
  std::string ep = endpoint;
  while (!ep.empty() && ep.front() == '/') ep.erase(ep.begin());
  return root + ep;
}

Json ApiClient::get(const std::string& endpoint, const Json& params) const {
  std::string url = join_url(api_base(), endpoint);
  std::string q = build_query(params);
  if (!q.empty()) url += "?" + q;
  // Copied once per call: the handler must be told the token that was really sent, even if
  // set_token replaces it while the call runs.
  std::string tok = token();
  RawReply r = perform("GET", url, {}, {}, true, TIMEOUT, TIMEOUT, tok);
  return interpret(r, tok);
}

Json ApiClient::post(const std::string& endpoint, const Json& body) const {
  std::string url = join_url(api_base(), endpoint);
  // A null body is sent as {}. Invalid UTF-8 in a text is replaced by the substitute character; by
  // default dump would throw, and that exception would not be an ApiError.
  std::string text = (body.is_null() ? Json::object() : body).dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string tok = token();
  RawReply r = perform("POST", url, text, "application/json; charset=utf-8", true, TIMEOUT, TIMEOUT, tok);
  return interpret(r, tok);
}

// Neither throws for an HTTP error nor calls the expiry handler on a 401; the caller must check
// transport_ok and status.
RawReply ApiClient::raw_request(const std::string& method, const std::string& endpoint, const Json& params,
                                const std::string& body, const std::string& content_type, bool accept_json,
                                long timeout_seconds) const {
  std::string url = join_url(api_base(), endpoint);
  std::string q = build_query(params);
  if (!q.empty()) url += "?" + q;
  return perform(method, url, body, content_type, accept_json, timeout_seconds, timeout_seconds, token());
}

RawReply ApiClient::raw_stream(const std::string& method, const std::string& endpoint, const Json& params,
                               const std::string& body, const std::string& content_type, bool accept_json,
                               long timeout_seconds, const RawStreamHooks& hooks) const {
  std::string url = join_url(api_base(), endpoint);
  std::string q = build_query(params);
  if (!q.empty()) url += "?" + q;
  std::string tok = token();
  RawReply r = perform(method, url, body, content_type, accept_json, timeout_seconds, timeout_seconds, tok, &hooks);
  // Does the same as interpret for an expired token, but sets the flag on the reply, since this
  // call does not throw ApiError.
  if (r.transport_ok && r.status == 401 && !tok.empty()) {
    UnauthorizedFn fn;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn = on_unauthorized_;
    }
    if (fn) {
      // With a sink the body has already been streamed away and r.body is empty, so the handler
      // gets GENERIC_ERROR. Without one, the server's own text is used when there is any.
      std::string message = GENERIC_ERROR;
      Json j = Json::parse(r.body, nullptr, false);
      if (j.is_object() && !text_of(field(j, "error")).empty()) message = text_of(field(j, "error"));
      fn(tok, message);
      r.session_expired = true;
    }
  }
  return r;
}

// Only returns the reply; the client's token stays as it was until the caller passes a new one to
// set_token.
Json ApiClient::login(const std::string& identifier, const std::string& pin) const {
  Json body = Json::object();
  body["identifier"] = identifier;
  body["pin"] = pin;
  body["device_name"] = device_name();
  return post("login.php", body);
}

// Because it goes through post, a 401 here still reaches the expiry handler before the error is
// swallowed.
void ApiClient::logout() const {
  try {
    post("logout.php", Json::object());
  } catch (...) {
  }
}

Json ApiClient::bootstrap() const { return get("bootstrap.php"); }

Json ApiClient::products_page(int page, const std::string& q, const std::string& category) const {
  Json params = Json::object();
  params["page"] = page;
  if (!q.empty()) params["q"] = q;
  if (!category.empty()) params["category"] = category;
  return get("products.php", params);
}

// Reads pages from 1 until the server reports no more. If a page fails, the exception discards the
// items read so far and the stored category list stays unchanged.
Json ApiClient::all_products(int max_pages, bool* complete) {
  Json items = Json::array();
  Json categories = Json::array();
  bool more = false;
  for (int page = 1; page <= max_pages; ++page) {
    Json data = products_page(page);
    const Json& got = field(data, "items");
    if (got.is_array())
      for (const auto& it : got) items.push_back(it);
    const Json& cats = field(data, "categories");
    // A later page without categories does not wipe the list that an earlier page brought.
    if (truthy(cats)) categories = cats;
    more = truthy(field(data, "has_more"));
    if (!more) break;
  }
  // If page 60 of 60 still says has_more, the loop ends by its bound and *complete becomes false;
  // a last page that says there is no more makes it true.
  if (complete) *complete = !more;
  // Locked only after the last request: token() takes this mutex during each page, so holding it
  // in the loop would deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  last_categories_ = categories;
  return items;
}

Json ApiClient::last_categories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_categories_;
}

// Returns a copy, so the result outlives the reply it came from. A missing or wrongly typed list
// reads as empty.
static Json list_of(const Json& data, const char* key) {
  const Json& v = field(data, key);
  return v.is_array() ? v : Json::array();
}

Json ApiClient::customers(const std::string& q) const {
  Json params = Json::object();
  if (!q.empty()) params["q"] = q;
  return list_of(get("customers.php", params), "items");
}

Json ApiClient::sale_create(const Json& payload) const { return post("sale_create.php", payload); }

Json ApiClient::sales(const std::string& date_from, const std::string& date_to) const {
  Json params = Json::object();
  params["from"] = date_from;
  params["to"] = date_to;
  return get("sales.php", params);
}

Json ApiClient::sale_detail(const Json& sale_id) const {
  Json params = Json::object();
  params["id"] = sale_id;
  return get("sale.php", params);
}

// Accepts the list under either `tickets` or `items`, the first one winning if both are lists. An
// empty list is a valid answer.
Json ApiClient::tickets() const {
  Json data = get("tickets.php");
  const Json& t = field(data, "tickets");
  if (t.is_array()) return t;
  const Json& items = field(data, "items");
  if (items.is_array()) return items;
  // A reply without a ticket list is not "no open tickets": the kitchen's
  // printed-copy records are pruned by this list.
  throw ApiError{GENERIC_ERROR, 200};
}

Json ApiClient::alerts() const { return list_of(get("alerts.php"), "items"); }

Json ApiClient::kitchen_tickets() const { return list_of(get("kitchen_tickets.php"), "items"); }

Json ApiClient::kitchen_done(long long ticket_id, const Json& done) const {
  Json body = Json::object();
  body["ticket_id"] = ticket_id;
  // Sent as the number 1 or 0, whatever form the caller's value had.
  body["done"] = truthy(done) ? 1 : 0;
  return post("kitchen_done.php", body);
}

Json ApiClient::ticket_save(const Json& payload) const { return post("ticket_save.php", payload); }

Json ApiClient::ticket_delete(const Json& ticket_id) const {
  Json body = Json::object();
  body["id"] = ticket_id;
  return post("ticket_delete.php", body);
}

}  // namespace kavelo
