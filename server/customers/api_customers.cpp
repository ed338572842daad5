// The customers page: "customers.php" (the shop's customers with their dues
// and points), one customer's ledger, saving, due payments, delete / archive /
// restore, and the due statement.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop.h"
#include "customers/installments.h"
#include "ledger/ledger.h"
#include "operations/cashbox.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Answers the shop's customer requests: register_customer_api ties each request name to one
// handler, which reads its input from the Call and returns Json, or throws ApiError with a status
// and a sentence to show. Except for the list and the insert of a new customer, the handlers go
// through load_customer, which ties the id to the calling shop. Replies built from several queries
// hold one read transaction, while delete, restore and payment check and write inside one write
// transaction. Rules about money are decided in whole cents, where a positive balance is a due and
// a negative one an advance. The payment handler looks for an earlier booking with the same
// request id before it tests the due, and that order must stay.
constexpr int CUSTOMERS_PAGE_SIZE = 50;

// The refusals use these with a fixed meaning: 404 for a missing customer, 400 for bad input, 409
// when the request conflicts with the books or with an earlier request.
constexpr const char* CUSTOMER_NOT_FOUND = "গ্রাহক পাওয়া যায়নি।";
constexpr const char* NAME_REQUIRED = "গ্রাহকের নাম দিন।";
constexpr const char* AMOUNT_POSITIVE = "জমার পরিমাণ শূন্যের বেশি হতে হবে।";
constexpr const char* NO_DUE = "এই গ্রাহকের কোনো বাকি নেই।";
constexpr const char* PAYMENT_REQUEST_REUSED =
    "এই অনুরোধ নম্বর দিয়ে আগেই অন্য একটি জমা নেওয়া হয়েছে। জমাটি নতুন করে দিন।";


// Trimming comes after the read, so a name made of spaces ends up empty and fails the same test as
// a missing one.
std::string body_text(Call& call, const char* key, std::size_t max_chars) {
  return trim(call.text(key, max_chars));
}

// One row of customers as the handlers use it. The list does not build it, since it reads its own
// columns.
struct Customer {
  std::int64_t id = 0;
  std::string name, mobile, address;
  // Above zero the customer owes the shop; below zero the shop holds an advance.
  double balance = 0;
  std::int64_t points = 0;
  bool archived = false;
  std::int64_t created_ts = 0;
};

// The shop's customer, or 404: a customer of another shop is not found.
Customer load_customer(Conn& c, std::int64_t shop_id, std::int64_t id) {
  Stmt st(c,
          "SELECT id, name, mobile, address, balance, points_balance, is_archived, created_ts FROM customers"
          " WHERE id = ? AND shop_id = ?");
  st.with(id, shop_id);
  // Handlers turn a missing id into 0, so it gets the same 404 as an unknown one. The id test
  // stands first and spares the query.
  if (id <= 0 || !st.step()) throw ApiError{404, CUSTOMER_NOT_FOUND};
  Customer cu;
  // The indexes follow the order of the SELECT, so a column added in the middle shifts every one
  // after it.
  cu.id = st.i64(0);
  cu.name = st.text(1);
  cu.mobile = st.text(2);
  cu.address = st.text(3);
  // Rounded once here, so the later comparisons and messages all start from the same two-decimal
  // figure.
  cu.balance = round2(st.dbl(4));
  cu.points = st.i64(5);
  cu.archived = st.i64(6) != 0;
  cu.created_ts = st.i64(7);
  return cu;
}

