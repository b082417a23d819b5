// A retained final intent settled once: the remainder through the fiscal repository's final cash
// commit (cash fact, record, journal in one transaction), the zero balance inside a business
// transaction; both close the order and bill by compare-and-set, retire the control and queue the
// upload, and end by verifying what they wrote.
#include <QSet>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cash/original_cash_collection.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_intents.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayments.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using ApplyJson = nlohmann::ordered_json;

const QString kApplyControlType = QString::fromLatin1(kPosCashFinalPrepaymentControl);

// Every refusal in these methods goes through this throw. Inside a coroutine the exception is held
// by its task and surfaces at the caller's co_await, so code after a failed check does not run and
// may dereference what the check tested.
[[noreturn]] void failApply(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// The tender's confirmation as the codec checked it.
FiscalInstant applyTenderConfirmedAt(const OriginalCashFinalPrepaymentTender& tender) {
  const ApplyJson confirmed = fiscalMemberOrNull(tender.values(), "confirmed_at_utc");
  // A confirmation that is absent, not a string or not parseable leaves the optional empty, and so
  // fails with the same text as the ordering check in commitCashFinalApplicationFact. Callers
  // receive a real instant or an exception.
  const std::optional<FiscalInstant> instant =
      confirmed.is_string()
          ? readFiscalReceiptInstant(fiscalText(confirmed.get_ref<const std::string&>()))
          : std::nullopt;
  if (!instant) failApply("Final application predates its actual retained control/cash");
  return *instant;
}

}  // namespace

// ---- The application ----

QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::applyCashFinalPrepaymentIntent(
    LocalFiscalScope scope, OriginalBusinessOnlineScope onlineScope, QString operationKey,
    PosTransaction* transaction) {
  // The lambda is no coroutine itself: it hands back applyIn's task. applyIn takes scope, online
  // scope and key by value, so its frame owns copies and does not lean on these captures; the
  // transaction is a reference and must outlive the task.
  std::function<QCoro::Task<OriginalCashFinalPrepaymentApplication>(PosTransaction&)> body =
      [this, scope, onlineScope, operationKey](PosTransaction& joined) {
        return applyIn(joined, scope, onlineScope, operationKey);
      };
  return database_->transaction(transaction, std::move(body));
}

// Decides between a replay and a first settlement. A key that already has a stored operation is
// verified and returned with no further write; otherwise the retained intent is loaded, the
// barrier is asked, and the intent's zero-balance flag picks applyZero or applyRemainder.
QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::applyIn(PosTransaction& transaction,
                                                 LocalFiscalScope scope,
                                                 OriginalBusinessOnlineScope online,
                                                 QString operationKey) {
  // Every row the act proves rests on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  // Qualified with this because the parameter of the same name hides the method.
  this->scope(scope);
  validateFiscalReference(operationKey);
  auto storing = cashFinalStoredOperation(scope, operationKey, transaction);
  const std::optional<POSBusinessOperation> stored = co_await storing;
  // Repeating a settled key must not collect cash or raise versions twice, so this path ends in
  // verification alone. The staff number is compared first: another employee gets an exception,
  // not the stored result.
  if (stored) {
    if (stored->staffNo != fiscal_.currentStaffNo()) {
      failApply("Recover final application as its original employee");
    }
    auto verifying = verifyCashFinalApplication(scope, *stored, &transaction);
    OriginalCashFinalPrepaymentApplication application = co_await verifying;
    co_return application;
  }
  auto keeping = cashFinalIntents_.readCashFinalIntent(scope, operationKey, transaction);
  const std::optional<LocalCashFinalPrepaymentIntent> intent = co_await keeping;
  // A missing intent and one kept by a different employee fail alike. The test for absence comes
  // first, which keeps the dereference valid.
  if (!intent || intent->staffNo() != fiscal_.currentStaffNo()) {
    failApply("Final application requires its original retained intent");
  }
  // Built once and passed down, so the cash fact, the fingerprint and the journal facts all derive
  // from the same JSON.
  const ApplyJson request = cashFinalApplicationRequest(*intent);
  // Looked up before the writes, the connection's journal mirror follows them afterwards
  // instead of reading the journal whole again when the written act is verified.
  auto locating = cashFinalApplicationForOrder(scope, intent->request().orderNo(), transaction);
  co_await locating;
  // Asked before the first settlement write, and again in verifyWritten once the rows exist.
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(online, &transaction);
  co_await clearing;
  if (intent->request().zeroBalance()) {
    auto applying = applyZero(transaction, scope, online, *intent, request);
    OriginalCashFinalPrepaymentApplication application = co_await applying;
    co_return application;
  }
  auto applying = applyRemainder(transaction, scope, online, *intent, request);
  OriginalCashFinalPrepaymentApplication application = co_await applying;
  co_return application;
}

QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::applyZero(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   OriginalBusinessOnlineScope online,
                                                   LocalCashFinalPrepaymentIntent intent,
                                                   ApplyJson request) {
  // This lambda is a coroutine, so its captures live in the closure object and not in the
  // coroutine frame. The closure has to stay alive until the returned task finishes; it is moved
  // into the business transaction call for that reason.
  auto body = [this, scope, online, intent, request](PosTransaction& joined,
                                                     LocalBusinessAuthority& authority)
      -> QCoro::Task<OriginalCashFinalPrepaymentApplication> {
    auto sourcing = freshCashFinalApplicationSource(scope, intent, joined);
    const OriginalCashFinalPrepaymentQuote quote = co_await sourcing;
    const FiscalCashFinalPrepaymentProjection& projection = quote.projection();
    // A zero settlement needs a completion object, no document facts, no invoice snapshot and an
    // amount of exactly 0. A missing completion reads as null and fails too. An intent flagged
    // zero whose fresh quote still leaves 1 minor unit due stops here, before any row is written.
    if (!fiscalMemberOrNull(projection.values(), "completion").is_object() ||
        !projection.documentFacts().is_null() || !projection.invoiceSnapshot().is_null() ||
        quote.amountMinor() != 0) {
      failApply("Actual zero final projection required");
    }
    auto writing = commitCashFinalApplicationFact(scope, intent, quote, authority, request, joined);
    co_await writing;
    // Verification runs inside the body, on the joined transaction, so a failed check throws
    // before the business transaction sees a successful result.
    auto ending = verifyWritten(joined, scope, online, intent.request().operationKey(),
                                "Zero final application was not durably saved");
    OriginalCashFinalPrepaymentApplication application = co_await ending;
    co_return application;
  };
  auto applying = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("order.fulfill")}, std::move(body), &transaction);
  OriginalCashFinalPrepaymentApplication application = co_await applying;
  co_return application;
}

