// The two flows that close the books of an order paid in advance: a line dropped before the
// kitchen starts, with the cash of every advance given back first, and the final settlement once
// the order is picked up. Every key is derived from the order or the quote, so a flow interrupted
// anywhere finds its saved intent and goes on from there.
#include <QPointer>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_keys.h"
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"
#include "apps/pos/shared/business/application/original_prepaid_consumption_adjustment_runtime.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Checks an order view against the live state, then either reads straight from the runtime or
// wraps the work in an action for command or refundCommand, which supply the runtime. The action
// returns no value, so a prepared intent comes back through a shared optional. A reduction runs
// from prepare to the refund of each leg, then, once the cash deliveries are confirmed, to apply;
// stranding and abandon form its side exit. A settlement runs quote, prepare, apply, with a read
// to pick up a saved intent. The abandon count per order in prepaidAbandons_ lets the checks that
// cannot await derive the key in force.
const char kReductionContextText[] = "Current original reduction context changed";
const char kReductionSourceText[] = "Retained original reduction source differs";
const char kFinalIntentContextText[] = "Original final intent context changed";
const char kFinalApplicationContextText[] = "Original final application context changed";
const char kFinalQuoteDiffersText[] = "Original retained final quote differs";

// Thrown when the context moved under a running act or a retained record disagrees with the order.
// Preconditions that fail up front mostly give false or an empty result instead, so callers have
// to handle both.
[[noreturn]] void prepaidRefuses(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// A failed page load counts as not idle too, so both flows stay closed until pageFailure is gone
// from the state.
bool prepaidStateIdle(const OriginalBusinessState& s) {
  return !s.loading && !s.busy && !s.recoveryBlocked && !s.pageLoading && !s.pageFailure;
}

// The reduction's key: after n supervised abandons the same text with ":abandoned-" + n.
QString prepaidKeyAt(const OriginalBusinessOrderView& view, int abandons) {
  // The scope fingerprint keeps equal source keys of different scopes apart. With abandons 0 the
  // text ends at the source operation key, with 2 it ends in ":abandoned-2", so a reduction set
  // aside keeps its own key and the next one starts under a new one.
  QString text = QStringLiteral("prepaid-reduction:") + originalScopeFingerprint(view.scope()) +
                 u':' + view.fields().sourceOperationKey;
  if (abandons > 0) text += QStringLiteral(":abandoned-") + QString::number(abandons);
  return originalDocumentReference(text);
}

// Position 0 adds no number: "-refund" gives key + "-refund" for position 0 and key + "-refund-1"
// for position 1. The first of several legs therefore has the same keys as the only leg of a
// single advance. Changing this would cut saved intents off from their keys.
QString derivedKey(const QString& key, const char* suffix, qint64 position) {
  QString text = key + QString::fromLatin1(suffix);
  if (position > 0) text += u'-' + QString::number(position);
  return originalDocumentReference(text);
}

// The identity of the leg at `position` of the reduction `key`.
nlohmann::ordered_json prepaidLegIdentity(const QString& key, qint64 position) {
  // Built from the reduction's key and the position alone, so the same leg yields the same three
  // values whenever it is derived again, both for the prepare request and for the later comparison
  // in prepaidIntentOfView.
  return nlohmann::ordered_json{
      {"operation_key", fiscalUtf8(derivedKey(key, "-refund-operation", position))},
      {"refund_no", fiscalUtf8(derivedKey(key, "-refund", position))},
      {"fiscal_operation_key", fiscalUtf8(derivedKey(key, "-correction", position))}};
}

// Compares just these three members and ignores further ones in the stored object. A missing
// member counts as a difference.
bool sameLegIdentity(const nlohmann::ordered_json& stored, const nlohmann::ordered_json& derived) {
  for (const char* member : {"operation_key", "refund_no", "fiscal_operation_key"}) {
    // The object and member tests stand before at(), which throws on a const object when the
    // member is absent. The derived side is not tested, as prepaidLegIdentity fills in all three.
    if (!stored.is_object() || !stored.contains(member) || stored.at(member) != derived.at(member))
      return false;
  }
  return true;
}

// A missing or non-string member reads as an empty string, so the comparisons built on it end in a
// mismatch with any non-empty key and not in a JSON exception.
QString requestText(const nlohmann::ordered_json& request, const char* member) {
  if (!request.is_object() || !request.contains(member) || !request.at(member).is_string())
    return {};
  return fiscalText(request.at(member).get<std::string>());
}

// An empty intent means that nothing is saved under the key, which is then the one a new reduction
// will use. The abandons field is the number of keys passed over on the way to it.
struct PrepaidKeyRead {
  QString key;
  int abandons = 0;
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent;
};

// The first key of the order whose reduction was not set aside, and its intent.
QCoro::Task<PrepaidKeyRead> readPrepaidKey(
    std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment,
    OriginalBusinessOrderView view) {
  // The loop has no upper limit: it ends at the first key whose read does not report an abandon.
  // If the keys for 0 and 1 were abandoned, the result carries abandons 2 and the key made from
  // ":abandoned-2". Errors of another type leave the loop and reach the caller. Stopping at a
  // fixed count would hide a later reduction.
  for (int abandons = 0;; ++abandons) {
    const QString key = prepaidKeyAt(view, abandons);
    try {
      auto reading = adjustment->readPrepaidConsumptionAdjustmentIntent(key);
      std::optional<OriginalPrepaidConsumptionAdjustmentIntent> intent = co_await reading;
      co_return PrepaidKeyRead{key, abandons, std::move(intent)};
    } catch (const OriginalPrepaidAdjustmentAbandoned&) {
    }
  }
}

// Holds values and shared pointers, no references, so an act can go on using it while the
// coroutine that built it is suspended.
struct PrepaidPrepareCall {
  OriginalBusinessOrderView view;
  QString reason;
  std::vector<OriginalOrderVoidSelection> selections;
  std::shared_ptr<const PosApiClient> client;
  // Tells whether the controller, its generation and its client are still those the call was made
  // for.
  std::function<bool()> current;
  // Null until the action runs, because only then is the runtime it wraps handed over.
  std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment;
  // The controller's own map, shared and not copied, so that the count found by the act is seen by
  // the later checks.
  std::shared_ptr<QMap<QString, int>> abandons;
  // The slot for the result. Copies of the call share it, which is how the intent gets from the
  // act back to the waiting caller.
  std::shared_ptr<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>> kept;
};

QCoro::Task<void> preparePrepaidAct(PrepaidPrepareCall call) {
  // Checked twice: here for changes between the caller's own test and the start of the action, and
  // again below for changes during the awaited key read. Without the second test an intent could
  // be prepared for a context that is no longer shown.
  if (!call.current()) prepaidRefuses(kReductionContextText);
  auto resolving = readPrepaidKey(call.adjustment, call.view);
  const PrepaidKeyRead resolved = co_await resolving;
  if (!call.current()) prepaidRefuses(kReductionContextText);
  const OriginalBusinessOrderViewFields& f = call.view.fields();
  // Has to be stored before the intent is used: prepaidIntentOfView cannot await a read and
  // derives its key from this count. With a stale 0 it would turn away an intent prepared under
  // ":abandoned-1".
  call.abandons->insert(f.sourceOperationKey, resolved.abandons);
  const QString key = resolved.key;
  OriginalPrepaidAdjustmentPreparation p;
  p.operationKey = key;
  // Position 0 makes this equal to the fiscal_operation_key of the first leg.
  p.fiscalOperationKey = derivedKey(key, "-correction", 0);
  p.expectedBillVersion = f.billVersion;
  // The controller's prepare method lets only revision 1 through, so the fallback 0 is not reached
  // from there.
  p.expectedContentRevision = f.revision.value_or(0);
  p.contentSha256 = f.contentSha256.value_or(QString());
  // front() needs at least one advance; the context check has demanded one or two.
  p.paymentNo = f.cashPrepayments.front().paymentNo;
  p.reason = call.reason;
  // A single advance is described by refundNo and refundOperationKey alone. With two, the list
  // holds positions 0 and 1, and its first entry equals those two fields, which are filled in
  // either way.
  if (f.cashPrepayments.size() > 1) {
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (qint64 i = 0; i < f.cashPrepayments.size(); ++i)
      commands.push_back(prepaidLegIdentity(key, i));
    p.refundIdentities = std::move(commands);
  }
  p.refundNo = derivedKey(key, "-refund", 0);
  p.refundOperationKey = derivedKey(key, "-refund-operation", 0);
  p.voidLines = nlohmann::ordered_json::array();
  for (const OriginalOrderVoidSelection& selection : call.selections)
    p.voidLines.push_back(selection.toJson());
  p.shiftNo = f.shiftNo;
  p.sourceOrderOperationKey = f.sourceOperationKey;
  auto preparing = call.adjustment->preparePrepaidConsumptionAdjustmentIntent(*call.client, p);
  OriginalPrepaidConsumptionAdjustmentIntent intent = co_await preparing;
  // The act is a task without a value, so the intent is left in the shared slot. If anything above
  // throws, the slot stays empty.
  call.kept->emplace(std::move(intent));
}

// Hands over just the reduction's key and the position, and derives no leg identity of its own.
// The parameters are taken by value so that they stay in this frame during the wait.
QCoro::Task<void> prepaidLegAct(
    std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment, QString key,
    qint64 position) {
  auto refunding = adjustment->refundPrepaidConsumptionAdjustment(key, position);
  co_await refunding;
}

QCoro::Task<void> prepaidApplyAct(
    std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment, QString key) {
  // Derived, not random, so a repeated apply after an interruption carries the same key as the
  // first attempt.
  const QString applyKey = derivedKey(key, "-apply", 0);
  auto applying = adjustment->applyPrepaidConsumptionAdjustment(key, applyKey);
  co_await applying;
}

// The PIN arrives in a shared buffer so that copies of the action do not multiply it. Plain
// QString copies would not do: fill() detaches before it writes, and the other copies would keep
// the text.
QCoro::Task<void> prepaidAbandonAct(
    std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment, QString key,
    QString managerStaffNo, std::shared_ptr<QString> pin) {
  // Moved on, the runtime holds the one buffer and wipes it however the abandon ends.
  QString given = std::move(*pin);
  auto abandoning =
      adjustment->abandonPrepaidConsumptionAdjustment(key, managerStaffNo, std::move(given));
  co_await abandoning;
}

// The settlement's counterpart of PrepaidPrepareCall, with the same shared slot for the result.
// The key is computed by the caller and travels with the quote it was derived from.
struct FinalPrepareCall {
  OriginalCashFinalPrepaymentQuote quote;
  QString key;
  std::optional<FiscalCashInvoiceRecipient> recipient;
  std::shared_ptr<const PosApiClient> client;
  std::function<bool()> current;
  std::shared_ptr<std::optional<LocalCashFinalPrepaymentIntent>> kept;
};

QCoro::Task<void> prepareFinalAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                  FinalPrepareCall call) {
  // Time may pass between the caller's check and the start of the action, so the context is tested
  // again before anything is prepared.
  if (!call.current()) prepaidRefuses(kFinalIntentContextText);
  std::optional<QString> paymentNo;
  std::optional<QString> fiscalKey;
  std::optional<FiscalCashInvoiceRecipient> recipient;
  // A quote over 0 takes no payment: payment number, fiscal key and recipient stay unset, even if
  // the caller gave a recipient. For any other amount both references come from the settlement
  // key, so a second attempt names the same payment and the same fiscal operation.
  if (call.quote.amountMinor() != 0) {
    paymentNo = originalDocumentReference(call.key + QStringLiteral("-payment"));
    fiscalKey = originalDocumentReference(call.key + QStringLiteral("-fiscal"));
    recipient = call.recipient;
  }
  // Kept as a local so that it lives in this frame until the call started on it has been awaited.
  const OriginalCashFinalPrepaymentRuntime settlement(runtime);
  auto preparing = settlement.prepareCashFinalPrepaymentIntent(*call.client, fiscalKey, recipient,
                                                               call.key, paymentNo, call.quote);
  LocalCashFinalPrepaymentIntent intent = co_await preparing;
  call.kept->emplace(std::move(intent));
}

