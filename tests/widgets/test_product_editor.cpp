// The product editor, the variant manager and editor and the recipe editor
// against a shop server: a product created with a generated code and a
// picture read back from the server, edits that leave alone a stock sold
// meanwhile, the server's refusals shown with the form kept, a failed
// picture upload said as such, variants added, edited, switched off and
// deleted, a recipe saved, and screenshots in both languages.
#include "catalog/logic_catalog.h"
#include "catalog/logic_ean13.h"
#include "catalog/product_table_model.h"
#include "catalog/ui_catalog.h"
#include "catalog/ui_product_editor.h"
#include "catalog/ui_recipe.h"
#include "catalog/ui_variants.h"
#include "core/raw_transfer.h"
#include "test_support.h"
#include "widgets/done_line.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kavelo;
using namespace kavelo::test;

namespace {

// The search may also bring back products that match only in part, so the loop takes the first one
// whose Bengali or English name is exactly `name`. With no such product the result is a null Json,
// which is why tests check is_object() before they read fields.
Json product_named(Ctx& ctx, const std::string& name) {
  Json data = ctx.api().get("products.php", Json{{"q", name}});
  for (const Json& p : field(data, "items"))
    if (text_of(field(p, "name")) == name || text_of(field(p, "name_en")) == name) return p;
  return Json();
}

// Each call makes a request, so a test that compares before and after has to keep the earlier
// record in a variable of its own.
Json full_product(Ctx& ctx, long long id) { return field(ctx.api().get("product.php", Json{{"id", id}}), "product"); }

// The fallback of -1 keeps a missing stock from passing as a stock of zero.
double stock_of(Ctx& ctx, long long id) { return to_float(field(full_product(ctx, id), "stock"), -1); }

// A `variant_id` of 0 means a product without variants, and the key is then left out of the item
// instead of being sent as 0. With no discount, tax or points the sale is paid in full: 2 pieces
// at 900 give 1800 both paid and tendered.
void sell(Ctx& ctx, long long product_id, long long variant_id, double qty, double price) {
  Json item{{"product_id", product_id}, {"qty", qty}, {"price", price}};
  if (variant_id) item["variant_id"] = variant_id;
  Json body{{"items", Json::array({item})}, {"discount", 0},        {"tax_amount", 0},
            {"points_used", 0},                {"payment_method", "নগদ"}, {"paid", qty * price},
            {"tendered", qty * price},        {"customer_id", 0},     {"order_type", "retail"},
            {"table_no", ""}};
  ctx.api().post("sale_create.php", body);
}

// A small real PNG picture written to `path`; its bytes.
std::string write_png(const QString& path) {
  QImage img(48, 24, QImage::Format_RGB32);
  img.fill(QColor(200, 40, 40));
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_TRUE(img.save(path, "PNG"));
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray b = f.readAll();
  // The size is passed along because PNG data contains zero bytes, and a string built from the
  // pointer alone would end at the first of them.
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// A QDialog's result is 0 while it is open, and also after a reject, since QDialog::Rejected is 0.
// This wait therefore ends only for a dialog closed with another result, such as Accepted; a
// cancelled one runs into the timeout.
bool wait_closed(QDialog& dlg) {
  return wait_for([&] { return dlg.result() != 0; });
}

// GoogleTest builds a new fixture object for each test, so sales, deletions and a stopped server
// in one test do not reach the next. `shop_` is declared before `t_` and is therefore destroyed
// after it, which keeps the server object alive while the context is torn down.
class EditorTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs without a server and
  // a login. The context is in English, which the window titles and messages compared below depend
  // on.
  void SetUp() override {
    ASSERT_TRUE(shop_.ok());
    t_ = make_ctx(shop_.url(), "en");
    ASSERT_TRUE(login(*t_, DEMO_SHOP, OWNER_PIN));
  }
  ShopServer shop_;
  TestCtx t_;
  QTemporaryDir dir_;
};

}  // namespace

