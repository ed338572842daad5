// Kitchen-copy lines, deltas against the printed snapshot, and the snapshot
// file.
#include "core/config.h"
#include "kitchen/kot_logic.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kavelo;
namespace fs = std::filesystem;

namespace {

// Follows a kitchen ticket from its JSON to merged lines, to the delta against what was already
// printed, to the model for the renderer, and into the store that remembers printed quantities on
// disk. The line key ties these steps together: ticket_lines merges items by it, compute_delta
// looks it up in a Snapshot, and SnapshotStore saves quantities under it for each ticket id. The
// store tests write through one SnapshotStore and often open a second on the same file, after a
// flush or the end of the first one's scope, to see what really reached the disk.
Json ticket_of(Json items) { return Json{{"id", 5}, {"cart", {{"items", std::move(items)}}}}; }

// With variant 0 the field is left out altogether, and such an item gets a key ending in v0, for
// example "p1v0".
Json product(long long id, double qty, double price = 10, long long variant = 0) {
  Json j = {{"product_id", id}, {"name", "P" + std::to_string(id)}, {"qty", qty}, {"price", price}};
  if (variant) j["variant_id"] = variant;
  return j;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The key decides which items merge, so its order of choice matters: a manual item uses its
// trimmed key, other items use product and variant id, and the name is the last resort. A manual
// item with an empty key goes straight to the name, even with product_id 4. Ids may be numeric
// texts; a variant of "x" counts as 0, while a product id of 0 or "abc" counts as none. A variant
// already in the name is not appended twice.
TEST(KotLines, DisplayNamesAndKeys) {
  struct Case {
    Json item;
    std::string name;
    std::string key;
  } cases[] = {
      {{{"name", "Rice — Large"}, {"variant_name", "Large"}, {"product_id", 3}, {"variant_id", 9}},
       "Rice — Large",
       "p3v9"},
      {{{"name", "Rice"}, {"variant_name", "Large"}, {"product_id", 3}, {"variant_id", "9"}}, "Rice — Large", "p3v9"},
      {{{"variant_name", "Large"}}, "Large", "n:Large"},
      {{{"name", "Tea"}, {"manual", true}, {"key", "  abc "}}, "Tea", "m:abc"},
      {{{"name", "Tea"}, {"manual", true}, {"key", ""}, {"product_id", 4}}, "Tea", "n:Tea"},
      {{{"name", "Tea"}, {"manual", true}}, "Tea", "n:Tea"},
      {{{"name", "Soup"}, {"product_id", 12}}, "Soup", "p12v0"},
      {{{"name", "Soup"}, {"product_id", "12"}, {"variant_id", "x"}}, "Soup", "p12v0"},
      {{{"name", "Soup"}, {"product_id", 0}}, "Soup", "n:Soup"},
      {{{"name", "Soup"}, {"product_id", "abc"}}, "Soup", "n:Soup"},
      {Json::object(), "", "n:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_name(c.item), c.name) << c.item.dump();
    EXPECT_EQ(line_key(c.item), c.key) << c.item.dump();
  }
}

TEST(KotLines, ItemsComeFromTheCartOrTheTopLevel) {
  Json both = {{"cart", {{"items", {{{"name", "A"}, {"qty", 1}}}}}}, {"items", {{{"name", "B"}, {"qty", 1}}}}};
  ASSERT_EQ(ticket_items(both).size(), 1u);
  EXPECT_EQ(ticket_items(both)[0]["name"], "A");
  // A cart without an item list falls back to the top level (kitchen payloads).
  Json top = {{"cart", {{"items", "x"}}}, {"items", {{{"name", "B"}, {"qty", 1}}, 7, "x", nullptr}}};
  // The entries 7, "x" and null are not objects and are dropped, so one item of four is left.
  ASSERT_EQ(ticket_items(top).size(), 1u);
  EXPECT_EQ(ticket_items(top)[0]["name"], "B");
  EXPECT_TRUE(ticket_items(Json()).empty());
  EXPECT_TRUE(ticket_items(Json{{"items", Json::object()}}).empty());
}

TEST(KotLines, SameIdentitySumsWhateverThePriceAndSkipsNonPositive) {
  Json t = ticket_of({product(1, 2, 100), {{"name", "Tea"}, {"manual", true}, {"key", "k1"}, {"qty", "1.5"}},
                      product(1, 1, 50), product(2, 0), product(3, -1), {{"product_id", 4}, {"qty", "many"}},
                      {{"product_id", 5}, {"qty", true}}, product(6, 0.004),
                      {{"name", "Other name"}, {"manual", true}, {"key", "k1"}, {"qty", 1}}});
  std::vector<KitchenLine> lines = ticket_lines(t);
  // P1 is 2 + 1 = 3 although the prices differ, and the manual item is 1.5 + 1 = 2.5 under the
  // name seen first. Zero, negative, non-numeric and boolean quantities give no line, and neither
  // does 0.004.
  std::vector<KitchenLine> want = {{"p1v0", "P1", 3}, {"m:k1", "Tea", 2.5}};
  EXPECT_EQ(lines, want);
}

// A missing snapshot and an empty one print the same lines, but only the missing one makes a full
// copy; any snapshot at all makes the result an addition. Just growth is printed: 3 now against 2
// printed gives 1, and 1 against 2 gives nothing.
TEST(KotDelta, Rules) {
  const std::vector<KitchenLine> lines = {{"p1v0", "A", 3}, {"p2v0", "B", 1}};
  struct Case {
    const char* what;
    std::optional<Snapshot> snapshot;
    std::vector<KitchenLine> lines;
    std::vector<KitchenLine> want;
    bool addition;
  } cases[] = {
      {"no snapshot prints all", std::nullopt, lines, lines, false},
      {"empty snapshot prints all as addition", Snapshot{}, lines, lines, true},
      {"growth and new line", Snapshot{{"p1v0", 2}}, lines, {{"p1v0", "A", 1}, {"p2v0", "B", 1}}, true},
      {"shrink prints nothing", Snapshot{{"p1v0", 2}}, {{"p1v0", "A", 1}}, {}, true},
      {"vanished line prints nothing", Snapshot{{"p1v0", 2}, {"p9v0", 4}}, {{"p1v0", "A", 2}}, {}, true},
      {"fractions", Snapshot{{"p1v0", 0.5}}, {{"p1v0", "A", 0.75}}, {{"p1v0", "A", 0.25}}, true},
  };
  for (const auto& c : cases) {
    KotDelta d = compute_delta(c.snapshot, c.lines);
    EXPECT_EQ(d.lines, c.want) << c.what;
    EXPECT_EQ(d.addition, c.addition) << c.what;
  }
}

TEST(KotDelta, TenthPlusTwoTenthsMatchesThreeTenths) {
  // In binary 0.1 + 0.2 is 0.30000000000000004. Without rounding, the tiny rest over 0.3 would
  // print as a new item.
  Json t = ticket_of({product(1, 0.1), product(1, 0.2)});
  std::vector<KitchenLine> lines = ticket_lines(t);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(compute_delta(Snapshot{{"p1v0", 0.3}}, lines).lines.empty());
  // Read back from a file, the same.
  EXPECT_TRUE(compute_delta(Snapshot{{"p1v0", 0.30000000000000004}}, lines).lines.empty());
  // EXPECT_EQ compares doubles exactly, so the snapshot must hold 0.3 itself and not merely a
  // value close to it.
  EXPECT_EQ(snapshot_of(lines).at("p1v0"), 0.3);
}

TEST(KotModel, FieldsAndDefaults) {
  Json t = {{"id", 3},          {"token_no", 12},       {"table_no", "T2"},
            {"order_type", "dine_in"}, {"waiter_name", "Karim"}, {"source", "qr"},
            {"cart", {{"items", {product(1, 2), product(1, 1)}}}}};
  Json m = build_model(t, "Shop");
  EXPECT_EQ(m["shop_name"], "Shop");
  EXPECT_EQ(m["token_no"], 12);
  EXPECT_EQ(m["table_no"], "T2");
  EXPECT_EQ(m["order_type"], "dine_in");
  EXPECT_EQ(m["waiter_name"], "Karim");
  EXPECT_EQ(m["source"], "qr");
  EXPECT_EQ(m["addition"], false);
  EXPECT_EQ(m["items"], Json::parse(R"([{"name":"P1","qty":3.0}])"));

  // This ticket has no cart, so its single item can only come from the lines passed in; that is
  // how a delta gets printed instead of the whole ticket. An absent token stays null, while absent
  // texts become empty and the source becomes "staff".
  Json bare = build_model(Json{{"id", 3}}, "", std::vector<KitchenLine>{{"n:x", "X", 1}}, true);
  EXPECT_EQ(bare["shop_name"], "Kavelo");
  EXPECT_TRUE(bare["token_no"].is_null());
  EXPECT_EQ(bare["table_no"], "");
  EXPECT_EQ(bare["waiter_name"], "");
  EXPECT_EQ(bare["source"], "staff");
  EXPECT_EQ(bare["addition"], true);
  EXPECT_EQ(bare["items"].size(), 1u);
}

// ---------------------------------------------------------------- store

class KotStore : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test and QTemporaryDir deletes its folder at the end,
  // so no snapshot file carries over.
  QTemporaryDir dir;
  fs::path file() const { return fs::path(dir.path().toStdString()) / "kot_snapshots.json"; }
};

TEST_F(KotStore, PutWritesAtomicallyAndReloads) {
  {
    // Nothing calls flush in this scope, so the puts must be on disk by the time the store is
    // destroyed.
    SnapshotStore s(file());
    EXPECT_FALSE(s.get(7).has_value());
    s.put(7, "2026-01-02 10:00:00", {{"p1v0", 2}, {"m:k", 0.30000000000000004}});
    s.put(8, nullptr, {{"n:চা", 1}});
  }
  EXPECT_FALSE(fs::exists(file().parent_path() / "kot_snapshots.tmp"));
  const std::string text = read_file(file());
  EXPECT_NE(text.find("\"n:চা\""), std::string::npos) << "Bengali is written as it is";
  SnapshotStore again(file());
  auto s7 = again.get(7);
  ASSERT_TRUE(s7.has_value());
  EXPECT_EQ(*s7, (Snapshot{{"p1v0", 2}, {"m:k", 0.3}}));
  EXPECT_EQ(again.content()["7"]["updated_at"], "2026-01-02 10:00:00");
  EXPECT_EQ(again.content()["8"]["updated_at"], "");
}

TEST_F(KotStore, DamagedFileOrEntriesReadAsNeverPrinted) {
  for (const char* text : {"{\"7\": {\"items\": {\"p1v0\": 2}", "[1,2]", "\"x\"", ""}) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the store opens it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
    SnapshotStore s(file());
    EXPECT_TRUE(s.content().empty()) << text;
    EXPECT_FALSE(s.get(7).has_value()) << text;
    // The next save replaces the damaged file with a sound one.
    s.put(7, "", {{"p1v0", 1}});
    s.flush();
    EXPECT_EQ(SnapshotStore(file()).get(7), (Snapshot{{"p1v0", 1}}));
  }
  std::ofstream(file(), std::ios::binary | std::ios::trunc)
      << R"({"1": [], "2": {"items": [1]}, "3": {"items": {"p1v0": "x", "p2v0": "1.5"}}})";
  SnapshotStore s(file());
  EXPECT_FALSE(s.get(1).has_value());
  EXPECT_FALSE(s.get(2).has_value());
  // Entry 3 survives because its items are an object. The unreadable "x" becomes 0, so a delta
  // would print that line's whole quantity again, and the text "1.5" is read as a number.
  EXPECT_EQ(s.get(3), (Snapshot{{"p1v0", 0}, {"p2v0", 1.5}}));
}

TEST_F(KotStore, UnwritableFolderKeepsTheContentInMemory) {
  fs::path missing = fs::path(dir.path().toStdString()) / "gone" / "kot_snapshots.json";
  SnapshotStore s(missing);
  s.put(7, "", {{"p1v0", 2}});
  EXPECT_EQ(s.get(7), (Snapshot{{"p1v0", 2}}));
  // The write cannot succeed without the folder, and flush neither throws nor creates it. Ticket 7
  // stays in memory until a later put writes it together with ticket 8.
  s.flush();
  EXPECT_FALSE(fs::exists(missing));
  fs::create_directories(missing.parent_path());
  s.put(8, "", {{"p1v0", 1}});  // the next save writes everything
  s.flush();
  SnapshotStore again(missing);
  EXPECT_TRUE(again.get(7).has_value());
  EXPECT_TRUE(again.get(8).has_value());
}

TEST_F(KotStore, PruneKeepsOpenTicketsAndTheNewestUpToTheCap) {
  Json content = Json::object();
  std::vector<long long> open;
  for (long long id = 401; id >= 1; --id) {  // file order is not id order
    content[std::to_string(id)] = {{"updated_at", ""}, {"items", {{"p1v0", 1}}}};
    open.push_back(id);
  }
  content["999"] = {{"updated_at", ""}, {"items", {{"p1v0", 1}}}};  // billed meanwhile
  // The file is written directly because put keeps the bound by itself and would drop entries
  // before prune could be tested.
  ASSERT_FALSE(write_record_file(file(), content).has_value());
  SnapshotStore s(file());
  s.prune(open);
  // Of 402 entries, 999 goes because it is not open. The 401 open ones are still one over the cap,
  // so the lowest id, 1, goes too.
  EXPECT_EQ(s.content().size(), 400u);
  EXPECT_FALSE(s.get(1).has_value());  // the oldest
  EXPECT_FALSE(s.get(999).has_value());
  EXPECT_TRUE(s.get(2).has_value());
  EXPECT_TRUE(s.get(401).has_value());
  s.flush();
  EXPECT_EQ(SnapshotStore(file()).content().size(), 400u);

  // Ids sort as numbers, not as texts: "10" is newer than "9".
  SnapshotStore small(fs::path(dir.path().toStdString()) / "small.json");
  for (long long id : {9, 10, 100}) small.put(id, "", {});
  // All three tickets are open, so the cap of 2 alone decides; sorted as texts, "9" would wrongly
  // count as the newest.
  small.prune({9, 10, 100}, 2);
  EXPECT_FALSE(small.get(9).has_value());
  EXPECT_TRUE(small.get(10).has_value());
  EXPECT_TRUE(small.get(100).has_value());
}

TEST_F(KotStore, PruneDropsForeignKeysAndWritesOnlyOnChange) {
  std::ofstream(file(), std::ios::binary)
      << R"({"abc": {"items": {}}, "5": {"items": {"p1v0": 1}}, " 6": {"items": {}}, "7": {"items": {}}})";
  SnapshotStore s(file());
  // The key " 6" is not accepted as id 6 although ticket 6 is open, and "abc" is no id at all; 5
  // and 7 remain.
  s.prune({5, 6, 7});
  EXPECT_EQ(s.content().size(), 2u);
  EXPECT_TRUE(s.get(5).has_value());
  EXPECT_TRUE(s.get(7).has_value());
  s.flush();

  // Nothing dropped: the file is not written.
  fs::remove(file());
  // Ticket 8 is open but has no entry, which is no change. With the file removed beforehand, any
  // write would show by bringing it back.
  s.prune({5, 7, 8});
  EXPECT_FALSE(fs::exists(file()));

  // A write that was only queued by prune would come out here, so the check is repeated after
  // flush.
  s.flush();
  EXPECT_FALSE(fs::exists(file()));

  s.prune({});
  EXPECT_TRUE(s.content().empty());
  s.flush();
  EXPECT_EQ(read_record_file(file()), Json::object());
}

TEST_F(KotStore, PutKeepsTheBoundWithoutAnyListOfOpenTickets) {
  // A year of tickets, none of them ever pruned by a listing.
  SnapshotStore s(file());
  for (long long id = 1; id <= 10000; ++id) s.put(id, "", {{"p1v0", 1}, {"p2v0", 2}});
  // 10000 puts with room for 400 leave the ids 9601 to 10000.
  EXPECT_EQ(s.content().size(), 400u);
  EXPECT_TRUE(s.get(10000).has_value());
  EXPECT_TRUE(s.get(9601).has_value());
  EXPECT_FALSE(s.get(9600).has_value());

  // An old ticket still open and printed again keeps its entry; the oldest
  // other one makes room.
  s.put(5, "", {{"p1v0", 3}});
  // Id 5 is lower than all 400 kept ids. Were the entry just put not exempt, it would be dropped
  // at once and the next copy would print everything again; 9601 goes instead.
  EXPECT_EQ(s.content().size(), 400u);
  EXPECT_EQ(s.get(5), (Snapshot{{"p1v0", 3}}));
  EXPECT_FALSE(s.get(9601).has_value());

  // The newest content reaches the disk however fast the changes came.
  s.flush();
  SnapshotStore again(file());
  EXPECT_EQ(again.content(), s.content());
  EXPECT_FALSE(fs::exists(file().parent_path() / "kot_snapshots.tmp"));
}