// Carries no quote and no client, unlike the prepare call: the saved intent is found by its key.
// The three amounts are optional and are passed on as given, unset ones included.
struct FinalApplyCall {
  QString key;
  std::optional<qint64> changeMinor;
  std::optional<qint64> tenderedMinor;
  std::optional<qint64> tipMinor;
  std::function<bool()> current;
};

QCoro::Task<void> applyFinalAct(std::shared_ptr<OriginalBusinessRuntime> runtime,
                                FinalApplyCall call) {
  // Tested before the first use of the runtime, so a changed generation stops the settlement with
  // nothing applied.
  if (!call.current()) prepaidRefuses(kFinalApplicationContextText);
  const OriginalCashFinalPrepaymentRuntime settlement(runtime);
  auto applying = settlement.applyCashFinalPrepaymentIntent(call.key, call.tenderedMinor,
                                                            call.tipMinor, call.changeMinor);
  co_await applying;
}

}  // namespace

// ---- The prepaid consumption adjustment ----

std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime>
OriginalBusinessController::prepaidAdjustment(
    std::shared_ptr<OriginalBusinessRuntime> runtime) const {
  // A null runtime gives a null result, which the context check relies on to cover both pointers
  // with one test. Otherwise each call wraps the shared runtime in a new object, so nothing should
  // be stored in the wrapper between acts.
  if (!runtime) return nullptr;
  OriginalPrepaidAdjustmentRuntimeOptions options;
  options.managerCheck = options_.managerCheck;
  return std::make_shared<OriginalPrepaidConsumptionAdjustmentRuntime>(std::move(runtime),
                                                                       std::move(options));
}

