// Shared by the refund tests: a valid command of each action and an attribution.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "apps/pos/features/auth/application/pos_session_state.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/refunds/domain/refund_command.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {

// The double's cashier signed in on its terminal, with these permissions.
inline std::shared_ptr<PosSessionState> doubleCashierSession(const QString& baseUrl,
                                                             QStringList permissions) {
  // Fields not set below keep the values of the initial state. The pointer is to non-const state,
  // so a test can change the session afterwards.
  auto session = std::make_shared<PosSessionState>(PosSessionState::initial(baseUrl));
  session->phase = PosSessionPhase::authenticated;
  session->restaurantId = PosServiceDouble::kRestaurantId;
  session->terminalId = PosServiceDouble::kTerminalId;
  session->staffNo = QString::fromLatin1(PosServiceDouble::kStaffNo);
  session->currency = QStringLiteral("EUR");
  session->permissions = std::move(permissions);
  return session;
}

// The fixed arguments give every command built here the same scope key, so a test can get that key
// again by calling this.
inline QString refundScope() {
  return RefundCommandContext::scopeKeyFor(QStringLiteral("https://api.example.com"), 12, 7);
}

// The key does not follow the payment: another paymentId leaves the default key in place, so a
// test that needs two distinct commands passes its own key too.
inline RefundCommand createCommand(const QString& key = QStringLiteral("pos-refund-88-k1"),
                                   qint64 paymentId = 88) {
  RefundCommand command;
  command.key = key;
  command.scopeKey = refundScope();
  command.orderId = 42;
  command.paymentId = paymentId;
  command.shiftId = 5;
  command.amountMinor = 1000;
  command.currency = QStringLiteral("EUR");
  command.reason = QStringLiteral("cold soup");
  command.action = QStringLiteral("create");
  return command;
}

// The default shares add up to the amount in createCommand: 600 + 400 = 1000. Shares of 600 and
// 300 would give 900 and no longer match it.
inline RefundBillAttribution twoItems(qint64 first = 600, qint64 second = 400) {
  return makeRefundBillAttribution(70, QStringLiteral("B-70"),
                                   {{501, first, QStringLiteral("Soup"), QStringLiteral("A42")},
                                    {502, second, QStringLiteral("Bread"), QStringLiteral("A42")}});
}

// Order 42, payment 88, shift 5 and the amount of 1000 carry over from createCommand; the reason
// it fills in has to be cleared here.
inline RefundCommand completeCommand() {
  RefundCommand command = createCommand(QStringLiteral("pos-refund-complete-61-k"));
  command.action = QStringLiteral("complete");
  command.reason.clear();
  command.refundId = 61;
  command.refundNo = QStringLiteral("R-61");
  return command;
}

// Unlike completeCommand, this keeps the reason from createCommand. With a tip of 0 the two item
// shares cover the whole 1000.
inline RefundCommand attributeCommand() {
  RefundCommand command = createCommand(QStringLiteral("pos-refund-attribution-k"));
  command.action = QStringLiteral("attribute");
  command.moneyContract = QStringLiteral("historical_attribution_v1");
  command.tipAmountMinor = 0;
  command.refundId = 61;
  command.refundNo = QStringLiteral("R-61");
  command.attribution = twoItems();
  return command;
}

}  // namespace pos::test
