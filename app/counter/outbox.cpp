/*
 * Holds the offline sales in memory and mirrors them in a JSON file. add(), remove() and
 * mark_refused() take the same path: lock change_mutex_, copy the state, edit the copy and hand it
 * to commit(), which writes it and swaps it in only if the write succeeded. Readers lock mutex_
 * alone, for as long as a copy or a count takes. The lock order is change_mutex_ first, then
 * mutex_; state() and commit() lock mutex_ themselves, so neither may be called with it held.
 */
#include "counter/outbox.h"

#include "core/api_client.h"
#include "core/config.h"
#include "core/money.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kavelo {

namespace fs = std::filesystem;

namespace {

// Two capital letters: enough that two counters of a shop rarely share one.
std::string new_counter_code() {
  // Both ends of the range are included: 0 gives 'A', 25 gives 'Z', which makes 26 * 26 = 676
  // codes.
  std::random_device rd;
  std::uniform_int_distribution<int> letter(0, 25);
  std::string code;
  for (int i = 0; i < 2; ++i) code += static_cast<char>('A' + letter(rd));
  return code;
}

}  // namespace

Json OutboxEntry::to_json() const {
  Json j = Json::object();
  j["request_id"] = request_id;
  j["sold_at"] = sold_at;
  j["cashier"] = cashier;
  j["counter"] = counter;
  j["number"] = number;
  j["total"] = total;
  j["attention"] = attention;
  if (!error.empty()) j["error"] = error;
  j["payload"] = payload;
  return j;
}

std::optional<OutboxEntry> OutboxEntry::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  OutboxEntry e;
  e.request_id = text_of(field(j, "request_id"));
  e.sold_at = whole_or(field(j, "sold_at"), 0);
  e.cashier = text_of(field(j, "cashier"));
  e.counter = text_of(field(j, "counter"));
  e.number = whole_or(field(j, "number"), 0);
  e.total = decimal_or(field(j, "total"), 0);
  e.attention = truthy(field(j, "attention"));
  e.error = text_of(field(j, "error"));
  e.payload = field(j, "payload");
  // A sale without its id or its payload could be neither sent nor
  // recognised by the server; such a line is not a sale this program wrote.
  if (e.request_id.empty() || !e.payload.is_object() || e.sold_at <= 0) return std::nullopt;
  return e;
}

bool may_sell_offline(const Json& payload, double due) {
  // A null value counts as zero, so a payload may leave these ids unset: customer_id null or 0
  // passes, 12 does not.
  auto zero = [&](const char* key) {
    const Json& v = field(payload, key);
    return v.is_null() || decimal_or(v, 0) == 0;
  };
  return due <= 0 && zero("customer_id") && zero("points_used") && zero("ticket_id") &&
         trim(text_of(field(payload, "new_customer_name"))).empty() && !truthy(field(payload, "installment"));
}

// The sender marks a sale as refused when this is false and the login is not at fault, so a
// doubtful case matters here: 503 keeps the sale waiting, 404 sets it aside for the owner, and so
// does status 0 with any message other than NETWORK_ERROR.
bool server_unreachable(const std::string& message, int status) {
  return (status == 0 && message == NETWORK_ERROR) || status >= 500;
}

// ---------------------------------------------------------------- file

Outbox::Outbox(fs::path file) : file_(std::move(file)) {
  std::error_code ec;
  // A missing or zero-length file is an ordinary first start and also yields an empty record; only
  // a file with bytes in it can count as unreadable.
  const bool present = fs::exists(file_, ec) && fs::file_size(file_, ec) > 0;
  const Json rec = read_record_file(file_);
  if (present && rec.empty()) {
    // Not what this program writes (a damaged disk, a hand edit): kept
    // aside for the owner, never written over.
    fs::path aside = file_;
    aside += ".unreadable-" + std::to_string(std::time(nullptr));
    fs::rename(file_, aside, ec);
    if (!ec) set_aside_ = aside;
  }
  counter_ = text_of(field(rec, "counter"));
  // A new code reaches the disk with the first commit(), so until a sale is booked each start
  // draws another one.
  if (counter_.empty()) counter_ = new_counter_code();
  state_.next_number = std::max<long long>(1, whole_or(field(rec, "next_number"), 1));
  const Json& list = field(rec, "sales");
  if (list.is_array())
    for (const Json& j : list)
      if (auto e = OutboxEntry::from_json(j)) {
        // Numbers must not repeat even if the stored counter lags behind the sales: with
        // next_number 5 and a sale numbered 9, the next sale gets 10.
        state_.next_number = std::max(state_.next_number, e->number + 1);
        state_.entries.push_back(std::move(*e));
      }
}