// Follows one product through its whole life in the editor: code generated, picture picked, form
// saved, record and picture read back, then a second editor opened on the saved record to take the
// picture away again.
TEST_F(EditorTest, NewProductWithGeneratedCodeAndPicture) {
  // A null record opens the editor for a new product; passing a record, as `again` does further
  // down, opens it for editing.
  ProductEditDialog dlg(*t_, nullptr, Json::array({"খাবার", "মুদি"}));
  EXPECT_EQ(dlg.windowTitle(), "Add Product");
  EXPECT_TRUE(dlg.save_button()->isEnabled());
  EXPECT_EQ(dlg.low_field()->text(), "5") << "a new product starts at 5";
  EXPECT_TRUE(dlg.remove_image_box()->isHidden());

  // Generate: a scannable in-store code every time, different each time.
  dlg.generate_button()->click();
  const std::string code = dlg.sku_field()->text().toStdString();
  EXPECT_TRUE(is_valid_ean13(code)) << code;
  EXPECT_EQ(code.size(), 13u);
  EXPECT_EQ(code[0], '2');
  EXPECT_TRUE(label_code(code).bars.has_value()) << "its label carries bars";
  dlg.generate_button()->click();
  EXPECT_NE(dlg.sku_field()->text().toStdString(), code);
  // The second code is the one left in the field, so this is the one the saved product must carry.
  const std::string sku = dlg.sku_field()->text().toStdString();

  // A file that is not a picture is refused; a real PNG is kept.
  const QString fake = dir_.filePath("notes.png");
  {
    // The inner block closes the file, and so flushes it, before the dialog reads it. The name
    // ends in .png, so only the content can show that it is no picture.
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("just some text");
  }
  {
    MessageBoxes boxes;
    // The spy is attached before the file is handed over so that the signal cannot be missed. The
    // wait covers both the signal and the message, so the test does not depend on which comes
    // first.
    QSignalSpy taken(&dlg, &ProductEditDialog::image_taken);
    dlg.take_image_file(fake);
    ASSERT_TRUE(wait_for([&] { return taken.count() == 1 && !boxes.texts.isEmpty(); }));
    EXPECT_FALSE(taken.at(0).at(0).toBool());
    EXPECT_EQ(boxes.texts, QStringList{"This file is not a JPEG, PNG, WEBP or GIF picture."});
    EXPECT_FALSE(dlg.has_picked_image());
  }
  const std::string png = write_png(dir_.filePath("ডাল.png"));
  QSignalSpy taken(&dlg, &ProductEditDialog::image_taken);
  dlg.take_image_file(dir_.filePath("ডাল.png"));
  ASSERT_TRUE(wait_for([&] { return taken.count() == 1; }));
  EXPECT_TRUE(taken.at(0).at(0).toBool());
  EXPECT_EQ(dlg.picked_image_name(), "ডাল.png");
  EXPECT_FALSE(dlg.shown_picture().isNull());
  // The test picture is only 48 pixels wide, so this checks the upper limit and not a particular
  // scaled size.
  EXPECT_LE(dlg.shown_picture().width(), 160);

  // The fields are filled the way people type: spaces around the name, Bengali digits and a
  // thousands comma. The checks after the save expect the trimmed name, 120 for ১২০ and 1450 for
  // 1,450. The blank warranty must not stop the save.
  dlg.name_field()->setText("  আমের আচার ৪০০ গ্রাম ");
  dlg.category_box()->setEditText("মুদি");
  dlg.purchase_field()->setText("১২০");
  dlg.sale_field()->setText("1,450");
  dlg.stock_field()->setText("40");
  dlg.warranty_field()->setText("");
  MessageBoxes boxes;
  dlg.save_button()->click();
  EXPECT_FALSE(dlg.save_button()->isEnabled()) << "held while the save runs";
  dlg.save();  // a second press meanwhile sends nothing
  ASSERT_TRUE(wait_closed(dlg));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();  // said on the page

  const Json p = product_named(*t_, "আমের আচার ৪০০ গ্রাম");
  ASSERT_TRUE(p.is_object()) << "created once";
  // The search uses only the first words of the name, so a second copy made by the extra save()
  // would be found too and the count would be 2.
  EXPECT_EQ(field(t_->api().get("products.php", Json{{"q", "আমের আচার"}}), "items").size(), 1u);
  EXPECT_EQ(p["sku"], sku);
  EXPECT_EQ(p["category"], "মুদি");
  EXPECT_EQ(to_float(p["purchase_price"], 0), 120);
  EXPECT_EQ(to_float(p["sale_price"], 0), 1450);
  EXPECT_EQ(to_float(p["stock"], 0), 40);
  EXPECT_EQ(to_float(p["low_stock_threshold"], 0), 5);
  ASSERT_TRUE(p.contains("image_url")) << p.dump();
  // The picture comes back from the server byte for byte.
  const std::string endpoint = picture_endpoint(text_of(p["image_url"]));
  ASSERT_FALSE(endpoint.empty()) << p["image_url"];
  EXPECT_EQ(download_bytes(t_->api(), endpoint).bytes, png);

  // Opened again, the editor shows the server's picture and offers removal.
  const long long id = whole_or(p["id"], 0);
  ProductEditDialog again(*t_, &p, Json::array());
  EXPECT_EQ(again.windowTitle(), "Edit Product");
  QSignalSpy shown(&again, &ProductEditDialog::picture_shown);
  // The record and its picture arrive separately, so both are awaited before the picture and the
  // removal box are looked at.
  ASSERT_TRUE(wait_for([&] { return again.record_loaded_ok() && shown.count() >= 1; }));
  EXPECT_FALSE(again.shown_picture().isNull());
  EXPECT_FALSE(again.remove_image_box()->isHidden());
  again.remove_image_box()->setChecked(true);
  MessageBoxes boxes2;
  again.save();
  ASSERT_TRUE(wait_closed(again));
  // After the removal the key has to be absent altogether; an empty address would still fail here.
  EXPECT_FALSE(full_product(*t_, id).contains("image_url"));
}

