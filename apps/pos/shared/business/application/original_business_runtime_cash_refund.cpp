// The runtime's cash refunds: the quotes and refunds of a cash sale and of a cash advance, and
// the refund of a sale whose invoice was replaced. Each runs in one transaction whose binding and
// session checks read through its handle; the repository runs the barrier on that handle too. A
// first attempt of an advance refund or of a refund after a replacement asks the service, outside
// any transaction, which offline protocol it is recorded under; a repeated one (its key already
// journalled) asks nothing and the repository answers the refund it recorded.
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_business_runtime_source.h"
#include "apps/pos/shared/business/application/original_cash_refund_operations.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_after_replacement.h"
#include "apps/pos/shared/business/data/refund/original_local_cash_refund.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// One right covers quotes as well as refunds, so a session that may not refund cannot ask for a
// quote either.
QSet<QString> refundPermissions() { return {QStringLiteral("payment.refund")}; }

[[noreturn]] void failRefund(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

// Compares restaurant, terminal and server origin, and throws on the first difference. The caller
// supplies the text, so a sale refund and an advance refund can report the same mismatch in their
// own words.
void requireRefundOnlineScope(const OriginalBusinessRuntime& runtime, const char* text) {
  const OriginalBusinessOnlineScope& online = runtime.onlineScope();
  if (online.restaurantId() != runtime.pairing().restaurantId() ||
      online.terminalId() != runtime.pairing().terminalId() ||
      online.serverOrigin() != runtime.scope().serverOrigin())
    failRefund(text);
}

// The repository's own permission test: it answers, it never throws.
std::function<bool()> refundPermissionTest(const OriginalBusinessRuntime& runtime) {
  // The two checks are fetched now but called each time the repository asks, so the answer
  // reflects the moment of asking. A session that is no longer current gives false before the
  // permission is looked at.
  const OriginalCurrentCheck isCurrent = runtime.currentCheck();
  const OriginalPermissionCheck hasPermission = runtime.permissionCheck();
  return [isCurrent, hasPermission] {
    return isCurrent() && hasPermission(QStringLiteral("payment.refund"));
  };
}

// The body of one refund transaction, given the refund repository and the handle.
template <class R>
using RefundBody = std::function<QCoro::Task<R>(LocalBusinessRepository&, PosTransaction*)>;

// The common frame of quotes and refunds: binding, currency and online scope are checked, the body
// runs, then binding and currency are checked again on the same handle.
template <class R>
QCoro::Task<R> refundStepIn(const OriginalBusinessRuntime* runtime, const char* scopeText,
                            RefundBody<R> body, std::optional<QString> offlineProtocol,
                            PosTransaction& transaction) {
  // Lives as long as this coroutine, covering the checks on both sides of the body.
  const FiscalGrantWalk grants;
  auto first = runtime->binding(&transaction);
  co_await first;
  runtime->current(refundPermissions());
  requireRefundOnlineScope(*runtime, scopeText);
  // The local keeps the repositories in place while the body works through the pointer taken from
  // them on the next line.
  const OriginalBusinessRepositories repositories = runtime->repository(refundPermissions());
  LocalBusinessRepository* business = &repositories.business();
  // An optional lets either branch fill the result without requiring R to have a default
  // constructor.
  std::optional<R> value;
  // With an offline protocol the body runs inside the admission's callback and uses the handle
  // given there. Without one it runs directly on the outer transaction.
  if (offlineProtocol) {
    std::function<QCoro::Task<R>(PosTransaction&)> admitted =
        [business, body](PosTransaction& joined) { return body(*business, &joined); };
    auto running = repositories.fiscal().offlineAdmission().withOfflineProtocolAdmission(
        runtime->scope(), *offlineProtocol, std::move(admitted), &transaction);
    value.emplace(co_await running);
  } else {
    auto running = body(*business, &transaction);
    value.emplace(co_await running);
  }
  // Awaiting the body gave other work a chance to run, so binding and currency are tested again. A
  // throw here means the value already computed is not returned.
  auto last = runtime->binding(&transaction);
  co_await last;
  runtime->current(refundPermissions());
  R result = std::move(*value);
  co_return result;
}

// The step copies the body and the protocol but keeps the runtime and the scope text as bare
// pointers, so both must stay valid until the task ends. No transaction kind is passed, so quotes
// use the database's default kind just as refunds do.
template <class R>
QCoro::Task<R> refundTransaction(const OriginalBusinessRuntime* runtime, const char* scopeText,
                                 RefundBody<R> body,
                                 std::optional<QString> offlineProtocol = std::nullopt) {
  std::function<QCoro::Task<R>(PosTransaction&)> step =
      [runtime, scopeText, body, offlineProtocol](PosTransaction& transaction) {
        return refundStepIn<R>(runtime, scopeText, body, offlineProtocol, transaction);
      };
  auto running = runtime->database()->transaction(std::move(step));
  R value = co_await running;
  co_return value;
}

// Whether the journal holds an operation of the key in the runtime's scope.
QCoro::Task<bool> refundJournalled(const OriginalBusinessRuntime* runtime, QString operationKey) {
  // Copied into the step together with the operation key, so the query does not reach back into
  // the runtime. A match needs both values; the same operation key in another scope leaves the
  // answer false.
  const QString scopeKey = runtime->scope().scopeKey();
  std::function<bool(PosSqlConnection&)> step = [scopeKey, operationKey](PosSqlConnection& c) {
    return !c.select(QStringLiteral("SELECT 1 FROM pos_business_operations WHERE scope_key = ? "
                                    "AND operation_key = ? LIMIT 1"),
                     {scopeKey, operationKey})
                .empty();
  };
  auto reading = runtime->database()->run(std::move(step));
  const bool found = co_await reading;
  co_return found;
}

// What one kind of refund asks the service and answers when it differs.
struct RefundProtocolQuestion {
  // The two flags tell the service which kind of refund is meant. The advance refund sets this
  // one, the refund after a replacement sets the next, and no caller here sets both.
  bool cashPrepayment = false;
  bool replacementPair = false;
  // The callers fill this struct by position, so reordering its fields would silently swap the
  // texts, which share one type.
  const char* tag;
  // Used when the client does not match the pairing, before or after the question; the next text
  // is for an answer other than the tag.
  const char* serverText;
  const char* unavailableText;
};

// The client is this session's on the pairing's server: its terminal, both tokens, a bare https
// base URL of the pairing's and the scope's origin. The currency failure comes first, as it is.
void requireSameRefundServer(const OriginalBusinessRuntime& runtime, const PosApiClient& client,
                             const char* text) {
  // current runs first so that a session that has ended is reported as such and not as a wrong
  // server.
  runtime.current(refundPermissions());
  if (!runtime.pairedClient(client)) failRefund(text);
}

// The offline protocol of a first attempt: the service's answer, or the question's own tag when
// the service is out of reach and the installation is admitted to it offline. None when the
// answer came from the service.
struct RefundProtocol {
  // The flag alone is enough, because the offline protocol is always the question's own tag and
  // refundAdmission takes it from there.
  bool offline = false;
};

// The client is checked, the offline probe taken, the service asked, and then client, binding and
// currency are checked again before the answer is judged. A mismatch at any step throws, so a
// returned value means the tag was accepted.
QCoro::Task<RefundProtocol> askRefundProtocol(const OriginalBusinessRuntime* runtime,
                                              PosApiClient client,
                                              RefundProtocolQuestion question) {
  requireSameRefundServer(*runtime, client, question.serverText);
  // Taken before the call and passed to the offline decision afterwards, so that decision has a
  // reading from before the failure.
  auto probing = runtime->offlineProtocolProbeOriginal();
  const std::optional<POSFiscalAuthorizationRequest> probe = co_await probing;
  const LocalFiscalScope& scope = runtime->scope();
  // Only a production scope sends this name with the question; other environments send the
  // default-constructed value.
  const PosOptionalText business =
      scope.environment() == QLatin1String("production")
          ? PosOptionalText(QStringLiteral("original_fiscal_replacements_v1"))
          : PosOptionalText();
  const QString tag = QString::fromLatin1(question.tag);
  std::optional<QString> answer;
  RefundProtocol chosen;
  std::optional<PosApiException> failure;
  try {
    auto asking = client.getOriginalCashRefundServerProtocol(scope.installationGeneration(),
                                                             question.replacementPair,
                                                             question.cashPrepayment, business);
    answer = co_await asking;
  } catch (const PosApiException& error) {
    // Stored because a catch handler cannot contain co_await, and the offline decision below has
    // to be awaited. Only service exceptions are held back this way.
    failure = error;
  }
  if (failure) {
    auto deciding =
        runtime->offlineProtocolOnNetworkFailure(client, *failure, refundPermissions(), tag, probe);
    const bool offline = co_await deciding;
    // Not admitted offline: the caller sees the service's own failure, unchanged.
    if (!offline) throw *failure;
    // Filling in the tag lets the offline case go through the same closing checks as a real
    // answer, including the comparison at the end.
    answer = tag;
    chosen.offline = true;
  }
  // The question may have taken a while, and the session or the client's tokens may have changed,
  // so the earlier client check is repeated on both the online and the offline path.
  requireSameRefundServer(*runtime, client, question.serverText);
  auto after = runtime->binding();
  co_await after;
  runtime->current(refundPermissions());
  // A missing answer compares unequal as well, so the refund goes on only with exactly the
  // expected tag.
  if (answer != tag) failRefund(question.unavailableText);
  co_return chosen;
}

// Binding, currency, the key checked and the online scope; then, for a key not yet journalled,
// the protocol. Answers the offline protocol the write runs under, if any.
QCoro::Task<std::optional<QString>> refundAdmission(const OriginalBusinessRuntime* runtime,
                                                    PosApiClient client, QString operationKey,
                                                    const char* scopeText,
                                                    RefundProtocolQuestion question) {
  // Everything here happens before the refund's transaction opens. refundStepIn repeats the
  // binding, currency and scope checks inside it, because they could stop holding in between.
  auto first = runtime->binding();
  co_await first;
  runtime->current(refundPermissions());
  // Checked before the key reaches the journal query, so a malformed key fails without a lookup.
  validateFiscalReference(operationKey);
  requireRefundOnlineScope(*runtime, scopeText);
  auto looking = refundJournalled(runtime, operationKey);
  const bool journalled = co_await looking;
  // The lookup suspended, so binding and currency are confirmed again before its result decides
  // the path.
  auto after = runtime->binding();
  co_await after;
  runtime->current(refundPermissions());
  std::optional<QString> offline;
  // An empty result therefore has two meanings: the key was already journalled, or the service
  // answered online. In both cases the refund runs without the offline admission.
  if (journalled) co_return offline;
  auto asking = askRefundProtocol(runtime, std::move(client), question);
  const RefundProtocol protocol = co_await asking;
  if (protocol.offline) offline = QString::fromLatin1(question.tag);
  co_return offline;
}

// The refund's transaction, then the print of its fiscal record and, when given, of the mirror
// it issued with it.
QCoro::Task<POSBusinessRefund> printedRefund(const OriginalBusinessRuntime* runtime,
                                             const char* scopeText,
                                             RefundBody<POSBusinessRefund> body,
                                             std::optional<QString> offline,
                                             std::optional<QString> mirror) {
  // The refund's transaction has finished before any printing starts, so the prints are not part
  // of it.
  auto refunding = refundTransaction<POSBusinessRefund>(runtime, scopeText, body, offline);
  const POSBusinessRefund refund = co_await refunding;
  // A refund may come back without a fiscal key, and then nothing is printed for it. The mirror is
  // tested separately: with no fiscal key but a mirror given, the mirror alone is printed.
  if (refund.fiscalOperationKey) {
    auto printing = runtime->automaticFiscalPrint(*refund.fiscalOperationKey);
    co_await printing;
  }
  if (mirror) {
    auto printing = runtime->automaticFiscalPrint(*mirror);
    co_await printing;
  }
  co_return refund;
}

// A refund that asks the service first unless its key is journalled.
QCoro::Task<POSBusinessRefund> admittedRefund(const OriginalBusinessRuntime* runtime,
                                              PosApiClient client, QString operationKey,
                                              const char* scopeText,
                                              RefundProtocolQuestion question,
                                              RefundBody<POSBusinessRefund> body,
                                              std::optional<QString> mirror) {
  // An exception from the admission ends the refund here, before the body has run. Otherwise its
  // result, empty or the offline tag, decides how refundStepIn runs the body.
  auto admitting = refundAdmission(runtime, std::move(client), operationKey, scopeText, question);
  const std::optional<QString> offline = co_await admitting;
  auto refunding = printedRefund(runtime, scopeText, body, offline, mirror);
  const POSBusinessRefund refund = co_await refunding;
  co_return refund;
}

}  // namespace

