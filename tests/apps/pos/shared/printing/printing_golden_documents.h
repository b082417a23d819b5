// The tickets kept as golden byte streams in golden/, each with the text the independent
// decoder reads from it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"
#include "tests/apps/pos/shared/printing/qr_raster.h"

namespace pos::test {

// Builds the sample tickets, each with a name, a paper width in millimetres and a block document.
// goldenTickets() gathers them: two test pages come from the encoder, the kitchen ticket goes
// through the payload decoder, and the receipt and the mixed-script ticket are put together from
// the small block builders. The clock, texts and URLs are constants, so a run gives the same
// documents as the one before, which a comparison of bytes depends on.
struct GoldenTicket {
  QString name;
  int paperWidthMm;
  ESCPOSPrinterDocument document;
};

// POS_PRINTING_GOLDEN_DIR has to be defined as a string literal by the build, because
// QStringLiteral takes nothing else. A target that includes this header without it does not
// compile.
inline QString goldenDir() { return QStringLiteral(POS_PRINTING_GOLDEN_DIR); }

// A fixed local time for the test pages.
inline ESCPOSPrintJobEncoder goldenEncoder() {
  // No time zone is given, so this is local time and the clock digits are the same on machines in
  // different zones. Hour, minute and second are single digits, so a lost leading zero shows
  // wherever the encoder prints them.
  return ESCPOSPrintJobEncoder([] { return QDateTime(QDate(2025, 3, 14), QTime(9, 5, 3, 250)); });
}

inline ESCPOSPrinterDocument goldenKitchenTicket() {
  POSLocalQueueTask task;
  task.type = POSLocalQueueType::printJob;
  task.entityType = "print_job";
  task.entityId = "9001";
  // The items spell the same facts in two ways: `quantity` and `qty`, `specs` and `options`,
  // `note` and `kitchen_note`. Two of them point to parent item 71, though no item in the payload
  // carries that id.
  task.payloadJson = QString::fromUtf8(R"({"payload":{
    "job_type":"Kitchen ticket","display_number_text":"A12","order_no":"#5531",
    "template_config":{"title_align":"center","font_size":"large","show_footer_note":true,
                       "footer_text":"Fire when ready"},
    "items":[
      {"name":"Lunch menu","quantity":2,"specs":["Medium rare"],"note":"Allergy: nuts"},
      {"name":"Patatas bravas","parent_order_item_id":71,"combo_group_name":"Side","qty":2,
       "options":["Extra sauce","No parsley"],"kitchen_note":"Sauce on the side"},
      {"name":"Lemonade","parent_order_item_id":71,"combo_group_name":"Drink","quantity":2},
      {"name":"Espresso","quantity":1,"note":"After the mains, please - table will call the waiter when ready"}
    ]}})");
  // The blocks come from the decoder and not from the builders below, so a change in how it reads
  // a payload changes this ticket too.
  return ESCPOSPrintPayloadDecoder::documentFromTask(task);
}

inline ESCPOSDocumentBlock goldenText(const QString& text, ESCPOSAlign align, ESCPOSFontSize size,
                                      bool bold = false) {
  // Designated initialisers must follow the order in which ESCPOSDocumentBlock declares its
  // fields; reordering them there stops these builders from compiling.
  return {.type = "text", .text = text, .align = align, .size = size, .bold = bold};
}

inline ESCPOSDocumentBlock goldenKeyValue(const QString& left, const QString& right,
                                          bool bold = false,
                                          ESCPOSFontSize size = ESCPOSFontSize::normal) {
  // The parameters put bold before size, the other way round from goldenText, so a bold row of
  // normal size needs only three arguments.
  return {.type = "key_value", .left = left, .right = right, .size = size, .bold = bold};
}

inline ESCPOSDocumentBlock goldenItem(const QString& quantity, const QString& name,
                                      const QString& price, QStringList details = {}) {
  // The three widths add up to 100 (15 + 60 + 25), and only the price is aligned to the right.
  return {.type = "item",
          .columns = {{.text = quantity, .width = 15},
                      {.text = name, .width = 60},
                      {.text = price, .width = 25, .align = ESCPOSAlign::right}},
          .details = std::move(details)};
}

inline ESCPOSDocumentBlock goldenSeparator(const char* style) {
  // The style travels in the block's `text` field. The receipt passes both "solid" and "Solid", so
  // the case of the letters is part of what the golden bytes cover.
  return {.type = "separator", .text = style};
}

inline const char* kGoldenUrl = "https://quorvane.example/r/2025-0314-A12";
// Several characters here take more than one byte in UTF-8, so the QR data is longer in bytes than
// in characters, and a length counted in characters would be too small.
inline const char* kGoldenChineseQr = "订单 A12 · 谢谢光临 · Café — https://q.example/o/42";
inline const char* kGoldenRasterQr = "https://quorvane.example/receipt/A12?sig=7f3a";

