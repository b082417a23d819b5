// The refund legs of an adjustment proven delivered: each leg's journal row, refund row, drawer
// event and credit note checked against what the intent planned, its cash handed over and
// confirmed; for two advances the whole group read twice in one transaction that must see no
// write, with the stored rows behind every refund of the advances as one document. Reads only.
#include <QSet>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_refunds.h"
#include "apps/pos/shared/business/data/delivery/original_cash_delivery_recovery.h"
#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_cash_refund_dependencies_pending.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using DeliveredJson = nlohmann::ordered_json;

// Budgets handed to fiscalCanonicalJson, chosen by the kind of value being written: payloads,
// facts and plans, then signed lines and tax summaries, single fields, grant envelopes, and the
// history document. The last is by far the largest because one text there holds the rows of seven
// tables.
constexpr qint64 kDeliveredPayloadBudget = 98304;
constexpr qint64 kDeliveredSignedBudget = 262144;
constexpr qint64 kDeliveredFieldBudget = 65536;
constexpr qint64 kDeliveredEnvelopeBudget = 16384;
constexpr qint64 kDeliveredHistoryBudget = 33554432;

// Shared by both outcomes of the reader check, a refused scope and a changed employee, so the
// caller sees one message whichever came first.
const char* const kDeliveredReaderChanged = "Original complete refund reader changed";

// The correction's fields a credit note keeps from the advance's document, in this order.
const char* const kDeliveredInheritedKeys[] = {
    "issuer_tax_identifier",       "issuer_legal_name_snapshot", "recipient_name",
    "recipient_identifier_type",   "recipient_identifier",       "recipient_identifier_country",
    "recipient_address_snapshot",  "operation_date_snapshot",    "operation_timezone_snapshot",
    "operation_date_rule_version", "payment_basis_snapshot"};

// Being [[noreturn]], it lets the code after a failed check rely on that check, for instance by
// dereferencing an optional it has just tested. The text is read as Latin-1, so messages must stay
// within that character set.
[[noreturn]] void failDelivered(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Compares canonical texts instead of the parsed values, the same form the stored payload and plan
// columns are checked against. Both sides get the same budget.
bool sameDeliveredCanonical(const DeliveredJson& one, const DeliveredJson& other, qint64 budget) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// Two stored instant texts that name the same instant, whatever their offsets.
bool sameDeliveredInstant(const DeliveredJson& one, const DeliveredJson& other) {
  // Anything but two strings is unequal, so two null members do not count as the same instant. The
  // texts may differ: 12:00+02:00 and 10:00Z of one day both come to the same microsecond count
  // and match.
  if (!one.is_string() || !other.is_string()) return false;
  const std::optional<FiscalInstant> a = readFiscalZonedInstant(originalText(one));
  const std::optional<FiscalInstant> b = readFiscalZonedInstant(originalText(other));
  return a && b && a->microsecondsSinceEpoch() == b->microsecondsSinceEpoch();
}

// The intent's instant in milliseconds, floored.
qint64 deliveredIntentMillis(const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
  // Flooring matters where a leg's time is compared with this value: an intent at .123456 of a
  // second gives 123 ms, so a leg stored at 123 ms of that second does not count as earlier than
  // its intent.
  const std::optional<qint64> millis =
      originalStoredMillis(originalMember(intent.intent(), "occurred_at_utc"));
  if (!millis) failDelivered("Original refund lost its unchanged retained T0");
  return *millis;
}

// A leg's cash counts as handed over once its delivery is confirmed for exactly this operation,
// payload and refund.
bool isDeliveredCash(const std::optional<OriginalCashDeliveryAction>& action,
                     const LocalFiscalScope& scope, const POSBusinessOperation& operation,
                     const POSBusinessRefund& refund) {
  // False covers both an absent action and one that does not match in full. The callers turn it
  // into OriginalCashRefundDependenciesPending, not into a state error.
  if (!action) return false;
  const OriginalCashDeliverySource expected =
      OriginalCashDeliveryRecovery::cashDeliverySource(scope, operation);
  // The action must be at exactly revision 3, created at the refund's own instant and last updated
  // no earlier. Its source is compared with one rebuilt from the journal operation, so a
  // confirmation that belongs to another operation or scope does not count for this leg.
  return action->state() == OriginalCashDeliveryState::confirmed && action->revision() == 3 &&
         action->source() == expected && action->source().scopeKey() == scope.scopeKey() &&
         action->createdAtMillis() == refund.occurredAtMillis &&
         action->activeAttemptKey().has_value() &&
         action->updatedAtMillis() >= refund.occurredAtMillis;
}

// The rows of a query as their JSON forms, in query order.
template <class Row>
DeliveredJson deliveredRowsJson(const std::vector<Row>& rows) {
  DeliveredJson list = DeliveredJson::array();
  for (const Row& row : rows) list.push_back(row.toJson());
  return list;
}

// The keys travel as one JSON array bound to a single json_each(?) placeholder. The statement text
// therefore stays the same for one key or for many, and no key is spliced into the SQL.
QString deliveredKeyList(const QStringList& keys) {
  DeliveredJson list = DeliveredJson::array();
  for (const QString& key : keys) list.push_back(fiscalUtf8(key));
  return fiscalCanonicalJson(list);
}

// The canonical text of a grant envelope stored as JSON text.
QString deliveredEnvelope(const DeliveredJson& value) {
  // Parsing and writing the envelope again gives one spelling per envelope. That text serves as
  // the map key in recordGrantActor and is later looked up with stored grants, which go through
  // the same conversion and budget.
  if (!value.is_string()) failDelivered("Original grant archive envelope required");
  return fiscalCanonicalJson(readFiscalJson(originalText(value)), kDeliveredEnvelopeBudget);
}

// Envelope to staff number; one envelope under two staff numbers is refused.
void recordGrantActor(std::map<QString, QString>& actors, const QString& envelope,
                      const QString& staffNo) {
  // emplace leaves an existing entry alone, so repeating an envelope with the same employee
  // changes nothing. The map's size is thus the number of distinct envelopes, which the history
  // read later compares with the number of grant rows.
  const auto [at, inserted] = actors.emplace(envelope, staffNo);
  if (!inserted && at->second != staffNo) failDelivered("Original grant archive actor differs");
}

// The connection's running count of changes. Only the difference between two readings on the same
// connection means something, which is why both are taken through the same transaction.
qint64 deliveredWriteCount(PosSqlConnection& c) { return c.totalChanges(); }

// The scope's rows of a history table whose `column` is one of `keys` (one bound JSON array),
// in `order`: each found by its own key, never by a scan of the scope's history. The order is
// an expression ("+column"), so no index of the order column (the journal's sequence) is walked
// across the whole scope in its place.
template <class Row>
QCoro::Task<std::vector<Row>> historyRowsIn(POSLocalDatabase& database, PosTransaction* transaction,
                                            const QString& scopeKey, const char* column,
                                            const QStringList& keys, const char* order) {
  // `column` and `order` become part of the SQL text, so pass literals only; the leading "+" is
  // added here and must not be in `order`. IN returns a row once even if its key is listed twice,
  // and a key without a row is simply absent from the result, so callers have to compare counts.
  return originalBusinessRows<Row>(
      database, transaction,
      QStringLiteral("WHERE scope_key = ? AND ") + QLatin1String(column) +
          QStringLiteral(" IN (SELECT value FROM json_each(?)) ORDER BY +") + QLatin1String(order),
      {scopeKey, deliveredKeyList(keys)});
}

}  // namespace