Json customers(Call& call) {
  // A page that is missing, zero or negative becomes 1. The upper limit keeps the offset bounded:
  // at most 999999 * 50 = 49999950 rows are skipped.
  std::int64_t page = call.int_param("page").value_or(1);
  if (page < 1) page = 1;
  if (page > 1000000) page = 1000000;
  // The name and mobile columns go through the same fold_digits in the SQL, so the typed text and
  // the stored text are compared in one form.
  std::string q = fold_digits(trim(call.param("q")));
  std::string pattern = search_pattern(q);
  // The second test makes the text "0" mean off, whatever truthy says about a non-empty string.
  bool archived = truthy(Json(call.param("include_archived"))) && call.param("include_archived") != "0";

  // An empty search makes the ?3 test true and so switches the filter off. With ?2 = 1 archived
  // customers are listed together with the active ones. Ordering by id after the name gives
  // customers of the same name a fixed order; without it one could show up on two pages or on
  // none.
  Stmt st(call.db,
          "SELECT id, name, mobile, address, balance, points_balance, is_archived FROM customers"
          " WHERE shop_id = ?1 AND (?2 = 1 OR is_archived = 0)"
          " AND (?3 = '' OR fold_digits(name) LIKE ?4 ESCAPE '\\' OR fold_digits(mobile) LIKE ?4 ESCAPE '\\')"
          " ORDER BY name COLLATE NOCASE, id LIMIT ?5 OFFSET ?6");
  // Asks for 51 rows to fill a page of 50, so the extra row tells whether more follow without a
  // second counting query. Page 3 skips (3 - 1) * 50 = 100 rows.
  st.with(call.shop_id(), archived ? 1 : 0, q, pattern, static_cast<std::int64_t>(CUSTOMERS_PAGE_SIZE + 1),
          (page - 1) * CUSTOMERS_PAGE_SIZE);
  Json items = Json::array();
  bool has_more = false;
  while (st.step()) {
    // Reached only on the 51st row, which is noted but not sent.
    if (static_cast<int>(items.size()) == CUSTOMERS_PAGE_SIZE) {
      has_more = true;
      break;
    }
    double balance = round2(st.dbl(4));
    Json c = Json::object();
    c["id"] = st.i64(0);
    c["name"] = st.text(1);
    c["mobile"] = st.text(2);
    c["address"] = st.text(3);
    c["balance"] = balance;
    // An advance is not a due: a balance of -20 gives a due of 0, a balance of 35.5 gives 35.5.
    c["due"] = balance > 0 ? balance : 0.0;
    c["points_balance"] = st.i64(5);
    c["is_archived"] = st.i64(6) != 0;
    items.push_back(std::move(c));
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["page"] = page;
  data["has_more"] = has_more;
  return data;
}

// ---------------------------------------------------------------- detail

Json customer_detail(Call& call) {
  std::int64_t id = call.int_param("id").value_or(0);
  Tx tx(call.db, false);  // one snapshot: the figures agree with each other
  Customer cu = load_customer(call.db, call.shop_id(), id);
  // The result may be empty; the points block below then reports points as not enabled.
  auto shop = load_shop(call.db, call.shop_id());

  Json customer = Json::object();
  customer["id"] = cu.id;
  customer["name"] = cu.name;
  customer["mobile"] = cu.mobile;
  customer["address"] = cu.address;
  customer["points_balance"] = cu.points;
  customer["is_archived"] = cu.archived;

  Json sales = Json::array();
  double lifetime = 0;
  {
    Stmt st(call.db,
            "SELECT id, sale_date, total, paid, due FROM sales WHERE shop_id = ? AND customer_id = ?"
            " ORDER BY sale_date DESC, id DESC");
    st.with(call.shop_id(), cu.id);
    while (st.step()) {
      Json s = Json::object();
      s["id"] = st.i64(0);
      s["sale_date"] = st.text(1);
      s["total"] = round2(st.dbl(2));
      s["paid"] = round2(st.dbl(3));
      s["due"] = round2(st.dbl(4));
      // Adds the stored total, not the rounded one shown in the row; the sum is rounded once when
      // it goes into the reply.
      lifetime += st.dbl(2);
      sales.push_back(std::move(s));
    }
  }
  Json payments = payments_of(call.db, "customer_payments", "customer_id", call.shop_id(), cu.id);
  Json points = Json::object();
  points["enabled"] = shop && points_enabled(*shop);
  points["balance"] = cu.points;
  points["history"] = Json::array();

  Json data = Json::object();
  data["customer"] = std::move(customer);
  data["balance"] = cu.balance;
  // Has to be read before `sales` is moved into the reply below, after which its size no longer
  // means anything.
  data["purchase_count"] = static_cast<std::int64_t>(sales.size());
  data["lifetime_total"] = round2(lifetime);
  data["sales"] = std::move(sales);
  data["payments"] = std::move(payments);
  // Runs on the same connection and so inside the snapshot opened above, which keeps the plans in
  // step with the balance.
  data["plans"] = customer_plans(call.db, call.shop_id(), cu.id);
  data["points"] = std::move(points);
  return data;
}

// ---------------------------------------------------------------- save

Json customer_save(Call& call) {
  // No id, or 0, means a new customer; a positive id edits that one.
  std::int64_t id = call.id("id").value_or(0);
  std::string name = body_text(call, "name", limits::NAME_CHARS);
  std::string mobile = body_text(call, "mobile", limits::CODE_CHARS);
  std::string address = body_text(call, "address", limits::NOTE_CHARS);
  if (name.empty()) throw ApiError{400, NAME_REQUIRED};

  // A new customer sent again after a lost reply is answered with the first.
  const std::optional<std::string> request_id = id == 0 ? request_id_of(call.body) : std::nullopt;
  // An edit carries no request id, because writing the same values twice leaves the same row. For
  // a new customer the fingerprint ties the id to this exact body, so the id cannot stand for a
  // different customer later.
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  // Lookup and write sit in one lambda and `data` is made inside it, so a second run starts with
  // nothing left over from the first.
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    Json data = Json::object();
    if (auto again = earlier_booking(call.db, "customers", "shop_id", call.shop_id(), request_id, fingerprint,
                                     SAVE_REQUEST_REUSED)) {
      data["id"] = *again;
      data["repeated"] = true;
      return data;
    }
    // A copy, so that `id` still says new or edit if the lambda runs again.
    std::int64_t saved = id;
    if (saved > 0) {
      // Called only for its 404. The UPDATE alone would match no row for a foreign or unknown id,
      // and the reply would still look like success.
      load_customer(call.db, call.shop_id(), saved);
      Stmt st(call.db, "UPDATE customers SET name = ?, mobile = ?, address = ? WHERE id = ? AND shop_id = ?");
      st.with(name, mobile, address, saved, call.shop_id()).run();
    } else {
      // The request id and the fingerprint are stored with the row, where the lookup above can
      // find them when the request comes again.
      Stmt st(call.db,
              "INSERT INTO customers(shop_id, name, mobile, address, created_ts, request_id, request_hash)"
              " VALUES (?, ?, ?, ?, ?, ?, ?)");
      st.with(call.shop_id(), name, mobile, address, now_ts(), request_id,
              request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
          .run();
      // Must follow the INSERT directly, since another insert on this connection would replace the
      // value.
      saved = call.db.last_insert_id();
    }
    data["id"] = saved;
    return data;
  });
}

