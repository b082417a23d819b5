/*
 * Builds the request that asks the core to verify a menu catalogue, and decides whether a
 * catalogue text may stand as verified under a grant. A context is validated before it goes into a
 * request; the same context and the grant are later given to fromCore with the text. There the
 * text is tested for shape, then against the grant's scope and instants and the context, and last
 * against the length and digest in the grant's commitment. The accepted text is kept unparsed, and
 * data() parses it anew.
 */
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"

#include <QHashFunctions>
#include <array>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

const char* const kCatalogContextKeys[] = {"order_type", "lang_code", "area_id", "rule_version"};
const char* const kVerifiedCatalogKeys[] = {"version",          "scope",           "context",
                                            "confirmed_at_utc", "valid_until_utc", "data"};

[[noreturn]] void failSavedCatalogContext() {
  throw PosFormatError(QStringLiteral("Invalid saved fiscal menu selection"));
}

[[noreturn]] void failVerifiedCatalogShape() {
  throw PosFormatError(QStringLiteral("Invalid verified fiscal menu response"));
}

[[noreturn]] void failVerifiedCatalogMismatch() {
  throw PosFormatError(QStringLiteral("Original fiscal menu response mismatch"));
}

bool isCatalogContextKey(const std::string& key) {
  for (const char* known : kCatalogContextKeys) {
    if (key == known) return true;
  }
  return false;
}

// A stored integer of the context; one beyond the signed range cannot be a valid area either.
qint64 savedCatalogInteger(const Json& value) {
  // The -1 is refused by validate as a negative area, so a stored 2^53 ends in the "original"
  // selection error and not in the "saved" one.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(kFiscalMaxCounter)) {
    return -1;
  }
  return value.get<qint64>();
}

// The catalogue's instant is the authorization's, to the millisecond; a text without a zone
// names no instant.
bool isSameCatalogInstant(const Json& value, const FiscalInstant& expected) {
  if (!value.is_string()) return false;
  const std::optional<FiscalInstant> instant =
      readFiscalZonedInstant(fiscalText(value.get_ref<const std::string&>()));
  // Rounds down instead of towards zero: 1999 gives 1, while -1 gives 0 - 1 = -1. Plain division
  // would put -1 and 1 into the same millisecond 0.
  const auto millisecond = [](qint64 micros) { return micros / 1000 - (micros % 1000 < 0); };
  return instant && millisecond(instant->microsecondsSinceEpoch()) ==
                        millisecond(expected.microsecondsSinceEpoch());
}

// An integer of the commitment equal to `expected`.
bool commitmentIntegerIs(const Json& commitment, const char* key, qint64 expected) {
  const auto found = commitment.find(key);
  // The kind test comes first because the JSON library compares numbers across kinds: a commitment
  // holding 2.0 would equal 2 without it.
  return found != commitment.end() && found->is_number_integer() && *found == expected;
}

// What a catalogue is checked against: the grant's installation and validity, and the context.
Json verifiedCatalogChecks(const FiscalVerifiedGrant& grant, const FiscalCatalogContext& context) {
  const LocalFiscalAuthorization& authorization = grant.authorization();
  return Json{{"scope", grant.registration().scope().toJson()},
              {"confirmed_at_us", authorization.confirmedAt().microsecondsSinceEpoch()},
              {"valid_until_us", authorization.validUntil().microsecondsSinceEpoch()},
              {"context", context.toJson()}};
}

}  // namespace

FiscalCatalogContext::FiscalCatalogContext(QString orderType, QString langCode, qint64 areaId,
                                           qint64 ruleVersion)
    : orderType_(std::move(orderType)),
      langCode_(std::move(langCode)),
      areaId_(areaId),
      ruleVersion_(ruleVersion) {}

