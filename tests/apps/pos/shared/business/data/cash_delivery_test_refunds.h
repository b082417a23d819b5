// Cash refunds as the journal writer leaves them, for the cash delivery tests: a refund.cash row
// with its canonical body (the refund facts, an instant written with its zone) and the refund row
// those facts project, each changeable before it is written.
#pragma once

#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/business/data/cash_delivery_recovery_authority.h"
#include "apps/pos/shared/business/data/original_cash_delivery_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_repository_world.h"
#include "tests/support/test_function.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {

// The defaults agree with the literals in `CashDeliveryRefunds::write`, so an unchanged shape
// gives a body and rows that match. `key`, `refundNo` and `staffNo` reach both body and rows.
// `factsCurrency` and `factsPaymentNo` reach only the facts: setting the currency to "USD" leaves
// 'EUR' in the refund row, a deliberate mismatch for a test to use.
struct CashDeliveryRefundShape {
  std::string key = "op-refund-R-1";
  std::string refundNo = "R-1";
  std::string type = "refund.cash";
  std::string staffNo = "S001";
  // 2025-01-01T00:00:00.123Z with an offset.
  std::string occurredAtUtc = "2025-01-01T01:00:00.123+01:00";
  // 1735689600123 is the same instant as `occurredAtUtc`: 01:00:00.123 at +01:00 is 00:00:00.123Z.
  // The two are set independently, so changing one alone makes body and rows disagree.
  qint64 rowOccurredAtMillis = 1735689600123;  // the operation's and the refund row's
  std::string factsCurrency = "EUR";
  std::string factsPaymentNo = "P-1";
};

// `source` and `staffNo` are taken by value and so live in the coroutine's frame across its
// awaits. `journal` and `transaction` are references and must outlive the task.
inline QCoro::Task<OriginalCashDeliveryAction> cashDeliveryEnsureIn(
    OriginalCashDeliveryJournal& journal, PosTransaction& transaction,
    OriginalCashDeliverySource source, QString staffNo, qint64 occurredAtMillis) {
  // Twice in the one transaction: the second returns the first's row.
  auto first = journal.ensureNew(source, staffNo, occurredAtMillis, &transaction);
  co_await first;
  auto again = journal.ensureNew(source, staffNo, occurredAtMillis, &transaction);
  // The caller gets the answer of the repeated call, so what a test examines is the already
  // existing row as read back, not the result of creating it.
  OriginalCashDeliveryAction action = co_await again;
  co_return action;
}

// `rows` bare refund rows R-1.. of S001 in the scope, none with a journal row.
inline void fillCashDeliveryRefundRows(FiscalRepositoryWorld& world, int rows) {
  // The recursive query counts from 1 up to `rows`: 3 gives R-1, R-2 and R-3. The seed row is
  // unconditional, so `rows` has to be at least 1. Values bind in textual order: the limit, the
  // scope key, then the fingerprint. R-1 and op-refund-R-1 are also the defaults of
  // `CashDeliveryRefundShape`.
  world.sql(
      QStringLiteral(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT "
          "INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
          "payment_operation_key, original_fiscal_operation_key, fiscal_operation_key, "
          "order_no, bill_no, original_shift_no, shift_no, staff_no, currency, amount_minor, "
          "meal_amount_minor, tip_amount_minor, reason, plan_json, request_fingerprint, "
          "occurred_at_millis) SELECT ?, 'R-' || i, 'op-refund-R-' || i, 'P-1', 'op-pay-P-1', "
          "'SA01', NULL, 'O-1', 'B-1', 'S-1', 'S-1', 'S001', 'EUR', 1, 0, 1, 'x', '{}', ?, 1 "
          "FROM n"),
      {qint64{rows}, world.scope.scopeKey(), QString(64, u'e')});
}

