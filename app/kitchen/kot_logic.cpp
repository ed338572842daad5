/*
 * Turns a ticket record into kitchen lines, compares them with the quantities stored for that
 * ticket, and builds the model that render_kot draws. The line key ties these steps together:
 * ticket_lines sums by it, snapshots are stored under it and compute_delta looks it up. A caller
 * reads the snapshot and takes the delta first, and puts the new snapshot once the copy is out.
 * The store changes its content on the calling thread and shares it with a writer thread, so each
 * change goes through edit() or builds a new object before save() hands it over.
 */
#include "kitchen/kot_logic.h"

#include "core/config.h"
#include "core/money.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kavelo {

namespace {

// Comparisons of quantities allow for binary rounding of sums.
constexpr double EPS = 1e-9;

// A snapshot key written by this store: the decimal text of a whole id.
std::optional<long long> id_of_key(const std::string& key) {
  // The whole key must be digits with an optional minus: "12" gives 12, while "12a" stops before
  // the end and "" fails to parse, so both give nothing.
  long long v = 0;
  const char* end = key.data() + key.size();
  auto [p, ec] = std::from_chars(key.data(), end, v);
  if (ec != std::errc() || p != end || key.empty()) return std::nullopt;
  return v;
}

Json items_record(const Snapshot& items) {
  // Starting from an object keeps an empty snapshot an object on disk; get() would read any other
  // type as a ticket never printed.
  Json out = Json::object();
  for (const auto& [key, qty] : items) out[key] = round2(qty);
  return out;
}

}  // namespace

double kot_qty(const Json& value) {
  // Booleans are ruled out before decimal_of, so true cannot count as a quantity of 1. Negative
  // numbers pass through here and are dropped by ticket_lines.
  if (value.is_boolean()) return 0;
  auto d = decimal_of(value);
  if (!d || !std::isfinite(*d)) return 0;
  return round2(*d);
}

std::string display_name(const Json& item) {
  std::string name = text_of(field(item, "name"));
  std::string variant = text_of(field(item, "variant_name"));
  // A plain substring test: "Pizza Large" with variant "Large" stays as it is, while "Pizza"
  // becomes "Pizza — Large".
  if (variant.empty() || name.find(variant) != std::string::npos) return name;
  if (name.empty()) return variant;
  return name + " \u2014 " + variant;
}

std::string line_key(const Json& item) {
  // The manual flag is tested before the product id, so a hand-typed line never merges with a
  // catalog line. The prefixes keep the kinds of key apart. Keys are also stored in the snapshot
  // file: changing their form makes lines already printed look new.
  if (truthy(field(item, "manual"))) {
    std::string key = trim(text_of(field(item, "key")));
    if (!key.empty()) return "m:" + key;
    return "n:" + display_name(item);
  }
  long long product = whole_or(field(item, "product_id"), 0);
  if (product > 0) {
    // A missing variant counts as 0, so product 12 without one is "p12v0".
    long long variant = whole_or(field(item, "variant_id"), 0);
    return "p" + std::to_string(product) + "v" + std::to_string(variant);
  }
  return "n:" + display_name(item);
}

std::vector<Json> ticket_items(const Json& ticket) {
  const Json* list = nullptr;
  // A cart with an item list wins even when that list is empty; the top-level items are then not
  // consulted.
  const Json& cart = field(ticket, "cart");
  if (cart.is_object() && field(cart, "items").is_array()) {
    list = &cart["items"];
  } else if (field(ticket, "items").is_array()) {
    list = &ticket["items"];
  }
  std::vector<Json> out;
  if (!list) return out;
  for (const Json& it : *list)
    if (it.is_object()) out.push_back(it);
  return out;
}

std::vector<KitchenLine> ticket_lines(const Json& ticket) {
  std::vector<KitchenLine> lines;
  // Maps a key to a position in `lines`, not to a pointer, because push_back may move the
  // elements.
  std::map<std::string, size_t> index;
  for (const Json& item : ticket_items(ticket)) {
    double qty = kot_qty(field(item, "qty"));
    // Tested after rounding, so 0.004 has already become 0 and is dropped.
    if (qty <= 0) continue;
    std::string key = line_key(item);
    auto it = index.find(key);
    if (it != index.end()) {
      KitchenLine& line = lines[it->second];
      line.qty = round2(line.qty + qty);
    } else {
      index.emplace(key, lines.size());
      lines.push_back({key, display_name(item), qty});
    }
  }
  return lines;
}

