/*
 * Turns the JSON payload of a queued print task into a printer document. The payload is unwrapped
 * and an order reference picked from it; then a usable list of blocks is taken, and otherwise the
 * document is put together from the older title, line and item fields. Both ways use the reference
 * to replace order numbers of the form "#12" and drop known reason codes, except in a fiscal
 * receipt, whose block texts stay as written. Missing or wrongly typed members read as empty
 * values, and a thrown exception ends in a minimal ticket.
 */
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/printing/data/escpos_json_text.h"

namespace pos {

namespace {

using Json = nlohmann::ordered_json;

// The order reference a guest can see, printed as "label: value".
struct VisibleOrderReference {
  QString label;
  QString value;
  QString asLine() const { return label + QStringLiteral(": ") + value; }
};
using Reference = std::optional<VisibleOrderReference>;

// One static null lets the lookups below return references even when nothing is found. Otherwise
// they point into the payload, which must outlive them.
const Json& nullJson() {
  static const Json value;
  return value;
}

// The member's value; null when the object lacks it or is not an object.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return nullJson();
  const auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

QString textValue(const Json& value) {
  if (value.is_string()) return posTrim(escposJsonText(value));
  return escposJsonText(value);
}

// Blank strings and values of other types are passed over, while a number is taken at once. With
// "title" blank and "job_type" set to "kitchen", the result is "kitchen".
std::optional<QString> firstText(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const Json& value = member(map, key);
    if (value.is_string()) {
      const QString text = posTrim(escposJsonText(value));
      if (!text.isEmpty()) return text;
    } else if (value.is_number()) {
      return escposJsonText(value);
    }
  }
  return std::nullopt;
}

// Accepts the loose spellings a payload may carry: " Yes ", "1" and any number but 0 are true,
// while words outside the list, null, lists and objects are false.
bool boolValue(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const QString word = posTrim(escposJsonText(value)).toLower();
    return word == QLatin1String("true") || word == QLatin1String("1") ||
           word == QLatin1String("yes");
  }
  return false;
}

QStringList stringList(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    // Numbers in the list are skipped, not converted.
    if (!element.is_string()) continue;
    const QString text = posTrim(escposJsonText(element));
    if (!text.isEmpty()) out.append(text);
  }
  return out;
}

// The integer part of a number, clamped to int; 0 for anything else.
int integerPart(const Json& value) {
  if (value.is_number_integer()) {
    // Unsigned values are read as such first: one above the signed 64-bit range would turn
    // negative if read as qint64.
    if (value.is_number_unsigned())
      return static_cast<int>(
          std::min<quint64>(value.get<quint64>(), std::numeric_limits<int>::max()));
    return static_cast<int>(std::clamp<qint64>(value.get<qint64>(), std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
  }
  if (value.is_number_float()) {
    const double truncated = std::trunc(value.get<double>());
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // 33.9 gives 33.
    return static_cast<int>(std::clamp(truncated, double(std::numeric_limits<int>::min()),
                                       double(std::numeric_limits<int>::max())));
  }
  return 0;
}

bool presentNotNull(const Json& value) { return !value.is_null(); }

// The first of the keys whose value is present and not null; null when none.
const Json& firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  // Unlike firstText, this does not look at the type or at blank text: an empty "name" is returned
  // and "item_name" is not tried.
  for (const char* key : keys) {
    const Json& value = member(map, key);
    if (presentNotNull(value)) return value;
  }
  return nullJson();
}

// \s is Unicode white space (U+3000 too); digits are ASCII only.
constexpr auto kUnicode = QRegularExpression::UseUnicodePropertiesOption;

// Matches a whole text made of one or more numbers with a hash, such as "#12" or "#12, #13". "A12"
// and "#12 B" do not match.
const QRegularExpression& internalOrderValuePattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("#[0-9]+(?:\\s*,\\s*#[0-9]+)*")),
      kUnicode);
  return pattern;
}

