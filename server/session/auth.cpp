/*
 * Derives and checks PIN hashes, slows down repeated wrong PINs, and turns a request's bearer
 * token into the user it stands for. A login first calls admit, which books the attempt as a
 * failure in advance, then tries the PIN against the admitted accounts, and calls succeeded to
 * take the booking back when one matches. The failure times live in entries_ under mu_. When a
 * database is set, entries_ is only a workspace that keep fills from pin_failures and writes back
 * in one transaction, so several processes share the counts.
 */
#include "session/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <thread>
#include <stdexcept>

#include <httplib.h>

#include "store/db.h"

namespace kavelo::server {

// Gives two hex digits per random byte. A failure of the random source throws, so no salt or token
// is ever made from an unfilled buffer.
static std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1)
    throw std::runtime_error("the system's random source failed");
  return to_hex(buf.data(), buf.size());
}

// Returns false on an odd length or a non-hex digit; out may then hold the bytes read so far and
// must not be used. "1f" gives 1 * 16 + 15 = 31.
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

// The key is derived from the 16 raw salt bytes, not from their hex text, and verify_pin decodes
// the salt the same way. The iteration count is kept with the hash so that each hash can be
// checked with the count it was made with.
PinHash hash_pin(const std::string& pin, int iterations) {
  PinHash h;
  h.iterations = iterations;
  h.salt_hex = random_hex(16);
  std::vector<unsigned char> salt;
  from_hex(h.salt_hex, salt);
  auto dk = pbkdf2(pin, salt, iterations);
  h.hash_hex = to_hex(dk.data(), dk.size());
  return h;
}

bool verify_pin(const std::string& pin, const std::string& salt_hex, const std::string& hash_hex, int iterations) {
  std::vector<unsigned char> salt, expected;
  // The stored values are checked before the costly derivation. The length test also matters for
  // the comparison below, which reads 32 bytes from expected.
  if (iterations <= 0 || !from_hex(salt_hex, salt) || !from_hex(hash_hex, expected) || expected.size() != 32)
    return false;
  auto dk = pbkdf2(pin, salt, iterations);
  // Compares in a time that does not depend on where the first differing byte is.
  return CRYPTO_memcmp(dk.data(), expected.data(), dk.size()) == 0;
}

// 32 bytes give 64 hex digits, the length authenticate insists on.
std::string new_token() { return random_hex(32); }

// ---------------------------------------------------------------- throttle

namespace {

// Beyond this many failures the wait is MAX_WAIT whatever comes; older ones
// need not be kept.
constexpr int MAX_DOUBLINGS = 6;

// Relies on the times being oldest first: it stops at the first one still inside WINDOW and drops
// those before it.
void age_out(std::vector<LoginThrottle::Clock::time_point>& v, LoginThrottle::Clock::time_point now) {
  std::size_t keep_from = 0;
  while (keep_from < v.size() && now - v[keep_from] > LoginThrottle::WINDOW) ++keep_from;
  if (keep_from) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(keep_from));
}

}  // namespace

// Seconds this entry must still wait, 0 when it may try. The wait runs from the latest failure and
// doubles with each one past the free ones: with 5 free failures, the 5th costs 1 second, the 6th
// 2, the 7th 4, up to MAX_WAIT.
int LoginThrottle::wait_of(Entry& e, Clock::time_point now) {
  age_out(e.failures, now);
  int n = static_cast<int>(e.failures.size());
  if (n < e.free_failures) return 0;
  int doublings = n - e.free_failures;
  auto wait = doublings >= MAX_DOUBLINGS ? MAX_WAIT : std::min(MAX_WAIT, std::chrono::seconds(1LL << doublings));
  auto allowed = e.failures.back() + wait;
  if (now >= allowed) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(allowed - now).count();
  // Rounded up, so that a wait with 1 ms left reports 1 second and not 0, which would mean
  // admitted.
  return static_cast<int>((left + 999) / 1000);
}

// Drops entries with no recent failure first. The later use of failures.back() depends on this, as
// no entry left has an empty list.
void LoginThrottle::make_room(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    age_out(it->second.failures, now);
    it = it->second.failures.empty() ? entries_.erase(it) : std::next(it);
  }
  if (entries_.size() < MAX_KEYS * 9 / 10) return;
  // Still full of recent failures: forget the addresses and unknown names whose
  // last failure is oldest, down to nine tenths.
  std::vector<std::pair<Clock::time_point, const std::string*>> old;
  for (auto& [k, e] : entries_)
    if (!e.account) old.emplace_back(e.failures.back(), &k);
  // With a MAX_KEYS of 1000 and 1000 entries left, 100 are to go. Accounts are not candidates, so
  // fewer may go when there are not enough others.
  std::size_t excess = entries_.size() - MAX_KEYS * 9 / 10;
  excess = std::min(excess, old.size());
  std::nth_element(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(excess), old.end());
  std::vector<std::string> gone;
  // The keys are copied because old points into the map, and erasing an entry destroys its key.
  for (std::size_t i = 0; i < excess; ++i) gone.push_back(*old[i].second);
  for (const auto& k : gone) entries_.erase(k);
}

