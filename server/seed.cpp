// The demo shop ("নবান্ন রেস্তোরাঁ") and generated catalogs.
#include "seed.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/endpoint.h"
#include "base/util.h"
#include "ledger/ledger.h"
#include "money/sales.h"
#include "session/auth.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Fills a database with a complete demo restaurant and, for shops that already exist, with bulk
// products, sales, customers and suppliers. The constant tables here feed seed_demo, which inserts
// the shop, its users, products and customers before the sales, plans, claims and purchases that
// need their ids. Sales go through record_sale so that stock, dues and points follow the counter's
// own rules, while most other rows are written with plain SQL. Where balances are written straight
// into rows, ledger::adopt_rows runs as the last step before the commit. The bulk seeders draw
// from generators with computed or fixed seeds, so equal starting data yields equal draws.
struct DemoProduct {
  const char* name;
  const char* name_en;
  const char* category;
  double price;
  double stock;
  // Rows that leave this out get 0 through the default. Only the calculator (6), the stapler (12)
  // and the desk lamp (12) set it, and seed_demo's warranty section needs the calculator's and the
  // lamp's values.
  int warranty_months = 0;
};

// Prices in taka. The cost price is set at about 70 % of the sale price.
const DemoProduct DEMO_PRODUCTS[] = {
    {"কাচ্চি বিরিয়ানি", "Kacchi Biryani", "খাবার", 320, 100},
    {"মোরগ পোলাও", "Morog Polao", "খাবার", 260, 100},
    {"চিকেন কারি", "Chicken Curry", "খাবার", 180, 100},
    {"গরুর মাংস ভুনা", "Beef Bhuna", "খাবার", 220, 100},
    {"সাদা ভাত", "Plain Rice", "খাবার", 40, 200},
    {"ডাল", "Lentil Soup", "খাবার", 50, 150},
    {"ভুনা খিচুড়ি", "Bhuna Khichuri", "খাবার", 150, 0},  // cooked from a recipe (DEMO_RECIPE)
    {"পরোটা", "Paratha", "খাবার", 20, 300},
    {"নান রুটি", "Naan", "খাবার", 30, 200},
    {"চিকেন ফ্রাই", "Fried Chicken", "খাবার", 120, 100},
    {"শিক কাবাব", "Sheek Kebab", "খাবার", 90, 100},
    {"চিকেন টিক্কা", "Chicken Tikka", "খাবার", 150, 100},
    {"রুই মাছের কালিয়া", "Rui Fish Kalia", "খাবার", 200, 60},
    {"মিক্সড সবজি", "Mixed Vegetables", "খাবার", 80, 100},
    {"বেগুন ভাজি", "Fried Eggplant", "খাবার", 40, 100},
    {"দুধ চা", "Milk Tea", "পানীয়", 20, 300},
    {"রং চা", "Black Tea", "পানীয়", 10, 300},
    {"কফি", "Coffee", "পানীয়", 60, 150},
    {"লাচ্ছি", "Lassi", "পানীয়", 70, 80},
    {"বোরহানি", "Borhani", "পানীয়", 60, 3},  // the low-stock item
    {"লেবুর শরবত", "Lemonade", "পানীয়", 40, 80},
    {"মিনারেল ওয়াটার ৫০০ মি.লি.", "Mineral Water 500 ml", "পানীয়", 20, 120},
    {"কোমল পানীয় ২৫০ মি.লি.", "Soft Drink 250 ml", "পানীয়", 30, 120},
    {"ডাবের পানি", "Green Coconut Water", "পানীয়", 80, 40},
    {"ম্যাঙ্গো জুস", "Mango Juice", "পানীয়", 50, 80},
    {"রসগোল্লা", "Rosogolla", "মিষ্টি", 25, 150},
    {"চমচম", "Chomchom", "মিষ্টি", 30, 120},
    {"কাঁচাগোল্লা", "Kachagolla", "মিষ্টি", 35, 100},
    {"মিষ্টি দই", "Sweet Yogurt", "মিষ্টি", 80, 60},
    {"ফিরনি", "Firni", "মিষ্টি", 60, 0},  // sold by size (variants)
    {"জিলাপি", "Jilapi", "মিষ্টি", 15, 200},
    {"কালোজাম", "Kalojam", "মিষ্টি", 25, 120},
    {"রসমালাই", "Rasmalai", "মিষ্টি", 50, 80},
    {"পায়েস", "Payesh", "মিষ্টি", 70, 60},
    {"মিনিকেট চাল ১ কেজি", "Miniket Rice 1 kg", "মুদি", 75, 50},
    {"মসুর ডাল ১ কেজি", "Red Lentils 1 kg", "মুদি", 110, 40},
    {"সয়াবিন তেল ১ লিটার", "Soybean Oil 1 L", "মুদি", 170, 40},
    {"চিনি ১ কেজি", "Sugar 1 kg", "মুদি", 130, 40},
    {"লবণ ১ কেজি", "Salt 1 kg", "মুদি", 42, 60},
    {"আটা ২ কেজি", "Atta Flour 2 kg", "মুদি", 120, 30},
    {"ডিম (ডজন)", "Eggs (dozen)", "মুদি", 150, 30},
    {"চা পাতা ২০০ গ্রাম", "Tea Leaves 200 g", "মুদি", 110, 40},
    {"গুঁড়া দুধ ৫০০ গ্রাম", "Powdered Milk 500 g", "মুদি", 420, 20},
    {"ইনস্ট্যান্ট নুডলস", "Instant Noodles", "মুদি", 20, 100},
    {"টোস্ট বিস্কুট", "Toast Biscuits", "মুদি", 45, 60},
    {"মুড়ি ৫০০ গ্রাম", "Puffed Rice 500 g", "মুদি", 50, 40},
    {"খোলা সবজি (ওজন দরে)", "Loose Vegetables (by weight)", "মুদি", 0, 500},  // open price
    {"গোসলের সাবান", "Bath Soap", "মুদি", 45, 60},
    {"বলপেন", "Ballpoint Pen", "স্টেশনারি", 10, 200},
    {"খাতা ২০০ পৃষ্ঠা", "Exercise Book 200 pages", "স্টেশনারি", 80, 60},
    {"পেন্সিল", "Pencil", "স্টেশনারি", 8, 150},
    {"ইরেজার", "Eraser", "স্টেশনারি", 5, 150},
    {"স্কেল ৩০ সেমি", "Ruler 30 cm", "স্টেশনারি", 20, 80},
    {"এ৪ কাগজ (রিম)", "A4 Paper (ream)", "স্টেশনারি", 550, 20},
    {"মার্কার কলম", "Marker Pen", "স্টেশনারি", 40, 60},
    {"আঠা", "Glue Stick", "স্টেশনারি", 30, 60},
    {"ক্যালকুলেটর", "Calculator", "স্টেশনারি", 450, 15, 6},
    {"খাম (১০টি)", "Envelopes (10)", "স্টেশনারি", 30, 60},
    {"স্ট্যাপলার", "Stapler", "স্টেশনারি", 180, 20, 12},
    {"ডেস্ক ল্যাম্প", "Desk Lamp", "স্টেশনারি", 850, 10, 12},
};