// Matches a label, an ASCII or full-width colon and such numbers, as in "Order: #12, #13". The
// label group is lazy, so spaces before the colon stay out of it and it can be compared as
// captured.
const QRegularExpression& labelledInternalOrderPattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(
          QStringLiteral("(.*?)\\s*[:\uFF1A]\\s*(#[0-9]+(?:\\s*,\\s*#[0-9]+)*)")),
      kUnicode);
  return pattern;
}

// Takes one word after the label's colon, so "Reason: order_accepted" captures "order_accepted",
// while a sentence after the colon does not match.
const QRegularExpression& labelledReasonPattern() {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[^:\uFF1A]+[:\uFF1A]\\s*(\\S+)\\s*")),
      kUnicode);
  return pattern;
}

const QRegularExpression& trailingColonPattern() {
  static const QRegularExpression pattern(QStringLiteral("[:\uFF1A]\\s*\\z"), kUnicode);
  return pattern;
}

bool isInternalOrderValue(const QString& text) {
  return internalOrderValuePattern().match(posTrim(text)).hasMatch();
}

// The codes are compared exactly, case included, so text that merely contains one is kept.
bool isReasonCode(const QString& text) {
  static const QSet<QString> codes = {
      QStringLiteral("customer_order_create"), QStringLiteral("pos_order_create"),
      QStringLiteral("order_accepted"), QStringLiteral("customer_add_items")};
  return codes.contains(text);
}

// Expects text that is already trimmed, as the bare code is compared first without trimming.
bool isReasonLine(const QString& trimmed) {
  if (isReasonCode(trimmed)) return true;
  const auto match = labelledReasonPattern().match(trimmed);
  return match.hasMatch() && isReasonCode(match.captured(1));
}

bool isLegacyOrderLabel(const QString& label) {
  // Built once, on first use. The entries are compared with a label in lower case and without its
  // colon, so a new one has to be written that way to be found.
  static const QSet<QString> labels = [] {
    QSet<QString> set;
    for (const char* text : {"رقم طلب المتجر",
                             "núm. comanda local",
                             "číslo objednávky provozovny",
                             "butiksordrenr.",
                             "filial-bestellnr.",
                             "αρ. παραγγελίας καταστήματος",
                             "store order no.",
                             "n.º pedido local",
                             "toimipaikan tilausnumero",
                             "n° de commande locale",
                             "स्टोर ऑर्डर संख्या",
                             "n. ordine locale",
                             "店内注文番号",
                             "매장 주문 번호",
                             "vestigingsbestelnr.",
                             "butikkordrenr.",
                             "nr zamówienia lokalu",
                             "n.º do pedido local",
                             "nr. comandă locală",
                             "номер заказа заведения",
                             "butiksordernr.",
                             "เลขที่คำสั่งซื้อหน้าร้าน",
                             "işletme sipariş no.",
                             "номер замовлення закладу",
                             "店内单号",
                             "店內單號",
                             "الطلب",
                             "comanda",
                             "objednávka",
                             "bestilling",
                             "bestellung",
                             "παραγγελία",
                             "order",
                             "pedido",
                             "tilaus",
                             "commande",
                             "ऑर्डर",
                             "ordine",
                             "注文",
                             "주문",
                             "zamówienie",
                             "comandă",
                             "заказ",
                             "beställning",
                             "คำสั่งซื้อ",
                             "sipariş",
                             "замовлення",
                             "订单",
                             "訂單"})
      set.insert(QString::fromUtf8(text));
    return set;
  }();
  // Brings the label into the form of the entries: " Order: " becomes "order:" and then "order".
  QString key = posTrim(label).toLower();
  const auto colon = trailingColonPattern().match(key);
  if (colon.hasMatch()) key.truncate(colon.capturedStart());
  return labels.contains(key);
}

QString referenceLineOrEmpty(const Reference& reference) {
  return reference ? reference->asLine() : QString();
}

