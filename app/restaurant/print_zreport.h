// The Z-report as formatted lines, one list for the screen and the paper so
// that both always say the same, its printed image and the print call.
#pragma once

#include "core/records.h"
#include "printing/receipt_render.h"
#include "printing/transport.h"

#include <QImage>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavelo {

class Ctx;
class I18n;

struct ZLine {
  std::string style;  // shop, title, meta, headline, section, row, empty
  std::string text;
};

// The report's lines: the shop (when named), the title, the subtitle with the
// date (digits in the language), then the figures and sections, or the none
// line when the report is empty.
std::vector<ZLine> zreport_lines(const Json& data, const I18n& i18n, const std::string& shop_name,
                                 const std::string& date_str);

QImage render_zreport(const Json& data, const std::string& shop_name = {}, const std::string& date_str = {},
                      std::string_view lang = "bn", const Json& paper_mm = 58, PenTrace* trace = nullptr);

// Renders (on this thread) with the shop's name and the paper of the
// settings and prints on the receipt printer in the background; `on_done`
// runs on this thread with the outcome unless `context` is gone by then.
void print_zreport(Ctx& ctx, const Json& data, const std::string& date_str, QObject* context,
                   std::function<void(bool ok, const std::string& error)> on_done = {});

}  // namespace kavelo
