// The catalogue context, the catalogue verification request and the verified catalogue (the
// order the core priced from it is in fiscal_catalog_order_draft.h).
#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"

namespace pos {

inline constexpr qint64 kFiscalCatalogMaxBytes = 262144;

// Order type, language code, area and rule version of the catalogue an authorization asks for.
// The constructor checks nothing; validate does.
class FiscalCatalogContext final : public FiscalCatalogContextValue {
 public:
  // areaId 0: no area; ruleVersion 0: none.
  FiscalCatalogContext(QString orderType, QString langCode, qint64 areaId = 0,
                       qint64 ruleVersion = 0);

  // A stored context: an object of order_type and lang_code (texts) and, when present,
  // area_id (an integer) and rule_version (the integer 2); no other key and no null, else
  // PosFormatError "Invalid saved fiscal menu selection". Then validate.
  static FiscalCatalogContext fromJson(const nlohmann::ordered_json& value);

  // PosFormatError "Invalid original fiscal menu selection" unless the rule version is 0 or 2,
  // the order type dine_in, takeaway or delivery, the language code [a-z]{2,3} with an optional
  // -[A-Za-z0-9]{2,8}, and the area within 0..2^53 - 1 and 0 unless dine_in.
  void validate() const override;
  // Validates; then order_type, lang_code, area_id unless 0, rule_version unless 0.
  nlohmann::ordered_json toJson() const override;

  const QString& orderType() const { return orderType_; }
  const QString& langCode() const { return langCode_; }
  qint64 areaId() const { return areaId_; }
  qint64 ruleVersion() const { return ruleVersion_; }

  friend bool operator==(const FiscalCatalogContext& a, const FiscalCatalogContext& b) {
    return a.orderType_ == b.orderType_ && a.langCode_ == b.langCode_ && a.areaId_ == b.areaId_ &&
           a.ruleVersion_ == b.ruleVersion_;
  }

 private:
  QString orderType_;
  QString langCode_;
  qint64 areaId_;
  qint64 ruleVersion_;
};

size_t qHash(const FiscalCatalogContext& context, size_t seed = 0) noexcept;

// The catalogue verification request: the context validated, the catalogue within 262144 UTF-8
// bytes (PosFormatError "Original fiscal menu exceeds bounds"), the grant request; written as
// {catalog_json, grant, context} in that order, the grant's keys as its canonical text has them
// and the context's as toJson writes them.
QString encodeFiscalCatalogVerification(const QString& catalogJson, const QString& envelope,
                                        const nlohmann::ordered_json& trustedKeys,
                                        const FiscalGrantExpectation& expectation,
                                        const FiscalCatalogContext& context);

// A catalogue the core verified: its text exactly as received, the grant it belongs to and the
// context it was asked for.
class FiscalVerifiedCatalog {
 public:
  // PosFormatError "Invalid verified fiscal menu response" when the grant commits to no
  // catalogue or the text is not an object of exactly version, scope, context,
  // confirmed_at_utc, valid_until_utc and data; then, at the first difference from the grant
  // and the context, "Original fiscal menu response mismatch". The scope's and the context's
  // own decoders raise their errors as they are.
  static FiscalVerifiedCatalog fromCore(const QString& catalogJson,
                                        const FiscalVerifiedGrant& grant,
                                        const FiscalCatalogContext& context);

  const QString& catalogJson() const { return catalogJson_; }
  const FiscalVerifiedGrant& grant() const { return grant_; }
  const FiscalCatalogContext& context() const { return context_; }
  // A fresh copy of the catalogue's data object, from which the cashier builds its menu.
  nlohmann::ordered_json data() const;

 private:
  FiscalVerifiedCatalog(QString catalogJson, FiscalVerifiedGrant grant,
                        FiscalCatalogContext context)
      : catalogJson_(std::move(catalogJson)),
        grant_(std::move(grant)),
        context_(std::move(context)) {}

  QString catalogJson_;
  FiscalVerifiedGrant grant_;
  FiscalCatalogContext context_;
};

}  // namespace pos

template <>
struct std::hash<pos::FiscalCatalogContext> {
  size_t operator()(const pos::FiscalCatalogContext& context) const noexcept {
    return pos::qHash(context);
  }
};
