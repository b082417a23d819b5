/*
 * Reads an answer into a status object and later compares that object with a grant. fromResponse
 * first checks the caller's scope and staff number, then the answer's key set and size, then its
 * members, and fills the object last; each stage relies on the ones before it. The system identity
 * is kept as canonical text, so permits can compare it as a string. A status is not changed once
 * fromResponse has returned it, and permits reads no clock: it judges by the check time in the
 * answer.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_issuance_status.h"

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// The nine keys, and business_capabilities beside them where the answer names any.
constexpr const char* kIssuanceStatusKeys[] = {"scope",
                                               "staff_no",
                                               "checked_at_utc",
                                               "authority_valid_until_utc",
                                               "credential_path",
                                               "credential_revision",
                                               "declaration_version",
                                               "system_identity",
                                               "capabilities",
                                               "business_capabilities"};
// Tied to the order of the list above: the optional key must stay last, because
// hasIssuanceStatusKeys takes the first nine as the set without it.
constexpr const char* kIssuanceStatusBusinessKey = kIssuanceStatusKeys[9];

[[noreturn]] void failIssuanceCheck() {
  throw PosFormatError(QStringLiteral("Invalid current fiscal issuance check"));
}

bool hasIssuanceStatusKeys(const Json& response) {
  const std::span<const char* const> keys(kIssuanceStatusKeys);
  return hasExactFiscalKeys(response, keys.first(9)) || hasExactFiscalKeys(response, keys);
}

// Measured as written, in the order the keys came; an answer that cannot be written (a real
// number) is no check either.
bool isIssuanceStatusWithinBudget(const Json& response) {
  try {
    return static_cast<qint64>(fiscalOrderedJsonUtf8(response).size()) <=
           kFiscalIssuanceStatusMaxBytes;
  } catch (const PosStateError&) {
    return false;
  }
}

// Compared by canonical text; a value without one names no scope.
bool isCanonicallyEqual(const Json& value, std::string_view canonical) {
  try {
    return fiscalCanonicalJsonUtf8(value) == canonical;
  } catch (const PosStateError&) {
    return false;
  }
}

bool isCredentialPath(const Json& value) {
  // Comparing JSON with a string literal is false for any value that is not a string, so no
  // separate kind check is needed.
  return value == "merchant_certificate" || value == "platform_delegate";
}

// Accepts "issue" alone or "issue" and "cancel" in either order. A list of two "issue" entries
// fails as a duplicate, and "cancel" alone fails at the last check.
QSet<QString> issuanceCapabilitiesOf(const Json& list) {
  const auto invalid = [] {
    return PosFormatError(QStringLiteral("Invalid current fiscal capabilities"));
  };
  if (list.empty() || list.size() > 2) throw invalid();
  QSet<QString> capabilities;
  for (const Json& entry : list) {
    // Passing this also proves the entry is a string, which get_ref below requires.
    if (entry != "issue" && entry != "cancel") throw invalid();
    const QString capability = fiscalText(entry.get_ref<const std::string&>());
    if (capabilities.contains(capability)) throw invalid();
    capabilities.insert(capability);
  }
  if (!capabilities.contains(QStringLiteral("issue"))) throw invalid();
  return capabilities;
}

}  // namespace

// Leaves the other members at their defaults; fromResponse fills them before it hands the object
// out.
FiscalIssuanceStatus::FiscalIssuanceStatus(LocalFiscalScope scope, QString staffNo)
    : scope_(std::move(scope)), staffNo_(std::move(staffNo)) {}

FiscalIssuanceStatus FiscalIssuanceStatus::fromResponse(const Json& response,
                                                        const LocalFiscalScope& scope,
                                                        const QString& staffNo) {
  const PosAcceptedNote acceptedInput("FiscalIssuanceStatus.fromResponse", response, [&] {
    return Json{{"scope", scope.toJson()}, {"staff_no", fiscalUtf8(staffNo)}};
  });
  scope.validate();
  validateFiscalReference(staffNo);
  // The key check has to come first: the at() calls below count on their members being present.
  if (!hasIssuanceStatusKeys(response) || !isIssuanceStatusWithinBudget(response)) {
    failIssuanceCheck();
  }
  const Json& givenScope = response.at("scope");
  if (!givenScope.is_object() ||
      !isCanonicallyEqual(givenScope, fiscalCanonicalJsonUtf8(scope.toJson()))) {
    failIssuanceCheck();
  }
  const std::optional<QString> staff = fiscalTextField(response, "staff_no");
  // A missing value stands for anything but an integer from 1 to the limit, so revision 0 is
  // refused below.
  const std::optional<qint64> revision =
      fiscalIntegerField(response, "credential_revision", 1, kFiscalMaxSafeInteger);
  if (!staff || *staff != staffNo || !isCredentialPath(response.at("credential_path")) ||
      !revision || !fiscalTextFieldIs(response, "declaration_version", &isFiscalReference) ||
      !response.at("system_identity").is_object() || !response.at("capabilities").is_array()) {
    failIssuanceCheck();
  }
  // From here on a failure throws away this local object, so no caller sees a half-filled status.
  // The order of the steps decides which error is reported: capabilities, then the check time,
  // then the authority's end.
  FiscalIssuanceStatus status(scope, staffNo);
  status.capabilities_ = issuanceCapabilitiesOf(response.at("capabilities"));
  status.checkedAt_ = utc(response.at("checked_at_utc"));
  status.authorityValidUntil_ = utc(response.at("authority_valid_until_utc"));
  // Equal times are refused as well: the authority must outlast the moment of the check.
  if (status.authorityValidUntil_.microsecondsSinceEpoch() <=
      status.checkedAt_.microsecondsSinceEpoch()) {
    throw PosFormatError(QStringLiteral("Current fiscal authority expired"));
  }
  // This optional and the one for declaration_version are read without a test because the checks
  // above already required text in both members.
  status.credentialPath_ = *fiscalTextField(response, "credential_path");
  status.credentialRevision_ = *revision;
  status.declarationVersion_ = *fiscalTextField(response, "declaration_version");
  status.systemIdentity_ = fiscalCanonicalJsonUtf8(response.at("system_identity"));
  // Without the key the set stays empty, and permits then covers only grants that name no business
  // capabilities.
  const auto business = response.find(kIssuanceStatusBusinessKey);
  if (business != response.end()) {
    status.businessCapabilities_ = decodeFiscalBusinessCapabilities(*business);
  }
  return status;
}

FiscalInstant FiscalIssuanceStatus::utc(const Json& value) {
  // The pattern fixes the shape only and lets 30 February or hour 24 through. With at most three
  // fraction digits the instant has whole milliseconds, which fiscalRequestInstantText requires.
  static const FiscalPattern pattern(
      u"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]{1,3})?Z");
  const QString text =
      value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
  if (!value.is_string() || !pattern.matches(text)) {
    throw PosFormatError(QStringLiteral("Current fiscal time must be UTC milliseconds"));
  }
  // A date or time that rolls over (30 February, hour 24) is written back as another one.
  const std::optional<FiscalInstant> instant = readFiscalZonedInstant(text);
  const std::optional<QString> written =
      instant ? fiscalRequestInstantText(*instant) : std::nullopt;
  // The first 19 characters are the date and time up to the second. The fraction is left out
  // because the written form has three digits: ".5" comes back as ".500".
  if (!written || written->left(19) != text.left(19)) {
    throw PosFormatError(QStringLiteral("Invalid current fiscal calendar time"));
  }
  return *instant;
}

bool FiscalIssuanceStatus::permits(const FiscalVerifiedGrant& grant) const {
  // Reading the grant or writing its system identity as canonical text may throw; a grant that
  // cannot be compared counts as not covered.
  try {
    const LocalFiscalAuthorization& authorization = grant.authorization();
    const qint64 checked = checkedAt_.microsecondsSinceEpoch();
    const qint64 grantEnd = authorization.validUntil().microsecondsSinceEpoch();
    // The grant's validity includes its start but not its end. For a grant from 10:00 to 12:00, a
    // check at 10:00 passes and one at 12:00 fails, while an authority ending at exactly 12:00 is
    // long enough. The capability sets need only include the grant's: a status with "issue" and
    // "cancel" covers a grant with "issue", but not the other way round.
    return scope_ == grant.registration().scope() && staffNo_ == grant.staffNo() &&
           checked >= authorization.confirmedAt().microsecondsSinceEpoch() && checked < grantEnd &&
           authorityValidUntil_.microsecondsSinceEpoch() >= grantEnd &&
           credentialPath_ == grant.credentialPath() &&
           credentialRevision_ == grant.credentialRevision() &&
           declarationVersion_ == grant.declarationVersion() &&
           systemIdentity_ == fiscalCanonicalJsonUtf8(grant.registration().systemIdentity()) &&
           capabilities_.contains(grant.capabilities()) &&
           businessCapabilities_.contains(grant.businessCapabilities());
  } catch (const std::exception&) {
    return false;
  }
}

Json FiscalIssuanceStatus::systemIdentity() const {
  // Parses the stored text anew on each call, so a caller that needs several members should keep
  // the result.
  return readFiscalJson(std::string_view(systemIdentity_));
}

}  // namespace pos