// Hands three callbacks to the fiscal commit: one supplies the fresh source, one writes the
// business rows from the prepared source, one verifies. They share the retained intent and
// request, and the commit gets the outer transaction so that all of it belongs to one unit.
QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::applyRemainder(PosTransaction& transaction,
                                                        LocalFiscalScope scope,
                                                        OriginalBusinessOnlineScope online,
                                                        LocalCashFinalPrepaymentIntent intent,
                                                        ApplyJson request) {
  const std::optional<QString> fiscalKey = cashFinalRequestText(request, "fiscal_operation_key");
  const std::optional<QString> paymentNo = cashFinalRequestText(request, "payment_no");
  const std::optional<OriginalCashFinalPrepaymentTender> tender = intent.tender();
  // All three are dereferenced below, so an intent lacking a fiscal key, a payment number or a
  // tender must be refused here.
  if (!fiscalKey || !paymentNo || !tender) {
    failApply("Final application requires its exact original cash/zero branch");
  }
  // The after callback returns nothing, so the verified application leaves through this shared
  // slot. Shared ownership keeps it valid for any copy of the callback, and an optional that is
  // still empty after the commit shows that verification did not complete.
  auto verified = std::make_shared<std::optional<OriginalCashFinalPrepaymentApplication>>();

  LocalFiscalCashFinalPrepayments::FiscalCashFinalSourceRead source =
      [this, scope, intent, request, tender = *tender](
          PosTransaction& joined,
          LocalBusinessAuthority& authority) -> QCoro::Task<LocalFiscalCashFinalPrepaymentSource> {
    // The quote is read anew inside the transaction, while the tender is the one retained with the
    // intent. The amount due is therefore current, and the cash handed over stays as it was
    // confirmed.
    auto sourcing = freshCashFinalApplicationSource(scope, intent, joined);
    const OriginalCashFinalPrepaymentQuote quote = co_await sourcing;
    auto authorizing = cashFinalIntents_.requireCashFinalAuthority(scope, authority, quote, joined);
    co_await authorizing;
    co_return LocalFiscalCashFinalPrepaymentSource(quote, tender,
                                                   cashFinalRequestRecipient(request));
  };
  LocalFiscalCashFinalPrepayments::FiscalCashFinalWrite write =
      [this, scope, intent, request, paymentNo = *paymentNo](
          PosTransaction& joined, LocalBusinessAuthority& authority,
          const LocalFiscalCashFinalPrepaymentPrepared& prepared) -> QCoro::Task<QString> {
    // Uses the quote carried by the prepared source instead of reading another, so the business
    // rows and the fiscal preparation rest on the same amounts. The returned payment number is the
    // one also passed to the commit.
    auto writing = commitCashFinalApplicationFact(scope, intent, prepared.source().quote(),
                                                  authority, request, joined);
    co_await writing;
    co_return paymentNo;
  };
  LocalFiscalCashFinalPrepayments::FiscalCashFinalAfter after =
      [this, scope, online, verified, key = intent.request().operationKey()](
          PosTransaction& joined,
          const LocalFiscalCashFinalPrepaymentPrepared&) -> QCoro::Task<void> {
    auto ending =
        verifyWritten(joined, scope, online, key, "Final residual original was not durably saved");
    verified->emplace(co_await ending);
  };
  auto committing = fiscal_.cashFinalPrepayments().commitCashFinalPrepayment(
      scope, std::move(write), *fiscalKey, *paymentNo, std::move(after), std::move(source),
      &transaction);
  co_await committing;
  if (!*verified) failApply("Actual final application verification did not complete");
  this->scope(scope);
  co_return std::move(**verified);
}

// Reads the operation back by its key instead of relying on the values just written, then verifies
// it the same way as a replay. The text for the unsaved case is kept as a bare pointer across
// suspensions, so callers must pass a string that outlives the task, as their literals do.
QCoro::Task<OriginalCashFinalPrepaymentApplication>
OriginalCashFinalPrepaymentApplications::verifyWritten(PosTransaction& transaction,
                                                       LocalFiscalScope scope,
                                                       OriginalBusinessOnlineScope online,
                                                       QString operationKey, const char* unsaved) {
  auto rereading = cashFinalStoredOperation(scope, operationKey, transaction);
  const std::optional<POSBusinessOperation> written = co_await rereading;
  if (!written) failApply(unsaved);
  auto verifying = verifyCashFinalApplication(scope, *written, &transaction);
  OriginalCashFinalPrepaymentApplication application = co_await verifying;
  const SqlOriginalOnlineCommandBarrier barrier(database_);
  auto clearing = barrier.ensureClear(online, &transaction);
  co_await clearing;
  co_return application;
}

// ---- The fresh source ----