// Builds a product with three variant rows, leaves the middle one blank and removes it, and
// expects exactly the first and third to be saved, in that order.
TEST_F(EditorTest, NewProductWithVariantRows) {
  ProductEditDialog dlg(*t_, nullptr, Json::array());
  dlg.name_field()->setText("টি-শার্ট");
  dlg.add_variant_button()->click();
  dlg.add_variant_button()->click();
  dlg.add_variant_button()->click();
  ASSERT_EQ(dlg.variant_rows().size(), 3u);
  NewVariantRow* red = dlg.variant_rows()[0];
  red->name->setText("লাল");
  red->barcode->setText("TS-RED");
  red->sale->setText("350");
  red->stock->setText("1.5");
  NewVariantRow* blue = dlg.variant_rows()[2];
  blue->name->setText("নীল");
  blue->stock->setText("2");
  // A typo in a price is refused, not saved as an open price.
  blue->sale->setText("150/-");
  {
    // The message is compared right after save() without waiting, so the refusal has to come from
    // the form's own check, before any answer from the server.
    MessageBoxes boxes;
    dlg.save();
    EXPECT_EQ(boxes.texts, QStringList{"Variant prices/stock must be 0 or more."});
  }
  blue->sale->setText("");
  // The middle row is removed by its ✕; an all-blank row would be skipped anyway.
  dlg.variant_rows()[1]->remove->click();
  ASSERT_EQ(dlg.variant_rows().size(), 2u);
  // A row added after a removal gets a name of its own for screen readers.
  dlg.add_variant_button()->click();
  ASSERT_EQ(dlg.variant_rows().size(), 3u);
  QStringList names;
  for (const NewVariantRow* r : dlg.variant_rows()) names << r->name->accessibleName();
  // removeDuplicates() returns how many entries it took out, so 0 means that all the names differ.
  EXPECT_EQ(names.removeDuplicates(), 0) << names.join(", ").toStdString();
  // The number counts rows ever added, not rows present: three were added and one removed, so the
  // next is 4 even though it is the third on screen. Numbering by position would give a second row
  // called 3.
  EXPECT_EQ(names.last(), "Variant name * 4");
  // The extra row served only the name check; without it two rows are left, matching the two
  // variants expected below.
  dlg.variant_rows().back()->remove->click();
  MessageBoxes boxes;
  dlg.save();
  ASSERT_TRUE(wait_closed(dlg));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  const Json p = product_named(*t_, "টি-শার্ট");
  ASSERT_TRUE(p.is_object());
  // The product's own stock field was never filled in. The total comes from the variants, 1.5 + 2
  // = 3.5, which also shows that fractions are kept.
  EXPECT_EQ(to_float(p["stock"], 0), 3.5);
  ASSERT_EQ(p["variants"].size(), 2u);
  EXPECT_EQ(p["variants"][0]["name"], "লাল");
  EXPECT_EQ(p["variants"][0]["barcode"], "TS-RED");
  EXPECT_EQ(to_float(p["variants"][1]["sell_price"], -1), 0) << "blank is an open price";
}