// A quote goes straight to refundTransaction: no protocol question, no journal lookup by key and
// no print.
QCoro::Task<OriginalCashRefundQuote> OriginalBusinessRuntime::quoteCashRefund(
    qint64 expectedVersion, QString paymentNo, nlohmann::ordered_json selections, QString shiftNo,
    qint64 tipMinor) const {
  // Arguments are copied into the body, but fields_ is read through this when the body runs, so
  // the runtime must outlive the returned task.
  RefundBody<OriginalCashRefundQuote> body = [=, this](LocalBusinessRepository& business,
                                                       PosTransaction* transaction) {
    return business.localCashRefund().quoteCashRefund(
        fields_.scope, expectedVersion, refundPermissionTest(*this), fields_.onlineScope, paymentNo,
        selections, shiftNo, tipMinor, transaction);
  };
  return refundTransaction<OriginalCashRefundQuote>(this, kOriginalRefundOnlineScopeText, body);
}

// Unlike the two refunds below, this one takes no client and asks no protocol. The fingerprint and
// expected version go to the repository unchanged, and nothing here compares them with a quote.
QCoro::Task<POSBusinessRefund> OriginalBusinessRuntime::refundCash(
    QString quoteFingerprint, qint64 expectedVersion, std::optional<QString> correctionKey,
    qint64 mealMinor, QString operationKey, QString paymentNo, QString reason, QString refundNo,
    nlohmann::ordered_json selections, QString shiftNo, qint64 tipMinor) const {
  RefundBody<POSBusinessRefund> body = [=, this](LocalBusinessRepository& business,
                                                 PosTransaction* transaction) {
    return business.localCashRefund().refundCash(
        fields_.scope, quoteFingerprint, expectedVersion, correctionKey,
        refundPermissionTest(*this), mealMinor, fields_.onlineScope, operationKey, paymentNo,
        reason, refundNo, selections, shiftNo, tipMinor, transaction);
  };
  // The first empty value means no offline admission, the second no mirror, so at most one fiscal
  // record is printed.
  return printedRefund(this, kOriginalRefundOnlineScopeText, body, std::nullopt, std::nullopt);
}

