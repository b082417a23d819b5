// Shifts and the cash drawer, the terminal's bootstrap and the staff profile,
// printers, printer bindings and receipt print settings.
#include "apps/pos/shared/data/api/pos_api_client_detail.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using namespace api_detail;

namespace {

// The tail has to start with its own slash, because nothing is inserted between the id and the
// tail.
QString restaurantPath(qint64 restaurantId, const QString& tail) {
  return QStringLiteral("/v2/pos/restaurants/") + seg(restaurantId) + tail;
}

}  // namespace

// The body works from a local copy of d_, so once that copy is made nothing here reads `this`
// again, even after the await resumes. Every endpoint method below starts the same way and should
// keep doing so.
PosApiTask PosApiClient::getCurrentShift() const {
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/shifts/current"));
}

PosApiTask PosApiClient::getShiftXReport() const {
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/shifts/current/x-report"));
}

PosApiTask PosApiClient::getShiftOpeningPreview() const {
  auto d = d_;
  co_return co_await getRecord(d, QStringLiteral("/v2/pos/shifts/opening-preview"));
}

// The idempotency key comes first here but second in closeShift, after the counted cash. The
// opening amount is sent even when it is zero.
PosApiTask PosApiClient::openShift(const PosOptionalKey& idempotencyKey, qint64 openingCashMinor,
                                   const ordered_json& openingPaymentSummaries) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["opening_cash_minor"] = openingCashMinor;
  // Null, any other non-array value and an empty array all leave the member out of the body, so
  // "no summaries" is expressed by absence. closeShift differs: it sends an empty array.
  if (openingPaymentSummaries.is_array() && !openingPaymentSummaries.empty()) {
    body["opening_payment_summaries"] = openingPaymentSummaries;
  }
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/shifts"), std::move(body),
                                QStringLiteral("shift-open"), idempotencyKey);
}

PosApiTask PosApiClient::closeShift(qint64 countedCashMinor, const PosOptionalKey& idempotencyKey,
                                    const ordered_json& paymentSummaries, qint64 shiftId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["counted_cash_minor"] = countedCashMinor;
  // The member is present in every close request: null turns into [], and any other value is
  // passed on as given.
  body["payment_summaries"] = paymentSummaries.is_null() ? ordered_json::array() : paymentSummaries;
  co_return co_await postRecord(
      d, QStringLiteral("/v2/pos/shifts/") + seg(shiftId) + QStringLiteral("/close"),
      std::move(body), QStringLiteral("shift-close"), idempotencyKey);
}

// Only event_type is sent unconditionally. Each other member is added when its argument holds
// something, so the body shows which values the caller supplied.
PosApiTask PosApiClient::createCashDrawerEvent(const QString& eventType, const QString& reason,
                                               qint64 amountMinor, const QString& approvalToken,
                                               std::optional<qint64> expectedShiftId,
                                               const PosOptionalKey& idempotencyKey) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["event_type"] = u8(eventType);
  // Zero stands for "no amount" and is left out, while a negative amount such as -500 is sent with
  // its sign.
  if (amountMinor != 0) body["amount_minor"] = amountMinor;
  if (!reason.isEmpty()) body["reason"] = u8(reason);
  if (!approvalToken.isEmpty()) body["approval_token"] = u8(approvalToken);
  // The optional separates "not given" from a value, so an expected id of 0 would still be sent,
  // unlike an amount of 0.
  if (expectedShiftId) body["expected_shift_id"] = *expectedShiftId;
  co_return co_await postRecord(d, QStringLiteral("/v2/pos/cash-drawer-events"), std::move(body),
                                QStringLiteral("cash-drawer"), idempotencyKey);
}

// The terminal id comes from the client's own state rather than from an argument, so a caller
// cannot ask for another terminal's bootstrap here.
PosApiTask PosApiClient::getBootstrap() const {
  auto d = d_;
  co_return co_await getRecord(
      d, QStringLiteral("/v2/pos/terminals/") + seg(d->terminalId) + QStringLiteral("/bootstrap"));
}

PosApiTask PosApiClient::getProfile(std::optional<int> featureVersion) const {
  auto d = d_;
  QString path = QStringLiteral("/v2/pos/profile");
  // Version 3 gives "/v2/pos/profile?feature_version=3"; without a version the path has no query
  // at all. The number is appended directly because decimal digits need no percent-encoding.
  if (featureVersion)
    path += QStringLiteral("?feature_version=") + QString::number(*featureVersion);
  co_return co_await getRecord(d, path);
}

PosApiTask PosApiClient::getPrinters(qint64 restaurantId) const {
  auto d = d_;
  co_return co_await getRecord(d, restaurantPath(restaurantId, QStringLiteral("/printers")));
}

PosApiTask PosApiClient::savePrinterBindings(qint64 restaurantId, const ordered_json& items) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["items"] = items;
  // There is no key parameter on this method, so nullopt is passed where openShift and closeShift
  // forward the caller's key.
  co_return co_await putRecord(
      d, restaurantPath(restaurantId, QStringLiteral("/printers/bindings")), std::move(body),
      QStringLiteral("printer-bindings-save"), std::nullopt);
}

PosApiTask PosApiClient::takeOverPrinterBinding(qint64 restaurantId, qint64 printerId,
                                                qint64 expectedOwnerTerminalId) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["expected_owner_terminal_id"] = expectedOwnerTerminalId;
  // The printer id is part of the label, so takeovers of printers 4 and 5 run under different
  // labels, "printer-binding-takeover-4" and "printer-binding-takeover-5".
  co_return co_await postRecord(
      d,
      restaurantPath(restaurantId, QStringLiteral("/printers/") + seg(printerId) +
                                       QStringLiteral("/binding-takeovers")),
      std::move(body), QStringLiteral("printer-binding-takeover-") + QString::number(printerId),
      std::nullopt);
}

PosApiTask PosApiClient::getReceiptSettings(qint64 restaurantId) const {
  auto d = d_;
  co_return co_await getRecord(d, restaurantPath(restaurantId, QStringLiteral("/print-settings")));
}

PosApiTask PosApiClient::saveReceiptSettings(qint64 restaurantId, bool ensureRefundReceiptRoute,
                                             bool footerEnabled, const QString& footerText) const {
  auto d = d_;
  ordered_json body = emptyObject();
  body["footer_enabled"] = footerEnabled;
  // The footer text is sent even when the footer is disabled, so switching it off does not drop
  // the text from the request.
  body["footer_text"] = u8(posTrim(footerText));
  // False is expressed by leaving the member out; the body never carries an explicit false for it.
  if (ensureRefundReceiptRoute) body["ensure_refund_receipt_route"] = true;
  co_return co_await putRecord(d, restaurantPath(restaurantId, QStringLiteral("/print-settings")),
                               std::move(body), QStringLiteral("receipt-settings-save"),
                               std::nullopt);
}

}  // namespace pos
