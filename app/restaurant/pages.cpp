#include "restaurant/pages.h"

#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_floor_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_reservations_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_zreport_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

}  // namespace kavelo