bool OriginalBusinessController::isPrepaidConsumptionAdjustmentContextCurrent(
    const OriginalBusinessOrderView& view, qint64 generation) const {
  // These tests have to stay first: the shift test further down dereferences state_.snapshot
  // without a null test of its own.
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  if (!prepaidStateIdle(state_) || state_.handoverStatus) return false;
  const OriginalBusinessOrderViewFields& f = view.fields();
  if (f.payment) return false;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  const qsizetype advances = f.cashPrepayments.size();
  // One advance needs only the general ability tested at the end, two need the runtime's ability
  // for several as well. Zero, three or more are refused, and preparePrepaidAct counts on that
  // when it takes the front advance.
  if (advances != 1 && advances != 2) return false;
  const std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment =
      prepaidAdjustment(runtime);
  if (advances == 2 && (!adjustment || !adjustment->canAdjustMultiplePrepaidConsumption()))
    return false;
  if (f.paidMinor <= 0) return false;
  // A ready or complete key closes this path for good; from there on the order belongs to the
  // pickup and settlement checks in finalContextHolds.
  if (view.cancelled() || f.status != QLatin1String("open") || f.readyOperationKey ||
      f.completeOperationKey)
    return false;
  // Preparing accepts revision 1 only. Revision 2 is let through here so that an intent already
  // saved can still be read and carried on.
  if (!f.revision || (*f.revision != 1 && *f.revision != 2)) return false;
  const std::optional<POSBusinessShift>& shift = state_.snapshot->shift();
  // The open shift must be the order's own: an order of shift A is refused while shift B is open.
  // The final settlement asks only for an open shift.
  if (!shift || shift->status != QLatin1String("open") || shift->shiftNo != f.shiftNo) return false;
  if (!options_.client || !options_.client() || !adjustment) return false;
  // The runtime needs no null test here, because prepaidAdjustment returns null for a null runtime
  // and the line above has turned that case away.
  return adjustment->canAdjustPrepaidConsumption() &&
         runtime->scope().scopeKey() == view.scope().scopeKey();
}

