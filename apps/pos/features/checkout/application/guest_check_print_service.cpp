/*
 * Finds a bill of an order that still has money due, creates one when none is found, and asks the
 * repository to print its guest check. printForOrder reads the repository, the context and the
 * preferences once and hands them to printSteps as one GuestCheckRun. printSteps then goes through
 * order, bill and print in turn; an order that fails to load or is not payable ends the run before
 * a bill is looked for. The stored creation key is written before createBill and removed when a
 * bill is in hand or the creation is refused, but stays while the outcome is open.
 */
#include "apps/pos/features/checkout/application/guest_check_print_service.h"

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_order.h"
#include "apps/pos/features/checkout/domain/refund_command_context.h"
#include "apps/pos/features/checkout/domain/settlement_state.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/preferences/pos_preferences_store.h"

namespace pos {
namespace {

// The message must be one of the header's constants, unchanged: guestCheckFailureText recognises
// these refusals by comparing the whole text.
CheckoutFailureResult guestCheckRefusal(const char* message) {
  return {CheckoutFailure(CheckoutFailureKind::validation, QStringLiteral("ORDER_STATUS_INVALID"),
                          QString::fromLatin1(message))};
}

// A bill that may continue but has 0 due is passed over; one with 1250 due is taken.
bool takesGuestCheck(const CheckoutBill& bill) { return bill.canContinue() && bill.dueMinor() > 0; }

// The stored key of a creation: "<party>:<key>", so another body gets another key.
QString storedKeyFor(qint64 party, const QString& key) {
  // Party 7 with key "abc" gives "7:abc". creationKey builds the same prefix to read it back, so
  // both must change together.
  return QString::number(party) + QLatin1Char(':') + key;
}

// Passed by value into the coroutines, so their frames share ownership of the repository and the
// store while they are suspended.
struct GuestCheckRun {
  std::shared_ptr<CheckoutRepository> repository;
  std::shared_ptr<POSPreferencesStore> preferences;
  QString preferenceKey;  // empty: keys are not kept
};

QCoro::Task<std::optional<CheckoutBill>> continuableBill(std::shared_ptr<CheckoutRepository> repo,
                                                         CheckoutOrder order,
                                                         qint64 preferredBillId) {
  // The caller's choice counts only while the order still lists it as active; a bill of another
  // order can't be printed this way.
  if (preferredBillId >= 1 && order.activeBillIds.contains(preferredBillId)) {
    auto loading = repo->getBill(preferredBillId);
    const CheckoutResult<CheckoutBill> preferred = co_await std::move(loading);
    if (preferred.isSuccess() && takesGuestCheck(preferred.value())) co_return preferred.value();
  }
  // A bill that fails to load is skipped, not reported. With 9 preferred and 5 and 9 active, the
  // tries are 9, then 5, then 9 again.
  for (const qint64 billId : order.activeBillIds) {
    auto loading = repo->getBill(billId);
    const CheckoutResult<CheckoutBill> bill = co_await std::move(loading);
    if (bill.isSuccess() && takesGuestCheck(bill.value())) co_return bill.value();
  }
  co_return std::nullopt;
}

// Gives the key for a bill creation: the one kept from an unfinished try for the same party,
// otherwise a fresh one that is stored first.
QCoro::Task<QString> creationKey(GuestCheckRun run, qint64 orderId, qint64 party) {
  const QString fresh = createPosIdempotencyKey(QStringLiteral("guest-check-bill-%1").arg(orderId));
  if (!run.preferences || run.preferenceKey.isEmpty()) co_return fresh;
  auto reading = run.preferences->getString(run.preferenceKey);
  const std::optional<QString> stored = co_await std::move(reading);
  // The colon belongs to the comparison: without it party 1 would also accept a key stored for
  // party 12.
  const QString prefix = QString::number(party) + QLatin1Char(':');
  // The size test turns away a value such as "7:" that holds no key. For party 7, "7:abc" yields
  // "abc"; for party 8 it doesn't match and is overwritten below.
  if (stored && stored->startsWith(prefix) && stored->size() > prefix.size())
    co_return stored->mid(prefix.size());
  // Written before the request: a lost answer is asked again under the same key.
  auto writing = run.preferences->setString(run.preferenceKey, storedKeyFor(party, fresh));
  co_await std::move(writing);
  co_return fresh;
}

QCoro::Task<> forgetKey(GuestCheckRun run) {
  // Same condition as in creationKey, so callers may call this without knowing whether a key was
  // kept.
  if (!run.preferences || run.preferenceKey.isEmpty()) co_return;
  auto removing = run.preferences->remove(run.preferenceKey);
  co_await std::move(removing);
}

QCoro::Task<CheckoutResult<qint64>> printSteps(GuestCheckRun run, qint64 orderId,
                                               qint64 preferredBillId) {
  auto repo = run.repository;
  auto loadingOrder = repo->getOrder(orderId);
  const CheckoutResult<CheckoutOrder> loaded = co_await std::move(loadingOrder);
  if (!loaded.isSuccess()) co_return CheckoutFailureResult{*loaded.failure()};
  const CheckoutOrder order = loaded.value();
  // The reload after an unclear creation does not repeat this test; it only looks for a bill.
  if (!checkoutOrderIsPayable(order)) co_return guestCheckRefusal(kGuestCheckOrderClosed);
  auto finding = continuableBill(repo, order, preferredBillId);
  std::optional<CheckoutBill> bill = co_await std::move(finding);
  if (!bill) {
    const qint64 party = order.tableSessionPartyId;
    auto keying = creationKey(run, orderId, party);
    const QString key = co_await std::move(keying);
    // A party below 1 is sent as no party, while the stored key still carries the raw number, as
    // in "0:abc".
    const std::optional<qint64> partyId = party >= 1 ? std::optional<qint64>(party) : std::nullopt;
    auto creating = repo->createBill(key, orderId, partyId);
    const CheckoutResult<CheckoutBill> created = co_await std::move(creating);
    if (created.isSuccess()) {
      bill = created.value();
    } else if (created.failure()->kind() == CheckoutFailureKind::reconciliationRequired) {
      // The bill may exist: take it from the order before anything is created again. The key
      // stays for the next try.
      auto reloading = repo->getOrder(orderId);
      const CheckoutResult<CheckoutOrder> again = co_await std::move(reloading);
      if (again.isSuccess()) {
        // No bill is preferred here, so the active bills are tried in the order's own sequence.
        auto refinding = continuableBill(repo, again.value(), 0);
        bill = co_await std::move(refinding);
      }
      // Leaves without forgetKey, so the next call for this party sends createBill under the same
      // key.
      if (!bill) co_return CheckoutFailureResult{*created.failure()};
    } else {
      // The creation ended with a definite failure, so the next try starts with a new key.
      auto forgetting = forgetKey(run);
      co_await std::move(forgetting);
      co_return CheckoutFailureResult{*created.failure()};
    }
    // Reached with a bill that was either created or found after the reload; the key has done its
    // work in both cases.
    auto forgetting = forgetKey(run);
    co_await std::move(forgetting);
  }
  // Bills from continuableBill have an amount due, so only a newly created bill can stop here.
  if (bill->dueMinor() <= 0) co_return guestCheckRefusal(kGuestCheckBillPaid);
  auto printing = repo->printGuestCheck(bill->id);
  CheckoutResult<qint64> printed = co_await std::move(printing);
  co_return printed;
}

}  // namespace

// Tries the exact refusals first, then a text key, then the code and message, so the more specific
// wording wins.
QString guestCheckFailureText(const QString& lang, const CheckoutFailure& failure) {
  const QString& message = failure.messageKey();
  if (message == QLatin1String(kGuestCheckOrderClosed))
    return posAdhocTextForLang(lang, message,
                               QStringLiteral("Este pedido ya está pagado o cerrado."),
                               QStringLiteral("该订单已支付或已关闭。"),
                               PosAdhocTexts{.zhTW = QStringLiteral("此訂單已付款或已關閉。")});
  if (message == QLatin1String(kGuestCheckBillPaid))
    return posAdhocTextForLang(lang, message, QStringLiteral("Esta cuenta ya está pagada."),
                               QStringLiteral("该账单已支付。"),
                               PosAdhocTexts{.zhTW = QStringLiteral("此帳單已付款。")});
  // "settlement.login_expired" passes, having a dot and no space; a sentence that ends in a dot
  // fails on its spaces.
  const bool looksLikeKey =
      !message.contains(QLatin1Char(' ')) && message.contains(QLatin1Char('.'));
  if (looksLikeKey) {
    const QString text = posT(lang, message);
    // Text equal to the key counts as no translation and falls through to the error code.
    if (text != message) return text;
  }
  return posApiErrorText(lang, failure.code(), message);
}

GuestCheckPrintService::GuestCheckPrintService(GuestCheckPrintServiceOptions options)
    : options_(std::move(options)) {}

CheckoutTask<qint64> GuestCheckPrintService::printForOrder(qint64 orderId,
                                                           qint64 preferredBillId) const {
  GuestCheckRun run;
  run.repository = options_.repository ? options_.repository() : nullptr;
  if (!run.repository || orderId < 1) {
    // The lambda captures nothing, so the coroutine doesn't depend on the closure, which is gone
    // after this statement.
    return []() -> CheckoutTask<qint64> {
      co_return CheckoutFailureResult{CheckoutFailure(CheckoutFailureKind::unauthenticated,
                                                      QStringLiteral("AUTH_REQUIRED"),
                                                      QStringLiteral("settlement.login_expired"))};
    }();
  }
  const auto context = options_.context ? options_.context() : nullptr;
  run.preferences = options_.preferences;
  // Without a context the preference key stays empty, which makes creationKey and forgetKey leave
  // the store alone. Scope "s" and order 42 give "guest_check.bill_creation_key.s.42".
  if (context)
    run.preferenceKey =
        QStringLiteral("guest_check.bill_creation_key.%1.%2").arg(context->scope()).arg(orderId);
  return printSteps(std::move(run), orderId, preferredBillId);
}

}  // namespace pos
