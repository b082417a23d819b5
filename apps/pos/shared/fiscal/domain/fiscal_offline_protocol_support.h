// Which offline protocols of the cash acts an installation may use: the request asks for them,
// the signed grant admits them, the native implementation supports them and the service confirms
// each in its own response header. The declarations must agree every time.
#pragma once

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"

namespace pos {

// One to six of the known tags, sorted by code units, none twice.
class FiscalOfflineProtocolSupport final : public FiscalOfflineProtocolSupportValue {
 public:
  // Exactly {"version": 1, "protocols": [...]} with the list as above; anything else is a
  // PosFormatError "Invalid signed offline protocol declaration".
  static FiscalOfflineProtocolSupport fromJson(const nlohmann::ordered_json& value);
  // The cash base: the four cash tags.
  static FiscalOfflineProtocolSupport current();
  // All six tags.
  static FiscalOfflineProtocolSupport withPrepaymentRounding();

  // The header in which the service confirms a known tag; none for any other text.
  static std::optional<QLatin1String> confirmationHeader(const QString& tag);

  const QStringList& protocols() const { return protocols_; }
  QStringList tags() const override { return protocols_; }
  // {"version", "protocols"}.
  nlohmann::ordered_json toJson() const override;

  // A known tag in the list; an unknown text is never contained.
  bool contains(const QString& tag) const;
  // The other is present and lists the same tags.
  bool matches(const std::optional<FiscalOfflineProtocolSupport>& other) const;
  // The four cash tags alone, or with the prepaid consumption adjustment.
  bool hasCompleteLegacyCashBase() const;
  // A complete legacy cash base, or all six tags.
  bool hasCompleteCashConsumers() const override;

  friend bool operator==(const FiscalOfflineProtocolSupport& a,
                         const FiscalOfflineProtocolSupport& b) {
    return a.protocols_ == b.protocols_;
  }

 private:
  explicit FiscalOfflineProtocolSupport(QStringList protocols) : protocols_(std::move(protocols)) {}
  QStringList protocols_;
};

}  // namespace pos