// Proves one leg from its journal row to its confirmed cash: the row is found by the operation key
// planned at `index`, verified against the retained intent, and its refund then serves to check
// the delivery. It opens no transaction of its own but hands the caller's to each step.
QCoro::Task<OriginalPrepaidAdjustmentRefundMember>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentDeliveredRefund(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent, qint64 index,
    PosTransaction* transaction) {
  const DeliveredJson identity = intent.refundIdentityAt(index);
  auto locating = originalBusinessRow<POSBusinessOperation>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
      {scope.scopeKey(), originalText(originalMember(identity, "operation_key"))});
  const POSBusinessOperation operation = co_await locating;
  // The verifier reads the retained intent itself; this copy goes along so that
  // prepaidAdjustmentRefundIndex receives the caller's intent beside the retained one.
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> expected = intent;
  auto verifying =
      verifyPrepaidConsumptionAdjustmentRefund(scope, operation, std::move(expected), transaction);
  const POSBusinessRefund refund = co_await verifying;
  auto delivering =
      cashDeliveryRecovery_.readVerifiedCashDelivery(scope, operation, refund, transaction);
  const OriginalCashDeliveryView delivery = co_await delivering;
  // Reached only after the leg's rows have been verified, so this exception speaks of the cash
  // handover alone, while differing rows have already been refused above.
  if (!isDeliveredCash(delivery.action(), scope, operation, refund)) {
    throw OriginalCashRefundDependenciesPending();
  }
  co_return OriginalPrepaidAdjustmentRefundMember{operation, refund, *delivery.action()};
}

// Answers the legs in index order or throws: the first leg that is not confirmed ends the read, so
// a caller does not receive a partial list.
QCoro::Task<std::vector<OriginalPrepaidAdjustmentRefundMember>>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentDeliveredRefunds(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  // Protocol version 2 takes the group read, which also proves the earlier refunds of the advances
  // and repeats its reads. Other versions verify each leg separately below, without the second
  // pass or the write count.
  if (intent.protocolVersion() == 2) {
    auto grouping = prepaidAdjustmentDeliveredRefundGroup(std::move(scope), intent, transaction);
    const OriginalPrepaidAdjustmentDeliveredGroup group = co_await grouping;
    std::vector<OriginalPrepaidAdjustmentRefundMember> delivered = group.delivered;
    co_return delivered;
  }
  std::vector<OriginalPrepaidAdjustmentRefundMember> delivered;
  const qint64 legs = static_cast<qint64>(intent.refundIdentities().size());
  for (qint64 i = 0; i < legs; ++i) {
    auto reading = prepaidAdjustmentDeliveredRefund(scope, intent, i, transaction);
    OriginalPrepaidAdjustmentRefundMember member = co_await reading;
    delivered.push_back(std::move(member));
  }
  co_return delivered;
}

// Runs the group read inside one transaction, joined to the caller's if given. The second pass and
// the change count only prove something when all reads go through the same connection.
QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentDeliveredRefundGroup(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    PosTransaction* transaction) {
  std::function<QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup>(PosTransaction&)> body =
      [this, scope, intent](PosTransaction& joined) {
        // The lambda is no coroutine itself; it returns the member's task. That member takes scope
        // and intent by value, so its frame owns them and does not depend on the lambda's captures
        // after the call.
        return prepaidAdjustmentDeliveredGroupIn(joined, scope, intent);
      };
  auto reading = database_->transaction(transaction, std::move(body));
  OriginalPrepaidAdjustmentDeliveredGroup group = co_await reading;
  co_return group;
}

