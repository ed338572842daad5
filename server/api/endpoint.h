// What every endpoint handler sees: the request, a database connection, the
// signed-in user, and the ways to refuse (ApiError with a status and a Bengali
// text for the shop's people).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/util.h"

namespace httplib {
struct Request;
class ContentReader;
}

namespace kavelo::server {

class AutoBackups;
class Conn;
class Db;
class LoginThrottle;

// Texts the server answers with. The client shows them exactly as sent.
namespace msg {
inline constexpr const char* NOT_JSON = "অনুরোধের তথ্য সঠিক JSON নয়।";
inline constexpr const char* NOT_OBJECT = "অনুরোধের তথ্য একটি JSON অবজেক্ট হতে হবে।";
inline constexpr const char* LOGIN_REQUIRED = "লগইন প্রয়োজন। আবার লগইন করুন।";
inline constexpr const char* BAD_TOKEN = "সেশন বৈধ নয় বা শেষ হয়ে গেছে। আবার লগইন করুন।";
inline constexpr const char* NO_PERMISSION = "এই কাজের অনুমতি আপনার নেই।";
inline constexpr const char* OWNER_ONLY = "শুধু দোকানের মালিক এই কাজ করতে পারেন।";
inline constexpr const char* UNKNOWN_ENDPOINT = "এই সেবাটি সার্ভারে পাওয়া যায়নি।";
inline constexpr const char* WRONG_METHOD = "এই সেবাটি এই পদ্ধতিতে ডাকা যায় না।";
inline constexpr const char* SERVER_FAULT = "সার্ভারে একটি সমস্যা হয়েছে। একটু পরে আবার চেষ্টা করুন।";
inline constexpr const char* SERVER_BUSY = "সার্ভার এখন ব্যস্ত। একটু পরে আবার চেষ্টা করুন।";
inline constexpr const char* BAD_REQUEST = "অনুরোধটি সঠিক নয়।";
inline constexpr const char* TOO_LARGE = "অনুরোধটি খুব বড়।";
inline constexpr const char* BAD_FIELD_PREFIX = "ভুল মান: ";
inline constexpr const char* TOO_DEEP = "অনুরোধের তথ্যে তালিকা বা অবজেক্ট খুব গভীরভাবে বসানো।";
inline constexpr const char* TOO_MANY_LINES = "একটি বিলে বা টিকেটে সর্বোচ্চ ১০০০টি লাইন থাকতে পারে।";
inline constexpr const char* UNSUPPORTED_ENCODING = "সংকুচিত অনুরোধ গ্রহণ করা হয় না।";
inline constexpr const char* NOTHING_TO_SAVE = "সংরক্ষণের মতো কোনো সেটিং অনুরোধে নেই।";
inline constexpr const char* TOO_MANY_CONNECTIONS = "সার্ভারে এখন অনেক সংযোগ। একটু পরে আবার চেষ্টা করুন।";
}  // namespace msg

// A refusal: sent as {"ok":false,"error":message} with this HTTP status.
struct ApiError {
  int status;
  std::string message;
};

struct User {
  std::int64_t id = 0;
  std::int64_t shop_id = 0;
  std::int64_t session_id = 0;
  std::string name;
  std::string role;
  Json permissions = Json::array();

  bool is_owner() const { return role == "owner"; }
  // The owner passes every gate; staff pass exactly the keys in their list;
  // "owner" passes the owner alone.
  bool has_perm(const std::string& key) const;
};

struct Services {
  Db& db;
  LoginThrottle& throttle;
  AutoBackups* backups = nullptr;  // the automatic backups beside the database
  // The largest backup archive a restore takes (never below the server's own).
  std::function<std::uint64_t()> restore_limit;
};

class Call {
 public:
  Call(const httplib::Request& req, Conn& conn, Services& svc) : req(req), db(conn), svc(svc) {}

  const httplib::Request& req;
  Conn& db;
  Services& svc;
  Json body = Json::object();  // POST body (always an object)
  std::optional<User> user;    // set for every endpoint that needs a login
  // A multipart/form-data POST: its parts are in req.files, `body` stays empty.
  bool multipart = false;
  // Set for an endpoint whose upload is read by its handler, in pieces (the
  // body is then not in req.body).
  const httplib::ContentReader* reader = nullptr;
  // The connection ends after this reply (a body left unread or cut short).
  bool close_connection = false;

  // A handler that answers with a file instead of the envelope sets this.
  struct FileReply {
    std::string bytes;
    std::string content_type;
    std::string file_name;  // offered as the attachment's name (safe characters only)
    // When set, the reply is this file, sent in pieces and removed afterwards
    // (`bytes` is then not used).
    std::string path;
  };
  std::optional<FileReply> file_reply;

  const User& me() const { return *user; }
  std::int64_t shop_id() const { return user->shop_id; }

  // Query parameters of GET calls; a text longer than max_chars, or one
  // holding a control character (a NUL among them), gives 400.
  bool has_param(const char* name) const;
  std::string param(const char* name, std::size_t max_chars = limits::NAME_CHARS) const;  // "" when absent
  std::optional<std::int64_t> int_param(const char* name) const;

  // Members of the POST body; a member of the wrong kind, out of range or
  // too long gives 400 naming it.
  std::optional<double> num(const char* key, double lo, double hi) const;
  std::optional<std::int64_t> integer(const char* key) const;  // within +-limits::MAX_ID
  std::optional<std::int64_t> id(const char* key) const;       // 0..limits::MAX_ID
  std::string text(const char* key, std::size_t max_chars = limits::NOTE_CHARS) const;  // "" when absent

  // A member of the POST body that is there and not null. Settings change
  // only the members a request holds; one that holds none of an endpoint's
  // members is refused (400) by require_any instead of saving defaults.
  bool has(const char* key) const;
  void require_any(std::initializer_list<const char*> keys) const;
};

// The client's id of one booking (a sale, a payment): a text it makes once and
// sends again when it retries the same request. Blank or absent: no id; longer
// than limits::REQUEST_ID_CHARS: 400.
std::optional<std::string> request_id_of(const Json& body);

using Handler = std::function<Json(Call&)>;

// Gate: empty = any signed-in user; {"owner"} = the owner alone; otherwise
// the owner, or a staff member holding at least one of the keys.
struct Endpoint {
  std::string name;
  bool needs_login = true;
  std::vector<std::string> gate;
  Handler get;
  Handler post;
};

class Router {
 public:
  void add(Endpoint e) {
    std::string n = e.name;
    routes_[n] = std::move(e);
  }
  const Endpoint* find(const std::string& name) const {
    auto it = routes_.find(name);
    return it == routes_.end() ? nullptr : &it->second;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& [n, e] : routes_) out.push_back(n);
    return out;
  }

 private:
  std::map<std::string, Endpoint> routes_;
};

// Each API area registers its endpoints.
void register_session_api(Router& r);
void register_catalog_api(Router& r);
void register_catalog_files_api(Router& r);
void register_customer_api(Router& r);
void register_sales_api(Router& r);
void register_ticket_api(Router& r);
void register_refund_api(Router& r);
void register_cashbox_api(Router& r);
void register_restaurant_api(Router& r);
void register_admin_api(Router& r);
void register_reports_api(Router& r);
void register_installment_api(Router& r);
void register_warranty_api(Router& r);
void register_purchase_api(Router& r);

// Throws a 400 naming the field, with what was wrong when known.
[[noreturn]] void bad_field(const std::string& field, const std::string& reason = {});
[[noreturn]] inline void bad_field(const BadField& e) { bad_field(e.field, e.reason); }

}  // namespace kavelo::server
