// "product_image.php": a product's picture stored from a multipart upload,
// named in the product record and served back byte for byte; only real
// pictures of a bounded size, only for the shop's own products, only by
// someone with the catalog right.
#include <string>

#include "store/db.h"
#include "server_fixture.h"

using namespace kavelo::server;
using namespace kavelo::server::testing;

namespace {

const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(64, '\x01');
const std::string JPEG = std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(40, '\x02');
const std::string WEBP = std::string("RIFF\x20\0\0\0WEBPVP8 ", 16) + std::string(40, '\x03');
const std::string GIF = std::string("GIF89a\x01\0\x01\0", 10) + std::string(20, '\x04');

class ProductImageTest : public ServerTest {
 protected:
  Reply upload(const std::string& field, const std::string& bytes, const std::string& id, const std::string& token,
               const std::string& file_name = "photo.png") {
    httplib::MultipartFormDataItems items{{field, bytes, file_name, "application/octet-stream"}};
    if (!id.empty()) items.push_back({"id", id, "", ""});
    return post_multipart("product_image.php", items, token);
  }
  // GET of an address relative to the API root; the raw reply.
  httplib::Result fetch(const std::string& address, const std::string& token) {
    return client_->Get(("/api/" + address).c_str(), httplib::Headers{{"Authorization", "Bearer " + token}});
  }
  Json product(std::int64_t id) {
    Reply r = get("product.php", {{"id", std::to_string(id)}}, owner());
    EXPECT_TRUE(r.ok()) << r.raw;
    return r.ok() ? r.data()["product"] : Json();
  }
};

TEST_F(ProductImageTest, StoredNamedAndServedBack) {
  const std::int64_t id = product_id("Paratha");
  EXPECT_FALSE(product(id).contains("image_url")) << "no picture yet";

  struct Case {
    const char* name;
    const std::string& bytes;
    const char* type;
  };
  const Case cases[] = {{"a.png", PNG, "image/png"},
                        {"b.jpg", JPEG, "image/jpeg"},
                        {"c.webp", WEBP, "image/webp"},
                        {"d.gif", GIF, "image/gif"}};
  std::string previous_url;
  for (const Case& c : cases) {
    Reply r = upload("image", c.bytes, std::to_string(id), owner(), c.name);
    ASSERT_TRUE(r.ok()) << c.name << " " << r.raw;
    EXPECT_EQ(r.data()["content_type"], c.type);
    const Json p = product(id);
    ASSERT_TRUE(p.contains("image_url")) << p.dump();
    const std::string url = p["image_url"];
    EXPECT_EQ(url.rfind("product_image.php?id=" + std::to_string(id), 0), 0u) << url;
    auto got = fetch(url, owner());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, c.bytes) << c.name;
    EXPECT_EQ(got->get_header_value("Content-Type"), c.type);
    // The list shows the same address; one row per product, replaced.
    previous_url = url;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_images WHERE product_id = " + std::to_string(id)), 1);
  // Anyone signed in to the shop may see it (the counter shows products).
  auto seen = fetch(previous_url, staff());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 200);

  // Removing it from the editor drops the address and the bytes.
  Reply rm = post("product_save.php", Json{{"id", id}, {"remove_image", true}}, owner());
  ASSERT_TRUE(rm.ok()) << rm.raw;
  EXPECT_FALSE(product(id).contains("image_url"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_images WHERE product_id = " + std::to_string(id)), 0);
  auto gone = fetch(previous_url, owner());
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  // A save without remove_image keeps a picture.
  ASSERT_TRUE(upload("image", PNG, std::to_string(id), owner()).ok());
  ASSERT_TRUE(post("product_save.php", Json{{"id", id}, {"name", "পরোটা"}}, owner()).ok());
  EXPECT_TRUE(product(id).contains("image_url"));
}

TEST_F(ProductImageTest, RefusesWhatIsNotAPictureOfTheShopsOwnProduct) {
  const std::int64_t id = product_id("Paratha");
  const std::string sid = std::to_string(id);
  std::int64_t stranger = 0;
  {
    auto c = conn();
    Stmt s(*c, "INSERT INTO shops(name, created_ts) VALUES ('অন্য দোকান', 0)");
    s.run();
    const std::int64_t other_shop = c->last_insert_id();
    Stmt p(*c, "INSERT INTO products(shop_id, name, created_ts) VALUES (?, 'অচেনা পণ্য', 0)");
    p.with(other_shop).run();
    stranger = c->last_insert_id();
  }
  struct Case {
    const char* what;
    std::string field, bytes, id;
    int status;
  };
  const Case cases[] = {
      {"html named .png", "image", "<html><body>hi</body></html>", sid, 415},
      {"script", "image", "#!/bin/sh\nrm -rf /\n", sid, 415},
      {"empty", "image", "", sid, 400},
      {"no image part", "file", PNG, sid, 400},
      {"no id", "image", PNG, "", 400},
      {"id not a number", "image", PNG, "7 OR 1=1", 400},
      {"unknown product", "image", PNG, "999999", 404},
      {"another shop's product", "image", PNG, std::to_string(stranger), 404},
      {"too large", "image", PNG + std::string(5 * 1024 * 1024, 'x'), sid, 413},
  };
  for (const Case& c : cases) {
    Reply r = upload(c.field, c.bytes, c.id, owner());
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.raw;
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_FALSE(r.error().empty()) << c.what;
  }
  // Staff without the catalog right, and nobody signed in.
  EXPECT_EQ(upload("image", PNG, sid, staff()).status, 403);
  EXPECT_EQ(upload("image", PNG, sid, "").status, 401);
  EXPECT_EQ(count("SELECT COUNT(*) FROM product_images"), 0);
  EXPECT_FALSE(product(id).contains("image_url"));
  // A JSON body is no upload.
  EXPECT_EQ(post("product_image.php", Json{{"id", id}}, owner()).status, 400);

  // Reading: another shop's product, a product without a picture, no login.
  {
    auto c = conn();
    Stmt s(*c, "INSERT INTO product_images(product_id, shop_id, content_type, image, updated_ts)"
               " SELECT id, shop_id, 'image/png', ?, 0 FROM products WHERE id = ?");
    s.bind_blob(1, std::string("\x89PNG", 4)).bind(2, stranger).run();
  }
  auto other = fetch("product_image.php?id=" + std::to_string(stranger), owner());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  auto none = fetch("product_image.php?id=" + sid, owner());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  auto anon = client_->Get(("/api/product_image.php?id=" + sid).c_str());
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->status, 401);
}

}  // namespace
