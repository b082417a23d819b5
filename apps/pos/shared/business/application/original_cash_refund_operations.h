// What the cash refund operations decide before they reach the runtime, free of the controller:
// the refund operation keys derived from what a refund does (so that a repeated confirmation
// finds the refund it already made), the values derived from a key, and the
// cashier's line selections read strictly.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace pos {

class OriginalCashPrepaymentRefundQuote;
class OriginalCashRefundQuote;
struct OriginalBusinessRefundLineView;

inline constexpr const char* kOriginalRefundOnlineScopeText =
    "Actual original refund online scope required";
inline constexpr const char* kOriginalAdvanceRefundPairingText =
    "Actual advance refund pairing required";
inline constexpr const char* kOriginalRefundPairClientText =
    "Current original refund pair client required";
inline constexpr const char* kOriginalAdvanceRefundClientText =
    "Current advance refund client required";
inline constexpr const char* kOriginalAdvanceRefundServerText =
    "Current advance refund protocol server differs";
inline constexpr const char* kOriginalAdvanceRefundProtocolText =
    "Server advance refund protocol unavailable";
inline constexpr const char* kOriginalRefundPairServerText =
    "Current refund pair protocol server differs";
inline constexpr const char* kOriginalRefundPairProtocolText =
    "Server post-replacement refund protocol unavailable";
inline constexpr const char* kOriginalAdvanceRefundProtocolTag =
    "offline-original-cash-prepayment-refund.v1";
inline constexpr const char* kOriginalRefundPairProtocolTag = "offline-original-cash-refund.v2";

// "refund-" and the SHA-256 of {scope, cash, payment, bill_version, executing_shift,
// quote_fingerprint, reason[, replacement_fiscal_operation_key]}; `cash` null when absent.
QString originalCashRefundOperationKey(const QString& scopeKey,
                                       const std::optional<QString>& cashOperationKey,
                                       const QString& paymentNo,
                                       const OriginalCashRefundQuote& quote, const QString& reason);
// "advance-refund-" and the SHA-256 of {scope, payment, bill_version, executing_shift,
// source_content_sha256, quote_fingerprint, reason}.
QString originalAdvanceRefundOperationKey(const QString& scopeKey,
                                          const OriginalCashPrepaymentRefundQuote& quote,
                                          const QString& reason);

// What a refund operation key names besides itself.
struct OriginalRefundKeyValues {
  QString refundNo;
  // Present only when the quote requires a correction.
  std::optional<QString> correctionKey;
  std::optional<QString> negativeReplacementKey;
};
OriginalRefundKeyValues originalRefundKeyValues(const QString& key, bool requiresCorrection);

// The whole units by line key of the cashier's selections, when every one is an object of exactly
// "line_key" and "quantity" texts, the quantity 1 to 99999999 whole units written with ".0000",
// each line once and one of `lines` with at least that many units left; else none.
std::optional<QMap<QString, qint64>> readOriginalCashRefundSelections(
    const nlohmann::ordered_json& selections, const QList<OriginalBusinessRefundLineView>& lines);
// The accepted lines as the quote asks for them, in the order of `lines`.
nlohmann::ordered_json originalCashRefundRequestSelections(
    const QList<OriginalBusinessRefundLineView>& lines, const QMap<QString, qint64>& accepted);
// The quote names each accepted line once with the same whole units, and no other line.
bool originalCashRefundQuoteHoldsLines(const OriginalCashRefundQuote& quote,
                                       const QMap<QString, qint64>& accepted);

}  // namespace pos
