// ESC/POS raster bytes: header layout, bit order and threshold, row stride,
// grey conversion of coloured pixels, bands of tall pages, and a decode of a
// rendered receipt back into pixels.
#include "printing/printer_io.h"
#include "printing/receipt_render.h"

#include <algorithm>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace kavelo;

namespace {

Bytes hex(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Reference: Qt's grey conversion of the whole image, one bit per pixel.
Bytes reference_rows(const QImage& image) {
  const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
  const int bpr = (image.width() + 7) / 8;
  Bytes out(static_cast<size_t>(bpr) * image.height(), '\0');
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (grey.constScanLine(y)[x] < 128) out[y * bpr + x / 8] |= static_cast<char>(0x80 >> (x % 8));
  return out;
}

struct Block {
  int bytes_per_row;
  int rows;
  Bytes data;
};

// Splits a job (ESC @, GS v 0 blocks, ESC d 3, GS V 66 0) into its blocks.
bool parse_job(const Bytes& job, std::vector<Block>& blocks) {
  if (job.compare(0, 2, hex({0x1b, 0x40})) != 0) return false;
  size_t pos = 2;
  while (pos + 8 <= job.size() && job.compare(pos, 4, hex({0x1d, 0x76, 0x30, 0x00})) == 0) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(job[pos + i]); };
    Block b{byte(4) | (byte(5) << 8), byte(6) | (byte(7) << 8), {}};
    const size_t size = static_cast<size_t>(b.bytes_per_row) * b.rows;
    if (pos + 8 + size > job.size()) return false;
    b.data = job.substr(pos + 8, size);
    blocks.push_back(std::move(b));
    pos += 8 + size;
  }
  return job.substr(pos) == hex({0x1b, 0x64, 0x03, 0x1d, 0x56, 0x42, 0x00});
}

}  // namespace

TEST(Raster, TenByTwoBlack) {
  QImage img(10, 2, QImage::Format_RGB32);
  img.fill(Qt::black);
  EXPECT_EQ(image_to_raster(img), hex({0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0xff, 0xc0, 0xff, 0xc0}));
}

TEST(Raster, ThresholdAndBitOrder) {
  // Grey 127 prints, 128 does not; the leftmost dot is the top bit.
  for (auto format : {QImage::Format_RGB32, QImage::Format_Grayscale8, QImage::Format_ARGB32, QImage::Format_RGB888}) {
    SCOPED_TRACE(int(format));
    QImage img(9, 1, QImage::Format_RGB32);
    img.fill(qRgb(255, 255, 255));
    img.setPixel(0, 0, qRgb(127, 127, 127));
    img.setPixel(1, 0, qRgb(128, 128, 128));
    img.setPixel(7, 0, qRgb(0, 0, 0));
    img.setPixel(8, 0, qRgb(127, 127, 127));
    const Bytes raster = image_to_raster(img.convertToFormat(format));
    EXPECT_EQ(raster, hex({0x1d, 0x76, 0x30, 0x00, 0x02, 0x00, 0x01, 0x00, 0x81, 0x80}));
  }
}

TEST(Raster, HeaderOfA384By1500Page) {
  QImage img(384, 1500, QImage::Format_RGB32);
  img.fill(Qt::white);
  const Bytes raster = image_to_raster(img);
  EXPECT_EQ(raster.substr(0, 8), hex({0x1d, 0x76, 0x30, 0x00, 0x30, 0x00, 0xdc, 0x05}));
  EXPECT_EQ(raster.size(), 8u + 48u * 1500u);
  EXPECT_EQ(raster.find_first_not_of('\0', 8), Bytes::npos);
}

TEST(Raster, NullImage) {
  EXPECT_EQ(image_to_raster(QImage()), Bytes());
  EXPECT_EQ(escpos_image_job(QImage()), hex({0x1b, 0x40, 0x1b, 0x64, 0x03, 0x1d, 0x56, 0x42, 0x00}));
}