// free_failures and account are set only when the entry is created; an existing entry keeps its
// own. Room is made before the insertion, so the new entry, still without failures, is not swept
// out by it.
LoginThrottle::Entry& LoginThrottle::entry(const std::string& key, int free_failures, bool account,
                                           Clock::time_point now) {
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
  if (entries_.size() >= MAX_KEYS) make_room(now);
  Entry& e = entries_[key];
  e.free_failures = free_failures;
  e.account = account;
  return e;
}

namespace {

std::int64_t ms_of(LoginThrottle::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

LoginThrottle::Clock::time_point at_ms(std::int64_t ms) {
  return LoginThrottle::Clock::time_point(std::chrono::milliseconds(ms));
}

// The same process's steps wait for each other on the lock; another
// process's transaction may still win, a few times at most.
constexpr int KEEP_TRIES = 8;

}  // namespace

// Runs step on the entries of the given keys and returns its result. Step can run again after a
// failed transaction, so it must change nothing but entries_ and values it builds itself, and must
// touch only the entries of keys, as others are neither loaded nor stored. The lock is held
// throughout, so step must not take mu_.
template <class F>
auto LoginThrottle::keep(const std::vector<std::string>& keys, F&& step) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return step();
  for (int attempt = 1;; ++attempt) {
    // The database holds the truth, so each attempt starts from an empty map rather than from what
    // a failed one left behind.
    entries_.clear();
    try {
      auto lease = db_->acquire();
      Tx tx(*lease);
      load(*lease, keys);
      auto result = step();
      store(*lease, keys);
      tx.commit();
      entries_.clear();
      return result;
    } catch (const DbError& e) {
      entries_.clear();
      // Only conflicts with other writers are worth another try; other errors, and the last try's,
      // go to the caller.
      if (!(e.retry() || e.busy() || e.constraint()) || attempt >= KEEP_TRIES) throw;
      // The pause grows with the attempt and has a random part, so that colliding processes drift
      // apart: 6 to 13 ms after the third try.
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 2 + std::rand() % 8));
    }
  }
}

void LoginThrottle::load(Conn& c, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    // A key may be listed twice, as succeeded does with its target; loading it again would append
    // its failures a second time.
    if (entries_.count(key)) continue;
    Stmt st(c, "SELECT account, free_failures, failures FROM pin_failures WHERE throttle_key = ?");
    st.with(key);
    if (!st.step()) continue;
    Entry& e = entries_[key];
    e.account = st.i64(0) != 0;
    e.free_failures = static_cast<int>(st.i64(1));
    std::istringstream in(st.text(2));
    for (std::int64_t ms; in >> ms;) e.failures.push_back(at_ms(ms));
  }
}

// Replaces the row of each key. A key whose entry is gone or has no failures ends up without a
// row, which is how an erase in a step reaches the database.
void LoginThrottle::store(Conn& c, const std::vector<std::string>& keys) {
  std::unordered_map<std::string, bool> done;
  for (const auto& key : keys) {
    if (!done.emplace(key, true).second) continue;
    Stmt(c, "DELETE FROM pin_failures WHERE throttle_key = ?").with(key).run();
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.failures.empty()) continue;
    const Entry& e = it->second;
    std::string list;
    // Milliseconds separated by blanks, oldest first, the form and order load reads back.
    for (auto t : e.failures) list += (list.empty() ? "" : " ") + std::to_string(ms_of(t));
    Stmt(c, "INSERT INTO pin_failures(throttle_key, account, free_failures, last_ms, failures) VALUES (?, ?, ?, ?, ?)")
        .with(key, e.account ? 1 : 0, e.free_failures, ms_of(e.failures.back()), list)
        .run();
  }
}

