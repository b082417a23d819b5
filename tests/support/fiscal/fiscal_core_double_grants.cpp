/*
 * Turns test envelopes into the grants and catalogue answers that a fiscal core would give.
 * Envelope text is first read into plain facts, and those facts are then built into the domain
 * grant types. The verified variants put a key check, and for an ordinary grant an expectation
 * check, in front of that step and raise the scripted refusal when it fails. Malformed input is
 * kept apart from a refusal: it throws PosStateError, whatever refusal was scripted. Catalogue
 * verification runs the terminal's own routine, with this double supplying the grant verifier and
 * the reply to the catalogue request.
 */
#include "tests/support/fiscal/fiscal_core_double_grants.h"

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tools/service_double/fiscal_test_envelopes.h"

namespace pos::test {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void failGrantDouble(const char* what) {
  throw PosStateError(QStringLiteral("Fiscal core double: ") + QString::fromLatin1(what));
}

QString grantDoubleText(const std::string& utf8) { return fiscalText(utf8); }

// The envelope counts in milliseconds and the instant is built from a thousand times that, so 1500
// is passed on as 1500000.
FiscalInstant grantDoubleInstant(qint64 millis) { return FiscalInstant::utc(millis * 1000); }

FiscalTestGrant grantDoubleFacts(const QString& envelope) {
  std::optional<FiscalTestGrant> facts = readFiscalTestGrantEnvelope(fiscalUtf8(envelope));
  if (!facts) failGrantDouble("the envelope is not a test grant envelope");
  return std::move(*facts);
}

FiscalTestCashRecoveryGrant cashRecoveryDoubleFacts(const QString& envelope) {
  std::optional<FiscalTestCashRecoveryGrant> facts =
      readFiscalTestCashRecoveryEnvelope(fiscalUtf8(envelope));
  if (!facts) failGrantDouble("the envelope is not a test cash recovery envelope");
  return std::move(*facts);
}

// Builds the domain grant from the facts alone; key, scope and expectation are not looked at here,
// so callers that need them checked do so first.
FiscalVerifiedGrant grantOfFacts(const FiscalTestGrant& facts) {
  QMap<QString, QString> series;
  // Checked before the loop because iterating a JSON scalar would yield the scalar itself, and
  // it.key() throws on anything but an object.
  if (!facts.seriesByDocumentType.is_object()) failGrantDouble("the series are not an object");
  for (auto it = facts.seriesByDocumentType.begin(); it != facts.seriesByDocumentType.end(); ++it) {
    if (!it->is_string()) failGrantDouble("a series code is not a text");
    series.insert(grantDoubleText(it.key()), grantDoubleText(it->get<std::string>()));
  }
  LocalFiscalRegistration registration(LocalFiscalScope::fromJson(facts.scope),
                                       grantDoubleText(facts.issuerLegalName),
                                       grantDoubleText(facts.issueTimezone), facts.systemIdentity,
                                       facts.issuerAddressSnapshot, std::move(series));
  const FiscalTestAuthorization& a = facts.authorization;
  LocalFiscalAuthorization authorization(
      grantDoubleText(a.authorizationNo), grantDoubleText(a.fingerprint),
      grantDoubleInstant(a.confirmedAtMillis), grantDoubleInstant(a.validUntilMillis), a.bootCount,
      a.elapsedMillis, a.serverSequence);
  QSet<QString> capabilities;
  for (const std::string& capability : facts.capabilities) {
    capabilities.insert(grantDoubleText(capability));
  }
  FiscalVerifiedGrant grant(
      std::move(registration), std::move(authorization), grantDoubleText(facts.staffNo),
      grantDoubleText(facts.nonce), std::move(capabilities),
      decodeFiscalBusinessCapabilities(facts.businessCapabilities),
      grantDoubleText(facts.serverRecordHash), grantDoubleText(facts.credentialPath),
      facts.credentialRevision, grantDoubleText(facts.declarationVersion));
  // Each with... call returns the changed grant, so the result has to be assigned back. A fact
  // that is absent leaves the grant without that part, which later code can tell from a part that
  // is present.
  if (facts.cashTipPolicy) grant = grant.withCashTipPolicy(*facts.cashTipPolicy);
  if (facts.cashierPricingPolicy) {
    grant = grant.withCashierPricingPolicy(FiscalCashierPricingPolicy(*facts.cashierPricingPolicy));
  }
  if (facts.offlineProtocols) {
    grant =
        grant.withOfflineProtocols(FiscalOfflineProtocolSupport::fromJson(*facts.offlineProtocols));
  }
  if (facts.catalogCommitment) grant = grant.withCatalogCommitment(*facts.catalogCommitment);
  return grant;
}

// Whether the grant answers the request's expectation, as the core reads it from the request.
bool grantAnswersExpectation(const FiscalTestGrant& facts, const Json& expected) {
  const auto member = [&expected](const char* key) -> const Json& { return expected.at(key); };
  // Scopes are compared in canonical JSON, so both sides go through the same encoding before the
  // bytes are matched. The other members are compared as JSON values: a staff number sent as a
  // number would not equal the text in the facts.
  return fiscalCanonicalJsonUtf8(member("scope")) == fiscalCanonicalJsonUtf8(facts.scope) &&
         member("staff_no") == facts.staffNo && member("request_nonce") == facts.nonce &&
         member("boot_count") == facts.authorization.bootCount &&
         member("elapsed_millis") == facts.authorization.elapsedMillis;
}

}  // namespace

FiscalVerifiedGrant fiscalDoubleGrantOf(const QString& envelope) {
  return grantOfFacts(grantDoubleFacts(envelope));
}