// The dish made from a recipe: what one plate takes from the shop's stock.
struct DemoIngredient {
  const char* name_en;
  // Counted in units of the ingredient's own product, not in grams: 0.2 of "Miniket Rice 1 kg" is
  // 200 g a plate, so 50 packs in stock are enough for 250 plates.
  double qty;
};
// Must equal a name_en in DEMO_PRODUCTS letter for letter, as must the names in DEMO_RECIPE. They
// are resolved by string comparison, and a name without a match becomes product id 0.
constexpr const char* DEMO_RECIPE_DISH = "Bhuna Khichuri";
const DemoIngredient DEMO_RECIPE[] = {
    {"Miniket Rice 1 kg", 0.2},
    {"Red Lentils 1 kg", 0.1},
};

// A size has its own price and stock, so the parent product's row can stay at stock 0.
struct DemoVariant {
  const char* name;
  double price;
  double stock;
  bool active;
};

// Attached to the product whose name_en is "Firni". The inactive size is still inserted, with
// active = 0, so the demo also holds a variant that is not on offer.
const DemoVariant FIRNI_SIZES[] = {
    {"ছোট", 60, 40, true},
    {"বড়", 100, 25, true},
    {"পরিবার", 250, 0, false},  // not offered at the moment
};

struct DemoCustomer {
  const char* name;
  const char* mobile;
  const char* address;
};

// The order matters, because seed_demo picks customers by position: 0, 2 and 4 buy on credit, 0
// and 1 get carried-over points, 2 and 4 get installment plans. New customers belong at the end.
const DemoCustomer DEMO_CUSTOMERS[] = {
    {"আব্দুল করিম", "01811000001", "মিরপুর ১০, ঢাকা"},
    {"ফাতেমা বেগম", "01911000002", "ধানমন্ডি ৭, ঢাকা"},
    {"সাকিব হাসান", "01511000003", "মোহাম্মদপুর, ঢাকা"},
    {"নুসরাত জাহান", "01611000004", ""},
    {"রাবেয়া খাতুন", "01311000005", "তেজগাঁও, ঢাকা"},
};

// Writes one product row and derives its cost as 70 % of the price, so 320 gives 224. The stock
// goes straight into the row without a ledger movement: seed_demo relies on adopt_rows afterwards,
// while seed_products passes 0 and records the quantity itself.
std::int64_t insert_product(Conn& c, std::int64_t shop_id, const std::string& name, const std::string& name_en,
                            const std::string& sku, const std::string& category, double price, double stock,
                            double threshold, int warranty, std::int64_t ts) {
  Stmt st(c,
          "INSERT INTO products(shop_id, name, name_en, sku, category, purchase_price, sale_price, stock,"
          " low_stock_threshold, warranty_months, created_ts) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
  st.with(shop_id, name, name_en, sku, category, round2(price * 0.7), price, stock, threshold,
          static_cast<std::int64_t>(warranty), ts)
      .run();
  // Has to be read before the next insert on this connection, which would replace the value.
  return c.last_insert_id();
}

// Builds twelve digits, "20", one digit of group and nine of sequence, and lets ean13_complete
// finish the code. Group 0 is for products and group 1 for variants, so product 1 starts from
// 200000000001 and variant 1 from 201000000001. The group must stay a single digit to keep the
// length, and the "20" prefix keeps these codes out of seed_products' count of "21" codes.
std::string demo_code(int group, int seq) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "20%01d%09d", group, seq);
  return ean13_complete(buf);
}

