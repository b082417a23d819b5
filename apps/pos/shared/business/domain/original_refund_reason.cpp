#include "apps/pos/shared/business/domain/original_refund_reason.h"

#include <algorithm>

#include "apps/pos/shared/business/domain/original_record_rules.h"

namespace pos {

bool isOriginalRefundReason(const QString& reason) {
  if (!isTrimmedText(reason) ||
      textLength(reason, OriginalTextUnit::utf8Bytes) > kOriginalRefundReasonMaxBytes) {
    return false;
  }
  // A control character would reach the printer and the service's document as a command.
  return std::none_of(reason.begin(), reason.end(), [](QChar c) {
    const char16_t unit = c.unicode();
    return unit <= 0x1f || (unit >= 0x7f && unit <= 0x9f);
  });
}

}  // namespace pos