// Three editors in turn cover the stock rule: a stock left untouched is not sent, a changed one is
// sent as it stands, and one made up from variants cannot be edited.
TEST_F(EditorTest, EditKeepsAStockSoldMeanwhileAndTypedFields) {
  const Json listed = product_named(*t_, "Paratha");
  ASSERT_TRUE(listed.is_object());
  const long long id = whole_or(listed["id"], 0);
  const double before = to_float(listed["stock"], 0);
  // The list's record lacks a few fields; Save waits for the full record.
  Json partial = listed;
  partial.erase("low_stock_threshold");
  partial.erase("warranty_months");
  ProductEditDialog dlg(*t_, &partial, Json::array());
  EXPECT_FALSE(dlg.save_button()->isEnabled()) << "Save waits for the full record";
  // With the threshold missing from the partial record the field shows 5, the same start value as
  // for a new product. Saving now could overwrite the real threshold with it, hence the held
  // button; after the load the field must show the server's value.
  EXPECT_EQ(dlg.low_field()->text(), "5");
  // Typed before the record arrives: kept.
  dlg.sale_field()->setFocus();
  dlg.sale_field()->selectAll();
  // Typed and not put in with setText(), which in Qt emits no textEdited and clears the modified
  // flag, so it does not count as the user's edit. Everything is selected first so that 17
  // replaces the old price instead of being added to it.
  type_text(dlg.sale_field(), "17");
  ASSERT_TRUE(wait_for([&] { return dlg.record_loaded_ok(); }));
  EXPECT_TRUE(dlg.save_button()->isEnabled());
  EXPECT_EQ(dlg.sale_field()->text(), "17");
  EXPECT_EQ(dlg.low_field()->text().toStdString(), num_field_text(full_product(*t_, id)["low_stock_threshold"]));
  // The field shows the stock from before the sale below. It is the outdated number that would
  // undo the sale if the save sent it along.
  EXPECT_EQ(dlg.stock_field()->text().toStdString(), num_field_text(before));

  // A sale at the counter while the editor is open.
  sell(*t_, id, 0, 3, 15);
  MessageBoxes boxes;
  dlg.save();
  ASSERT_TRUE(wait_closed(dlg));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  const Json after = full_product(*t_, id);
  EXPECT_EQ(to_float(after["sale_price"], 0), 17);
  EXPECT_EQ(to_float(after["stock"], 0), before - 3) << "the sale is not undone";

  // A stock the user changes is sent.
  ProductEditDialog set(*t_, &after, Json::array());
  ASSERT_TRUE(wait_for([&] { return set.record_loaded_ok(); }));
  set.stock_field()->setText("250");
  MessageBoxes boxes2;
  set.save();
  ASSERT_TRUE(wait_closed(set));
  // The changed stock is an absolute value: the server ends at exactly 250, whatever it held
  // before.
  EXPECT_EQ(stock_of(*t_, id), 250);

  // A product whose variants make its stock: the field is off and not sent.
  const Json firni = product_named(*t_, "Firni");
  ProductEditDialog v(*t_, &firni, Json::array());
  ASSERT_TRUE(wait_for([&] { return v.record_loaded_ok(); }));
  EXPECT_FALSE(v.stock_field()->isEnabled());
  EXPECT_FALSE(v.stock_note()->isHidden());
}

// Goes through three kinds of failure: input the form itself refuses, a save the server refuses,
// and a record that can no longer be loaded. In none of them may the dialog close or lose what was
// typed.
TEST_F(EditorTest, RefusalsKeepTheFormOpen) {
  const Json paratha = product_named(*t_, "Paratha");
  const Json firni = product_named(*t_, "Firni");
  ProductEditDialog dlg(*t_, &paratha, Json::array());
  ASSERT_TRUE(wait_for([&] { return dlg.record_loaded_ok(); }));
  // Each case spoils one field through `set`, which works on the dialog above by reference, and
  // names the one message that must follow.
  struct Case {
    const char* what;
    std::function<void()> set;
    QString error;
  };
  const Case cases[] = {
      {"no name", [&] { dlg.name_field()->setText("  "); }, "Enter the product name."},
      {"price typo", [&] { dlg.sale_field()->setText("15/-"); }, "Enter a valid sale price."},
      {"months in words", [&] { dlg.warranty_field()->setText("১২ মাস"); },
       "Enter a valid warranty period (months)."},
  };
  for (const Case& c : cases) {
    // The good values are kept and put back after each case. Otherwise an earlier mistake would
    // still be in the form and its message could hide the one under test.
    const QString name = dlg.name_field()->text(), sale = dlg.sale_field()->text(),
                  warranty = dlg.warranty_field()->text();
    c.set();
    MessageBoxes boxes;
    dlg.save();
    EXPECT_EQ(boxes.texts, QStringList{c.error}) << c.what;
    EXPECT_EQ(dlg.result(), 0) << c.what;
    dlg.name_field()->setText(name);
    dlg.sale_field()->setText(sale);
    dlg.warranty_field()->setText(warranty);
  }
  // The server refuses a code another product has: its text shows, the
  // dialog stays open with what was typed, Save is free again.
  const QString taken = QString::fromStdString(text_of(firni["sku"]));
  dlg.sku_field()->setText(taken);
  dlg.name_field()->setText("পরোটা নতুন");
  MessageBoxes boxes;
  dlg.save();
  // Unlike the cases above, this refusal comes from the server, so the message has to be waited
  // for.
  ASSERT_TRUE(wait_for([&] { return !boxes.texts.isEmpty(); }));
  EXPECT_TRUE(boxes.texts[0].contains(taken)) << boxes.texts[0].toStdString();
  EXPECT_EQ(dlg.result(), 0);
  EXPECT_TRUE(dlg.save_button()->isEnabled());
  EXPECT_EQ(dlg.sku_field()->text(), taken);
  EXPECT_EQ(dlg.name_field()->text(), "পরোটা নতুন");
  // The refused save must not have been carried out in part: the server still has the old name.
  EXPECT_EQ(text_of(full_product(*t_, whole_or(paratha["id"], 0))["name"]), text_of(paratha["name"]));

  // A product deleted meanwhile: the load fails, Save stays held, Retry shows.
  const long long gone = whole_or(
      field(t_->api().post("product_save.php", Json{{"name", "ক্ষণিক"}, {"stock", 1}}), "id"), 0);
  // The record has to be fetched before the deletion, since the editor needs one to open with and
  // the server no longer has it afterwards.
  const Json gone_rec = full_product(*t_, gone);
  t_->api().post("product_delete.php", Json{{"id", gone}});
  boxes.stop();
  MessageBoxes boxes2;
  ProductEditDialog lost(*t_, &gone_rec, Json::array());
  // The spy is attached after the dialog is built, so it relies on the load ending later, in the
  // event loop, and not inside the constructor.
  QSignalSpy loaded(&lost, &ProductEditDialog::record_loaded);
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1 && boxes2.texts.size() == 1; }));
  EXPECT_FALSE(loaded.at(0).at(0).toBool());
  EXPECT_FALSE(lost.save_button()->isEnabled());
  EXPECT_FALSE(lost.retry_button()->isHidden());
}

