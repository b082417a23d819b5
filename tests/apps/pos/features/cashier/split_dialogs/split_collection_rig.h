// A split dialog over the settlement rig for collecting shares: bills of the double that name
// their order, the invoice recipient answered as scripted, and a cashier that closes table
// parties on the double as the cashier engine does. The crash helper builds the same.
#pragma once

#include <QAbstractButton>
#include <QTest>

#include "apps/pos/features/auth/application/pos_supervised_abandon_check.h"
#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/tools/service_double/double_request.h"

namespace pos::test {

// A payer-split bill of one order: `payers` as [id, amount] pairs, none paid.
inline QByteArray splitPayerBillJson(qint64 id, qint64 orderId,
                                     const QList<QPair<qint64, qint64>>& payers,
                                     const char* mode = "by_payer") {
  QString list;
  qint64 total = 0;
  for (const auto& [payerId, amount] : payers) {
    if (!list.isEmpty()) list += QLatin1Char(',');
    list +=
        QStringLiteral(
            R"({"id":%1,"payer_label":"P%2","payer_amount_minor":%3,"payment_transaction_id":null})")
            .arg(payerId)
            .arg(list.count(QStringLiteral("payer_label")) + 1)
            .arg(amount);
    total += amount;
  }
  return QStringLiteral(
             R"({"id":%1,"bill_no":"B-%1","currency":"EUR","status":"open","split_mode":"%2",)"
             R"("total_minor":%3,"paid_minor":0,"parent_bill_id":0,"order_ids":[%4],)"
             R"("items":[],"payers":[%5]})")
      .arg(id)
      .arg(QString::fromLatin1(mode))
      .arg(total)
      .arg(orderId)
      .arg(list)
      .toUtf8();
}

// An order listing one open bill; `type` and `mode` as the service writes them.
inline QByteArray splitOrderJson(qint64 id, qint64 total, qint64 billId,
                                 const char* type = "takeaway", const char* mode = "prepaid",
                                 qint64 party = 0) {
  return QStringLiteral(
             R"({"id":%1,"order_no":"A%1","status":"accepted","payment_status":"unpaid",)"
             R"("currency":"EUR","total_minor":%2,"order_type":"%3","checkout_mode":"%4",)"
             R"("table_session_party_id":%5,"settlement_bills":[{"id":%6,"status":"open"}],)"
             R"("active_settlement_bill":{"id":%6}})")
      .arg(id)
      .arg(total)
      .arg(QString::fromLatin1(type), QString::fromLatin1(mode))
      .arg(party)
      .arg(billId)
      .toUtf8();
}

// Closes the table party on the double, read as the cashier engine reads the answer.
class PartyClosingCashier : public RecordingCashier {
 public:
  explicit PartyClosingCashier(PosServiceDouble* service) : service_(service) {}
  QCoro::Task<bool> completeAndClosePaidOrderPartyAfterSettlement(qint64 orderId) override {
    events.append(QStringLiteral("close-party %1").arg(orderId));
    if (!service_ || party <= 0) co_return false;
    auto calling = callDouble(
        *service_,
        {"POST", QStringLiteral("/v2/pos/table-parties/%1/complete-and-close").arg(party),
         QByteArray(),
         R"({"trigger":"postpaid_checkout","reason":"pos_postpaid_checkout_auto_clear"})"});
    const DoubleReply reply = co_await std::move(calling);
    co_return reply.status == 200 && (reply.body.contains("\"party_closed\":true") ||
                                      reply.body.contains("\"outcome\":\"already_closed\""));
  }
  qint64 party = 0;

 private:
  PosServiceDouble* service_;
};

// A manager check that answers as scripted and keeps what it was asked.
class ScriptedAbandonCheck : public PosSupervisedAbandonCheck {
 public:
  QCoro::Task<PosManagerCheckResult> verify(PosManagerCheckRequest request) override {
    asked.append(request);
    PosManagerCheckResult out = result;
    co_return out;
  }
  PosManagerCheckResult result = verified();
  static PosManagerCheckResult verified() {
    PosManagerCheckResult out;
    out.manager = PosVerifiedManager{QStringLiteral("M001"), {QStringLiteral("payment.create")}};
    return out;
  }
  QList<PosManagerCheckRequest> asked;
};

struct SplitCollectionRig {
  SplitCollectionRig(const QString& folder, const QString& baseUrl, qint64 shiftId,
                     PosServiceDouble* service)
      : settlement(folder, baseUrl, shiftId, service),
        merges(std::make_shared<SqlBillMergeCommandJournal>(settlement.home.database)),
        cashier(std::make_shared<PartyClosingCashier>(service)) {
    settlement.cashier = cashier;
  }

  RealSplitDialogServices services() {
    RealSplitDialogServices out;
    out.settlement.controller = settlement.options();
    out.settlement.controller.managerCheck = managerCheck;
    out.settlement.cashierWhenAbsent =
        settlementTicketOf(CashierState::initial(QStringLiteral("en")));
    auto journal = merges;
    out.pendingMerge = [journal](qint64 orderId, QString scope, QList<qint64> targets) {
      return journal->findUnresolved(orderId, std::move(scope), std::move(targets));
    };
    out.settlement.fiscalRecipient = [this](QWidget*, QString, CheckoutFiscalPolicy,
                                            std::optional<CheckoutFiscalRecipient> initial) {
      return answerRecipient(this, std::move(initial));
    };
    return out;
  }

  static QCoro::Task<FiscalRecipientSelection> answerRecipient(
      SplitCollectionRig* rig, std::optional<CheckoutFiscalRecipient> initial) {
    ++rig->recipientQuestions;
    rig->initialRecipients.append(initial);
    FiscalRecipientSelection answer = rig->recipientAnswer;
    co_return answer;
  }

  SettlementRig settlement;
  std::shared_ptr<SqlBillMergeCommandJournal> merges;
  std::shared_ptr<PartyClosingCashier> cashier;
  std::shared_ptr<ScriptedAbandonCheck> managerCheck = std::make_shared<ScriptedAbandonCheck>();
  FiscalRecipientSelection recipientAnswer{true, std::nullopt};
  int recipientQuestions = 0;
  QList<std::optional<CheckoutFiscalRecipient>> initialRecipients;
};

// The visible button of that name in the dialog, waited for.
inline QAbstractButton* splitShownButton(QWidget* dialog, const QString& name, int ms = 3000) {
  QAbstractButton* out = nullptr;
  (void)pos::test::waitUntil(
      [&] {
        out = nullptr;
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>(name))
          if (button->isVisible()) out = button;
        return out != nullptr;
      },
      ms);
  return out;
}

// Chooses the method of that id on the collecting view.
inline void splitChooseMethod(RealSplitDialog* dialog, qint64 methodId) {
  for (const CheckoutPaymentMethod& method : dialog->state().methods)
    if (method.id == methodId) dialog->selectMethod(method);
}

// Confirms the tip dialog that opened over `host` with the tip it offers first (none).
inline bool splitConfirmTip(QWidget* host) {
  QAbstractButton* confirm = nullptr;
  const bool ready = pos::test::waitUntil(
      [&] {
        confirm = nullptr;
        for (QAbstractButton* button : host->findChildren<QAbstractButton*>("tip-confirm"))
          if (button->isVisible() && button->isEnabled()) confirm = button;
        return confirm != nullptr;
      },
      3000);
  if (ready) confirm->click();
  return ready;
}

}  // namespace pos::test