// Works in two passes. The first proves the intent, the earlier refunds and the adjustment's legs,
// keeping the rows it saw; the second reads them again and demands equality. The employee signed
// in and the connection's change count must be the same at the end as at the start. Nothing is
// returned until all of this holds.
QCoro::Task<OriginalPrepaidAdjustmentDeliveredGroup>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentDeliveredGroupIn(
    PosTransaction& transaction, LocalFiscalScope scope,
    OriginalPrepaidConsumptionAdjustmentIntent intent) {
  const QString staffNo = fiscal_.currentStaffNo();
  // Called again between awaits because the session can change while the coroutine is suspended.
  // `staffNo` is the value captured at the start, against which later readings are held; `scope`
  // is a reference to the parameter in this coroutine's frame, which outlives the lambda.
  const auto readerCheck = [this, &scope, staffNo] {
    try {
      historyScope(scope);
    } catch (const PosStateError&) {
      // A PosStateError from historyScope is replaced by the reader's message; exceptions of other
      // types pass through unchanged.
      failDelivered(kDeliveredReaderChanged);
    }
    if (fiscal_.currentStaffNo() != staffNo) failDelivered(kDeliveredReaderChanged);
  };
  readerCheck();
  const QString scopeKey = scope.scopeKey();
  std::function<qint64(PosSqlConnection&)> counting = deliveredWriteCount;
  auto countingStart = transaction.run(counting);
  // Read before the first row, so that a write during either pass falls between this count and the
  // final one.
  const qint64 writesBefore = co_await countingStart;

  // T0 and its control row as they stand.
  auto retaining = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, intent.operationKey(), intent.staffNo(), &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> retained = co_await retaining;
  // The caller's intent is not taken at its word: its encoded text must equal that of the intent
  // read back from the control row. This body also accepts protocol version 2 only, which matters
  // if it is called without the branch in prepaidAdjustmentDeliveredRefunds.
  if (!retained || retained->protocolVersion() != 2 || retained->encode() != intent.encode()) {
    failDelivered("Actual complete refund T0 differs");
  }
  const QString dedupe = OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
      scope, intent.operationKey());
  auto controlling = originalBusinessRow<POSLocalQueueItem>(
      *database_, &transaction, QStringLiteral("WHERE dedupe_key = ?"), {dedupe});
  const POSLocalQueueItem control = co_await controlling;
  // The stored text itself must equal the encoding, beyond the decoded intent matching above. The
  // whole row is kept, since the second pass compares it in full.
  if (control.payloadJson != intent.encode())
    failDelivered("Actual complete refund control changed");

  auto partitioning =
      readers_->prepaidAdjustmentMultiRefundSet(repository(), scope, intent, &transaction);
  const OriginalPrepaidAdjustmentRefundSet set = co_await partitioning;
  const DeliveredJson identities = intent.refundIdentities();
  // With two planned identities and one leg journalled, 1 differs from 2 and the group is still
  // pending. Past this line `identities` and set.current have the same length, on which the
  // indexing below depends.
  if (set.current.size() != identities.size()) throw OriginalCashRefundDependenciesPending();

  auto sourcing =
      readers_->prepaidAdjustmentOriginalCashSources(repository(), scope, intent, &transaction);
  const std::vector<OriginalCashPrepaymentRefundSource> sources = co_await sourcing;
  auto planning = prepaidAdjustmentActualPlan(intent);
  // Computed once for the whole adjustment and projected per leg in the loop below, so that the
  // legs are checked against the same plan.
  const FiscalPrepaidConsumptionAdjustmentPlan plan = co_await planning;

  // The earlier plain refunds, each handed over no later than T0.
  const qint64 t0Millis = deliveredIntentMillis(intent);
  OriginalPrepaidAdjustmentDeliveredGroup group;
  for (const POSBusinessOperation& operation : set.prior) {
    // Points into set.funds, which is const and outlives the loop, so the pointer stays valid
    // across the await below.
    const POSBusinessRefund* fund = nullptr;
    int owners = 0;
    for (const POSBusinessRefund& candidate : set.funds) {
      if (candidate.operationKey == operation.operationKey) {
        fund = &candidate;
        ++owners;
      }
    }
    // Exactly one refund row must carry the operation's key. Zero rows would leave `fund` null and
    // two would make the choice ambiguous; both stop here, before `fund` is dereferenced.
    if (owners != 1) failDelivered("Complete multi refund operation/funds set differs");
    auto delivering =
        cashDeliveryRecovery_.readVerifiedCashDelivery(scope, operation, *fund, &transaction);
    const OriginalCashDeliveryView delivery = co_await delivering;
    const std::optional<OriginalCashDeliveryAction>& action = delivery.action();
    // Unlike the adjustment's own legs, an earlier refund also has an upper limit on its
    // confirmation. With T0 at 5000 ms, a confirmation at 5000 is accepted and one at 5001 is
    // answered as pending.
    if (!action || action->state() != OriginalCashDeliveryState::confirmed ||
        action->revision() != 3 || action->createdAtMillis() != fund->occurredAtMillis ||
        action->updatedAtMillis() > t0Millis) {
      throw OriginalCashRefundDependenciesPending();
    }
    group.prior.push_back({operation, *fund, *action});
  }
  readerCheck();

  // The adjustment's own legs.
  std::vector<POSFiscalRecord> corrections;
  std::vector<POSCashDeliveryAction> actionRows;
  for (size_t i = 0; i < identities.size(); ++i) {
    readerCheck();
    const qint64 index = static_cast<qint64>(i);
    const POSBusinessOperation& operation = set.current.at(i);
    const OriginalPrepaidAdjustmentRefundEnvelope envelope =
        prepaidAdjustmentRefundEnvelope(operation);
    // The leg's own envelope must name the position it was found at. The order is significant:
    // `index` selects the advance, the projection and the expected sequence number, and the
    // vectors filled below are read again by the same position.
    if (prepaidAdjustmentRefundIndex(envelope, intent) != index) {
      failDelivered("Actual complete refund order differs");
    }
    const DeliveredJson advance = intent.advanceForRefund(index);
    const DeliveredJson& paymentNo =
        originalMember(originalMember(advance, "payment"), "payment_no");
    const DeliveredJson& documentNo =
        originalMember(originalMember(advance, "original_document"), "fiscal_document_no");
    const OriginalCashPrepaymentRefundSource* source = nullptr;
    int matches = 0;
    for (const OriginalCashPrepaymentRefundSource& candidate : sources) {
      // An advance is recognised by two keys together, its payment number and its fiscal document,
      // the latter compared with the record's operation key.
      if (isOriginalTextValue(paymentNo, candidate.payment().paymentNo) &&
          isOriginalTextValue(documentNo, candidate.record().operationKey)) {
        source = &candidate;
        ++matches;
      }
    }
    // Demands one source exactly, so `source` is not null when the verification dereferences it,
    // and two candidates are refused instead of the last one winning.
    if (matches != 1) failDelivered("Exact current refund leg missing");
    const FiscalCashPrepaymentRefundProjection projection =
        prepaidAdjustmentProjectionFromActualPlan(scope, intent, plan, index);
    // The facts check is called directly, since the intent, set, sources and plan are already at
    // hand. verifyPrepaidConsumptionAdjustmentRefund would read and compute them anew for each
    // leg.
    auto verifying = verifyPrepaidConsumptionAdjustmentRefundFacts(
        scope, operation, envelope, intent, *source, projection, index, &transaction);
    const OriginalPrepaidAdjustmentVerifiedLeg leg = co_await verifying;
    readerCheck();
    auto delivering =
        cashDeliveryRecovery_.readVerifiedCashDelivery(scope, operation, leg.refund, &transaction);
    const OriginalCashDeliveryView delivery = co_await delivering;
    if (!isDeliveredCash(delivery.action(), scope, operation, leg.refund)) {
      throw OriginalCashRefundDependenciesPending();
    }
    // The verified view gives the action, but the second pass compares stored rows. This reads the
    // row itself so that a change in any compared column is noticed.
    auto acting = originalBusinessRow<POSCashDeliveryAction>(
        *database_, &transaction,
        QStringLiteral("WHERE scope_key = ? AND refund_operation_key = ?"),
        {scopeKey, operation.operationKey});
    const POSCashDeliveryAction actionRow = co_await acting;
    readerCheck();
    // The three vectors grow together, once per leg, so position i in each belongs to the same
    // leg. The second pass relies on that when it reads corrections.at(i) and actionRows.at(i).
    group.delivered.push_back({operation, leg.refund, *delivery.action()});
    corrections.push_back(leg.correction);
    actionRows.push_back(actionRow);
  }

  std::optional<QString> history;
  // Without earlier refunds `history` stays empty and the second pass relies on the separate
  // comparisons of each leg and advance. With them, the whole set is condensed into one text that
  // can be compared at once.
  if (!group.prior.empty()) {
    auto building = prepaidAdjustmentCompleteHistoryRows(scope, intent, sources, set.all, set.funds,
                                                         &transaction);
    history = co_await building;
  }

  // Everything read again: the control row, the set, the history, each leg and each advance.
  auto controllingAgain = originalBusinessRow<POSLocalQueueItem>(
      *database_, &transaction, QStringLiteral("WHERE dedupe_key = ?"), {dedupe});
  const POSLocalQueueItem controlAgain = co_await controllingAgain;
  auto partitioningAgain =
      readers_->prepaidAdjustmentMultiRefundSet(repository(), scope, intent, &transaction);
  const OriginalPrepaidAdjustmentRefundSet setAgain = co_await partitioningAgain;
  if (history) {
    auto rebuilding = prepaidAdjustmentCompleteHistoryRows(scope, intent, sources, setAgain.all,
                                                           setAgain.funds, &transaction);
    const QString again = co_await rebuilding;
    // The text covers operations, refunds, fiscal records, grants, cash events, shifts and
    // delivery journals, so a change in the earlier refunds shows here although the loops below
    // look only at current legs and advances.
    if (again != *history) failDelivered("Actual complete prior/current facts changed during read");
  }
  // The size is compared before the loop because setAgain.current is indexed by the positions of
  // group.delivered; a shorter set would otherwise end in an out-of-range exception instead of
  // this refusal.
  if (!(controlAgain == control) || setAgain.current.size() != set.current.size()) {
    failDelivered("Actual complete refund source changed during read");
  }
  // The rows are fetched by the keys kept from the first pass, not by keys read anew, so the
  // comparison is of the same refund, credit note and delivery action.
  for (size_t i = 0; i < group.delivered.size(); ++i) {
    const OriginalPrepaidAdjustmentRefundMember& member = group.delivered.at(i);
    const QString& key = member.operation.operationKey;
    auto refunding = originalBusinessRow<POSBusinessRefund>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scopeKey, key});
    const POSBusinessRefund refund = co_await refunding;
    auto recording = originalBusinessRow<POSFiscalRecord>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scopeKey, corrections.at(i).operationKey});
    const POSFiscalRecord record = co_await recording;
    auto acting = originalBusinessRow<POSCashDeliveryAction>(
        *database_, &transaction,
        QStringLiteral("WHERE scope_key = ? AND refund_operation_key = ?"), {scopeKey, key});
    const POSCashDeliveryAction actionRow = co_await acting;
    if (!(setAgain.current.at(i) == member.operation) || !(refund == member.refund) ||
        !(record == corrections.at(i)) || !(actionRow == actionRows.at(i))) {
      failDelivered("Actual complete refund facts changed during read");
    }
    readerCheck();
  }
  // The advances get the same treatment, because the legs were verified against them: an altered
  // operation, payment or fiscal record would undermine a check that had already passed.
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    auto operating = originalBusinessRow<POSBusinessOperation>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scopeKey, source.operation().operationKey});
    const POSBusinessOperation operation = co_await operating;
    auto paying = originalBusinessRow<POSBusinessPayment>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND payment_no = ?"),
        {scopeKey, source.payment().paymentNo});
    const POSBusinessPayment payment = co_await paying;
    auto recording = originalBusinessRow<POSFiscalRecord>(
        *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
        {scopeKey, source.record().operationKey});
    const POSFiscalRecord record = co_await recording;
    if (!(operation == source.operation()) || !(payment == source.payment()) ||
        !(record == source.record())) {
      failDelivered("Actual complete original advance changed during read");
    }
    readerCheck();
  }

  auto countingEnd = transaction.run(counting);
  const qint64 writesAfter = co_await countingEnd;
  readerCheck();
  // The row comparisons could miss a write to a table they do not read, or one that was undone
  // before the second look. The count also catches writes this transaction made itself.
  if (writesAfter != writesBefore)
    failDelivered("Complete original refund reader observed a write");
  group.sources = sources;
  co_return group;
}

