// "customers.php": the shop's customers with their dues and points.
#include "db.h"
#include "http.h"

namespace kavelo::server {

namespace {

constexpr int CUSTOMERS_PAGE_SIZE = 50;

// Returns one page of the shop's customers, matched by a part of the name or mobile number.
Json customers(Call& call) {
  std::int64_t page = call.int_param("page").value_or(1);
  if (page < 1) page = 1;
  if (page > 1000000) page = 1000000;
  std::string q = trim(call.param("q"));
  std::string pattern = "%" + like_escape(q) + "%";
  // truthy() takes any non-empty text as true, "0" included, hence the separate test for "0".
  bool archived = truthy(Json(call.param("include_archived"))) && call.param("include_archived") != "0";

  // Parameter 2 set to 1 lifts the archive filter, and an empty search text lifts the search. The
  // id breaks ties between equal names, so that paging stays steady.
  Stmt st(call.db,
          "SELECT id, name, mobile, address, balance, points_balance, is_archived FROM customers"
          " WHERE shop_id = ?1 AND (?2 = 1 OR is_archived = 0)"
          " AND (?3 = '' OR name LIKE ?4 ESCAPE '\\' OR mobile LIKE ?4 ESCAPE '\\')"
          " ORDER BY name COLLATE NOCASE, id LIMIT ?5 OFFSET ?6");
  st.with(call.shop_id(), archived ? 1 : 0, q, pattern, static_cast<std::int64_t>(CUSTOMERS_PAGE_SIZE + 1),
          (page - 1) * CUSTOMERS_PAGE_SIZE);
  Json items = Json::array();
  bool has_more = false;
  while (st.step()) {
    // Row 51 is never sent; it shows that a further page exists.
    if (static_cast<int>(items.size()) == CUSTOMERS_PAGE_SIZE) {
      has_more = true;
      break;
    }
    // Rounded before the comparison below, so a leftover of 0.004 is not reported as a due.
    double balance = round2(st.dbl(4));
    Json c = Json::object();
    c["id"] = st.i64(0);
    c["name"] = st.text(1);
    c["mobile"] = st.text(2);
    c["address"] = st.text(3);
    c["balance"] = balance;
    // A negative balance stays visible in balance but is no due: -20 gives balance -20 and due 0.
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

}  // namespace

void register_customer_api(Router& r) {
  // Read by the counter, the customers page and the global search (no gate).
  r.add({.name = "customers.php", .needs_login = true, .gate = {}, .get = customers, .post = {}});
}

}  // namespace kavelo::server
