// The instant reader of the service's cancellation receipts.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

// A strict receipt instant held as a JSON string; PosFormatError "Original cancellation UTC
// calendar required" for any other value, a text of another form or a date or time that would
// roll over.
FiscalInstant originalCancellationReceiptUTC(const nlohmann::ordered_json& value);

}  // namespace pos