FiscalCatalogContext FiscalCatalogContext::fromJson(const Json& value) {
  const PosAcceptedNote acceptedInput("FiscalCatalogContext.fromJson", value);
  if (!value.is_object()) failSavedCatalogContext();
  // Unknown keys are refused because the optional ones default silently: a misspelt area_id would
  // otherwise read as no area.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!isCatalogContextKey(it.key())) failSavedCatalogContext();
  }
  const auto orderType = value.find("order_type");
  const auto langCode = value.find("lang_code");
  if (orderType == value.end() || !orderType->is_string() || langCode == value.end() ||
      !langCode->is_string()) {
    failSavedCatalogContext();
  }
  qint64 areaId = 0;
  // A missing area and a stored 0 both give 0, so they decode to equal contexts; toJson writes
  // neither.
  if (const auto area = value.find("area_id"); area != value.end()) {
    if (!area->is_number_integer()) failSavedCatalogContext();
    areaId = savedCatalogInteger(*area);
  }
  qint64 ruleVersion = 0;
  if (const auto rule = value.find("rule_version"); rule != value.end()) {
    // A stored 0 is refused although 0 means "none" in the object: none is expressed by leaving
    // the key out, as toJson does.
    if (!rule->is_number_integer() || *rule != 2) failSavedCatalogContext();
    ruleVersion = 2;
  }
  FiscalCatalogContext context(fiscalText(orderType->get_ref<const std::string&>()),
                               fiscalText(langCode->get_ref<const std::string&>()), areaId,
                               ruleVersion);
  // Up to here only keys, kinds and the rule version are checked; the order type, language and
  // area range are judged here.
  context.validate();
  return context;
}

void FiscalCatalogContext::validate() const {
  static const FiscalPattern langCode(u"[a-z]{2,3}(-[A-Za-z0-9]{2,8})?");
  const bool dineIn = orderType_ == QLatin1String("dine_in");
  const bool knownOrderType =
      dineIn || orderType_ == QLatin1String("takeaway") || orderType_ == QLatin1String("delivery");
  // An area is tied to dine_in but not required by it: dine_in with area 0 passes, takeaway with
  // area 5 does not.
  if ((ruleVersion_ != 0 && ruleVersion_ != 2) || !knownOrderType || !langCode.matches(langCode_) ||
      areaId_ < 0 || areaId_ > kFiscalMaxCounter || (areaId_ != 0 && !dineIn)) {
    throw PosFormatError(QStringLiteral("Invalid original fiscal menu selection"));
  }
}

// Leaving out the zero fields is what lets fromJson read the result back to an equal context,
// since it refuses a rule_version of 0.
Json FiscalCatalogContext::toJson() const {
  validate();
  Json json{{"order_type", fiscalUtf8(orderType_)}, {"lang_code", fiscalUtf8(langCode_)}};
  if (areaId_ != 0) json["area_id"] = areaId_;
  if (ruleVersion_ != 0) json["rule_version"] = ruleVersion_;
  return json;
}

// Mixes the same four fields that operator== compares, so equal contexts get equal hashes for one
// seed. A field added to the comparison should be considered here too; std::hash in the header
// forwards to this function.
size_t qHash(const FiscalCatalogContext& context, size_t seed) noexcept {
  return qHashMulti(seed, context.orderType(), context.langCode(), context.areaId(),
                    context.ruleVersion());
}

QString encodeFiscalCatalogVerification(const QString& catalogJson, const QString& envelope,
                                        const Json& trustedKeys,
                                        const FiscalGrantExpectation& expectation,
                                        const FiscalCatalogContext& context) {
  context.validate();
  // The limit applies to encoded bytes, not to QString's length: a euro sign is one UTF-16 unit
  // but three bytes here.
  std::string catalogUtf8 = fiscalUtf8(catalogJson);
  if (static_cast<qint64>(catalogUtf8.size()) > kFiscalCatalogMaxBytes) {
    throw PosFormatError(QStringLiteral("Original fiscal menu exceeds bounds"));
  }
  // The grant request arrives as text and is parsed again so that it nests as an object; inserted
  // as it is, it would become an escaped string.
  Json grant = readFiscalJson(encodeFiscalGrantVerification(envelope, trustedKeys, expectation));
  const Json request{{"catalog_json", std::move(catalogUtf8)},
                     {"grant", std::move(grant)},
                     {"context", context.toJson()}};
  return fiscalOrderedJson(request);
}

