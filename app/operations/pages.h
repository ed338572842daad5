// The pages of this folder as the main window's page table builds them.
// A factory that returns null leaves the page's placeholder in place.
#pragma once

class QWidget;

namespace kavelo {

class Ctx;
struct PageHooks;

QWidget* make_cashbox_page(Ctx& ctx, const PageHooks& hooks);
QWidget* make_expenses_page(Ctx& ctx, const PageHooks& hooks);
QWidget* make_warranties_page(Ctx& ctx, const PageHooks& hooks);
QWidget* make_reports_page(Ctx& ctx, const PageHooks& hooks);
QWidget* make_notifications_page(Ctx& ctx, const PageHooks& hooks);

}  // namespace kavelo
