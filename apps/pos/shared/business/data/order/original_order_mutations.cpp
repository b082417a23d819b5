// An original order's content and its mutation operations read back out of the journal, each
// proven against the order's complete replayed chain before it is returned. Nothing here writes.
#include "apps/pos/shared/business/data/order/original_order_mutations.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using MutationReadJson = nlohmann::ordered_json;

// The facts of a stored body; a body or facts of another kind is a type error.
MutationReadJson mutationReadFacts(const POSBusinessOperation& row) {
  // Two levels are checked separately because the payload holds the facts as a member of its body;
  // callers then read named members from the copy returned here.
  const MutationReadJson body = readFiscalJson(row.payloadJson);
  if (!body.is_object()) throw PosTypeError();
  MutationReadJson facts = originalMember(body, "facts");
  if (!facts.is_object()) throw PosTypeError();
  return facts;
}

}  // namespace

// Walks may nest, and just the outermost one takes a new number. With contentWalk_ at 4, the first
// walk makes it 5 and the open count 1; a second opened inside it raises the count to 2, stays in
// walk 5 and shares its contents.
OriginalOrderMutations::ContentWalk::ContentWalk(OriginalOrderMutations& mutations)
    : mutations_(mutations) {
  if (mutations_.contentWalks_++ == 0) ++mutations_.contentWalk_;
}

// Closing an inner walk leaves the kept contents in place. They go when the open count falls back
// to 0, so the next walk has to prove each order again. The walk holds a reference to the
// mutations object, which must therefore outlive it.
OriginalOrderMutations::ContentWalk::~ContentWalk() {
  if (--mutations_.contentWalks_ == 0) mutations_.walkedContents_.clear();
}

// Answers from the contents kept by the open walk if it can. Otherwise it locates and proves the
// create row, has the fiscal side replay the order's mutations on it, and keeps the result for
// later reads of the same walk.
QCoro::Task<FiscalOriginalOrderContent> OriginalOrderMutations::readOriginalOrderContent(
    LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction) {
  // Outside a transaction the call waits its turn at the gate, and the walk may be over by then.
  const bool walked = contentWalks_ > 0 && transaction;
  // The walk's number is taken before the first suspension, so that after the awaits the read can
  // tell whether it is still in the walk it began in.
  const quint64 walk = contentWalk_;
  // The signed-in employee is part of the key because the proof depends on who created the order;
  // after a change of employee, a content proven for the previous one is not found. It is built
  // here, before the order key is moved away below.
  const QString memo = scope.scopeKey() + QChar(0x1f) + fiscal_.currentStaffNo() + QChar(0x1f) +
                       sourceOrderOperationKey;
  if (walked) {
    const auto found = walkedContents_.constFind(memo);
    if (found != walkedContents_.cend()) {
      FiscalOriginalOrderContent kept = *found;
      co_return kept;
    }
  }
  // The located row with its content read once: the same proof the source operation makes.
  auto locating = orderSynchronization_.locateSourceOrderOperation(
      scope, std::move(sourceOrderOperationKey), std::nullopt, transaction);
  const OriginalSourceOrderLocation located = co_await locating;
  auto reading = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, located.row, std::nullopt, true, transaction);
  FiscalOriginalOrderContent content = co_await reading;
  // The count alone would not do. If walk 5 closed and walk 6 opened while this read was
  // suspended, the count is 1 again but 6 differs from 5, and the content is returned without
  // being kept for a walk that did not prove it.
  if (walked && contentWalks_ > 0 && contentWalk_ == walk) walkedContents_.insert(memo, content);
  co_return content;
}

// Neither looks in the walk's kept contents nor adds to them: their key names the signed-in
// employee, while this read is proven against the recorded one. Each call locates and replays
// afresh.
QCoro::Task<FiscalOriginalOrderContent> OriginalOrderMutations::readOriginalOrderContentOf(
    LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  auto locating = orderSynchronization_.locateSourceOrderOperationOf(
      scope, std::move(sourceOrderOperationKey), std::move(recordedStaffNo), std::nullopt,
      transaction);
  const OriginalSourceOrderLocation located = co_await locating;
  auto reading = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, located.row, std::nullopt, true, transaction);
  FiscalOriginalOrderContent content = co_await reading;
  co_return content;
}

// Hands back the shared body's task with no recorded employee, which the body takes as the one
// signed in at that moment.
QCoro::Task<POSBusinessOperation> OriginalOrderMutations::readOriginalOrderMutationOperation(
    LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction) {
  return readOriginalOrderMutationOperationAs(std::move(scope), std::move(mutationOperationKey),
                                              std::nullopt, transaction);
}