// An empty result tells the caller to drop the line. With the reference "Store order no." and
// "A7", "Order: #12" becomes "Store order no.: A7"; without a reference it is dropped. "Table:
// #12" stays, because its label is not in the list.
QString sanitizeLegacyOrderLine(const QString& line, const Reference& reference) {
  const QString trimmed = posTrim(line);
  if (isReasonLine(trimmed)) return {};
  if (internalOrderValuePattern().match(trimmed).hasMatch()) return referenceLineOrEmpty(reference);
  const auto labelled = labelledInternalOrderPattern().match(trimmed);
  if (labelled.hasMatch() && isLegacyOrderLabel(labelled.captured(1)))
    return referenceLineOrEmpty(reference);
  // The line as given and not the trimmed one, so that ordinary lines keep their indentation.
  return line;
}

Json decodePayload(const QString& payloadJson) {
  auto parsed = posParseJson(payloadJson.toUtf8());
  // Text that is not a JSON object counts as an empty payload, which leads to a ticket with
  // default texts and not to an error.
  if (!parsed || !parsed->is_object()) return Json::object();
  const Json& inner = member(*parsed, "payload");
  // Returned as a copy, because inner points into parsed, which ends with this function.
  if (inner.is_object()) return inner;
  return std::move(*parsed);
}

// The display number comes before the order number, and a value such as "#12" does not count for
// either. With "#12" as display number and "S-1009" as order number, the result is "System order
// no.: S-1009". Without a result, lines that show an internal number are dropped and not replaced.
Reference visibleOrderReference(const Json& payload) {
  if (const auto display = firstText(payload, {"display_number_text"});
      display && !isInternalOrderValue(*display))
    return VisibleOrderReference{QStringLiteral("Store order no."), *display};
  if (const auto orderNo = firstText(payload, {"order_no"});
      orderNo && !isInternalOrderValue(*orderNo))
    return VisibleOrderReference{QStringLiteral("System order no."), *orderNo};
  return std::nullopt;
}

QList<ESCPOSDocumentColumn> columnsOf(const Json& value) {
  QList<ESCPOSDocumentColumn> columns;
  if (!value.is_array()) return columns;
  for (const Json& element : value) {
    // Entries that are not objects are skipped, which moves later columns up. Widths are
    // percentages of the line, as columnLines reads them.
    if (!element.is_object()) continue;
    columns.append({.text = textValue(member(element, "text")),
                    .width = integerPart(member(element, "width")),
                    .align = escposAlignFromValue(member(element, "align")),
                    .bold = boolValue(member(element, "bold"))});
  }
  return columns;
}

