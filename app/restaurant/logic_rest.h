// Rules of the restaurant floor and the table bookings: reading the
// server's rows, the checks before a move, a merge or a booking, and the
// request bodies. Plain logic: no widgets, no network.
#pragma once

#include "core/records.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

// ---------------------------------------------------------------- floor

struct FloorCard {
  std::string table_no;
  std::string status = "free";  // busy, reserved or free
  bool is_busy = false, is_reserved = false, is_free = true;
  std::optional<long long> ticket_id;
  std::optional<long long> token_no;
  double total = 0;
  std::string waiter_name;
  long long elapsed_min = 0;              // the server's minutes
  std::optional<double> items_count;      // absent when the server did not send it
  std::optional<std::string> next_reservation_time;
};

struct FloorSummary {
  int busy = 0, reserved = 0, free = 0, total = 0;
};

FloorCard floor_card_model(const Json& row);
// The rows of a "floor.php" reply (`tables`, or a bare list); others skipped.
std::vector<FloorCard> floor_cards(const Json& reply);
FloorSummary floor_summary(const std::vector<FloorCard>& cards);

// Every other table with a label, in card order (busy and reserved too;
// the server refuses what it cannot take).
std::vector<std::string> move_targets(const std::vector<FloorCard>& cards, const std::string& current_table_no);
// "" when fine, else the message key: rst_ticket_not_found, rst_select_table.
std::string validate_move(const Json& ticket_id, const std::string& table_no);
Json build_move_payload(const Json& ticket_id, const std::string& table_no);

// Busy cards with a ticket other than the source's, in card order.
std::vector<FloorCard> merge_candidates(const std::vector<FloorCard>& cards, const Json& source_ticket_id);
// "" when fine, else rst_no_other_tickets.
std::string validate_merge(const Json& source_id, const Json& into_id);
Json build_merge_payload(const Json& source_id, const Json& into_id);

// The kitchen-copy record of the merged ticket: what was printed for the
// target plus what was printed for the source, with the source's
// hand-typed keys renamed as the server reports (`key_map`, old -> new).
// Absent when neither ticket had a printed copy.
using PrintedLines = std::map<std::string, double>;
std::optional<PrintedLines> merged_printed_lines(const std::optional<PrintedLines>& into,
                                                 const std::optional<PrintedLines>& source, const Json& key_map);

// ---------------------------------------------------------------- reservations

inline const std::vector<std::string> RESERVATION_STATUSES = {"booked", "done", "cancelled"};

struct Reservation {
  long long id = 0;
  std::string table_no, customer_name, mobile;
  long long guests = 1;
  std::string reserve_date, reserve_time, note;
  std::string status = "booked";
};

Reservation reservation_model(const Json& row);
// The rows of a "reservations.php" reply (`items`, or a bare list).
std::vector<Reservation> reservation_models(const Json& reply);

// A typed time of day as "HH:MM": H:MM, HH:MM or HH:MM:SS, Bengali digits
// allowed, hours 0-23, minutes and seconds 0-59; nullopt otherwise.
std::optional<std::string> clock_time(const std::string& text);

struct ReservationForm {
  std::string table_no, customer_name, mobile, note;
  Json guests = 2;
  std::string reserve_date, reserve_time;
};

// "" when fine, else the first failing message key: rst_res_table_required,
// rst_res_name_required, rst_res_date_required, rst_res_time_invalid.
std::string validate_reservation(const ReservationForm& f);
// The create body (after validation): trimmed and cut texts, guests 1-500,
// the time as HH:MM; empty optional fields left out.
Json build_reservation_payload(const ReservationForm& f);
// {id, status}; nullopt for a status outside RESERVATION_STATUSES.
std::optional<Json> build_status_payload(const Json& id, const std::string& status);

}  // namespace kavelo
