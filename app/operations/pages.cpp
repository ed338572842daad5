/*
 * Each factory builds its page on the heap from ctx without passing a parent, so the caller takes
 * over the widget, and ignores the hooks, which keep the factories on one signature.
 */
#include "operations/pages.h"

#include "operations/ui_ops.h"
#include "operations/ui_warranties.h"
#include "operations/ui_reports.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_cashbox_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new CashboxPage(ctx);
}

QWidget* make_expenses_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new ExpensesPage(ctx);
}

QWidget* make_warranties_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new WarrantiesPage(ctx);
}

QWidget* make_reports_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new ReportsPage(ctx);
}

QWidget* make_notifications_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new NotificationsPage(ctx);
}

}  // namespace kavelo