// An advance is quoted by meal and tip amounts with no selections, and a scope mismatch is
// reported with the advance's pairing text.
QCoro::Task<OriginalCashPrepaymentRefundQuote> OriginalBusinessRuntime::quoteCashPrepaymentRefund(
    qint64 expectedVersion, qint64 mealMinor, QString paymentNo, QString shiftNo,
    QString sourceContentSha256, qint64 tipMinor) const {
  RefundBody<OriginalCashPrepaymentRefundQuote> body = [=, this](LocalBusinessRepository& business,
                                                                 PosTransaction* transaction) {
    return business.cashPrepaymentRefunds().quoteCashPrepaymentRefund(
        fields_.scope, expectedVersion, refundPermissionTest(*this), mealMinor, fields_.onlineScope,
        paymentNo, shiftNo, sourceContentSha256, tipMinor, transaction);
  };
  return refundTransaction<OriginalCashPrepaymentRefundQuote>(
      this, kOriginalAdvanceRefundPairingText, body);
}

// The client is taken by value and moved along, so the coroutines that question the service own it
// and do not rely on the caller's object across suspensions.
QCoro::Task<POSBusinessRefund> OriginalBusinessRuntime::refundCashPrepayment(
    PosApiClient client, QString quoteFingerprint, qint64 expectedVersion,
    std::optional<QString> correctionKey, qint64 mealMinor, QString operationKey, QString paymentNo,
    QString reason, QString refundNo, QString shiftNo, QString sourceContentSha256,
    qint64 tipMinor) const {
  // By position, true and false set cashPrepayment and clear replacementPair; the tag, the server
  // text and the unavailable text follow.
  const RefundProtocolQuestion question{true, false, kOriginalAdvanceRefundProtocolTag,
                                        kOriginalAdvanceRefundServerText,
                                        kOriginalAdvanceRefundProtocolText};
  RefundBody<POSBusinessRefund> body = [=, this](LocalBusinessRepository& business,
                                                 PosTransaction* transaction) {
    return business.cashPrepaymentRefunds().refundCashPrepayment(
        fields_.scope, quoteFingerprint, expectedVersion, correctionKey,
        refundPermissionTest(*this), mealMinor, fields_.onlineScope, operationKey, paymentNo,
        reason, refundNo, shiftNo, sourceContentSha256, tipMinor, transaction);
  };
  // The key is passed here for the journal lookup and is also captured in the body for the
  // repository. Both must be the same key, or a repeat would not be recognised as one.
  return admittedRefund(this, std::move(client), operationKey, kOriginalAdvanceRefundPairingText,
                        question, body, std::nullopt);
}

