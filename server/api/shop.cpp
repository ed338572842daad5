/*
 * Reads a shop's row into one Shop value, builds JSON records from it, and does the arithmetic of
 * loyalty points and daily tokens. load_shop forces each JSON column to the array or object
 * expected of it, which the functions taking a Shop rely on. A rate of 0 from redeem_rate, as when
 * points are off, makes points_spent take nothing.
 */
#include "api/shop.h"

#include <algorithm>
#include <cmath>

#include "store/db.h"

namespace kavelo::server {

// Parsing runs with exceptions off, so broken text yields the fallback. Valid JSON of the wrong
// kind still comes through; load_shop replaces it afterwards.
static Json parse_or(const std::string& text, Json fallback) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return fallback;
  return j;
}

std::optional<Shop> load_shop(Conn& c, std::int64_t shop_id) {
  // The columns are read by position below, so a change to this list must shift the indexes with
  // it.
  Stmt st(c,
          "SELECT id, name, name_en, mobile, address, category, header_note, receipt_note, show_logo, "
          "show_address, show_mobile, print_footer, warranty_enabled, restaurant_enabled, restaurant_tables, "
          "qr_order, qr_auto_kot, payment_methods, tax_config, points_config FROM shops WHERE id = ?");
  st.with(shop_id);
  if (!st.step()) return std::nullopt;
  Shop s;
  s.id = st.i64(0);
  s.name = st.text(1);
  s.name_en = st.text(2);
  s.mobile = st.text(3);
  s.address = st.text(4);
  s.category = st.text(5);
  s.header_note = st.text(6);
  s.receipt_note = st.text(7);
  s.show_logo = st.i64(8) != 0;
  s.show_address = st.i64(9) != 0;
  s.show_mobile = st.i64(10) != 0;
  if (!st.is_null(11)) s.print_footer = st.text(11);
  s.warranty_enabled = st.i64(12) != 0;
  s.restaurant_enabled = st.i64(13) != 0;
  s.tables = parse_or(st.text(14), Json::array());
  s.qr_order = st.i64(15) != 0;
  s.qr_auto_kot = st.i64(16) != 0;
  s.payment_methods = parse_or(st.text(17), Json::array());
  s.tax_config = parse_or(st.text(18), Json::object());
  s.points_config = parse_or(st.text(19), Json::object());
  if (!s.tables.is_array()) s.tables = Json::array();
  if (!s.payment_methods.is_array()) s.payment_methods = Json::array();
  if (!s.tax_config.is_object()) s.tax_config = Json::object();
  if (!s.points_config.is_object()) s.points_config = Json::object();
  return s;
}

std::string name_key(const std::string& name) { return ascii_lower(trim(name)); }

// Names match through name_key, which must also have built the stored keys; the mobile number is
// only trimmed. A blank identifier finds nothing, and of several matches the lowest id wins.
std::optional<std::int64_t> find_shop_id(Conn& c, const std::string& identifier) {
  std::string key = name_key(identifier);
  if (key.empty()) return std::nullopt;
  Stmt st(c,
          "SELECT id FROM shops WHERE name_key = ?1 OR (name_en_key <> '' AND name_en_key = ?1) "
          "OR (mobile <> '' AND mobile = ?2) ORDER BY id LIMIT 1");
  st.with(key, trim(identifier));
  if (!st.step()) return std::nullopt;
  return st.i64(0);
}

Json shop_record(const Shop& s) {
  Json j = Json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["name_en"] = s.name_en;
  j["mobile"] = s.mobile;
  j["address"] = s.address;
  j["category"] = s.category;
  j["header_note"] = s.header_note;
  j["receipt_note"] = s.receipt_note;
  j["show_logo"] = s.show_logo;
  j["show_address"] = s.show_address;
  j["show_mobile"] = s.show_mobile;
  return j;
}

Json receipt_shop_record(const Shop& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["address"] = s.address;
  j["mobile"] = s.mobile;
  j["show_address"] = s.show_address;
  j["show_mobile"] = s.show_mobile;
  j["show_logo"] = s.show_logo;
  j["header_note"] = s.header_note;
  j["receipt_note"] = s.receipt_note;
  return j;
}