// The unknown delivery of `source` confirmed at `confirmedAt` by the supervisor M001, under the
// recovery grant `authorizationNo` the service signed a second before and the authority kept.
inline void superviseCashDelivery(FiscalRepositoryWorld& world,
                                  const OriginalCashDeliverySource& source, const char* attemptKey,
                                  const char* authorizationNo, qint64 confirmedAt) {
  // Shares ownership of the core while pointing at its clock, so advancing the core's clock below
  // is seen by the supervisor too.
  const std::shared_ptr<FiscalClock> clock(world.core, &world.core->clock());
  CashDeliveryRecoveryAuthority supervisor(
      world.database, world.scope, QStringLiteral("M001"), world.core, clock, [] { return true; },
      FiscalConsumerImplementation::defaultImplementation());
  const LocalFiscalScope& scope = world.scope;
  // An array holding one key object. Its origin and environment come from the world's scope, and
  // the same array goes to both `prepare` and `accept`.
  const nlohmann::ordered_json keys =
      nlohmann::ordered_json::array({{{"key_id", "cash-recovery-1"},
                                      {"public_key", "pk-cash-recovery-1"},
                                      {"server_origin", fiscalUtf8(scope.serverOrigin())},
                                      {"environment", fiscalUtf8(scope.environment())},
                                      {"not_before_utc", "2024-01-01T00:00:00Z"},
                                      {"not_after_utc", "2030-01-01T00:00:00Z"}}});
  // Has to come first: the grant repeats the nonce, boot count and elapsed time of the request
  // prepared here, so it cannot be built without this row.
  const CashDeliveryRecoveryAuthority::Row row = awaitBounded(supervisor.prepare(keys));
  const nlohmann::ordered_json request = readFiscalJson(row.requestJson);
  // Puts two seconds between request and acceptance. The clock is the world's own, so it stays
  // advanced after this function returns.
  world.core->clock().advance(2000);
  FiscalTestCashRecoveryGrant grant = fiscalTestCashRecoveryGrantFor(
      scope.toJson(), "M001", request.at("request_nonce").get<std::string>(),
      request.at("boot_count").get<qint64>(), request.at("elapsed_millis").get<qint64>());
  grant.authorizationNo = authorizationNo;
  // With `confirmedAt` 1735689602000 the grant is confirmed at 1735689601000 and valid until
  // 1735693202000, one hour past `confirmedAt`.
  grant.confirmedAtMillis = confirmedAt - 1000;
  grant.validUntilMillis = confirmedAt + 3600000;
  // The authorization number given here is the one in the grant and in the decision below, which
  // ties the three together. Acceptance is awaited to its end before the confirmation starts.
  awaitBounded(supervisor.accept(row, QString::fromStdString(fiscalTestCashRecoveryEnvelope(grant)),
                                 QString::fromLatin1(authorizationNo), keys));
  const CashDeliveryRecoveryDecision decision(
      QStringLiteral("pos-cash-recovery-confirm-k1"), QStringLiteral("Cash handed over"),
      QString::fromLatin1(authorizationNo), QString(64, u'b'));
  // A journal of its own over the world's database, so the confirmation can be read back through
  // `CashDeliveryRefunds::row`.
  OriginalCashDeliveryJournal journal(world.database, [] { return true; });
  awaitBounded(journal.confirmBySupervisor(source, QStringLiteral("M001"), attemptKey, decision,
                                           confirmedAt));
}

class CashDeliveryRefunds {
 public:
  // Keeps a reference, so `world` must outlive this object.
  explicit CashDeliveryRefunds(FiscalRepositoryWorld& world) : world_(world) {}