// ---------------------------------------------------------------- delete / restore

Json customer_delete(Call& call) {
  std::int64_t id = call.id("customer_id").value_or(0);
  // Opened before the balance is read, so no sale or payment can slip in between the checks and
  // the delete.
  Tx tx(call.db);
  Customer cu = load_customer(call.db, call.shop_id(), id);
  // A stored balance of 0.004 counts as 0 here and blocks nothing; from one cent upwards the
  // customer has to stay.
  if (cents(cu.balance) > 0)
    throw ApiError{409, "এই গ্রাহকের " + taka(cu.balance) +
                            " বাকি আছে। বাকি শোধ না হওয়া পর্যন্ত গ্রাহককে মুছে ফেলা বা আর্কাইভ করা যায় না।"};
  // The sign is turned for the message: a balance of -150 is shown as an advance of 150.
  if (cents(cu.balance) < 0)
    throw ApiError{409, "এই গ্রাহকের " + taka(-cu.balance) +
                            " অগ্রিম জমা আছে। অগ্রিম ফেরত বা ব্যবহার না হওয়া পর্যন্ত গ্রাহককে মুছে ফেলা বা আর্কাইভ করা যায় না।"};
  if (cu.points > 0)
    throw ApiError{409, "এই গ্রাহকের " + std::to_string(cu.points) +
                            " পয়েন্ট জমা আছে। পয়েন্ট থাকা অবস্থায় গ্রাহককে মুছে ফেলা বা আর্কাইভ করা যায় না।"};

  // A customer who bought, paid or took an installment plan stays in the
  // books (archived), so old bills, payments and plans keep their customer;
  // one without any is removed.
  bool history = false;
  {
    // The queries filter by customer alone because load_customer has already shown that this
    // customer belongs to the shop. EXISTS gives only yes or no, so a long history costs no
    // counting.
    Stmt st(call.db,
            "SELECT EXISTS(SELECT 1 FROM sales WHERE customer_id = ?1)"
            " OR EXISTS(SELECT 1 FROM customer_payments WHERE customer_id = ?1)"
            " OR EXISTS(SELECT 1 FROM installments WHERE customer_id = ?1)");
    st.with(cu.id);
    history = st.step() && st.i64(0) != 0;
  }
  // Tells the client which of the two happened, as it asks for both with the same request.
  std::string result;
  if (history) {
    Stmt st(call.db, "UPDATE customers SET is_archived = 1 WHERE id = ? AND shop_id = ?");
    st.with(cu.id, call.shop_id()).run();
    result = "archived";
  } else {
    Stmt st(call.db, "DELETE FROM customers WHERE id = ? AND shop_id = ?");
    st.with(cu.id, call.shop_id()).run();
    result = "deleted";
  }
  tx.commit();
  Json data = Json::object();
  data["result"] = result;
  return data;
}