QCoro::Task<POSBusinessOperation> OriginalOrderMutations::readOriginalOrderMutationOperationOf(
    LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return readOriginalOrderMutationOperationAs(std::move(scope), std::move(mutationOperationKey),
                                              std::move(recordedStaffNo), transaction);
}

// Proves a mutation from two sides: first the row by itself, by type, employee and synchronization
// state, then its place in the chain of the order it names. The row is returned only when both
// hold.
QCoro::Task<POSBusinessOperation> OriginalOrderMutations::readOriginalOrderMutationOperationAs(
    LocalFiscalScope scope, QString mutationOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  // Scope and key are checked before the first database access, so a malformed request ends
  // without a query.
  historyScope(scope);
  validateFiscalReference(mutationOperationKey);
  auto finding =
      originalBusinessOperationRow(*database_, transaction, scope.scopeKey(), mutationOperationKey);
  const POSBusinessOperation row = co_await finding;
  if (!isOriginalOrderMutationType(row.operationType) ||
      row.staffNo != recordedStaffNo.value_or(fiscal_.currentStaffNo())) {
    throw PosStateError(QStringLiteral("Own original mutation operation required"));
  }
  // Status and final receipt have to tell the same story: an accepted mutation has a receipt, a
  // pending one has none. A pending row with a receipt gives true against false and is refused, as
  // is an accepted row without one or a row in any other status.
  const bool accepted = row.status == QLatin1String("mutation_accepted");
  if ((!accepted && row.status != QLatin1String("pending_final_ingestion")) ||
      row.finalReceiptJson.has_value() != accepted) {
    throw PosStateError(QStringLiteral("Original mutation synchronization state requires review"));
  }
  // The order's key comes from the mutation's own stored facts, so the caller cannot pair the
  // mutation with another order.
  const MutationReadJson facts = mutationReadFacts(row);
  const QString sourceKey = originalText(originalMember(facts, "source_order_operation_key"));
  // A recorded employee is carried on to the order as well, so a mutation read as history also
  // needs its order to have been created by that same employee.
  auto reading = recordedStaffNo
                     ? readOriginalOrderContentOf(scope, sourceKey, *recordedStaffNo, transaction)
                     : readOriginalOrderContent(scope, sourceKey, transaction);
  const FiscalOriginalOrderContent content = co_await reading;
  bool listed = false;
  for (const POSBusinessOperation& mutation : content.mutations()) {
    // Key and payload are both compared: a chain entry with the same key but another body does not
    // count as this row.
    listed = listed ||
             (mutation.operationKey == row.operationKey && mutation.payloadJson == row.payloadJson);
  }
  if (!listed) {
    throw PosStateError(
        QStringLiteral("Original mutation is missing from its complete source chain"));
  }
  POSBusinessOperation verified = row;
  co_return verified;
}

QCoro::Task<QStringList> OriginalOrderMutations::originalOrderMutationDependencies(
    LocalFiscalScope scope, QString mutationOperationKey, PosTransaction* transaction) {
  return originalOrderMutationDependenciesAs(std::move(scope), std::move(mutationOperationKey),
                                             std::nullopt, transaction);
}

QCoro::Task<QStringList> OriginalOrderMutations::originalOrderMutationDependenciesOf(
    LocalFiscalScope scope, QString mutationOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return originalOrderMutationDependenciesAs(std::move(scope), std::move(mutationOperationKey),
                                             std::move(recordedStaffNo), transaction);
}

