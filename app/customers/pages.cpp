/*
 * Builds the customers and installments pages behind plain QWidget pointers, so a caller needs the
 * definition of neither page class.
 */
#include "customers/pages.h"

#include "customers/ui_installments.h"
#include "customers/ui_people.h"
#include "widgets/ctx.h"
#include "widgets/page_hooks.h"

namespace kavelo {

QWidget* make_customers_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new CustomersPage(ctx);
}

QWidget* make_installments_page(Ctx& ctx, const PageHooks& hooks) {
  (void)hooks;
  return new InstallmentsPage(ctx);
}

}  // namespace kavelo
