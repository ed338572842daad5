/*
 * Builds the products and wastage pages; the products page is created only after both install
 * calls have run. Neither page is given a parent here.
 */
#include "catalog/pages.h"

#include "catalog/ui_catalog.h"
#include "catalog/ui_product_editor.h"
#include "catalog/ui_transfer.h"
#include "catalog/ui_wastage.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_products_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  install_catalog_editors();
  install_catalog_transfers();
  return new CatalogPage(ctx);
}

QWidget* make_wastage_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new WastagePage(ctx);
}

}  // namespace kavelo
