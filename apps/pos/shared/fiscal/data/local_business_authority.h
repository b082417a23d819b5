// The authority under which one original business act is performed: the local fiscal
// repository builds it for a business transaction and hands it to the transaction's body.
#pragma once

#include <QtGlobal>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"

namespace pos {

struct LocalBusinessAuthority {
  FiscalVerifiedGrant grant;
  FiscalInstant occurredAt;  // trusted, UTC
  FiscalIssueTimeValues issueTime;
  std::optional<FiscalVerifiedCatalog> catalog;  // none when the grant commits to no catalogue
  // The fiscal clock's elapsed milliseconds; preparing a catalogue order moves it on.
  qint64 elapsedMillis = 0;
};

}  // namespace pos
