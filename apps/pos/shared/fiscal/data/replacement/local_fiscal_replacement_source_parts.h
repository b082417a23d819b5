// What the cash and the cloud invoice replacement sources both take from the stored authority:
// the grant envelope an offline_authorization object carries, and the expectations a grant is
// verified against again. Defined beside the cash sources.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// The envelope text inside a document's offline_authorization object; empty when it holds none.
QString fiscalOfflineAuthorizationEnvelope(const nlohmann::ordered_json& document);

// The expectation of the installation's current grant: the employee's, under the grant's nonce,
// at the boot count and elapsed time the installation anchors.
FiscalGrantExpectation fiscalInstalledGrantExpectation(const LocalFiscalScope& scope,
                                                       const QString& staffNo,
                                                       const FiscalVerifiedGrant& grant,
                                                       const POSFiscalInstallation& installation);

// The expectation of a grant an operation was recorded under: its own employee, nonce and
// authorization clock.
FiscalGrantExpectation fiscalRecordedGrantExpectation(const LocalFiscalScope& scope,
                                                      const FiscalVerifiedGrant& grant);

}  // namespace pos