Outbox::State Outbox::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::optional<std::string> Outbox::commit(State next) {
  Json rec = Json::object();
  rec["counter"] = counter_;
  rec["next_number"] = next.next_number;
  Json list = Json::array();
  for (const OutboxEntry& e : next.entries) list.push_back(e.to_json());
  rec["sales"] = std::move(list);
  std::error_code ec;
  fs::create_directories(file_.parent_path(), ec);
  std::function<void()> hook;
  {
    // The hook is copied out so that the slow write below runs without mutex_, and a hook that
    // reads the outbox does not deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    hook = before_rename_;
  }
  // On failure state_ is untouched, and a number taken in `next` is dropped with it, so the next
  // sale gets that same number.
  if (auto err = write_whole(file_, record_text(rec), hook)) return err;
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::move(next);
  return std::nullopt;
}

std::optional<std::string> Outbox::write_whole(const fs::path& path, const std::string& data,
                                               const std::function<void()>& before_rename) {
  return atomic_write(path, data, before_rename);
}

void Outbox::set_before_rename(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_rename_ = std::move(fn);
}

// ---------------------------------------------------------------- changes

Outbox::Added Outbox::add(const std::string& request_id, long long sold_at, const std::string& cashier, Json payload,
                          double total) {
  std::lock_guard<std::mutex> change(change_mutex_);
  // The copy must be taken after change_mutex_ is locked. Two changes starting from the same copy
  // would each commit a full state, and the later one would undo the earlier.
  State next = state();
  for (const OutboxEntry& e : next.entries)
    if (e.request_id == request_id) return {e, {}};  // booked already (a second tap)
  OutboxEntry e;
  e.request_id = request_id;
  e.sold_at = sold_at;
  e.cashier = cashier;
  payload["request_id"] = request_id;
  payload["sold_at"] = sold_at;
  e.payload = std::move(payload);
  e.counter = counter_;
  // The entry takes the old value and the raised one is saved in the same write: at 7 the sale is
  // number 7 and the file says 8.
  e.number = next.next_number++;
  e.total = round2(total);
  next.entries.push_back(e);
  if (auto err = commit(std::move(next))) return {std::nullopt, *err};
  return {std::move(e), {}};
}

std::optional<std::string> Outbox::remove(const std::string& request_id) {
  std::lock_guard<std::mutex> change(change_mutex_);
  State next = state();
  auto it = std::find_if(next.entries.begin(), next.entries.end(),
                         [&](const OutboxEntry& e) { return e.request_id == request_id; });
  // An unknown id returns the same as success and writes nothing, so removing a sale twice does no
  // harm.
  if (it == next.entries.end()) return std::nullopt;
  next.entries.erase(it);
  return commit(std::move(next));
}

std::optional<std::string> Outbox::mark_refused(const std::string& request_id, const std::string& error) {
  std::lock_guard<std::mutex> change(change_mutex_);
  State next = state();
  for (OutboxEntry& e : next.entries)
    if (e.request_id == request_id) {
      // The mark moves the sale from waiting() to attention(), so later rounds no longer send it.
      // The return below must stay inside the loop, because `next` is moved from by then.
      e.attention = true;
      e.error = error;
      return commit(std::move(next));
    }
  return std::nullopt;
}

// ---------------------------------------------------------------- reading

std::vector<OutboxEntry> Outbox::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller gets copies, so the sender can walk this list while remove() and mark_refused()
  // change the outbox under it.
  std::vector<OutboxEntry> out;
  for (const OutboxEntry& e : state_.entries)
    if (!e.attention) out.push_back(e);
  return out;
}

std::vector<OutboxEntry> Outbox::attention() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OutboxEntry> out;
  for (const OutboxEntry& e : state_.entries)
    if (e.attention) out.push_back(e);
  return out;
}

int Outbox::waiting_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(
      std::count_if(state_.entries.begin(), state_.entries.end(), [](const OutboxEntry& e) { return !e.attention; }));
}

std::optional<long long> Outbox::oldest_waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<long long> oldest;
  // Compares the times instead of taking the first entry, since the counter's clock may have been
  // set back between two sales.
  for (const OutboxEntry& e : state_.entries)
    if (!e.attention && (!oldest || e.sold_at < *oldest)) oldest = e.sold_at;
  return oldest;
}

std::string Outbox::counter_code() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counter_;
}

}  // namespace kavelo