// One earlier sale of the demo, made through the counter's own rules.
void demo_sale(Conn& c, const User& seller, const std::vector<std::pair<std::int64_t, double>>& lines,
               std::int64_t customer_id, double unpaid, const char* method, const char* order_type,
               std::int64_t ts) {
  // The price is read back from the products table so that the sale carries what the row holds.
  // Each product id must therefore exist already; the result of step() is not looked at.
  Json items = Json::array();
  double subtotal = 0;
  for (auto [pid, qty] : lines) {
    Stmt st(c, "SELECT sale_price FROM products WHERE id = ?");
    st.with(pid);
    st.step();
    double price = st.dbl(0);
    // Each line is rounded before it is added, and the sum is rounded once more below to drop
    // binary fractions left by adding doubles.
    subtotal += round2(price * qty);
    items.push_back(Json{{"product_id", pid}, {"qty", qty}, {"price", price}, {"warranty_months", 0}});
  }
  subtotal = round2(subtotal);
  // The same 5 percent that seed_demo writes into the shop's tax_config; the two should be changed
  // together.
  double tax = round2(subtotal * 5 / 100);
  double payable = round2(subtotal + tax);
  // The unpaid part is taken off the total including tax. For the first credit sale, 2 × 170 + 2 ×
  // 75 + 130 = 620, tax 31 makes 651, and with 450 unpaid the customer pays 201.
  double paid = round2(payable - unpaid);
  Json p = Json::object();
  p["items"] = items;
  // The payload spells out the fields the demo does not use as 0, empty text or null. Installment
  // stays null because seed_demo writes its plans itself, after the sales.
  p["discount"] = 0;
  p["tax_amount"] = tax;
  p["points_used"] = 0;
  p["payment_method"] = method;
  p["paid"] = paid;
  p["tendered"] = paid;
  // An id of 0 stands for a sale without a customer; the callers then pass 0 as unpaid too, since
  // there is no account to carry a due.
  p["customer_id"] = customer_id;
  p["new_customer_name"] = "";
  p["new_customer_mobile"] = "";
  p["order_type"] = order_type;
  p["table_no"] = "";
  p["installment"] = nullptr;
  record_sale(c, seller, p, ts);
}

}  // namespace

// Returns the lowest shop id, or nullopt when the table is empty, which is how seed_demo tells a
// fresh database from one in use.
std::optional<std::int64_t> first_shop_id(Conn& c) {
  Stmt st(c, "SELECT id FROM shops ORDER BY id LIMIT 1");
  if (!st.step()) return std::nullopt;
  return st.i64(0);
}

// Stores the salt, the hash and the iteration count instead of the PIN. The count is kept per
// user, so a stored hash still says how it was made if hash_pin's setting changes later.
// `permissions_json` must already be JSON text, as it is stored as given.
std::int64_t create_user(Conn& c, std::int64_t shop_id, const char* name, const char* role,
                         const char* permissions_json, const char* pin, const char* mobile) {
  PinHash h = hash_pin(pin);
  Stmt st(c,
          "INSERT INTO users(shop_id, name, mobile, role, permissions, pin_salt, pin_hash, pin_iter, created_ts)"
          " VALUES (?,?,?,?,?,?,?,?,?)");
  st.with(shop_id, name, mobile, role, permissions_json, h.salt_hex, h.hash_hex,
          static_cast<std::int64_t>(h.iterations), now_ts())
      .run();
  return c.last_insert_id();
}

