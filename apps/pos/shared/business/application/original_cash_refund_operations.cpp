/*
 * Derives repeatable keys for cash refunds and moves line selections between their JSON form and
 * whole units. Selections read against the refundable lines become a map of line key to units;
 * that map is written back as the request's array and later compared with the lines of the quote.
 * The key functions then hash the quote, the payment and the reason, so the same refund gives the
 * same key again. Nothing is stored here: results depend on the arguments alone, and bad
 * selections come back as no value or false.
 */
#include "apps/pos/shared/business/application/original_cash_refund_operations.h"

#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/data/original_business_order_view.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/business/domain/original_cash_refund_quote.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {
namespace {

using RefundJson = nlohmann::ordered_json;

std::string refundUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// The request's members keep their insertion order, so reordering the assignments in the callers
// may change the hashed text and with it the key of an unchanged refund.
QString refundKeyOf(const char* prefix, const RefundJson& request) {
  return QString::fromLatin1(prefix) + fiscalSha256Hex(posCompactJson(request));
}

const FiscalPattern& refundQuantityPattern() {
  static const FiscalPattern pattern(u"[1-9][0-9]{0,7}\\.0000");
  return pattern;
}

// The whole units of a quoted quantity: digits, optionally followed by a fraction.
std::optional<qint64> quotedUnits(const RefundJson& quantity) {
  // Looser than the request's pattern, since a quote may write 3 or 3.0000 for the same three
  // units. Twelve digits at most keep toLongLong within range.
  static const FiscalPattern pattern(u"([0-9]{1,12})(?:\\.[0-9]{1,12})?");
  if (!quantity.is_string()) return std::nullopt;
  const QRegularExpressionMatch match =
      pattern.match(QString::fromStdString(quantity.get<std::string>()));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).toLongLong();
}

}  // namespace

QString originalCashRefundOperationKey(const QString& scopeKey,
                                       const std::optional<QString>& cashOperationKey,
                                       const QString& paymentNo,
                                       const OriginalCashRefundQuote& quote,
                                       const QString& reason) {
  RefundJson request = RefundJson::object();
  request["scope"] = refundUtf8(scopeKey);
  // Without a cash operation the member stays, as JSON null.
  request["cash"] = cashOperationKey ? RefundJson(refundUtf8(*cashOperationKey)) : RefundJson();
  request["payment"] = refundUtf8(paymentNo);
  request["bill_version"] = quote.expectedVersion();
  request["executing_shift"] = refundUtf8(quote.shiftNo());
  request["quote_fingerprint"] = refundUtf8(quote.quoteFingerprint());
  request["reason"] = refundUtf8(reason);
  // Unlike the cash member, this one is left out altogether when the quote names no replacement.
  if (quote.replacementFiscalOperationKey())
    request["replacement_fiscal_operation_key"] =
        refundUtf8(*quote.replacementFiscalOperationKey());
  return refundKeyOf("refund-", request);
}

QString originalAdvanceRefundOperationKey(const QString& scopeKey,
                                          const OriginalCashPrepaymentRefundQuote& quote,
                                          const QString& reason) {
  RefundJson request = RefundJson::object();
  request["scope"] = refundUtf8(scopeKey);
  request["payment"] = refundUtf8(quote.paymentNo());
  request["bill_version"] = quote.expectedVersion();
  request["executing_shift"] = refundUtf8(quote.shiftNo());
  request["source_content_sha256"] = refundUtf8(quote.sourceContentSha256());
  request["quote_fingerprint"] = refundUtf8(quote.quoteFingerprint());
  request["reason"] = refundUtf8(reason);
  return refundKeyOf("advance-refund-", request);
}

// Appends the suffix before the reference is taken, so the correction and the negative replacement
// start from different texts. Without a correction both keep their default value.
OriginalRefundKeyValues originalRefundKeyValues(const QString& key, bool requiresCorrection) {
  OriginalRefundKeyValues values;
  values.refundNo = key + QStringLiteral("-refund");
  if (requiresCorrection) {
    values.correctionKey = originalDocumentReference(key);
    values.negativeReplacementKey =
        originalDocumentReference(key + QStringLiteral("-negative-replacement"));
  }
  return values;
}

// All or nothing: one bad entry refuses the whole list, while an empty array gives an empty map
// rather than no value.
std::optional<QMap<QString, qint64>> readOriginalCashRefundSelections(
    const RefundJson& selections, const QList<OriginalBusinessRefundLineView>& lines) {
  if (!selections.is_array()) return std::nullopt;
  QMap<QString, qint64> accepted;
  for (const RefundJson& selection : selections) {
    // Exactly two members, both found by name below, leaves no room for an unknown extra.
    if (!selection.is_object() || selection.size() != 2) return std::nullopt;
    const auto key = selection.find("line_key");
    const auto quantity = selection.find("quantity");
    if (key == selection.end() || quantity == selection.end() || !key->is_string() ||
        !quantity->is_string())
      return std::nullopt;
    const QString lineKey = QString::fromStdString(key->get<std::string>());
    const QString text = QString::fromStdString(quantity->get<std::string>());
    // A line named twice is refused, not summed.
    if (!refundQuantityPattern().matches(text) || accepted.contains(lineKey)) return std::nullopt;
    const qint64 units = text.left(text.indexOf(u'.')).toLongLong();
    const OriginalBusinessRefundLineView* found = nullptr;
    int named = 0;
    // Runs through all lines without stopping at the first match, so that a key shared by two
    // lines is noticed.
    for (const OriginalBusinessRefundLineView& line : lines) {
      if (line.lineKey != lineKey) continue;
      found = &line;
      ++named;
    }
    // The count is tested first, which also keeps a null found from being read. With 2 units
    // remaining, a request for 3.0000 is refused.
    if (named != 1 || found->remainingQuantity < units) return std::nullopt;
    accepted.insert(lineKey, units);
  }
  return accepted;
}

// Follows the order of the lines, not of the selections, so the order of picking leaves the array
// unchanged. Two units are written as 2.0000, the form the reader above accepts.
RefundJson originalCashRefundRequestSelections(const QList<OriginalBusinessRefundLineView>& lines,
                                               const QMap<QString, qint64>& accepted) {
  RefundJson request = RefundJson::array();
  for (const OriginalBusinessRefundLineView& line : lines) {
    if (!accepted.contains(line.lineKey)) continue;
    request.push_back(RefundJson{
        {"line_key", refundUtf8(line.lineKey)},
        {"quantity",
         refundUtf8(QString::number(accepted.value(line.lineKey)) + QStringLiteral(".0000"))}});
  }
  return request;
}

// Equal sizes, no repeated key and each key accepted together prove both sides name the same
// lines. For accepted A and B, a quote listing A twice passes the size test but fails on the
// second A.
bool originalCashRefundQuoteHoldsLines(const OriginalCashRefundQuote& quote,
                                       const QMap<QString, qint64>& accepted) {
  const RefundJson quoted = quote.quantitySelections();
  if (!quoted.is_array() || qsizetype(quoted.size()) != accepted.size()) return false;
  QSet<QString> seen;
  for (const RefundJson& line : quoted) {
    const RefundJson& key = line.at("line_key");
    if (!key.is_string()) return false;
    const QString lineKey = QString::fromStdString(key.get<std::string>());
    if (seen.contains(lineKey) || !accepted.contains(lineKey)) return false;
    seen.insert(lineKey);
    const std::optional<qint64> units = quotedUnits(line.at("quantity"));
    if (!units || *units != accepted.value(lineKey)) return false;
  }
  return true;
}

}  // namespace pos
