// Offline protocol negotiation: the issuance-status and recovery-support probes and the seven
// questions of which version of an original-business protocol the service accepts.
#include "apps/pos/shared/data/api/pos_api_client_fiscal_detail.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

using namespace api_detail;

namespace api_detail {

namespace {

// The bare path is itself the recovery-support resource; the issuance-status probe adds its own
// suffix to it.
QString installationPath(const QString& generation) {
  return QStringLiteral("/v2/pos/android-fiscal-installations/") + seg(generation);
}

// The noreturn mark carries weight: originalRecoveryProtocol ends in this call without a return
// value, and a switch case in originalRecoverySupport relies on it instead of a break.
[[noreturn]] void refuseNegotiation(const char* text) {
  throw PosFormatError(QString::fromUtf8(text));
}

}  // namespace

// The public questions call this before a request is built, so a malformed generation fails
// locally, with the text of the operation that asked.
void requireFiscalUlid(const QString& text, const char* refusal) {
  if (!isFiscalUlid(text)) refuseNegotiation(refusal);
}

// This is a plain function, not a coroutine, so the Impl reference only has to last for the call
// itself.
PosHttpRequest fiscalGetRequest(const PosApiClient::Impl& d, QString path,
                                const FiscalHeaderList& extra) {
  PosHttpRequest request = strictly(getRequest(d, std::move(path)));
  // Extra headers follow the ones already set, in list order.
  for (const auto& header : extra) request.headers.append(header);
  return request;
}

// Sends the request and turns failures into PosApiException bound to the session scope. A bad
// status that the tolerance accepts comes back as an ordinary response instead, so callers must
// look at statusCode before trusting the answer. The parameters are taken by value because the
// coroutine may outlive the caller's temporaries.
QCoro::Task<PosHttpResponse> guardedProbe(ImplPtr d, PosHttpRequest request,
                                          FiscalProbeTolerance tolerance) {
  // Copied before the await, so an error carries the scope in which the request started, whatever
  // d->scope holds when the answer arrives.
  const QString scope = d->scope;
  try {
    co_return co_await d->transport->send(std::move(request));
  } catch (const PosHttpFailure& failure) {
    // A failure may come without a response, so its presence is tested before it is dereferenced
    // below.
    if (failure.kind() == PosHttpFailureKind::badStatus && failure.response()) {
      const PosHttpResponse& response = *failure.response();
      const auto body = response.decodedJson();
      // A body that does not decode is handed over as a null pointer, which leaves the status code
      // as the only evidence for the decision.
      if (fiscalProbeTolerates(tolerance, response.statusCode, body ? &*body : nullptr))
        co_return response;
    }
    throw PosApiException::fromTransportError(failure).forSession(scope);
  } catch (const PosApiException& exception) {
    // This handler serves a PosApiException coming out of the send. The one thrown in the handler
    // above is not caught here, since handlers of the same try do not catch each other's
    // exceptions.
    throw exception.forSession(scope);
  }
}

// Decoding happens after guardedProbe has returned, outside its try block, so decode failures need
// the same translation here for callers to see one exception type.
ordered_json fiscalRecordOf(const ImplPtr& d, const PosHttpResponse& response) {
  try {
    return decodeRecord(response, Answer::record);
  } catch (const PosHttpFailure& failure) {
    throw PosApiException::fromTransportError(failure).forSession(d->scope);
  }
}

// Rebuilds the bad-status failure from a response that the probe had let through, so a tolerated
// error can still be reported as the service's own answer.
void raiseFiscalAnswer(const ImplPtr& d, const PosHttpResponse& response) {
  throw PosApiException::fromTransportError(PosHttpFailure(PosHttpFailureKind::badStatus, response))
      .forSession(d->scope);
}

QCoro::Task<PosHttpResponse> fiscalIssuanceStatusResponse(
    ImplPtr d, QString generation, std::optional<QString> businessProtocol,
    std::optional<QString> cashierPricingHeader, std::optional<QString> adjustmentProtocol,
    std::optional<QString> roundingProtocol, FiscalProbeTolerance tolerance) {
  // The builder takes cashier pricing last, while this function takes it before adjustment and
  // rounding. All of them are optional strings, so a swapped pair would compile and send values
  // under the wrong headers.
  const FiscalHeaderList headers = fiscalIssuanceStatusHeaders(
      businessProtocol, adjustmentProtocol, roundingProtocol, cashierPricingHeader);
  PosHttpRequest request = fiscalGetRequest(
      *d, installationPath(generation) + QStringLiteral("/issuance-status"), headers);
  co_return co_await guardedProbe(d, std::move(request), tolerance);
}

// Has three outcomes: an absent header gives nullopt, the expected value gives that value, and a
// refused one throws. The caller decides what absence means: requireRecoveryAnswer rejects it,
// askRecovery passes it on as a plain no.
std::optional<QString> originalRecoveryProtocol(const PosHttpResponse& response,
                                                QLatin1String header, QLatin1String expected) {
  switch (confirmFiscalHeader(response.headers, header, expected)) {
    case FiscalHeaderConfirmation::absent:
      return std::nullopt;
    case FiscalHeaderConfirmation::confirmed:
      // An owning copy is needed because expected is only a view, and in askRecovery its bytes
      // belong to a local that dies on return.
      return QString(expected);
    case FiscalHeaderConfirmation::refused:
      break;
  }
  refuseNegotiation(kUnsupportedOriginalRecoveryProtocol);
}

namespace {

bool scopeMatches(const ordered_json& remote, const LocalFiscalScope& local) {
  if (!remote.is_object()) return false;
  try {
    // Both sides are compared as canonical text, so a differing value, or an extra or missing key,
    // is enough to fail the match.
    return fiscalCanonicalJson(remote) == local.canonicalJson();
  } catch (const PosError&) {
    return false;  // not canonical at all: a real number, too deep, too long
  }
}

// Step 4 of the acceptance: status, recovery header, the three keys.
void requireRecoveryAnswer(const ImplPtr& d, const PosHttpResponse& response,
                           const LocalFiscalScope& scope) {
  // The checks written out here share this text, so it does not tell which one failed. A refused
  // recovery header and an undecodable body throw their own errors from the helpers.
  constexpr const char* invalid = "Invalid original recovery support";
  if (response.statusCode != 200) refuseNegotiation(invalid);
  if (!originalRecoveryProtocol(response, kRecoveryProtocolHeader, kOriginalBusinessRecoveryV1))
    refuseNegotiation(invalid);
  const ordered_json body = fiscalRecordOf(d, response);
  // Size and names together demand exactly these keys: a fourth key fails the size test, a
  // misspelled one the name test, and an array of three the name test as well. They must run
  // first, because indexing a const JSON object with a missing key is undefined behaviour.
  if (body.size() != 3 || !body.contains("scope") || !body.contains("status") ||
      !body.contains("last_record_sequence"))
    refuseNegotiation(invalid);
  if (!scopeMatches(body["scope"], scope)) refuseNegotiation(invalid);
  if (body["status"] != "active") refuseNegotiation(invalid);
  const ordered_json& sequence = body["last_record_sequence"];
  // A number written with a fraction, such as 2.0, is stored as floating point and stops here.
  if (!sequence.is_number_integer()) refuseNegotiation(invalid);
  // Unsigned values are compared as unsigned, because a huge one would wrap if read as qint64:
  // 18446744073709551615 would turn into -1. Values stored as signed go through isFiscalCounter.
  if (sequence.is_number_unsigned() ? sequence.get<quint64>() > quint64(kFiscalMaxCounter)
                                    : !isFiscalCounter(sequence.get<qint64>()))
    refuseNegotiation(invalid);
}

}  // namespace

// Checks the local scope, asks the service, then checks the answer against that same scope. The
// whole response is returned rather than a verdict, so that askRecovery can read a further header
// from it. A null selection narrows the call to production and skips the header check for each
// tag.
QCoro::Task<PosHttpResponse> originalRecoverySupport(ImplPtr d, QString generation,
                                                     std::optional<LocalFiscalScope> scope,
                                                     FiscalOfflineProtocolSupportRef selected) {
  // A selection has to match the full protocol list; a null one is a valid way to ask without
  // offline protocols.
  if (selected && !fiscalTagsAre(selected->tags(), kFiscalAllOfflineProtocols))
    refuseNegotiation("Exact original recovery protocols required");
  constexpr const char* scopeRefusal = "Exact original recovery scope required";
  if (!scope) refuseNegotiation(scopeRefusal);
  const QString& environment = scope->environment();
  // The || binds tighter than the ?:, so this reads as two separate rules. A "test" scope passes
  // with a selection and is refused without one.
  const bool environmentOk =
      selected ? environment == QLatin1String("test") || environment == QLatin1String("production")
               : environment == QLatin1String("production");
  // The generation in the path must be the one in the scope, otherwise the answer for one
  // installation would be compared with the scope of another.
  if (!environmentOk || scope->installationGeneration() != generation)
    refuseNegotiation(scopeRefusal);
  scope->validate();

  PosHttpRequest request = fiscalGetRequest(*d, installationPath(generation),
                                            fiscalRecoverySupportHeaders(selected != nullptr));
  const PosHttpResponse response =
      co_await guardedProbe(d, std::move(request), FiscalProbeTolerance::none);
  requireRecoveryAnswer(d, response, *scope);
  if (selected) {
    for (const QString& tag : selected->tags()) {
      const auto header = fiscalOfflineProtocolHeader(tag);
      // A tag without a known header cannot be confirmed, so it counts as incomplete support.
      if (!header) refuseNegotiation("Incomplete original recovery support");
      // QLatin1String does not own its bytes, so they are kept in a local until the comparison is
      // done.
      const QByteArray expected = tag.toUtf8();
      switch (confirmFiscalHeader(response.headers, *header,
                                  QLatin1String(expected.constData(), expected.size()))) {
        case FiscalHeaderConfirmation::absent:
          refuseNegotiation("Incomplete original recovery support");
        case FiscalHeaderConfirmation::refused:
          refuseNegotiation(kUnsupportedOriginalRecoveryProtocol);
        case FiscalHeaderConfirmation::confirmed:
          // Leaves only the switch; the loop goes on, as each selected tag needs its own
          // confirmation.
          break;
      }
    }
  }
  co_return response;
}

}  // namespace api_detail