// The save has two steps: the product goes first and product_saved is emitted, then the picture is
// uploaded. Stopping the server in a handler of that signal hits exactly the gap between them, so
// the product is stored while the upload fails.
TEST_F(EditorTest, FailedPictureUploadIsSaidAfterTheSave) {
  ProductEditDialog dlg(*t_, nullptr, Json::array());
  dlg.name_field()->setText("ছবির পণ্য");
  dlg.stock_field()->setText("1");
  write_png(dir_.filePath("p.png"));
  QSignalSpy taken(&dlg, &ProductEditDialog::image_taken);
  dlg.take_image_file(dir_.filePath("p.png"));
  ASSERT_TRUE(wait_for([&] { return taken.count() == 1; }));
  // The shop server goes away right after the product is saved.
  QObject::connect(&dlg, &ProductEditDialog::product_saved, &dlg, [this] { shop_.stop(); });
  MessageBoxes boxes;
  dlg.save();
  ASSERT_TRUE(wait_closed(dlg));
  EXPECT_EQ(dlg.result(), QDialog::Accepted) << "the product itself is saved";
  // One message covers both outcomes; a separate success message before it would make the count 2.
  ASSERT_EQ(boxes.texts.size(), 1);
  EXPECT_TRUE(boxes.texts[0].startsWith("Product saved, but the picture was not uploaded:")) << boxes.texts[0].toStdString();
  EXPECT_NE(boxes.texts[0], "Product saved");
}

