/*
 * Factories that build the purchases, suppliers, sales ledger and refunds pages and hand each back
 * as a plain QWidget pointer.
 */
#include "money/pages.h"

#include "money/ui_history.h"
#include "money/ui_purchases.h"
#include "money/ui_refunds.h"
#include "money/ui_suppliers.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_purchases_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new PurchasesPage(ctx);
}

QWidget* make_suppliers_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new SuppliersPage(ctx);
}

QWidget* make_history_page(Ctx& ctx, const PageHooks& hooks) {
  std::function<void(long long)> on_refund;
  // Without the permission the callback stays empty. The lambda holds its own copy of the hook,
  // since `hooks` is only borrowed for this call.
  if (ctx.has_perm("refunds")) {
    auto open = hooks.open_refund;
    on_refund = [open](long long sale_id) { PageHooks::call(open, Json(sale_id)); };
  }
  return new SalesLedgerPage(ctx, on_refund);
}

QWidget* make_refunds_page(Ctx& ctx, const PageHooks& hooks) { return new RefundsPage(ctx, hooks.after_sale); }

}  // namespace kavelo