namespace {

// The question's answer from the probe's header, by the row's rule.
std::optional<QString> answerOf(const ImplPtr& d, const FiscalServerProtocolRow& row,
                                const PosHttpResponse& response, QLatin1String header,
                                QLatin1String tag, bool businessProtocolGiven) {
  // The two flags differ for answers such as 204, which is a success but not a 200. The
  // confirmedOrRaised rule accepts the whole 2xx range, while the other two rules tested here look
  // for exactly 200.
  const bool at200 = response.statusCode == 200;
  const bool success = response.statusCode >= 200 && response.statusCode <= 299;
  // Returns before the header is examined, so in this case even a refused header value gives
  // nullopt and does not throw.
  if (row.rule == FiscalProtocolAnswerRule::refundFlagged && businessProtocolGiven && !at200)
    return std::nullopt;
  switch (confirmFiscalHeader(response.headers, header, tag)) {
    case FiscalHeaderConfirmation::refused:
      throw PosFormatError(QString::fromUtf8(row.refusal));
    case FiscalHeaderConfirmation::absent:
      // Without this, an error status tolerated by the probe would be read as "not supported"
      // instead of being raised.
      if (row.rule == FiscalProtocolAnswerRule::confirmedOrRaised && !success)
        raiseFiscalAnswer(d, response);
      return std::nullopt;
    case FiscalHeaderConfirmation::confirmed:
      // Under presentAt200 a confirmation on another status is a contradiction and is refused,
      // whereas a missing header on that status is a plain nullopt.
      if (row.rule == FiscalProtocolAnswerRule::presentAt200 && !at200)
        throw PosFormatError(QString::fromUtf8(row.refusal));
      return QString(tag);
  }
  // Reached only by a value outside the three cases above.
  return std::nullopt;
}

// Coroutines keep this reference across their awaits, so the row must outlive them.
const FiscalServerProtocolRow& rowOf(FiscalServerProtocolOperation operation) {
  return fiscalServerProtocolRow(operation);
}

// The question through the issuance-status probe.
QCoro::Task<std::optional<QString>> askIssuanceStatus(ImplPtr d,
                                                      FiscalServerProtocolOperation operation,
                                                      QString generation,
                                                      std::optional<QString> businessProtocol,
                                                      FiscalHeaderList extra, QString header,
                                                      QString tag, bool businessProtocolGiven) {
  const FiscalServerProtocolRow& row = rowOf(operation);
  // Adjustment, rounding and cashier pricing are left out of this probe; what a question needs
  // beyond the business protocol arrives through extra.
  PosHttpRequest request = fiscalGetRequest(
      *d,
      QStringLiteral("/v2/pos/android-fiscal-installations/") + seg(generation) +
          QStringLiteral("/issuance-status"),
      fiscalIssuanceStatusHeaders(businessProtocol, std::nullopt, std::nullopt, std::nullopt));
  for (const auto& entry : extra) request.headers.append(entry);
  const PosHttpResponse response = co_await guardedProbe(d, std::move(request), row.tolerance);
  // These locals own the bytes behind the views given to answerOf, which runs to its end before
  // they go and returns an owning string.
  const QByteArray headerBytes = header.toLatin1();
  const QByteArray tagBytes = tag.toLatin1();
  co_return answerOf(d, row, response, QLatin1String(headerBytes.constData(), headerBytes.size()),
                     QLatin1String(tagBytes.constData(), tagBytes.size()), businessProtocolGiven);
}

// The question through the recovery-support probe: the row's header read by the recovery rule.
QCoro::Task<std::optional<QString>> askRecovery(ImplPtr d, QString generation,
                                                LocalFiscalScope scope, QString header,
                                                QString tag) {
  // The null selection makes originalRecoverySupport insist on a production scope. By the time it
  // returns, the general recovery header has been confirmed; what follows reads the header of the
  // question itself. A refused value there raises the recovery text, not the refusal text of the
  // row.
  const PosHttpResponse response = co_await originalRecoverySupport(d, generation, scope, nullptr);
  const QByteArray headerBytes = header.toLatin1();
  const QByteArray tagBytes = tag.toLatin1();
  co_return originalRecoveryProtocol(response,
                                     QLatin1String(headerBytes.constData(), headerBytes.size()),
                                     QLatin1String(tagBytes.constData(), tagBytes.size()));
}

bool isProduction(const LocalFiscalScope& scope) {
  return scope.environment() == QLatin1String("production");
}

// Only both flags together are refused. Neither flag is a valid choice and still selects a
// protocol through fiscalCashRefundProtocol.
void requireOneRefundFlag(bool cashPrepayment, bool replacementPair) {
  if (cashPrepayment && replacementPair)
    throw PosStateError(QString::fromUtf8(kOneExplicitRefundProtocolRequired));
}

}  // namespace

