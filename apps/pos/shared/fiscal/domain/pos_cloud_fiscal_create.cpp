#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kCloudFiscalCommandKeyMaxUnits = 128;

constexpr std::array<std::string_view, 8> kCloudFiscalTargetKeys{
    "source_type", "source_id",    "currency",    "total_minor",
    "tax_minor",   "country_code", "environment", "target_sha256"};

Json keptCloudTarget(const QString& encoded) { return readFiscalJson(encoded); }

}  // namespace

void POSCloudFiscalCreateChecks::key(const QString& key) {
  bool usable =
      !key.isEmpty() && key.size() <= kCloudFiscalCommandKeyMaxUnits && posTrim(key) == key;
  for (const QChar c : key) usable = usable && c.unicode() > 0x20 && c.unicode() != 0x7F;
  if (!usable) throw PosFormatError(QStringLiteral("Invalid original fiscal command key"));
}

void POSCloudFiscalCreateChecks::source(const nlohmann::ordered_json& sourceType,
                                        const nlohmann::ordered_json& sourceId) {
  const bool type =
      sourceType.is_string() && (sourceType == "order" || sourceType == "settlement_bill");
  if (!type || !isFiscalIntegerWithin(sourceId, 1, kFiscalMaxCounter))
    throw PosFormatError(QStringLiteral("Invalid authenticated fiscal source locator"));
}

bool POSCloudFiscalCreateChecks::sha(const nlohmann::ordered_json& value) {
  return value.is_string() && isFiscalFingerprint(fiscalText(value.get_ref<const std::string&>()));
}

void POSCloudFiscalCreateChecks::exact(const nlohmann::ordered_json& object,
                                       std::span<const std::string_view> keys) {
  bool exact = object.is_object() && object.size() == keys.size();
  for (auto it = object.begin(); exact && it != object.end(); ++it)
    exact = std::find(keys.begin(), keys.end(), it.key()) != keys.end();
  if (!exact) throw PosFormatError(QStringLiteral("Invalid cloud fiscal fields"));
}

POSCloudFiscalCreateTarget POSCloudFiscalCreateTarget::fromJson(
    const nlohmann::ordered_json& object) {
  POSCloudFiscalCreateChecks::exact(object, kCloudFiscalTargetKeys);
  POSCloudFiscalCreateChecks::source(object.at("source_type"), object.at("source_id"));
  const Json& total = object.at("total_minor");
  const Json& tax = object.at("tax_minor");
  const bool supported = isFiscalTextMember(object, "currency", "EUR") &&
                         isFiscalTextMember(object, "country_code", "ES") &&
                         isFiscalTextMember(object, "environment", "test") &&
                         isFiscalIntegerWithin(total, 1, kFiscalMaxCounter) &&
                         isFiscalIntegerWithin(tax, 0, kFiscalMaxCounter) &&
                         *fiscalStrictInteger(tax) <= *fiscalStrictInteger(total) &&
                         POSCloudFiscalCreateChecks::sha(object.at("target_sha256"));
  if (!supported) throw PosFormatError(QStringLiteral("Unsupported cloud fiscal TEST target"));
  return POSCloudFiscalCreateTarget(fiscalCanonicalJson(object));
}

nlohmann::ordered_json POSCloudFiscalCreateTarget::toJson() const {
  return keptCloudTarget(encoded_);
}

QString POSCloudFiscalCreateTarget::sourceType() const {
  return fiscalText(keptCloudTarget(encoded_).at("source_type").get_ref<const std::string&>());
}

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

QString POSCloudFiscalCreateScope::key() const { return fiscalSnapshotFingerprint(toJson()); }

}  // namespace pos
