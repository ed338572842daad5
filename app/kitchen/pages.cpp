/*
 * Creates the kitchen page without a parent, so the caller must take ownership.
 */
#include "kitchen/pages.h"

#include "kitchen/ui_kitchen_display.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_kitchen_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new KitchenPage(ctx);
}

}  // namespace kavelo
