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

#include "http.h"

namespace kavelo::server {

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

// Counts wrong PINs per shop (or per unknown identifier). After FREE_FAILURES
// failures within WINDOW, each further attempt must wait 1, 2, 4, ... seconds
// after the last failure, at most MAX_WAIT; earlier attempts are refused
// without checking the PIN.
class LoginThrottle {
 public:
  static constexpr int FREE_FAILURES = 5;
  static constexpr std::chrono::seconds WINDOW{600};
  static constexpr std::chrono::seconds MAX_WAIT{60};
  using Clock = std::chrono::steady_clock;

  // Seconds still to wait (rounded up); 0 = the attempt may go ahead.
  int wait_seconds(const std::string& key, Clock::time_point now = Clock::now());
  void failed(const std::string& key, Clock::time_point now = Clock::now());
  void succeeded(const std::string& key);

 private:
  std::mutex mu_;
  std::map<std::string, std::vector<Clock::time_point>> failures_;
  void prune(std::vector<Clock::time_point>& v, Clock::time_point now);
};

// The user of the request's bearer token; throws ApiError 401 otherwise.
User authenticate(Call& call);

// Permission keys a staff member may hold.
bool is_permission_key(const std::string& key);

}  // namespace kavelo::server
