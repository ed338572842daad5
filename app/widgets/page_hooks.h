// What a page may ask of the main window, without depending on it: the
// shell fills these in when it builds the page table. Pages sit below the
// shell, so they call these rather than the window itself. Every member
// may be empty in a test that builds a page on its own; `call` checks.
#pragma once

#include "core/records.h"

#include <functional>
#include <string>

namespace kavelo {

struct PageHooks {
  std::function<void(const std::string& key)> show_page;  // switch to another page
  std::function<void()> context_refreshed;   // bootstrap record replaced: sidebar, POS, poller follow
  std::function<void()> after_sale;          // a sale or refund moved money: dashboard and tickets refresh
  std::function<void(const Json& ticket)> load_ticket;   // open a parked ticket on the counter
  std::function<void(const Json& table_no)> new_ticket;  // a new ticket for a table on the counter
  std::function<void(const Json& sale_id)> open_refund;  // the refund dialog for a sale
  std::function<void()> settings_saved;      // device settings changed

  template <class F, class... A>
  static void call(const F& f, A&&... a) {
    if (f) f(std::forward<A>(a)...);
  }
};

}  // namespace kavelo
