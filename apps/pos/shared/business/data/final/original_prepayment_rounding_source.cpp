// The rounding source: the ordinary final cash evidence of the order, accepted only when the
// advances pay it exactly and nothing was refunded or adjusted, so that a rounding never stands in
// for a correction with a history of its own.
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_source.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using RoundingSourceJson = nlohmann::ordered_json;

// Both limits are in bytes and go to fiscalSnapshotFingerprint. The plan's is twice the source's
// (2 x 262144 = 524288), and it has to hold the source's facts and the rounding projection
// together.
constexpr qint64 kRoundingSourceBudget = 262144;
constexpr qint64 kRoundingPlanBudget = 524288;

[[noreturn]] void failRoundingSource(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// A null or a number raises PosTypeError here, so a value that is not text never passes as an
// empty order or shift number.
QString roundingSourceText(const RoundingSourceJson& value) {
  if (!value.is_string()) throw PosTypeError();
  return fiscalText(value.get<std::string>());
}

// Whether one of the order's changes carries a prepaid consumption adjustment.
bool roundingSourceAdjusted(const FiscalOriginalOrderContent& content) {
  // The scan stops at the first match and tests only that the key is present, so an adjustment
  // stored as null still counts. A change whose facts are not an object is passed over.
  for (const POSBusinessOperation& row : content.mutations()) {
    const RoundingSourceJson facts = fiscalMemberOrNull(readFiscalJson(row.payloadJson), "facts");
    if (facts.is_object() && facts.contains("prepaid_consumption_adjustment")) return true;
  }
  return false;
}

// The evidence of the content, on the handle of the read that holds it, kept for the caller.
QCoro::Task<void> keptRoundingSource(
    std::shared_ptr<std::optional<OriginalCashPrepaymentRoundingSource>> out,
    OriginalCashFinalPrepaymentSources* sources, LocalFiscalScope scope,
    FiscalOriginalOrderContent content, OriginalFinalApplied applied, QString shiftNo,
    QString source, OriginalMutationReadHandle read) {
  // The content is moved away here, so anything that must inspect it has to run before this
  // coroutine is called.
  auto reading = sources->readOrdinaryCashFinalSourceEvidence(scope, std::move(content), applied,
                                                              shiftNo, source, read.transaction);
  OriginalCashFinalSourceEvidence evidence = co_await reading;
  // The slot is filled only once the evidence has been read. If the read throws, it stays empty.
  out->emplace(std::move(evidence));
}

}  // namespace

// ---- The source ----

RoundingSourceJson OriginalCashPrepaymentRoundingSource::facts() const {
  // This is a copy, so adding the fingerprint leaves the evidence as it was. The object check
  // comes first because indexing a null JSON value by key would silently turn it into an object.
  RoundingSourceJson facts = evidence_.facts();
  if (!facts.is_object()) throw PosTypeError();
  facts["source_fingerprint"] = fiscalUtf8(sourceFingerprint());
  return facts;
}

QString OriginalCashPrepaymentRoundingSource::sourceFingerprint() const {
  // The hash covers the snapshot's document, not the result of facts(), so storing it in those
  // facts does not change what it is computed from.
  return fiscalSnapshotFingerprint(evidence_.snapshot().values(), kRoundingSourceBudget);
}

QString OriginalCashPrepaymentRoundingSource::factText(const char* key) const {
  return roundingSourceText(fiscalMemberOrNull(evidence_.facts(), key));
}

RoundingSourceJson OriginalCashPrepaymentRoundingSource::documentMember(const char* key) const {
  return fiscalMemberOrNull(evidence_.snapshot().values(), key);
}

QString OriginalCashPrepaymentRoundingSource::orderNo() const { return factText("order_no"); }
QString OriginalCashPrepaymentRoundingSource::billNo() const { return factText("bill_no"); }
QString OriginalCashPrepaymentRoundingSource::shiftNo() const { return factText("shift_no"); }
QString OriginalCashPrepaymentRoundingSource::sourceOrderOperationKey() const {
  return factText("source_order_operation_key");
}
QString OriginalCashPrepaymentRoundingSource::completionOperationKey() const {
  return factText("completion_operation_key");
}

// The keys come from the evidence's facts, while advanceFacts() reads the snapshot's document.
// Order and duplicates are kept, an empty array gives an empty list, and one key that is not text
// fails the whole call.
QStringList OriginalCashPrepaymentRoundingSource::advanceOperationKeys() const {
  const RoundingSourceJson keys = fiscalMemberOrNull(evidence_.facts(), "advance_operation_keys");
  if (!keys.is_array()) throw PosTypeError();
  QStringList list;
  for (const RoundingSourceJson& key : keys) list.push_back(roundingSourceText(key));
  return list;
}

RoundingSourceJson OriginalCashPrepaymentRoundingSource::advanceFacts() const {
  RoundingSourceJson advances = documentMember("advances");
  if (!advances.is_array()) throw PosTypeError();
  return advances;
}

RoundingSourceJson OriginalCashPrepaymentRoundingSource::sourceInvoice() const {
  RoundingSourceJson invoice = documentMember("source_invoice");
  if (!invoice.is_object()) throw PosTypeError();
  return invoice;
}

