/*
 * Draws the day sheet from JSON and, when the whole day is too tall for the paper, searches for
 * the largest number of entries that still fits. draw_statement lays out one attempt on a Pen
 * under an entry limit; render_cashbox_statement runs it through render_fitted as often as needed
 * and reads std::length_error as "too tall". The caller's trace is written only from the attempt
 * whose image is returned.
 */
#include "operations/print_ops.h"

#include "l10n/i18n.h"

#include <optional>
#include <stdexcept>

namespace kavelo {

namespace {

const std::string SEP = "  •  ";

// The sign comes from the type, not from the number: an "out" of 50 prints as 50 with a minus in
// front. Zero, negative amounts and other types get no added sign.
std::string signed_money(const I18n& i, const std::string& type, const Json& amount_v) {
  const double amount = decimal_or(amount_v, 0);
  if (type == "in" && amount > 0) return "+" + i.money(amount);
  if (type == "out" && amount > 0) return "\u2212" + i.money(amount);
  return i.money(amount);
}

std::string with_suffix(const I18n& i, double diff) {
  std::string s = i.money(diff);
  if (diff > 0) s += " (" + i.t("ops_cb_extra") + ")";
  if (diff < 0) s += " (" + i.t("ops_cb_short") + ")";
  return s;
}

// `shown`: how many entries to print (all when negative).
void draw_statement(Pen& pen, const I18n& i, const Json& stmt, long long shown) {
  const Json shop = record_of(stmt, "shop");
  std::string name = text_of(field(shop, "name"));
  pen.center(name.empty() ? std::string("Kavelo") : name, 31, true);
  if (std::string a = text_of(field(shop, "address")); !a.empty()) pen.center(a, 19);
  if (std::string m = text_of(field(shop, "mobile")); !m.empty()) pen.center(i.digits(m), 19);
  pen.divider();
  pen.center(i.t("ops_cb_statement_title"), 26, true);
  const bool closed = truthy(field(stmt, "closed"));
  pen.center(i.t("date") + ": " + i.digits(text_of(field(stmt, "day"))) + SEP +
                 i.t(closed ? "ops_cb_closed" : "ops_cb_running"),
             20);
  pen.divider();
  pen.row(i.t("ops_cb_opening"), i.money(decimal_or(field(stmt, "opening"), 0)), 22, true);
  pen.divider();

  const Json& entries = field(stmt, "entries");
  const long long total = entries.is_array() ? static_cast<long long>(entries.size()) : 0;
  if (total == 0) {
    pen.left(i.t("ops_cb_no_entries"), 19);
  } else {
    // A limit above the total is cut to it, so a limit of 10 on a day of 4 entries prints 4 and no
    // left-out note.
    const long long n = shown < 0 ? total : std::min(shown, total);
    for (long long k = 0; k < n; ++k) {
      const Json& e = entries[static_cast<size_t>(k)];
      std::string left = text_of(field(e, "label"));
      if (std::string t = text_of(field(e, "time")); !t.empty()) left = t + "  " + left;
      pen.row(left, signed_money(i, text_of(field(e, "type")), field(e, "amount")), 20);
      if (std::string note = text_of(field(e, "note")); !note.empty()) pen.left("  " + note, 17);
      if (std::string by = text_of(field(e, "by_name")); !by.empty()) pen.left("  " + i.t("ops_by") + ": " + by, 17);
    }
    if (n < total) {
      std::string note = i.t("ops_cb_left_out");
      const std::string count = i.num(total - n);
      // With 120 entries and 80 printed the count is 40. A translation without %1 is printed as it
      // stands.
      if (auto at = note.find("%1"); at != std::string::npos) note.replace(at, 2, count);
      pen.left(note, 19, true);
    }
  }
  pen.divider();
  pen.row(i.t("ops_cb_total_in"), i.money(decimal_or(field(stmt, "total_in"), 0)), 21);
  pen.row(i.t("ops_cb_total_out"), i.money(decimal_or(field(stmt, "total_out"), 0)), 21);
  pen.solid();
  pen.row(i.t("ops_cb_expected"), i.money(decimal_or(field(stmt, "expected"), 0)), 26, true);
  if (closed) {
    pen.divider();
    // Null leaves the row out, while a count of 0 is a real count and prints.
    if (const Json& c = field(stmt, "counted"); !c.is_null())
      pen.row(i.t("ops_cb_counted"), i.money(decimal_or(c, 0)), 21);
    if (const Json& d = field(stmt, "difference"); !d.is_null())
      pen.row(i.t("ops_cb_difference"), with_suffix(i, decimal_or(d, 0)), 21, true);
    const std::string by = text_of(field(stmt, "closed_by_name"));
    const std::string at = text_of(field(stmt, "closed_at"));
    // A name or a time alone is enough for this line; a missing name becomes a dash.
    if (!by.empty() || !at.empty()) {
      std::string line = i.t("ops_cb_closed_by") + ": " + (by.empty() ? std::string("—") : by);
      if (!at.empty()) line += SEP + i.digits(at);
      pen.left(line, 18);
    }
  }
  pen.gap(46);
}

}  // namespace

QImage render_cashbox_statement(const Json& stmt_in, std::string_view lang, const Json& paper_mm, PenTrace* trace) {
  const Json stmt = stmt_in.is_object() ? stmt_in : Json::object();
  const I18n i(normalize_lang(lang));
  const Json& entries = field(stmt, "entries");
  const long long total = entries.is_array() ? static_cast<long long>(entries.size()) : 0;
  // A day too long for one sheet loses entries from its end, never its
  // totals: as many as the paper takes (each entry only adds height, so the
  // largest count that fits is found by halving the range).
  auto attempt = [&](long long shown, PenTrace* out) -> std::optional<QImage> {
    // Only length_error means "does not fit"; other exceptions leave the function.
    try {
      return render_fitted(
          paper_mm, i.lang(), [&](Pen& pen) { draw_statement(pen, i, stmt, shown); }, out);
    } catch (const std::length_error&) {
      return std::nullopt;
    }
  };
  PenTrace local;
  if (auto img = attempt(total, trace ? &local : nullptr)) {
    if (trace) *trace = std::move(local);
    return *img;
  }
  long long fits = 0, fails = total;  // 0 entries must fit; `total` does not
  if (!attempt(0, nullptr)) throw std::length_error("cashbox statement: the totals alone do not fit");
  // Keeps `fits` printable and `fails` too long until they are neighbours. With 100 entries and
  // room for 37 the tries are 50, 25, 37, 43, 40 and 38, ending at 37. The left-out note is drawn
  // in each of these tries, so its height is counted.
  while (fails - fits > 1) {
    const long long mid = fits + (fails - fits) / 2;
    if (attempt(mid, nullptr)) fits = mid;
    else fails = mid;
  }
  // Starts from an empty trace, because the first attempt that did not fit may have written to it.
  local = PenTrace();
  auto img = attempt(fits, trace ? &local : nullptr);
  if (!img) throw std::length_error("cashbox statement: no fit");
  if (trace) *trace = std::move(local);
  return *img;
}

}  // namespace kavelo
