// Kitchen copies (KOT): which lines of a ticket the kitchen gets, and the
// local record of what has already been printed for each ticket.
//
// A manual copy always prints the whole ticket. An automatic copy prints
// only what is new or grew since the ticket's last successful automatic
// copy, whose lines are kept per ticket in kot_snapshots.json. Plain logic:
// no widgets, no printer, no network.
#pragma once

#include "core/records.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

// Entries kept in the snapshot file after pruning.
inline constexpr int MAX_SNAPSHOTS = 400;

// One line of a kitchen copy: identity, name of its first item, quantity.
struct KitchenLine {
  std::string key;
  std::string name;
  double qty = 0;
  bool operator==(const KitchenLine&) const = default;
};

// What was printed for a ticket: line key -> quantity.
using Snapshot = std::map<std::string, double>;

// A quantity as the kitchen counts it: a number (or a text holding one)
// rounded to 2 decimals; anything else is 0.
double kot_qty(const Json& value);

// The item's name, with " — " and its variant name added when the name does
// not already hold it (the variant name alone when the name is empty).
std::string display_name(const Json& item);

// "m:<key>" for a hand-typed line with a key, "p<product>v<variant>" for a
// catalog line, otherwise "n:<display name>".
std::string line_key(const Json& item);

// The items of a ticket record: `cart.items` when the ticket has a cart
// with an item list, else its top-level `items`; object entries only.
std::vector<Json> ticket_items(const Json& ticket);

// Items with a positive quantity summed per line key, in first-seen order.
std::vector<KitchenLine> ticket_lines(const Json& ticket);

Snapshot snapshot_of(const std::vector<KitchenLine>& lines);

struct KotDelta {
  std::vector<KitchenLine> lines;  // what to print; empty: nothing
  bool addition = false;           // true: only the new/increased lines
};

// No snapshot: every line, not an addition. Otherwise the lines that are
// new and the growth of lines that grew; shrinking lines give nothing.
KotDelta compute_delta(const std::optional<Snapshot>& snapshot, const std::vector<KitchenLine>& lines);

// The kitchen ticket model drawn by render_kot: shop_name, token_no,
// table_no, order_type, waiter_name, source, addition, items[{name, qty}].
// `lines` absent means all lines of the ticket.
Json build_model(const Json& ticket, const std::string& shop_name,
                 const std::optional<std::vector<KitchenLine>>& lines = std::nullopt, bool addition = false);

// The printed-copy record, kot_snapshots.json:
//   { "<ticket id>": { "updated_at": "...", "items": { "<line key>": qty } } }
// Loaded once and kept in memory; every change rewrites the whole file
// atomically on a writer thread of the store's own, so a change never
// waits for the disk (changes that come faster than the disk are written
// together, the newest content winning). File errors are never reported:
// the content in memory stays in force and goes to disk with the next
// change. A damaged file reads as an empty store. One thread uses a store;
// the writer only reads content the store no longer changes.
class SnapshotStore {
 public:
  SnapshotStore();  // kot_snapshots.json in the configuration folder
  explicit SnapshotStore(std::filesystem::path path);
  ~SnapshotStore();  // writes what is still pending first
  SnapshotStore(const SnapshotStore&) = delete;
  SnapshotStore& operator=(const SnapshotStore&) = delete;

  std::optional<Snapshot> get(long long ticket_id) const;
  // Replaces the ticket's entry. Past MAX_SNAPSHOTS entries the oldest
  // tickets (smallest ids) other than this one are dropped, so the file
  // stays small even when the open tickets are never listed.
  void put(long long ticket_id, const Json& updated_at, const Snapshot& items);
  // Keeps only the entries of open tickets and at most `cap` of them (the
  // newest ids; cap 0 means no limit); writes the file only on a change.
  void prune(const std::vector<long long>& open_ids, int cap = MAX_SNAPSHOTS);
  // Waits until the last change is on disk (or its write failed).
  void flush();

  const Json& content() const { return *data_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Writer;
  void save();
  void drop_oldest(int cap, long long keep_id);
  Json& edit();  // the content, copied first when the writer still holds it
  std::filesystem::path path_;
  std::shared_ptr<Json> data_;
  std::unique_ptr<Writer> writer_;
};

}  // namespace kavelo
