/*
 * Keeps refund proofs in an object attached to the database, so that code running on one
 * transaction can share them. A scope object opens the proofs and counts its nesting, and lookups
 * get them only while a scope is held and the transaction passed in is open. Entries are keyed by
 * scope and name, and a changed source empties its own entry.
 */
#include "apps/pos/shared/business/data/prepayment/original_refund_proofs.h"

#include <QChar>
#include <utility>

namespace pos {
namespace {

bool sameRefundProofSource(const OriginalCashPrepaymentRefundSource& one,
                           const OriginalCashPrepaymentRefundSource& other) {
  return one.payment() == other.payment() && one.operation() == other.operation() &&
         one.record() == other.record() && one.snapshot() == other.snapshot() &&
         one.sourceContentSha256() == other.sourceContentSha256() &&
         one.authorizationNo() == other.authorizationNo();
}

// The act's proofs while its transaction is the open one; a transaction that ended without
// closing them leaves nothing usable.
OriginalRefundProofs& refundProofsOf(POSLocalDatabase& database) {
  OriginalRefundProofs& proofs = database.attachment<OriginalRefundProofs>();
  // A count left above zero by an ended transaction would otherwise make its old proofs look
  // active to the next one.
  if (proofs.scopes > 0 && (!proofs.transaction || !proofs.transaction->isOpen())) {
    proofs = OriginalRefundProofs();
  }
  return proofs;
}

}  // namespace

QString originalRefundProofKey(const QString& scopeKey, const QString& name) {
  // The separator keeps pairs apart that would join alike: "a" with "bc" and "ab" with "c" would
  // both give "abc".
  return scopeKey + QChar(0x1f) + name;
}

OriginalRefundProofs::Refunds& OriginalRefundProofs::refundsOf(
    const QString& scopeKey, const OriginalCashPrepaymentRefundSource& source) {
  Refunds& kept = refunds[originalRefundProofKey(scopeKey, source.operation().operationKey)];
  if (!kept.source || !sameRefundProofSource(*kept.source, source)) {
    kept.source.emplace(source);
    // Each proof was planned against the earlier source, so none carries over to a different one.
    kept.proven.clear();
  }
  return kept;
}

OriginalRefundProofs* activeRefundProofs(POSLocalDatabase& database,
                                         const PosTransaction* transaction) {
  // Only one transaction is open on a database at a time: an open one is the act's.
  if (!transaction || !transaction->isOpen()) return nullptr;
  OriginalRefundProofs& proofs = refundProofsOf(database);
  return proofs.scopes > 0 ? &proofs : nullptr;
}

OriginalRefundProofScope::OriginalRefundProofScope(POSLocalDatabase& database,
                                                   const PosTransaction& transaction)
    : database_(&database) {
  OriginalRefundProofs& proofs = refundProofsOf(database);
  if (proofs.scopes == 0) proofs.transaction.emplace(transaction);
  ++proofs.scopes;
}

OriginalRefundProofScope::~OriginalRefundProofScope() {
  OriginalRefundProofs& proofs = database_->attachment<OriginalRefundProofs>();
  // With two nested scopes the inner end takes the count from 2 to 1 and keeps the proofs; the
  // outer end clears everything.
  if (proofs.scopes > 1) {
    --proofs.scopes;
    return;
  }
  proofs = OriginalRefundProofs();
}

}  // namespace pos
