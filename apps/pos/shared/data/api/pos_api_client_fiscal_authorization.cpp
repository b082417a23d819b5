// The fiscal installation's issuance status, its offline authorization, the trusted keys and
// its registration and issuer-transition resources.
#include "apps/pos/shared/data/api/fiscal_issuance_protocol_response.h"
#include "apps/pos/shared/data/api/pos_api_client_fiscal_detail.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

using namespace api_detail;

namespace {

constexpr const char* kInvalidGeneration = "Invalid original fiscal installation generation";

[[noreturn]] void refuseIssuance(const char* text) {
  throw PosFormatError(QString::fromUtf8(text));
}

// An absent protocol passes; callers that need one must demand it themselves.
void requireBusinessProtocol(const std::optional<QString>& protocol) {
  if (protocol && !isFiscalBusinessProtocol(*protocol))
    refuseIssuance("Unsupported original business protocol");
}

// Sent cashier pricing needs a 200 answer with exactly its confirmation.
void requireCashierPricingConfirmation(const PosHttpResponse& response) {
  if (response.statusCode != 200 ||
      confirmFiscalHeader(response.headers, kCashierPricingProtocolHeader,
                          kOfflineCashierPricingV1) != FiscalHeaderConfirmation::confirmed)
    refuseIssuance("Current cashier pricing confirmation missing");
}

std::optional<QString> pricingHeaderOf(const FiscalCashierPricingRef& pricing) {
  if (!pricing) return std::nullopt;
  return pricing->requestHeader();
}

// Keyed by installation number, whereas androidInstallationPath is keyed by generation. Both are
// plain strings, so a mix-up compiles. The tail must bring its own leading slash, as it is
// appended unchanged.
QString fiscalInstallationPath(const QString& installationNo, const QString& tail) {
  return QStringLiteral("/v2/pos/fiscal-installations/") + seg(installationNo) + tail;
}

QString androidInstallationPath(const QString& generation) {
  return QStringLiteral("/v2/pos/android-fiscal-installations/") + seg(generation);
}

}  // namespace

// Local checks come first, then the probe, then the pricing confirmation, and the body is decoded
// last. A missing confirmation is therefore reported even when the body could not be decoded
// either.
PosApiTask PosApiClient::getAndroidFiscalIssuanceStatus(
    QString installationGeneration, PosOptionalText businessProtocol,
    FiscalCashierPricingRef cashierPricing) const {
  auto d = d_;
  requireFiscalUlid(installationGeneration, kInvalidGeneration);
  requireBusinessProtocol(businessProtocol);
  // The second argument is the one issueOfflineFiscalAuthorization fills from the presence of a
  // catalog; this query has no catalog to test and passes true.
  if (cashierPricing) cashierPricing->validateFor(businessProtocol, true);
  const std::optional<QString> pricingHeader = pricingHeaderOf(cashierPricing);
  const PosHttpResponse response = co_await fiscalIssuanceStatusResponse(
      d, installationGeneration, businessProtocol, pricingHeader, std::nullopt, std::nullopt,
      FiscalProbeTolerance::none);
  if (cashierPricing) requireCashierPricingConfirmation(response);
  co_return fiscalRecordOf(d, response);
}

