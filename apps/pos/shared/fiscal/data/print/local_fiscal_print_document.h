// The customer receipt of one locally issued fiscal record, as the structured print document
// an 80 mm printer renders. The record is printed only once the fiscal core has prepared it
// again to exactly what is stored.
#pragma once

#include <QCoroTask>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

// Prepares a stored prepayment rounding record for printing (the repository's
// preparePrepaymentRoundingOriginalPrint for the record's key).
using LocalFiscalRoundingPreparer = std::function<QCoro::Task<FiscalPreparedRecord>()>;

// {schema_version 1, kind "fiscal_receipt", paper_width_mm 80, locale "es", blocks}: the
// receipt of a verified record, its texts and amounts Spanish whatever the terminal's language.
// `copy` marks an operator copy. A record that is not a printable issue of this scope, or that
// the core (the rounding preparer for a rounding credit) no longer prepares to the stored hash,
// XML, number and date, is refused with a PosStateError before any block exists; the core's own
// failures pass through.
QCoro::Task<nlohmann::ordered_json> localFiscalPrintDocument(
    POSFiscalRecord record, FiscalConsumerImplementation implementation, bool copy,
    LocalFiscalRoundingPreparer roundingPreparer, LocalFiscalScope scope,
    std::shared_ptr<FiscalCoreService> core);

}  // namespace pos
