// Time to get a receipt out of the door: rendering a 40-item sale receipt
// at 80 mm, encoding it as an ESC/POS job, and encoding a full-height
// 576 x 6000 page on its own.
#include "catalog/print_catalog.h"
#include "printing/printer_io.h"
#include "printing/receipt_render.h"
#include "printing/resources.h"

#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace kavelo;

namespace {

// Only the items are replaced; every other field stays as sample_receipt gives it.
Json forty_item_receipt() {
  Json r = sample_receipt("bn");
  Json items = Json::array();
  for (int i = 0; i < 40; ++i) {
    // Even rows get a Latin name and odd rows a Bengali one, so both scripts are drawn. For i = 4
    // the quantity is 1 + 4 % 3 = 2, the price 124.5 and the line total 249; every fifth row also
    // carries a warranty of 6 months.
    items.push_back({{"name", i % 2 ? "কাচ্চি বিরিয়ানি — ফুল " + std::to_string(i) : "Chicken Fry Family Pack " + std::to_string(i)},
                     {"qty", 1 + i % 3},
                     {"price", 120.5 + i},
                     {"line_total", (1 + i % 3) * (120.5 + i)},
                     {"warranty_months", i % 5 == 0 ? 6 : 0}});
  }
  r["items"] = items;
  return r;
}

// A full-height page with text on it, like a long statement.
QImage tall_page() {
  QImage img(576, MAX_H, QImage::Format_RGB32);
  // A QImage made from a size and format starts with undefined pixels, so the white fill has to
  // come before any drawing.
  img.fill(Qt::white);
  QPainter p(&img);
  p.setFont(QFont(QString::fromLatin1(FAMILY), 22));
  // y is the text baseline: 30, 64, 98 and so on. Printing y in the text makes each line differ
  // from the others.
  for (int y = 30; y < MAX_H; y += 34) p.drawText(10, y, QStringLiteral("মোট ৳১,২৩৪.৫০  Total 1,234.50  %1").arg(y));
  return img;
}

// The receipt is built before the loop, so only the rendering is timed.
void BM_RenderReceipt40Items80mm(benchmark::State& state) {
  const Json receipt = forty_item_receipt();
  for (auto _ : state) {
    QImage img = render_receipt(receipt, "bn", 80);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_RenderReceipt40Items80mm)->Unit(benchmark::kMillisecond);

// Renders afresh in each iteration and then encodes, so the gap to the render-only benchmark is
// roughly the cost of encoding.
void BM_RenderAndEncodeReceipt40Items80mm(benchmark::State& state) {
  const Json receipt = forty_item_receipt();
  for (auto _ : state) {
    Bytes job = escpos_image_job(render_receipt(receipt, "bn", 80));
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_RenderAndEncodeReceipt40Items80mm)->Unit(benchmark::kMillisecond);

void BM_ImageToRaster576x6000(benchmark::State& state) {
  const QImage page = tall_page();
  for (auto _ : state) {
    Bytes raster = image_to_raster(page);
    benchmark::DoNotOptimize(raster);
  }
  // The throughput counts the bytes of the source image, at 4 per RGB32 pixel (576 x 4 = 2304 a
  // row), not those of the raster produced.
  state.SetBytesProcessed(state.iterations() * int64_t(page.sizeInBytes()));
}
BENCHMARK(BM_ImageToRaster576x6000)->Unit(benchmark::kMillisecond);

void BM_ImageToRaster576x6000Greyscale(benchmark::State& state) {
  // The conversion to 8-bit grey is done once outside the loop, so the figure differs from the
  // RGB32 one only by how image_to_raster handles the format.
  const QImage page = tall_page().convertToFormat(QImage::Format_Grayscale8);
  for (auto _ : state) {
    Bytes raster = image_to_raster(page);
    benchmark::DoNotOptimize(raster);
  }
}
BENCHMARK(BM_ImageToRaster576x6000Greyscale)->Unit(benchmark::kMillisecond);

// One shelf label with its EAN-13 bars, drawn and turned into its printer job.
void BM_RenderAndEncodeLabel(benchmark::State& state) {
  // The paper width comes from the registered arguments, 58 and then 80.
  const int mm = static_cast<int>(state.range(0));
  const LabelItem item{"মিনিকেট চাল ১ কেজি", 90, "4006381333931", 1, false};
  for (auto _ : state) {
    Bytes job = escpos_image_job(render_label_for_item(item, "নবান্ন রেস্তোরাঁ", "bn", mm));
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_RenderAndEncodeLabel)->Arg(58)->Arg(80)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must run before the application object, which picks its platform plugin when constructed. A
  // value already set by the caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ensure_fonts();
  {
    PenTrace trace;
    // Rendered once outside the timed loops, to print the size of the job beside the timings.
    QImage img = render_receipt(forty_item_receipt(), "bn", 80, &trace);
    std::printf("40-item receipt at 80 mm: %d x %d dots, %zu bytes of ESC/POS\n", img.width(), img.height(),
                escpos_image_job(img).size());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