TEST(Raster, MatchesQtGreyConversionForAnyImage) {
  // Widths that are not multiples of 8, rows padded in memory (Grayscale8,
  // RGB888), coloured pixels whose grey is not the plain average, and
  // formats that go through Qt's conversion.
  auto* rng = QRandomGenerator::global();
  for (int width : {1, 7, 10, 13, 384, 392, 581}) {
    QImage img(width, 40, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < width; ++x) {
        const int v = rng->bounded(256);
        // Mostly neutral rows (like a receipt), every third row coloured.
        img.setPixel(x, y, y % 3 ? qRgb(v, v, v) : qRgb(rng->bounded(256), rng->bounded(256), rng->bounded(256)));
      }
    img.setPixel(0, 0, qRgb(255, 0, 0));  // red: below 128 by plain average, light in Qt's grey
    // Rows grey but for one pixel: the last of the row, the last of its
    // first 16, and one whose red alone differs.
    for (int y : {1, 2, 4}) {
      for (int x = 0; x < width; ++x) img.setPixel(x, y, qRgb(x * 7 % 256, x * 7 % 256, x * 7 % 256));
    }
    img.setPixel(width - 1, 1, qRgb(10, 200, 10));
    img.setPixel(std::min(width - 1, 15), 2, qRgb(200, 30, 30));
    img.setPixel(width / 2, 4, qRgb(90, 140, 140));
    for (auto format : {QImage::Format_RGB32, QImage::Format_Grayscale8, QImage::Format_RGB888,
                        QImage::Format_ARGB32_Premultiplied, QImage::Format_Mono, QImage::Format_Indexed8}) {
      SCOPED_TRACE(std::to_string(width) + " format " + std::to_string(int(format)));
      const QImage src = img.convertToFormat(format);
      const Bytes raster = image_to_raster(src);
      ASSERT_EQ(raster.size(), 8 + static_cast<size_t>((width + 7) / 8) * 40);
      EXPECT_EQ(raster.substr(8), reference_rows(src));
    }
  }
}

TEST(EscposJob, BandsOfAtMost2048Rows) {
  struct Case {
    int rows;
    std::vector<int> bands;
  };
  for (const Case& c : {Case{1, {1}}, Case{2048, {2048}}, Case{2049, {2048, 1}}, Case{6000, {2048, 2048, 1904}}}) {
    SCOPED_TRACE(c.rows);
    QImage img(576, c.rows, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < c.rows; y += 7) img.setPixel((y * 13) % 576, y, qRgb(0, 0, 0));
    const Bytes job = escpos_image_job(img);
    std::vector<Block> blocks;
    ASSERT_TRUE(parse_job(job, blocks));
    std::vector<int> bands;
    Bytes joined;
    for (const Block& b : blocks) {
      EXPECT_EQ(b.bytes_per_row, 72);
      bands.push_back(b.rows);
      joined += b.data;
    }
    EXPECT_EQ(bands, c.bands);
    // The bands together are exactly the page's rows, in order.
    EXPECT_EQ(joined, image_to_raster(img).substr(8));
    if (c.rows <= 2048) {
      EXPECT_EQ(job, hex({0x1b, 0x40}) + image_to_raster(img) + hex({0x1b, 0x64, 0x03, 0x1d, 0x56, 0x42, 0x00}));
    }
  }
}

TEST(EscposJob, RenderedReceiptDecodesBackToItsPixels) {
  for (int paper : {58, 80}) {
    SCOPED_TRACE(paper);
    const QImage img = render_receipt(sample_receipt("bn"), "bn", paper);
    std::vector<Block> blocks;
    ASSERT_TRUE(parse_job(escpos_image_job(img), blocks));
    ASSERT_EQ(blocks.size(), 1u);
    const Block& b = blocks[0];
    ASSERT_EQ(b.bytes_per_row, img.width() / 8);
    ASSERT_EQ(b.rows, img.height());
    const QImage grey = img.convertToFormat(QImage::Format_Grayscale8);
    int mismatches = 0, dots = 0;
    for (int y = 0; y < b.rows; ++y)
      for (int x = 0; x < img.width(); ++x) {
        const bool dot = (static_cast<unsigned char>(b.data[y * b.bytes_per_row + x / 8]) >> (7 - x % 8)) & 1;
        dots += dot;
        if (dot != (grey.constScanLine(y)[x] < 128)) ++mismatches;
      }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(dots, 1000);
  }
}

TEST(EscposJob, DrawerPulseBytes) { EXPECT_EQ(DRAWER_PULSE, hex({0x1b, 0x70, 0x00, 0x19, 0xfa})); }

TEST(EscposJob, PagesTooLargeForTheHeaderFailAsValues) {
  // One header holds at most 65535 bytes per row and 65535 rows.
  QImage wide(8 * 65536, 1, QImage::Format_Grayscale8);
  wide.fill(255);
  EXPECT_THROW(image_to_raster(wide), std::length_error);
  QImage tall(8, 70000, QImage::Format_Grayscale8);
  tall.fill(0);
  EXPECT_THROW(image_to_raster(tall), std::length_error);
  // A job splits the tall page into bands, so that one still encodes.
  std::vector<Block> blocks;
  ASSERT_TRUE(parse_job(escpos_image_job(tall), blocks));
  EXPECT_EQ(blocks.size(), 35u);
  // Printing reports the failure instead of throwing, before any sending.
  const Json settings = {{"printer_backend", "network"}, {"printer_ip", "127.0.0.1"}, {"printer_port", 1}};
  const PrintResult r = print_receipt_image(settings, wide);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "image too wide for the printer");
}