// Works on one product with two variants and keeps a running count of their stock: 10 and 10 after
// adding, 8 after the first sale, 9 for the other after the second. Later steps rely on the
// numbers left by earlier ones.
TEST_F(EditorTest, VariantsAddedEditedSwitchedOffAndDeleted) {
  const long long pid = whole_or(
      field(t_->api().post("product_save.php", Json{{"name", "জুতা"}, {"sku", "SHOE-1"}, {"stock", 0}}), "id"), 0);
  ASSERT_GT(pid, 0);
  int changes = 0;
  VariantsDialog mgr(*t_, full_product(*t_, pid), [&] { ++changes; });
  QSignalSpy loaded(&mgr, &VariantsDialog::loaded);
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  EXPECT_EQ(mgr.table()->rowCount(), 0);
  EXPECT_EQ(mgr.windowTitle(), "🧬 Variants (color/size/model) — জুতা");

  // Added through the editor, which refuses the product's own code first.
  for (const char* name : {"৪০", "৪২"}) {
    MessageBoxes boxes;
    bool refused_own = false;
    // Set up before add_variant() is called, because the handler works inside the editor which
    // that call opens. It saves twice: first with the product's own code, which is refused, then
    // with a code of its own.
    on_next_modal([&](QWidget* w) {
      auto* ed = qobject_cast<VariantEditDialog*>(w);
      // A failed ASSERT inside a lambda leaves only the lambda, not the test; the checks after
      // add_variant() still run.
      ASSERT_NE(ed, nullptr);
      EXPECT_TRUE(ed->active_box()->isChecked());
      ed->name_field()->setText(QString::fromUtf8(name));
      ed->barcode_field()->setText("SHOE-1");
      ed->sale_field()->setText("900");
      ed->stock_field()->setText("10");
      ed->save();
      // The server's refusal: the editor stays open with the input.
      if (wait_for([&] { return !boxes.texts.isEmpty(); })) refused_own = ed->isVisible();
      ed->barcode_field()->setText(QString("SHOE-1-") + QString::fromUtf8(name));
      ed->save();
    });
    // Cleared on each round so that the count of 1 stands for the reload after this save and not
    // for an earlier one.
    loaded.clear();
    mgr.add_variant();
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
    EXPECT_TRUE(refused_own);
    ASSERT_EQ(boxes.texts.size(), 1);  // the refusal; the save is said on the list's window
    ASSERT_NE(done_line(&mgr), nullptr);
    EXPECT_EQ(done_line(&mgr)->text(), "✓ Variant saved");
  }
  ASSERT_EQ(mgr.table()->rowCount(), 2);
  EXPECT_EQ(mgr.table()->item(0, 3)->text(), "৳900");
  EXPECT_EQ(mgr.table()->item(0, 5)->text(), "Active");
  // The product was created with a stock of 0, so 20 is just the two variants of 10 each.
  EXPECT_EQ(stock_of(*t_, pid), 20);
  // The callback ran once for each stored variant; the two refused saves did not count.
  EXPECT_EQ(changes, 2);

  // Edited while a pair is sold: the stock is not sent back.
  const Json v40 = mgr.variants()[0];
  const long long id40 = whole_or(v40["id"], 0);
  // The editor holds the variant as listed, with a stock of 10. Two are sold after it opens, so
  // the server must end at 8; sending the listed stock back would restore 10.
  VariantEditDialog ed(*t_, pid, &v40);
  EXPECT_EQ(ed.windowTitle(), "Edit variant");
  sell(*t_, pid, id40, 2, 900);
  ed.sale_field()->setText("950");
  ed.save();
  ASSERT_TRUE(wait_closed(ed));
  Json rec = full_product(*t_, pid);
  EXPECT_EQ(to_float(rec["variants"][0]["sell_price"], 0), 950);
  EXPECT_EQ(to_float(rec["variants"][0]["stock"], 0), 8) << "the sale is kept";

  // Switched off: the button then says Activate; the sale in the meantime stays.
  loaded.clear();
  // That editor was opened directly and not through the manager, so the list is reloaded by hand
  // before it is used again.
  mgr.reload();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  mgr.table()->selectRow(1);
  EXPECT_EQ(mgr.toggle_button()->text(), "Deactivate");
  // Sold after the reload, so the manager's list still says 10 while the server has 9. Switching
  // the variant off must change only its state, and the 9 checked below shows that the old number
  // was not written back.
  sell(*t_, pid, whole_or(mgr.variants()[1]["id"], 0), 1, 900);
  loaded.clear();
  mgr.toggle_button()->click();
  EXPECT_FALSE(mgr.toggle_button()->isEnabled()) << "held while its call runs";
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  EXPECT_EQ(mgr.table()->item(1, 5)->text(), "Inactive");
  EXPECT_EQ(to_float(mgr.variants()[1]["stock"], 0), 9);
  mgr.table()->selectRow(1);
  EXPECT_EQ(mgr.toggle_button()->text(), "Activate");
  EXPECT_EQ(mgr.toggle_button()->accessibleName(), "Activate");
  // The variants hold 8 and 9, but the second is now off, so the product's stock is 8 and not 17.
  EXPECT_EQ(stock_of(*t_, pid), 8) << "only the active variant counts";

  // Deleted: one with sales is only switched off, a fresh one goes.
  {
    // The collector answers Yes, so the deletion goes ahead after its question. Row 0 has the sale
    // of two pairs behind it, which is why it has to stay in the table as inactive.
    MessageBoxes boxes(QMessageBox::Yes);
    loaded.clear();
    mgr.table()->selectRow(0);
    mgr.delete_selected();
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
    EXPECT_EQ(boxes.texts.size(), 1);  // the question only
    EXPECT_EQ(done_line(&mgr)->text(), "✓ The variant has history, so it was deactivated instead of deleted");
    EXPECT_EQ(mgr.table()->rowCount(), 2);
    EXPECT_EQ(mgr.table()->item(0, 5)->text(), "Inactive");
  }
  // Created straight through the API, where id 0 asks for a new variant. It has no sales, so this
  // one can really be deleted.
  const long long fresh = whole_or(field(t_->api().post("variant_save.php",
                                                        Json{{"id", 0}, {"product_id", pid}, {"name", "৪৪"},
                                                             {"stock", 1}, {"active", 1}}),
                                         "id"),
                                   0);
  loaded.clear();
  mgr.reload();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  ASSERT_EQ(mgr.table()->rowCount(), 3);
  {
    MessageBoxes boxes(QMessageBox::Yes);
    loaded.clear();
    mgr.table()->selectRow(2);
    mgr.delete_selected();
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(done_line(&mgr)->text(), "✓ Variant deleted");
  }
  EXPECT_EQ(mgr.table()->rowCount(), 2);
  // The row count alone would also fit if the wrong variant had gone, so the id is checked as
  // well.
  for (const Json& v : mgr.variants()) EXPECT_NE(whole_or(v["id"], 0), fresh);
}

