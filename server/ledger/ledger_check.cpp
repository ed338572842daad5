// The ledger checker (every figure recomputed from the journal) and the
// adoption of rows written before the journal existed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/util.h"
#include "ledger.h"
#include "ledger_internal.h"
#include "store/db.h"

namespace kavelo::server::ledger {

using namespace detail;

namespace {

std::string amount_text(std::int64_t v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", v < 0 ? "-" : "", static_cast<long long>(std::llabs(v) / 100),
                static_cast<long long>(std::llabs(v) % 100));
  return buf;
}

// account id -> sum of cents, for one account kind.
std::map<std::int64_t, std::int64_t> sums(Conn& c, const char* account) {
  std::map<std::int64_t, std::int64_t> out;
  Stmt st(c, "SELECT account_id, SUM(cents) FROM ledger_money WHERE account = ? GROUP BY account_id");
  st.with(account);
  while (st.step()) out[st.i64(0)] = st.i64(1);
  return out;
}

std::int64_t at(const std::map<std::int64_t, std::int64_t>& m, std::int64_t k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : it->second;
}

// The sales by day against the sales and lines as they stand: summed over
// the days they were booked to, each day's figures are those of its rows.
void check_sale_days(Conn& c, std::vector<std::string>& diffs) {
  static const char* const BILL_FIELDS[] = {"bills", "total", "revenue", "tax", "discount",
                                            "paid", "paid bills", "due", "due bills"};
  static const char* const ITEM_FIELDS[] = {"lines", "thousandths", "cents"};
  auto compare = [&](const auto& kept, const auto& rows, const char* const* fields, auto describe) {
    auto it = kept.begin();
    auto jt = rows.begin();
    using Sums = typename std::decay_t<decltype(kept)>::mapped_type;
    const Sums zero{};
    while (it != kept.end() || jt != rows.end()) {
      const bool take_kept = jt == rows.end() || (it != kept.end() && it->first < jt->first);
      const bool take_rows = it == kept.end() || (jt != rows.end() && jt->first < it->first);
      const auto& key = take_rows ? jt->first : it->first;
      const Sums& a = take_rows ? zero : it->second;
      const Sums& b = take_kept ? zero : jt->second;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
          diffs.push_back(describe(key) + ": " + fields[i] + " " + std::to_string(a[i]) + ", rows " +
                          std::to_string(b[i]));
      if (!take_rows) ++it;
      if (!take_kept) ++jt;
    }
  };
  {
    using Key = std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::string>;
    std::map<Key, BillDaySums> kept, rows;
    const std::string cols = "shop_id, day, method, order_type, table_no, waiter";
    const std::string sums =
        "SUM(bills), SUM(total), SUM(revenue), SUM(tax), SUM(discount), SUM(paid), SUM(paid_bills), SUM(due),"
        " SUM(due_bills)";
    auto load = [&](const std::string& sql, std::map<Key, BillDaySums>& out) {
      Stmt st(c, sql);
      while (st.step()) {
        BillDaySums v{};
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = st.i64(static_cast<int>(6 + i));
        if (v != BillDaySums{})
          out[{st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5)}] = v;
      }
    };
    load("SELECT " + cols + ", " + sums + " FROM sale_days GROUP BY " + cols, kept);
    load("SELECT " + cols + ", " + sums + " FROM (" + SALE_FIGURES + ") b GROUP BY " + cols, rows);
    compare(kept, rows, BILL_FIELDS, [](const Key& k) {
      return "sales of " + std::get<1>(k) + " (" + std::get<2>(k) + ", " + std::get<3>(k) + ", " + std::get<4>(k) +
             ", " + std::get<5>(k) + ")";
    });
  }
  {
    using Key = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t, std::int64_t, std::string,
                           std::string>;
    std::map<Key, ItemDaySums> kept, rows;
    const std::string cols = "shop_id, day, product_id, variant_id, manual, name, variant_name";
    auto load = [&](const std::string& sql, std::map<Key, ItemDaySums>& out) {
      Stmt st(c, sql);
      while (st.step()) {
        ItemDaySums v{st.i64(7), st.i64(8), st.i64(9)};
        if (v != ItemDaySums{})
          out[{st.i64(0), st.text(1), st.i64(2), st.i64(3), st.i64(4), st.text(5), st.text(6)}] = v;
      }
    };
    load("SELECT " + cols + ", SUM(lines), SUM(qty), SUM(cents) FROM sale_item_days GROUP BY " + cols, kept);
    load("SELECT " + cols + ", SUM(lines), SUM(qty), SUM(cents) FROM (" + SALE_LINE_FIGURES + ") l GROUP BY " + cols,
         rows);
    compare(kept, rows, ITEM_FIELDS, [](const Key& k) {
      return "lines of " + std::get<1>(k) + " (" + std::get<5>(k) +
             (std::get<6>(k).empty() ? "" : " — " + std::get<6>(k)) + ")";
    });
  }
}

}  // namespace

