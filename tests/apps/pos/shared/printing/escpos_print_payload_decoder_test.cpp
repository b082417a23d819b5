/*
 * Feeds JSON payload strings through the print payload decoder and compares the documents that
 * come out with expected ones. The parameterised suite walks a table of cases: decode wraps a
 * payload in a print job task, while legacy, block, keyValue and structured build the other side
 * of the comparison. Two separate tests cover how order labels are matched across languages and
 * which digits count as an order reference. The cases share nothing but constant data, so their
 * order does not matter.
 */
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"

#include <gtest/gtest.h>

#include "tests/apps/pos/shared/printing/printing_test_support.h"

namespace pos {
namespace {

// The entity id matters because it can show up in the result: a payload without usable lines,
// items or blocks, or one that is no JSON object at all, ends in the line "Print job: 42".
// Malformed JSON is thus expected to give a document and not an exception.
ESCPOSPrinterDocument decode(const char* payload, const QString& entityId = "42") {
  POSLocalQueueTask task;
  task.type = POSLocalQueueType::printJob;
  task.entityType = "print_job";
  task.entityId = entityId;
  task.payloadJson = QString::fromUtf8(payload);
  return ESCPOSPrintPayloadDecoder::documentFromTask(task);
}

ESCPOSPrinterDocument legacy(const char* title, const char* subtitle, QStringList lines,
                             const char* footer = "") {
  ESCPOSPrinterDocument document;
  document.title = QString::fromUtf8(title);
  document.subtitle = QString::fromUtf8(subtitle);
  // The expected lines passed in are ASCII, which this round trip leaves unchanged. Text beyond
  // Latin-1 would not survive it, so compare such lines with u8Lines directly.
  for (QString& line : lines) line = QString::fromUtf8(line.toLatin1());
  document.lines = lines;
  document.footerText = QString::fromUtf8(footer);
  return document;
}

QStringList u8Lines(std::initializer_list<const char*> lines) {
  QStringList out;
  for (const char* line : lines) out.append(QString::fromUtf8(line));
  return out;
}

// Center is what the decoder yields for a block that names no alignment. The other fields keep
// their defaults, so equality also catches a field that was filled by mistake.
ESCPOSDocumentBlock block(const char* type, const char* text = "") {
  return {.type = type, .text = QString::fromUtf8(text), .align = ESCPOSAlign::center};
}

// Rows with an order label are rewritten: "Order：" with "#12, #13" and display number A12 becomes
// "Store order no." with "A12". "Table" with "#4" stays, because the label decides and not the
// value alone. A document of kind fiscal_receipt skips this rewriting and even keeps the spaces
// around its values.
ESCPOSDocumentBlock keyValue(const QString& left, const QString& right) {
  return {.type = "key_value", .left = left, .right = right, .align = ESCPOSAlign::center};
}

ESCPOSPrinterDocument structured(QList<ESCPOSDocumentBlock> blocks) {
  return ESCPOSPrinterDocument{}.withBlocks(std::move(blocks));
}

struct DecodeCase {
  const char* name;
  const char* payload;
  ESCPOSPrinterDocument expected;
};

class PrintPayloadDecoding : public ::testing::TestWithParam<DecodeCase> {};

// An object under "payload" replaces the outer object entirely: in innerPayloadOnly the outer
// blocks and footer have no effect. A string under that key is passed over and the outer fields
// count.
TEST_P(PrintPayloadDecoding, GivesTheDocument) {
  EXPECT_EQ(decode(GetParam().payload), GetParam().expected);
}

// Quantity falls from quantity to qty to 1, so a null quantity with qty 2 gives "2x Cola" and
// neither gives "1x Rice". A numeric parent id, even 0.5, makes an item an indented child, while
// the string "7" leaves it at top level. A blank name drops the name row but keeps options and
// notes. A line that is just an internal reference such as "#12" is replaced by the order number
// when there is one and dropped otherwise.
const DecodeCase kCases[] = {
    {"notJson", "{oops", legacy("Quorvane ticket", "", {"Print job: 42"})},
    {"array", "[1,2]", legacy("Quorvane ticket", "", {"Print job: 42"})},
    {"emptyObject", "{}", legacy("Quorvane ticket", "", {"Print job: 42"})},
    {"fallbackLines",
     R"({"job_type":"kitchen","display_number_text":"A12","pickup_code":"#77","table_code":7,
         "station_name":"Grill"})",
     legacy("kitchen", "A12",
            {"Store order no.: A12", "Table: 7", "Station: Grill", "Print job: 42"})},
    {"titleOrderAndNumbers",
     R"({"title":"  ","ticket_title":false,"job_type":12.0,"print_job_no":"P-1","lines":["x"]})",
     legacy("12.0", "", {"x"})},
    {"innerPayloadOnly",
     R"({"payload":{"title":"Inner","lines":["a"]},"document":{"blocks":[{"type":"text","text":"outer"}]},
         "template_config":{"show_footer_note":true,"footer_text":"outer"}})",
     legacy("Inner", "", {"a"})},
    {"payloadNotObjectIgnored", R"({"payload":"x","title":"Outer","lines":["a"]})",
     legacy("Outer", "", {"a"})},
    {"internalDisplayNumberUsesOrderNo",
     R"({"display_number_text":"#12","order_no":"ORD-9","lines":["#12"]})",
     legacy("Quorvane ticket", "ORD-9", {"System order no.: ORD-9"})},
    {"subtitleInternalWithoutReference", R"({"subtitle":"#5, #6","lines":["a"]})",
     legacy("Quorvane ticket", "", {"a"})},
    {"subtitleFromTable", R"({"table_name":"Terrace 4","lines":["a"]})",
     legacy("Quorvane ticket", "Terrace 4", {"a"})},
    {"labelledOrderLines",
     R"({"order_no":"ORD-9","lines":["订单：#12","Order: #3, #4","Order: #3 extra","Pedido #3",
         "Note: pos_order_create","customer_add_items","Reason: order_accepted now","  keep  "]})",
     legacy("Quorvane ticket", "ORD-9",
            u8Lines({"System order no.: ORD-9", "System order no.: ORD-9", "Order: #3 extra",
                     "Pedido #3", "Reason: order_accepted now", "keep"}))},
    {"orderLineDroppedWithoutReference", R"({"lines":["Store order no.: #12","#1","kept"]})",
     legacy("Quorvane ticket", "", {"kept"})},
    {"blankAndReasonLinesFallToItems",
     R"({"lines":["  ","order_accepted"],"items":[{"name":"Soup","quantity":2.5},{"qty":"3","item_name":"Tea"},
         {"name":" Rice "}]})",
     legacy("Quorvane ticket", "", {"2.5x Soup", "3x Tea", "1x Rice"})},
    {"itemsWithChildrenOptionsAndNotes",
     R"({"items":[{"name":"Menu","qty":1,"specs":["Large"," ",3],"note":"no ice"},
         {"name":"Fries","parent_order_item_id":5,"combo_group_name":"Side","options":["Salt"],
          "kitchen_note":"crispy"},
         {"name":"Cola","parent_order_item_id":0.5,"quantity":null,"qty":2},
         {"name":"  ","item_name":"Ignored","specs":null,"options":["Only option"],"note":null,
          "kitchen_note":"Only note"},
         {"menu_item_name":"Plain","parent_order_item_id":"7"}, "junk"]})",
     legacy("Quorvane ticket", "",
            {"1x Menu", "  - Large", "  * no ice", "  - Side: 1x Fries", "    - Salt",
             "    * crispy", "  - 2x Cola", "  - Only option", "  * Only note", "1x Plain"})},
    {"templateConfig",
     R"({"lines":["a"],"template_config":{"title_align":"LEFT","font_size":"xlarge",
         "show_footer_note":" YES ","footer_text":"  Thanks  "}})",
     [] {
       // The legacy helper has no parameters for alignment or font size, so they are patched in
       // afterwards. The flag " YES " counts as true despite its spaces and capitals, and the
       // footer text is trimmed. In the next two cases "no" suppresses the footer, while the
       // number 1 enables it.
       auto d = legacy("Quorvane ticket", "", {"a"}, "Thanks");
       d.titleAlign = ESCPOSAlign::left;
       d.fontSize = ESCPOSFontSize::xlarge;
       return d;
     }()},
    {"footerOff",
     R"({"lines":["a"],"template_config":{"show_footer_note":"no","footer_text":"x"}})",
     legacy("Quorvane ticket", "", {"a"})},
    {"footerByNumber",
     R"({"lines":["a"],"template_config":{"show_footer_note":1,"footer_text":7}})",
     legacy("Quorvane ticket", "", {"a"}, "7")},
    {"structuredBlocks",
     R"({"title":"ignored","document":{"blocks":[
         {"type":" text ","text":" Hello ","align":"right","size":"LARGE","bold":"true"},
         {"type":"columns","columns":[{"text":"2x","width":33.9,"align":"left","bold":1},
           {"text":"Soup","width":"50"},"junk"],"details":["  no salt ",4,""]},
         {"type":"qr","data":"https://q.example/o/1","image_width_dots":12.7},
         {"type":"image","image_url":" https://cdn.example/logo.png ","image_width_dots":384,"text":"Logo"},
         {"type":"mystery","left":5},
         "junk"]}})",
     structured({
         {.type = "text",
          .text = "Hello",
          .align = ESCPOSAlign::right,
          .size = ESCPOSFontSize::large,
          .bold = true},
         {.type = "columns",
          .align = ESCPOSAlign::center,
          .columns = {{.text = "2x", .width = 33, .align = ESCPOSAlign::left, .bold = true},
                      {.text = "Soup", .width = 0, .align = ESCPOSAlign::center}},
          .details = {"no salt"}},
         {.type = "qr",
          .align = ESCPOSAlign::center,
          .data = "https://q.example/o/1",
          .imageWidthDots = 12},
         {.type = "image",
          .text = "Logo",
          .align = ESCPOSAlign::center,
          .imageUrl = "https://cdn.example/logo.png",
          .imageWidthDots = 384},
         {.type = "mystery", .left = "5", .align = ESCPOSAlign::center},
     })},
    {"keyValueReferenceRows",
     R"({"display_number_text":"A12","document":{"blocks":[
         {"type":"key_value","left":"Order：","right":"#12, #13"},
         {"type":"key_value","left":"Reason","right":" customer_order_create "},
         {"type":"key_value","left":"Table","right":"#4"},
         {"type":"text","text":"Bestellung: #12"},
         {"type":"text","text":"pos_order_create"}]}})",
     structured({keyValue("Store order no.", "A12"), keyValue("Table", "#4"),
                 block("text", "Store order no.: A12")})},
    {"allBlocksDroppedFallsBack",
     R"({"title":"Kitchen","lines":["x"],"document":{"blocks":[
         {"type":"key_value","left":"Store order no.","right":"#12"},
         {"type":"key_value","left":"Why","right":"order_accepted"},
         {"type":"text","text":"  "}]}})",
     legacy("Kitchen", "", {"x"})},
    {"emptyBlocksFallsBack", R"({"document":{"blocks":[]},"lines":["x"]})",
     legacy("Quorvane ticket", "", {"x"})},
    // The same blocks in a fiscal receipt reach the paper as written.
    {"fiscalReceiptKeepsEveryBlock",
     R"({"display_number_text":"A12","document":{"kind":"fiscal_receipt","blocks":[
         {"type":"key_value","left":"Order：","right":"#12, #13"},
         {"type":"key_value","left":"Reason","right":" customer_order_create "},
         {"type":"text","text":"Bestellung: #12"},
         {"type":"text","text":"pos_order_create"},
         {"type":"text","text":""},
         {"type":"text","text":" Madrid · ES"},
         {"type":"qr","data":" q ","align":"center"}]}})",
     structured({keyValue(QString::fromUtf8("Order："), "#12, #13"),
                 keyValue("Reason", " customer_order_create "),
                 block("text", "Bestellung: #12"),
                 block("text", "pos_order_create"),
                 block("text"),
                 block("text", " Madrid · ES"),
                 {.type = "qr", .align = ESCPOSAlign::center, .data = " q "}})},
};