QString OriginalBusinessController::prepaidConsumptionAdjustmentKey(
    const OriginalBusinessOrderView& view) const {
  // Gives the key for zero abandons, even if a reduction of this order was set aside since. The
  // key in force comes from readPrepaidKey.
  return prepaidKeyAt(view, 0);
}

bool OriginalBusinessController::prepaidIntentOfView(
    const OriginalBusinessOrderView& view,
    const OriginalPrepaidConsumptionAdjustmentIntent& intent) const {
  // An order missing from the map counts as 0 abandons. An intent saved under ":abandoned-1"
  // therefore passes only after a read or a prepare has recorded the count, so one of them must
  // come first.
  const QString key = prepaidKeyAt(view, prepaidAbandons_->value(view.fields().sourceOperationKey));
  if (intent.operationKey() != key) return false;
  // One advance: the service records the one leg under the keys derived from the reduction's.
  const nlohmann::ordered_json identities = intent.refundIdentities();
  if (identities.size() == 1 && !sameLegIdentity(identities.at(0), prepaidLegIdentity(key, 0)))
    return false;
  return true;
}

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalBusinessController::readPrepaidConsumptionAdjustmentIntent(OriginalBusinessOrderView view,
                                                                   qint64 generation) {
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> none;
  if (!isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return none;
  const std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment =
      prepaidAdjustment(presentRuntime());
  if (!adjustment || !isPrepaidConsumptionAdjustmentContextCurrent(view, generation))
    co_return none;
  // Both are taken before the wait because the controller may be destroyed during it. The map is
  // then written through its own shared pointer, and self is tested before a member is touched.
  const QPointer<OriginalBusinessController> self(this);
  const std::shared_ptr<QMap<QString, int>> abandons = prepaidAbandons_;
  auto reading = readPrepaidKey(adjustment, view);
  PrepaidKeyRead read = co_await reading;
  abandons->insert(view.fields().sourceOperationKey, read.abandons);
  if (!self || !isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return none;
  if (!read.intent) co_return none;
  const OriginalBusinessOrderViewFields& f = view.fields();
  // The intent was found under this order's key, so a different order, bill or source key means a
  // damaged link between the two. That is thrown, not returned as empty, since an empty result
  // would read as permission to prepare anew.
  if (read.intent->orderNo() != f.orderNo || read.intent->billNo() != f.billNo ||
      requestText(read.intent->request(), "source_order_operation_key") != f.sourceOperationKey)
    prepaidRefuses(kReductionSourceText);
  co_return read.intent;
}

QCoro::Task<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>
OriginalBusinessController::preparePrepaidConsumptionAdjustmentIntent(
    OriginalBusinessOrderView view, qint64 generation, QString reason,
    std::vector<OriginalOrderVoidSelection> selections) {
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> none;
  if (!isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return none;
  const OriginalBusinessOrderViewFields& f = view.fields();
  // An unset revision also differs from 1 and ends here. Together with the refund test this limits
  // preparing to an order that has not been reduced yet.
  if (f.revision != 1 || f.refundedMinor != 0) co_return none;
  qint64 meals = 0;
  for (const OriginalBusinessCashPrepaymentView& advance : f.cashPrepayments) {
    if (advance.tipMinor != 0) co_return none;
    meals += advance.amountMinor;
  }
  // The advances must cover the meal exactly and contain no tip. Advances of 700 and 500 fit a
  // total of 1200; with a total of 1300 nothing is prepared.
  if (meals != f.totalMinor) co_return none;
  // Exactly two lines with one active unit each, so dropping one leaves one behind and the order
  // does not become empty.
  if (f.mutationLines.size() != 2) co_return none;
  for (const OriginalOrderMutationLineView& line : f.mutationLines) {
    if (line.activeQuantity() != 1) co_return none;
  }
  const OriginalOrderMutationLineView& first = f.mutationLines.front();
  // The only selection accepted is one unit of the first line, matched by source operation key and
  // line key. Choosing the second line gives an empty result.
  if (selections.size() != 1 || selections.front().quantity() != 1 ||
      selections.front().sourceOperationKey() != first.sourceOperationKey() ||
      selections.front().lineKey() != first.lineKey())
    co_return none;
  // The context check has just seen a client, so a null here means it vanished in between; that is
  // thrown as a changed context.
  const std::shared_ptr<const PosApiClient> client = options_.client();
  if (!client) throw PosStateError(QString::fromLatin1(kReductionContextText));
  const QPointer<OriginalBusinessController> self(this);
  PrepaidPrepareCall call{
      view,
      reason,
      selections,
      client,
      [self, generation, client] {
        // The client is compared by pointer: if the options now hand out another object, the act
        // refuses to go on with the old one. QPointer turns null when the controller is destroyed,
        // so the test can still run then.
        return self && self->current(generation) && self->options_.client &&
               self->options_.client() == client;
      },
      nullptr,
      prepaidAbandons_,
      std::make_shared<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>>()};
  const std::shared_ptr<std::optional<OriginalPrepaidConsumptionAdjustmentIntent>> kept = call.kept;
  // Captures of this lambda are const, so the call is copied before the adjustment is filled in.
  // The lambda is not a coroutine itself: the values move into the frame of preparePrepaidAct,
  // which then no longer depends on the captures.
  OriginalBusinessAction action = [this, call](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    PrepaidPrepareCall given = call;
    given.adjustment = prepaidAdjustment(std::move(runtime));
    return preparePrepaidAct(std::move(given));
  };
  auto commanding = command(std::move(action), f.orderNo);
  const bool done = co_await commanding;
  // A command that did not finish and one that left no intent look alike to the caller: both give
  // an empty result.
  if (!done || !kept->has_value()) co_return none;
  std::optional<OriginalPrepaidConsumptionAdjustmentIntent> prepared = *kept;
  co_return prepared;
}

QCoro::Task<bool> OriginalBusinessController::refundPrepaidConsumptionAdjustment(
    OriginalBusinessOrderView view, OriginalPrepaidConsumptionAdjustmentIntent intent,
    qint64 generation, qint64 position) {
  if (!isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return false;
  if (!prepaidIntentOfView(view, intent)) co_return false;
  const nlohmann::ordered_json identities = intent.refundIdentities();
  // Positions count from 0, so an intent with two legs takes 0 and 1. The test must precede
  // refundIdentityAt.
  if (position < 0 || position >= qint64(identities.size())) co_return false;
  const QString key = intent.operationKey();
  // The leg's key is taken from the intent and not derived again. The apply step later looks for
  // the same recorded key among the order's refunds.
  const QString legKey = requestText(intent.refundIdentityAt(position), "operation_key");
  OriginalBusinessAction action = [this, key,
                                   position](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return prepaidLegAct(prepaidAdjustment(std::move(runtime)), key, position);
  };
  auto commanding = refundCommand(std::move(action), view.orderNo(), legKey);
  co_return co_await commanding;
}

QCoro::Task<bool> OriginalBusinessController::applyPrepaidConsumptionAdjustment(
    OriginalBusinessOrderView view, OriginalPrepaidConsumptionAdjustmentIntent intent,
    qint64 generation) {
  if (!isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return false;
  if (!prepaidIntentOfView(view, intent) || view.deliveryPending()) co_return false;
  const nlohmann::ordered_json identities = intent.refundIdentities();
  const QList<OriginalBusinessRefundView>& refunds = view.refunds();
  // Equal counts, together with the search below, rule out both a leg still to be refunded and a
  // refund that belongs to no leg.
  if (qint64(refunds.size()) != qint64(identities.size())) co_return false;
  // Each leg needs a refund under its own key whose cash delivery is confirmed. With two legs, one
  // confirmed and one not, the result is false, so the reduction is not applied before all the
  // cash has been handed back.
  for (const nlohmann::ordered_json& identity : identities) {
    const QString legKey = requestText(identity, "operation_key");
    bool delivered = false;
    for (const OriginalBusinessRefundView& refund : refunds) {
      delivered =
          delivered || (refund.refundOperationKey == legKey && refund.cashDeliveryAction &&
                        refund.cashDeliveryAction->state() == OriginalCashDeliveryState::confirmed);
    }
    if (!delivered) co_return false;
  }
  const QString key = intent.operationKey();
  OriginalBusinessAction action = [this, key](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return prepaidApplyAct(prepaidAdjustment(std::move(runtime)), key);
  };
  auto commanding = command(std::move(action), view.orderNo());
  co_return co_await commanding;
}

QCoro::Task<OriginalPrepaidAdjustmentStranding>
OriginalBusinessController::readPrepaidConsumptionAdjustmentStranding(
    OriginalBusinessOrderView view, qint64 generation) {
  // Stands for no saved reduction as well as for a context that changed during the reads, so this
  // value alone does not prove that the order has no reduction.
  const OriginalPrepaidAdjustmentStranding none = OriginalPrepaidAdjustmentStranding::none;
  if (!isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return none;
  const std::shared_ptr<OriginalPrepaidConsumptionAdjustmentRuntime> adjustment =
      prepaidAdjustment(presentRuntime());
  if (!adjustment) co_return none;
  const QPointer<OriginalBusinessController> self(this);
  const std::shared_ptr<QMap<QString, int>> abandons = prepaidAbandons_;
  auto resolving = readPrepaidKey(adjustment, view);
  const PrepaidKeyRead read = co_await resolving;
  abandons->insert(view.fields().sourceOperationKey, read.abandons);
  if (!self || !read.intent || !isPrepaidConsumptionAdjustmentContextCurrent(view, generation))
    co_return none;
  // Asks about the key that was actually found: after one abandon that is the ":abandoned-1" key,
  // not the one from prepaidConsumptionAdjustmentKey.
  auto judging = adjustment->readPrepaidConsumptionAdjustmentStranding(read.key);
  const OriginalPrepaidAdjustmentStranding stranding = co_await judging;
  // The second wait needs its own test, otherwise a verdict on an outdated view could be shown.
  if (!self || !isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return none;
  co_return stranding;
}

QCoro::Task<bool> OriginalBusinessController::abandonPrepaidConsumptionAdjustment(
    OriginalBusinessOrderView view, OriginalPrepaidConsumptionAdjustmentIntent intent,
    qint64 generation, QString managerStaffNo, QString pin) {
  // Whatever the act did not take is wiped when this ends.
  auto kept = std::make_shared<QString>(std::move(pin));
  // A destructor does the wiping so that early returns and exceptions are covered too. It has to
  // be set up before the checks below, since a refusal there also leaves the PIN in the buffer.
  struct Wipe {
    std::shared_ptr<QString> pin;
    ~Wipe() { pin->fill(QChar(u'\0')); }
  } const wipe{kept};
  if (!isPrepaidConsumptionAdjustmentContextCurrent(view, generation)) co_return false;
  if (!prepaidIntentOfView(view, intent)) co_return false;
  const QString key = intent.operationKey();
  // Captures the pointer, not the text, so the guard above and the act work on the same string.
  OriginalBusinessAction action = [this, key, managerStaffNo,
                                   kept](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return prepaidAbandonAct(prepaidAdjustment(std::move(runtime)), key, managerStaffNo, kept);
  };
  auto commanding = command(std::move(action), view.orderNo());
  co_return co_await commanding;
}

// ---- The final cash settlement ----

bool OriginalBusinessController::finalContextHolds(const OriginalBusinessOrderView& view,
                                                   qint64 generation, bool pickup) const {
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  if (!prepaidStateIdle(state_) || state_.handoverStatus) return false;
  const OriginalBusinessOrderViewFields& f = view.fields();
  if (view.cancelled() || f.payment || f.cashPrepayments.isEmpty()) return false;
  // With pickup the order must be ready and not yet completed; without it, completed. The two
  // public checks therefore never hold for the same view at once.
  if (pickup ? (!f.readyOperationKey || f.completeOperationKey) : !f.completeOperationKey)
    return false;
  if (f.status != QLatin1String("open") || view.deliveryPending()) return false;
  const std::shared_ptr<const OriginalBusinessSnapshot> snapshot = state_.snapshot;
  // Looks at the whole snapshot, while view.deliveryPending() above is about this order: a pending
  // cash delivery elsewhere blocks the settlement as well.
  if (snapshot->pendingCashDeliveries() != 0) return false;
  // What is still due is total plus refunded minus paid. Total 1000, refunded 300 and paid 1300
  // leave 0 and pass; paid 1400 leaves -100 and is refused, as this flow gives no money back.
  if (!pickup && f.totalMinor + f.refundedMinor - f.paidMinor < 0) return false;
  if (!snapshot->shift() || snapshot->shift()->status != QLatin1String("open")) return false;
  if (!options_.client || !options_.client()) return false;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !originalCanQuoteCashFinalPrepayment(*runtime)) return false;
  if (!options_.session) return false;
  const FiscalSetupSessionView session = options_.session();
  if (runtime->scope().scopeKey() != view.scope().scopeKey() || !session.authenticated)
    return false;
  // The signed-in staff member must be the one the snapshot was made for, so a change of user
  // invalidates the context.
  if (session.staffNo != snapshot->staffNo()) return false;
  if (!session.permissions.contains(QStringLiteral("order.update"))) return false;
  // A pickup, or a settlement with nothing due, needs no right beyond order.update. With total
  // 1000, refunded 0 and paid 600, the open 400 require both payment rights.
  if (pickup || f.totalMinor + f.refundedMinor == f.paidMinor) return true;
  return session.permissions.contains(QStringLiteral("payment.create")) &&
         session.permissions.contains(QStringLiteral("bill.checkout"));
}

bool OriginalBusinessController::isCashFinalPrepaymentContextCurrent(
    const OriginalBusinessOrderView& view, qint64 generation) const {
  return finalContextHolds(view, generation, false);
}

bool OriginalBusinessController::canCompletePrepaidPickup(const OriginalBusinessOrderView& view,
                                                          qint64 generation) const {
  return finalContextHolds(view, generation, true);
}

QCoro::Task<std::optional<OriginalCashFinalPrepaymentQuote>>
OriginalBusinessController::quoteCashFinalPrepayment(OriginalBusinessOrderView view,
                                                     qint64 generation) {
  std::optional<OriginalCashFinalPrepaymentQuote> none;
  if (!isCashFinalPrepaymentContextCurrent(view, generation)) co_return none;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !isCashFinalPrepaymentContextCurrent(view, generation)) co_return none;
  // Read before the wait, so the quote is compared with the shift it was asked for and not with
  // one opened meanwhile.
  const QString shiftNo = state_.snapshot->shift()->shiftNo;
  const QPointer<OriginalBusinessController> self(this);
  const OriginalCashFinalPrepaymentRuntime settlement(runtime);
  auto quoting = settlement.quoteCashFinalPrepayment(shiftNo, view.fields().sourceOperationKey);
  OriginalCashFinalPrepaymentQuote quote = co_await quoting;
  if (!self || !isCashFinalPrepaymentContextCurrent(view, generation)) co_return none;
  const OriginalBusinessOrderViewFields& f = view.fields();
  // The quote must describe exactly the order and bill the view shows. If the view has bill
  // version 4 and the quote 5, it is dropped, and the caller has to quote again from a fresh view.
  if (quote.orderNo() != f.orderNo || quote.billNo() != f.billNo ||
      quote.sourceContentSha256() != f.contentSha256.value_or(QString()) ||
      quote.completionOperationKey() != f.completeOperationKey.value_or(QString()) ||
      quote.expectedVersion() != f.orderVersion || quote.expectedBillVersion() != f.billVersion ||
      quote.shiftNo() != shiftNo)
    co_return none;
  co_return quote;
}

QString OriginalBusinessController::cashFinalPrepaymentKey(
    const OriginalCashFinalPrepaymentQuote& quote) const {
  // Without a snapshot there is no scope to derive from, and the key is empty.
  if (!state_.snapshot) return {};
  // The quote's fingerprint is part of the text: the same quote finds its saved intent again, a
  // different one gets a key of its own. Abandons play no part here.
  return originalDocumentReference(QStringLiteral("cash-final:") +
                                   originalScopeFingerprint(state_.snapshot->scope()) + u':' +
                                   quote.quoteFingerprint());
}

QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>
OriginalBusinessController::readCashFinalPrepaymentIntent(OriginalBusinessOrderView view,
                                                          OriginalCashFinalPrepaymentQuote quote,
                                                          qint64 generation) {
  std::optional<LocalCashFinalPrepaymentIntent> none;
  if (!isCashFinalPrepaymentContextCurrent(view, generation)) co_return none;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !isCashFinalPrepaymentContextCurrent(view, generation)) co_return none;
  const QPointer<OriginalBusinessController> self(this);
  const OriginalCashFinalPrepaymentRuntime settlement(runtime);
  auto reading = settlement.readCashFinalPrepaymentIntent(cashFinalPrepaymentKey(quote));
  std::optional<LocalCashFinalPrepaymentIntent> intent = co_await reading;
  if (!self || !isCashFinalPrepaymentContextCurrent(view, generation) || !intent) co_return none;
  const OriginalCashFinalPrepaymentIntentRequest request = intent->request();
  // A saved intent that names another order, quote or source is thrown as a conflict. An absent
  // intent was already answered with an empty result above.
  if (request.orderNo() != quote.orderNo() ||
      request.quoteFingerprint() != quote.quoteFingerprint() ||
      request.sourceFingerprint() != quote.projection().sourceFingerprint())
    prepaidRefuses(kFinalQuoteDiffersText);
  co_return intent;
}

QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>>
OriginalBusinessController::prepareCashFinalPrepaymentIntent(
    OriginalBusinessOrderView view, OriginalCashFinalPrepaymentQuote quote, qint64 generation,
    std::optional<FiscalCashInvoiceRecipient> invoiceRecipient) {
  std::optional<LocalCashFinalPrepaymentIntent> none;
  if (!isCashFinalPrepaymentContextCurrent(view, generation)) co_return none;
  const std::shared_ptr<const PosApiClient> client = options_.client();
  if (!client) throw PosStateError(QString::fromLatin1(kFinalIntentContextText));
  const QPointer<OriginalBusinessController> self(this);
  FinalPrepareCall call{quote,
                        cashFinalPrepaymentKey(quote),
                        invoiceRecipient,
                        client,
                        [self, generation, client] {
                          // The same test as for the reduction: controller alive, generation
                          // unchanged, same client object.
                          return self && self->current(generation) && self->options_.client &&
                                 self->options_.client() == client;
                        },
                        std::make_shared<std::optional<LocalCashFinalPrepaymentIntent>>()};
  const std::shared_ptr<std::optional<LocalCashFinalPrepaymentIntent>> kept = call.kept;
  // Needs no controller, as prepareFinalAct builds the settlement from the runtime alone. The call
  // is copied into that coroutine's frame and still shares the slot for the result.
  OriginalBusinessAction action = [call](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return prepareFinalAct(std::move(runtime), call);
  };
  auto commanding = command(std::move(action), view.orderNo());
  const bool done = co_await commanding;
  if (!done || !kept->has_value()) co_return none;
  std::optional<LocalCashFinalPrepaymentIntent> prepared = *kept;
  co_return prepared;
}

QCoro::Task<bool> OriginalBusinessController::applyCashFinalPrepaymentIntent(
    OriginalBusinessOrderView view, LocalCashFinalPrepaymentIntent intent, qint64 generation,
    std::optional<qint64> changeMinor, std::optional<qint64> tenderedMinor,
    std::optional<qint64> tipMinor) {
  if (!isCashFinalPrepaymentContextCurrent(view, generation)) co_return false;
  const OriginalBusinessOrderViewFields& f = view.fields();
  const OriginalCashFinalPrepaymentIntentRequest request = intent.request();
  // No quote is passed in, so the intent is tied to the order through its own request. The
  // completion key is compared too, so an intent made for another completion of the order is
  // turned away.
  if (request.orderNo() != f.orderNo || request.billNo() != f.billNo ||
      request.sourceOrderOperationKey() != f.sourceOperationKey ||
      requestText(request.values(), "completion_operation_key") !=
          f.completeOperationKey.value_or(QString()))
    co_return false;
  const QPointer<OriginalBusinessController> self(this);
  // The key comes from the intent and is not derived from a quote again, so what gets applied is
  // the intent that was prepared. No client is compared, because applying does not take one.
  FinalApplyCall call{request.operationKey(), changeMinor, tenderedMinor, tipMinor,
                      [self, generation] { return self && self->current(generation); }};
  OriginalBusinessAction action = [call](std::shared_ptr<OriginalBusinessRuntime> runtime) {
    return applyFinalAct(std::move(runtime), call);
  };
  auto commanding = command(std::move(action), f.orderNo);
  co_return co_await commanding;
}

}  // namespace pos
