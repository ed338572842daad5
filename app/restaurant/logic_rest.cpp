/*
 * Turns loosely typed server JSON into floor cards and reservations with known statuses and
 * defaults, and turns the user's choices back into request bodies. A reply goes through a list
 * reader that skips rows that are not objects, then through a row model. For moves, merges and
 * bookings a validator returns a message key, empty when the input is fine, and a builder makes
 * the body; those builders do not repeat the checks, so callers validate first. Nothing here keeps
 * state between calls.
 */
#include "restaurant/logic_rest.h"

#include <algorithm>
#include <cmath>

namespace kavelo {

namespace {

std::optional<long long> id_or_null(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return whole_of(v);
}

// The first `n` characters (code points) of a UTF-8 text.
std::string cut_chars(const std::string& s, std::size_t n) {
  // The cut falls between whole characters: with n = 1, a three-byte Bengali letter followed by
  // more text comes back as its three bytes. A sequence broken off at the end pushes i past the
  // size, which ends the loop and returns the whole text.
  std::size_t count = 0, i = 0;
  while (i < s.size()) {
    if (count == n) return s.substr(0, i);
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte give the length: 0xE0 >> 4 is 0xE, so three bytes. A byte
    // that cannot start a character counts as one, so i moves on in every round.
    i += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    ++count;
  }
  return s;
}

// Empty text fails too, so clock_time can hand the short pieces that pass to std::stoi without it
// throwing.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---------------------------------------------------------------- floor

FloorCard floor_card_model(const Json& row) {
  FloorCard c;
  c.table_no = text_of(field(row, "table_no"));
  const std::string status = text_of(field(row, "status"));
  // An unknown or missing status becomes free, so exactly one of the three flags below is true.
  c.status = (status == "busy" || status == "reserved" || status == "free") ? status : "free";
  c.is_busy = c.status == "busy";
  c.is_reserved = c.status == "reserved";
  c.is_free = c.status == "free";
  c.ticket_id = id_or_null(field(row, "ticket_id"));
  c.token_no = id_or_null(field(row, "token_no"));
  c.total = decimal_or(field(row, "total"), 0);
  c.waiter_name = text_of(field(row, "waiter_name"));
  const Json& el = field(row, "elapsed_min").is_null() ? field(row, "elapsed") : field(row, "elapsed_min");
  const double minutes = decimal_or(el, 0);
  // Converting NaN or infinity to an integer is undefined, hence the check first. Part minutes are
  // dropped: 12.9 becomes 12.
  c.elapsed_min = std::isfinite(minutes) ? static_cast<long long>(std::trunc(minutes)) : 0;
  // Tested by presence, so that a count of 0 stays distinct from a count that was not sent.
  if (row.is_object() && row.contains("items_count")) c.items_count = decimal_or(row["items_count"], 0);
  const Json& next = field(row, "next_reservation_time");
  if (!next.is_null() && !text_of(next).empty()) c.next_reservation_time = text_of(next);
  return c;
}

std::vector<FloorCard> floor_cards(const Json& reply) {
  const Json* rows = nullptr;
  if (reply.is_array())
    rows = &reply;
  else if (reply.is_object() && reply.contains("tables") && reply["tables"].is_array())
    rows = &reply["tables"];
  std::vector<FloorCard> out;
  // A reply of neither shape gives no cards rather than an error.
  if (!rows) return out;
  for (const Json& r : *rows)
    if (r.is_object()) out.push_back(floor_card_model(r));
  return out;
}

FloorSummary floor_summary(const std::vector<FloorCard>& cards) {
  FloorSummary s;
  for (const auto& c : cards) {
    // Each flag adds 0 or 1; as a modelled card has exactly one set, the three counts add up to
    // the total.
    s.busy += c.is_busy;
    s.reserved += c.is_reserved;
    s.free += c.is_free;
    ++s.total;
  }
  return s;
}

std::vector<std::string> move_targets(const std::vector<FloorCard>& cards, const std::string& current_table_no) {
  std::vector<std::string> out;
  for (const auto& c : cards)
    if (!c.table_no.empty() && c.table_no != current_table_no) out.push_back(c.table_no);
  return out;
}

std::string validate_move(const Json& ticket_id, const std::string& table_no) {
  auto id = whole_of(ticket_id);
  if (!id || *id == 0) return "rst_ticket_not_found";
  if (trim(table_no).empty()) return "rst_select_table";
  return {};
}

Json build_move_payload(const Json& ticket_id, const std::string& table_no) {
  return Json{{"ticket_id", whole_or(ticket_id, 0)}, {"table_no", trim(table_no)}};
}

std::vector<FloorCard> merge_candidates(const std::vector<FloorCard>& cards, const Json& source_ticket_id) {
  // An unusable source id becomes 0, which excludes nothing further, since cards with ticket 0 are
  // left out anyway.
  const long long source = whole_or(source_ticket_id, 0);
  std::vector<FloorCard> out;
  for (const auto& c : cards)
    if (c.is_busy && c.ticket_id && *c.ticket_id != 0 && *c.ticket_id != source) out.push_back(c);
  return out;
}

std::string validate_merge(const Json& source_id, const Json& into_id) {
  auto a = whole_of(source_id), b = whole_of(into_id);
  // One key serves all failures, a ticket merged into itself included.
  if (!a || !b || *a == 0 || *b == 0 || *a == *b) return "rst_no_other_tickets";
  return {};
}

Json build_merge_payload(const Json& source_id, const Json& into_id) {
  return Json{{"ticket_id", whole_or(source_id, 0)}, {"into_id", whole_or(into_id, 0)}};
}

std::optional<PrintedLines> merged_printed_lines(const std::optional<PrintedLines>& into,
                                                 const std::optional<PrintedLines>& source, const Json& key_map) {
  if (!into && !source) return std::nullopt;
  PrintedLines out = into.value_or(PrintedLines{});
  if (source) {
    for (const auto& [key, qty] : *source) {
      std::string k = key;
      // Hand-typed lines are keyed "m:<key>"; the server may have renamed the key.
      if (k.rfind("m:", 0) == 0) {
        // Renaming keeps two different hand-typed lines apart: with "m:a" = 1 in the target, "m:a"
        // = 2 in the source and a -> b in key_map, the result is "m:a" = 1 and "m:b" = 2, not
        // "m:a" = 3.
        const Json& renamed = field(key_map, k.substr(2));
        if (renamed.is_string()) k = "m:" + renamed.get<std::string>();
      }
      // A key new to the target starts at 0. Rounding to two decimals stops binary fractions from
      // piling up, so 0.1 + 0.2 is stored as 0.3.
      out[k] = std::round((out[k] + qty) * 100.0) / 100.0;
    }
  }
  return out;
}

// ---------------------------------------------------------------- reservations

Reservation reservation_model(const Json& row) {
  Reservation r;
  r.id = whole_or(field(row, "id"), 0);
  r.table_no = text_of(field(row, "table_no"));
  r.customer_name = text_of(field(row, "customer_name"));
  r.mobile = text_of(field(row, "mobile"));
  const long long g = whole_or(field(row, "guests"), 0);
  r.guests = g == 0 ? 1 : g;
  r.reserve_date = text_of(field(row, "reserve_date"));
  // Drops the seconds: "19:30:00" becomes "19:30".
  r.reserve_time = cut_chars(text_of(field(row, "reserve_time")), 5);
  r.note = text_of(field(row, "note"));
  const std::string st = text_of(field(row, "status"));
  r.status = std::find(RESERVATION_STATUSES.begin(), RESERVATION_STATUSES.end(), st) != RESERVATION_STATUSES.end()
                 ? st
                 : "booked";
  return r;
}

std::vector<Reservation> reservation_models(const Json& reply) {
  const Json* rows = nullptr;
  if (reply.is_array())
    rows = &reply;
  else if (reply.is_object() && reply.contains("items") && reply["items"].is_array())
    rows = &reply["items"];
  std::vector<Reservation> out;
  if (!rows) return out;
  for (const Json& r : *rows)
    if (r.is_object()) out.push_back(reservation_model(r));
  return out;
}

std::optional<std::string> clock_time(const std::string& text) {
  const std::string s = trim(latin_digits(text));
  const std::size_t colon = s.find(':');
  // The hour must have one or two characters before the colon.
  if (colon == std::string::npos || colon == 0 || colon > 2) return std::nullopt;
  const std::string h = s.substr(0, colon), rest = s.substr(colon + 1);
  std::string m = rest.substr(0, 2), sec;
  if (rest.size() > 2) {
    // Whatever follows the minutes must be exactly a colon and two characters, so "30:45" passes
    // and "30:4" does not. Seconds are checked but left out of the result: "19:30:45" gives
    // "19:30".
    if (rest.size() != 5 || rest[2] != ':') return std::nullopt;
    sec = rest.substr(3);
    if (!all_digits(sec)) return std::nullopt;
  }
  // Must come before the std::stoi calls, which throw on text without digits.
  if (m.size() != 2 || !all_digits(h) || !all_digits(m)) return std::nullopt;
  const int hh = std::stoi(h), mm = std::stoi(m), ss = sec.empty() ? 0 : std::stoi(sec);
  if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", hh, mm);
  return std::string(buf);
}

std::string validate_reservation(const ReservationForm& f) {
  if (trim(f.table_no).empty()) return "rst_res_table_required";
  if (trim(f.customer_name).empty()) return "rst_res_name_required";
  const std::string d = trim(latin_digits(f.reserve_date));
  // The length is tested first, which keeps the indexes and substr calls in range. The test is of
  // the shape alone: four, two and two digits with dashes between.
  if (d.size() != 10 || d[4] != '-' || d[7] != '-' || !all_digits(d.substr(0, 4)) || !all_digits(d.substr(5, 2)) ||
      !all_digits(d.substr(8, 2)))
    return "rst_res_date_required";
  if (!trim(f.reserve_time).empty() && !clock_time(f.reserve_time)) return "rst_res_time_invalid";
  return {};
}

Json build_reservation_payload(const ReservationForm& f) {
  Json p = Json::object();
  p["table_no"] = cut_chars(trim(f.table_no), 40);
  p["customer_name"] = cut_chars(trim(f.customer_name), 120);
  long long g = whole_or(f.guests, 0);
  // Zero or unusable input means one guest; the clamp then turns -3 into 1 and 900 into 500.
  if (g == 0) g = 1;
  p["guests"] = std::clamp<long long>(g, 1, 500);
  p["reserve_date"] = trim(latin_digits(f.reserve_date));
  if (std::string m = cut_chars(trim(f.mobile), 30); !m.empty()) p["mobile"] = m;
  // A blank time gives nullopt here, so the member is left out.
  if (auto t = clock_time(f.reserve_time)) p["reserve_time"] = *t;
  if (std::string n = cut_chars(trim(f.note), 255); !n.empty()) p["note"] = n;
  return p;
}

std::optional<Json> build_status_payload(const Json& id, const std::string& status) {
  if (std::find(RESERVATION_STATUSES.begin(), RESERVATION_STATUSES.end(), status) == RESERVATION_STATUSES.end())
    return std::nullopt;
  return Json{{"id", whole_or(id, 0)}, {"status", status}};
}

}  // namespace kavelo