// Proves the mutation first, then lists what it rests on. A mutation with a prepaid consumption
// adjustment depends on its source and the adjustment's refunds; any other depends on the create
// operation and the order's earlier mutations.
QCoro::Task<QStringList> OriginalOrderMutations::originalOrderMutationDependenciesAs(
    LocalFiscalScope scope, QString mutationOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  auto reading = readOriginalOrderMutationOperationAs(scope, mutationOperationKey, recordedStaffNo,
                                                      transaction);
  const POSBusinessOperation row = co_await reading;
  const MutationReadJson facts = mutationReadFacts(row);
  const QString sourceKey = originalText(originalMember(facts, "source_order_operation_key"));
  QStringList keys{sourceKey};
  // For source S and an adjustment with refunds R1 and R2 the result is S, R1, R2. The
  // adjustment's own key serves to find the intent and is not listed itself.
  if (facts.contains("prepaid_consumption_adjustment")) {
    const QString adjustmentKey = originalText(originalMember(facts, "adjustment_operation_key"));
    auto intending = recordedStaffNo
                         ? readers_->readPrepaidConsumptionAdjustmentIntentOf(
                               repository(), scope, adjustmentKey, *recordedStaffNo, transaction)
                         : readers_->readPrepaidConsumptionAdjustmentIntent(
                               repository(), scope, adjustmentKey, transaction);
    const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await intending;
    if (!intent) throw PosStateError(QStringLiteral("Original reduction dependency is missing"));
    // The source and the adjustment content are read for their proof, not for their values. If
    // either read throws, no keys are returned, so a caller does not get dependencies of an
    // adjustment that cannot be read.
    auto sourcing = recordedStaffNo
                        ? orderSynchronization_.sourceOrderOperationOf(
                              scope, sourceKey, *recordedStaffNo, std::nullopt, transaction)
                        : orderSynchronization_.sourceOrderOperation(scope, sourceKey, std::nullopt,
                                                                     transaction);
    const POSBusinessOperation source = co_await sourcing;
    auto adjusting = readers_->readPrepaidConsumptionAdjustmentContent(
        repository(), scope, source, std::nullopt, true, transaction);
    co_await adjusting;
    for (const MutationReadJson& identity : intent->refundIdentities()) {
      keys.append(originalText(originalMember(identity, "operation_key")));
    }
    co_return keys;
  }
  auto contenting =
      recordedStaffNo ? readOriginalOrderContentOf(scope, sourceKey, *recordedStaffNo, transaction)
                      : readOriginalOrderContent(scope, sourceKey, transaction);
  const FiscalOriginalOrderContent content = co_await contenting;
  // The first place is taken over by the create operation the replayed content holds, so that the
  // list starts from the proven chain.
  keys.front() = content.createOperation().operationKey;
  for (const POSBusinessOperation& mutation : content.mutations()) {
    // Strictly earlier mutations count, which keeps the mutation from depending on itself. With
    // mutations at sequences 12, 15 and 18, asking for the one at 15 gives the create key and the
    // key of 12.
    if (mutation.operationSequence < row.operationSequence) keys.append(mutation.operationKey);
  }
  co_return keys;
}

QCoro::Task<QStringList> OriginalOrderMutations::originalOrderMutationKeysForSource(
    LocalFiscalScope scope, QString sourceOrderOperationKey, PosTransaction* transaction) {
  return originalOrderMutationKeysForSourceAs(std::move(scope), std::move(sourceOrderOperationKey),
                                              std::nullopt, transaction);
}

QCoro::Task<QStringList> OriginalOrderMutations::originalOrderMutationKeysForSourceOf(
    LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
    PosTransaction* transaction) {
  return originalOrderMutationKeysForSourceAs(std::move(scope), std::move(sourceOrderOperationKey),
                                              std::move(recordedStaffNo), transaction);
}

// Locates and proves the order before anything else, so an unknown or altered order is an error
// and not an empty list. The journal is then asked for mutations, and the keys are taken from the
// replayed content.
QCoro::Task<QStringList> OriginalOrderMutations::originalOrderMutationKeysForSourceAs(
    LocalFiscalScope scope, QString sourceOrderOperationKey, std::optional<QString> recordedStaffNo,
    PosTransaction* transaction) {
  auto locating = recordedStaffNo ? orderSynchronization_.locateSourceOrderOperationOf(
                                        scope, sourceOrderOperationKey, *recordedStaffNo,
                                        std::nullopt, transaction)
                                  : orderSynchronization_.locateSourceOrderOperation(
                                        scope, sourceOrderOperationKey, std::nullopt, transaction);
  const OriginalSourceOrderLocation located = co_await locating;
  const QString scopeKey = scope.scopeKey();
  // The step owns copies of both strings and so does not rely on this call's variables while it
  // runs on the database.
  std::function<bool(PosSqlConnection&)> step = [scopeKey,
                                                 sourceOrderOperationKey](PosSqlConnection& c) {
    return journalHasMutationOfSource(c, scopeKey, sourceOrderOperationKey);
  };
  auto asking = fiscalDataRun(*database_, transaction, std::move(step));
  const bool any = co_await asking;
  // An order the source proof already knows to have mutations has its content read once,
  // whatever the journal answers; one without them is never read.
  if (!any && !located.hasMutations) co_return QStringList();
  auto reading = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, located.row, std::nullopt, true, transaction);
  const FiscalOriginalOrderContent content = co_await reading;
  QStringList keys;
  // Here the order row shows mutations but the journal lists none. The content above was still
  // read, so a failing replay surfaces before the empty list is returned.
  if (!any) co_return keys;
  for (const POSBusinessOperation& mutation : content.mutations())
    keys.append(mutation.operationKey);
  co_return keys;
}

}  // namespace pos