QCoro::Task<POSBusinessRefund> OriginalBusinessRuntime::refundCashAfterInvoiceReplacement(
    PosApiClient client, QString quoteFingerprint, qint64 expectedVersion,
    std::optional<QString> correctionKey, qint64 mealMinor,
    std::optional<QString> negativeReplacementKey, QString operationKey, QString paymentNo,
    QString reason, QString refundNo, QString replacementFiscalOperationKey,
    nlohmann::ordered_json selections, QString shiftNo, qint64 tipMinor) const {
  // The flags are the reverse of the advance refund's: cashPrepayment is false and replacementPair
  // true, with the tag and texts of the pair.
  const RefundProtocolQuestion question{false, true, kOriginalRefundPairProtocolTag,
                                        kOriginalRefundPairServerText,
                                        kOriginalRefundPairProtocolText};
  RefundBody<POSBusinessRefund> body = [=, this](LocalBusinessRepository& business,
                                                 PosTransaction* transaction) {
    return business.cashRefundAfterReplacement().refundCashAfterInvoiceReplacement(
        fields_.scope, quoteFingerprint, expectedVersion, correctionKey,
        refundPermissionTest(*this), mealMinor, negativeReplacementKey, fields_.onlineScope,
        operationKey, paymentNo, reason, refundNo, replacementFiscalOperationKey, selections,
        shiftNo, tipMinor, transaction);
  };
  // negativeReplacementKey serves twice: the body passes it to the repository, and here it is the
  // mirror printed after the refund's own record. When it is empty, no second print takes place.
  return admittedRefund(this, std::move(client), operationKey, kOriginalRefundOnlineScopeText,
                        question, body, negativeReplacementKey);
}

}  // namespace pos
