/*
 * Shapes the data exchanged with the core around a signed offline grant. A request starts from a
 * FiscalGrantExpectation, which encodeFiscalGrantVerification joins with the envelope and the
 * trusted keys into one size-limited text. The verified answer lives in a FiscalVerifiedGrant,
 * whose optional parts are added by copying, so a grant already handed out does not change.
 * Policies and commitments are kept as canonical text and parsed again on each read.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The canonical text of a JSON object a grant keeps; anything else is a type error.
std::string grantObjectText(const Json& value) {
  // Refusing null, arrays and plain values here means a stored text reads back as an object later.
  if (!value.is_object()) throw PosTypeError();
  return fiscalCanonicalJsonUtf8(value);
}

// An absent part stays absent, without touching the parser. Otherwise the caller owns a new tree
// and may change it without affecting the grant.
std::optional<Json> grantObjectOf(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return readFiscalJson(std::string_view(*text));
}

// Compares contents exactly, so case and surrounding spaces matter: "Order.gift" is unknown.
bool isKnownBusinessCapability(const std::string& capability) {
  for (const char* known : kFiscalBusinessCapabilities) {
    if (capability == known) return true;
  }
  return false;
}

}  // namespace

FiscalGrantExpectation::FiscalGrantExpectation(LocalFiscalScope scope, QString staffNo,
                                               QString requestNonce, qint64 bootCount,
                                               qint64 elapsedMillis)
    : scope_(std::move(scope)),
      staffNo_(std::move(staffNo)),
      requestNonce_(std::move(requestNonce)),
      bootCount_(bootCount),
      elapsedMillis_(elapsedMillis) {}

// Takes the boot count and elapsed time recorded in the authorization, not a current clock
// reading, so the same grant gives the same expectation whenever this is called.
FiscalGrantExpectation FiscalGrantExpectation::fromGrant(const FiscalVerifiedGrant& grant) {
  return FiscalGrantExpectation(grant.registration().scope(), grant.staffNo(), grant.nonce(),
                                grant.authorization().bootCount(),
                                grant.authorization().elapsedMillis());
}

Json FiscalGrantExpectation::toJson() const {
  // Strings are converted because the JSON library stores UTF-8 while QString holds UTF-16; the
  // two clock values stay integers.
  return Json{{"scope", scope_.toJson()},
              {"staff_no", fiscalUtf8(staffNo_)},
              {"request_nonce", fiscalUtf8(requestNonce_)},
              {"boot_count", bootCount_},
              {"elapsed_millis", elapsedMillis_}};
}

LocalFiscalAuthorization::LocalFiscalAuthorization(QString authorizationNo, QString fingerprint,
                                                   FiscalInstant confirmedAt,
                                                   FiscalInstant validUntil, qint64 bootCount,
                                                   qint64 elapsedMillis, qint64 serverSequence)
    : authorizationNo_(std::move(authorizationNo)),
      fingerprint_(std::move(fingerprint)),
      confirmedAt_(confirmedAt),
      validUntil_(validUntil),
      bootCount_(bootCount),
      elapsedMillis_(elapsedMillis),
      serverSequence_(serverSequence) {}

FiscalCashierPricingPolicy::FiscalCashierPricingPolicy(const Json& policy)
    : json_(grantObjectText(policy)) {}

Json FiscalCashierPricingPolicy::toJson() const { return readFiscalJson(std::string_view(json_)); }

FiscalVerifiedGrant::FiscalVerifiedGrant(LocalFiscalRegistration registration,
                                         LocalFiscalAuthorization authorization, QString staffNo,
                                         QString nonce, QSet<QString> capabilities,
                                         QSet<QString> businessCapabilities,
                                         QString serverRecordHash, QString credentialPath,
                                         qint64 credentialRevision, QString declarationVersion)
    : registration_(std::move(registration)),
      authorization_(std::move(authorization)),
      staffNo_(std::move(staffNo)),
      nonce_(std::move(nonce)),
      capabilities_(std::move(capabilities)),
      businessCapabilities_(std::move(businessCapabilities)),
      serverRecordHash_(std::move(serverRecordHash)),
      credentialPath_(std::move(credentialPath)),
      credentialRevision_(credentialRevision),
      declarationVersion_(std::move(declarationVersion)) {}

FiscalVerifiedGrant FiscalVerifiedGrant::withCashTipPolicy(const Json& policy) const {
  FiscalVerifiedGrant copy = *this;
  // If the policy is not an object, the throw discards only the local copy. A second call replaces
  // the earlier policy.
  copy.cashTipPolicy_ = grantObjectText(policy);
  return copy;
}

// Needs no object check of its own, since the policy's constructor has already refused anything
// else.
FiscalVerifiedGrant FiscalVerifiedGrant::withCashierPricingPolicy(
    FiscalCashierPricingPolicy policy) const {
  FiscalVerifiedGrant copy = *this;
  copy.cashierPricingPolicy_ = std::move(policy);
  return copy;
}

FiscalVerifiedGrant FiscalVerifiedGrant::withOfflineProtocols(
    FiscalOfflineProtocolSupport protocols) const {
  FiscalVerifiedGrant copy = *this;
  copy.offlineProtocols_ = std::move(protocols);
  return copy;
}

// Requires an object but reads none of its members.
FiscalVerifiedGrant FiscalVerifiedGrant::withCatalogCommitment(const Json& commitment) const {
  FiscalVerifiedGrant copy = *this;
  copy.catalogCommitment_ = grantObjectText(commitment);
  return copy;
}

std::optional<Json> FiscalVerifiedGrant::cashTipPolicy() const {
  return grantObjectOf(cashTipPolicy_);
}

std::optional<Json> FiscalVerifiedGrant::catalogCommitment() const {
  return grantObjectOf(catalogCommitment_);
}

QSet<QString> decodeFiscalBusinessCapabilities(const Json& value) {
  // A named local, so it lives until the function returns or throws, the null return included.
  const PosAcceptedNote acceptedInput("decodeFiscalBusinessCapabilities", value);
  if (value.is_null()) return {};
  // Builds the exception without throwing it, so each refusal below raises the same text.
  const auto invalid = [] {
    return PosFormatError(QStringLiteral("Invalid signed offline business authority"));
  };
  // With 13 known names and no repeats allowed, a list of 14 must be wrong, so it is refused
  // before any entry is read.
  if (!value.is_array() || value.size() > kFiscalBusinessCapabilities.size()) throw invalid();
  QSet<QString> capabilities;
  for (const Json& entry : value) {
    // The type test must come first, because get_ref throws the library's own error on a
    // non-string.
    if (!entry.is_string() || !isKnownBusinessCapability(entry.get_ref<const std::string&>())) {
      throw invalid();
    }
    const QString capability = QString::fromStdString(entry.get_ref<const std::string&>());
    // QSet would silently absorb a repeat, so it is looked up first: "order.gift" given twice is
    // refused.
    if (capabilities.contains(capability)) throw invalid();
    capabilities.insert(capability);
  }
  return capabilities;
}

QString encodeFiscalGrantVerification(const QString& envelope, const Json& trustedKeys,
                                      const FiscalGrantExpectation& expectation) {
  const std::string envelopeUtf8 = fiscalUtf8(envelope);
  // The size is measured in UTF-8 bytes, not QString units: "é" is one unit but two bytes. The
  // array test is needed because a JSON object also has a size.
  if (static_cast<qint64>(envelopeUtf8.size()) > kFiscalGrantRequestBudget ||
      !trustedKeys.is_array() || trustedKeys.empty() ||
      trustedKeys.size() > static_cast<size_t>(kFiscalMaxTrustedKeys)) {
    throw PosStateError(
        QStringLiteral("Fiscal grant or independent trust configuration unavailable"));
  }
  const Json request{{"envelope", envelopeUtf8},
                     {"trusted_keys", trustedKeys},
                     {"expected", expectation.toJson()}};
  // The same budget now covers the keys and the expectation too, so an envelope of exactly 16384
  // bytes passes the first test but fails here.
  return fiscalCanonicalJson(request, kFiscalGrantRequestBudget);
}

}  // namespace pos
