/*
 * Turns the service's order JSON into the records the orders page draws, and answers from them
 * which actions an order allows. OrderDetailData::fromMap builds on OrderSummary::fromMap, then
 * nests child items under their parents and reads batches, address and fiscal data. A summary
 * keeps a shared copy of the whole object, so refunds, open balance, price lines and bills are
 * worked out from it on request. The order_fields readers throw on wrong types, while the sums
 * over payments and bills pass over them.
 */
#include "apps/pos/features/orders/domain/order_records.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "apps/pos/features/orders/domain/order_json_fields.h"
#include "apps/pos/shared/format/pos_display_order_label.h"
#include "apps/pos/shared/format/pos_item_quantity.h"
#include "apps/pos/shared/format/pos_lenient_json.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/time/pos_iso8601.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

namespace pos {

namespace {

using nlohmann::ordered_json;
namespace fields = order_fields;

bool isOneOf(const QString& value, std::initializer_list<const char*> options) {
  for (const char* option : options)
    if (value == QLatin1String(option)) return true;
  return false;
}

}  // namespace

// The first place found wins: "T4" and "Terrace" give "T4 · Terrace", an equal code and name give
// the text once, a table_id of 7 alone gives "Table #7". Zero or a negative id counts as no table.
// The last resort, order_source, is returned untrimmed and may be empty.
QString posOrderContextFromMap(const ordered_json& order) {
  const QString code = posTrim(fields::text(order, "table_code"));
  const QString name = posTrim(fields::text(order, "table_name"));
  if (!code.isEmpty() && !name.isEmpty() && code != name)
    return code + QStringLiteral(" · ") + name;
  if (!code.isEmpty()) return code;
  if (!name.isEmpty()) return name;
  const qint64 tableId = fields::integer(order, "table_id");
  if (tableId > 0) return QStringLiteral("Table #") + QString::number(tableId);
  const QString pickup = posTrim(fields::text(order, "pickup_code"));
  if (!pickup.isEmpty()) return QStringLiteral("Pickup ") + pickup;
  return fields::text(order, "order_source");
}

OrderSummary OrderSummary::fromMap(const ordered_json& order, const QString& fallbackCurrency) {
  OrderSummary summary;
  summary.id = fields::integer(order, "id");
  summary.orderNo = fields::text(order, "order_no");
  summary.displayLabel = posDisplayOrderLabel(order);
  summary.orderType = fields::text(order, "order_type");
  summary.orderSource = fields::text(order, "order_source");
  summary.status = fields::text(order, "status");
  // The fallback covers an absent or null key; an empty text stays empty and matches none of the
  // status lists below.
  summary.paymentStatus = fields::text(order, "payment_status", QStringLiteral("unpaid"));
  summary.acceptanceMode = fields::text(order, "acceptance_mode");
  summary.contextLabel = posOrderContextFromMap(order);
  summary.currency = normalizeCurrencyCode(fields::text(order, "currency"), fallbackCurrency);
  summary.totalMinor = fields::integer(order, "total_minor");
  summary.itemCount = fields::integer(order, "item_count");
  const QString created = fields::text(order, "created_at");
  if (!created.isEmpty()) summary.createdAt = posParseIso8601(created);
  // A copy of the object, so the summary does not depend on the caller's JSON. Copies of the
  // summary share it, and const keeps one of them from changing it for the others.
  summary.raw = std::make_shared<const ordered_json>(order);
  return summary;
}

// A summary not built by fromMap has no raw object; the empty one lets the lookups below run and
// find nothing.
const ordered_json& OrderSummary::rawJson() const {
  static const ordered_json empty = ordered_json::object();
  return raw ? *raw : empty;
}

bool OrderSummary::needsAccept() const { return isOneOf(status, {"submitted", "pending"}); }

bool OrderSummary::paymentGated() const {
  return needsAccept() && acceptanceMode == QLatin1String("auto_paid") &&
         isOneOf(paymentStatus, {"unpaid", "partial", "partially_paid"});
}

// Two cases qualify: an order still held by its payment gate, and an accepted delivery whose
// kds_status is "queued" or "not_sent". The first test wants exactly "unpaid", so a gated order
// with a partial payment is refused. In the second case a missing kds_status refuses too.
bool OrderSummary::canCancelUnpaid() const {
  if (paymentStatus != QLatin1String("unpaid")) return false;
  if (paymentGated()) return true;
  const ordered_json& order = rawJson();
  return status == QLatin1String("accepted") && orderType == QLatin1String("delivery") &&
         fields::isText(order, "fulfillment_mode", "delivery") &&
         (fields::isText(order, "kds_status", "queued") ||
          fields::isText(order, "kds_status", "not_sent"));
}

bool OrderSummary::canReprint() const {
  return isOneOf(paymentStatus, {"paid", "partially_refunded", "refunded"});
}

// A wholly refunded order has nothing left to give back.
bool OrderSummary::canRefund() const {
  return isOneOf(paymentStatus, {"paid", "partial", "partially_paid", "partially_refunded"});
}

bool OrderSummary::isRefunded() const {
  return isOneOf(paymentStatus, {"refunded", "partially_refunded"});
}

// Reads the array by hand rather than with fields::list, so a "payment_facts" of another type
// yields 0 instead of throwing. Fractions are cut off per entry: 500 and 250.9 give 750.
qint64 OrderSummary::refundedMinor() const {
  const auto facts = rawJson().find("payment_facts");
  if (facts == rawJson().end() || !facts->is_array()) return 0;
  qint64 sum = 0;
  for (const ordered_json& fact : *facts) {
    if (!fact.is_object()) continue;
    const auto refunded = fact.find("refunded_amount_minor");
    if (refunded != fact.end() && refunded->is_number())
      sum += static_cast<qint64>(refunded->get<double>());
  }
  return sum;
}

// With a total of 3000, a first bill of 2000 holding 2500 counts as 2000 and leaves 1000; a second
// of 1500 paid in full then counts for just that 1000, so the result is 0.
qint64 OrderSummary::leftToPayMinor() const {
  // Stricter than fields::integer: a fractional number counts as 0, and a wrong type does not
  // throw.
  const auto number = [](const ordered_json& object, const char* key) -> qint64 {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<qint64>() : 0;
  };
  const qint64 total = std::max<qint64>(0, totalMinor);
  const auto facts = rawJson().find("bill_facts");
  if (facts == rawJson().end() || !facts->is_array()) return total;
  qint64 paid = 0;
  for (const ordered_json& fact : *facts) {
    if (!fact.is_object()) continue;
    const auto status = fact.find("status");
    if (status != fact.end() && status->is_string() &&
        posTrim(QString::fromStdString(status->get<std::string>())).toLower() ==
            QLatin1String("voided"))
      continue;
    // Floored at 0 because std::clamp needs an upper bound that is not below the lower one.
    const qint64 billTotal = std::max<qint64>(0, number(fact, "total_minor"));
    // The cap at total - paid keeps `paid` from passing `total`, so the result cannot turn
    // negative.
    paid += std::min(total - paid, std::clamp<qint64>(number(fact, "paid_minor"), 0, billTotal));
  }
  return total - paid;
}

bool OrderSummary::canSettle() const {
  return posOrderCanSettle(acceptanceMode, paymentStatus, status);
}

QString OrderSummary::timeText(const PosDateTimePreferences& preferences) const {
  return PosTimeFormatter::clock(createdAt, preferences);
}

// `children` must already be complete: their totals are added here once, and the list is moved
// into the line after that. An item of 1000 with a child of 150 gets 1150.
OrderLine OrderLine::fromMap(const ordered_json& item, QList<OrderLine> children) {
  OrderLine line;
  line.name = fields::text(item, "name");
  line.quantityText = posItemQuantityText(item);
  line.totalMinor = fields::integer(item, "total_minor");
  for (const OrderLine& child : children) line.totalMinor += child.totalMinor;
  line.optionsText = fields::text(item, "options_text");
  line.comboGroupName = fields::text(item, "combo_group_name");
  line.nameTranslations = posTextTranslations(item, "name");
  line.optionsTextTranslations = posTextTranslations(item, "options_text");
  line.comboGroupNameTranslations = posTextTranslations(item, "combo_group_name");
  line.children = std::move(children);
  line.addBatchNo = posTrim(fields::text(item, "add_batch_no"));
  line.status = posTrim(fields::text(item, "status", QStringLiteral("active")));
  return line;
}

bool OrderLine::isCancelled() const { return isOneOf(status, {"cancelled", "rejected", "voided"}); }

// A batch without a status counts as accepted, so the detail panel offers no decision buttons for
// it.
OrderItemBatch OrderItemBatch::fromMap(const ordered_json& batch) {
  OrderItemBatch read;
  read.batchNo = posTrim(fields::text(batch, "batch_no"));
  read.batchSequence = fields::integer(batch, "batch_sequence", 1);
  read.status = posTrim(fields::text(batch, "status", QStringLiteral("accepted")));
  return read;
}

OrderDetailData OrderDetailData::fromMap(const ordered_json& order) {
  OrderDetailData detail;
  detail.summary = OrderSummary::fromMap(order);
  // Pointers into `order`, valid throughout this call; they spare a copy of each item. Entries
  // that are not objects are dropped.
  QList<const ordered_json*> items;
  for (const ordered_json& entry : fields::list(order, "items"))
    if (entry.is_object()) items.append(&entry);
  // The ids are gathered first so that a child listed before its parent still finds it.
  QSet<qint64> ids;
  for (const ordered_json* item : items) ids.insert(fields::integer(*item, "id"));
  // Children attach to their parent in the order first seen; an orphan stands on its own.
  QHash<qint64, QList<OrderLine>> children;
  QList<const ordered_json*> topLevel;
  for (const ordered_json* item : items) {
    const qint64 parent = fields::integer(*item, "parent_order_item_id");
    if (parent > 0 && ids.contains(parent))
      children[parent].append(OrderLine::fromMap(*item));
    else
      topLevel.append(item);
  }
  // A separate pass, because a parent's line sums its children and so needs them complete.
  for (const ordered_json* item : topLevel) {
    const qint64 id = fields::integer(*item, "id");
    detail.lines.append(OrderLine::fromMap(*item, children.value(id)));
  }
  detail.customerNote = posTrim(fields::text(order, "customer_note"));
  detail.fulfillment = OrderFulfillmentState::fromOrder(order);
  for (const ordered_json& entry : fields::list(order, "item_batches"))
    if (entry.is_object()) detail.itemBatches.append(OrderItemBatch::fromMap(entry));
  const ordered_json& address = fields::at(order, "delivery_address");
  if (address.is_object()) detail.deliveryAddress = std::make_shared<const ordered_json>(address);
  detail.deliveryFeeMinor = fields::integer(order, "delivery_fee_minor");
  const ordered_json& collection = fields::at(order, "fiscal_order_collection");
  if (collection.is_object()) {
    detail.fiscalDocumentNo = fields::text(collection, "fiscal_document_no");
    detail.providerInvoiceType = fields::text(collection, "provider_invoice_type");
  }
  detail.billLocators = OrderFiscalBillLocator::fromBillFacts(fields::at(order, "bill_facts"));
  // A price line of the wrong shape fails here, with the rest of the reading, not on screen.
  detail.priceLines(detail.summary.currency);
  return detail;
}

QList<OrderCloudFiscalBill> OrderDetailData::cloudFiscalBills() const {
  return posCloudFiscalBills(fields::at(summary.rawJson(), "bill_facts"));
}

// Worked out from the kept JSON at each call, since the currency for lines without their own
// differs by caller: fromMap passes the summary's, the panel the row's. A "price_lines" that is
// not a list yields no lines, but a rate or amount of the wrong type throws.
QList<OrderPriceLine> OrderDetailData::priceLines(const QString& rowCurrency) const {
  QList<OrderPriceLine> lines;
  const ordered_json& raw = fields::at(summary.rawJson(), "price_lines");
  if (!raw.is_array()) return lines;
  for (const ordered_json& entry : raw) {
    if (!entry.is_object()) continue;
    OrderPriceLine line;
    const ordered_json& type = fields::at(entry, "line_type");
    const ordered_json& label = fields::at(entry, "label");
    if (fields::isText(entry, "line_type", "packaging_fee")) {
      line.packaging = true;
      // The nested lookup needs no check: without metadata the inner `at` gives null, and the
      // outer one gives null for that.
      const ordered_json& box = fields::at(fields::at(entry, "metadata"), "box_name");
      if (box.is_string()) line.label = posTrim(fromUtf8String(box.get<std::string>()));
    } else if (label.is_string()) {
      line.label = fromUtf8String(label.get<std::string>());
    }
    // Without a label the type names the line, in the cashier's words (the page's texts).
    if (type.is_string())
      line.lineType = posTrim(fromUtf8String(type.get<std::string>())).toLower();
    line.rateBasisPoints = fields::integer(entry, "rate_basis_points");
    line.amountMinor = fields::integer(entry, "amount_minor");
    const ordered_json& currency = fields::at(entry, "currency");
    line.currency = normalizeCurrencyCode(
        currency.is_string() ? fromUtf8String(currency.get<std::string>()) : QString(),
        rowCurrency);
    lines.append(line);
  }
  return lines;
}

// The key order here is the order on the card; texts that are missing, not strings or blank after
// trimming leave no gap.
QStringList OrderDetailData::deliveryAddressLines() const {
  QStringList lines;
  if (!deliveryAddress) return lines;
  for (const char* key : {"recipient_name", "phone", "address_line1", "address_line2",
                          "postal_code", "city", "region", "country_code", "note"}) {
    const ordered_json& value = fields::at(*deliveryAddress, key);
    if (!value.is_string()) continue;
    const QString text = posTrim(fromUtf8String(value.get<std::string>()));
    if (!text.isEmpty()) lines.append(text);
  }
  return lines;
}

}  // namespace pos