// Saves a recipe with one ingredient added, then an empty one. In between it compares the dish's
// own fields with `before` to show that a recipe save leaves them alone.
TEST_F(EditorTest, RecipeSavedWithoutTouchingTheDish) {
  const Json dish = product_named(*t_, "Bhuna Khichuri");
  ASSERT_TRUE(dish.is_object());
  const long long id = whole_or(dish["id"], 0);
  const Json before = full_product(*t_, id);
  const Json old_items = field(t_->api().get("recipe.php", Json{{"product_id", id}}), "items");
  // An empty recipe would make the loops over the old ingredients pass without checking anything.
  ASSERT_FALSE(old_items.empty());
  // The page lists only a few products (a search): one old ingredient is not among them.
  const Json paratha = product_named(*t_, "Paratha");
  const Json borhani = product_named(*t_, "Borhani");
  // The dish is put in the list on purpose, so that the check that it is missing from the choices
  // has something to catch.
  const Json listed = Json::array({dish, paratha, borhani});

  {
    // No event loop runs between building this dialog and save(), so its loads cannot have
    // finished yet.
    RecipeDialog early(*t_, dish, listed);
    EXPECT_FALSE(early.save_button()->isEnabled());
    MessageBoxes boxes;
    early.save();  // before both loads: nothing is sent
    EXPECT_EQ(boxes.texts, QStringList{"Something went wrong. Please try again."});
  }

  // Declared before the dialog because it is its parent: the dialog is then destroyed first. The
  // other way round, the page would try to delete a child that lives on the stack.
  QWidget page;  // the catalog page the recipe opens over
  new QVBoxLayout(&page);
  RecipeDialog dlg(*t_, dish, listed, &page);
  QSignalSpy loaded(&dlg, &RecipeDialog::loaded);
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  ASSERT_TRUE(dlg.is_loaded());
  ASSERT_EQ(dlg.rows().size(), old_items.size());
  for (std::size_t r = 0; r < old_items.size(); ++r) {
    EXPECT_EQ(dlg.rows()[r]->form_row()["ingredient_id"], whole_or(old_items[r]["ingredient_id"], 0));
    // The name must show even for the ingredient that is not in `listed`; a row that lost it could
    // save a different product in its place.
    EXPECT_EQ(dlg.rows()[r]->ingredient->currentText().toStdString(), text_of(old_items[r]["name"]));
  }
  // The dish is not its own choice.
  for (int r = 0; r < dlg.choices()->rowCount(); ++r)
    EXPECT_NE(dlg.choices()->item(r)->text().toStdString(), text_of(dish["name"]));

  // A row added twice for the same product is refused, as is a zero quantity.
  RecipeRow* extra = dlg.add_row();
  // Chosen by its text, since the position in the list is not known here. findText() gives -1 for
  // a missing entry, which would leave the row without an ingredient.
  extra->ingredient->setCurrentIndex(extra->ingredient->findText(QString::fromStdString(text_of(paratha["name"]))));
  extra->qty->setText("0");
  {
    MessageBoxes boxes;
    dlg.save();
    EXPECT_EQ(boxes.texts, QStringList{"Enter a valid quantity for every ingredient."});
  }
  extra->qty->setText("0.5");
  RecipeRow* twice = dlg.add_row();
  // Both rows now hold a valid quantity, so the repeated ingredient is the only thing left to
  // refuse.
  twice->ingredient->setCurrentIndex(extra->ingredient->currentIndex());
  twice->qty->setText("1");
  {
    MessageBoxes boxes;
    dlg.save();
    EXPECT_EQ(boxes.texts, QStringList{"The same ingredient cannot appear twice."});
  }
  twice->remove->click();

  // A sale of an ingredient meanwhile; then the recipe is saved.
  sell(*t_, whole_or(paratha["id"], 0), 0, 1, 15);
  MessageBoxes boxes;
  dlg.save_button()->click();
  EXPECT_FALSE(dlg.save_button()->isEnabled());
  ASSERT_TRUE(wait_closed(dlg));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), "✓ Recipe saved");
  const Json items = field(t_->api().get("recipe.php", Json{{"product_id", id}}), "items");
  // Of the two rows added only `extra` is left, since `twice` was removed, hence one more than
  // before.
  ASSERT_EQ(items.size(), old_items.size() + 1);
  bool has_paratha = false;
  for (const Json& it : items)
    if (whole_or(it["ingredient_id"], 0) == whole_or(paratha["id"], 0)) {
      has_paratha = true;
      EXPECT_EQ(to_float(it["qty"], 0), 0.5);
    }
  EXPECT_TRUE(has_paratha);
  // The old ingredients kept their products; the dish's own fields are as they were.
  for (const Json& old : old_items) {
    bool kept = false;
    for (const Json& it : items) kept = kept || it["ingredient_id"] == old["ingredient_id"];
    EXPECT_TRUE(kept) << old.dump();
  }
  const Json after = full_product(*t_, id);
  for (const char* k : {"name", "sku", "sale_price", "purchase_price", "stock", "low_stock_threshold"})
    EXPECT_EQ(after[k], before[k]) << k;

  // All rows removed: the recipe goes.
  RecipeDialog clear(*t_, dish, listed);
  // The rows come from the load, so it has to finish before they are removed; rows arriving later
  // would fill the form again. Saving with no rows at all is accepted and empties the recipe on
  // the server.
  QSignalSpy loaded2(&clear, &RecipeDialog::loaded);
  ASSERT_TRUE(wait_for([&] { return loaded2.count() == 1; }));
  while (!clear.rows().empty()) clear.rows().front()->remove->click();
  MessageBoxes boxes2;
  clear.save();
  ASSERT_TRUE(wait_closed(clear));
  EXPECT_TRUE(field(t_->api().get("recipe.php", Json{{"product_id", id}}), "items").empty());
}