// Collects the stored rows behind the advances and their refunds by key, then insists that each
// table returned the expected number before building the text. It is called once per pass and the
// results are compared, so each query needs a fixed order: the same rows must give the same text.
QCoro::Task<QString>
OriginalPrepaidConsumptionAdjustmentRefunds::prepaidAdjustmentCompleteHistoryRows(
    LocalFiscalScope scope, OriginalPrepaidConsumptionAdjustmentIntent intent,
    std::vector<OriginalCashPrepaymentRefundSource> sources, std::vector<POSBusinessOperation> all,
    std::vector<POSBusinessRefund> funds, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  QStringList operationKeys;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    operationKeys << source.operation().operationKey;
  }
  QStringList refundKeys;
  for (const POSBusinessOperation& operation : all) refundKeys << operation.operationKey;
  // Two advances with three refunds ask for five operations. This list is not deduplicated, so a
  // key that is both an advance and a refund would yield fewer rows than asked and be refused by
  // the count below.
  operationKeys << refundKeys;

  auto operating = historyRowsIn<POSBusinessOperation>(
      *database_, transaction, scopeKey, "operation_key", operationKeys, "operation_sequence ASC");
  const std::vector<POSBusinessOperation> operations = co_await operating;

  // Filled from three places, the intent, the operations and the fiscal records. All must agree on
  // who held each envelope, and the finished map is what the stored grants are checked against.
  std::map<QString, QString> actors;
  const DeliveredJson intentJson = intent.intent();
  recordGrantActor(actors,
                   deliveredEnvelope(originalMember(
                       originalMember(intentJson, "offline_authorization"), "envelope")),
                   intent.staffNo());
  for (const POSBusinessOperation& operation : operations) {
    const DeliveredJson payload = readFiscalJson(operation.payloadJson);
    recordGrantActor(actors,
                     deliveredEnvelope(originalMember(
                         originalMember(payload, "offline_authorization"), "envelope")),
                     operation.staffNo);
  }

  auto funding = historyRowsIn<POSBusinessRefund>(*database_, transaction, scopeKey,
                                                  "operation_key", refundKeys, "operation_key ASC");
  const std::vector<POSBusinessRefund> found = co_await funding;

  QStringList recordKeys;
  for (const OriginalCashPrepaymentRefundSource& source : sources) {
    recordKeys << source.record().operationKey;
  }
  // Counted apart because there is no key to look up. With two advances and three refunds of which
  // one has no key, four distinct record keys are searched but five are asked, so the count cannot
  // match.
  qint64 keylessFunds = 0;
  for (const POSBusinessRefund& fund : found) {
    if (fund.fiscalOperationKey) {
      recordKeys << *fund.fiscalOperationKey;
    } else {
      ++keylessFunds;  // a fund without its credit note can never be complete
    }
  }
  // Needed because the count of keys is compared with the count of rows: a key listed twice finds
  // one row, and would otherwise look like an absent record.
  recordKeys.removeDuplicates();
  auto recording = historyRowsIn<POSFiscalRecord>(
      *database_, transaction, scopeKey, "operation_key", recordKeys, "record_sequence ASC");
  const std::vector<POSFiscalRecord> records = co_await recording;
  for (const POSFiscalRecord& record : records) {
    // Held by value, since the parsed snapshot is a temporary that ends with this statement;
    // `staff` below then refers into this copy.
    const DeliveredJson authorization =
        originalMember(readFiscalJson(record.snapshotJson), "offline_authorization");
    const DeliveredJson& staff = originalMember(authorization, "staff_no");
    if (!staff.is_string()) failDelivered("Original grant archive envelope required");
    recordGrantActor(actors, deliveredEnvelope(originalMember(authorization, "envelope")),
                     originalText(staff));
  }

  QStringList staffNumbers;
  QStringList payloads;
  for (const auto& [envelope, staff] : actors) {
    // The two lists only narrow the query. They are independent of each other, so which employee
    // goes with which envelope is settled afterwards, row by row.
    staffNumbers << staff;
    // An envelope without a payload text matches no stored grant; the counts then say so.
    const DeliveredJson decoded = readFiscalJson(envelope);
    const DeliveredJson& payload = originalMember(decoded, "payload");
    if (payload.is_string()) payloads << originalText(payload);
  }
  staffNumbers.removeDuplicates();
  payloads.removeDuplicates();
  // The limit is one above the expected number, enough to reveal a surplus without reading it all.
  // With three envelopes the limit is four; a fourth row gives 4 against 3 and the history is
  // refused.
  const qint64 envelopes = static_cast<qint64>(actors.size());
  // The CASE keeps json_extract away from envelopes that are not valid JSON, on which SQLite would
  // raise an error and end the query. Such a row yields NULL and does not match.
  auto granting = originalBusinessRows<POSFiscalAuthorizationRequest>(
      *database_, transaction,
      QStringLiteral("WHERE scope_key=? AND staff_no IN (SELECT value FROM json_each(?)) AND "
                     "CASE WHEN json_valid(envelope) THEN json_extract(envelope,'$.payload') END "
                     "IN (SELECT value FROM json_each(?)) ORDER BY command_key LIMIT ?"),
      {scopeKey, deliveredKeyList(staffNumbers), deliveredKeyList(payloads), envelopes + 1});
  const std::vector<POSFiscalAuthorizationRequest> grants = co_await granting;
  // A set, so that two grant rows with the same envelope leave it smaller than the row count.
  // Together with the other count and the employee check this makes the match one to one.
  QSet<QString> grantEnvelopes;
  bool grantsKnown = true;
  for (const POSFiscalAuthorizationRequest& grant : grants) {
    if (!grant.envelope) {
      grantsKnown = false;
      continue;
    }
    // Converted just as the map's keys were, or else a mere difference in spacing would make a
    // known envelope look foreign.
    const QString envelope =
        fiscalCanonicalJson(readFiscalJson(*grant.envelope), kDeliveredEnvelopeBudget);
    grantEnvelopes.insert(envelope);
    const auto actor = actors.find(envelope);
    if (actor == actors.end() || actor->second != grant.staffNo) grantsKnown = false;
  }

  auto journaling = historyRowsIn<POSCashDeliveryAction>(*database_, transaction, scopeKey,
                                                         "refund_operation_key", refundKeys,
                                                         "refund_operation_key ASC");
  const std::vector<POSCashDeliveryAction> journals = co_await journaling;
  QStringList refundNos;
  QStringList shiftNos;
  for (const POSBusinessRefund& fund : found) {
    refundNos << fund.refundNo;
    shiftNos << fund.shiftNo;
  }
  // Several refunds may be paid out of one shift, so shift numbers are reduced to distinct ones
  // before counting. Refund numbers are left as they are, because each refund must have its own
  // cash event.
  shiftNos.removeDuplicates();
  auto cashing = historyRowsIn<POSBusinessCashEvent>(*database_, transaction, scopeKey, "event_no",
                                                     refundNos, "event_no");
  const std::vector<POSBusinessCashEvent> cash = co_await cashing;
  auto shifting = historyRowsIn<POSBusinessShift>(*database_, transaction, scopeKey, "shift_no",
                                                  shiftNos, "shift_no");
  const std::vector<POSBusinessShift> shifts = co_await shifting;

  // Equal counts do not show equal content. Each refund read here must also match, in full, one
  // the caller passed in, so a row altered since the set was read is refused.
  bool fundsDiffer = false;
  for (const POSBusinessRefund& fund : found) {
    bool given = false;
    for (const POSBusinessRefund& candidate : funds) given = given || candidate == fund;
    fundsDiffer = fundsDiffer || !given;
  }
  const qint64 operationsFound = static_cast<qint64>(operations.size());
  const qint64 operationsAsked = static_cast<qint64>(operationKeys.size());
  const qint64 fundsFound = static_cast<qint64>(found.size());
  const qint64 fundsGiven = static_cast<qint64>(funds.size());
  const qint64 recordsFound = static_cast<qint64>(records.size());
  // The refunds without a key are added back here, which lifts the expected number above what the
  // query can return.
  const qint64 recordsAsked = static_cast<qint64>(recordKeys.size()) + keylessFunds;
  const qint64 journalsFound = static_cast<qint64>(journals.size());
  const qint64 journalsAsked = static_cast<qint64>(all.size());
  const qint64 cashFound = static_cast<qint64>(cash.size());
  const qint64 grantRows = static_cast<qint64>(grants.size());
  const qint64 shiftsFound = static_cast<qint64>(shifts.size());
  const qint64 shiftsAsked = static_cast<qint64>(shiftNos.size());
  // The counts run against different partners: cash events against the refunds found, delivery
  // journals against the operations passed in, and grants against both the distinct envelopes
  // stored and those expected. One mismatch is enough to refuse the whole history.
  const bool complete = operationsFound == operationsAsked && fundsFound == fundsGiven &&
                        !fundsDiffer && recordsFound == recordsAsked &&
                        journalsFound == journalsAsked && cashFound == fundsFound &&
                        grantRows == static_cast<qint64>(grantEnvelopes.size()) &&
                        grantRows == envelopes && grantsKnown && shiftsFound == shiftsAsked;
  if (!complete) {
    // Each arg call fills the lowest marker still present, at all its places, so the order of the
    // calls must follow the numbers. %3 stands twice, and the refund count therefore also appears
    // as the number expected for cash.
    throw PosStateError(
        QStringLiteral("Complete actual prior/current source rows missing (operations=%1/%2, "
                       "funds=%3/%4, funds_differ=%5, records=%6/%7, journals=%8/%9, "
                       "cash=%10/%3, grants=%11/%12, shifts=%13/%14)")
            .arg(operationsFound)
            .arg(operationsAsked)
            .arg(fundsFound)
            .arg(fundsGiven)
            .arg(fundsDiffer ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(recordsFound)
            .arg(recordsAsked)
            .arg(journalsFound)
            .arg(journalsAsked)
            .arg(cashFound)
            .arg(grantRows)
            .arg(envelopes)
            .arg(shiftsFound)
            .arg(shiftsAsked));
  }
  DeliveredJson document = DeliveredJson::object();
  document["operations"] = deliveredRowsJson(operations);
  document["funds"] = deliveredRowsJson(found);
  document["records"] = deliveredRowsJson(records);
  document["grants"] = deliveredRowsJson(grants);
  document["cash"] = deliveredRowsJson(cash);
  document["shifts"] = deliveredRowsJson(shifts);
  document["journals"] = deliveredRowsJson(journals);
  co_return fiscalCanonicalJson(document, kDeliveredHistoryBudget);
}