// Does not ask whether the customer is archived: restoring an active one writes 0 again and gives
// the same answer.
Json customer_restore(Call& call) {
  std::int64_t id = call.id("customer_id").value_or(0);
  Tx tx(call.db);
  Customer cu = load_customer(call.db, call.shop_id(), id);
  Stmt st(call.db, "UPDATE customers SET is_archived = 0 WHERE id = ? AND shop_id = ?");
  st.with(cu.id, call.shop_id()).run();
  tx.commit();
  Json data = Json::object();
  data["result"] = "restored";
  return data;
}

// ---------------------------------------------------------------- payment

struct Paid {
  // The row in customer_payments, either just booked or found from the earlier request.
  std::int64_t payment_id;
  double balance;  // the customer's balance right after this payment
  bool repeated;   // the request id had already booked it
};

// Inside the caller's write transaction, so that two payments cannot both
// pass the due check, and a retried one waits for the first to commit and
// then finds it.
Paid book_payment(Call& call, const std::optional<std::string>& request_id, std::int64_t ts) {
  std::string fingerprint;
  if (request_id) {
    fingerprint = request_fingerprint(call.body);
    // This lookup has to come before the due check. Say a due of 500 was paid in full and the
    // reply got lost: the balance is now 0, and the repeated request would be refused with NO_DUE
    // although its payment was booked.
    Stmt st(call.db, "SELECT id, request_hash, balance_after FROM customer_payments WHERE shop_id = ? AND request_id = ?");
    st.with(call.shop_id(), *request_id);
    if (st.step()) {
      // The same id with another body is a different payment, so it is refused and not answered
      // with the first one's figures.
      if (st.text(1) != fingerprint) throw ApiError{409, PAYMENT_REQUEST_REUSED};
      // Uses the balance stored with that payment, not today's, so the repeated reply matches the
      // first even if the customer has bought again since.
      return {st.i64(0), round2(st.dbl(2)), true};
    }
  }

  std::int64_t customer_id = call.id("customer_id").value_or(0);
  std::optional<double> amount_in = call.num("amount", 0, limits::MAX_AMOUNT);
  // A missing amount becomes 0, and 0.004 rounds to 0; both are refused by the next test.
  double amount = amount_in ? round2(*amount_in) : 0.0;
  if (cents(amount) <= 0) throw ApiError{400, AMOUNT_POSITIVE};
  // The client sends the method under both names; either one is enough.
  std::string method = body_text(call, "method", limits::NAME_CHARS);
  std::string alt_method = body_text(call, "payment_method", limits::NAME_CHARS);
  std::string note = body_text(call, "note", limits::NOTE_CHARS);
  if (method.empty()) method = alt_method;

  Customer cu = load_customer(call.db, call.shop_id(), customer_id);
  // Falls back to the first of the shop's payment method names, or to a fixed word when there is
  // no shop row.
  if (method.empty()) {
    auto shop = load_shop(call.db, call.shop_id());
    method = shop ? payment_method_names(*shop)[0].get<std::string>() : std::string("নগদ");
  }
  // A payment settles a due; it never turns into an advance.
  if (cents(cu.balance) <= 0) throw ApiError{409, NO_DUE};
  // Paying exactly the due is allowed: with 120.50 owed, 120.50 passes and leaves 0, while 120.51
  // is refused.
  if (cents(amount) > cents(cu.balance))
    throw ApiError{409, "জমার পরিমাণ বাকির চেয়ে বেশি (বাকি " + taka(cu.balance) + ")।"};

  // Subtracted as integers to keep binary fractions out: 12050 - 5000 = 7050 cents, so 70.50 is
  // left. The ledger and the reply get this same figure.
  double after = from_cents(cents(cu.balance) - cents(amount));
  // Settles the carried due and the open bills oldest first, and so the
  // installment entries covering them.
  const std::int64_t payment_id =
      ledger::customer_payment(call.db, ledger::Stamp{call.shop_id(), ts, request_id, fingerprint},
                               {call.me().id, call.me().name}, cu.id, amount, method, note, after);
  return {payment_id, after, false};
}