// Builds the whole demo in one transaction and returns true, or returns false without writing
// anything when any shop exists, whether or not it is the demo one. That makes repeated calls
// harmless to existing data.
bool seed_demo(Conn& c) {
  Tx tx(c);
  if (first_shop_id(c)) return false;
  std::int64_t now = now_ts();

  Json tables = Json::array();
  for (int i = 1; i <= 8; ++i) tables.push_back("T" + std::to_string(i));
  Json methods = Json::array({"নগদ", "বিকাশ", "কার্ড"});
  Json tax = Json{{"enabled", true}, {"mode", "percent"}, {"value", 5}};
  Json points = Json{{"enabled", true},   {"redeem_rate", 1},     {"earn_mode", "percent"},
                     {"earn_percent", 1}, {"earn_per_amount", 100}, {"earn_points", 1}};
  {
    Stmt st(c,
            "INSERT INTO shops(name, name_en, name_key, name_en_key, mobile, address, category, header_note,"
            " receipt_note, show_logo, show_address, show_mobile, warranty_enabled, restaurant_enabled,"
            " restaurant_tables, qr_order, qr_auto_kot, payment_methods, tax_config, points_config, created_ts)"
            " VALUES (?,?,?,?,?,?,?,?,?,1,1,1,1,1,?,1,0,?,?,?,?)");
    st.with(DEMO_SHOP_NAME, DEMO_SHOP_NAME_EN, ascii_lower(DEMO_SHOP_NAME), ascii_lower(DEMO_SHOP_NAME_EN),
            DEMO_SHOP_MOBILE, "১২ কাওরান বাজার, ঢাকা", "restaurant", "স্বাদে ও মানে সেরা — হালাল খাবার",
            "খাবার ভালো লাগলে বন্ধুদের জানান। ভ্যাট সহ মূল্য।", tables.dump(), methods.dump(), tax.dump(),
            points.dump(), now)
        .run();
  }
  std::int64_t shop_id = c.last_insert_id();

  // Filled by hand because create_user returns only the id, while record_sale needs a User with
  // the shop and role set. The name is also copied into payments, purchases and claims below, so
  // it should equal the one given to create_user.
  User owner;
  owner.id = create_user(c, shop_id, "রহিম উদ্দিন", "owner", "[]", DEMO_OWNER_PIN, DEMO_SHOP_MOBILE);
  owner.shop_id = shop_id;
  owner.name = "রহিম উদ্দিন";
  owner.role = "owner";
  std::int64_t karim = create_user(c, shop_id, "করিম মিয়া", "staff", R"(["sales","kitchen"])", DEMO_STAFF_PIN, "01711000001");
  {
    // Staff page: a waiter with a salary and the shifts his phone recorded
    // (yesterday's closed, one closed without a location, today's open).
    Stmt sal(c, "UPDATE users SET designation = 'ওয়েটার', salary = 12000 WHERE id = ?");
    sal.with(karim).run();
    Stmt sh(c,
            "INSERT INTO attendance(shop_id, user_id, check_in, check_out, in_lat, in_lng, out_lat, out_lng)"
            " VALUES (?,?,?,?,?,?,?,?)");
    const std::int64_t day = 24 * 3600;
    sh.with(shop_id, karim, local_datetime(now - 2 * day), local_datetime(now - 2 * day + 8 * 3600), 23.8103, 90.4125,
            23.8104, 90.4126)
        .run();
    Stmt sh2(c,
             "INSERT INTO attendance(shop_id, user_id, check_in, check_out, in_lat, in_lng) VALUES (?,?,?,?,?,?)");
    sh2.with(shop_id, karim, local_datetime(now - day), local_datetime(now - day + 9 * 3600), 23.8103, 90.4125).run();
    // check_out is left out of the column list, which is what makes this shift an open one.
    Stmt sh3(c, "INSERT INTO attendance(shop_id, user_id, check_in, in_lat, in_lng) VALUES (?,?,?,?,?)");
    sh3.with(shop_id, karim, local_datetime(now - 3600), 23.8103, 90.4125).run();
  }

  // Holds the product ids in the order of DEMO_PRODUCTS. Both pid_of and the numeric indexes in
  // the sales below depend on that: pids[36] is the soybean oil and pids[0] the kacchi biryani.
  // Inserting a row in the middle of the table would silently change what those sales contain.
  std::vector<std::int64_t> pids;
  int seq = 0;
  for (const auto& p : DEMO_PRODUCTS) {
    ++seq;
    pids.push_back(insert_product(c, shop_id, p.name, p.name_en, demo_code(0, seq), p.category, p.price, p.stock, 5,
                                  p.warranty_months, now));
    // The sizes are added right after their product, while pids.back() is still its id. Renaming
    // the product in the table without changing this text would leave the demo without variants.
    if (std::string(p.name_en) == "Firni") {
      int vseq = 0;
      for (const auto& v : FIRNI_SIZES) {
        Stmt st(c,
                "INSERT INTO variants(product_id, name, barcode, purchase_price, sell_price, stock, active)"
                " VALUES (?,?,?,?,?,?,?)");
        st.with(pids.back(), v.name, demo_code(1, ++vseq), round2(v.price * 0.7), v.price, v.stock,
                static_cast<std::int64_t>(v.active ? 1 : 0))
            .run();
      }
    }
  }

  // Looks up a product by its English name and relies on pids running parallel to DEMO_PRODUCTS.
  // An unknown name gives 0 instead of an error, so a misspelling shows up only in the rows
  // written with it.
  auto pid_of = [&](const char* name_en) {
    for (std::size_t i = 0; i < std::size(DEMO_PRODUCTS); ++i)
      if (std::string(DEMO_PRODUCTS[i].name_en) == name_en) return pids[i];
    return std::int64_t{0};
  };
  for (const auto& in : DEMO_RECIPE) {
    Stmt st(c, "INSERT INTO recipes(product_id, ingredient_id, qty) VALUES (?,?,?)");
    st.with(pid_of(DEMO_RECIPE_DISH), pid_of(in.name_en), in.qty).run();
  }

  std::vector<std::int64_t> cids;
  for (const auto& cu : DEMO_CUSTOMERS) {
    Stmt st(c, "INSERT INTO customers(shop_id, name, mobile, address, created_ts) VALUES (?,?,?,?,?)");
    st.with(shop_id, cu.name, cu.mobile, cu.address, now).run();
    cids.push_back(c.last_insert_id());
  }

  // Earlier sales on credit give three customers their dues.
  std::int64_t days_ago = now - 3 * 86400;
  // Unpaid amounts are 450, 1200 and 300. The last two must equal the totals of the plans made
  // below for customers 2 and 4, so that each plan covers exactly the due its sale left.
  demo_sale(c, owner, {{pids[36], 2}, {pids[34], 2}, {pids[37], 1}}, cids[0], 450, "নগদ", "takeaway", days_ago);
  demo_sale(c, owner, {{pids[0], 4}, {pids[15], 4}}, cids[2], 1200, "বিকাশ", "dine_in", days_ago + 3600);
  demo_sale(c, owner, {{pids[42], 1}, {pids[37], 2}}, cids[4], 300, "নগদ", "takeaway", days_ago + 7200);
  // Loyalty points carried over from the shop's paper card.
  {
    Stmt st(c, "UPDATE customers SET points_balance = ? WHERE id = ?");
    st.with(static_cast<std::int64_t>(120), cids[0]).run();
  }
  {
    Stmt st(c, "UPDATE customers SET points_balance = ? WHERE id = ?");
    st.with(static_cast<std::int64_t>(40), cids[1]).run();
  }
  {
    // Sets the balances to a known 0, whatever the credit sales above may have earned. This and
    // the two updates before it have to follow those sales, because they overwrite points instead
    // of adding to them.
    Stmt st(c, "UPDATE customers SET points_balance = 0 WHERE id IN (?, ?)");
    st.with(cids[2], cids[4]).run();
  }

  // Installments: Sakib's due in four monthly entries (the first one
  // overdue), Rabeya's in two (the first paid in cash on the day of her sale).
  {
    // Takes the sale with the highest id, not the latest date. The plans must therefore be made
    // before the warranty sale below, which gets a higher id for customer 4 although it is dated
    // 200 days back.
    auto sale_of = [&](std::int64_t customer) {
      Stmt st(c, "SELECT id FROM sales WHERE customer_id = ? ORDER BY id DESC LIMIT 1");
      st.with(customer);
      return st.step() ? st.i64(0) : std::int64_t{0};
    };
    // Writes a plan and its `count` entries, `interval` days apart, with the first due on the
    // start date itself. 1200 in 4 parts started 20 days ago gives entries of 300 due 20 days ago
    // and in 10, 40 and 70 days. Returns the plan id.
    auto plan = [&](std::int64_t customer, double total, int count, int interval, std::int64_t start_ts) {
      Stmt st(c,
              "INSERT INTO installments(shop_id, customer_id, sale_id, total, start_date, interval_days,"
              " installments_count, note, user_id, created_ts) VALUES (?,?,?,?,?,?,?,'',?,?)");
      st.with(shop_id, customer, sale_of(customer), total, local_date(start_ts), interval, count, owner.id, start_ts)
          .run();
      std::int64_t id = c.last_insert_id();
      for (int k = 0; k < count; ++k) {
        Stmt e(c, "INSERT INTO installment_entries(plan_id, seq, due_date, amount) VALUES (?,?,?,?)");
        // `k` is widened first so that the seconds are multiplied in 64 bits. The total should
        // divide evenly by the count, as 1200 / 4 and 300 / 2 do; 100 in 3 parts would add up to
        // 99.99.
        e.with(id, k + 1, local_date(start_ts + std::int64_t{k} * interval * 86400), round2(total / count)).run();
      }
      return id;
    };
    plan(cids[2], 1200, 4, 30, now - 20 * 86400);
    std::int64_t rabeya = plan(cids[4], 300, 2, 30, days_ago);
    // Ten minutes after this customer's credit sale, which was recorded at days_ago + 7200.
    std::int64_t paid_ts = days_ago + 7200 + 600;
    Stmt e(c, "UPDATE installment_entries SET paid_amount = amount WHERE plan_id = ? AND seq = 1");
    e.with(rabeya).run();
    // Plan, entry id and amount are selected from the entry itself, so the payment matches the
    // entry just marked as paid. The note holds the plan and entry number, such as "#2/1" for plan
    // 2.
    Stmt pay(c,
             "INSERT INTO installment_payments(shop_id, plan_id, entry_id, customer_id, user_id, by_name, paid_ts,"
             " payment_date, amount, method, note) SELECT ?, plan_id, id, ?, ?, ?, ?, ?, amount, 'নগদ', ?"
             " FROM installment_entries WHERE plan_id = ? AND seq = 1");
    pay.with(shop_id, cids[4], owner.id, owner.name, paid_ts, local_date(paid_ts), "#" + std::to_string(rabeya) + "/1",
             rabeya)
        .run();
    // 150 is one of the two entries of the 300 plan, so the due falls from 300 to 150. Nothing
    // computes this figure: it has to follow any change to the plan's total or count.
    Stmt bal(c, "UPDATE customers SET balance = balance - 150 WHERE id = ?");
    bal.with(cids[4]).run();
  }
  // Warranties: a desk lamp (12 months, still running, at the service desk)
  // and a calculator (6 months, run out) sold to Rabeya some 200 days ago.
  {
    demo_sale(c, owner, {{pid_of("Desk Lamp"), 1}, {pid_of("Calculator"), 1}}, cids[4], 0, "নগদ", "takeaway",
              now - 200 * 86400);
    // demo_sale returns nothing, so the id of the sale is read back as the highest one. No other
    // sale may be recorded between the two.
    Stmt last(c, "SELECT MAX(id) FROM sales");
    last.step();
    const std::int64_t sale = last.i64(0);
    // demo_sale sends warranty_months as 0 on every line, so the months are copied from the
    // products afterwards: 12 for the lamp and 6 for the calculator. After 200 days the first is
    // still running and the second has ended.
    Stmt w(c,
           "UPDATE sale_items SET warranty_months = (SELECT warranty_months FROM products p WHERE"
           " p.id = sale_items.product_id) WHERE sale_id = ?");
    w.with(sale).run();
    Stmt cl(c,
            "INSERT INTO warranty_claims(shop_id, sale_item_id, claim_date, status, note, user_id, by_name, created_ts,"
            " updated_ts) SELECT ?, id, ?, 'servicing', 'সুইচ কাজ করে না', ?, ?, ?, ? FROM sale_items"
            " WHERE sale_id = ? AND name = ?");
    // The claim is found through the Bengali name on the sale line. If the lamp were renamed in
    // DEMO_PRODUCTS alone, the SELECT would match no line and no claim would be inserted, without
    // an error.
    cl.with(shop_id, local_date(now - 5 * 86400), owner.id, owner.name, now - 5 * 86400, now - 5 * 86400, sale,
            "ডেস্ক ল্যাম্প")
        .run();
  }

  // Two paid sales earlier today so that the dashboard shows figures.
  std::int64_t day_start = local_day_start(now);
  // Clamped to the start of the local day so that neither sale slips into yesterday. At 01:30 the
  // first lands on 00:00 and the second on 00:30; at 00:30 both land on 00:00.
  std::int64_t t1 = std::max(day_start, now - 2 * 3600);
  std::int64_t t2 = std::max(day_start, now - 3600);
  demo_sale(c, owner, {{pids[1], 2}, {pids[16], 2}}, 0, 0, "নগদ", "dine_in", t1);
  demo_sale(c, owner, {{pids[25], 6}, {pids[21], 1}}, 0, 0, "বিকাশ", "takeaway", t2);

  // Suppliers and their earlier deliveries (the stock above already counts
  // them); what the shop still owes each is its balance, after a payment by
  // bKash to the first.
  {
    struct DemoSupplier {
      const char* name;
      const char* mobile;
      const char* address;
    };
    const DemoSupplier suppliers[] = {{"করিম ট্রেডার্স", "01812000001", "কারওয়ান বাজার, ঢাকা"},
                                      {"মেঘনা ডেইরি", "01812000002", "সাভার, ঢাকা"},
                                      {"সোনালী চাল ঘর", "01812000003", "বাবুবাজার, ঢাকা"}};
    std::vector<std::int64_t> sids;
    for (const auto& su : suppliers) {
      Stmt st(c, "INSERT INTO suppliers(shop_id, name, mobile, address, created_ts) VALUES (?,?,?,?,?)");
      // Dated ten days back so that the suppliers exist before their first delivery, six days ago.
      st.with(shop_id, su.name, su.mobile, su.address, now - 10 * 86400).run();
      sids.push_back(c.last_insert_id());
    }
    struct DemoPurchase {
      // An index into `suppliers`, and so into `sids` and `owed`, not a database id.
      int supplier;
      int days_ago;
      double paid;
      std::vector<std::pair<const char*, std::pair<double, double>>> lines;  // product, (qty, cost)
    };
    // Paid by bKash: the demo drawer never held the cash for these deliveries.
    const DemoPurchase purchases[] = {
        {0, 6, 2000, {{"Chicken Curry", {20, 120}}, {"Beef Bhuna", {10, 150}}}},
        {1, 4, 1000, {{"Sweet Yogurt", {30, 55}}, {"Lassi", {20, 45}}}},
        {2, 2, 3000, {{"Plain Rice", {120, 25}}, {"Lentil Soup", {40, 30}}}},
        {0, 1, 0, {{"Fried Chicken", {25, 80}}}}};
    // Collects what the shop owes each supplier over all deliveries; the rows get their balance
    // only once, after the loop.
    std::vector<double> owed(sids.size(), 0);
    for (const auto& pu : purchases) {
      double total = 0;
      for (const auto& [name, qc] : pu.lines) total += round2(qc.first * qc.second);
      // A payment never exceeds the delivery's total, which keeps the due at 0 or more.
      const double paid = std::min(pu.paid, total);
      const std::int64_t ts = now - pu.days_ago * 86400;
      Stmt st(c,
              "INSERT INTO purchases(shop_id, supplier_id, user_id, buyer_name, purchase_date, created_ts, total, paid,"
              " due, payment_method, note) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
      st.with(shop_id, sids[pu.supplier], owner.id, owner.name, local_datetime(ts), ts, round2(total), round2(paid),
              round2(total - paid), std::string(paid > 0 ? "বিকাশ" : ""), std::string())
          .run();
      const std::int64_t purchase_id = c.last_insert_id();
      // The purchase line keeps the Bengali name as text beside the product id. Both are found
      // through the English name, so it must be spelled as in DEMO_PRODUCTS. The product's stock
      // is not touched here.
      for (const auto& [name, qc] : pu.lines) {
        std::string product_name;
        for (const auto& p : DEMO_PRODUCTS)
          if (std::string(p.name_en) == name) product_name = p.name;
        Stmt li(c,
                "INSERT INTO purchase_items(purchase_id, product_id, product_name, qty, cost_price, line_total)"
                " VALUES (?,?,?,?,?,?)");
        li.with(purchase_id, pid_of(name), product_name, qc.first, qc.second, round2(qc.first * qc.second)).run();
      }
      owed[pu.supplier] += total - paid;
    }
    const double paid_back = 500;
    owed[0] -= paid_back;
    {
      const std::int64_t ts = now - 3 * 86400;
      Stmt st(c,
              "INSERT INTO supplier_payments(shop_id, supplier_id, user_id, by_name, paid_ts, payment_date, amount,"
              " method, note, balance_after) VALUES (?,?,?,?,?,?,?,?,?,?)");
      // The payment lies three days back, before the delivery of 25 × 80 = 2000 made yesterday, so
      // that amount is taken out again. The first delivery left 3900 - 2000 = 1900 and the payment
      // brings it to 1400, while owed[0] already stands at 3400. The literals must follow any
      // change to the last purchase.
      st.with(shop_id, sids[0], owner.id, owner.name, ts, local_date(ts), paid_back, std::string("বিকাশ"),
              std::string("আংশিক পরিশোধ"), round2(owed[0] - 25 * 80))  // before the last delivery
          .run();
    }
    for (std::size_t i = 0; i < sids.size(); ++i) {
      Stmt st(c, "UPDATE suppliers SET balance = ? WHERE id = ?");
      // Ends at 3400, 1550 and 1200. It must come before adopt_rows, which is to see the final
      // balances.
      st.with(round2(owed[i]), sids[i]).run();
    }
  }

  // Dues, plans and points written above as a paper book would hold them
  // become the ledger's opening entries.
  ledger::adopt_rows(c);
  // Committed only after adopt_rows, so the demo rows and their opening ledger entries are stored
  // together.
  tx.commit();
  return true;
}

// Adds `count` generated products to a shop that may already have some. The names combine 12
// adjectives, 15 nouns and 8 sizes, 1440 in all, so Bengali names can repeat; the running number
// keeps the English names and the codes apart. The category comes from the noun.
void seed_products(Conn& c, std::int64_t shop_id, int count) {
  if (count <= 0) return;
  static const char* adjectives[][2] = {
      {"সুগন্ধি", "Fragrant"}, {"খাঁটি", "Pure"},   {"তাজা", "Fresh"},   {"প্রিমিয়াম", "Premium"},
      {"দেশি", "Local"},       {"বিশেষ", "Special"}, {"সাদা", "White"},   {"লাল", "Red"},
      {"নরম", "Soft"},         {"বড়", "Large"},      {"ছোট", "Small"},   {"পারিবারিক", "Family"},
  };
  static const char* nouns[][3] = {
      {"চাল", "Rice", "মুদি"},          {"ডাল", "Lentils", "মুদি"},        {"তেল", "Oil", "মুদি"},
      {"মসলা", "Spice", "মুদি"},        {"চা", "Tea", "পানীয়"},           {"জুস", "Juice", "পানীয়"},
      {"পানি", "Water", "পানীয়"},        {"সাবান", "Soap", "প্রসাধনী"},    {"শ্যাম্পু", "Shampoo", "প্রসাধনী"},
      {"লোশন", "Lotion", "প্রসাধনী"},   {"খাতা", "Notebook", "স্টেশনারি"}, {"কলম", "Pen", "স্টেশনারি"},
      {"বালতি", "Bucket", "গৃহস্থালি"}, {"গ্লাস", "Glass", "গৃহস্থালি"},  {"প্লেট", "Plate", "গৃহস্থালি"},
  };
  static const char* sizes[][2] = {
      {"১০০ গ্রাম", "100 g"}, {"২৫০ গ্রাম", "250 g"}, {"৫০০ গ্রাম", "500 g"}, {"১ কেজি", "1 kg"},
      {"২ কেজি", "2 kg"},     {"৫০০ মি.লি.", "500 ml"}, {"১ লিটার", "1 L"},   {"১২টি", "12 pcs"},
  };
  const std::size_t na = std::size(adjectives), nn = std::size(nouns), ns = std::size(sizes);

  Tx tx(c);
  std::int64_t start = 0;
  {
    // Counts the earlier generated products by their "21" prefix so that numbering goes on from
    // there: after a batch of 100, the next product is number 101. Demo codes begin with "20" and
    // are not counted.
    Stmt st(c, "SELECT COUNT(*) FROM products WHERE shop_id = ? AND sku LIKE '21%'");
    st.with(shop_id);
    if (st.step()) start = st.i64(0);
  }
  std::int64_t now = now_ts();
  // Mixing in the start makes a second batch differ from the first, while the same start gives the
  // same catalog again. The state must not be 0, because the xorshift steps below would then
  // return 0 for ever.
  std::uint64_t rng = 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint64_t>(start + 1);
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  for (int i = 0; i < count; ++i) {
    std::int64_t n = start + i + 1;
    // The draws are taken in a fixed order: adjective, noun, size, price, stock. Adding or moving
    // one changes every product after it.
    const auto& a = adjectives[next() % na];
    const auto& w = nouns[next() % nn];
    const auto& s = sizes[next() % ns];
    char first12[32];
    // Ten padded digits after the prefix make the twelve that ean13_complete extends; number 101
    // becomes 210000000101.
    std::snprintf(first12, sizeof first12, "21%010lld", static_cast<long long>(n));
    // Gives prices from 10 to 2005 in steps of 5, never 0, so seed_sales can sell these goods. The
    // stock drawn next lies between 0 and 299.
    double price = static_cast<double>(10 + (next() % 400) * 5);
    double stock = static_cast<double>(next() % 300);
    std::string name = std::string(a[0]) + " " + w[0] + " " + s[0];
    std::string name_en = std::string(a[1]) + " " + w[1] + " " + s[1] + " #" + std::to_string(n);
    // The stock they come with is the ledger's opening movement.
    const std::int64_t id = insert_product(c, shop_id, name, name_en, ean13_complete(first12), w[2], price, 0, 5, 0, now);
    // The row was inserted with stock 0, so the drawn quantity is recorded through this movement
    // alone.
    ledger::stock(c, ledger::Stamp{shop_id, now, std::nullopt}, "opening", id, id, 0, stock);
  }
  tx.commit();
}

// Records `count` random sales by the shop's owner, spread over the last `days` days. Throws when
// the shop has no owner or no suitable product; both are checked before the transaction starts.
// Each call adds another batch.
void seed_sales(Conn& c, std::int64_t shop_id, int count, int days) {
  if (count <= 0) return;
  // Keeps the time span positive, since it is the divisor of a remainder further down.
  days = std::max(days, 1);
  User owner;
  {
    Stmt st(c, "SELECT id, name FROM users WHERE shop_id = ? AND role = 'owner' ORDER BY id LIMIT 1");
    st.with(shop_id);
    if (!st.step()) throw std::runtime_error("the shop has no owner to sell as");
    owner.id = st.i64(0);
    owner.name = st.text(1);
  }
  owner.shop_id = shop_id;
  owner.role = "owner";
  // Plain goods only (no sizes, no recipe), given stock enough for every sale.
  std::vector<std::pair<std::int64_t, double>> goods;
  {
    // Besides sizes and recipes, products with price 0 are left out, such as the demo's open-price
    // vegetables. The limit of 60 keeps the sales on a small set of goods with the lowest ids.
    Stmt st(c,
            "SELECT id, sale_price FROM products p WHERE shop_id = ? AND deleted = 0 AND sale_price > 0"
            " AND NOT EXISTS(SELECT 1 FROM variants v WHERE v.product_id = p.id)"
            " AND NOT EXISTS(SELECT 1 FROM recipes r WHERE r.product_id = p.id) ORDER BY id LIMIT 60");
    st.with(shop_id);
    while (st.step()) goods.emplace_back(st.i64(0), st.dbl(1));
  }
  if (goods.empty()) throw std::runtime_error("the shop has no plain product to sell");
  std::vector<std::int64_t> customers;
  {
    Stmt st(c, "SELECT id FROM customers WHERE shop_id = ? AND is_archived = 0 ORDER BY id LIMIT 40");
    st.with(shop_id);
    while (st.step()) customers.push_back(st.i64(0));
  }
  Tx tx(c);
  for (const auto& g : goods)
    ledger::stock(c, ledger::Stamp{shop_id, now_ts(), std::nullopt}, "opening", g.first, g.first, 0,
                  static_cast<double>(count) * 3);
  // A fixed seed, so the same goods and customers lead to the same baskets; only the times move
  // with the clock.
  std::uint64_t rng = 0xD1B54A32D192ED03ULL;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  const std::int64_t now = now_ts();
  const std::int64_t span = static_cast<std::int64_t>(days) * 86400;
  for (int i = 0; i < count; ++i) {
    Json items = Json::array();
    double total = 0;
    // One to four lines of one to three pieces each. Goods are drawn independently, so a product
    // may appear on two lines of one sale.
    const int lines = 1 + static_cast<int>(next() % 4);
    for (int l = 0; l < lines; ++l) {
      const auto& g = goods[next() % goods.size()];
      const double qty = static_cast<double>(1 + next() % 3);
      total += round2(g.second * qty);
      items.push_back(Json{{"product_id", g.first}, {"qty", qty}, {"price", g.second}, {"warranty_months", 0}});
    }
    total = round2(total);
    // One sale in eight is a customer's, half of those left partly unpaid.
    std::int64_t customer = 0;
    double unpaid = 0;
    // Without customers the test stops before drawing, and every sale is anonymous. Only a sale
    // with a customer can be left unpaid, because the due needs an account: a total of 125 is then
    // split into 62.5 paid and 62.5 due.
    if (!customers.empty() && next() % 8 == 0) {
      customer = customers[next() % customers.size()];
      if (next() % 2 == 0) unpaid = round2(total / 2);
    }
    Json p = Json::object();
    p["items"] = items;
    p["discount"] = 0;
    p["tax_amount"] = 0;
    p["points_used"] = 0;
    p["payment_method"] = next() % 5 == 0 ? "বিকাশ" : "নগদ";
    p["paid"] = round2(total - unpaid);
    p["tendered"] = round2(total - unpaid);
    p["customer_id"] = customer;
    p["new_customer_name"] = "";
    p["new_customer_mobile"] = "";
    p["order_type"] = "retail";
    p["table_no"] = "";
    p["installment"] = nullptr;
    // The offset runs from 0 to span - 1 seconds, so no sale lies in the future. Times are random,
    // so the order of sale ids is not the order of dates.
    record_sale(c, owner, p, now - static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(span)));
  }
  tx.commit();
}

