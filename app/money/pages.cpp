#include "money/pages.h"

#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_purchases_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_suppliers_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_history_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_refunds_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

}  // namespace kavelo