// Makes at most two attempts. The loop has no end condition of its own and is left by the return
// or by a throw.
Json customer_payment(Call& call) {
  const std::optional<std::string> request_id = request_id_of(call.body);
  for (int attempt = 0;; ++attempt) {
    try {
      // Created inside the try, so a failed attempt's transaction is gone before the next one
      // begins.
      Tx tx(call.db);
      Paid paid = book_payment(call, request_id, now_ts());
      tx.commit();
      Json data = Json::object();
      data["payment_id"] = paid.payment_id;
      data["balance"] = paid.balance;
      if (paid.repeated) data["repeated"] = true;
      return data;
    } catch (const DbError& e) {
      // Another writer of the file committed a payment with this id
      // meanwhile: the next attempt answers with it.
      bool same_id = request_id && e.constraint();
      // Without a request id a broken constraint cannot come from a repeated payment, so it is
      // passed on, and so is a second failure.
      if (!same_id || attempt > 0) throw;
    }
  }
}

// ---------------------------------------------------------------- due statement

struct Bill {
  // Mind the units: total and paid are amounts as shown, due_cents is whole cents.
  std::int64_t sale_id;
  std::string date;
  double total, paid;
  std::int64_t due_cents;  // still due on it
};

// Gives two views of one debt: `lines` lists what is still open, `summary` explains how the
// balance came about.
Json due_statement(Call& call) {
  std::int64_t id = call.int_param("customer_id").value_or(0);
  // The payments figure below is found by subtraction, so a booking landing between these reads
  // would show up in it as a false amount.
  Tx tx(call.db, false);
  Customer cu = load_customer(call.db, call.shop_id(), id);
  auto shop = load_shop(call.db, call.shop_id());

  // The ledger allocates every payment to the carried due and then to the
  // oldest bills, so what each bill still lacks is its own due.
  std::vector<Bill> bills;  // oldest first, still due
  {
    Stmt st(call.db,
            "SELECT id, sale_date, total, paid, due FROM sales WHERE shop_id = ? AND customer_id = ? AND due > 0"
            " ORDER BY sale_ts, id");
    st.with(call.shop_id(), cu.id);
    while (st.step()) bills.push_back(Bill{st.i64(0), st.text(1), round2(st.dbl(2)), round2(st.dbl(3)), cents(st.dbl(4))});
  }
  // The ledger behind the figures: what was carried in, what the bills left
  // on due (net of refunds and corrections), and what settled them.
  std::int64_t carried = 0, carried_left = 0, sales_due = 0;
  {
    // One pass gives two figures. If 300.00 was carried in and a -120.00 entry settled part of it,
    // carried is 30000 and carried_left 18000.
    Stmt st(call.db,
            "SELECT COALESCE(SUM(CASE WHEN kind = 'carried' THEN cents ELSE 0 END), 0), COALESCE(SUM(cents), 0)"
            " FROM ledger_money WHERE account = 'opening' AND account_id = ?");
    st.with(cu.id);
    if (st.step()) {
      carried = st.i64(0);
      carried_left = st.i64(1);
    }
  }
  {
    // The kinds left out settle a bill and do not add to it. Counting them here would lower the
    // sales dues and so hide those payments from the derived figure.
    Stmt st(call.db,
            "SELECT COALESCE(SUM(m.cents), 0) FROM ledger_money m JOIN sales s ON s.id = m.account_id"
            " WHERE m.account = 'bill' AND s.customer_id = ? AND m.kind NOT IN ('alloc', 'payment', 'advance')");
    st.with(cu.id);
    if (st.step()) sales_due = st.i64(0);
  }
  const std::int64_t closing = cents(cu.balance);
  const std::int64_t opening = carried;
  // Derived, not summed, so the summary always adds up: opening 200.00 + sales dues 500.00 -
  // balance 300.00 gives payments of 400.00.
  const std::int64_t payments = opening + sales_due - closing;
  // With an advance the closing balance is negative, and the customer then owes 0.
  const std::int64_t total_due = std::max<std::int64_t>(closing, 0);

  Json lines = Json::array();
  // The carried due has no bill behind it, so its line uses sale_id 0 and the day the customer was
  // created. Its total is what is left, not what was first carried in, which is why paid is 0.
  if (carried_left > 0) {
    Json l = Json::object();
    l["sale_id"] = 0;
    l["date"] = local_datetime(cu.created_ts);
    l["total"] = from_cents(carried_left);
    l["paid"] = 0;
    l["due"] = from_cents(carried_left);
    l["carried"] = true;
    lines.push_back(std::move(l));
  }
  for (const auto& b : bills) {
    Json l = Json::object();
    l["sale_id"] = b.sale_id;
    l["date"] = b.date;
    l["total"] = b.total;
    // What the bill still lacks is its due; paid is the rest of its total.
    l["paid"] = from_cents(cents(b.total) - b.due_cents);
    // A bill of 1000.00 with 25000 cents open shows 750.00 paid and 250.00 due.
    l["due"] = from_cents(b.due_cents);
    lines.push_back(std::move(l));
  }

  const std::string shop_name = shop ? shop->name : std::string();
  Json data = Json::object();
  data["shop_name"] = shop_name;
  data["shop_mobile"] = shop ? shop->mobile : std::string();
  data["customer_id"] = cu.id;
  data["customer_name"] = cu.name;
  data["customer_mobile"] = cu.mobile;
  // Comes from the balance, not from adding up the lines.
  data["total_due"] = from_cents(total_due);
  data["lines"] = std::move(lines);
  // The ledger behind the figures: opening + sales dues - payments = balance.
  Json summary = Json::object();
  summary["opening"] = from_cents(opening);
  summary["sales_due"] = from_cents(sales_due);
  summary["payments"] = from_cents(payments);
  // Keeps its sign, so an advance appears here as a negative balance while total_due is 0.
  summary["balance"] = from_cents(closing);
  data["summary"] = std::move(summary);
  data["generated_at"] = local_datetime(now_ts());
  std::string greeting = cu.name.empty() ? std::string("প্রিয় গ্রাহক") : "প্রিয় " + cu.name;
  // A customer with an advance gets the same "no due" sentence as one whose balance is exactly
  // zero.
  data["reminder_text"] =
      total_due > 0 ? greeting + ", " + shop_name + " এ আপনার মোট বাকি " + taka(from_cents(total_due)) +
                          "। অনুগ্রহ করে সুবিধামতো সময়ে পরিশোধ করুন। ধন্যবাদ।"
                    : greeting + ", " + shop_name + " এ আপনার কোনো বাকি নেই। ধন্যবাদ।";
  return data;
}

}  // namespace

// Each entry fills either get or post: handlers that only read are under get, those that write are
// under post. An empty gate still requires a login.
void register_customer_api(Router& r) {
  // Read by the counter, the customers page and the global search (no gate).
  r.add({.name = "customers.php", .needs_login = true, .gate = {}, .get = customers, .post = {}});
  // The customers page and its dialogs: the due ledger.
  r.add({.name = "customer.php", .needs_login = true, .gate = {"ledger"}, .get = customer_detail, .post = {}});
  r.add({.name = "customer_save.php", .needs_login = true, .gate = {"ledger"}, .get = {}, .post = customer_save});
  r.add({.name = "customer_payment.php", .needs_login = true, .gate = {"ledger"}, .get = {}, .post = customer_payment});
  r.add({.name = "customer_delete.php", .needs_login = true, .gate = {"ledger"}, .get = {}, .post = customer_delete});
  r.add({.name = "customer_restore.php", .needs_login = true, .gate = {"ledger"}, .get = {}, .post = customer_restore});
  r.add({.name = "customer_due_statement.php",
         .needs_login = true,
         .gate = {"ledger"},
         .get = due_statement,
         .post = {}});
}

}  // namespace kavelo::server
