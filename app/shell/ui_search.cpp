/*
 * Takes one query, asks three server lists for it in a background job and lets the user open one
 * of the hits. search() starts the job, draw() turns its combined reply into list items that carry
 * the record id, and open_item() closes the dialog and passes page key and id to the caller's
 * callback. A group index from 0 to 2 ties sources, titles, replies and widgets together. The
 * search counter ties a reply to its query, so only the newest search reaches the screen.
 */
#include "shell/ui_search.h"

#include "money/logic_money.h"
#include "widgets/ctx.h"
#include "widgets/ui_common.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelo {

namespace {

// SOURCES, TITLES and groups_ are matched by position, and draw() formats index 0 as products, so
// a reordering has to be made in all of these places and in the call of group_search_results().
const char* const SOURCES[3] = {"products.php", "customers.php", "suppliers.php"};
const char* const TITLES[3] = {"srch_products", "srch_customers", "srch_suppliers"};

QString dot() { return QStringLiteral("  ·  "); }

}  // namespace

GlobalSearchDialog::GlobalSearchDialog(Ctx& ctx, OpenFn open, QWidget* parent)
    : QDialog(parent), ctx_(ctx), open_(std::move(open)) {
  const I18n& i = ctx_.i18n();
  setWindowTitle(QStringLiteral("🔍 ") + i.tq("srch_title"));
  setMinimumSize(560, 520);
  auto* root = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  query_ = new QLineEdit;
  query_->setPlaceholderText(i.tq("srch_ph"));
  query_->setAccessibleName(i.tq("srch_title"));
  connect(query_, &QLineEdit::returnPressed, this, &GlobalSearchDialog::search);
  top->addWidget(query_, 1);
  button_ = new QPushButton(i.tq("srch_btn"));
  button_->setObjectName(QStringLiteral("primary"));
  button_->setAccessibleName(i.tq("srch_btn"));
  // Buttons in a QDialog are auto-default unless told otherwise; Enter in the query field would
  // then click this one as well as emit returnPressed, starting two searches.
  button_->setAutoDefault(false);
  connect(button_, &QPushButton::clicked, this, &GlobalSearchDialog::search);
  top->addWidget(button_);
  root->addLayout(top);
  hint_ = new QLabel(i.tq("srch_type_first"));
  hint_->setObjectName(QStringLiteral("muted"));
  root->addWidget(hint_);
  for (int g = 0; g < 3; ++g) {
    auto* box = new QGroupBox(i.tq(TITLES[g]));
    auto* col = new QVBoxLayout(box);
    groups_[g].list = new QListWidget;
    groups_[g].list->setAccessibleName(i.tq(TITLES[g]));
    connect(groups_[g].list, &QListWidget::itemActivated, this, [this, g] { open_item(g); });
    // One result is chosen at a time, across the three groups.
    connect(groups_[g].list, &QListWidget::itemSelectionChanged, this, [this, g] {
      // Clearing another list makes it emit this signal too, now with nothing selected. Choosing a
      // customer (1) clears the products (0), whose handler stops here instead of clearing the
      // customer again.
      if (groups_[g].list->selectedItems().isEmpty()) return;
      for (int o = 0; o < 3; ++o)
        if (o != g) groups_[o].list->clearSelection();
      // The button is created after this loop; that is early enough because the lists stay empty
      // until a reply is drawn.
      open_btn_->setEnabled(true);
    });
    col->addWidget(groups_[g].list, 1);
    groups_[g].empty = new QLabel(i.tq("srch_empty"));
    groups_[g].empty->setObjectName(QStringLiteral("muted"));
    // Hidden until a reply is drawn, since "nothing found" would be wrong before the first search.
    groups_[g].empty->hide();
    col->addWidget(groups_[g].empty);
    groups_[g].note = new QLabel;
    groups_[g].note->setObjectName(QStringLiteral("muted"));
    groups_[g].note->setWordWrap(true);
    groups_[g].note->hide();
    col->addWidget(groups_[g].note);
    root->addWidget(box, 1);
  }
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  open_btn_ = new QPushButton(i.tq("srch_open"));
  open_btn_->setAccessibleName(i.tq("srch_open"));
  open_btn_->setAutoDefault(false);
  open_btn_->setEnabled(false);
  connect(open_btn_, &QPushButton::clicked, this, &GlobalSearchDialog::open_selected);
  actions->addWidget(open_btn_);
  root->addLayout(actions);
  query_->setFocus();
}

