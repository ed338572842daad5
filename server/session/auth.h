// Accounts: PIN hashing (salted PBKDF2-SHA256), bearer tokens kept only as
// SHA-256 hashes, the slowing of repeated wrong PINs, and the lookup of the
// user behind a token.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/endpoint.h"

namespace kavelo::server {

class Conn;
class Db;

// One check takes roughly 25 ms on the counter PC class of machine.
inline constexpr int PIN_ITERATIONS = 100000;

struct PinHash {
  std::string salt_hex;
  std::string hash_hex;
  int iterations = PIN_ITERATIONS;
};

PinHash hash_pin(const std::string& pin, int iterations = PIN_ITERATIONS);
bool verify_pin(const std::string& pin, const std::string& salt_hex, const std::string& hash_hex, int iterations);

// A fresh bearer token: 32 random bytes from the system's generator, as hex.
std::string new_token();

// Slows the guessing of PINs. Wrong PINs are counted per account (every
// account of the shop that a wrong PIN was checked against; for an unknown
// identifier, the identifier itself) and per client address. After
// FREE_FAILURES failures of an account within WINDOW (ADDRESS_FREE_FAILURES for
// an address), each further attempt must wait 1, 2, 4, ... seconds after the
// last failure, at most MAX_WAIT; a PIN is never checked against an account
// that is waiting, and nothing is checked while the address is waiting.
//
// An attempt reserves its failure on every key it passes before the slow PIN
// check, in one step under the lock, so parallel attempts see each other: at
// most one guess per account gets through each wait. A right PIN takes the
// reservations back and clears the count of its own account only, so one
// person's login never frees guesses at another's account.
//
// Memory stays bounded: each key keeps only the failures that still decide a
// wait, and beyond MAX_KEYS the keys of addresses and unknown identifiers
// with the oldest failures are forgotten first (accounts are bounded by the
// database and never forgotten while they count).
//
// The server keeps the counts in the shop's database (table pin_failures), so
// that every server process on one database counts the same guesses: each
// step reads the keys it touches, decides and writes them back in one write
// transaction. Times are wall-clock, the one clock the processes share.
class LoginThrottle {
 public:
  static constexpr int FREE_FAILURES = 5;
  static constexpr int ADDRESS_FREE_FAILURES = 20;
  static constexpr std::chrono::seconds WINDOW{600};
  static constexpr std::chrono::seconds MAX_WAIT{60};
  static constexpr std::size_t MAX_KEYS = 20000;
  using Clock = std::chrono::system_clock;

  // Counts kept in this process only.
  LoginThrottle() = default;
  // Counts kept in the database, shared by every server process on it.
  explicit LoginThrottle(Db& db) : db_(&db) {}

  struct Admission {
    int wait = 0;                // > 0: refused, seconds to wait (rounded up); nothing reserved
    std::vector<bool> admitted;  // per target: the PIN may be checked against it
    int skipped_wait = 0;        // longest wait of a target that was not admitted
    Clock::time_point at;
    std::vector<std::string> reserved;  // keys holding a failure of this attempt
  };

  // Checks the address and the targets and reserves one failure on the address
  // and each target that is not waiting. `accounts` marks the targets as
  // accounts of a shop (kept until they age out) rather than an unknown name.
  Admission admit(const std::string& address, const std::vector<std::string>& targets, bool accounts,
                  Clock::time_point now = Clock::now());
  // The PIN was right for `target`: the attempt's reservations are taken back
  // and that target's own count is cleared.
  void succeeded(const Admission& a, const std::string& target);

  // Seconds a key still has to wait (0 = free); for tests and figures.
  int wait_seconds(const std::string& key, Clock::time_point now = Clock::now());
  std::size_t key_count();

 private:
  struct Entry {
    std::vector<Clock::time_point> failures;  // oldest first, all within WINDOW
    int free_failures = FREE_FAILURES;
    bool account = false;
  };
  int wait_of(Entry& e, Clock::time_point now);
  // Runs `step` under the lock; with a database, inside one write transaction
  // that first loads `keys` and afterwards stores them (retried when another
  // process's transaction wins).
  template <class F>
  auto keep(const std::vector<std::string>& keys, F&& step);
  void load(Conn& c, const std::vector<std::string>& keys);
  void store(Conn& c, const std::vector<std::string>& keys);
  void sweep(Clock::time_point now);
  Entry& entry(const std::string& key, int free_failures, bool account, Clock::time_point now);
  void make_room(Clock::time_point now);

  Db* db_ = nullptr;
  Clock::time_point last_sweep_{};
  std::mutex mu_;
  // All counts, or with a database the keys of the step in hand.
  std::unordered_map<std::string, Entry> entries_;
};

// The throttle key of a client address: IPv4 as it is, IPv6 by its /64
// network (one host holds a whole /64), IPv4-mapped IPv6 as IPv4.
std::string address_key(const std::string& remote_addr);

// The refusal of a PIN check that has to wait (429, with the seconds).
ApiError must_wait(int seconds);

// The user of the request's bearer token; throws ApiError 401 otherwise.
User authenticate(Call& call);

// Permission keys a staff member may hold.
bool is_permission_key(const std::string& key);

}  // namespace kavelo::server
