/*
 * Reads one JSON value as a receipt instant; a value that is no string leaves the optional empty,
 * so it ends in the same error as a text that cannot be read.
 */
#include "apps/pos/shared/fiscal/domain/original_cancellation_receipt_utc.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

FiscalInstant originalCancellationReceiptUTC(const nlohmann::ordered_json& value) {
  std::optional<FiscalInstant> instant;
  if (value.is_string()) {
    instant = readFiscalReceiptInstant(fiscalText(value.get_ref<const std::string&>()));
  }
  if (!instant) throw PosFormatError(QStringLiteral("Original cancellation UTC calendar required"));
  return *instant;
}

}  // namespace pos