QCoro::Task<OriginalCashFinalPrepaymentQuote>
OriginalCashFinalPrepaymentApplications::freshCashFinalApplicationSource(
    LocalFiscalScope scope, LocalCashFinalPrepaymentIntent intent, PosTransaction& transaction) {
  // Proves two things before the quote may be used: that today's source still yields the retained
  // request, and that the control for this order is still the one open.
  const OriginalCashFinalPrepaymentIntentRequest request = intent.request();
  const ApplyJson values = request.values();
  auto quoting = cashFinalSources_.readCashFinalPrepaymentQuote(
      scope, request.shiftNo(), request.sourceOrderOperationKey(), &transaction);
  OriginalCashFinalPrepaymentQuote quote = co_await quoting;
  // Only the keys, the recipient and the payment number are taken from the retained request; the
  // rest comes from the new quote. If the encoded texts differ, the source no longer matches what
  // was retained, and the settlement stops.
  const OriginalCashFinalPrepaymentIntentRequest rebuilt = quote.intentRequest(
      cashFinalRequestText(values, "fiscal_operation_key"), cashFinalRequestRecipient(values),
      request.operationKey(), cashFinalRequestText(values, "payment_no"));
  if (rebuilt.encode() != request.encode() || intent.staffNo() != fiscal_.currentStaffNo()) {
    failApply("Recover the exact original final source without new cash or quote");
  }
  auto listing = originalFinalControlsOfEntity(
      transaction, kApplyControlType,
      OriginalCashFinalPrepaymentIntents::cashFinalIntentEntity(scope, quote.orderNo()),
      QStringLiteral("uncertain"), 2);
  const std::vector<OriginalFinalControlRow> open = co_await listing;
  // No open control and several open controls both fail. The size is tested first, so front() is
  // not reached on an empty list. The whole encoded intent is compared, not just its key.
  if (open.size() != 1 ||
      OriginalCashFinalPrepaymentIntents::restoreCashFinalIntent(scope, open.front()).encode() !=
          intent.encode()) {
    failApply("One exact active final intent required");
  }
  co_return quote;
}

// ---- The settlement's rows ----