CashDeliveryRecoveryGrant fiscalDoubleCashRecoveryGrantOf(const QString& envelope) {
  const FiscalTestCashRecoveryGrant facts = cashRecoveryDoubleFacts(envelope);
  return CashDeliveryRecoveryGrant(
      LocalFiscalScope::fromJson(facts.scope), grantDoubleText(facts.authorizationNo),
      grantDoubleText(facts.staffNo), grantDoubleText(facts.nonce),
      grantDoubleText(facts.fingerprint), facts.bootCount, facts.elapsedMillis,
      grantDoubleInstant(facts.confirmedAtMillis), grantDoubleInstant(facts.validUntilMillis));
}

FiscalVerifiedGrant verifiedFiscalDoubleGrant(const QString& envelope, const Json& trustedKeys,
                                              const FiscalGrantExpectation& expectation,
                                              const FiscalScriptedFailure& refusal) {
  // The request is encoded and read back, and the checks below use what was read back, not the
  // arguments. A fault in the encoding therefore shows up as a refusal or an error here.
  const Json request =
      readFiscalJson(encodeFiscalGrantVerification(envelope, trustedKeys, expectation));
  const QString received = grantDoubleText(request.at("envelope").get<std::string>());
  const FiscalTestGrant facts = grantDoubleFacts(received);
  // An unknown key and a wrong expectation end in the same refusal. The refusal relies on raise()
  // leaving by exception, since control would otherwise go on to return the grant.
  if (!isFiscalTestKeyTrusted(request.at("trusted_keys"), facts.keyId) ||
      !grantAnswersExpectation(facts, request.at("expected"))) {
    refusal.raise();
  }
  return grantOfFacts(facts);
}

CashDeliveryRecoveryGrant verifiedFiscalDoubleCashRecoveryGrant(
    const QString& envelope, const Json& trustedKeys, const FiscalScriptedFailure& refusal) {
  // The envelope is read here for its key and again below for the grant. Text that is no cash
  // recovery envelope already fails in this first read, before the refusal can be raised.
  if (!isFiscalTestKeyTrusted(trustedKeys, cashRecoveryDoubleFacts(envelope).keyId)) {
    refusal.raise();
  }
  return fiscalDoubleCashRecoveryGrantOf(envelope);
}

QByteArray fiscalDoubleCatalogEcho(const QString& snapshot,
                                   const std::function<std::string(std::string)>& change) {
  const Json request = readFiscalJson(snapshot);
  const auto catalog = request.is_object() ? request.find("catalog_json") : request.end();
  // A request that is no object, one without catalog_json and one whose catalog_json is no text
  // all end in the same failure.
  if (!request.is_object() || catalog == request.end() || !catalog->is_string()) {
    failGrantDouble("the catalogue request carries no catalogue");
  }
  std::string bytes = catalog->get<std::string>();
  // An empty function means the catalogue goes back byte for byte.
  if (change) bytes = change(std::move(bytes));
  // The length is passed explicitly, so a change that puts a zero byte into the text does not cut
  // the reply short there.
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QCoro::Task<FiscalVerifiedCatalog> FiscalCoreDouble::verifyOfflineCatalog(
    QString catalogJson, QString envelope, nlohmann::ordered_json trustedKeys,
    FiscalGrantExpectation expectation, FiscalCatalogContext context) {
  // The context as given: its own checks belong to the terminal's request.
  const Json contextRecord{{"order_type", fiscalUtf8(context.orderType())},
                           {"lang_code", fiscalUtf8(context.langCode())},
                           {"area_id", context.areaId()},
                           {"rule_version", context.ruleVersion()}};
  // This is a plain function that returns a task, not a coroutine, so the script is taken at the
  // moment of the call. The argument list has to be built here, before the moves at the end empty
  // these parameters.
  FiscalCoreScript script = begin(FiscalCoreOp::verifyOfflineCatalog,
                                  Json::array({fiscalUtf8(catalogJson), fiscalUtf8(envelope),
                                               trustedKeys, expectation.toJson(), contextRecord}));
  // Both callbacks hold `this`, so the double has to outlive the returned task. The grant step
  // goes through verifyOfflineGrant and so follows that operation's own script.
  FiscalGrantVerifier verifyGrant = [this](QString e, Json keys, FiscalGrantExpectation expected) {
    return verifyOfflineGrant(std::move(e), std::move(keys), std::move(expected));
  };
  // The script is captured by value because the callback runs after this function has returned.
  FiscalCatalogInvoker invoke = [this, script](QString snapshot) {
    return catalogReply(script, std::move(snapshot));
  };
  return verifyOfflineCatalogThroughCore(
      std::move(verifyGrant), std::move(invoke), std::move(catalogJson), std::move(envelope),
      std::move(trustedKeys), std::move(expectation), std::move(context));
}

// Both parameters are taken by value: the coroutine suspends while pacing, and references to the
// caller's objects could be gone when it resumes.
QCoro::Task<std::optional<QByteArray>> FiscalCoreDouble::catalogReply(FiscalCoreScript script,
                                                                      QString snapshot) {
  auto pacing = pace(FiscalCoreOp::verifyOfflineCatalog, script);
  co_await pacing;
  // Raised after the pacing, so a scripted failure arrives with the same delay or hold as an
  // answer would.
  if (script.kind == FiscalCoreScript::Kind::failure) script.failure.raise();
  std::optional<QByteArray> reply;
  if (script.kind == FiscalCoreScript::Kind::canned) {
    // Canned text skips the echo and catalogEchoChange altogether; the snapshot is not even read.
    reply = script.text.toUtf8();
  } else {
    // Lives until the end of this block, so it spans the making of the echo and neither the pacing
    // nor a canned reply.
    const FiscalDoubleAnswering timing(answering);
    reply = fiscalDoubleCatalogEcho(snapshot, catalogEchoChange);
  }
  co_return reply;
}

}  // namespace pos::test