std::optional<ESCPOSPrinterDocument> structuredDocument(const Json& document,
                                                        const Reference& reference) {
  const Json& blocksValue = member(document, "blocks");
  // No result sends the caller on to the legacy fields.
  if (!blocksValue.is_array() || blocksValue.empty()) return std::nullopt;
  // A legal receipt reaches the paper block for block, its texts as written: none of the
  // server tickets' clean-ups apply to it.
  const Json& kind = member(document, "kind");
  const bool fiscalReceipt =
      kind.is_string() && kind.get_ref<const std::string&>() == "fiscal_receipt";
  // Strings of a fiscal receipt keep their leading and trailing spaces; other values and other
  // documents go through textValue.
  const auto blockText = [fiscalReceipt](const Json& value) {
    return fiscalReceipt && value.is_string() ? escposJsonText(value) : textValue(value);
  };
  QList<ESCPOSDocumentBlock> blocks;
  for (const Json& element : blocksValue) {
    if (!element.is_object()) continue;
    ESCPOSDocumentBlock block;
    block.type = textValue(member(element, "type"));
    block.text = blockText(member(element, "text"));
    block.left = blockText(member(element, "left"));
    block.right = blockText(member(element, "right"));
    if (fiscalReceipt) {
      // kept as it stands
    } else if (block.type == QLatin1String("key_value")) {
      const QString right = posTrim(block.right);
      // Drops the whole row, label included, when its value is a reason code.
      if (isReasonCode(right)) continue;
      // Both halves must match, so a row such as "Table" with "#12" is left alone.
      if (isLegacyOrderLabel(block.left) && isInternalOrderValue(right)) {
        // Without a reference the row is left out, so the internal number does not reach the
        // paper.
        if (!reference) continue;
        block.left = reference->label;
        block.right = reference->value;
      }
    } else if (block.type == QLatin1String("text")) {
      block.text = sanitizeLegacyOrderLine(block.text, reference);
      // Covers lines dropped by the clean-up as well as blocks that had no text to begin with; a
      // fiscal receipt keeps its empty text blocks.
      if (block.text.isEmpty()) continue;
    }
    block.columns = columnsOf(member(element, "columns"));
    block.align = escposAlignFromValue(member(element, "align"));
    block.size = escposFontSizeFromValue(member(element, "size"));
    block.bold = boolValue(member(element, "bold"));
    block.details = stringList(member(element, "details"));
    block.data = blockText(member(element, "data"));
    block.imageUrl = textValue(member(element, "image_url"));
    block.imageWidthDots = integerPart(member(element, "image_width_dots"));
    blocks.append(std::move(block));
  }
  // When the clean-up has removed all blocks, the legacy fields get their chance, so that no blank
  // ticket is printed.
  if (blocks.isEmpty()) return std::nullopt;
  ESCPOSPrinterDocument out;
  out.blocks = std::move(blocks);
  return out;
}

// A number in its usual decimal form, a text unchanged.
QString plainText(const Json& value) {
  // Lists and objects are shown as compact JSON, where escposJsonText would give an empty text.
  if (value.is_array() || value.is_object()) return QString::fromStdString(posCompactJson(value));
  return escposJsonText(value);
}

// Writes a main item as "2x Noodles" and a child as "  - Drink: 1x Tea", with the group name if
// there is one. Options and notes are indented two spaces deeper for a child. These leading spaces
// are the only sign of the nesting, so later steps have to keep them.
QStringList itemsAsLines(const Json& items) {
  QStringList lines;
  if (!items.is_array()) return lines;
  for (const Json& item : items) {
    if (!item.is_object()) continue;
    const Json& name = firstPresent(item, {"name", "item_name", "menu_item_name"});
    const Json& quantityValue = firstPresent(item, {"quantity", "qty"});
    // A missing quantity counts as one; a given one is printed as it is, zero included.
    const QString quantity =
        quantityValue.is_null() ? QStringLiteral("1") : plainText(quantityValue);
    const Json& parent = member(item, "parent_order_item_id");
    // Only a number above zero marks a child; a parent id sent as a string leaves the item a main
    // one.
    const bool child = parent.is_number() && parent.get<double>() > 0;
    const QString group = textValue(member(item, "combo_group_name"));
    // Without a usable name the quantity line is left out, but the options and the note are still
    // printed.
    if (name.is_string()) {
      const QString trimmedName = posTrim(escposJsonText(name));
      if (!trimmedName.isEmpty()) {
        if (child) {
          lines.append(QStringLiteral("  - ") + (group.isEmpty() ? QString() : group + ": ") +
                       quantity + QStringLiteral("x ") + trimmedName);
        } else {
          lines.append(quantity + QStringLiteral("x ") + trimmedName);
        }
      }
    }
    // "options" is read only when "specs" is absent or null.
    const Json& options = firstPresent(item, {"specs", "options"});
    if (options.is_array()) {
      for (const Json& option : options) {
        if (!option.is_string()) continue;
        const QString text = posTrim(escposJsonText(option));
        if (!text.isEmpty())
          lines.append((child ? QStringLiteral("    - ") : QStringLiteral("  - ")) + text);
      }
    }
    const Json& note = firstPresent(item, {"note", "kitchen_note"});
    if (note.is_string()) {
      const QString text = posTrim(escposJsonText(note));
      if (!text.isEmpty())
        lines.append((child ? QStringLiteral("    * ") : QStringLiteral("  * ")) + text);
    }
  }
  return lines;
}

