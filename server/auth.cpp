/*
 * Turns PINs into salted hashes, slows down repeated failures and maps a bearer token to its user.
 * At login the throttle is asked first, verify_pin then tests the PIN, and failed() or succeeded()
 * reports the outcome; new_token supplies the session's token. Later requests go through
 * authenticate(), which hashes the token, finds its unrevoked session and fills the User that
 * has_perm() judges. The failure counts live in memory under a mutex, so a restart clears them,
 * while sessions live in the database.
 */
#include "auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include <httplib.h>

#include "db.h"

namespace kavelo::server {

// Throws when the random source fails, so no salt or token is ever made from an unfilled buffer.
// The text is twice as long as the byte count.
static std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::runtime_error("the system's random source failed");
  return to_hex(buf.data(), buf.size());
}

// Accepts both letter cases; odd length or a foreign character gives false, and out may then hold
// a partial result.
static bool from_hex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2) return false;
  out.clear();
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

static std::array<unsigned char, 32> pbkdf2(const std::string& pin, const std::vector<unsigned char>& salt,
                                            int iterations) {
  std::array<unsigned char, 32> out{};
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

PinHash hash_pin(const std::string& pin, int iterations) {
  PinHash h;
  h.iterations = iterations;
  // The salt is decoded back from its hex form, so the derivation uses the same bytes verify_pin
  // will get from the stored text.
  h.salt_hex = random_hex(16);
  std::vector<unsigned char> salt;
  from_hex(h.salt_hex, salt);
  auto dk = pbkdf2(pin, salt, iterations);
  h.hash_hex = to_hex(dk.data(), dk.size());
  return h;
}

bool verify_pin(const std::string& pin, const std::string& salt_hex, const std::string& hash_hex, int iterations) {
  std::vector<unsigned char> salt, expected;
  // Damaged stored values count as a mismatch instead of an error. The length check also protects
  // the comparison below, which reads 32 bytes from expected.
  if (iterations <= 0 || !from_hex(salt_hex, salt) || !from_hex(hash_hex, expected) || expected.size() != 32)
    return false;
  auto dk = pbkdf2(pin, salt, iterations);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // matched.
  return CRYPTO_memcmp(dk.data(), expected.data(), dk.size()) == 0;
}

std::string new_token() { return random_hex(32); }

// ---------------------------------------------------------------- throttle

void LoginThrottle::prune(std::vector<Clock::time_point>& v, Clock::time_point now) {
  // The caller must hold mu_. A failure exactly WINDOW old still counts.
  v.erase(std::remove_if(v.begin(), v.end(), [&](Clock::time_point t) { return now - t > WINDOW; }), v.end());
}

// Five recent failures give 1 second, six give 2, ten give 32, and eleven or more give 60, counted
// from the latest failure. As old failures leave the window, the wait shrinks again.
int LoginThrottle::wait_seconds(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  prune(it->second, now);
  std::size_t n = it->second.size();
  if (n == 0) {
    failures_.erase(it);
    return 0;
  }
  if (n < static_cast<std::size_t>(FREE_FAILURES)) return 0;
  std::size_t doublings = n - FREE_FAILURES;
  // From six doublings on, 64 seconds would exceed MAX_WAIT; taking the cap there also keeps the
  // shift small however many failures pile up.
  auto wait = std::chrono::seconds(doublings >= 6 ? MAX_WAIT.count() : (1LL << doublings));
  if (wait > MAX_WAIT) wait = MAX_WAIT;
  auto allowed = it->second.back() + wait;
  if (now >= allowed) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(allowed - now).count();
  // Rounded up, so 1200 ms is reported as 2 seconds and a caller who waits that long is not early.
  return static_cast<int>((left + 999) / 1000);
}

void LoginThrottle::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& v = failures_[key];
  prune(v, now);
  v.push_back(now);
  // Keep the map small: forget keys whose failures have all aged out.
  if (failures_.size() > 10000) {
    // The key just recorded survives this sweep, since its newest failure is fresh. erase()
    // returns the next iterator, which keeps the loop valid.
    for (auto it = failures_.begin(); it != failures_.end();) {
      prune(it->second, now);
      it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
  }
}

void LoginThrottle::succeeded(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.erase(key);
}

// ---------------------------------------------------------------- tokens

static std::optional<std::string> bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  h = trim(h);
  if (h.size() < 7) return std::nullopt;
  // The scheme is matched in any letter case, and the 7 characters include the blank after it.
  if (ascii_lower(h.substr(0, 7)) != "bearer ") return std::nullopt;
  std::string t = trim(h.substr(7));
  if (t.empty()) return std::nullopt;
  return t;
}

User authenticate(Call& call) {
  auto token = bearer_token(call.req);
  if (!token) throw ApiError{401, msg::LOGIN_REQUIRED};
  // new_token yields 64 lower-case hex digits; any other shape is refused without hashing or a
  // query.
  if (token->size() != 64 || token->find_first_not_of("0123456789abcdef") != std::string::npos)
    throw ApiError{401, msg::BAD_TOKEN};

  Stmt st(call.db,
          "SELECT s.id, s.last_seen_ts, u.id, u.shop_id, u.name, u.role, u.permissions, u.is_active "
          "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.revoked = 0");
  st.with(sha256_hex(*token));
  if (!st.step()) throw ApiError{401, msg::BAD_TOKEN};
  // Checked on each request, so switching a user off ends access through existing sessions too.
  if (st.i64(7) == 0) throw ApiError{401, msg::BAD_TOKEN};
  User u;
  u.session_id = st.i64(0);
  std::int64_t last_seen = st.i64(1);
  u.id = st.i64(2);
  u.shop_id = st.i64(3);
  u.name = st.text(4);
  u.role = st.text(5);
  u.permissions = Json::parse(st.text(6), nullptr, false);
  if (!u.permissions.is_array()) u.permissions = Json::array();

  // Seen-at is kept to the minute so that reads stay reads.
  std::int64_t now = now_ts();
  // Last seen at 1000, a request at 1059 writes nothing and one at 1060 does.
  if (now - last_seen >= 60) {
    try {
      auto turn = call.db.write_turn();
      Stmt up(call.db, "UPDATE sessions SET last_seen_ts = ? WHERE id = ?");
      up.with(now, u.session_id).run();
    } catch (const DbError&) {
      // a busy database only delays the seen-at mark
    }
  }
  return u;
}

// An empty key means no permission is needed, and the owner passes every check. "owner" is refused
// before the list is read, so a staff member cannot gain it through a stored permission.
bool User::has_perm(const std::string& key) const {
  if (key.empty()) return true;
  if (is_owner()) return true;
  if (key == "owner") return false;
  if (!permissions.is_array()) return false;
  for (const auto& p : permissions)
    if (p.is_string() && p.get_ref<const std::string&>() == key) return true;
  return false;
}

// The match is exact, letter case included. "owner" is not among the keys.
bool is_permission_key(const std::string& key) {
  static const char* keys[] = {"sales",   "sales_ledger", "purchases", "products", "ledger",
                               "refunds", "installments", "warranties", "suppliers", "expenses",
                               "cashbox", "reports",      "kitchen",   "reservations"};
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace kavelo::server