void GlobalSearchDialog::search() {
  const std::string q = latin_digits(trim(query_->text().toStdString()));  // ০১৮১১ finds 01811
  // A blank query leaves the shown results and the counter alone, so a search still running can
  // deliver its reply.
  if (q.empty()) return;
  hint_->setText(QStringLiteral("…"));
  // If search 2 starts while search 1 is running, reply 1 finds the counter at 2 and is dropped.
  const int no = ++search_no_;
  // The job captures the context pointer and a copy of the query, not the dialog: it runs in the
  // background and must not touch widgets. The context has to outlive it.
  Ctx* c = &ctx_;
  // One job asks the three lists in turn; a source that fails leaves its
  // group empty with the reason, and the others still show.
  run_async(
      this,
      [c, q] {
        Json replies = Json::array();
        Json errors = Json::array();
        for (const char* src : SOURCES) {
          try {
            // A throwing get() adds nothing here, so each source puts exactly one entry into both
            // arrays. If only customers fail, replies are [products, null, suppliers] and errors
            // [null, message, null]. An exception other than ApiError is not caught here and ends
            // the whole job.
            replies.push_back(c->api().get(src, Json{{"q", q}}));
            errors.push_back(nullptr);
          } catch (const ApiError& e) {
            replies.push_back(nullptr);
            errors.push_back(e.message);
          }
        }
        Json out = Json::object();
        out["groups"] = group_search_results(replies[0], replies[1], replies[2]);
        Json more = Json::array();
        for (const auto& r : replies) more.push_back(truthy(field(r, "has_more")));
        out["more"] = std::move(more);
        out["errors"] = std::move(errors);
        return out;
      },
      [this, no](Json reply) {
        if (no != search_no_) return;  // the results of an older query
        draw(reply);
        emit searched();
      },
      [this, no](const std::string& m, int) {
        // Reached when the job as a whole failed; draw() does not run, so earlier results stay
        // listed.
        if (no != search_no_) return;
        hint_->setText(ctx_.i18n().tq("srch_type_first"));
        show_error(this, ctx_, m);
        emit searched();
      });
}

// Expects the object built in search(): "groups" by group key, "more" and "errors" by index with
// three entries each.
void GlobalSearchDialog::draw(const Json& reply) {
  const I18n& i = ctx_.i18n();
  const Json& groups = reply["groups"];
  int failed = 0;
  std::string first_error;
  for (int g = 0; g < 3; ++g) {
    Group& grp = groups_[g];
    grp.list->clear();
    // The list's selection went with its items, so there is nothing to open until the user selects
    // again.
    open_btn_->setEnabled(false);
    for (const auto& e : groups[grp.key]) {
      QString line;
      if (g == 0)
        line = QString::fromStdString(text_of(e["name"])) + dot() + QString::fromStdString(text_of(e["sku"])) + dot() +
               i.tq("srch_stock") + QStringLiteral(": ") + i.numq(e["stock"]) + dot() + i.moneyq(e["price"]);
      else
        line = QString::fromStdString(text_of(e["name"])) + dot() + QString::fromStdString(i.digits(text_of(e["mobile"]))) +
               dot() + i.tq("srch_balance") + QStringLiteral(": ") + i.moneyq(e["balance"]);
      auto* item = new QListWidgetItem(line);
      // open_item() reads the id back from this role as a 64-bit number.
      item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(e["id"].get<long long>()));
      grp.list->addItem(item);
    }
    const Json& err = reply["errors"][g];
    // An empty list counts as "no match" only if its source answered; after a failure the note
    // gives the reason instead.
    grp.empty->setVisible(grp.list->count() == 0 && err.is_null());
    if (!err.is_null()) {
      ++failed;
      if (first_error.empty()) first_error = err.get<std::string>();
      grp.note->setText(i.tq("srch_failed") + QString::fromStdString(friendly_error(ctx_, err.get<std::string>())));
      grp.note->show();
    } else if (truthy(reply["more"][g])) {
      // Only the server's first page came back: say so rather than let a
      // missing match look absent.
      grp.note->setText(i.tq("srch_more"));
      grp.note->show();
    } else {
      grp.note->hide();
    }
  }
  hint_->clear();
  // With one or two failures the notes under the groups are enough; when all three fail, a single
  // error is shown with the first reason.
  if (failed == 3) {
    hint_->setText(i.tq("srch_type_first"));
    show_error(this, ctx_, first_error);
  }
}

void GlobalSearchDialog::open_selected() {
  // The selection handler leaves at most one group selected, so the order of this loop does not
  // matter. Without a selection nothing happens.
  for (int g = 0; g < 3; ++g)
    if (!groups_[g].list->selectedItems().isEmpty()) return open_item(g);
}

void GlobalSearchDialog::open_item(int group) {
  const QList<QListWidgetItem*> chosen = groups_[group].list->selectedItems();
  // Falls back to the current item, as an item can be current without being selected.
  QListWidgetItem* item = chosen.isEmpty() ? groups_[group].list->currentItem() : chosen.first();
  if (!item || !open_) return;
  const long long id = item->data(Qt::UserRole).toLongLong();
  const std::string page = groups_[group].key;
  // The dialog is closed first, so the callback does not open a page behind it. The callback still
  // runs before exec() returns, while the dialog object exists.
  accept();
  open_(page, id);
}

void open_global_search(Ctx& ctx, QWidget* parent, GlobalSearchDialog::OpenFn open) {
  GlobalSearchDialog dlg(ctx, std::move(open), parent);
  dlg.exec();
}

}  // namespace kavelo