// Adds customers and suppliers with invented names, numbers and opening balances, computed from
// the loop index without any random draw. A count of 0 or less skips its loop. Numbering starts at
// 1 on every call.
void seed_people(Conn& c, std::int64_t shop_id, int customers, int suppliers) {
  static const char* first[] = {"আব্দুল", "মোহাম্মদ", "নাসরিন", "ফারহানা", "রফিক", "সুমাইয়া", "তানভীর", "জাহিদ",
                                "শাহনাজ", "মাহমুদ", "রুবিনা", "সাকিব", "আয়েশা", "কামরুল", "নুসরাত", "হাবিব"};
  static const char* last[] = {"হোসেন", "রহমান", "আক্তার", "ইসলাম", "চৌধুরী", "খান", "সরকার", "মিয়া",
                               "বেগম", "উদ্দিন", "আলম", "তালুকদার"};
  static const char* trades[] = {"ট্রেডার্স", "এন্টারপ্রাইজ", "স্টোর", "ডিস্ট্রিবিউটর", "অ্যান্ড সন্স", "হাউস"};
  const std::size_t nf = std::size(first), nl = std::size(last), nt = std::size(trades);
  const std::int64_t now = now_ts();
  Tx tx(c);
  for (int i = 0; i < customers; ++i) {
    char mobile[16];
    std::snprintf(mobile, sizeof mobile, "019%08d", i + 1);
    // The last name advances once all 16 first names have been used, so 192 names come before a
    // repeat; index 17 takes the second of each list.
    const std::string name = std::string(first[i % nf]) + " " + last[(i / nf) % nl];
    Stmt st(c, "INSERT INTO customers(shop_id, name, mobile, address, balance, created_ts) VALUES (?,?,?,?,?,?)");
    // Balances cycle through 0 to 300 in steps of 50, so every seventh customer owes nothing.
    st.with(shop_id, name, std::string(mobile), std::string("ঢাকা"), static_cast<double>((i % 7) * 50), now).run();
  }
  for (int i = 0; i < suppliers; ++i) {
    char mobile[16];
    std::snprintf(mobile, sizeof mobile, "018%08d", i + 1);
    // Last name and trade give 72 combinations; the number at the end keeps longer lists distinct.
    // Balances cycle from 0 to 4000 in steps of 1000.
    const std::string name = std::string(last[i % nl]) + " " + trades[(i / nl) % nt] + " " + std::to_string(i + 1);
    Stmt st(c, "INSERT INTO suppliers(shop_id, name, mobile, address, balance, created_ts) VALUES (?,?,?,?,?,?)");
    st.with(shop_id, name, std::string(mobile), std::string("ঢাকা"), static_cast<double>((i % 5) * 1000), now).run();
  }
  // Dues, plans and points written above as a paper book would hold them
  // become the ledger's opening entries.
  ledger::adopt_rows(c);
  // Rows and ledger entries are committed together, so no balance is stored without the opening
  // entry made for it.
  tx.commit();
}

}  // namespace kavelo::server
