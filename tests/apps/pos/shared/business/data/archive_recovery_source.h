// The options of a cash delivery recovery source over an archive world: its database, channel,
// core and clock, version "1.0.0", and no online scope; the session's reads are the caller's.
#pragma once

#include <memory>

#include "apps/pos/shared/business/application/cash_delivery_recovery_runtime_source.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/shared/business/data/cash_archive_world.h"

namespace pos::test {

inline CashDeliveryRecoveryRuntimeSource::Options archiveRecoveryOptions(ArchiveWorld& w,
                                                                         bool enabled) {
  CashDeliveryRecoveryRuntimeSource::Options o;
  o.session.onlineScope = [](const PosApiClient&) -> OriginalBusinessOnlineScope {
    throw PosStateError(QStringLiteral("unused"));
  };
  o.database = w.f.world().database;
  o.enabled = enabled;
  o.messenger = &w.messenger;
  o.appVersion = []() -> QCoro::Task<QString> { co_return QStringLiteral("1.0.0"); };
  o.core = w.f.world().core;
  o.clock = std::shared_ptr<FiscalClock>(w.f.world().core, &w.f.world().core->clock());
  return o;
}

}  // namespace pos::test
