// Sales the counter booked while the shop server could not be reached,
// kept in one file until the server has taken each of them.
//
// The file (outbox.json in the configuration folder) holds the counter's
// own code, the next number of an offline sale, and the sales in the order
// they were made: each with its request id, the time it was sold, the
// cashier, the payload as "sale_create.php" takes it (`request_id` and
// `sold_at` included), and its provisional number. Every change is written
// whole before it counts: a temporary file, flushed to the disk, renamed
// over the old one; a power cut leaves the old file or the new one.
//
// A sale the server refused stays in the file, marked for attention with
// the server's text, until the owner has settled it.
//
// Plain logic: no widgets, no network. Every member is safe to call from
// any thread. Changes are made one at a time and written before they are
// seen, so that what is on the disk follows their order; readers never
// wait for a write (the interface thread reads the counts).
#pragma once

#include "core/records.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

struct OutboxEntry {
  std::string request_id;
  long long sold_at = 0;  // seconds since the epoch, the counter's clock
  std::string cashier;
  Json payload;  // as sent: request_id and sold_at included
  std::string counter;  // the counter's code of the provisional number
  long long number = 0;  // its number at that counter
  double total = 0;
  bool attention = false;  // refused by the server: the owner settles it
  std::string error;       // the server's text for a refused sale

  Json to_json() const;
  static std::optional<OutboxEntry> from_json(const Json& j);
};

// Whether a sale can be made without the server: a walk-in customer, paid
// in full, no points, no installment, no new customer, no open ticket to
// settle. `due` is what the counter's arithmetic left unpaid.
bool may_sell_offline(const Json& payload, double due);

// What a failed sale call says about the server: true when it could not be
// reached or failed on its side (no reply, a time-out, a 5xx status).
bool server_unreachable(const std::string& message, int status);

class Outbox {
 public:
  // Reads the file (a missing or unreadable one is an empty outbox; its
  // temporary file, left by a write that never finished, is ignored).
  explicit Outbox(std::filesystem::path file);

  // Books a sale: numbers it, writes the file, and returns the entry as
  // kept, or the error text when the file could not be written (then
  // nothing is booked).
  struct Added {
    std::optional<OutboxEntry> entry;
    std::string error;
  };
  Added add(const std::string& request_id, long long sold_at, const std::string& cashier, Json payload,
            double total);
  // The server took this sale: it leaves the file.
  std::optional<std::string> remove(const std::string& request_id);
  // The server refused this sale: it stays, marked, with the server's text.
  std::optional<std::string> mark_refused(const std::string& request_id, const std::string& error);

  std::vector<OutboxEntry> waiting() const;    // to send, in the order of sale
  std::vector<OutboxEntry> attention() const;  // refused, in the order of sale
  int waiting_count() const;
  // Time of sale of the oldest sale waiting; nullopt when none waits.
  std::optional<long long> oldest_waiting() const;
  std::string counter_code() const;
  const std::filesystem::path& file() const { return file_; }
  // Where an unreadable outbox file found at start was moved (empty when
  // none was): it is kept for the owner, not written over.
  const std::filesystem::path& set_aside() const { return set_aside_; }

  // Writes `data` to `path` whole or not at all (core's atomic_write: a
  // sibling ".tmp" file written, flushed and synced, renamed over `path`,
  // the folder synced).
  // `before_rename` runs between the two (tests end the process there).
  static std::optional<std::string> write_whole(const std::filesystem::path& path, const std::string& data,
                                                const std::function<void()>& before_rename = {});
  // Tests: runs between writing and renaming every file this outbox writes.
  void set_before_rename(std::function<void()> fn);

 private:
  struct State {
    long long next_number = 1;
    std::vector<OutboxEntry> entries;
  };
  // Writes `next` and, once it is on the disk, makes it the outbox's state.
  // Called with change_mutex_ held.
  std::optional<std::string> commit(State next);
  State state() const;

  std::filesystem::path file_;
  std::mutex change_mutex_;   // one change (and its write) at a time
  mutable std::mutex mutex_;  // the state as written; held only to copy or swap it
  std::string counter_;
  State state_;
  std::function<void()> before_rename_;
  std::filesystem::path set_aside_;
};

}  // namespace kavelo
