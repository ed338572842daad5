#include "operations/pages.h"

#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_cashbox_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_expenses_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_warranties_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_reports_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_notifications_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

}  // namespace kavelo
