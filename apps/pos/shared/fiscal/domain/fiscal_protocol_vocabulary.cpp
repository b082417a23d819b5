/*
 * Decides which protocol tags, keys and response headers are acceptable, and builds the request
 * headers that announce the chosen protocols. The functions hold no state; they work from their
 * arguments and the constant tables. The validate and require functions throw PosFormatError,
 * while the others report through their return value.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

namespace {

QByteArray latin1(QLatin1String text) { return QByteArray(text.data(), text.size()); }

}  // namespace

bool isFiscalBusinessProtocol(const QString& protocol) {
  for (QLatin1String tag : kFiscalBusinessProtocols)
    if (protocol == tag) return true;
  return false;
}

bool isFiscalSyncBusinessProtocol(const QString& protocol) {
  return protocol == kOriginalFiscalReplacementsV1 || protocol == kOriginalFiscalCancellationsV1;
}

void validateOriginalSyncBusinessProtocol(const std::optional<QString>& protocol) {
  // No protocol at all is accepted; only a tag that is present must be one of the two sync
  // protocols.
  if (protocol && !isFiscalSyncBusinessProtocol(*protocol))
    throw PosFormatError(QStringLiteral("Unsupported original sync business protocol"));
}

std::optional<QLatin1String> fiscalOfflineProtocolHeader(const QString& tag) {
  for (const FiscalOfflineProtocolHeader& entry : kFiscalOfflineProtocolHeaders)
    if (tag == entry.tag) return entry.header;
  return std::nullopt;
}

bool isFiscalCounter(qint64 value) { return value >= 0 && value <= kFiscalMaxCounter; }

// Shares the counter's upper limit but starts at 1, so 0 is a counter and not a batch id.
bool isFiscalBatchId(qint64 value) { return value >= 1 && value <= kFiscalMaxCounter; }

bool isFiscalKey(const QString& key, int maxBytes) {
  // A key that trimming would change is refused, not repaired, and the limit counts UTF-8 bytes.
  return !key.isEmpty() && posTrim(key) == key && key.toUtf8().size() <= maxBytes;
}

// Returns the argument itself, so the result must not outlive the key passed in.
const QString& requireOriginalCashKey(const QString& key) {
  if (!isFiscalKey(key, kFiscalDurableKeyMaxBytes))
    throw PosFormatError(QStringLiteral("Durable original cash idempotency key required"));
  return key;
}

const QString& requireHandoverKey(const QString& key) {
  if (!isFiscalKey(key, kFiscalDurableKeyMaxBytes))
    throw PosFormatError(QStringLiteral("Durable original handover key required"));
  return key;
}

// Confirmed means exactly one value, equal to the expected one byte for byte; only the header name
// ignores case. "v1" for v1 is confirmed, "v1, v1" counts as two values and is refused, and a
// header that never appears is absent.
FiscalHeaderConfirmation confirmFiscalHeader(const FiscalHeaderList& headers, QLatin1String name,
                                             QLatin1String expected) {
  const QByteArray wanted = latin1(name);
  int values = 0;
  bool equal = false;
  for (const auto& [key, value] : headers) {
    if (key.compare(wanted, Qt::CaseInsensitive) != 0) continue;
    // A repeated header reaches us joined by ", ": each part is a value of its own.
    const QList<QByteArray> parts = value.split(',');
    values += static_cast<int>(parts.size());
    // Holds the last matching header's result only, which is enough because confirmation also
    // needs a total of one value.
    equal = parts.size() == 1 && value == latin1(expected);
  }
  if (values == 0) return FiscalHeaderConfirmation::absent;
  return values == 1 && equal ? FiscalHeaderConfirmation::confirmed
                              : FiscalHeaderConfirmation::refused;
}

bool fiscalProbeTolerates(FiscalProbeTolerance tolerance, int status,
                          const nlohmann::ordered_json* body) {
  switch (tolerance) {
    case FiscalProbeTolerance::none:
      return false;
    case FiscalProbeTolerance::authStrict:
      // A status of 0 or below is not tolerated; 500 is, 401 and 403 are not.
      return status > 0 && status != 401 && status != 403;
    case FiscalProbeTolerance::setupTolerant: {
      if (!body || !body->is_object()) return false;
      const auto code = body->find("code");
      if (code == body->end() || !code->is_string()) return false;
      // Status and code must pair up: 409 with DEPENDENCY_UNAVAILABLE is not tolerated.
      return (status == 409 && *code == "FISCAL_SETUP_INCOMPLETE") ||
             (status == 503 && *code == "DEPENDENCY_UNAVAILABLE");
    }
  }
  return false;
}

void validateFiscalCashierPricingFor(const std::optional<QString>& businessProtocol,
                                     bool hasCatalog) {
  // A missing protocol counts as not allowed, and an allowed one still needs the catalog.
  const bool allowed = businessProtocol && (*businessProtocol == kOriginalOrderMutationsV1 ||
                                            isFiscalSyncBusinessProtocol(*businessProtocol));
  if (!hasCatalog || !allowed)
    throw PosFormatError(
        QStringLiteral("Cashier pricing requires original mutation and menu negotiation"));
}

FiscalHeaderList fiscalIssuanceStatusHeaders(const std::optional<QString>& businessProtocol,
                                             const std::optional<QString>& adjustmentProtocol,
                                             const std::optional<QString>& roundingProtocol,
                                             const std::optional<QString>& cashierPricing) {
  FiscalHeaderList headers;
  // The other protocols are sent only alongside a business protocol; without one they are ignored
  // even when set.
  if (!businessProtocol) return headers;
  headers.append({kBusinessProtocolRequestHeader, businessProtocol->toUtf8()});
  if (adjustmentProtocol)
    headers.append({kPrepaidConsumptionAdjustmentRequestHeader, adjustmentProtocol->toUtf8()});
  if (roundingProtocol)
    headers.append({kPrepaymentRoundingRequestHeader, roundingProtocol->toUtf8()});
  if (cashierPricing) headers.append({kCashierPricingRequestHeader, cashierPricing->toUtf8()});
  return headers;
}

FiscalHeaderList fiscalRecoverySupportHeaders(bool withSelection) {
  FiscalHeaderList headers{{kRecoveryProtocolRequestHeader, latin1(kOriginalBusinessRecoveryV1)},
                           {kBusinessProtocolRequestHeader, latin1(kOriginalFiscalReplacementsV1)}};
  // Two headers without a selection, four with one.
  if (withSelection) {
    headers.append({kPrepaidConsumptionAdjustmentRequestHeader,
                    latin1(kOfflinePrepaidConsumptionAdjustmentV2)});
    headers.append({kPrepaymentRoundingRequestHeader, latin1(kOfflinePrepaymentRoundingV1)});
  }
  return headers;
}

const FiscalServerProtocolRow& fiscalServerProtocolRow(FiscalServerProtocolOperation operation) {
  for (const FiscalServerProtocolRow& row : kFiscalServerProtocolRows)
    if (row.operation == operation) return row;
  // An operation without a row gets the first row, so a new operation needs its own entry in the
  // table.
  return kFiscalServerProtocolRows.front();
}

FiscalOfflineProtocolHeader fiscalCashRefundProtocol(bool cashPrepayment, bool replacementPair) {
  // Prepayment is tested first and wins when both flags are true.
  if (cashPrepayment) return {kOfflineCashPrepaymentRefundV1, kCashPrepaymentRefundProtocolHeader};
  if (replacementPair) return {kOfflineCashRefundV2, kCashRefundPairProtocolHeader};
  return {kOfflineCashRefundV1, kCashRefundProtocolHeader};
}

}  // namespace pos
