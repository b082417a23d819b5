/*
 * Prepares, keeps and checks the command that asks a cloud service to issue one fiscal document,
 * and checks the service's answers. A prepare answer yields a target; create joins it with a
 * source locator, a key and customer fields into a command kept as canonical text, which can be
 * restored later. Its body serves both issue and lookup, and decode holds an answer against the
 * action and that command. Accessors parse the kept text again, so the text is the one source of
 * truth. A refused input throws PosFormatError and yields no object.
 */
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// Counted in UTF-16 units, as QString::size() does.
constexpr qsizetype kCloudFiscalCommandKeyMaxUnits = 128;
constexpr qint64 kCloudFiscalCommandBudget = 8192;
constexpr qint64 kCloudFiscalResultBudget = 262144;
// Above this total (3000.00 EUR) a simplified invoice is not allowed: the recipient is named.
constexpr qint64 kCloudFiscalReceiptMaxMinor = 300000;
constexpr const char* kCloudFiscalContract = "pos-cloud-fiscal-create.v1";

constexpr std::array<std::string_view, 8> kCloudFiscalTargetKeys{
    "source_type", "source_id",    "currency",    "total_minor",
    "tax_minor",   "country_code", "environment", "target_sha256"};

// The scope is not among these members, so whoever restores a command has to supply it.
constexpr std::array<std::string_view, 6> kCloudFiscalCommandKeys{
    "version", "locator_type", "locator_id", "key", "target", "body"};

constexpr std::array<std::string_view, 4> kCloudFiscalResultKeys{"contract", "status", "target",
                                                                 "document"};

// The body members the command derives from its target; whatever else a body holds is a
// customer field.
constexpr std::array<std::string_view, 6> kCloudFiscalDerivedBodyKeys{
    "pos_command",  "source_type", "source_id", "expected_environment", "prepared_target_sha256",
    "document_type"};

// Shares no name with kCloudFiscalDerivedBodyKeys. That lets build copy these fields into the body
// without overwriting a derived member, and lets restore separate the two groups again.
constexpr std::array<std::string_view, 6> kCloudFiscalCustomerKeys{
    "customer_name",           "customer_tax_identifier_type",
    "customer_tax_identifier", "customer_tax_identifier_country",
    "customer_email",          "customer_address"};

// The customer fields of a body and the document's recipient snapshots they must equal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCloudFiscalRecipientPairs{{
    {"customer_name", "recipient_name_snapshot"},
    {"customer_tax_identifier_type", "recipient_identifier_type_snapshot"},
    {"customer_tax_identifier", "recipient_identifier_snapshot"},
    {"customer_tax_identifier_country", "recipient_identifier_country_snapshot"},
    {"customer_email", "recipient_email_snapshot"},
}};

// The six statuses an issue or lookup may answer.
constexpr std::array<std::string_view, 6> kCloudFiscalOutcomes{
    "succeeded", "not_recorded", "processing", "failed", "abandoned", "requires_action"};

Json keptCloudTarget(const QString& encoded) { return readFiscalJson(encoded); }

