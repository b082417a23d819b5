/*
 * Reads two linked service documents and writes one for the owner. The transition context comes
 * first: its shape, its digest and its tie to the installation already held are checked. The new
 * installation's registration is then checked member by member against that context, so it cannot
 * be read without one. Both objects keep the canonical text of the whole accepted document, and
 * toJson decodes that text. The handoff carries the same four link members that the bound
 * registration must later bring back.
 */
#include "apps/pos/shared/fiscal/domain/android_issuer_transition_context.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/native_fiscal_identity.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/time/pos_iso8601.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// One byte limit for the size check, the fingerprints and the canonical writer, so both documents
// meet the same bound at every step.
constexpr qint64 kIssuerTransitionMaxBytes = 16384;

// The text under a key of an object, or nothing when it is absent or not a text.
std::optional<QString> transitionText(const Json& object, const char* key) {
  // An absent key and a value of another type both give nullopt, so callers refuse them with one
  // test. The type test must come first because get_ref throws on a value that is not a string.
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return fiscalText(found->get_ref<const std::string&>());
}

// An absent text counts as no ULID, so a caller may dereference the optional once this has passed.
bool isTransitionUlid(const std::optional<QString>& text) { return text && isFiscalUlid(*text); }

// Whether the text under a key is the one expected; its temporary ends here, not at the end of a
// long condition.
template <typename Text>
bool transitionTextIs(const Json& object, const char* key, const Text& expected) {
  const std::optional<QString> text = transitionText(object, key);
  return text && *text == expected;
}

// The registration's own members, in the order its reader takes them.
constexpr std::array<const char*, 3> kBoundRegistrationKeys{"scope", "status",
                                                            "last_record_sequence"};

}  // namespace

AndroidIssuerTransitionContext AndroidIssuerTransitionContext::fromResponse(
    const nlohmann::ordered_json& document, const LocalFiscalScope& sourceScope) {
  // A named local, so it lives until the function returns or throws. Its callback captures
  // sourceScope by reference, which outlives it.
  const PosAcceptedNote acceptedInput("AndroidIssuerTransitionContext.fromResponse", document, [&] {
    return Json{{"scope", sourceScope.toJson()}};
  });
  const auto invalid = [] {
    return PosFormatError(QStringLiteral("Invalid fiscal issuer transition context"));
  };
  // The key check runs first, so the later at() calls find their members. An absent protocol text
  // compares unequal to the constant and is refused with the rest.
  if (!fiscalDocumentHasKeys(document,
                             {"protocol", "source_registration", "source_issuer_period_no",
                              "target_issuer_period_no", "target_issuer_tax_identifier",
                              "confirmed_transition_no", "confirmed_at_utc", "context_sha256"}) ||
      transitionText(document, "protocol") != QLatin1String(kFiscalIssuerTransitionProtocol) ||
      !document.at("source_registration").is_object() ||
      !fiscalDocumentWithin(document, kIssuerTransitionMaxBytes)) {
    throw invalid();
  }
  const std::optional<QString> sourcePeriod = transitionText(document, "source_issuer_period_no");
  const std::optional<QString> targetPeriod = transitionText(document, "target_issuer_period_no");
  const std::optional<QString> transitionNo = transitionText(document, "confirmed_transition_no");
  // The ULID tests stand before the comparison because it dereferences both periods. A change from
  // a period to itself is refused. The source period gets no field of its own and stays readable
  // through the kept text.
  if (!isTransitionUlid(sourcePeriod) || !isTransitionUlid(targetPeriod) ||
      !isTransitionUlid(transitionNo) || *sourcePeriod == *targetPeriod) {
    throw invalid();
  }
  static const FiscalPattern taxIdentifierPattern(kFiscalTaxIdentifierPattern);
  const std::optional<QString> taxIdentifier =
      transitionText(document, "target_issuer_tax_identifier");
  const std::optional<QString> confirmedAt = transitionText(document, "confirmed_at_utc");
  const std::optional<QString> digest = transitionText(document, "context_sha256");
  // The time must be written with a final Z: 2024-05-01T10:00:00+00:00 names a UTC instant too,
  // but is refused here.
  if (!taxIdentifier || !taxIdentifierPattern.matches(*taxIdentifier) || !confirmedAt ||
      !confirmedAt->endsWith(u'Z') || !digest || !isFiscalFingerprint(*digest)) {
    throw invalid();
  }

  const std::optional<QDateTime> confirmedTime = posParseIso8601(*confirmedAt);
  // The digest cannot cover itself, so it is taken over a copy without that member. The document
  // stays whole for the canonical text kept below.
  Json undigested = document;
  undigested.erase("context_sha256");
  if (!confirmedTime || confirmedTime->timeSpec() != Qt::UTC ||
      fiscalSnapshotFingerprint(undigested, kIssuerTransitionMaxBytes) != *digest) {
    throw PosFormatError(QStringLiteral("Inconsistent fiscal issuer transition context"));
  }

  // The generation and origin come from the scope the terminal holds, not from the document; the
  // scope keys are then compared to show that both name the same installation.
  RegisteredFiscalScope source = RegisteredFiscalScope::fromResponse(
      document.at("source_registration"), sourceScope.installationGeneration(),
      sourceScope.serverOrigin());
  if (source.scope().scopeKey() != sourceScope.scopeKey() ||
      source.status() == QLatin1String("retired")) {
    throw PosFormatError(QStringLiteral("Different original fiscal installation"));
  }

  // The private constructor takes only the source, so the other fields are filled here before any
  // caller sees the object.
  AndroidIssuerTransitionContext context(std::move(source));
  context.targetIssuerPeriodNo_ = *targetPeriod;
  context.targetIssuerTaxIdentifier_ = *taxIdentifier;
  context.confirmedTransitionNo_ = *transitionNo;
  context.contextSha256_ = *digest;
  // Unlike the input of the digest, this text still includes context_sha256.
  context.canonicalJson_ = fiscalCanonicalJson(document, kIssuerTransitionMaxBytes);
  return context;
}