// The business protocol chooses the route: with one, the recovery-support probe answers and the
// scope must be a production scope; without one, the issuance-status probe answers and the scope
// is not used. Because this is a coroutine, refused arguments surface when the task is awaited.
PosProtocolTask PosApiClient::getCloudHandoverServerProtocol(QString installationGeneration,
                                                             PosOptionalText businessProtocol,
                                                             LocalFiscalScope scope) const {
  // The handle is copied into the coroutine frame, and the code after it no longer reads the
  // client object.
  auto d = d_;
  const FiscalServerProtocolRow& row = rowOf(FiscalServerProtocolOperation::cloudHandover);
  requireFiscalUlid(installationGeneration, row.generationRefusal);
  validateOriginalSyncBusinessProtocol(businessProtocol);
  const QString header = QString::fromLatin1(row.expectedHeader);
  const QString tag = QString::fromLatin1(row.expectedTag);
  if (businessProtocol)
    co_return co_await askRecovery(d, installationGeneration, scope, header, tag);
  // No business protocol is offered on this route, so the handover version is requested by this
  // header alone.
  const FiscalHeaderList extra{
      {kHandoverProtocolRequestHeader, headerValue(QString(kOfflineCloudHandoverV3))}};
  co_return co_await askIssuanceStatus(d, row.operation, installationGeneration, std::nullopt,
                                       extra, header, tag, false);
}

