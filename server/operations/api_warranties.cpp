// Warranties: the sold lines that carry a warranty, whether it still runs,
// and the claims customers made on them (received, servicing, done,
// replaced; newest first).
#include <string>
#include <vector>

#include "api/booking.h"
#include "api/endpoint.h"
#include "api/shop_today.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

// Lists sold lines that carry a warranty and records or updates the claims made on them. The list
// handler wraps one inner query in a filter for status and search text, reads a page of rows, then
// attaches each row's claims. The claim handler either changes the status of an existing claim or
// books a new one after checking its date against the sale. Both take the last warranty day from
// the same SQL expression, so a line listed as active can also be claimed on that day.
constexpr int WARRANTIES_PAGE_SIZE = 50;
constexpr const char* ITEM_NOT_FOUND = "ওয়ারেন্টিসহ বিক্রি হওয়া এই পণ্যটি পাওয়া যায়নি।";
constexpr const char* CLAIM_NOT_FOUND = "এই দাবিটি পাওয়া যায়নি।";
constexpr const char* BAD_STATUS = "দাবির অবস্থা হতে পারে received, servicing, done বা replaced।";
constexpr const char* BAD_DATE = "দাবির তারিখ yyyy-MM-dd আকারে দিন।";
constexpr const char* BEFORE_SALE = "দাবির তারিখ বিক্রির তারিখের আগে হতে পারে না।";
constexpr const char* EXPIRED = "দাবির তারিখে এই পণ্যের ওয়ারেন্টি শেষ হয়ে গেছে।";

// The match is exact, so an empty status fails. The booking path therefore fills in "received"
// before asking, while an update without a status is refused.
bool valid_status(const std::string& s) {
  return s == "received" || s == "servicing" || s == "done" || s == "replaced";
}

// The warranty's last day: the sale's date plus its months, by SQLite's own
// calendar so that the list, its filter and the claim check agree.
const char* EXPIRY_SQL = "date(substr(s.sale_date, 1, 10), '+' || i.warranty_months || ' months')";

// One row per sold line with a warranty: 1 line id, 2 customer, 3 mobile,
// 4 product, 5 quantity kept, 6 sale id, 7 sale date, 8 expiry, 9 the
// newest claim's status.
std::string lines_sql() {
  // The text leaves ?1 open for the shop id, and EXPIRY_SQL relies on the aliases s and i set
  // here. A sale on 2024-03-15 with 6 months gives 2024-09-15. SQLite carries an overflowing day
  // forward, so 2024-01-31 plus 1 month is 2024-03-02.
  return std::string(
             "SELECT i.id AS line_id, s.customer_name AS who, s.customer_mobile AS mobile, i.name AS product,"
             " i.qty - i.returned_qty AS qty, s.id AS sale_id, s.sale_date AS sale_date, ") +
         EXPIRY_SQL +
         " AS expiry, (SELECT status FROM warranty_claims w WHERE w.sale_item_id = i.id ORDER BY w.id DESC LIMIT 1)"
         " AS claim FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE s.shop_id = ?1 AND i.warranty_months > 0";
}

Json warranties(Call& call) {
  // Clamping keeps the offset between 0 and 49,999,950, which is (1000000 - 1) * 50.
  std::int64_t page = call.int_param("page").value_or(1);
  if (page < 1) page = 1;
  if (page > 1000000) page = 1000000;
  const std::string q = fold_digits(trim(call.param("q")));
  const std::string status = trim(call.param("status"));
  const std::string today = shop_today();

  // The outer SELECT lets the filter use the computed expiry and claim columns. ?2 is either a
  // date test or a claim status, and that status is compared with the newest claim only. A line
  // without claims has NULL there and matches no claim status. The last day itself counts as
  // active.
  const std::string sql =
      "SELECT line_id, who, mobile, product, qty, sale_id, sale_date, expiry, claim FROM (" + lines_sql() +
      ") WHERE (?2 = '' OR (?2 = 'active' AND expiry >= ?3) OR (?2 = 'expired' AND expiry < ?3) OR claim = ?2)"
      " AND (?4 = '' OR fold_digits(who) LIKE ?5 ESCAPE '\\' OR fold_digits(mobile) LIKE ?5 ESCAPE '\\'"
      " OR fold_digits(product) LIKE ?5 ESCAPE '\\'"
      " OR sale_id = ?6)"
      " ORDER BY sale_date DESC, line_id DESC LIMIT ?7 OFFSET ?8";
  // Text that is not a number leaves -1 here, so the sale id test adds nothing and only the text
  // columns are searched.
  std::int64_t sale_no = -1;
  try {
    if (auto n = parse_int_text(q)) sale_no = *n;
  } catch (const BadField&) {
  }
  // An unknown status yields an empty page, not an error.
  const bool known = status.empty() || status == "active" || status == "expired" || valid_status(status);
  Json items = Json::array();
  bool has_more = false;
  Tx tx(call.db, false);
  if (known) {
    Stmt st(call.db, sql);
    // One row more than the page is requested: page 3 skips 100 rows and asks for 51. Reaching the
    // loop with 50 items already stored proves that another page exists, and the extra row is
    // dropped.
    st.with(call.shop_id(), status, today, q, search_pattern(q), sale_no,
            static_cast<std::int64_t>(WARRANTIES_PAGE_SIZE + 1), (page - 1) * WARRANTIES_PAGE_SIZE);
    while (st.step()) {
      if (static_cast<int>(items.size()) == WARRANTIES_PAGE_SIZE) {
        has_more = true;
        break;
      }
      Json it = Json::object();
      it["sale_item_id"] = st.i64(0);
      it["customer_name"] = st.text(1);
      it["customer_mobile"] = st.text(2);
      it["product_name"] = st.text(3);
      it["qty"] = number_json(st.dbl(4));
      it["sale_id"] = st.i64(5);
      it["sale_date"] = st.text(6);
      it["expiry_date"] = st.text(7);
      // Text comparison works because both dates are in yyyy-MM-dd form. It must stay inclusive
      // like the SQL filter, or a listed active line could be flagged inactive.
      it["active"] = st.text(7) >= today;
      it["claim_status"] = st.is_null(8) ? Json(nullptr) : Json(st.text(8));
      items.push_back(std::move(it));
    }
  }
  // Claims are fetched in a second pass, one query per item and so at most 50, within the
  // transaction opened above.
  for (auto& it : items) {
    Json claims = Json::array();
    Stmt st(call.db, "SELECT id, claim_date, status, note FROM warranty_claims WHERE sale_item_id = ? ORDER BY id DESC");
    st.with(it["sale_item_id"].get<std::int64_t>());
    while (st.step()) {
      Json cl = Json::object();
      cl["id"] = st.i64(0);
      cl["claim_date"] = st.text(1);
      cl["status"] = st.text(2);
      cl["note"] = st.text(3);
      claims.push_back(std::move(cl));
    }
    it["claims"] = std::move(claims);
  }
  Json data = Json::object();
  data["items"] = std::move(items);
  data["page"] = page;
  data["has_more"] = has_more;
  return data;
}

