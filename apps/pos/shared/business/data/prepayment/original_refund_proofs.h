// Advance refunds proven while one read-only act (an order view) runs on its transaction. Each
// refund of an advance is planned by the core against every refund before it, and one view reaches
// the same refunds many times (the quote's history, each delivery's check, the sync states): what
// was proven once is handed back for the rest of the act instead of being proven again. Nothing
// is kept past the act, and only for a caller inside its transaction: at most one transaction is
// open on a database at a time, and the act writes nothing, so the rows a proof rests on are the
// ones every later reader of that transaction sees, and the answer is the one proving it again
// would give.
#pragma once

#include <QString>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"

namespace pos {

struct OriginalRefundProofs {
  // One refund of an advance proven against the ones before it, and how the core counts it for
  // the next plan.
  struct Proven {
    POSBusinessOperation operation;
    POSBusinessRefund refund;
    nlohmann::ordered_json previous;
  };
  // The refunds of one advance proven so far, from the first in journal order without a gap.
  struct Refunds {
    std::optional<OriginalCashPrepaymentRefundSource> source;
    std::vector<Proven> proven;
  };

  int scopes = 0;
  std::optional<PosTransaction> transaction;
  std::map<QString, OriginalCashPrepaymentRefundSource> sources;  // by scope and payment number
  std::map<QString, Refunds> refunds;                             // by scope and advance key

  // The refunds proven of exactly `source`; a source proven otherwise starts them again.
  Refunds& refundsOf(const QString& scopeKey, const OriginalCashPrepaymentRefundSource& source);
};

// The proofs of the act whose transaction `transaction` is; none outside such an act.
OriginalRefundProofs* activeRefundProofs(POSLocalDatabase& database,
                                         const PosTransaction* transaction);

// Opens the proofs for the act running on `transaction` (an act inside one that holds them
// shares them) and drops them when the outermost act ends.
class OriginalRefundProofScope {
 public:
  OriginalRefundProofScope(POSLocalDatabase& database, const PosTransaction& transaction);
  ~OriginalRefundProofScope();
  OriginalRefundProofScope(const OriginalRefundProofScope&) = delete;
  OriginalRefundProofScope& operator=(const OriginalRefundProofScope&) = delete;

 private:
  POSLocalDatabase* database_;
};

// The key of one advance's proofs within a scope.
QString originalRefundProofKey(const QString& scopeKey, const QString& name);

}  // namespace pos