// Returns the status record only if the answer confirms each protocol in the selection; one
// missing or different header refuses the whole call. Unlike the plain status query, it needs a
// business protocol, and one that passes the narrower sync test.
QCoro::Task<FiscalIssuanceProtocolResponse> PosApiClient::getAndroidFiscalIssuanceProtocolStatus(
    QString installationGeneration, FiscalOfflineProtocolSupportRef selection,
    QString businessProtocol, FiscalCashierPricingRef cashierPricing) const {
  auto d = d_;
  requireFiscalUlid(installationGeneration, kInvalidGeneration);
  if (!isFiscalSyncBusinessProtocol(businessProtocol))
    refuseIssuance("Finite offline protocol confirmation requires its original negotiation");
  const std::optional<QString> protocol = businessProtocol;
  if (cashierPricing) cashierPricing->validateFor(protocol, true);
  // A missing selection cannot be confirmed: it is refused like an incomplete one.
  if (!selection) refuseIssuance("Current signed offline protocol confirmation missing");
  const QStringList tags = selection->tags();
  std::optional<QString> adjustment;
  std::optional<QString> rounding;
  // Only this tag and the rounding tag are passed on to the request headers. The other selected
  // tags are not announced there, yet the loop over the response still requires their
  // confirmation.
  if (tags.contains(kOfflinePrepaidConsumptionAdjustmentV2))
    adjustment = QString(kOfflinePrepaidConsumptionAdjustmentV2);
  if (tags.contains(kOfflinePrepaymentRoundingV1)) {
    // Rounding is refused before anything is sent if the selection lacks part of its cash
    // consumers.
    if (!selection->hasCompleteCashConsumers())
      refuseIssuance("Complete rounding consumer selection required");
    rounding = QString(kOfflinePrepaymentRoundingV1);
  }
  const std::optional<QString> pricingHeader = pricingHeaderOf(cashierPricing);
  const PosHttpResponse response =
      co_await fiscalIssuanceStatusResponse(d, installationGeneration, protocol, pricingHeader,
                                            adjustment, rounding, FiscalProbeTolerance::none);
  if (cashierPricing) requireCashierPricingConfirmation(response);
  // With cashier pricing, a status other than 200 has already been refused by the check above,
  // under the pricing text; this line covers requests without pricing.
  if (response.statusCode != 200)
    refuseIssuance("Current fiscal protocol confirmation requires HTTP 200");
  for (const QString& tag : tags) {
    const auto header = fiscalOfflineProtocolHeader(tag);
    const QByteArray expected = tag.toUtf8();
    // A tag with no known header is refused like an unconfirmed one, and the test comes first
    // because the header is dereferenced right after it.
    if (!header || confirmFiscalHeader(response.headers, *header,
                                       QLatin1String(expected.constData(), expected.size())) !=
                       FiscalHeaderConfirmation::confirmed)
      refuseIssuance("Current signed offline protocol confirmation missing");
  }
  FiscalIssuanceProtocolResponse out;
  out.statusRecord = fiscalRecordOf(d, response);
  // This is the caller's own selection, not one rebuilt from the response; the loop above is what
  // entitles it to stand beside the record.
  out.offlineProtocols = selection;
  co_return out;
}

// Runs its checks locally and posts only a command that passed them all. The catalog is validated
// before cashier pricing, whose own check depends on whether a catalog is present.
PosApiTask PosApiClient::issueOfflineFiscalAuthorization(
    PosOfflineFiscalAuthorization request) const {
  auto d = d_;
  if (request.catalog) request.catalog->validate();
  if (request.cashierPricing)
    request.cashierPricing->validateFor(request.businessProtocol, request.catalog != nullptr);
  requireBusinessProtocol(request.businessProtocol);
  // Offline protocols need a business protocol of the sync kind. A missing one is refused too, and
  // the && keeps it from being dereferenced.
  if (request.offlineProtocols &&
      !(request.businessProtocol && isFiscalSyncBusinessProtocol(*request.businessProtocol)))
    refuseIssuance(
        "Finite offline protocols require explicit replacement or cancellation protocol");
  // The identifiers, nonce, counters and command key share one refusal, so the text does not say
  // which of them was wrong.
  if (!isFiscalUlid(request.installationNo) || !isFiscalUlid(request.installationGeneration) ||
      !isFiscalFingerprint(request.requestNonce) || !isFiscalCounter(request.bootCount) ||
      !isFiscalCounter(request.elapsedMillis) ||
      !isFiscalKey(request.commandKey, kFiscalCommandKeyMaxBytes))
    refuseIssuance("Invalid original fiscal authorization command");

  ordered_json body = emptyObject();
  body["installation_generation"] = u8(request.installationGeneration);
  body["request_nonce"] = u8(request.requestNonce);
  body["boot_count"] = request.bootCount;
  body["elapsed_millis"] = request.elapsedMillis;
  // Optional parts are left out of the body when absent, rather than sent as null.
  if (request.catalog) body["catalog"] = request.catalog->toJson();
  if (request.businessProtocol) body["business_protocol"] = u8(*request.businessProtocol);
  if (request.offlineProtocols) body["offline_protocols"] = request.offlineProtocols->toJson();
  if (request.cashierPricing) body["cashier_pricing"] = request.cashierPricing->toJson();
  const QString path =
      fiscalInstallationPath(request.installationNo, QStringLiteral("/offline-authorizations"));
  // The command key stays out of the body and travels beside the operation name.
  const PosOptionalKey key = request.commandKey;
  co_return co_await postFiscalRecord(d, path, std::move(body),
                                      QStringLiteral("fiscal.offline_authorization.issue"), key);
}

