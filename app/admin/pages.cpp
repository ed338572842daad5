#include "admin/pages.h"

#include "admin/ui_shop_settings.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

// The staff page is built (ui_staff) but waits for its page test to pass.
QWidget* make_staff_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_shop_settings_page(Ctx& ctx, const PageHooks& hooks) { return new ShopSettingsPage(ctx, hooks); }

}  // namespace kavelo
