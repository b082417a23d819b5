// The service's final receipt of an order's ready or pickup step. It keeps the canonical text of
// the accepted answer and is read back from storage only when that text comes out unchanged.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

class OfflineOriginalFulfillmentReceipt {
 public:
  // Checked in a fixed order; the first failing check decides.
  static OfflineOriginalFulfillmentReceipt fromResponse(const nlohmann::ordered_json& answer);
  // PosFormatError "Invalid saved fulfillment receipt" or "Original fulfillment receipt is not
  // canonical".
  static OfflineOriginalFulfillmentReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  nlohmann::ordered_json values() const;

 private:
  explicit OfflineOriginalFulfillmentReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

}  // namespace pos