PosProtocolTask PosApiClient::getOriginalCloudInvoiceReplacementServerProtocol(
    QString installationGeneration, LocalFiscalScope scope) const {
  auto d = d_;
  const FiscalServerProtocolRow& row =
      rowOf(FiscalServerProtocolOperation::cloudInvoiceReplacement);
  requireFiscalUlid(installationGeneration, row.generationRefusal);
  const QString header = QString::fromLatin1(row.expectedHeader);
  const QString tag = QString::fromLatin1(row.expectedTag);
  // A production scope is answered by recovery support; other environments ask issuance status and
  // offer the business protocol of the row.
  if (isProduction(scope))
    co_return co_await askRecovery(d, installationGeneration, scope, header, tag);
  co_return co_await askIssuanceStatus(d, row.operation, installationGeneration,
                                       QString::fromLatin1(row.offeredBusinessProtocol), {}, header,
                                       tag, true);
}

// The flag order here is replacementPair, then cashPrepayment, the reverse of the helpers below
// and of the carrier variant. Both are bool, so swapped arguments compile and ask for the wrong
// protocol.
PosProtocolTask PosApiClient::getOriginalCashRefundServerProtocol(
    QString installationGeneration, bool replacementPair, bool cashPrepayment,
    PosOptionalText businessProtocol, std::optional<LocalFiscalScope> recoveryScope) const {
  auto d = d_;
  const FiscalServerProtocolRow& row = rowOf(FiscalServerProtocolOperation::cashRefund);
  requireOneRefundFlag(cashPrepayment, replacementPair);
  requireFiscalUlid(installationGeneration, row.generationRefusal);
  validateOriginalSyncBusinessProtocol(businessProtocol);
  const FiscalOfflineProtocolHeader expected =
      fiscalCashRefundProtocol(cashPrepayment, replacementPair);
  const QString header(expected.header);
  const QString tag(expected.tag);
  if (recoveryScope && isProduction(*recoveryScope))
    co_return co_await askRecovery(d, installationGeneration, *recoveryScope, header, tag);
  // Records whether the caller chose the protocol before the default hides it. Under the
  // refundFlagged rule, a tolerated 409 with a confirmed header gives nullopt if the caller
  // supplied a protocol, but the tag if the default was used.
  const bool given = businessProtocol.has_value();
  const QString offered =
      given ? *businessProtocol : QString(kOriginalOrderFulfillmentTipsRefundsV1);
  co_return co_await askIssuanceStatus(d, row.operation, installationGeneration, offered, {},
                                       header, tag, given);
}

