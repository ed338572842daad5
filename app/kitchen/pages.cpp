#include "kitchen/pages.h"

#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_kitchen_page(Ctx& ctx, const PageHooks& hooks) {
  (void)ctx;
  (void)hooks;
  return nullptr;
}

}  // namespace kavelo
