/*
 * Builds the three restaurant pages behind plain QWidget pointers; only the floor page uses the
 * hooks, and no parent is passed, so the caller takes ownership.
 */
#include "restaurant/pages.h"

#include "restaurant/ui_floor.h"
#include "restaurant/ui_reservations.h"
#include "restaurant/ui_zreport.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_floor_page(Ctx& ctx, const PageHooks& hooks) { return new FloorPage(ctx, hooks); }

QWidget* make_reservations_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new ReservationsPage(ctx);
}

QWidget* make_zreport_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new ZReportPage(ctx);
}

}  // namespace kavelo
