#include "admin/pages.h"

#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_staff_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

QWidget* make_shop_settings_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

}  // namespace kavelo
