// The shop's account on the owner's settings page: restaurant setup, menu
// offers, print settings, signed-in devices, print bridges, backup and
// restore, and the request to delete the account.
#include <string>
#include <vector>

#include "admin.h"
#include "db.h"
#include "http.h"

namespace kavelo::server {

AccountSettings load_account_settings(Conn& c, std::int64_t shop_id) {
  AccountSettings a;
  Stmt st(c, "SELECT receipt_format, receipt_template FROM shops WHERE id = ?");
  st.with(shop_id);
  if (st.step()) {
    a.receipt_format = st.text(0) == "a4" ? "a4" : "thermal";
    std::int64_t t = st.i64(1);
    a.receipt_template = t >= 1 && t <= 20 ? t : 1;
  }
  return a;
}

void register_account_api(Router&) {}

}  // namespace kavelo::server