Json restaurant_record(const Shop& s) {
  Json j = Json::object();
  j["enabled"] = s.restaurant_enabled;
  j["tables"] = s.tables;
  j["qr_order"] = s.qr_order;
  j["qr_auto_kot"] = s.qr_auto_kot;
  return j;
}

Json payment_method_names(const Shop& s) {
  Json out = Json::array();
  out.push_back("নগদ");
  for (const auto& m : s.payment_methods) {
    std::string name;
    if (m.is_string()) name = trim(m.get<std::string>());
    else if (m.is_object()) name = trim(m.value("name", std::string()));
    // Cash already stands first, so a configured entry of the same name is dropped.
    if (!name.empty() && name != "নগদ") out.push_back(name);
  }
  return out;
}

static double cfg_number(const Json& cfg, const char* key, double dflt) {
  try {
    auto v = opt_number(cfg, key);
    return v ? *v : dflt;
  } catch (const BadField&) {
    // A malformed number counts as absent, so a bad setting does not fail the caller.
    return dflt;
  }
}

bool points_enabled(const Shop& s) { return member_truthy(s.points_config, "enabled"); }

double redeem_rate(const Shop& s) {
  if (!points_enabled(s)) return 0.0;
  double r = cfg_number(s.points_config, "redeem_rate", 0.0);
  return r > 0 ? r : 0.0;
}

// With 500 points offered at 0.5 each against a gross of 100, they are worth 250, so only 100 /
// 0.5 = 200 are spent. The negated comparisons also turn NaN away.
std::int64_t points_spent(std::int64_t offered, double rate, double gross) {
  if (offered <= 0 || !(rate > 0) || !(gross > 0)) return 0;
  if (static_cast<double>(offered) * rate <= gross) return offered;
  // The value is capped at the gross: gross / rate points cover it. A hair
  // is taken off the quotient first, so that float error (100 / 0.5 giving
  // 200.00000000000003) never asks one point more than the value needs.
  const double q = gross / rate;
  // Float error grows with the quotient, so above 100000 points the relative margin replaces the
  // fixed one.
  const double need = std::ceil(q - std::max(1e-9, q * 1e-14));
  if (need < 1) return 1;  // a rate above the gross: one point covers it
  if (!(need < static_cast<double>(offered))) return offered;
  return static_cast<std::int64_t>(need);
}

std::int64_t points_earned_for(const Shop& s, double payable) {
  if (!points_enabled(s) || payable <= 0) return 0;
  std::string mode = s.points_config.value("earn_mode", std::string("percent"));
  double pts = 0;
  if (mode == "per_amount") {
    double per = cfg_number(s.points_config, "earn_per_amount", 0);
    double each = cfg_number(s.points_config, "earn_points", 0);
    // Only full steps earn: 250 at 5 points per 100 gives 2 * 5 = 10. The small addition keeps 0.3
    // / 0.1, just under 3 in floating point, from losing a step.
    if (per > 0 && each > 0) pts = std::floor(payable / per + 1e-9) * each;
  } else {
    // Any mode other than per_amount is a percentage: 199 at 2.5 gives 4.975, cut to 4 points at
    // the end.
    double pct = cfg_number(s.points_config, "earn_percent", 0);
    if (pct > 0) pts = payable * pct / 100.0;
  }
  // A configuration can ask for any rate; what a sale earns stays within the
  // bound of every points figure, so balances never wrap.
  if (!(pts > 0)) return 0;
  // Compared before the cast, because converting a double beyond the integer's range is undefined.
  if (pts >= static_cast<double>(limits::MAX_POINTS)) return limits::MAX_POINTS;
  return static_cast<std::int64_t>(std::floor(pts + 1e-9));
}

std::int64_t next_token(Conn& c, std::int64_t shop_id, std::int64_t ts) {
  std::string day = local_date(ts);
  // The day's first call inserts 1 and later ones add 1, in a single statement, so two callers
  // cannot get the same number. A new local date starts a new row at 1.
  Stmt st(c,
          "INSERT INTO token_counters(shop_id, day, last) VALUES (?1, ?2, 1) "
          "ON CONFLICT(shop_id, day) DO UPDATE SET last = token_counters.last + 1 RETURNING last");
  st.with(shop_id, day);
  if (!st.step()) throw DbError(1, "token counter failed");
  return st.i64(0);
}

}  // namespace kavelo::server