Snapshot snapshot_of(const std::vector<KitchenLine>& lines) {
  Snapshot s;
  for (const auto& l : lines) s[l.key] = round2(l.qty);
  return s;
}

KotDelta compute_delta(const std::optional<Snapshot>& snapshot, const std::vector<KitchenLine>& lines) {
  KotDelta d;
  // An absent snapshot and an empty one differ: absent prints everything as a full copy, empty
  // prints everything as an addition.
  if (!snapshot) {
    d.lines = lines;
    return d;
  }
  d.addition = true;
  for (const auto& line : lines) {
    auto it = snapshot->find(line.key);
    double was = it == snapshot->end() ? 0.0 : round2(it->second);
    // With 2 stored and 3 on the ticket, a line of 1 is printed; with 2 stored and 1 on the
    // ticket, none is. A key missing from the snapshot counts as 0, so its full quantity is
    // printed.
    if (line.qty > was + EPS) d.lines.push_back({line.key, line.name, round2(line.qty - was)});
  }
  return d;
}

Json build_model(const Json& ticket, const std::string& shop_name, const std::optional<std::vector<KitchenLine>>& lines,
                 bool addition) {
  Json m = Json::object();
  m["shop_name"] = shop_name.empty() ? std::string("Kavelo") : shop_name;
  m["token_no"] = field(ticket, "token_no");
  m["table_no"] = text_of(field(ticket, "table_no"));
  m["order_type"] = text_of(field(ticket, "order_type"));
  m["waiter_name"] = text_of(field(ticket, "waiter_name"));
  std::string source = text_of(field(ticket, "source"));
  m["source"] = source.empty() ? std::string("staff") : source;
  m["addition"] = addition;
  Json items = Json::array();
  // A list that is present but empty gives a model without items; only an absent one falls back to
  // the whole ticket.
  for (const auto& l : lines ? *lines : ticket_lines(ticket)) items.push_back({{"name", l.name}, {"qty", l.qty}});
  m["items"] = std::move(items);
  return m;
}

// ---------------------------------------------------------------- store

// The store's writer thread: takes the newest content handed over and
// writes it; content handed over while a write runs replaces any older
// pending one. The content is shared, not copied: the store makes itself a
// copy only when it changes content the writer still holds.
struct SnapshotStore::Writer {
  explicit Writer(std::filesystem::path p) : path(std::move(p)), thread([this] { run(); }) {}
  ~Writer() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    thread.join();
  }
  void hand_over(std::shared_ptr<const Json> content) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      pending = std::move(content);
    }
    wake.notify_all();
  }
  // True while the content is queued or being written. Only the store's thread hands content over,
  // so a false answer stays true to fact until the next save(). If the write ends just after a
  // true answer, the cost is one needless copy.
  bool holds(const Json* content) {
    std::lock_guard<std::mutex> lock(mutex);
    return pending.get() == content || writing.get() == content;
  }
  void wait_idle() {
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return !pending && !writing; });
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Pending content is looked at before `stopping`, so content handed over before destruction
      // is still written.
      wake.wait(lock, [this] { return pending || stopping; });
      if (!pending) return;  // stopping with nothing left to write
      writing = std::move(pending);
      pending.reset();
      const std::shared_ptr<const Json> content = writing;
      // The lock is released for the disk write, so hand_over() and holds() do not wait for it.
      // `writing` stays set meanwhile, which tells edit() to leave this content alone.
      lock.unlock();
      // A failed write leaves the file as it was; the next change writes
      // everything again.
      (void)write_record_file(path, *content);
      lock.lock();
      writing.reset();
      idle.notify_all();
    }
  }

  const std::filesystem::path path;
  std::mutex mutex;
  std::condition_variable wake, idle;
  std::shared_ptr<const Json> pending;  // the next content to write
  std::shared_ptr<const Json> writing;  // the content being written
  bool stopping = false;
  std::thread thread;  // last: starts once the rest is ready
};

SnapshotStore::SnapshotStore() : SnapshotStore(config_dir() / "kot_snapshots.json") {}

SnapshotStore::SnapshotStore(std::filesystem::path path)
    : path_(std::move(path)), data_(std::make_shared<Json>(read_record_file(path_))) {}  // missing or damaged: empty

