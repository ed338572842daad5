/*
 * Creates the staff and shop settings pages and returns them as QWidget, so callers need not name
 * either class.
 */
#include "admin/pages.h"

#include "admin/ui_shop_settings.h"
#include "admin/ui_staff.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_staff_page(Ctx& ctx, const PageHooks& hooks) {
  return new StaffPage(ctx, hooks);
}

QWidget* make_shop_settings_page(Ctx& ctx, const PageHooks& hooks) { return new ShopSettingsPage(ctx, hooks); }

}  // namespace kavelo