// Declared noreturn, so code after a refusal may rely on the condition that was tested.
[[noreturn]] void refuseCloudFiscal(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

bool isCloudFiscalNamed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A value that is not a string reads as empty, so callers that must tell the two apart test
// is_string first.
QString cloudFiscalText(const Json& value) {
  return value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
}

// A text of exactly two capital letters A-Z.
bool isCloudFiscalCountry(const Json& value) {
  static const FiscalPattern country(u"[A-Z]{2}");
  return value.is_string() && country.matches(cloudFiscalText(value));
}

bool isCloudFiscalFilledText(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

// The recipient of an invoice: named, identified and addressed.
void requireCloudFiscalRecipient(const Json& fields) {
  for (const char* name :
       {"customer_name", "customer_tax_identifier_type", "customer_tax_identifier"}) {
    // A text of nothing but white space counts as missing here, unlike in the address lines below.
    const Json& value = fiscalMemberRefOrNull(fields, name);
    if (!value.is_string() || posTrim(cloudFiscalText(value)).isEmpty())
      refuseCloudFiscal("Incomplete fiscal recipient");
  }
  const Json& address = fiscalMemberRefOrNull(fields, "customer_address");
  bool addressed = address.is_object();
  // Each member of the address must be a string, including those not named below, so a numeric or
  // null extra refuses the whole address.
  for (auto it = address.begin(); addressed && it != address.end(); ++it)
    addressed = it->is_string();
  // The address lines are kept as written: only emptiness counts, not white space.
  addressed = addressed &&
              isCloudFiscalFilledText(fiscalMemberRefOrNull(address, "address_line1")) &&
              isCloudFiscalFilledText(fiscalMemberRefOrNull(address, "city")) &&
              isCloudFiscalCountry(fiscalMemberRefOrNull(address, "country_code"));
  // Reached with a country code already proven present. An address in "ES" also needs a postal
  // code; one in "FR" passes without it.
  if (addressed && address.at("country_code") == "ES")
    addressed = isCloudFiscalFilledText(fiscalMemberRefOrNull(address, "postal_code"));
  if (!addressed) refuseCloudFiscal("Incomplete fiscal recipient address");
  const Json& type = fields.at("customer_tax_identifier_type");
  // These three identifier types need no country, and one given with them is not checked. Another
  // type must come with a two-letter country.
  const bool spanish = type == "nif" || type == "nie" || type == "cif";
  if (!spanish &&
      !isCloudFiscalCountry(fiscalMemberRefOrNull(fields, "customer_tax_identifier_country")))
    refuseCloudFiscal("Recipient identifier country is required");
}

// An absent or null recipient value reads as the empty text.
Json cloudFiscalRecipientValue(const Json& object, std::string_view name) {
  const Json& value = fiscalMemberRefOrNull(object, name);
  return value.is_null() ? Json("") : value;
}

// The issued document of a succeeded issue or lookup against the command that asked for it.
void requireCloudFiscalDocument(const Json& document, const POSCloudFiscalCreateCommand& command) {
  if (!document.is_object()) refuseCloudFiscal("Invalid cloud fiscal object");
  static const FiscalPattern recordHash(u"[a-fA-F0-9]{64}");
  const POSCloudFiscalCreateTarget target = command.target();
  // The members read from this body are the same for either action, so "issue" also serves the
  // answer to a lookup.
  const Json body = command.body(QStringLiteral("issue"));
  const bool invoice = body.at("document_type") == "invoice";
  // A member the document lacks reads as null, so it fails its comparison below rather than
  // throwing.
  const auto at = [&document](std::string_view name) -> const Json& {
    return fiscalMemberRefOrNull(document, name);
  };
  // Stays empty for a missing, negative or oversized value; the test of subtotal below then stops
  // the chain before it is dereferenced.
  const std::optional<qint64> subtotal =
      isFiscalIntegerWithin(at("subtotal_minor"), 0, kFiscalMaxCounter)
          ? fiscalStrictInteger(at("subtotal_minor"))
          : std::nullopt;
  const Json& documentNo = at("fiscal_document_no");
  const Json& hash = at("fiscal_record_hash");
  // The source type chooses which id must match; the other member is not looked at.
  const char* sourceMember = target.sourceType() == QLatin1String("order") ? "order_id" : "bill_id";
  // The optional results compare unequal when no integer was read. The amounts must also add up:
  // with total 12100 and tax 2100 the subtotal has to be 10000, and 9999 is refused.
  const bool consistent =
      isFiscalIntegerWithin(at("id"), 1, kFiscalMaxCounter) &&
      fiscalStrictInteger(at("restaurant_id")) == command.scope().restaurantId() &&
      isFiscalTextMember(document, "country_code_snapshot", "ES") &&
      isFiscalTextMember(document, "provider_environment_snapshot", "test") &&
      isFiscalTextMember(document, "external_fiscal_provider", "aeat_verifactu") &&
      isFiscalTextMember(document, "currency", "EUR") &&
      fiscalStrictInteger(at("total_minor")) == target.totalMinor() &&
      fiscalStrictInteger(at("tax_minor")) == target.taxMinor() && subtotal &&
      *subtotal + target.taxMinor() == target.totalMinor() && at("document_type").is_string() &&
      at("document_type") == body.at("document_type") &&
      isFiscalTextMember(document, "provider_invoice_type_snapshot", invoice ? "F1" : "F2") &&
      documentNo.is_string() && isFiscalUlid(cloudFiscalText(documentNo)) && hash.is_string() &&
      recordHash.matches(cloudFiscalText(hash)) &&
      isCloudFiscalFilledText(at("document_number_text")) &&
      fiscalStrictInteger(at(sourceMember)) == target.sourceId();
  if (!consistent) refuseCloudFiscal("Original cloud fiscal document mismatch");
  // A receipt has no recipient in its command, so there is nothing more to compare.
  if (!invoice) return;
  for (const auto& [customer, recipient] : kCloudFiscalRecipientPairs) {
    if (cloudFiscalRecipientValue(body, customer) != cloudFiscalRecipientValue(document, recipient))
      refuseCloudFiscal("Original fiscal recipient mismatch");
  }
  // Compared as canonical text, so a different order of the address keys is no mismatch, while an
  // added, missing or changed line is.
  if (fiscalCanonicalJson(at("recipient_address_snapshot"), kCloudFiscalResultBudget) !=
      fiscalCanonicalJson(body.at("customer_address"), kCloudFiscalResultBudget))
    refuseCloudFiscal("Original fiscal recipient address mismatch");
}

// What an answer is checked against: the action and the prepared source type, or the command.
Json cloudFiscalAnswered(const QString& action, const POSCloudFiscalCreateCommand* command,
                         const std::optional<QString>& preparedSourceType) {
  Json answered{{"action", fiscalUtf8(action)}};
  if (preparedSourceType) answered["source_type"] = fiscalUtf8(*preparedSourceType);
  if (command) {
    answered["scope"] = command->scope().toJson();
    answered["command"] = fiscalUtf8(command->encoded());
  }
  return answered;
}

}  // namespace

// The length and edge tests come first, then each unit. Spaces and control characters are refused
// anywhere, so "ab c" fails, while letters outside ASCII pass.
void POSCloudFiscalCreateChecks::key(const QString& key) {
  bool usable =
      !key.isEmpty() && key.size() <= kCloudFiscalCommandKeyMaxUnits && posTrim(key) == key;
  for (const QChar c : key) usable = usable && c.unicode() > 0x20 && c.unicode() != 0x7F;
  if (!usable) throw PosFormatError(QStringLiteral("Invalid original fiscal command key"));
}

// Takes JSON values rather than typed ones, so a saved locator of the wrong type gets the same
// error as one with a wrong value.
void POSCloudFiscalCreateChecks::source(const nlohmann::ordered_json& sourceType,
                                        const nlohmann::ordered_json& sourceId) {
  const bool type =
      sourceType.is_string() && (sourceType == "order" || sourceType == "settlement_bill");
  if (!type || !isFiscalIntegerWithin(sourceId, 1, kFiscalMaxCounter))
    throw PosFormatError(QStringLiteral("Invalid authenticated fiscal source locator"));
}

// The string test comes first because get_ref throws the JSON library's own error on another type.
bool POSCloudFiscalCreateChecks::sha(const nlohmann::ordered_json& value) {
  return value.is_string() && isFiscalFingerprint(fiscalText(value.get_ref<const std::string&>()));
}

// An object holds each key once, so an equal count with each key on the list also proves that none
// is missing. This relies on the list having no repeated name.
void POSCloudFiscalCreateChecks::exact(const nlohmann::ordered_json& object,
                                       std::span<const std::string_view> keys) {
  bool exact = object.is_object() && object.size() == keys.size();
  for (auto it = object.begin(); exact && it != object.end(); ++it)
    exact = std::find(keys.begin(), keys.end(), it.key()) != keys.end();
  if (!exact) throw PosFormatError(QStringLiteral("Invalid cloud fiscal fields"));
}

// The exact key check comes first, which is why the at() calls after it find their members.
POSCloudFiscalCreateTarget POSCloudFiscalCreateTarget::fromJson(
    const nlohmann::ordered_json& object) {
  POSCloudFiscalCreateChecks::exact(object, kCloudFiscalTargetKeys);
  POSCloudFiscalCreateChecks::source(object.at("source_type"), object.at("source_id"));
  const Json& total = object.at("total_minor");
  const Json& tax = object.at("tax_minor");
  // The range tests stand before the comparison of tax and total, which dereferences both
  // integers. The total must be at least 1; the tax may be 0 and may equal the total, but not
  // exceed it.
  const bool supported = isFiscalTextMember(object, "currency", "EUR") &&
                         isFiscalTextMember(object, "country_code", "ES") &&
                         isFiscalTextMember(object, "environment", "test") &&
                         isFiscalIntegerWithin(total, 1, kFiscalMaxCounter) &&
                         isFiscalIntegerWithin(tax, 0, kFiscalMaxCounter) &&
                         *fiscalStrictInteger(tax) <= *fiscalStrictInteger(total) &&
                         POSCloudFiscalCreateChecks::sha(object.at("target_sha256"));
  if (!supported) throw PosFormatError(QStringLiteral("Unsupported cloud fiscal TEST target"));
  // From here on the canonical text is the target; the accessors parse it and rely on the checks
  // above.
  return POSCloudFiscalCreateTarget(fiscalCanonicalJson(object));
}

nlohmann::ordered_json POSCloudFiscalCreateTarget::toJson() const {
  return keptCloudTarget(encoded_);
}

QString POSCloudFiscalCreateTarget::sourceType() const {
  return fiscalText(keptCloudTarget(encoded_).at("source_type").get_ref<const std::string&>());
}

// The dereference holds because fromJson accepted the id as an integer in range.
qint64 POSCloudFiscalCreateTarget::sourceId() const {
  return *fiscalStrictInteger(keptCloudTarget(encoded_).at("source_id"));
}

qint64 POSCloudFiscalCreateTarget::totalMinor() const {
  return *fiscalStrictInteger(keptCloudTarget(encoded_).at("total_minor"));
}

qint64 POSCloudFiscalCreateTarget::taxMinor() const {
  return *fiscalStrictInteger(keptCloudTarget(encoded_).at("tax_minor"));
}

QString POSCloudFiscalCreateTarget::targetSHA256() const {
  return fiscalText(keptCloudTarget(encoded_).at("target_sha256").get_ref<const std::string&>());
}

nlohmann::ordered_json POSCloudFiscalCreateScope::toJson() const {
  Json json = Json::object();
  json["server_origin"] = fiscalUtf8(serverOrigin_);
  json["restaurant_id"] = restaurantId_;
  json["terminal_id"] = terminalId_;
  json["staff_no"] = fiscalUtf8(staffNo_);
  return json;
}

// Depends on all four members, so the same staff number on another terminal gives another key.
QString POSCloudFiscalCreateScope::key() const { return fiscalSnapshotFingerprint(toJson()); }

// Wraps the typed locator as JSON so that create and restore run through the same build.
POSCloudFiscalCreateCommand POSCloudFiscalCreateCommand::create(
    const POSCloudFiscalCreateScope& scope, const QString& locatorType, qint64 locatorId,
    const QString& key, const POSCloudFiscalCreateTarget& target,
    const nlohmann::ordered_json& customerFields) {
  return build(scope, Json(fiscalUtf8(locatorType)), Json(locatorId), key, target, customerFields);
}

// Where create and restore meet: it checks locator, key, source and customer fields before it
// derives the body, so a command cannot be encoded from parts that contradict each other.
POSCloudFiscalCreateCommand POSCloudFiscalCreateCommand::build(
    const POSCloudFiscalCreateScope& scope, const nlohmann::ordered_json& locatorType,
    const nlohmann::ordered_json& locatorId, const QString& key,
    const POSCloudFiscalCreateTarget& target, const nlohmann::ordered_json& customerFields) {
  POSCloudFiscalCreateChecks::source(locatorType, locatorId);
  POSCloudFiscalCreateChecks::key(key);
  if (cloudFiscalText(locatorType) != target.sourceType())
    refuseCloudFiscal("Cloud fiscal source type changed");
  // One command per source is kept by its locator: a locator naming another source than the
  // target would let that source get a second document.
  if (*fiscalStrictInteger(locatorId) != target.sourceId())
    refuseCloudFiscal("Invalid authenticated fiscal source locator");
  // The value must be an object even when there is no customer; null is refused, and an empty
  // object means none.
  bool named = customerFields.is_object();
  for (auto it = customerFields.begin(); named && it != customerFields.end(); ++it)
    named = isCloudFiscalNamed(kCloudFiscalCustomerKeys, it.key());
  if (!named) refuseCloudFiscal("Invalid fiscal customer fields");
  // One customer field is enough to make this an invoice: a lone customer_email is refused for its
  // incomplete recipient, not treated as a receipt.
  const bool invoice = !customerFields.empty();
  // A receipt of 300000 passes and one of 300001 does not; an invoice has no such limit here.
  if (!invoice && target.totalMinor() > kCloudFiscalReceiptMaxMinor)
    refuseCloudFiscal("Full invoice recipient is required");
  if (invoice) requireCloudFiscalRecipient(customerFields);

  Json body = Json::object();
  body["pos_command"] = "issue";
  body["expected_environment"] = "test";
  body["prepared_target_sha256"] = fiscalUtf8(target.targetSHA256());
  body["source_type"] = fiscalUtf8(target.sourceType());
  body["source_id"] = target.sourceId();
  body["document_type"] = invoice ? "invoice" : "receipt";
  // The names were checked against the customer list above, so these writes add members and cannot
  // replace a derived one.
  for (auto it = customerFields.begin(); it != customerFields.end(); ++it)
    body[it.key()] = it.value();
  Json document = Json::object();
  document["version"] = 1;
  document["locator_type"] = locatorType;
  document["locator_id"] = locatorId;
  document["key"] = fiscalUtf8(key);
  document["target"] = target.toJson();
  document["body"] = std::move(body);
  // The scope travels beside the text, not inside it.
  return POSCloudFiscalCreateCommand(scope,
                                     fiscalCanonicalJson(document, kCloudFiscalCommandBudget));
}

// Does not take the saved body on its word: it extracts the inputs, builds the command again and
// requires the same text.
POSCloudFiscalCreateCommand POSCloudFiscalCreateCommand::restore(
    const POSCloudFiscalCreateScope& scope, const QString& document) {
  const PosAcceptedNote acceptedInput("POSCloudFiscalCreateCommand.restore", document,
                                      [&] { return scope.toJson(); });
  Json stored;
  try {
    stored = readFiscalJson(document);
  } catch (const PosFormatError&) {
    // Text that cannot be parsed gets the same message as JSON that is not an object.
    refuseCloudFiscal("Invalid cloud fiscal object");
  }
  if (!stored.is_object()) refuseCloudFiscal("Invalid cloud fiscal object");
  POSCloudFiscalCreateChecks::exact(stored, kCloudFiscalCommandKeys);
  // The key's type is tested here because cloudFiscalText would turn a number into an empty text,
  // and build would then report a bad key instead of a bad saved command.
  if (!isFiscalIntegerWithin(stored.at("version"), 1, 1) || !stored.at("key").is_string())
    refuseCloudFiscal("Invalid saved cloud fiscal command");
  const Json& body = stored.at("body");
  if (!body.is_object() || !stored.at("target").is_object())
    refuseCloudFiscal("Invalid cloud fiscal object");
  const POSCloudFiscalCreateTarget target =
      POSCloudFiscalCreateTarget::fromJson(stored.at("target"));
  // What is not derived is taken as a customer field, so an unknown body member reaches build and
  // is refused there by name.
  Json customerFields = Json::object();
  for (auto it = body.begin(); it != body.end(); ++it)
    if (!isCloudFiscalNamed(kCloudFiscalDerivedBodyKeys, it.key()))
      customerFields[it.key()] = it.value();
  POSCloudFiscalCreateCommand rebuilt =
      build(scope, stored.at("locator_type"), stored.at("locator_id"),
            cloudFiscalText(stored.at("key")), target, customerFields);
  // This catches what the rebuild replaces without complaint: a saved document_type of "receipt"
  // beside customer fields, a changed source_id in the body, or other spacing in the text. It also
  // means that changing how build derives the body would refuse commands saved before the change.
  if (rebuilt.encoded_ != document) refuseCloudFiscal("Original cloud fiscal body changed");
  return rebuilt;
}

QString POSCloudFiscalCreateCommand::key() const {
  return cloudFiscalText(readFiscalJson(encoded_).at("key"));
}

QString POSCloudFiscalCreateCommand::locatorType() const {
  return cloudFiscalText(readFiscalJson(encoded_).at("locator_type"));
}

qint64 POSCloudFiscalCreateCommand::locatorId() const {
  return *fiscalStrictInteger(readFiscalJson(encoded_).at("locator_id"));
}

// Passes through fromJson again, so the caller gets a target checked like a newly received one.
POSCloudFiscalCreateTarget POSCloudFiscalCreateCommand::target() const {
  const Json document = readFiscalJson(encoded_);
  const Json& target = document.at("target");
  if (!target.is_object()) refuseCloudFiscal("Invalid cloud fiscal object");
  return POSCloudFiscalCreateTarget::fromJson(target);
}

// The kept body says "issue"; a lookup changes that one word and repeats the rest, so it asks
// about exactly the document that was requested. The action "prepare" is refused, as it comes
// before a command exists.
nlohmann::ordered_json POSCloudFiscalCreateCommand::body(const QString& action) const {
  if (action != QLatin1String("issue") && action != QLatin1String("lookup"))
    refuseCloudFiscal("Invalid original fiscal command action");
  Json body = readFiscalJson(encoded_).at("body");
  body["pos_command"] = fiscalUtf8(action);
  return body;
}

POSCloudFiscalCreateResult POSCloudFiscalCreateResult::fromResponse(
    const nlohmann::ordered_json& answer, const QString& action,
    const POSCloudFiscalCreateCommand& command) {
  return decode(answer, action, &command, std::nullopt);
}

// For a prepare answer, when there is no command yet; the null command makes decode refuse this
// form for issue and lookup.
POSCloudFiscalCreateResult POSCloudFiscalCreateResult::fromResponse(
    const nlohmann::ordered_json& answer, const QString& action,
    const QString& preparedSourceType) {
  return decode(answer, action, nullptr, preparedSourceType);
}

// Checks the envelope first, then the rules of the action, and last the rule on documents. An
// object therefore exists for accepted answers alone, including lookups that report no success.
POSCloudFiscalCreateResult POSCloudFiscalCreateResult::decode(
    const nlohmann::ordered_json& answer, const QString& action,
    const POSCloudFiscalCreateCommand* command, const std::optional<QString>& preparedSourceType) {
  const PosAcceptedNote acceptedInput("POSCloudFiscalCreateResult.decode", answer, [&] {
    return cloudFiscalAnswered(action, command, preparedSourceType);
  });
  // All four members must be present, so an answer without a target or document has to say null
  // rather than leave it out.
  POSCloudFiscalCreateChecks::exact(answer, kCloudFiscalResultKeys);
  const bool knownAction = action == QLatin1String("prepare") || action == QLatin1String("issue") ||
                           action == QLatin1String("lookup");
  if (!isFiscalTextMember(answer, "contract", kCloudFiscalContract) || !knownAction)
    refuseCloudFiscal("Cloud fiscal protocol is unavailable");
  const Json& status = answer.at("status");
  const Json& target = answer.at("target");
  const Json& document = answer.at("document");
  if (action == QLatin1String("prepare")) {
    if (status != "prepared" || !document.is_null())
      refuseCloudFiscal("Cloud fiscal preparation is not confirmed");
    if (!target.is_object()) refuseCloudFiscal("Invalid cloud fiscal object");
    const POSCloudFiscalCreateTarget prepared = POSCloudFiscalCreateTarget::fromJson(target);
    // The other overload passes no prepared type, so a prepare answer decoded with a command ends
    // here.
    if (!preparedSourceType || prepared.sourceType() != *preparedSourceType)
      refuseCloudFiscal("Cloud fiscal preparation source mismatch");
  } else {
    const bool outcome =
        status.is_string() &&
        isCloudFiscalNamed(kCloudFiscalOutcomes, status.get_ref<const std::string&>());
    // An issue is accepted on success alone: "processing" throws for an issue but is a valid
    // answer to a lookup. In both cases the target must be null, since the command already holds
    // it.
    if (!command || !target.is_null() || !outcome ||
        (action == QLatin1String("issue") && status != "succeeded"))
      refuseCloudFiscal("Invalid original cloud fiscal result");
    if (status == "succeeded") requireCloudFiscalDocument(document, *command);
  }
  // Guards the other lookup outcomes: "failed" with a document attached is refused, so a document
  // in a result implies success.
  if (status != "succeeded" && !document.is_null())
    refuseCloudFiscal("Uncertain command cannot contain a successful invoice");
  return POSCloudFiscalCreateResult(fiscalCanonicalJson(answer, kCloudFiscalResultBudget));
}

QString POSCloudFiscalCreateResult::status() const {
  return cloudFiscalText(readFiscalJson(encoded_).at("status"));
}

// Null unless the status is "succeeded", so callers have to test for it.
nlohmann::ordered_json POSCloudFiscalCreateResult::document() const {
  Json document = fiscalMemberOrNull(readFiscalJson(encoded_), "document");
  if (!document.is_null() && !document.is_object())
    refuseCloudFiscal("Invalid cloud fiscal object");
  return document;
}

// Filled for a prepare result and empty for an issue or lookup, where decode required a null
// target.
std::optional<POSCloudFiscalCreateTarget> POSCloudFiscalCreateResult::target() const {
  const Json target = fiscalMemberOrNull(readFiscalJson(encoded_), "target");
  if (target.is_null()) return std::nullopt;
  if (!target.is_object()) refuseCloudFiscal("Invalid cloud fiscal object");
  return POSCloudFiscalCreateTarget::fromJson(target);
}

}  // namespace pos
