// The local cash refund acts over the refund world: what a refund is asked with, the quote the
// cashier confirms, the act's outcome and the rows it leaves.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/apps/pos/shared/business/data/refund_act_rows.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline QString refundActState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

// What a refund is asked with; a case changes any member. Empty fingerprint: the quote's.
struct LocalRefundAsk {
  QString refundNo = QStringLiteral("R-1");
  QString key = QStringLiteral("op-refund-R-1");
  std::optional<QString> fiscalKey = QStringLiteral("01JAQZ0000000000000000RF01");
  QString reason = QStringLiteral("Guest changed the order");
  QString paymentNo = QStringLiteral("P-1");
  QString shiftNo = QStringLiteral("S-1");
  QString fingerprint;
  std::optional<qint64> version;  // none: the quote's
  std::optional<qint64> meal;     // none: the quote's
  qint64 tip = 0;
  Json selections;  // null: the quote's
  QString origin;   // empty: the scope's
  std::function<bool()> isCurrent;
};

struct LocalRefundWorld {
  CashRefundWorld w;

  explicit LocalRefundWorld(qint64 saleTip = 0) : w(saleTip) {}

  BusinessJournalFixture& f() { return w.f; }
  OriginalBusinessOnlineScope online(const QString& origin = {}) {
    return OriginalBusinessOnlineScope(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
                                       origin.isEmpty() ? f().scope().serverOrigin() : origin, 11,
                                       22);
  }
  POSBusinessBill bill(const QString& billNo = QStringLiteral("B-1")) {
    return f().rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = ?"), {billNo}).front();
  }
  // The quote of `selections` ({line_key, quantity}) and the tip, as the dialog confirms it.
  OriginalCashRefundQuote quote(const Json& selections, qint64 tip = 0,
                                const QString& paymentNo = QStringLiteral("P-1"),
                                const QString& billNo = QStringLiteral("B-1")) {
    LocalBusinessRepository frame = f().business();
    return awaitTask(frame.localCashRefund().quoteCashRefund(
        f().scope(), bill(billNo).version, [] { return true; }, online(), paymentNo, selections,
        QStringLiteral("S-1"), tip));
  }
  // One unit of the widest line, as the dialog selects it.
  Json unitAsked() {
    Json unit = w.unit();
    unit.at(0).erase("amount_minor");
    return unit;
  }
  // The ask of a confirmed quote.
  static LocalRefundAsk askOf(const OriginalCashRefundQuote& quote, LocalRefundAsk ask = {}) {
    if (ask.fingerprint.isEmpty()) ask.fingerprint = quote.quoteFingerprint();
    if (!ask.version) ask.version = quote.expectedVersion();
    if (!ask.meal) ask.meal = quote.mealAmountMinor();
    if (ask.selections.is_null()) ask.selections = quote.selections();
    ask.tip = quote.tipAmountMinor();
    if (*ask.meal == 0 && ask.fiscalKey == LocalRefundAsk().fiscalKey) ask.fiscalKey.reset();
    return ask;
  }
  // The refund act of `ask` on `acting`, inside `transaction` when one is given.
  QCoro::Task<POSBusinessRefund> refundAct(LocalBusinessRepository& acting,
                                           const LocalRefundAsk& ask,
                                           PosTransaction* transaction = nullptr) {
    std::function<bool()> current = ask.isCurrent ? ask.isCurrent : [] { return true; };
    return acting.localCashRefund().refundCash(
        f().scope(), ask.fingerprint, ask.version.value_or(1), ask.fiscalKey, current,
        ask.meal.value_or(0), online(ask.origin), ask.key, ask.paymentNo, ask.reason, ask.refundNo,
        ask.selections.is_null() ? Json::array() : ask.selections, ask.shiftNo, ask.tip,
        transaction);
  }
  QString refund(const LocalRefundAsk& ask, std::optional<POSBusinessRefund>* out = nullptr,
                 LocalBusinessRepository* through = nullptr) {
    return repositoryOutcome([&] {
      LocalBusinessRepository frame = f().business();
      POSBusinessRefund written = awaitTask(refundAct(through ? *through : frame, ask));
      if (out) out->emplace(std::move(written));
    });
  }
  // The refund's failure, after which no row differs; `untouched`: nor was any row written and
  // rolled back.
  QString refusedWith(const LocalRefundAsk& ask, bool untouched = false) {
    const QString before = untouched ? f().contents() : f().world().rows();
    const QString outcome = refund(ask);
    EXPECT_EQ(untouched ? f().contents() : f().world().rows(), before) << outcome.toStdString();
    return outcome;
  }
  // The cashier hands the refund's cash over: its delivery row started and confirmed.
  void deliver(const QString& key) {
    OriginalCashDeliveryJournal journal(f().world().database, [] { return true; });
    const OriginalCashDeliverySource source =
        OriginalCashDeliveryRecovery::cashDeliverySource(f().scope(), f().row(key));
    const qint64 at = f().row(key).occurredAtMillis;
    awaitTask(journal.start(source, "S001", "pos-cash-delivery-attempt1", 1, at + 1000));
    awaitTask(journal.confirm(source, "S001", "pos-cash-delivery-attempt1", 2, at + 2000));
  }
  // The queue's key and payload of the refund's sync action, worked out from their parts.
  QString refundDedupeKey(const QString& key) {
    return QStringLiteral("sync_action:fiscal.cash.refund:original-refund:") +
           fiscalSnapshotFingerprint(Json{{"scope", fiscalUtf8(f().scope().scopeKey())},
                                          {"operation_key", fiscalUtf8(key)}});
  }
  QString refundPayload(const QString& key) {
    return fiscalCanonicalJson(Json{{"action_type", "fiscal.cash.refund"},
                                    {"scope", f().scope().toJson()},
                                    {"operation_key", fiscalUtf8(key)}},
                               98304);
  }
  // A sync action row under the dedupe key of the refund kRefundKey.
  void queueRow(const QString& entityId, const QString& payload) {
    f().world().sql(QStringLiteral("INSERT INTO pos_local_queue_items (queue_type, dedupe_key, "
                                   "entity_type, entity_id, payload_json, priority, available_at, "
                                   "created_at, updated_at) VALUES ('sync_action', ?, "
                                   "'local_refund', ?, ?, 15, 0, 0, 0)"),
                    {refundDedupeKey(kRefundKey), entityId, payload});
  }
  // The outcome of `act` on a repository over this build's core, which must neither reach the
  // core's channel nor write anything.
  QString onDesktopCore(const TestFunction<QString(LocalBusinessRepository&)>& act) {
    DesktopFiscalChannel desktop;
    auto repository = f().world().make(desktop.options());
    LocalBusinessRepository business(*repository, f().world().database);
    const QString before = f().contents();
    const QString outcome = act(business);
    EXPECT_EQ(desktop.received(), 0);
    EXPECT_EQ(f().contents(), before);
    return outcome;
  }
  std::size_t coreCalls() { return f().world().core->calls().size(); }
  qint64 count(const QString& table, const QString& where = QStringLiteral("1")) {
    return journalCount(f(), table, where);
  }
  // The refund act's rows | bill version.
  QString written() {
    return refundActRows(f()) + QLatin1Char('|') + QString::number(bill().version);
  }
};

}  // namespace pos::test