nlohmann::ordered_json AndroidIssuerTransitionContext::toJson() const {
  return readFiscalJson(canonicalJson_);
}

BoundAndroidIssuerRegistration BoundAndroidIssuerRegistration::fromResponse(
    const nlohmann::ordered_json& document, const QString& generation,
    const AndroidIssuerTransitionContext& transition) {
  const PosAcceptedNote acceptedInput("BoundAndroidIssuerRegistration.fromResponse", document, [&] {
    return Json{{"generation", fiscalUtf8(generation)},
                {"scope", transition.sourceRegistration().scope().toJson()},
                {"transition", transition.toJson()}};
  });
  // From here a wrong shape or a mismatch raises the recovery error, not the format error used for
  // the transition context.
  if (!fiscalDocumentHasKeys(document,
                             {"scope", "status", "last_record_sequence", "issuer_transition"})) {
    throw FiscalIdentityRecoveryRequired();
  }
  const LocalFiscalScope& source = transition.sourceRegistration().scope();
  const Json& link = document.at("issuer_transition");
  // The link must repeat the values of the accepted transition exactly; a registration made for
  // another confirmed change fails on its transition number.
  if (!fiscalDocumentHasKeys(link, {"protocol", "source_installation_no", "target_issuer_period_no",
                                    "confirmed_transition_no"}) ||
      !transitionTextIs(link, "protocol", QLatin1String(kFiscalIssuerRegistrationTargetProtocol)) ||
      !transitionTextIs(link, "source_installation_no", source.installationNo()) ||
      !transitionTextIs(link, "target_issuer_period_no", transition.targetIssuerPeriodNo()) ||
      !transitionTextIs(link, "confirmed_transition_no", transition.confirmedTransitionNo())) {
    throw FiscalIdentityRecoveryRequired();
  }

  // The registration reader is given its own three members only, since the link has been checked
  // above. The generation is the new one, while the origin is carried over from the source.
  Json registered = Json::object();
  for (const char* key : kBoundRegistrationKeys) registered[key] = document.at(key);
  RegisteredFiscalScope bound =
      RegisteredFiscalScope::fromResponse(registered, generation, source.serverOrigin());
  const LocalFiscalScope& scope = bound.scope();
  // The place must stay the same while the installation changes. An answer with a new installation
  // number but the source's generation is refused, and so is one still bearing a tax identifier
  // other than the target's.
  if (scope.merchantNo() != source.merchantNo() || scope.restaurantNo() != source.restaurantNo() ||
      scope.terminalNo() != source.terminalNo() || scope.environment() != source.environment() ||
      scope.installationNo() == source.installationNo() ||
      scope.installationGeneration() == source.installationGeneration() ||
      scope.issuerTaxIdentifier() != transition.targetIssuerTaxIdentifier()) {
    throw FiscalIdentityRecoveryRequired();
  }
  // scope refers into bound, so it must not be read after this move. The kept text is that of the
  // full document, link included.
  return BoundAndroidIssuerRegistration(std::move(bound),
                                        fiscalCanonicalJson(document, kIssuerTransitionMaxBytes));
}

nlohmann::ordered_json BoundAndroidIssuerRegistration::toJson() const {
  return readFiscalJson(canonicalJson_);
}

// Taken over all four members, so the digest depends on the transition link as well as on the
// registered scope.
QString BoundAndroidIssuerRegistration::fingerprint() const {
  return fiscalSnapshotFingerprint(toJson(), kIssuerTransitionMaxBytes);
}

// The ordered JSON type writes members in the order they are assigned, so moving an assignment
// changes the text. The values are copied in without checks.
QString fiscalOwnerRegistrationHandoff(const QString& environment, const QString& generation,
                                       const NativeFiscalIssuerTarget& target) {
  Json link = Json::object();
  link["protocol"] = kFiscalIssuerRegistrationTargetProtocol;
  link["source_installation_no"] = target.sourceInstallationNo().toStdString();
  link["target_issuer_period_no"] = target.targetIssuerPeriodNo().toStdString();
  link["confirmed_transition_no"] = target.confirmedTransitionNo().toStdString();
  Json handoff = Json::object();
  handoff["protocol"] = kFiscalIssuerRegistrationHandoffProtocol;
  handoff["environment"] = environment.toStdString();
  handoff["installation_generation"] = generation.toStdString();
  handoff["issuer_transition"] = std::move(link);
  return QString::fromStdString(posCompactJson(handoff));
}

}  // namespace pos