// Fetch the reference anew after a save(): the writer may then hold the object it points to.
Json& SnapshotStore::edit() {
  if (writer_ && writer_->holds(data_.get())) data_ = std::make_shared<Json>(*data_);
  return *data_;
}

// Defined here because unique_ptr needs the complete Writer type to delete it.
SnapshotStore::~SnapshotStore() = default;  // the writer finishes its last write

std::optional<Snapshot> SnapshotStore::get(long long ticket_id) const {
  const Json& entry = field(*data_, std::to_string(ticket_id));
  if (!entry.is_object()) return std::nullopt;
  const Json& items = field(entry, "items");
  if (!items.is_object()) return std::nullopt;
  Snapshot s;
  // An unreadable quantity becomes 0, so that line counts as new in the next delta.
  for (auto it = items.begin(); it != items.end(); ++it) s[it.key()] = kot_qty(it.value());
  return s;
}

void SnapshotStore::put(long long ticket_id, const Json& updated_at, const Snapshot& items) {
  Json entry = Json::object();
  entry["updated_at"] = text_of(updated_at);
  entry["items"] = items_record(items);
  edit()[std::to_string(ticket_id)] = std::move(entry);
  drop_oldest(MAX_SNAPSHOTS, ticket_id);
  save();
}

void SnapshotStore::drop_oldest(int cap, long long keep_id) {
  Json& data = edit();
  if (cap <= 0 || static_cast<long long>(data.size()) <= cap) return;
  std::vector<std::pair<long long, std::string>> by_id;  // numeric keys other than keep_id
  std::vector<std::string> foreign;
  for (auto it = data.begin(); it != data.end(); ++it) {
    auto id = id_of_key(it.key());
    if (!id)
      foreign.push_back(it.key());
    else if (*id != keep_id)
      by_id.emplace_back(*id, it.key());
  }
  std::sort(by_id.begin(), by_id.end());
  // The check above guarantees size > cap, so this unsigned subtraction cannot wrap. With 402
  // entries and a cap of 400, two go: keys that are not ids first, then the smallest ids.
  size_t excess = data.size() - static_cast<size_t>(cap);
  for (const auto& key : foreign) {
    if (excess == 0) break;
    data.erase(key);
    --excess;
  }
  for (size_t k = 0; k < by_id.size() && excess > 0; ++k, --excess) data.erase(by_id[k].second);
}

// Keys that are not ids match no open ticket and are dropped too; an empty `open_ids` empties the
// store.
void SnapshotStore::prune(const std::vector<long long>& open_ids, int cap) {
  const std::set<long long> open(open_ids.begin(), open_ids.end());
  std::vector<std::pair<long long, std::string>> kept;  // (id, key)
  for (auto it = data_->begin(); it != data_->end(); ++it) {
    auto id = id_of_key(it.key());
    if (id && open.count(*id)) kept.emplace_back(*id, it.key());
  }
  std::set<std::string> keep_keys;
  if (cap > 0 && static_cast<long long>(kept.size()) > cap) {
    std::vector<std::pair<long long, std::string>> by_id = kept;
    std::sort(by_id.begin(), by_id.end());
    // Takes the last `cap` of the sorted ids: with 5 kept and a cap of 3, it starts at index 2.
    for (size_t i = by_id.size() - static_cast<size_t>(cap); i < by_id.size(); ++i) keep_keys.insert(by_id[i].second);
  } else {
    for (const auto& k : kept) keep_keys.insert(k.second);
  }
  // keep_keys holds only keys found in the data, so equal sizes mean equal sets.
  if (keep_keys.size() == data_->size()) return;  // nothing dropped
  Json next = Json::object();
  for (auto it = data_->begin(); it != data_->end(); ++it)
    if (keep_keys.count(it.key())) next[it.key()] = it.value();
  // A new object replaces the old one, so the writer can go on reading the old one without a copy
  // through edit().
  data_ = std::make_shared<Json>(std::move(next));
  save();
}

void SnapshotStore::save() {
  // The thread starts with the first change; a store that is only read never has one.
  if (!writer_) writer_ = std::make_unique<Writer>(path_);
  writer_->hand_over(data_);  // shared: the next change copies it if still needed
}

void SnapshotStore::flush() {
  if (writer_) writer_->wait_idle();
}

}  // namespace kavelo