std::vector<std::string> check_ledger(Conn& c) {
  std::vector<std::string> diffs;
  auto diff = [&](const std::string& what, const std::string& field, std::int64_t figure, std::int64_t journal) {
    diffs.push_back(what + ": " + field + " " + amount_text(figure) + ", journal " + amount_text(journal));
  };
  const auto bills = sums(c, "bill");
  const auto opening = sums(c, "opening");
  const auto advance = sums(c, "advance");
  const auto entries = sums(c, "plan_entry");

  // Bills: the due is what the journal says and never below zero.
  std::map<std::int64_t, std::int64_t> owed_by;  // customer -> dues of bills
  {
    Stmt st(c, "SELECT id, COALESCE(customer_id, 0), CAST(round(due * 100) AS INTEGER) FROM sales");
    while (st.step()) {
      const std::int64_t id = st.i64(0), due = st.i64(2), j = at(bills, id);
      if (due != j) diff("sale " + std::to_string(id), "due", due, j);
      if (j < 0) diff("sale " + std::to_string(id), "due below zero", j, j);
      if (st.i64(1) > 0) owed_by[st.i64(1)] += j;
    }
  }
  // Customers: balance = carried due + bills − advance; points.
  std::map<std::int64_t, std::int64_t> points;
  {
    Stmt st(c, "SELECT customer_id, SUM(points) FROM ledger_points GROUP BY customer_id");
    while (st.step()) points[st.i64(0)] = st.i64(1);
  }
  std::map<std::int64_t, std::int64_t> planned;
  {
    Stmt st(c,
            "SELECT p.customer_id, SUM(MAX(CAST(round(e.amount * 100) AS INTEGER) - CAST(round(e.paid_amount * 100)"
            " AS INTEGER), 0)) FROM installment_entries e JOIN installments p ON p.id = e.plan_id GROUP BY p.customer_id");
    while (st.step()) planned[st.i64(0)] = st.i64(1);
  }
  {
    Stmt st(c, "SELECT id, CAST(round(balance * 100) AS INTEGER), points_balance FROM customers");
    while (st.step()) {
      const std::int64_t id = st.i64(0);
      const std::string who = "customer " + std::to_string(id);
      const std::int64_t owes = at(owed_by, id) + at(opening, id);
      const std::int64_t j = owes - at(advance, id);
      if (st.i64(1) != j) diff(who, "balance", st.i64(1), j);
      if (at(opening, id) < 0) diff(who, "carried due below zero", at(opening, id), at(opening, id));
      if (at(advance, id) < 0) diff(who, "advance below zero", at(advance, id), at(advance, id));
      // An advance settles dues as soon as it arises and the next bill
      // uses it: it never sits beside a due.
      if (at(advance, id) > 0 && owes > 0) diff(who, "advance beside a due", at(advance, id), owes);
      if (st.i64(2) != at(points, id)) diffs.push_back(who + ": points " + std::to_string(st.i64(2)) + ", journal " +
                                                       std::to_string(at(points, id)));
      if (st.i64(2) < 0) diffs.push_back(who + ": points below zero " + std::to_string(st.i64(2)));
      if (at(planned, id) > std::max<std::int64_t>(owes, 0))
        diff(who, "installments remaining beyond the due", at(planned, id), owes);
    }
  }
  // Installment entries: paid = allocations, never beyond the entry.
  {
    Stmt st(c,
            "SELECT id, CAST(round(paid_amount * 100) AS INTEGER), CAST(round(amount * 100) AS INTEGER)"
            " FROM installment_entries");
    while (st.step()) {
      const std::int64_t id = st.i64(0), j = at(entries, id);
      const std::string what = "installment entry " + std::to_string(id);
      if (st.i64(1) != j) diff(what, "paid", st.i64(1), j);
      if (j > st.i64(2)) diff(what, "paid beyond its amount", j, st.i64(2));
    }
  }
  // Suppliers: what the shop owes is what the journal says, never below 0.
  {
    const auto owed_to = sums(c, "supplier");
    Stmt st(c, "SELECT id, CAST(round(balance * 100) AS INTEGER) FROM suppliers");
    while (st.step()) {
      const std::int64_t id = st.i64(0), j = at(owed_to, id);
      const std::string who = "supplier " + std::to_string(id);
      if (st.i64(1) != j) diff(who, "balance", st.i64(1), j);
      if (j < 0) diff(who, "balance below zero", j, j);
    }
  }
  // Stock: each figure is the sum of its movements (to the gram).
  {
    std::map<std::pair<std::int64_t, std::int64_t>, double> moved;
    {
      Stmt st(c, "SELECT product_id, variant_id, SUM(qty) FROM ledger_stock GROUP BY product_id, variant_id");
      while (st.step()) moved[{st.i64(0), st.i64(1)}] = st.dbl(2);
    }
    Stmt st(c, "SELECT id, 0, stock FROM products UNION ALL SELECT product_id, id, stock FROM variants");
    while (st.step()) {
      const std::pair<std::int64_t, std::int64_t> key{st.i64(0), st.i64(1)};
      auto it = moved.find(key);
      const double j = it == moved.end() ? 0.0 : it->second;
      if (std::fabs(st.dbl(2) - j) > 0.0005) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s %lld: stock %.3f, journal %.3f", key.second ? "variant" : "product",
                      static_cast<long long>(key.second ? key.second : key.first), st.dbl(2), j);
        diffs.push_back(buf);
      }
    }
  }
  // Money rows of the drawer's own tables: each is in the journal as it
  // stands (a corrected expense by its correction entries).
  {
    struct Source {
      const char* event;
      const char* sql;
    };
    const Source sources[] = {
        {"expense", "SELECT id, -CAST(round(amount * 100) AS INTEGER) FROM expenses"},
        {"salary", "SELECT id, -CAST(round(amount * 100) AS INTEGER) FROM salary_payments"},
        {"cashbox", "SELECT id, CASE WHEN kind = 'in' THEN 1 ELSE -1 END * CAST(round(amount * 100) AS INTEGER)"
                    " FROM cashbox_entries"},
        {"supplier_payment", "SELECT id, -CAST(round(amount * 100) AS INTEGER) FROM supplier_payments"},
        {"purchase", "SELECT id, -CAST(round(paid * 100) AS INTEGER) FROM purchases"},
        {"customer_payment", "SELECT id, CAST(round(amount * 100) AS INTEGER) FROM customer_payments"},
        {"sale_payment", "SELECT id, CAST(round(amount * 100) AS INTEGER) FROM sale_payments"},
        {"installment_payment", "SELECT id, CAST(round(amount * 100) AS INTEGER) FROM installment_payments"},
        {"refund", "SELECT id, -CAST(round(amount * 100) AS INTEGER) FROM refunds"},
    };
    std::map<std::string, std::map<std::int64_t, std::int64_t>> drawer;  // event -> row -> cents
    {
      Stmt st(c, "SELECT event, ref_id, SUM(cents) FROM ledger_money WHERE account = 'drawer' GROUP BY event, ref_id");
      while (st.step()) drawer[st.text(0)][st.i64(1)] = st.i64(2);
    }
    for (const auto& src : sources) {
      const auto& j = drawer[src.event];
      Stmt st(c, src.sql);
      while (st.step())
        if (st.i64(1) != at(j, st.i64(0)))
          diff(std::string(src.event) + " " + std::to_string(st.i64(0)), "drawer", st.i64(1), at(j, st.i64(0)));
    }
    // Sales, adopted ones included: the cash of a sale and of its
    // corrections is what it now holds as paid. A correction that left money
    // beyond the bill (an excess, handed back or kept for the customer) makes
    // that no longer hold: such a sale is left out.
    {
      std::map<std::int64_t, std::int64_t> cash;  // sale -> cents through the drawer
      std::set<std::int64_t> excess;
      {
        const auto& edits = drawer["sale_edit"];
        Stmt st(c, "SELECT id, sale_id, CAST(round(excess * 100) AS INTEGER) FROM sale_edits");
        while (st.step()) {
          cash[st.i64(1)] += at(edits, st.i64(0));
          if (st.i64(2) != 0) excess.insert(st.i64(1));
        }
      }
      const auto& sold = drawer["sale"];
      Stmt st(c, "SELECT id, CAST(round(paid * 100) AS INTEGER) FROM sales");
      while (st.step()) {
        const std::int64_t id = st.i64(0);
        if (excess.count(id)) continue;
        const std::int64_t j = at(sold, id) + at(cash, id);
        if (st.i64(1) != j) diff("sale " + std::to_string(id), "paid through the drawer", st.i64(1), j);
      }
    }
  }
  // Closed days: the cash a day was counted against is what the journal
  // books up to it, from the count before; nothing booked later moves it.
  {
    std::int64_t shop = -1, counted_before = 0;
    std::string closed_before;
    Stmt st(c,
            "SELECT shop_id, day, CAST(round(counted * 100) AS INTEGER), CAST(round(expected * 100) AS INTEGER)"
            " FROM cashbox_days WHERE closed = 1 AND counted IS NOT NULL AND expected IS NOT NULL"
            " ORDER BY shop_id, day");
    while (st.step()) {
      const std::string day = st.text(1);
      if (st.i64(0) != shop) {
        shop = st.i64(0);
        closed_before.clear();
        counted_before = 0;
      }
      const std::int64_t j = counted_before + drawer_between(c, shop, closed_before, next_day(day));
      if (j != st.i64(3)) diff("day " + day, "expected cash", st.i64(3), j);
      closed_before = day;
      counted_before = st.i64(2);
    }
  }
  check_sale_days(c, diffs);
  return diffs;
}

