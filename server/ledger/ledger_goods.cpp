// Stock, the drawer's own movements (expenses, salaries, deposits and
// withdrawals) and what the shop owes its suppliers.
#include <cmath>
#include <tuple>
#include <vector>

#include "base/util.h"
#include "ledger.h"
#include "ledger_internal.h"
#include "store/db.h"

namespace kavelo::server::ledger {

using namespace detail;

// Books stock movements, drawer cash and supplier debts into the journal and keeps the stored
// figures in step. Goods pass through stock(), which writes a ledger_stock row and then moves the
// product's or variant's own figure. Money passes through post() in signed cents, where the cache
// argument decides whether a stored balance follows. The adoption functions in detail work the
// other way round: they take the figures and rows as they stand and book what the journal lacks.
double quantity(double q) {
  // 0.12345 becomes 123.45, rounds to 123 and comes back as 0.123; -0.0004 rounds to a negative
  // zero, which the next line turns into plain zero.
  const double r = std::round(q * 1000.0) / 1000.0;
  return r == 0 ? 0.0 : r;  // no "-0"
}

// qty is signed: positive adds stock, negative takes it. The journal row and the figure are two
// separate statements with no transaction opened here, so a caller that needs both or neither must
// hold one.
void stock(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t product_id,
           std::int64_t variant_id, double qty) {
  qty = quantity(qty);
  // Tested after rounding, so a movement of 0.0004 leaves neither a row nor a changed figure.
  if (qty == 0) return;
  {
    Stmt st(c,
            "INSERT INTO ledger_stock(shop_id, product_id, variant_id, event, ref_id, qty, ts) VALUES (?,?,?,?,?,?,?)");
    // A product's own stock is filed under variant 0, the key by which check_ledger() and
    // adopt_goods() find it again.
    st.with(s.shop_id, product_id, variant_id > 0 ? variant_id : 0, event, ref_id, qty, s.ts).run();
  }
  // Just one figure moves. A variant's movement leaves its product's own stock alone, because the
  // checker compares the two separately.
  if (variant_id > 0) {
    Stmt st(c, "UPDATE variants SET stock = round(stock + ?, 3) WHERE id = ?");
    st.with(qty, variant_id).run();
  } else {
    Stmt st(c, "UPDATE products SET stock = round(stock + ?, 3) WHERE id = ?");
    st.with(qty, product_id).run();
  }
}

// Books the product's own stock away once it has an active variant: a stock of 5 gives a movement
// of -5 and a figure of 0. The variants gain nothing from it.
void variants_take_over(Conn& c, const Stamp& s, std::int64_t product_id) {
  Stmt st(c,
          "SELECT stock FROM products p WHERE id = ? AND stock <> 0"
          " AND EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.active = 1)");
  st.with(product_id);
  if (st.step()) stock(c, s, "variants", product_id, product_id, 0, -st.dbl(0));
}

// Sets stock to a counted quantity and returns the signed difference: 7.5 counted against 10
// returns -2.5. Only a real difference leaves a stock_counts row and a movement.
double stock_count(Conn& c, const Stamp& s, std::int64_t product_id, std::int64_t variant_id, double new_qty,
                   const std::string& product_name, const std::string& reason, std::int64_t user_id,
                   const std::string& by_name) {
  new_qty = quantity(new_qty);
  double old_qty = 0;
  {
    Stmt st(c, variant_id > 0 ? "SELECT stock FROM variants WHERE id = ?" : "SELECT stock FROM products WHERE id = ?");
    st.with(variant_id > 0 ? variant_id : product_id);
    // An unknown id also returns 0, so the caller cannot tell it from a count that matched.
    if (!st.step()) return 0;
    old_qty = st.dbl(0);
  }
  // Rounded again because subtracting doubles leaves a residue: 0.3 - 0.1 falls just short of 0.2
  // and would be stored that way.
  const double diff = quantity(new_qty - old_qty);
  if (diff == 0) return 0;
  {
    Stmt st(c,
            "INSERT INTO stock_counts(shop_id, product_id, variant_id, product_name, old_qty, new_qty, diff, reason,"
            " user_id, by_name, created_ts) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
    // No variant is stored as NULL here, unlike the 0 used in ledger_stock.
    st.with(s.shop_id, product_id, variant_id > 0 ? std::optional<std::int64_t>(variant_id) : std::nullopt,
            product_name, old_qty, new_qty, diff, reason, user_id, by_name, s.ts)
        .run();
  }
  // The id has to be read before stock() inserts its own row; it ties the movement to this count.
  stock(c, s, "stock_count", c.last_insert_id(), product_id, variant_id, diff);
  return diff;
}

void cash(Conn& c, const Stamp& s, const char* event, std::int64_t ref_id, std::int64_t amount,
          const std::string& method) {
  post(c, s, event, ref_id, "drawer", 0, amount >= 0 ? "in" : "out", amount, method, false);
}

// With a total of 1000 and 400 paid, the supplier's balance rises by 600 and the drawer falls by
// 400.
void purchase(Conn& c, const Stamp& s, std::int64_t purchase_id, std::int64_t supplier_id, std::int64_t total,
              std::int64_t paid, const std::string& method) {
  post(c, s, "purchase", purchase_id, "supplier", supplier_id, "charge", total, "", true);
  post(c, s, "purchase", purchase_id, "supplier", supplier_id, "paid", -paid, method, true);
  post(c, s, "purchase", purchase_id, "drawer", 0, "out", -paid, method, false);
}

// The amount comes in positive and is negated for both accounts, so paying 250 lowers the debt and
// the drawer by 250 each.
void pay_supplier(Conn& c, const Stamp& s, std::int64_t payment_id, std::int64_t supplier_id, std::int64_t amount,
                  const std::string& method) {
  post(c, s, "supplier_payment", payment_id, "supplier", supplier_id, "payment", -amount, method, true);
  post(c, s, "supplier_payment", payment_id, "drawer", 0, "out", -amount, method, false);
}

// Both bounds are exclusive and compared as ISO text: after the 1st and before the 4th sums the
// 2nd and 3rd. Rows with other payment methods stay out of the sum.
std::int64_t drawer_between(Conn& c, std::int64_t shop_id, const std::string& after, const std::string& before) {
  Stmt st(c,
          "SELECT COALESCE(SUM(cents), 0) FROM ledger_money WHERE shop_id = ?1 AND account = 'drawer'"
          " AND method IN ('নগদ', '') AND day > ?2 AND (?3 = '' OR day < ?3)");
  st.with(shop_id, after, before);
  return st.step() ? st.i64(0) : 0;
}

namespace detail {

// The money tables of before the journal, each with the event its drawer
// rows carry, the sign of the cash and the columns of the row.
struct DrawerSource {
  const char* table;
  // Must match the event used when such a row is booked normally, since adoption looks for it to
  // tell whether the row is already in the journal.
  const char* event;
  int sign;
  // An SQL expression placed directly before "* 100", so a sum needs its own parentheses.
  const char* amount;
  const char* method;
  const char* date;
  const char* ts;
};

// For a sale holding 500.00 as paid whose edit rows sum to -20000 cents, 300.00 is adopted as
// counter cash.
constexpr DrawerSource DRAWER_SOURCES[] = {
    // A sale's cash at the counter: what it holds as paid less what later
    // edits booked themselves (their paid difference and any excess on the
    // bill), which a sale from before the journal may have had once it came.
    {"sales", "sale", 1,
     "(paid + COALESCE((SELECT SUM(m.cents) FROM ledger_money m WHERE m.account = 'bill'"
     " AND m.account_id = sales.id AND m.event = 'sale_edit' AND m.kind IN ('paid', 'excess')), 0) / 100.0)",
     "payment_method", "sale_date", "sale_ts"},
    {"customer_payments", "customer_payment", 1, "amount", "method", "payment_date", "paid_ts"},
    {"sale_payments", "sale_payment", 1, "amount", "method", "payment_date", "paid_ts"},
    {"installment_payments", "installment_payment", 1, "amount", "method", "payment_date", "paid_ts"},
    {"refunds", "refund", -1, "amount", "method", "payment_date", "paid_ts"},
    {"expenses", "expense", -1, "amount", "method", "payment_date", "paid_ts"},
    {"salary_payments", "salary", -1, "amount", "method", "payment_date", "paid_ts"},
    {"supplier_payments", "supplier_payment", -1, "amount", "method", "payment_date", "paid_ts"},
    {"purchases", "purchase", -1, "paid", "payment_method", "purchase_date", "created_ts"},
};

void adopt_drawer(Conn& c) {
  struct Row {
    std::int64_t id, shop, ts, cents;
    std::string method, date;
  };
  auto adopt = [&](const std::string& sql, const char* event, int sign) {
    // Collected in full first, so that post() does not add to ledger_money while the query is
    // still reading it.
    std::vector<Row> rows;
    {
      Stmt st(c, sql);
      // Fills the ?1 inside the condition from missing(), which each sql passed here has to
      // contain.
      st.with(std::string(event));
      while (st.step())
        rows.push_back({st.i64(0), st.i64(1), st.i64(2), st.i64(3), st.text(4), st.text(5).substr(0, 10)});
    }
    for (const auto& r : rows) {
      // A movement made after its day was closed was already counted in
      // the next day's opening: it belongs to that day.
      std::string day = r.date;
      {
        Stmt st(c, "SELECT closed, COALESCE(closed_ts, 0) FROM cashbox_days WHERE shop_id = ? AND day = ?");
        st.with(r.shop, day);
        // Only a time later than the closing moves the row on; one taken before the closing stays
        // on its own day.
        if (st.step() && st.i64(0) != 0 && r.ts > st.i64(1)) day = first_open_day(c, r.shop, next_day(day));
      }
      post(c, Stamp{r.shop, r.ts, std::nullopt}, event, r.id, "drawer", 0, sign > 0 ? "in" : "out", sign * r.cents,
           r.method, false, &day);
    }
  };
  auto missing = [](const char* table) {
    return std::string(" WHERE NOT EXISTS (SELECT 1 FROM ledger_money m WHERE m.account = 'drawer' AND m.event = ?1") +
           " AND m.ref_id = " + table + ".id)";
  };
  for (const auto& d : DRAWER_SOURCES) {
    // The filter above zero leaves out rows that moved no cash, such as a purchase with nothing
    // paid.
    adopt(std::string("SELECT id, shop_id, ") + d.ts + ", CAST(round(" + d.amount + " * 100) AS INTEGER), " +
              d.method + ", " + d.date + " FROM " + d.table + missing(d.table) + " AND " + d.amount + " > 0",
          d.event, d.sign);
  }
  // Manual deposits and withdrawals: the sign is the row's own.
  for (const char* kind : {"in", "out"})
    adopt(std::string("SELECT id, shop_id, paid_ts, CAST(round(amount * 100) AS INTEGER), method, payment_date") +
              " FROM cashbox_entries" + missing("cashbox_entries") + " AND amount > 0 AND kind = '" + kind +
              "'",
          "cashbox", std::string(kind) == "in" ? 1 : -1);
}

void adopt_goods(Conn& c) {
  // Stock as the rows hold it: a product's own stock, and each variant's.
  {
    struct Row {
      std::int64_t shop, product, variant;
      double held, journal;
    };
    std::vector<Row> rows;
    Stmt st(c,
            "SELECT p.shop_id, p.id, 0, p.stock, COALESCE((SELECT SUM(l.qty) FROM ledger_stock l"
            " WHERE l.product_id = p.id AND l.variant_id = 0), 0) FROM products p"
            " UNION ALL SELECT p.shop_id, p.id, v.id, v.stock, COALESCE((SELECT SUM(l.qty) FROM ledger_stock l"
            " WHERE l.variant_id = v.id), 0) FROM variants v JOIN products p ON p.id = v.product_id");
    while (st.step()) rows.push_back({st.i64(0), st.i64(1), st.i64(2), st.dbl(3), st.dbl(4)});
    for (const auto& r : rows) {
      // Held 12.5 against a journal of 10 books 2.5; once they agree, the row is skipped.
      const double d = quantity(r.held - r.journal);
      if (d == 0) continue;
      // Inserted directly because the figure already includes this quantity; stock() would add it
      // a second time.
      Stmt in(c,
              "INSERT INTO ledger_stock(shop_id, product_id, variant_id, event, ref_id, qty, ts) VALUES (?,?,?,?,?,?,?)");
      in.with(r.shop, r.product, r.variant, "opening", r.variant > 0 ? r.variant : r.product, d, now_ts()).run();
    }
    // The figures themselves to the gram, as every movement now keeps them.
    c.exec("UPDATE products SET stock = round(stock, 3) WHERE stock <> round(stock, 3)");
    c.exec("UPDATE variants SET stock = round(stock, 3) WHERE stock <> round(stock, 3)");
    // A product whose active variants hold its stock keeps no figure of its
    // own that could be sold once they are switched off.
    std::vector<std::pair<std::int64_t, std::int64_t>> owners;
    {
      Stmt st(c,
              "SELECT p.id, p.shop_id FROM products p WHERE p.stock <> 0"
              " AND EXISTS (SELECT 1 FROM variants v WHERE v.product_id = p.id AND v.active = 1)");
      while (st.step()) owners.emplace_back(st.i64(0), st.i64(1));
    }
    // Has to follow the opening rows: a product holding 4 gets +4 there and -4 here, so journal
    // and figure both end at 0.
    for (auto [id, shop] : owners) variants_take_over(c, Stamp{shop, now_ts(), std::nullopt}, id);
  }
  // What the shop owes each supplier.
  {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> rows;
    Stmt st(c,
            "SELECT s.id, s.shop_id, CAST(round(s.balance * 100) AS INTEGER) - COALESCE((SELECT SUM(m.cents)"
            " FROM ledger_money m WHERE m.account = 'supplier' AND m.account_id = s.id), 0) FROM suppliers s");
    while (st.step()) rows.emplace_back(st.i64(0), st.i64(1), st.i64(2));
    // Posted without cache, since the balance already contains the carried amount and only the
    // journal has to catch up.
    for (auto [id, shop, d] : rows)
      post(c, Stamp{shop, now_ts(), std::nullopt}, "opening", id, "supplier", id, "carried", d, "", false);
  }
}

}  // namespace detail

}  // namespace kavelo::server::ledger
