// Makes fiscal values whose own decoders and builders have not landed yet, for the tests and
// the fiscal core double only. The product never defines this class.
#pragma once

#include <QString>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_record_snapshot.h"

namespace pos {

class FiscalKeptTextAccess {
 public:
  template <typename T>
  static T make(QString encoded) {
    return T(std::move(encoded));
  }
  // A value kept as parts rather than one text.
  template <typename T, typename... Parts>
  static T build(Parts&&... parts) {
    return T(std::forward<Parts>(parts)...);
  }

  static FiscalRecordSnapshot recordSnapshot(FiscalCoreEnvironment environment,
                                             QString issuedDateSnapshot, QString documentNumberText,
                                             QString encoded) {
    return FiscalRecordSnapshot(FiscalCoreOperation::issue, environment,
                                std::move(issuedDateSnapshot), std::move(documentNumberText),
                                std::move(encoded));
  }
};

}  // namespace pos
