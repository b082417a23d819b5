// The service's final receipt of an uploaded shift opening or closing. It keeps the canonical text
// of the accepted answer and is read back from storage only when that text comes out unchanged.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

class OfflineOriginalShiftReceipt {
 public:
  // Checked in a fixed order; the first failing check decides (PosFormatErrors of the receipt,
  // the scope's and the references' state errors).
  static OfflineOriginalShiftReceipt fromResponse(const nlohmann::ordered_json& answer);
  // PosFormatError "Invalid saved original shift receipt" for a stored JSON text that is not an
  // object, "Original shift receipt is not canonical" for one that is not the canonical text of an
  // accepted answer.
  static OfflineOriginalShiftReceipt fromStored(const QString& stored);

  const QString& canonicalJson() const { return form_.canonicalJson(); }
  // The accepted answer, decoded afresh.
  nlohmann::ordered_json values() const;

 private:
  explicit OfflineOriginalShiftReceipt(const nlohmann::ordered_json& accepted);
  OriginalCanonicalForm form_;
};

}  // namespace pos