FiscalVerifiedCatalog FiscalVerifiedCatalog::fromCore(const QString& catalogJson,
                                                      const FiscalVerifiedGrant& grant,
                                                      const FiscalCatalogContext& context) {
  const PosAcceptedNote acceptedInput("FiscalVerifiedCatalog.fromCore", catalogJson,
                                      [&] { return verifiedCatalogChecks(grant, context); });
  // One conversion serves the parse, the length and the digest, so all three judge the same bytes.
  const std::string bytes = fiscalUtf8(catalogJson);
  Json catalog;
  // A parse failure is reported as a shape error, so callers see one message for unreadable text
  // and for wrong keys.
  try {
    catalog = readFiscalJson(std::string_view(bytes));
  } catch (const PosFormatError&) {
    failVerifiedCatalogShape();
  }
  const std::optional<Json> commitment = grant.catalogCommitment();
  // The member count together with the loop below proves the key set exact: six members, and each
  // of the six names present.
  if (!commitment || !catalog.is_object() || catalog.size() != std::size(kVerifiedCatalogKeys)) {
    failVerifiedCatalogShape();
  }
  for (const char* key : kVerifiedCatalogKeys) {
    if (!catalog.contains(key)) failVerifiedCatalogShape();
  }

  // The key loop must come before this: operator[] on a non-const object adds a missing member,
  // which in an ordered_json can also invalidate references such as this one.
  const Json& version = catalog["version"];
  // Rule version 2 calls for catalogue version 2, and a context without a rule for version 1. Both
  // the text and the grant's commitment must carry that number, so a version 1 catalogue is
  // refused for a rule 2 context even when the commitment says 1.
  const qint64 expectedVersion = context.ruleVersion() == 2 ? 2 : 1;
  if (!version.is_number_integer() || version != expectedVersion) failVerifiedCatalogMismatch();
  if (!commitmentIntegerIs(*commitment, "version", expectedVersion)) failVerifiedCatalogMismatch();
  if (LocalFiscalScope::fromJson(catalog["scope"]).scopeKey() !=
      grant.registration().scope().scopeKey()) {
    failVerifiedCatalogMismatch();
  }
  // Decoding before comparing ignores key order and treats an explicit area_id of 0 like a missing
  // one.
  if (!(FiscalCatalogContext::fromJson(catalog["context"]) == context)) {
    failVerifiedCatalogMismatch();
  }
  const LocalFiscalAuthorization& authorization = grant.authorization();
  // The object test on data is what lets data() hand out that member later without checking it
  // again.
  if (!isSameCatalogInstant(catalog["confirmed_at_utc"], authorization.confirmedAt()) ||
      !isSameCatalogInstant(catalog["valid_until_utc"], authorization.validUntil()) ||
      !catalog["data"].is_object()) {
    failVerifiedCatalogMismatch();
  }
  if (!commitmentIntegerIs(*commitment, "byte_length", static_cast<qint64>(bytes.size()))) {
    failVerifiedCatalogMismatch();
  }
  // The length alone would let a changed catalogue of the same size through.
  const auto digest = commitment->find("sha256");
  // The digest covers the text as received, so it must not be taken from a re-serialized
  // catalogue, where a change in white space alone would alter it.
  if (digest == commitment->end() || !digest->is_string() ||
      fiscalText(digest->get_ref<const std::string&>()) != fiscalSha256Hex(bytes)) {
    failVerifiedCatalogMismatch();
  }
  return FiscalVerifiedCatalog(catalogJson, grant, context);
}

// Moving out of the local parse spares a copy of the subtree and leaves the stored text untouched.
// Each call parses the whole catalogue, so a caller needing several values should keep the result.
Json FiscalVerifiedCatalog::data() const {
  Json catalog = readFiscalJson(catalogJson_);
  return std::move(catalog["data"]);
}

}  // namespace pos