PosApiTask PosApiClient::getOfflineFiscalAuthorizationKeys() const {
  auto d = d_;
  co_return co_await getFiscalRecord(d, QStringLiteral("/v2/pos/fiscal-authorization-keys"));
}

// Reads the same resource as getBoundAndroidIssuerRegistration, but without the registration
// header and without its checks on the answer.
PosApiTask PosApiClient::getRegisteredAndroidFiscalScope(QString installationGeneration) const {
  auto d = d_;
  requireFiscalUlid(installationGeneration, kInvalidGeneration);
  co_return co_await getFiscalRecord(d, androidInstallationPath(installationGeneration));
}

// Requests a particular registration protocol and demands proof twice: the response header must
// confirm it, and issuer_transition in the body must name it. The header is checked before the
// body is decoded.
PosApiTask PosApiClient::getBoundAndroidIssuerRegistration(QString installationGeneration) const {
  auto d = d_;
  requireFiscalUlid(installationGeneration, "Invalid original fiscal generation");
  const FiscalHeaderList extra{
      {kFiscalRegistrationRequestHeader, headerValue(QString(kFiscalRegistrationTargetV1))}};
  PosHttpRequest request =
      fiscalGetRequest(*d, androidInstallationPath(installationGeneration), extra);
  const PosHttpResponse response =
      co_await guardedProbe(d, std::move(request), FiscalProbeTolerance::none);
  if (confirmFiscalHeader(response.headers, kFiscalRegistrationProtocolHeader,
                          kFiscalRegistrationTargetV1) != FiscalHeaderConfirmation::confirmed)
    refuseIssuance("Exact fiscal registration protocol unavailable");
  ordered_json body = fiscalRecordOf(d, response);
  // The size test rules out additional keys, so the record has these four and no others.
  const bool fourKeys = body.size() == 4 && body.contains("scope") && body.contains("status") &&
                        body.contains("last_record_sequence") && body.contains("issuer_transition");
  // The object test must precede value(), which throws on other JSON types. A missing protocol
  // falls back to null, which differs from the expected string and is refused.
  if (!fourKeys || !body["issuer_transition"].is_object() ||
      body["issuer_transition"].value("protocol", ordered_json()) !=
          std::string(kFiscalRegistrationTargetV1.data(), kFiscalRegistrationTargetV1.size()))
    refuseIssuance("Exact fiscal registration proof unavailable");
  co_return body;
}

// Identified by installation number, unlike the neighbouring lookups by generation.
PosApiTask PosApiClient::getAndroidFiscalIssuerTransition(QString installationNo) const {
  auto d = d_;
  requireFiscalUlid(installationNo, "Invalid original fiscal installation");
  co_return co_await getFiscalRecord(
      d, fiscalInstallationPath(installationNo, QStringLiteral("/issuer-transition")));
}

}  // namespace pos