PosProtocolTask PosApiClient::getOriginalCashRefundCarrierServerProtocol(
    bool cashPrepayment, bool replacementPair) const {
  auto d = d_;
  const FiscalServerProtocolRow& row = rowOf(FiscalServerProtocolOperation::cashRefundCarrier);
  requireOneRefundFlag(cashPrepayment, replacementPair);
  const FiscalOfflineProtocolHeader expected =
      fiscalCashRefundProtocol(cashPrepayment, replacementPair);
  // This question belongs to no installation, so it has no generation to check and reads its
  // header from the answer of the keys resource.
  PosHttpRequest request =
      fiscalGetRequest(*d, QStringLiteral("/v2/pos/cash-delivery-recovery-authorization-keys"), {});
  const PosHttpResponse response = co_await guardedProbe(d, std::move(request), row.tolerance);
  co_return answerOf(d, row, response, expected.header, expected.tag, false);
}

// Takes no scope, so unlike the final-prepayment question it has no recovery route and goes
// through issuance status in each environment.
PosProtocolTask PosApiClient::getOriginalCashPrepaymentServerProtocol(
    QString installationGeneration) const {
  auto d = d_;
  const FiscalServerProtocolRow& row = rowOf(FiscalServerProtocolOperation::cashPrepayment);
  requireFiscalUlid(installationGeneration, row.generationRefusal);
  co_return co_await askIssuanceStatus(
      d, row.operation, installationGeneration, QString::fromLatin1(row.offeredBusinessProtocol),
      {}, QString::fromLatin1(row.expectedHeader), QString::fromLatin1(row.expectedTag), true);
}

PosProtocolTask PosApiClient::getOriginalCashFinalPrepaymentServerProtocol(
    QString installationGeneration, std::optional<LocalFiscalScope> recoveryScope) const {
  auto d = d_;
  const FiscalServerProtocolRow& row = rowOf(FiscalServerProtocolOperation::cashFinalPrepayment);
  requireFiscalUlid(installationGeneration, row.generationRefusal);
  const QString header = QString::fromLatin1(row.expectedHeader);
  const QString tag = QString::fromLatin1(row.expectedTag);
  // Without a scope the environment is unknown here, and the question goes to issuance status.
  if (recoveryScope && isProduction(*recoveryScope))
    co_return co_await askRecovery(d, installationGeneration, *recoveryScope, header, tag);
  co_return co_await askIssuanceStatus(d, row.operation, installationGeneration,
                                       QString::fromLatin1(row.offeredBusinessProtocol), {}, header,
                                       tag, true);
}

PosProtocolTask PosApiClient::getOfflinePrepaidConsumptionAdjustmentServerProtocol(
    QString installationGeneration, QString protocol) const {
  auto d = d_;
  const FiscalServerProtocolRow& row =
      rowOf(FiscalServerProtocolOperation::prepaidConsumptionAdjustment);
  // Checked before the generation, so if both are wrong the protocol is the one reported.
  if (protocol != kOfflinePrepaidConsumptionAdjustmentV1 &&
      protocol != kOfflinePrepaidConsumptionAdjustmentV2)
    throw PosFormatError(QStringLiteral("Known original adjustment protocol required"));
  requireFiscalUlid(installationGeneration, row.generationRefusal);
  // Version 2 has to be requested by header, while version 1 is asked for by sending none. In both
  // cases the answer is compared with the caller's protocol, not with the tag in the row.
  FiscalHeaderList extra;
  if (protocol == kOfflinePrepaidConsumptionAdjustmentV2)
    extra.append({kPrepaidConsumptionAdjustmentRequestHeader, headerValue(protocol)});
  co_return co_await askIssuanceStatus(d, row.operation, installationGeneration,
                                       QString::fromLatin1(row.offeredBusinessProtocol), extra,
                                       QString::fromLatin1(row.expectedHeader), protocol, true);
}

}  // namespace pos