// The check for a single journal row: it finds the intent from the row's own facts, then derives
// the source and projection for the leg before comparing them. Without `expectedIntent` the row is
// checked against its retained intent alone.
QCoro::Task<POSBusinessRefund>
OriginalPrepaidConsumptionAdjustmentRefunds::verifyPrepaidConsumptionAdjustmentRefund(
    LocalFiscalScope scope, POSBusinessOperation operation,
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> expectedIntent,
    PosTransaction* transaction) {
  const OriginalPrepaidAdjustmentRefundEnvelope envelope =
      prepaidAdjustmentRefundEnvelope(operation);
  const DeliveredJson& adjustmentKey = originalMember(envelope.facts, "adjustment_operation_key");
  if (!adjustmentKey.is_string()) failDelivered("Original refund lost its unchanged retained T0");
  // Proven as the leg's employee recorded it: a colleague's leg is history, not refused.
  auto retaining = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, originalText(adjustmentKey), operation.staffNo, transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await retaining;
  if (!intent) failDelivered("Original refund lost its unchanged retained T0");
  // The leg number comes from the row's envelope matched with the intent, not from the caller. The
  // steps below take their identity, source and projection from this number.
  const qint64 index = prepaidAdjustmentRefundIndex(envelope, *intent, expectedIntent);
  // The set itself is not used here. It is awaited because the read must complete without throwing
  // before one leg of a two-advance adjustment is accepted.
  if (intent->protocolVersion() == 2) {
    auto partitioning = prepaidAdjustmentMultiRefundSet(scope, *intent, transaction);
    co_await partitioning;
  }
  auto sourcing = prepaidAdjustmentOriginalCashSource(scope, *intent, index, transaction);
  const OriginalCashPrepaymentRefundSource source = co_await sourcing;
  auto planning = prepaidAdjustmentExactRefundPlan(scope, *intent, index);
  const FiscalCashPrepaymentRefundProjection projection = co_await planning;
  auto verifying = verifyPrepaidConsumptionAdjustmentRefundFacts(
      scope, operation, envelope, *intent, source, projection, index, transaction);
  const OriginalPrepaidAdjustmentVerifiedLeg leg = co_await verifying;
  co_return leg.refund;
}