// The counts of keys no longer waiting go; beyond MAX_KEYS, those of
// addresses and unknown names with the oldest failures. Once a minute per
// process, in a transaction of its own.
void LoginThrottle::sweep(Clock::time_point now) {
  if (!db_ || now - last_sweep_ < std::chrono::seconds(60)) return;
  // Set before the work, so a failed sweep also waits a minute.
  last_sweep_ = now;
  try {
    auto lease = db_->acquire();
    Tx tx(*lease);
    // last_ms is the newest failure of a row, so once it is older than WINDOW the whole list has
    // aged out.
    Stmt old(*lease, "DELETE FROM pin_failures WHERE last_ms < ?");
    old.with(ms_of(now - WINDOW)).run();
    std::int64_t n = lease->scalar_int("SELECT COUNT(*) FROM pin_failures");
    if (n >= static_cast<std::int64_t>(MAX_KEYS)) {
      Stmt cut(*lease,
               "DELETE FROM pin_failures WHERE throttle_key IN "
               "(SELECT throttle_key FROM pin_failures WHERE account = 0 ORDER BY last_ms LIMIT ?)");
      cut.with(n - static_cast<std::int64_t>(MAX_KEYS * 9 / 10)).run();
    }
    tx.commit();
  } catch (const DbError&) {
    // Another process swept at the same moment; the next minute tries again.
  }
}

// Decides whether an attempt may go ahead and books it as a failure at once, before the PIN is
// checked, so that attempts running side by side count each other. A positive wait in the result
// means refused: nothing was booked, and admitted may be empty. Otherwise admitted matches targets
// index by index.
LoginThrottle::Admission LoginThrottle::admit(const std::string& address, const std::vector<std::string>& targets,
                                              bool accounts, Clock::time_point now) {
  // Whole milliseconds: the times are stored so, and a success finds its
  // attempt's reservation by its time.
  now = std::chrono::time_point_cast<std::chrono::milliseconds>(now);
  {
    // The lock is released before keep, which takes it again and opens a transaction of its own.
    std::lock_guard<std::mutex> lock(mu_);
    sweep(now);
  }
  std::vector<std::string> keys{address};
  keys.insert(keys.end(), targets.begin(), targets.end());
  return keep(keys, [&] {
    Admission a;
    a.at = now;
    auto waits = [&](const std::string& key) {
      auto it = entries_.find(key);
      return it == entries_.end() ? 0 : wait_of(it->second, now);
    };
    // A waiting address is refused whatever its targets are.
    if (int w = waits(address); w > 0) {
      a.wait = w;
      return a;
    }
    bool any = false;
    for (const auto& t : targets) {
      int w = waits(t);
      a.admitted.push_back(w == 0);
      a.skipped_wait = std::max(a.skipped_wait, w);
      any = any || w == 0;
    }
    if (!any) {
      // At least 1, since 0 would read as admitted; this also covers an empty target list.
      a.wait = std::max(1, a.skipped_wait);
      return a;
    }
    auto reserve = [&](const std::string& key, int free_failures, bool account) {
      Entry& e = entry(key, free_failures, account, now);
      e.failures.push_back(now);
      // Enough times to stay at MAX_WAIT: with 5 free failures 12 are kept, which is 7 past the
      // free ones and above MAX_DOUBLINGS.
      std::size_t kept = static_cast<std::size_t>(e.free_failures + MAX_DOUBLINGS + 1);
      if (e.failures.size() > kept)
        e.failures.erase(e.failures.begin(), e.failures.end() - static_cast<std::ptrdiff_t>(kept));
      a.reserved.push_back(key);
    };
    reserve(address, ADDRESS_FREE_FAILURES, false);
    // Targets still waiting are not booked, so an attempt that skips them does not lengthen their
    // wait.
    for (std::size_t i = 0; i < targets.size(); ++i)
      if (a.admitted[i]) reserve(targets[i], FREE_FAILURES, accounts);
    return a;
  });
}

// Takes this attempt's booking back from the address and every account it was booked on, leaving
// their earlier failures in place. The target, whose PIN was right, is forgotten entirely.
void LoginThrottle::succeeded(const Admission& a, const std::string& target) {
  std::vector<std::string> keys = a.reserved;
  keys.push_back(target);
  keep(keys, [&] {
    for (const auto& key : a.reserved) {
      auto it = entries_.find(key);
      if (it == entries_.end()) continue;
      auto& v = it->second.failures;
      // Searched from the newest end, and one match only: another attempt in the same millisecond
      // has an equal time that must stay.
      for (auto f = v.rbegin(); f != v.rend(); ++f)
        if (*f == a.at) {
          v.erase(std::next(f).base());
          break;
        }
      if (v.empty()) entries_.erase(it);
    }
    entries_.erase(target);
    // keep stores the step's result in a variable, so the step cannot return void.
    return 0;
  });
}

