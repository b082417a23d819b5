// ESC/POS encoding: a 60-line structured ticket in mixed scripts (target: median under
// 1 ms), and the first use of the printer's GBK table.
#include <benchmark/benchmark.h>

#include <QString>

#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"
#include "apps/pos/shared/printing/data/escpos_printer_tables.h"
#include "apps/pos/shared/printing/data/escpos_printer_text_codec.h"

namespace {

using namespace pos;

ESCPOSPrinterDocument sixtyLineTicket() {
  // Accented Latin, Chinese, Cyrillic and plain ASCII names take turns by `i % 5`, so the 26 items
  // use the first name six times and the others five, and no single script dominates the timing.
  const QString names[] = {QString::fromUtf8("Crème brûlée maison"),
                           QString::fromUtf8("宫保鸡丁（微辣）"),
                           QString::fromUtf8("Борщ домашний"), QStringLiteral("Cheeseburger"),
                           QString::fromUtf8("Café con leche — grande")};
  QList<ESCPOSDocumentBlock> blocks;
  blocks.append({.type = "text",
                 .text = "Casa Quorvane",
                 .align = ESCPOSAlign::center,
                 .size = ESCPOSFontSize::large,
                 .bold = true});
  blocks.append(ESCPOSDocumentBlock{.type = "separator", .text = "solid"});
  // Starts at 2 for the heading and the separator already appended. The count is kept by hand, so
  // a block added above or a further detail line in the items has to be reflected here.
  int lines = 2;
  for (int i = 0; lines < 54; ++i) {  // 26 items of two lines; 60 lines with the rest
    // The column widths add up to 100. Quantities cycle from 1x to 3x and prices run from 3,50 to
    // 28,50, while the detail line mixes two scripts within one string.
    blocks.append({.type = "item",
                   .columns = {{.text = QStringLiteral("%1x").arg(i % 3 + 1), .width = 15},
                               {.text = names[i % 5], .width = 60},
                               {.text = QString::fromUtf8("%1,50 €").arg(i + 3),
                                .width = 25,
                                .align = ESCPOSAlign::right}},
                   .details = {QString::fromUtf8("sin cebolla, 少辣")}});
    lines += 2;
  }
  blocks.append(ESCPOSDocumentBlock{.type = "separator", .text = "dashed"});
  blocks.append({.type = "key_value",
                 .left = QString::fromUtf8("Итого / 合计 / Total"),
                 .right = QString::fromUtf8("184,00 €"),
                 .bold = true});
  blocks.append(
      ESCPOSDocumentBlock{.type = "qr", .data = "https://quorvane.example/r/2025-0314-A12"});
  blocks.append({.type = "text",
                 .text = QString::fromUtf8("¡Gracias! 谢谢光临"),
                 .align = ESCPOSAlign::center});
  return ESCPOSPrinterDocument{}.withBlocks(blocks);
}

void BM_EncodeSixtyLineTicket(benchmark::State& state) {
  const ESCPOSPrinterDocument ticket = sixtyLineTicket();
  const ESCPOSPrintJobEncoder encoder;
  // The result is dropped on purpose: without this call the first timed iteration would also carry
  // the cost of building the table.
  encoder.encodeDocument(ticket, 80);  // the table is built once per process
  for (auto _ : state) benchmark::DoNotOptimize(encoder.encodeDocument(ticket, 80));
}
// Only the aggregates over the ten repetitions are printed, among them the median that the target
// refers to; in this unit the target reads as 1000.
BENCHMARK(BM_EncodeSixtyLineTicket)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Calls the decoding function directly rather than through the encoder, so each iteration repeats
// the whole decode instead of finding a table that is already built.
void BM_FirstUseGbkTableDecode(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(detail::decodePrinterGbkTable(printer_tables::kGbkTableBase64));
}
BENCHMARK(BM_FirstUseGbkTableDecode)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