void after_upgrade(Conn& c, std::int64_t from_version) {
  if (from_version > 0 && from_version < 20) adopt_rows(c);
}

void adopt_rows(Conn& c) {
  // Bills: their charge and what settled them as the rows hold them.
  {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>> rows;
    Stmt st(c,
            "SELECT s.id, s.shop_id, s.sale_ts, CAST(round(s.total * 100) AS INTEGER),"
            " CAST(round(s.due * 100) AS INTEGER) FROM sales s"
            " WHERE NOT EXISTS (SELECT 1 FROM ledger_money m WHERE m.account = 'bill' AND m.account_id = s.id)");
    while (st.step()) rows.emplace_back(st.i64(0), st.i64(1), st.i64(2), st.i64(3), st.i64(4));
    for (auto [id, shop, ts, total, due] : rows) {
      Stamp s{shop, ts, std::nullopt};
      post(c, s, "opening", id, "bill", id, "charge", total, "", false);
      post(c, s, "opening", id, "bill", id, "settled", due - total, "", false);
    }
  }
  // Customers: payments taken at customer level before the journal never
  // reached the bills; they settle them now, oldest first. A balance above
  // the bills is a due carried in, below them after all bills an advance.
  {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> rows;
    Stmt st(c, "SELECT id, shop_id, CAST(round(balance * 100) AS INTEGER) FROM customers");
    while (st.step()) rows.emplace_back(st.i64(0), st.i64(1), st.i64(2));
    for (auto [id, shop, balance] : rows) {
      Stamp s{shop, now_ts(), std::nullopt};
      const std::int64_t journal =
          owed(c, id) - account_sum(c, "advance", id);  // owed() reads the bills' dues
      std::int64_t d = balance - journal;
      if (d > 0) {
        post(c, s, "opening", id, "opening", id, "carried", d, "", false);
        continue;
      }
      std::int64_t left = -d;
      if (left <= 0) continue;
      std::vector<std::pair<std::int64_t, std::int64_t>> open;
      {
        Stmt b(c,
               "SELECT id, CAST(round(due * 100) AS INTEGER) FROM sales WHERE customer_id = ? AND due > 0"
               " ORDER BY sale_ts, id");
        b.with(id);
        while (b.step()) open.emplace_back(b.i64(0), b.i64(1));
      }
      for (auto [sale, due] : open) {
        if (left <= 0) break;
        std::int64_t x = std::min(left, due);
        post(c, s, "opening", id, "bill", sale, "alloc", -x, "", false);
        Stmt u(c, "UPDATE sales SET due = round(due - ?, 2) WHERE id = ?");
        u.with(from_cents(x), sale).run();
        left -= x;
      }
      post(c, s, "opening", id, "advance", id, "held", left, "", false);
    }
  }
  // Installment entries as paid so far; points as held.
  {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> rows;
    Stmt st(c,
            "SELECT e.id, p.shop_id, CAST(round(e.paid_amount * 100) AS INTEGER) FROM installment_entries e"
            " JOIN installments p ON p.id = e.plan_id");
    while (st.step()) rows.emplace_back(st.i64(0), st.i64(1), st.i64(2));
    for (auto [id, shop, paid] : rows) {
      Stamp s{shop, now_ts(), std::nullopt};
      post(c, s, "opening", id, "plan_entry", id, "carried", paid - account_sum(c, "plan_entry", id), "", false);
    }
  }
  {
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> rows;
    Stmt st(c,
            "SELECT c.id, c.shop_id, c.points_balance, COALESCE((SELECT SUM(points) FROM ledger_points l"
            " WHERE l.customer_id = c.id), 0) FROM customers c");
    while (st.step()) rows.emplace_back(st.i64(0), st.i64(1), st.i64(2), st.i64(3));
    for (auto [id, shop, held, journal] : rows) {
      Stamp s{shop, now_ts(), std::nullopt};
      post_points(c, s, "opening", id, id, 0, "carried", held - journal, 0, false);
    }
  }
  // Plans never expect more than the customer still owes.
  {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    Stmt st(c, "SELECT DISTINCT customer_id, shop_id FROM installments");
    while (st.step()) rows.emplace_back(st.i64(0), st.i64(1));
    for (auto [id, shop] : rows) settle_plans(c, Stamp{shop, now_ts(), std::nullopt}, "opening", id, id);
  }
  // The drawer's movements, stock and what is owed to suppliers.
  adopt_drawer(c);
  adopt_goods(c);
}

}  // namespace kavelo::server::ledger