// Books nothing, but goes through keep like the others, so failures past WINDOW are dropped from
// the stored row too.
int LoginThrottle::wait_seconds(const std::string& key, Clock::time_point now) {
  return keep({key}, [&] {
    auto it = entries_.find(key);
    return it == entries_.end() ? 0 : wait_of(it->second, now);
  });
}

// With a database the rows are counted, because entries_ is empty between steps.
std::size_t LoginThrottle::key_count() {
  if (db_) {
    std::lock_guard<std::mutex> lock(mu_);
    auto lease = db_->acquire();
    return static_cast<std::size_t>(lease->scalar_int("SELECT COUNT(*) FROM pin_failures"));
  }
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

ApiError must_wait(int seconds) {
  return ApiError{429, "অনেকবার ভুল পিন দেওয়া হয়েছে। " + std::to_string(seconds) + " সেকেন্ড পরে আবার চেষ্টা করুন।"};
}

// An IPv4 address written in IPv6 form gets the same key as its plain form. Other IPv6 addresses
// are cut to their first 8 bytes, so all hosts of one /64 network share a count. Text that does
// not parse is used as it stands.
std::string address_key(const std::string& remote_addr) {
  in6_addr a6{};
  if (remote_addr.find(':') == std::string::npos || inet_pton(AF_INET6, remote_addr.c_str(), &a6) != 1)
    return "addr:" + remote_addr;
  if (IN6_IS_ADDR_V4MAPPED(&a6)) {
    char v4[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, a6.s6_addr + 12, v4, sizeof v4);
    return std::string("addr:") + v4;
  }
  return "addr:" + to_hex(a6.s6_addr, 8) + "::/64";
}

// ---------------------------------------------------------------- tokens

static std::optional<std::string> bearer_token(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  h = trim(h);
  if (h.size() < 7) return std::nullopt;
  // The scheme matches in any letter case; the blank after it is part of the 7 characters.
  if (ascii_lower(h.substr(0, 7)) != "bearer ") return std::nullopt;
  std::string t = trim(h.substr(7));
  if (t.empty()) return std::nullopt;
  return t;
}

User authenticate(Call& call) {
  auto token = bearer_token(call.req);
  if (!token) throw ApiError{401, msg::LOGIN_REQUIRED};
  // Only the form new_token produces goes on to the hash and the database.
  if (token->size() != 64 || token->find_first_not_of("0123456789abcdef") != std::string::npos)
    throw ApiError{401, msg::BAD_TOKEN};

  Stmt st(call.db,
          "SELECT s.id, s.last_seen_ts, u.id, u.shop_id, u.name, u.role, u.permissions, u.is_active "
          "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ? AND s.revoked = 0");
  // The sessions table holds the token's hash, as login stored it, so the lookup hashes too.
  st.with(sha256_hex(*token));
  if (!st.step()) throw ApiError{401, msg::BAD_TOKEN};
  // Checked on each request, so deactivating an account also ends the use of its open sessions.
  if (st.i64(7) == 0) throw ApiError{401, msg::BAD_TOKEN};
  User u;
  u.session_id = st.i64(0);
  std::int64_t last_seen = st.i64(1);
  u.id = st.i64(2);
  u.shop_id = st.i64(3);
  u.name = st.text(4);
  u.role = st.text(5);
  // Parsing without exceptions: unreadable text gives a value that is no array, and the user is
  // left with no permissions.
  u.permissions = Json::parse(st.text(6), nullptr, false);
  if (!u.permissions.is_array()) u.permissions = Json::array();

  // Seen-at is kept to the minute so that reads stay reads.
  std::int64_t now = now_ts();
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

// The order of the tests matters: an owner passes for any key, while "owner" is refused to
// everyone else even if it appears in their permissions.
bool User::has_perm(const std::string& key) const {
  if (key.empty()) return true;
  if (is_owner()) return true;
  if (key == "owner") return false;
  if (!permissions.is_array()) return false;
  for (const auto& p : permissions)
    if (p.is_string() && p.get_ref<const std::string&>() == key) return true;
  return false;
}

bool is_permission_key(const std::string& key) {
  static const char* keys[] = {"sales",   "sales_ledger", "purchases", "products", "ledger",
                               "refunds", "installments", "warranties", "suppliers", "expenses",
                               "cashbox", "reports",      "kitchen",   "reservations"};
  for (const char* k : keys)
    if (key == k) return true;
  return false;
}

}  // namespace kavelo::server
