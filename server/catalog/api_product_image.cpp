// "product_image.php": a product's picture. POST (multipart: the file part
// `image` and the plain field `id`) stores it for one of the shop's products;
// GET with `id` gives the bytes back. The product record names the picture's
// address in `image_url` ("product_image.php?id=7&v=<time of the upload>", so
// a new picture gets a new address and no cache shows the old one).

#include <httplib.h>

#include "api/endpoint.h"
#include "catalog/catalog.h"
#include "store/db.h"

namespace kavelo::server {

namespace {

constexpr const char* IMAGE_MISSING = "পণ্যের ছবি পাঠান।";
constexpr const char* IMAGE_NOT_PICTURE = "ছবিটি JPEG, PNG, WEBP বা GIF হতে হবে।";
constexpr const char* IMAGE_TOO_LARGE = "পণ্যের ছবি ৫ মেগাবাইটের বেশি হতে পারে না।";
constexpr const char* IMAGE_NO_PRODUCT = "কোন পণ্যের ছবি, তা বলা নেই।";
constexpr const char* PRODUCT_NOT_FOUND = "পণ্যটি পাওয়া যায়নি।";
constexpr const char* IMAGE_NOT_FOUND = "এই পণ্যের কোনো ছবি নেই।";

// The kind of picture by its first bytes; "" when it is none of the four.
std::string picture_type(const std::string& b) {
  if (b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return "image/png";
  if (b.size() >= 3 && b.compare(0, 3, "\xff\xd8\xff") == 0) return "image/jpeg";
  if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WEBP") == 0) return "image/webp";
  if (b.size() >= 6 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0)) return "image/gif";
  return {};
}

// The product id of the form: digits only.
std::int64_t form_id(const Call& call) {
  if (!call.req.has_file("id")) return 0;
  const std::string text = trim(call.req.get_file_value("id").content);
  if (text.empty() || text.size() > 15) return 0;
  std::int64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    id = id * 10 + (c - '0');
  }
  return id;
}

Json image_upload(Call& call) {
  // Any signed-in user may see a picture; changing one is the catalog's.
  if (!call.me().has_perm("products")) throw ApiError{403, msg::NO_PERMISSION};
  if (!call.multipart || !call.req.has_file("image")) throw ApiError{400, IMAGE_MISSING};
  const std::int64_t id = form_id(call);
  if (id <= 0) throw ApiError{400, IMAGE_NO_PRODUCT};
  const auto file = call.req.get_file_value("image");
  if (file.content.empty()) throw ApiError{400, IMAGE_MISSING};
  if (file.content.size() > PRODUCT_IMAGE_MAX_BYTES) throw ApiError{413, IMAGE_TOO_LARGE};
  const std::string type = picture_type(file.content);
  if (type.empty()) throw ApiError{415, IMAGE_NOT_PICTURE};

  Tx tx(call.db);
  // Only a live product of the caller's own shop.
  if (!load_product(call.db, call.shop_id(), id)) throw ApiError{404, PRODUCT_NOT_FOUND};
  const std::int64_t ts = now_ts();
  Stmt st(call.db,
           "INSERT INTO product_images(product_id, shop_id, content_type, image, updated_ts) VALUES (?,?,?,?,?)"
           " ON CONFLICT(product_id) DO UPDATE SET content_type = excluded.content_type, image = excluded.image,"
           " updated_ts = excluded.updated_ts");
  st.bind(1, id).bind(2, call.shop_id()).bind(3, type).bind_blob(4, file.content).bind(5, ts).run();
  const std::string url = "product_image.php?id=" + std::to_string(id) + "&v=" + std::to_string(ts);
  Stmt up(call.db, "UPDATE products SET image_url = ? WHERE id = ? AND shop_id = ?");
  up.with(url, id, call.shop_id()).run();
  tx.commit();
  Json data = Json::object();
  data["id"] = id;
  data["image_url"] = url;
  data["content_type"] = type;
  data["size"] = static_cast<std::int64_t>(file.content.size());
  return data;
}

Json image_get(Call& call) {
  const std::int64_t id = call.int_param("id").value_or(0);
  if (id <= 0 || !load_product(call.db, call.shop_id(), id)) throw ApiError{404, PRODUCT_NOT_FOUND};
  Stmt st(call.db, "SELECT content_type, image FROM product_images WHERE product_id = ? AND shop_id = ?");
  st.with(id, call.shop_id());
  if (!st.step()) throw ApiError{404, IMAGE_NOT_FOUND};
  Call::FileReply reply;
  reply.content_type = st.text(0);
  reply.bytes = st.blob(1);
  call.file_reply = std::move(reply);
  return Json::object();
}

}  // namespace

void register_product_image_api(Router& r) {
  r.add({.name = "product_image.php", .needs_login = true, .gate = {}, .get = image_get, .post = image_upload});
}

}  // namespace kavelo::server