ESCPOSPrinterDocument legacyDocument(const Json& payload, const Reference& reference,
                                     const QString& entityId) {
  const Json& templateValue = member(payload, "template_config");
  // Without a template the config is null, and the lookups below then give null for each setting.
  const Json& config = templateValue.is_object() ? templateValue : nullJson();

  ESCPOSPrinterDocument document;
  // Falls back step by step to the job type and the job number, so the ticket gets a title even
  // from an empty payload.
  document.title = firstText(payload, {"title", "ticket_title", "job_type", "print_job_no"})
                       .value_or(QStringLiteral("Quorvane ticket"));

  QString subtitle;
  // A given subtitle wins over the order reference, and that over the table name.
  if (const auto given = firstText(payload, {"subtitle"})) {
    subtitle = *given;
  } else if (reference) {
    subtitle = reference->value;
  } else if (const auto table = firstText(payload, {"table_name"})) {
    subtitle = *table;
  }
  // Applies to a subtitle from any of these sources: "#12" gives way to the reference's value, or
  // to nothing.
  if (isInternalOrderValue(subtitle)) subtitle = reference ? reference->value : QString();
  document.subtitle = subtitle;

  for (const QString& line : stringList(member(payload, "lines"))) {
    const QString sanitized = sanitizeLegacyOrderLine(line, reference);
    if (!sanitized.isEmpty()) document.lines.append(sanitized);
  }
  // The items are read only when no usable line is left, so a payload with both does not print its
  // content twice.
  if (document.lines.isEmpty()) document.lines = itemsAsLines(member(payload, "items"));
  // Last resort: the few facts that tell staff which order and station the ticket belongs to.
  if (document.lines.isEmpty()) {
    if (reference) document.lines.append(reference->asLine());
    if (const auto pickup = firstText(payload, {"pickup_code"});
        pickup && !isInternalOrderValue(*pickup))
      document.lines.append(QStringLiteral("Pickup code: ") + *pickup);
    if (const auto table = firstText(payload, {"table_name", "table_code"}))
      document.lines.append(QStringLiteral("Table: ") + *table);
    if (const auto station = firstText(payload, {"print_station_name", "station_name"}))
      document.lines.append(QStringLiteral("Station: ") + *station);
    // Added without a condition, so the body is not empty even when the payload holds nothing.
    document.lines.append(QStringLiteral("Print job: ") + entityId);
  }

  document.titleAlign = escposAlignFromValue(member(config, "title_align"));
  document.fontSize = escposFontSizeFromValue(member(config, "font_size"));
  // The footer needs the switch as well as the text; a text without the switch is not printed.
  if (boolValue(member(config, "show_footer_note")))
    document.footerText = textValue(member(config, "footer_text"));
  return document;
}

}  // namespace

ESCPOSPrinterDocument ESCPOSPrintPayloadDecoder::documentFromTask(const POSLocalQueueTask& task) {
  // Nothing here may throw: a print never fails on its payload's shape.
  try {
    // Has to live until the document is built, since the values read below are references into it.
    const Json payload = decodePayload(task.payloadJson);
    const Reference reference = visibleOrderReference(payload);
    if (auto structured = structuredDocument(member(payload, "document"), reference))
      return std::move(*structured);
    return legacyDocument(payload, reference, task.entityId);
  } catch (const std::exception&) {
    // Uses the task's id and nothing from the payload, so whatever made the payload fail cannot
    // fail here again.
    ESCPOSPrinterDocument fallback;
    fallback.title = QStringLiteral("Quorvane ticket");
    fallback.lines = {QStringLiteral("Print job: ") + task.entityId};
    return fallback;
  }
}

}  // namespace pos
