// The service's orders the cloud fiscal dialogs of the orders page act on, as the double is
// seeded with them: a completed order and one paid under the service's simplified invoice, and
// that invoice as a replacement request quotes it.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/shared/fiscal/domain/invoice_replacement_fixture.h"

namespace pos::road {

// A completed takeaway order of the service, paid at once in cash, without bill facts: the
// whole order is the fiscal create's source.
inline QJsonObject completedOrderObject(qint64 id, const QString& orderNo) {
  return QJsonObject{
      {"id", id},
      {"order_no", orderNo},
      {"display_number_text", "P-" + QString::number(id % 1000)},
      {"status", "completed"},
      {"payment_status", "paid"},
      {"order_type", "takeaway"},
      {"currency", "EUR"},
      {"total_minor", 1210},
      {"item_count", 1},
      {"created_at", QDateTime::currentDateTimeUtc().addSecs(-30 * 60).toString(
                         QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"))},
      {"items", QJsonArray{QJsonObject{
                    {"id", 1}, {"name", "Tortilla"}, {"quantity", 1}, {"total_minor", 1210}}}},
      {"item_batches", QJsonArray{}},
      {"price_lines", QJsonArray{}},
      {"bill_facts", QJsonArray{}},
      {"payment_facts", QJsonArray{}},
      {"adjustments", QJsonArray{}}};
}
inline QByteArray completedOrder(qint64 id, const QString& orderNo) {
  return QJsonDocument(completedOrderObject(id, orderNo)).toJson(QJsonDocument::Compact);
}

// The same order paid under the service's simplified invoice `document`.
inline QByteArray simplifiedInvoiceOrder(qint64 id, const QString& orderNo,
                                         const QString& document) {
  QJsonObject order = completedOrderObject(id, orderNo);
  order["fiscal_order_collection"] =
      QJsonObject{{"fiscal_document_no", document}, {"provider_invoice_type", "F2"}};
  return QJsonDocument(order).toJson(QJsonDocument::Compact);
}

// The F2 `document` as a replacement request quotes it, issued under the terminal's issuer.
inline QByteArray simplifiedInvoiceOriginal(const QString& document) {
  nlohmann::ordered_json original = pos::test::replacementRequestFixture();
  original.erase("version");
  original.erase("recipient");
  original["original_document"]["fiscal_document_no"] = document.toStdString();
  original["original_document"]["system_identity"] = {{"producer_tax_identifier", "B87654321"},
                                                      {"system_id", "QV"}};
  // The issuer as the double's grants register it.
  original["original_document"]["issuer_legal_name_snapshot"] = "Quorvane Test Restaurant SL";
  original["original_invoice"]["issuer_address_snapshot"] = {
      {"address_line1", "Calle Real 2"}, {"city", "Madrid"}, {"country_code", "ES"}};
  return QByteArray::fromStdString(posCompactJson(original));
}

}  // namespace pos::road
