// A prepaid consumption adjustment carried through: the intent retained, its legs recorded and
// handed over, and the reduction applied exactly as the application writes it.
#pragma once

#include <QSet>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/order/original_order_mutations.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const std::string kAppliedReductionKey = adjustmentUlid('T', 1);

// What a case changes of the application as it is written.
struct AppliedReductionEdit {
  pos::test::TestFunction<void(Json& facts)> facts;
  QString controlStatus = QStringLiteral("succeeded");
  std::optional<qint64> controlUpdatedAt;  // none: the entry's second
};

struct AppliedAdjustmentWorld : AdjustmentLegsWorld {
  std::vector<POSBusinessOperation> legs;
  POSBusinessOperation reduction;

  // The intent (one advance for `version` 1, two for 2), its legs recorded and handed over and,
  // unless `apply` is false, the reduction applied.
  explicit AppliedAdjustmentWorld(int version = 1, bool applyNow = true,
                                  const AppliedReductionEdit& edit = {})
      : AdjustmentLegsWorld(version) {
    legs = deliveredLegs();
    if (applyNow) reduction = apply(edit);
  }

  // The journal facts of the application: the request, then the marker.
  Json applicationFacts() {
    using Application = OriginalPrepaidConsumptionAdjustmentApplication;
    LocalBusinessRepository repository = business();
    const std::vector<OriginalPrepaidAdjustmentRefundMember> delivered = awaitTask(
        repository.prepaidAdjustmentRefunds().prepaidAdjustmentDeliveredRefunds(f.scope(), t0));
    Json facts = Application::prepaidAdjustmentApplyRequest(t0);
    facts["prepaid_consumption_adjustment"] =
        Json{{"version", 1},
             {"intent_json", fiscalUtf8(t0.intentJson())},
             {"intent_payload_sha256", facts.at("intent_payload_sha256")},
             {"adjustment_source_fingerprint", fiscalUtf8(t0.plan().sourceFingerprint())},
             {"mutation_plan_json",
              fiscalCanonicalJsonUtf8(readFiscalJson(t0.plan().mutation().planText()), 4194304)},
             {"cash_delivery_action_json",
              fiscalUtf8(Application::prepaidAdjustmentActions(t0, delivered))}};
    return facts;
  }

  // The application as it writes itself, in one business transaction: the order and bill moved
  // by compare-and-set from the state the legs left to the planned after state, the
  // "order.void_item" entry right after the last leg, the intent's control completed in the
  // entry's second and the mutation's sync queued.
  POSBusinessOperation apply(const AppliedReductionEdit& edit = {}) {
    const LocalFiscalScope s = f.scope();
    const QString scopeKey = s.scopeKey();
    const QString key = QString::fromStdString(kAppliedReductionKey);
    Json facts = applicationFacts();
    const Json request =
        OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentApplyRequest(t0);
    const QString fingerprint =
        LocalBusinessFrame::fingerprint(s, QStringLiteral("order.void_item"), request);
    if (edit.facts) edit.facts(facts);
    const FiscalOriginalOrderMutationState after = t0.plan().after().state();
    const FiscalOriginalOrderMutationState before = t0.plan().before().state();
    const POSBusinessOperation create = f.row(QString::fromStdString(order.createKey));
    Json draft = FiscalOriginalOrderContent(create, {}, QStringLiteral("{}"), after)
                     .projectionSnapshot(readFiscalJson(create.payloadJson).at("facts"));
    draft["original_order_mutation"]["head_operation_key"] = fiscalUtf8(key);
    const QString newDraft = fiscalCanonicalJson(draft, 4194304);
    const POSBusinessOrder row =
        f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
                                   {scopeKey, t0.orderNo()})
            .front();
    const POSBusinessBill bill =
        f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE scope_key = ? AND bill_no = ?"),
                                  {scopeKey, t0.billNo()})
            .front();
    const qint64 afterTotal = after.draft().at("total_minor").get<qint64>();
    const qint64 afterTax = after.draft().at("tax_minor").get<qint64>();
    const qint64 afterRevision = after.values().at("revision").get<qint64>();
    const qint64 beforeRevision = before.values().at("revision").get<qint64>();
    const QString dedupe =
        OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(s, t0.operationKey());
    const QString encoded = t0.encode();
    const QString staffNo = t0.staffNo();
    LocalBusinessRepository repository = business();
    std::function<QCoro::Task<void>(PosTransaction&, LocalBusinessAuthority&)> body =
        [&](PosTransaction& transaction, LocalBusinessAuthority& authority) -> QCoro::Task<void> {
      const qint64 at = LocalBusinessFrame::occurrenceMillis(authority.occurredAt);
      const qint64 second = edit.controlUpdatedAt.value_or(at / 1000);
      auto moving = transaction.run([&](PosSqlConnection& c) {
        const qint64 orders = c.execute(
            QStringLiteral("UPDATE pos_business_orders SET version=?,fiscal_draft_json=?,"
                           "total_minor=?,tax_minor=? WHERE scope_key=? AND order_no=? AND "
                           "staff_no=? AND version=? AND status='open' AND total_minor=? AND "
                           "tax_minor=? AND fiscal_draft_json=?"),
            {afterRevision, newDraft, afterTotal, afterTax, scopeKey, t0.orderNo(), staffNo,
             beforeRevision, row.totalMinor, row.taxMinor, row.fiscalDraftJson});
        const qint64 bills = c.execute(
            QStringLiteral("UPDATE pos_business_bills SET version=version+1,total_minor=? WHERE "
                           "scope_key=? AND bill_no=? AND order_no=? AND status='open' AND "
                           "version=? AND total_minor=? AND paid_minor=? AND refunded_minor=?"),
            {afterTotal, scopeKey, t0.billNo(), t0.orderNo(), bill.version, bill.totalMinor,
             bill.paidMinor, bill.refundedMinor});
        if (orders != 1 || bills != 1) throw PosStateError(QStringLiteral("fixture CAS missed"));
      });
      co_await moving;
      auto appending =
          LocalBusinessJournalAccess::append(repository, transaction, authority, s, key,
                                             QStringLiteral("order.void_item"), fingerprint, facts);
      co_await appending;
      auto consuming = transaction.run([&](PosSqlConnection& c) {
        const qint64 controls = c.execute(
            QStringLiteral("UPDATE pos_local_queue_items SET status=?, updated_at=? WHERE "
                           "dedupe_key=? AND status='uncertain' AND payload_json=?"),
            {edit.controlStatus, second, dedupe, encoded});
        if (controls != 1) throw PosStateError(QStringLiteral("fixture control missed"));
      });
      co_await consuming;
      auto queueing =
          repository.orderMutations().enqueueOriginalOrderMutationSync(s, key, &transaction);
      co_await queueing;
    };
    awaitTask(f.fiscal().businessTransaction().withBusinessTransaction(
        s, QSet<QString>{QStringLiteral("order.void_item")}, std::move(body)));
    const POSBusinessOperation written = f.row(key);
    f.orders.adopt(written);
    return written;
  }
};

}  // namespace pos::test