// Rebuilds from the intent, source and projection what the leg should have written, then compares
// it in five stages. The order matters: the journal row is proven before its keys lead to the
// refund, and the refund before its key leads to the credit note. The first stage that differs
// throws.
QCoro::Task<OriginalPrepaidAdjustmentVerifiedLeg>
OriginalPrepaidConsumptionAdjustmentRefunds::verifyPrepaidConsumptionAdjustmentRefundFacts(
    LocalFiscalScope scope, POSBusinessOperation operation,
    OriginalPrepaidAdjustmentRefundEnvelope envelope,
    OriginalPrepaidConsumptionAdjustmentIntent intent, OriginalCashPrepaymentRefundSource source,
    FiscalCashPrepaymentRefundProjection projection, qint64 index, PosTransaction* transaction) {
  // Rebuilt from the plan, not taken from the journal. The facts and the fingerprint derive from
  // it, and the fingerprint must then be found in the operation, in its payload and, through the
  // operation, in the refund row.
  const DeliveredJson request = prepaidAdjustmentRefundRequest(intent, projection, index);
  const DeliveredJson expectedFacts =
      prepaidAdjustmentRefundFacts(intent, source, projection, request);
  const DeliveredJson plan = projection.plan();
  const DeliveredJson identity = intent.refundIdentityAt(index);
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("refund.cash"), request);

  // Stage 1: the journal operation as the leg's act appends it.
  const DeliveredJson& payload = envelope.payload;
  const std::optional<qint64> payloadMillis =
      originalStoredMillis(originalMember(payload, "occurred_at_utc"));
  // The legs must follow the intent's source sequence without a gap: with an upper bound of 40,
  // leg 0 must have sequence 41 and leg 1 sequence 42. Column values are compared with their
  // copies in the payload too, and payloadMillis is tested before it is dereferenced.
  const bool journalled =
      operation.operationType == QLatin1String("refund.cash") &&
      isOriginalTextValue(originalMember(identity, "operation_key"), operation.operationKey) &&
      operation.operationSequence == index + intent.sourceSequenceUpper() + 1 &&
      operation.staffNo == intent.staffNo() && operation.requestFingerprint == requestFingerprint &&
      operation.occurredAtMillis >= deliveredIntentMillis(intent) &&
      isOriginalTextValue(originalMember(payload, "operation_key"), operation.operationKey) &&
      isOriginalTextValue(originalMember(payload, "operation_type"), operation.operationType) &&
      isOriginalInteger(originalMember(payload, "operation_sequence"), operation.operationSequence,
                        operation.operationSequence) &&
      isOriginalTextValue(originalMember(payload, "staff_no"), operation.staffNo) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"),
                          operation.requestFingerprint) &&
      fiscalCanonicalJson(payload, kDeliveredPayloadBudget) == operation.payloadJson &&
      sameDeliveredCanonical(originalMember(payload, "scope"), scope.toJson(),
                             kDeliveredFieldBudget) &&
      payloadMillis && *payloadMillis == operation.occurredAtMillis &&
      sameDeliveredCanonical(expectedFacts, envelope.facts, kDeliveredPayloadBudget);
  if (!journalled) failDelivered("Original exact refund command/plan differs");

  // Stage 2: the refund row, the drawer event and the shift.
  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, operation, transaction);
  // The grant behind the operation is verified first; whether it carries "payment.refund" is the
  // last condition of the row check below.
  const FiscalVerifiedGrant grant = co_await authorizing;
  const QString scopeKey = scope.scopeKey();
  auto refunding = originalBusinessRow<POSBusinessRefund>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
      {scopeKey, operation.operationKey});
  const POSBusinessRefund refund = co_await refunding;
  auto moving = originalBusinessRow<POSBusinessCashEvent>(
      *database_, transaction, QStringLiteral("WHERE scope_key = ? AND event_no = ?"),
      {scopeKey, refund.refundNo});
  // The cash event is looked up by the refund's number, which the two rows share. Its own
  // refund_no column is still tested below, as it may be empty.
  const POSBusinessCashEvent movement = co_await moving;
  auto shifting = shift(scope, refund.shiftNo, false, transaction);
  const POSBusinessShift paidOut = co_await shifting;
  const POSBusinessPayment& payment = source.payment();
  const std::optional<qint64> meal = fiscalStrictInteger(originalMember(plan, "meal_amount_minor"));
  // One refund is written in two rows with opposite signs: a refund of 1250 needs a drawer
  // movement of -1250. The tip share must be zero and the meal share must equal the plan's.
  // fiscalOperationKey is tested here, so the next stage may dereference it.
  const bool stored =
      isOriginalTextValue(request.at("refund_no"), refund.refundNo) &&
      refund.paymentNo == payment.paymentNo &&
      refund.paymentOperationKey == source.operation().operationKey &&
      refund.originalFiscalOperationKey == payment.fiscalOperationKey &&
      refund.fiscalOperationKey &&
      isOriginalTextValue(request.at("fiscal_operation_key"), *refund.fiscalOperationKey) &&
      refund.orderNo == intent.orderNo() && refund.billNo == intent.billNo() &&
      refund.shiftNo == intent.shiftNo() && refund.staffNo == intent.staffNo() &&
      refund.originalShiftNo == payment.shiftNo && refund.currency == QLatin1String("EUR") &&
      refund.amountMinor == projection.amountMinor() && meal && refund.mealAmountMinor == *meal &&
      refund.tipAmountMinor == 0 && isOriginalTextValue(request.at("reason"), refund.reason) &&
      refund.requestFingerprint == operation.requestFingerprint &&
      refund.planJson == fiscalCanonicalJson(plan, kDeliveredPayloadBudget) &&
      refund.occurredAtMillis == operation.occurredAtMillis &&
      refund.occurredAtMillis >= paidOut.openedAtMillis &&
      movement.eventType == QLatin1String("refund.cash") && movement.refundNo &&
      *movement.refundNo == refund.refundNo && movement.paymentNo == refund.paymentNo &&
      movement.shiftNo == refund.shiftNo && movement.staffNo == refund.staffNo &&
      movement.currency == QLatin1String("EUR") && movement.amountMinor == -refund.amountMinor &&
      movement.occurredAtMillis == refund.occurredAtMillis &&
      grant.businessCapabilities().contains(QStringLiteral("payment.refund"));
  if (!stored) failDelivered("Actual exact cash refund/drawer/shift source differs");

  // Stage 3: the signed credit note against the plan and the advance's document.
  auto recording = fiscal_.records().verifyOriginal(scope, *refund.fiscalOperationKey, transaction);
  // Looked up by the refund's fiscal key, which the check above has already matched with the key
  // in the rebuilt request.
  const POSFiscalRecord record = co_await recording;
  const DeliveredJson snapshot = readFiscalJson(record.snapshotJson);
  const DeliveredJson& note = originalMember(snapshot, "document");
  const DeliveredJson& original = originalMember(source.snapshot(), "document");
  const std::optional<qint64> issuedAt = originalStoredMillis(record.invoiceIssuedAt);
  const std::optional<qint64> taxable =
      fiscalStrictInteger(originalMember(plan, "taxable_amount_minor"));
  const std::optional<qint64> tax = fiscalStrictInteger(originalMember(plan, "tax_minor"));
  // Totals are negated, lines and tax summaries are not. A plan with 1000 taxable, 100 tax and
  // 1100 meal needs -1000, -100 and -1100 on the note, while its lines must equal the plan's as
  // they stand. Values copied from the original or the plan must be strings there first, so that
  // two nulls do not pass for a match.
  const bool corrected =
      record.sourceFactReference == refund.refundNo &&
      record.operationKey == *refund.fiscalOperationKey && issuedAt &&
      *issuedAt == refund.occurredAtMillis &&
      isFiscalTextMember(note, "document_type", "credit_note") &&
      isFiscalTextMember(note, "currency", "EUR") &&
      isOriginalInteger(originalMember(note, "total_minor"), -refund.mealAmountMinor,
                        -refund.mealAmountMinor) &&
      taxable && isOriginalInteger(originalMember(note, "subtotal_minor"), -*taxable, -*taxable) &&
      tax && isOriginalInteger(originalMember(note, "tax_minor"), -*tax, -*tax) &&
      originalMember(plan, "invoice_type").is_string() &&
      originalMember(note, "provider_invoice_type_snapshot") ==
          originalMember(plan, "invoice_type") &&
      originalMember(original, "document_number_text").is_string() &&
      originalMember(note, "original_document_number_text") ==
          originalMember(original, "document_number_text") &&
      originalMember(original, "document_type").is_string() &&
      originalMember(note, "original_document_type") == originalMember(original, "document_type") &&
      sameDeliveredInstant(originalMember(note, "original_issued_at"),
                           originalMember(original, "issued_at")) &&
      originalMember(note, "original_issued_date_snapshot") ==
          originalMember(original, "issued_date_snapshot") &&
      isFiscalTextMember(note, "rectification_method_snapshot", "differences") &&
      isFiscalTextMember(note, "rectification_reason_code", "refund_or_price_change") &&
      sameDeliveredCanonical(originalMember(originalMember(snapshot, "invoice_snapshot"), "lines"),
                             originalMember(plan, "lines"), kDeliveredSignedBudget) &&
      sameDeliveredCanonical(originalMember(snapshot, "tax_summaries"),
                             originalMember(plan, "tax_summaries"), kDeliveredSignedBudget);
  if (!corrected) failDelivered("Actual signed exact correction differs from the retained plan");

  // Stage 4: what the credit note inherits from the advance's document.
  for (const char* key : kDeliveredInheritedKeys) {
    // A key that reads as null on both sides passes; a value on one side alone is refused. The
    // error does not tell which key differed.
    if (fiscalCanonicalJson(fiscalMemberOrNull(note, key), kDeliveredFieldBudget) !=
        fiscalCanonicalJson(fiscalMemberOrNull(original, key), kDeliveredFieldBudget)) {
      failDelivered("Actual correction changed original issuer/recipient/basis");
    }
  }

  // Stage 5: the same occurrence and issuer address.
  if (!sameDeliveredInstant(originalMember(note, "operation_at_snapshot"),
                            originalMember(original, "operation_at_snapshot")) ||
      !sameDeliveredCanonical(
          originalMember(originalMember(snapshot, "invoice_snapshot"), "issuer_address_snapshot"),
          originalMember(originalMember(source.snapshot(), "invoice_snapshot"),
                         "issuer_address_snapshot"),
          kDeliveredSignedBudget)) {
    // The occurrence is compared as an instant, so another offset notation for the same moment is
    // accepted. The address must agree as canonical text.
    failDelivered("Actual correction changed original occurrence or issuer address");
  }
  // Both rows go back together: the group read keeps them for its second comparison, whereas the
  // single-leg check passes on the refund alone.
  co_return OriginalPrepaidAdjustmentVerifiedLeg{record, refund};
}

}  // namespace pos