  // Writes the refund and answers its delivery source.
  OriginalCashDeliverySource write(
      const TestFunction<void(CashDeliveryRefundShape&)>& change = {}) {
    CashDeliveryRefundShape shape;
    // The default argument is an empty function, which must not be called; the shape then stays at
    // its defaults.
    if (change) change(shape);
    // Incremented before use, so the first refund gets 1. The body and the operation row carry the
    // same number.
    const qint64 sequence = ++sequence_;
    const std::string fingerprint(64, 'e');
    // These values mirror the refund row inserted below, down to 500 = 500 meal + 0 tip and the
    // plan with no lines. A literal changed in one place has to be changed in the other.
    const nlohmann::ordered_json facts{{"refund_no", shape.refundNo},
                                       {"payment_no", shape.factsPaymentNo},
                                       {"payment_operation_key", "op-pay-P-1"},
                                       {"original_fiscal_operation_key", "sale:P-1"},
                                       {"fiscal_operation_key", "refund:" + shape.refundNo},
                                       {"order_no", "O-1"},
                                       {"bill_no", "B-1"},
                                       {"original_shift_no", "S-1"},
                                       {"shift_no", "S-1"},
                                       {"reason", "Cold"},
                                       {"plan", {{"lines", nlohmann::ordered_json::array()}}},
                                       {"currency", shape.factsCurrency},
                                       {"amount_minor", 500},
                                       {"meal_amount_minor", 500},
                                       {"tip_amount_minor", 0}};
    const nlohmann::ordered_json body{{"version", 1},
                                      {"scope", world_.scope.toJson()},
                                      {"operation_key", shape.key},
                                      {"operation_sequence", sequence},
                                      {"operation_type", shape.type},
                                      {"staff_no", shape.staffNo},
                                      {"occurred_at_utc", shape.occurredAtUtc},
                                      {"request_fingerprint", fingerprint},
                                      {"facts", facts}};
    // Serialized once: this exact text is both stored as `payload_json` and hashed for the
    // returned source.
    const QString payload = fiscalCanonicalJson(body, 98304);
    const QString key = QString::fromStdString(shape.key);
    const QString staff = QString::fromStdString(shape.staffNo);
    world_.sql(QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                              "operation_sequence, operation_type, staff_no, request_fingerprint, "
                              "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
               {world_.scope.scopeKey(), key, sequence, QString::fromStdString(shape.type), staff,
                QString::fromStdString(fingerprint), payload, shape.rowOccurredAtMillis});
    world_.sql(
        QStringLiteral("INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, "
                       "payment_no, payment_operation_key, original_fiscal_operation_key, "
                       "fiscal_operation_key, order_no, bill_no, original_shift_no, shift_no, "
                       "staff_no, currency, amount_minor, meal_amount_minor, tip_amount_minor, "
                       "reason, plan_json, request_fingerprint, occurred_at_millis) VALUES (?, ?, "
                       "?, 'P-1', 'op-pay-P-1', 'sale:P-1', ?, 'O-1', 'B-1', 'S-1', 'S-1', ?, "
                       "'EUR', 500, 500, 0, 'Cold', '{\"lines\":[]}', ?, ?)"),
        {world_.scope.scopeKey(), QString::fromStdString(shape.refundNo), key,
         QStringLiteral("refund:") + QString::fromStdString(shape.refundNo), staff,
         QString::fromStdString(fingerprint), shape.rowOccurredAtMillis});
    // The hash covers the stored payload, so any change to the shape that alters the body also
    // alters the source.
    return OriginalCashDeliverySource(world_.scope.scopeKey(), key,
                                      fiscalSha256Hex(payload.toStdString()));
  }

  // The delivery row made in a refund transaction of its own.
  OriginalCashDeliveryAction ensureNew(OriginalCashDeliveryJournal& journal,
                                       const OriginalCashDeliverySource& source,
                                       const char* staffNo, qint64 occurredAtMillis) {
    const QString staff = QString::fromLatin1(staffNo);
    // Captures `source` and `staff` by value and passes them on by value, so the coroutine does
    // not depend on the lambda's copies. `journal` is captured by reference, which holds because
    // the call below waits for the transaction to end.
    std::function<QCoro::Task<OriginalCashDeliveryAction>(PosTransaction&)> body =
        [&journal, source, staff, occurredAtMillis](PosTransaction& transaction) {
          return cashDeliveryEnsureIn(journal, transaction, source, staff, occurredAtMillis);
        };
    return awaitTask(world_.database->transaction(nullptr, std::move(body)));
  }

  // state|revision|attempt|created|updated|archive command|archive receipt|history, or "no row".
  QString row(const OriginalCashDeliverySource& source) {
    // In SQL, joining text with NULL gives NULL, so a single unset column would blank the whole
    // line; COALESCE turns the nullable ones into the word NULL.
    return world_.text(
        QStringLiteral("SELECT state || '|' || revision || '|' || COALESCE(active_attempt_key, "
                       "'NULL') || '|' || created_at_millis || '|' || updated_at_millis || '|' || "
                       "COALESCE(archive_command_json, 'NULL') || '|' || "
                       "COALESCE(archive_receipt_json, 'NULL') || '|' || history_json FROM "
                       "pos_cash_delivery_actions WHERE scope_key = ? AND refund_operation_key = "
                       "?"),
        {source.scopeKey(), source.operationKey()});
  }

 private:
  FiscalRepositoryWorld& world_;
  // Counted per object, not read from the database: a second instance over the same world starts
  // at 1 again.
  qint64 sequence_ = 0;
};

}  // namespace pos::test