inline ESCPOSPrinterDocument goldenReceipt() {
  // The 45 bytes of kGoldenRasterQr need a symbol of 33 modules at level M. With four quiet
  // modules on each side and 4 dots a module, the raster is (33 + 8) * 4 = 164 dots square, less
  // than the 200 dots given as the image width.
  ESCPOSDocumentBlock image{.type = "image",
                            .text = "Logo",
                            .align = ESCPOSAlign::center,
                            .imageUrl = "https://cdn.quorvane.example/logo.png",
                            .imageWidthDots = 200,
                            .rasterImage = qrRaster(QByteArray(kGoldenRasterQr), 4)};
  // The list ends with the awkward blocks: an image with a URL but neither raster nor text, an
  // image with text alone, an unknown block type and an empty text.
  return ESCPOSPrinterDocument{}.withBlocks({
      image,
      goldenText("Casa Quorvane", ESCPOSAlign::center, ESCPOSFontSize::xlarge, true),
      goldenText("Receipt", ESCPOSAlign::center, ESCPOSFontSize::large),
      goldenText("Calle Mayor 1, Madrid - open every day from noon", ESCPOSAlign::center,
                 ESCPOSFontSize::small),
      goldenSeparator("solid"),
      goldenKeyValue("Store order no.", "A12"),
      goldenKeyValue("Table", "Terrace 4"),
      goldenSeparator("dashed"),
      goldenItem("2x", "Lunch menu", "25.80",
                 {"Medium rare", "Side: Patatas bravas with extra sauce"}),
      goldenItem("1x", "Sparkling water", "2.40"),
      {.type = "columns",
       .bold = true,
       .columns = {{.text = "Subtotal", .width = 70},
                   {.text = "28.20", .align = ESCPOSAlign::right}},
       .details = {"VAT 10% included"}},
      goldenSeparator("Solid"),
      goldenKeyValue("TOTAL", "28.20 EUR", true, ESCPOSFontSize::large),
      goldenKeyValue("Paid by card", "28.20"),
      {.type = "qr", .data = kGoldenUrl},
      {.type = "qr", .data = QString::fromUtf8(kGoldenChineseQr)},
      {.type = "image", .text = "", .imageUrl = "https://cdn.quorvane.example/missing.png"},
      {.type = "image", .text = "Thank you!", .align = ESCPOSAlign::center},
      {.type = "unknown", .text = "never printed"},
      goldenText("", ESCPOSAlign::left, ESCPOSFontSize::normal),
  });
}

inline ESCPOSPrinterDocument goldenMixedScripts() {
  // `u8("...")` below is a call of this lambda, not the literal prefix of the same name, so the
  // argument stays a plain char string and becomes a QString here.
  auto u8 = [](const char* text) { return QString::fromUtf8(text); };
  // Some single strings mix scripts, such as the total line with Cyrillic, Chinese and Latin, so a
  // change of character set can fall in the middle of a line.
  return ESCPOSPrinterDocument{}.withBlocks({
      goldenText(u8("Café Crème — Mañana"), ESCPOSAlign::center, ESCPOSFontSize::large, true),
      goldenText(u8("欢迎光临 · 北京烤鸭店"), ESCPOSAlign::center, ESCPOSFontSize::normal),
      goldenText(u8("Добро пожаловать в наш ресторан, приятного аппетита!"), ESCPOSAlign::left,
                 ESCPOSFontSize::normal),
      goldenSeparator("dashed"),
      goldenItem("1x", u8("Crème brûlée"), u8("6,50 €"), {u8("Façon maison, très légère")}),
      goldenItem("2x", u8("宫保鸡丁（微辣）"), u8("38,00 €"), {u8("少放花生，不要香菜")}),
      goldenItem("1x", u8("Борщ домашний"), u8("7,90 €"), {u8("Без чеснока")}),
      goldenItem("3x", u8("ΧΩΡΙΑΤΙΚΗ"), u8("27,00 €")),
      goldenSeparator("dashed"),
      goldenKeyValue(u8("Итого / 合计 / Total"), u8("79,40 €"), true),
      goldenKeyValue(u8("Straße & Größe: Ünïcödé"), "ok"),
      goldenText(u8("“Gracias” — 谢谢 — Спасибо…"), ESCPOSAlign::right, ESCPOSFontSize::normal),
  });
}

inline QList<GoldenTicket> goldenTickets() {
  const ESCPOSPrintJobEncoder encoder = goldenEncoder();
  // The number that ends each name repeats the paper width beside it, so the two have to change
  // together.
  return {
      {"test_page_58", 58, encoder.testPageDocument(58, "Counter 1")},
      {"test_page_80", 80, encoder.testPageDocument(80, QString::fromUtf8("Caja 2 · 收银台"))},
      {"kitchen_ticket_legacy_80", 80, goldenKitchenTicket()},
      {"structured_receipt_58", 58, goldenReceipt()},
      {"mixed_scripts_80", 80, goldenMixedScripts()},
  };
}

}  // namespace pos::test