// Runs the same editor through the catalog page: the page opens it, reloads its list after the
// save and shows the confirmation itself, with no message box.
TEST_F(EditorTest, AddedFromTheCatalogPage) {
  install_catalog_editors();
  CatalogPage page(*t_);
  QSignalSpy loaded(&page, &CatalogPage::loaded);
  page.refresh();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  MessageBoxes boxes;
  // Registered before add_product(), which opens the editor that this handler fills in and saves.
  on_next_modal([&](QWidget* w) {
    auto* dlg = qobject_cast<ProductEditDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    dlg->name_field()->setText("পেজ থেকে পণ্য");
    dlg->generate_button()->click();
    dlg->stock_field()->setText("7");
    dlg->save();
  });
  // The first load is already counted; clearing it makes the wait below stand for the reload that
  // follows the save.
  loaded.clear();
  page.add_product();
  ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
  // Said on the page, whose list shows the new product.
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(" | ").toStdString();
  ASSERT_NE(done_line(&page), nullptr);
  EXPECT_EQ(done_line(&page)->text(), "✓ Product saved");
  bool found = false;
  // Name and code are checked on the same product, so the generated code must have reached the
  // list along with it.
  for (const Json& p : page.products())
    found = found || (text_of(p["name"]) == "পেজ থেকে পণ্য" && is_valid_ean13(text_of(p["sku"])));
  EXPECT_TRUE(found);
}

// Produces pictures to look at and compares nothing, so it is skipped unless the directory is set.
// It uses the shared demo server and not the fixture's own, and it only opens and fills dialogs
// without saving, so the demo data stays as it was.
TEST(EditorScreens, Screenshot) {
  const QString dir = qEnvironmentVariable("KAVELO_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "KAVELO_SCREENSHOT_DIR not set";
  ASSERT_TRUE(shared_demo_server().ok());
  for (const char* lang : {"bn", "en"}) {
    TestCtx t = make_ctx(shared_demo_server().url(), lang);
    ASSERT_TRUE(login(*t, DEMO_SHOP, OWNER_PIN));
    const QString l = QLatin1String(lang);
    {
      ProductEditDialog dlg(*t, nullptr, Json::array({"খাবার", "মুদি"}));
      dlg.name_field()->setText(l == "bn" ? "আমের আচার ৪০০ গ্রাম" : "Mango pickle 400 g");
      dlg.generate_code();
      dlg.purchase_field()->setText("120");
      dlg.sale_field()->setText("145");
      dlg.stock_field()->setText("40");
      dlg.add_variant_row();
      dlg.variant_rows()[0]->name->setText(l == "bn" ? "লাল" : "Red");
      dlg.variant_rows()[0]->stock->setText("3");
      dlg.show();
      // Lets the event loop run so that layout and painting are done before the window is
      // captured.
      QTest::qWait(50);
      dlg.grab().save(dir + QStringLiteral("/product-editor-%1.png").arg(l));
      // The whole form, to see the rows below the fold too.
      dlg.resize(560, 1100);
      QTest::qWait(50);
      dlg.grab().save(dir + QStringLiteral("/product-editor-whole-%1.png").arg(l));
    }
    const Json firni = product_named(*t, "Firni");
    {
      VariantsDialog mgr(*t, firni, [] {});
      QSignalSpy loaded(&mgr, &VariantsDialog::loaded);
      ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
      // Selecting the third row shows the table with a selection; if there were fewer rows,
      // selectRow() would simply do nothing.
      mgr.table()->selectRow(2);
      mgr.show();
      QTest::qWait(50);
      mgr.grab().save(dir + QStringLiteral("/variants-%1.png").arg(l));
      VariantEditDialog ed(*t, whole_or(firni["id"], 0), &mgr.variants()[0]);
      ed.show();
      QTest::qWait(50);
      ed.grab().save(dir + QStringLiteral("/variant-editor-%1.png").arg(l));
    }
    const Json dish = product_named(*t, "Bhuna Khichuri");
    // Asked for without a search text, so the recipe editor gets its choices from the general
    // product list and not from a narrow search as in the recipe test.
    const Json all = field(t->api().get("products.php", Json::object()), "items");
    RecipeDialog rec(*t, dish, all);
    QSignalSpy loaded(&rec, &RecipeDialog::loaded);
    ASSERT_TRUE(wait_for([&] { return loaded.count() == 1; }));
    rec.show();
    QTest::qWait(50);
    rec.grab().save(dir + QStringLiteral("/recipe-%1.png").arg(l));
  }
}
