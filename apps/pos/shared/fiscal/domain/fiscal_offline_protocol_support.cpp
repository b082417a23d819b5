#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void failOfflineProtocolDeclaration() {
  throw PosFormatError(QStringLiteral("Invalid signed offline protocol declaration"));
}

template <std::size_t N>
FiscalOfflineProtocolSupport offlineProtocolDeclarationOf(
    const std::array<QLatin1String, N>& tags) {
  Json list = Json::array();
  for (QLatin1String tag : tags) list.push_back(std::string(tag.data(), tag.size()));
  return FiscalOfflineProtocolSupport::fromJson(Json{{"version", 1}, {"protocols", list}});
}

}  // namespace

FiscalOfflineProtocolSupport FiscalOfflineProtocolSupport::fromJson(const Json& value) {
  const PosAcceptedNote acceptedInput("FiscalOfflineProtocolSupport.fromJson", value);
  if (!value.is_object() || value.size() != 2) failOfflineProtocolDeclaration();
  const auto version = value.find("version");
  const auto protocols = value.find("protocols");
  if (version == value.end() || protocols == value.end()) failOfflineProtocolDeclaration();
  if (!version->is_number_integer() || *version != 1) failOfflineProtocolDeclaration();
  if (!protocols->is_array() || protocols->empty() ||
      protocols->size() > kFiscalOfflineProtocolHeaders.size()) {
    failOfflineProtocolDeclaration();
  }
  QStringList tags;
  for (const Json& entry : *protocols) {
    if (!entry.is_string()) failOfflineProtocolDeclaration();
    const QString tag = fiscalText(entry.get_ref<const std::string&>());
    if (!confirmationHeader(tag) || (!tags.isEmpty() && !(tags.last() < tag))) {
      failOfflineProtocolDeclaration();
    }
    tags.append(tag);
  }
  return FiscalOfflineProtocolSupport(std::move(tags));
}

FiscalOfflineProtocolSupport FiscalOfflineProtocolSupport::current() {
  static const FiscalOfflineProtocolSupport declaration =
      offlineProtocolDeclarationOf(kFiscalCurrentOfflineProtocols);
  return declaration;
}

FiscalOfflineProtocolSupport FiscalOfflineProtocolSupport::withPrepaymentRounding() {
  static const FiscalOfflineProtocolSupport declaration =
      offlineProtocolDeclarationOf(kFiscalAllOfflineProtocols);
  return declaration;
}

std::optional<QLatin1String> FiscalOfflineProtocolSupport::confirmationHeader(const QString& tag) {
  return fiscalOfflineProtocolHeader(tag);
}

Json FiscalOfflineProtocolSupport::toJson() const {
  Json list = Json::array();
  for (const QString& tag : protocols_) list.push_back(fiscalUtf8(tag));
  return Json{{"version", 1}, {"protocols", std::move(list)}};
}

bool FiscalOfflineProtocolSupport::contains(const QString& tag) const {
  return confirmationHeader(tag).has_value() && protocols_.contains(tag);
}

bool FiscalOfflineProtocolSupport::matches(
    const std::optional<FiscalOfflineProtocolSupport>& other) const {
  return other && other->protocols_ == protocols_;
}

bool FiscalOfflineProtocolSupport::hasCompleteLegacyCashBase() const {
  static constexpr std::array<QLatin1String, 5> kWithAdjustment{
      kOfflineCashFinalPrepaymentV1, kOfflineCashPrepaymentRefundV1, kOfflineCashPrepaymentV1,
      kOfflineCashRefundV2, kOfflinePrepaidConsumptionAdjustmentV2};
  return fiscalTagsAre(protocols_, kFiscalCurrentOfflineProtocols) ||
         fiscalTagsAre(protocols_, kWithAdjustment);
}

bool FiscalOfflineProtocolSupport::hasCompleteCashConsumers() const {
  return hasCompleteLegacyCashBase() || fiscalTagsAre(protocols_, kFiscalAllOfflineProtocols);
}

}  // namespace pos
