// The fiscal core double's grants and catalogues: the test envelopes of
// tools/service_double/fiscal_test_envelopes.h verified as the core verifies signed ones, and the
// catalogue echo of verifyOfflineCatalog.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "apps/pos/shared/fiscal/domain/cash_delivery_recovery_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

// The grant of a test envelope as the core hands it back, without checking key or expectation;
// the business capabilities, pricing policy and offline protocols go through the terminal's own
// decoders. A text that is no grant envelope fails loudly.
FiscalVerifiedGrant fiscalDoubleGrantOf(const QString& envelope);
CashDeliveryRecoveryGrant fiscalDoubleCashRecoveryGrantOf(const QString& envelope);

// verifyOfflineGrant's generator: the request built as the terminal builds it for the core
// (encodeFiscalGrantVerification, whose errors come first), then read as the core reads it: the
// grant when a trusted key carries its key_id and it answers the expected scope, staff number,
// nonce, boot count and elapsed milliseconds; else `refusal`.
FiscalVerifiedGrant verifiedFiscalDoubleGrant(const QString& envelope,
                                              const nlohmann::ordered_json& trustedKeys,
                                              const FiscalGrantExpectation& expectation,
                                              const FiscalScriptedFailure& refusal);
// verifyCashDeliveryRecoveryGrant's generator: the grant when a trusted key carries its key_id,
// else `refusal`. The expectation is the caller's to check.
CashDeliveryRecoveryGrant verifiedFiscalDoubleCashRecoveryGrant(
    const QString& envelope, const nlohmann::ordered_json& trustedKeys,
    const FiscalScriptedFailure& refusal);

// The catalogue a catalogue request carries, as the core hands it back; `change`, when set,
// alters it first.
QByteArray fiscalDoubleCatalogEcho(const QString& snapshot,
                                   const std::function<std::string(std::string)>& change);

}  // namespace pos::test
