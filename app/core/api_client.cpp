#include "core/api_client.h"

#include "core/config.h"

#include <curl/curl.h>

#include <atomic>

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

Json interpret_reply(bool transport_ok, long status, const std::string& body) {
  if (!transport_ok) throw ApiError{NETWORK_ERROR, 0};
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) throw ApiError{GENERIC_ERROR, static_cast<int>(status)};
  if (j.is_object() && truthy(field(j, "ok"))) {
    const Json& data = field(j, "data");
    return data.is_object() ? data : Json::object();
  }
  if (j.is_object()) {
    std::string err = text_of(field(j, "error"));
    if (!err.empty()) throw ApiError{err, static_cast<int>(status)};
  }
  throw ApiError{GENERIC_ERROR, static_cast<int>(status)};
}

static std::string escape(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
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

std::string build_query(const Json& params) {
  std::string q;
  if (!params.is_object()) return q;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it.value().is_null()) continue;
    if (!q.empty()) q += '&';
    q += escape(it.key()) + "=" + escape(text_of(it.value()));
  }
  return q;
}

// ---- the shared transport ----

namespace {

std::once_flag curl_once;

struct Share {
  CURLSH* sh = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  Share() {
    sh = curl_share_init();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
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

size_t collect(char* ptr, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  return size * n;
}

}  // namespace

struct ApiClient::Impl {
  Share share;
  std::atomic<long> connects{0};
};

ApiClient::ApiClient(const Settings& settings, std::string token)
    : settings_(settings), token_(std::move(token)) {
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

std::string ApiClient::api_base() const { return settings_.api_base(); }

long ApiClient::connections_opened() const { return impl_->connects.load(); }

RawReply ApiClient::perform(const std::string& method, const std::string& url, const std::string& body,
                            const std::string& content_type, bool accept_json, long connect_timeout,
                            long silence_timeout) const {
  RawReply r;
  CURL* c = curl_easy_init();
  if (!c) {
    r.error = "curl init failed";
    return r;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  struct curl_slist* headers = nullptr;
  if (accept_json) headers = curl_slist_append(headers, "Accept: application/json");
  std::string tok = token();
  if (!tok.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + tok).c_str());
  if (method == "POST") {
    if (!content_type.empty()) headers = curl_slist_append(headers, ("Content-Type: " + content_type).c_str());
    headers = curl_slist_append(headers, "Expect:");
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_SHARE, impl_->share.sh);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout);
  // No reply data for `silence_timeout` seconds ends the call.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, silence_timeout);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  CURLcode rc = curl_easy_perform(c);
  long connects = 0;
  curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
  impl_->connects += connects;
  if (rc == CURLE_OK) {
    r.transport_ok = true;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) r.content_type = ct;
  } else {
    r.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return r;
}

static std::string join_url(const std::string& root, const std::string& endpoint) {
  std::string ep = endpoint;
  while (!ep.empty() && ep.front() == '/') ep.erase(ep.begin());
  return root + ep;
}

Json ApiClient::get(const std::string& endpoint, const Json& params) const {
  std::string url = join_url(api_base(), endpoint);
  std::string q = build_query(params);
  if (!q.empty()) url += "?" + q;
  RawReply r = perform("GET", url, {}, {}, true, TIMEOUT, TIMEOUT);
  return interpret_reply(r.transport_ok, r.status, r.body);
}

Json ApiClient::post(const std::string& endpoint, const Json& body) const {
  std::string url = join_url(api_base(), endpoint);
  std::string text = (body.is_null() ? Json::object() : body).dump(-1, ' ', false, Json::error_handler_t::replace);
  RawReply r = perform("POST", url, text, "application/json; charset=utf-8", true, TIMEOUT, TIMEOUT);
  return interpret_reply(r.transport_ok, r.status, r.body);
}

RawReply ApiClient::raw_request(const std::string& method, const std::string& endpoint, const Json& params,
                                const std::string& body, const std::string& content_type, bool accept_json,
                                long timeout_seconds) const {
  std::string url = join_url(api_base(), endpoint);
  std::string q = build_query(params);
  if (!q.empty()) url += "?" + q;
  return perform(method, url, body, content_type, accept_json, timeout_seconds, timeout_seconds);
}

Json ApiClient::login(const std::string& identifier, const std::string& pin) const {
  Json body = Json::object();
  body["identifier"] = identifier;
  body["pin"] = pin;
  body["device_name"] = device_name();
  return post("login.php", body);
}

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

Json ApiClient::all_products(int max_pages) {
  Json items = Json::array();
  Json categories = Json::array();
  for (int page = 1; page <= max_pages; ++page) {
    Json data = products_page(page);
    const Json& got = field(data, "items");
    if (got.is_array())
      for (const auto& it : got) items.push_back(it);
    const Json& cats = field(data, "categories");
    if (truthy(cats)) categories = cats;
    if (!truthy(field(data, "has_more"))) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  last_categories_ = categories;
  return items;
}

Json ApiClient::last_categories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_categories_;
}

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

Json ApiClient::tickets() const {
  Json data = get("tickets.php");
  const Json& t = field(data, "tickets");
  if (t.is_array()) return t;
  return list_of(data, "items");
}

Json ApiClient::alerts() const { return list_of(get("alerts.php"), "items"); }

Json ApiClient::kitchen_tickets() const { return list_of(get("kitchen_tickets.php"), "items"); }

Json ApiClient::kitchen_done(long long ticket_id, const Json& done) const {
  Json body = Json::object();
  body["ticket_id"] = ticket_id;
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