// The presence of claim_id selects the mode: with it only the status changes, without it a new
// claim is inserted. Only the second mode uses a request id.
Json warranty_claim(Call& call) {
  std::string status = trim(call.text("status", limits::NAME_CHARS));
  const std::optional<std::int64_t> claim_id = call.id("claim_id");
  const std::int64_t ts = now_ts();
  // A new claim sent again after a lost reply is answered with the first.
  const std::optional<std::string> request_id = claim_id ? std::nullopt : request_id_of(call.body);
  const std::string fingerprint = request_id ? request_fingerprint(call.body) : std::string();
  return with_booking_retry(call.db, request_id.has_value(), [&]() -> Json {
    Json data = Json::object();
    if (auto again = earlier_booking(call.db, "warranty_claims", "shop_id", call.shop_id(), request_id, fingerprint,
                                     SAVE_REQUEST_REUSED)) {
      Stmt st(call.db, "SELECT status FROM warranty_claims WHERE id = ?");
      st.with(*again);
      data["claim_id"] = *again;
      // The status is read back from the row, so a repeated request reports what the claim has
      // become since, not what was first sent.
      data["status"] = st.step() ? st.text(0) : status;
      data["repeated"] = true;
      return data;
    }
    if (claim_id) {
      if (!valid_status(status)) throw ApiError{400, BAD_STATUS};
      // Looking the claim up first turns a missing id, or one of another shop, into a 404. The
      // UPDATE alone would match no row and say nothing.
      Stmt find(call.db, "SELECT 1 FROM warranty_claims WHERE id = ? AND shop_id = ?");
      find.with(*claim_id, call.shop_id());
      if (!find.step()) throw ApiError{404, CLAIM_NOT_FOUND};
      Stmt st(call.db, "UPDATE warranty_claims SET status = ?, updated_ts = ? WHERE id = ? AND shop_id = ?");
      st.with(status, ts, *claim_id, call.shop_id()).run();
      data["claim_id"] = *claim_id;
    } else {
      if (status.empty()) status = "received";
      if (!valid_status(status)) throw ApiError{400, BAD_STATUS};
      const std::int64_t item = call.id("sale_item_id").value_or(0);
      const std::string note = trim(call.text("note", limits::NOTE_CHARS));
      std::string date = trim(call.text("claim_date", limits::NAME_CHARS));
      if (date.empty()) date = shop_today();
      if (!real_date(date)) throw ApiError{400, BAD_DATE};
      // One row supplies both limits, the sale day in column 0 and the last warranty day in column
      // 1. Lines without warranty months are not found.
      Stmt find(call.db, std::string("SELECT substr(s.sale_date, 1, 10), ") + EXPIRY_SQL +
                             " FROM sale_items i JOIN sales s ON s.id = i.sale_id"
                             " WHERE i.id = ? AND s.shop_id = ? AND i.warranty_months > 0");
      find.with(item, call.shop_id());
      if (item <= 0 || !find.step()) throw ApiError{404, ITEM_NOT_FOUND};
      // Both limits are inclusive. For a sale on 2024-03-15 with 6 months, claims dated 2024-03-15
      // to 2024-09-15 pass, and 2024-09-16 gets the 409.
      if (date < find.text(0)) throw ApiError{400, BEFORE_SALE};
      if (date > find.text(1)) throw ApiError{409, EXPIRED};
      Stmt st(call.db,
              "INSERT INTO warranty_claims(shop_id, sale_item_id, claim_date, status, note, user_id, by_name, created_ts,"
              " updated_ts, request_id, request_hash) VALUES (?,?,?,?,?,?,?,?,?,?,?)");
      st.with(call.shop_id(), item, date, status, note, call.me().id, call.me().name, ts, ts, request_id,
              request_id ? std::optional<std::string>(fingerprint) : std::nullopt)
          .run();
      data["claim_id"] = call.db.last_insert_id();
    }
    data["status"] = status;
    return data;
  });
}

}  // namespace

void register_warranty_api(Router& r) {
  r.add({.name = "warranties.php", .needs_login = true, .gate = {"warranties"}, .get = warranties, .post = {}});
  r.add({.name = "warranty_claim.php", .needs_login = true, .gate = {"warranties"}, .get = {}, .post = warranty_claim});
}

}  // namespace kavelo::server