// The case name becomes part of the test name, so it must be unique in the table and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Payloads, PrintPayloadDecoding, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each payload has one labelled line with an internal reference and the order number N1, so a
// recognised label must turn the line into "System order no.: N1".
TEST(PrintPayloadDecoder, LabelsMatchAfterUnicodeLowerCasingAndTheirColon) {
  const char* payloads[] = {
      R"({"order_no":"N1","lines":["STORE ORDER NO.: #1"]})",
      R"({"order_no":"N1","lines":["НОМЕР ЗАКАЗА ЗАВЕДЕНИЯ : #1"]})",
      R"({"order_no":"N1","lines":["Αρ. παραγγελίας καταστήματος: #1"]})",
      R"({"order_no":"N1","lines":["Işletme sipariş no.\u3000：\u3000#1,\u3000#2"]})",
      R"({"order_no":"N1","lines":["İşletme sipariş no.: #1"]})",
  };
  // The dotted capital I lower-cases to i and a combining dot, so it names no label.
  const bool replaced[] = {true, true, true, true, false};
  // The index runs over both arrays, so a new payload needs its entry in replaced at the same
  // position.
  for (std::size_t i = 0; i < std::size(payloads); ++i) {
    const QStringList lines = decode(payloads[i]).lines;
    // The assertion has to stop the test here, as lines[0] below needs an element.
    ASSERT_EQ(lines.size(), 1) << payloads[i];
    EXPECT_EQ(lines[0] == "System order no.: N1", replaced[i]) << lines[0].toStdString();
  }
}

TEST(PrintPayloadDecoder, DigitsAreAsciiOnly) {
  // Arabic-Indic digits are not an internal order id.
  const auto document = decode(R"({"lines":["#١٢","Order: #١٢"]})");
  // With ASCII digits both lines would be dropped, since the payload has no order number to put in
  // their place.
  EXPECT_EQ(document.lines, u8Lines({"#١٢", "Order: #١٢"}));
}

}  // namespace
}  // namespace pos