// ---- The plan ----

QString OriginalCashPrepaymentRoundingPlan::quoteFingerprint() const {
  // The source's facts already carry its fingerprint, so the quote depends on the snapshot's
  // document as well as on the facts and the projection.
  return fiscalSnapshotFingerprint(
      RoundingSourceJson{{"source", source_.facts()}, {"projection", facts_.values()}},
      kRoundingPlanBudget);
}

// ---- The read ----

OriginalCashFinalPrepaymentSources::RoundingSourceBody
OriginalCashFinalPrepaymentSources::roundingSourceBody(LocalFiscalScope scope,
                                                       OriginalFinalApplied applied,
                                                       QString shiftNo, QString source) {
  // The lambda owns its captures and is not itself a coroutine. roundingSourceIn takes its
  // parameters by value, so the running task holds its own copies, the read handle included.
  return
      [this, scope = std::move(scope), applied = std::move(applied), shiftNo = std::move(shiftNo),
       source = std::move(source)](const OriginalMutationReadHandle& read) {
        return roundingSourceIn(scope, applied, shiftNo, source, read);
      };
}

QCoro::Task<OriginalCashPrepaymentRoundingSource>
OriginalCashFinalPrepaymentSources::readCashPrepaymentRoundingSource(LocalFiscalScope scope,
                                                                     OriginalFinalApplied applied,
                                                                     QString shiftNo,
                                                                     QString source,
                                                                     PosTransaction* transaction) {
  // The scope and source are each used twice in this call, so they are copied. Argument evaluation
  // order is unspecified, and moving one could leave the other use empty.
  auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyRead(
      scope, source, roundingSourceBody(scope, applied, shiftNo, source), transaction);
  OriginalCashPrepaymentRoundingSource found = co_await reading;
  co_return found;
}

QCoro::Task<OriginalCashPrepaymentRoundingSource>
OriginalCashFinalPrepaymentSources::readCashPrepaymentRoundingSource(
    LocalFiscalScope scope, OriginalFinalApplied applied, QString shiftNo, QString source,
    const OriginalMutationReadHandle& read) {
  // Same body as the overload above, but run on a read the caller already holds instead of on a
  // transaction.
  auto reading = fiscal_.orderMutations().withOriginalPrepaidConsumptionDependencyRead(
      scope, source, roundingSourceBody(scope, applied, shiftNo, source), read);
  OriginalCashPrepaymentRoundingSource found = co_await reading;
  co_return found;
}

QCoro::Task<OriginalCashPrepaymentRoundingSource>
OriginalCashFinalPrepaymentSources::roundingSourceIn(LocalFiscalScope scope,
                                                     OriginalFinalApplied applied, QString shiftNo,
                                                     QString source,
                                                     OriginalMutationReadHandle read) {
  admitFinalSourceRead(scope, shiftNo, source, applied);
  // The same check, with the same arguments, runs again after the evidence is gathered, so a
  // source is returned only if it passes at both ends of the read.
  auto starting = requireCashFinalSourceReadEnd(scope, shiftNo, applied, read.transaction);
  co_await starting;

  // The body returns no value, so the source comes back through this slot. Shared ownership keeps
  // it alive for both the body and this coroutine.
  auto out = std::make_shared<std::optional<OriginalCashPrepaymentRoundingSource>>();
  OriginalOrderSynchronization::SourceOrderFinalContentBody body =
      [this, scope, shiftNo, source, applied, out](
          const OriginalMutationReadHandle* joined, FiscalOriginalOrderContent content,
          std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise) {
        // This must stay ahead of the call below, which moves the content away. When precise
        // content is present, the payloads are not parsed at all.
        if (precise || roundingSourceAdjusted(content)) {
          failRoundingSource("Existing precise corrections require their own rounding history");
        }
        return keptRoundingSource(out, this, scope, std::move(content), applied, shiftNo, source,
                                  *joined);
      };
  // An applied settlement is read as its employee recorded it; a new one as the reader's own.
  auto reading = orderSynchronization_.withSourceOrderFinalContentAs(
      scope, source, applied ? std::optional(applied->operation().staffNo) : std::nullopt,
      std::move(body), read);
  co_await reading;
  // An empty slot means the content read ended without the body storing a source.
  if (!*out) throw PosTypeError();
  const OriginalCashFinalSourceEvidence& evidence = (*out)->evidence();
  const RoundingSourceJson refunds = fiscalMemberOrNull(evidence.facts(), "refund_operation_keys");
  // The remainder must be exactly zero: 1 or -1 minor unit is refused alike. Refund keys must be
  // an array that is present and empty, so a missing list is not taken to mean no refunds.
  if (evidence.remainingMinor() != 0 || !refunds.is_array() || !refunds.empty()) {
    failRoundingSource("Exact fully prepaid source without prior correction required");
  }
  auto ending = requireCashFinalSourceReadEnd(scope, shiftNo, applied, read.transaction);
  co_await ending;
  // The move empties the slot that the evidence reference above points into, so it has to stay the
  // last step.
  co_return std::move(**out);
}

}  // namespace pos