QCoro::Task<void> OriginalCashFinalPrepaymentApplications::commitCashFinalApplicationFact(
    LocalFiscalScope scope, LocalCashFinalPrepaymentIntent intent,
    OriginalCashFinalPrepaymentQuote quote, LocalBusinessAuthority authority, ApplyJson request,
    PosTransaction& transaction) {
  this->scope(scope);
  // Both branches pass through this check. applyRemainder has already made it in its source
  // callback, but applyZero makes none of its own and depends on this one.
  auto authorizing =
      cashFinalIntents_.requireCashFinalAuthority(scope, authority, quote, transaction);
  co_await authorizing;
  const std::optional<OriginalCashFinalPrepaymentTender> tender = intent.tender();
  const qint64 at = authority.occurredAt.microsecondsSinceEpoch();
  // Compared in microseconds, with equality allowed. An intent prepared at 10:00:00.000500 refuses
  // an occurrence at 10:00:00.000400 and accepts one at .000500. The tender's confirmation sets a
  // second lower bound only when there is a tender.
  if (at < intent.preparedAtUtc().microsecondsSinceEpoch() ||
      (tender && at < applyTenderConfirmedAt(*tender).microsecondsSinceEpoch())) {
    failApply("Final application predates its actual retained control/cash");
  }
  const QString type = cashFinalType(intent);
  // Taken over the request before final_consumption is added to the journal facts. The same value
  // goes into the cash fact, the journal entry and the upload action, which ties the three
  // together.
  const QString requestFingerprint = fingerprint(scope, type, request);

  if (tender) {
    const ApplyJson& values = request;
    auto saving = cashCollection_.saveOriginalCashCollectionFact(
        transaction, scope, authority, quote.amountMinor(), quote.billNo(), tender->changeMinor(),
        originalText(fiscalMemberOrNull(values, "fiscal_operation_key")),
        applyTenderConfirmedAt(*tender), quote.orderNo(),
        originalText(fiscalMemberOrNull(values, "payment_no")), requestFingerprint, quote.shiftNo(),
        tender->tenderedMinor(), tender->tipMinor());
    co_await saving;
  }

  const qint64 gross = quote.grossPaidMinor();
  // Gross receipts are not reduced by refunds, so the refund is subtracted only for the
  // comparison. With 3000 paid, 500 refunded and 2500 due now, paid becomes 5500 and the net 5000
  // must equal the source total.
  const qint64 paid = money(ApplyJson(gross + quote.amountMinor()));
  if (paid - quote.refundedMealMinor() != quote.sourceTotalMinor()) {
    failApply("Actual net receipts do not settle consumed total");
  }
  // Each update names the status, version and amounts the quote was built on, and raises the
  // version by one, say from 7 to 8. If anything changed since, the row no longer matches and the
  // count is 0. Both updates run before the counts are judged, so one may have succeeded when the
  // exception is thrown; the surrounding transaction has to undo it.
  std::function<bool(PosSqlConnection&)> paying = [scopeKey = scope.scopeKey(), quote,
                                                   paid](PosSqlConnection& c) {
    const int bills = c.execute(
        QStringLiteral("UPDATE pos_business_bills SET status = 'paid', version = ?, paid_minor = "
                       "? WHERE scope_key = ? AND bill_no = ? AND order_no = ? AND status = "
                       "'open' AND version = ? AND total_minor = ? AND paid_minor = ? AND "
                       "refunded_minor = ?"),
        {quote.expectedBillVersion() + 1, paid, scopeKey, quote.billNo(), quote.orderNo(),
         quote.expectedBillVersion(), quote.sourceTotalMinor(), quote.grossPaidMinor(),
         quote.refundedMealMinor()});
    const int orders = c.execute(
        QStringLiteral("UPDATE pos_business_orders SET status = 'paid', version = ? WHERE "
                       "scope_key = ? AND order_no = ? AND status = 'open' AND version = ? AND "
                       "total_minor = ?"),
        {quote.expectedVersion() + 1, scopeKey, quote.orderNo(), quote.expectedVersion(),
         quote.sourceTotalMinor()});
    return bills == 1 && orders == 1;
  };
  auto updating = transaction.run(std::move(paying));
  if (!co_await updating) failApply("Final bill/order changed concurrently");

  // A copy, so the request behind the fingerprint stays unchanged. The JSON type keeps insertion
  // order, which means that reordering these members would alter the stored text. Members absent
  // from the quote are written as null.
  ApplyJson facts = request;
  facts["final_consumption"] = ApplyJson{
      {"version", 1},
      {"completion_payload_sha256", fiscalMemberOrNull(quote.facts(), "completion_payload_sha256")},
      {"completion", fiscalMemberOrNull(quote.projection().values(), "completion")}};
  const QString operationKey = intent.request().operationKey();
  // Stored under the intent's operation key, the one verifyWritten and a later replay look up.
  auto appending = append(scope, operationKey, type, requestFingerprint, authority,
                          std::move(facts), transaction);
  co_await appending;

  // Moves the control from uncertain to succeeded only if its payload is still the exact encoded
  // intent. This must follow the fresh source read, which demands an open control. A count other
  // than 1 fails the settlement.
  std::function<int(PosSqlConnection&)> retiring =
      [dedupe = OriginalCashFinalPrepaymentIntents::cashFinalIntentDedupe(scope, operationKey),
       payload = intent.encode(),
       seconds = OriginalCashFinalPrepaymentIntents::cashFinalQueueTimestamp(
           occurrenceMillis(authority.occurredAt))](PosSqlConnection& c) {
        return c.execute(QStringLiteral("UPDATE pos_local_queue_items SET status = 'succeeded', "
                                        "updated_at = ? WHERE dedupe_key = ? AND queue_type = ? "
                                        "AND status = 'uncertain' AND payload_json = ?"),
                         {seconds, dedupe, kApplyControlType, payload});
      };
  auto updatingControl = transaction.run(std::move(retiring));
  if (co_await updatingControl != 1) {
    failApply("Original final control changed inside its transaction");
  }

  // The action carries just the operation key and the fingerprint, not the facts themselves. It is
  // queued last and through the same transaction, so an earlier failed check means it is not
  // reached.
  const POSLocalQueueSyncAction action = originalBusinessSyncAction(
      QStringLiteral("fiscal.cash.final-prepayment"), scope,
      ApplyJson{{"operation_key", fiscalUtf8(operationKey)},
                {"request_fingerprint", fiscalUtf8(requestFingerprint)}});
  SqlPOSLocalQueueRepository queue(*database_);
  auto queuing = queue.enqueueSyncAction(transaction, action);
  co_await queuing;
}

}  // namespace pos
