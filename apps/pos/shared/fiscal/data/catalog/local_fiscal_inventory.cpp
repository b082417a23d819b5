// Signed stock for offline selling: one hold per allocation of a grant's verified catalogue,
// installed with the grant and consumed by catalogue orders and order mutations through one
// guarded update that can never take the consumed quantity past the granted one.
#include <QHash>
#include <QSet>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using InventoryArgs = std::vector<PosSqlValue>;

// Budget handed to the canonical encoder for a single allocation entry. The text it yields is
// stored with the hold and later compared character by character.
constexpr qint64 kInventoryEntryBudget = 8192;
// Bounds the granted quantity as well as each consumption, so the sums in the guarded update stay
// far inside 64 bits: the largest is 2147483647 + 2147483647 = 4294967294.
constexpr qint64 kInventoryMaxQuantity = 2147483647;
// A list of 256 entries is still accepted; one of 257 is refused as a whole.
constexpr size_t kInventoryMaxAllocations = 256;

// Shared by the installation and the catalogue consumption, so both report a lost hold in the same
// words. Mutations bring their own text.
constexpr const char* kInventoryMissingHoldText =
    "Missing inventory hold requires controlled recovery";

// For stored state or authority that disagrees with the signed grant; malformed values go through
// failInventoryFormat instead. Because it never returns, code after a failed check may rely on it,
// such as the dereference that follows the null test in consumeSignedInventory.
[[noreturn]] void failInventory(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

[[noreturn]] void failInventoryFormat(const char* message) {
  throw PosFormatError(QString::fromLatin1(message));
}

// What the decoded order values guarantee of a consumption; a quantity below 1 would move the
// consumed quantity down through the guarded update.
void requireInventoryConsumption(const LocalFiscalInventoryConsumption& consumption) {
  if (!isFiscalUlid(consumption.allocationNo) || consumption.quantity < 1 ||
      consumption.quantity > kInventoryMaxQuantity) {
    failInventoryFormat("Invalid native inventory consumption");
  }
}

}  // namespace

// Turns the catalogue's list into checked values, refusing the whole list on the first bad entry.
// No catalogue, or a catalogue without the member, means the grant signed no stock and gives an
// empty result. A member that is present must hold at least one entry, so an explicit null or an
// empty array is an error and not "no stock".
std::vector<SignedLocalInventoryAllocation> signedInventoryAllocations(
    const FiscalVerifiedGrant& grant, const std::optional<FiscalVerifiedCatalog>& catalog) {
  std::vector<SignedLocalInventoryAllocation> allocations;
  if (!catalog) return allocations;
  // The local copy has to outlive the loop, since `listed` is an iterator into it.
  const Json data = catalog->data();
  // For data that is no object the end iterator stands in for "not found", so both cases leave
  // through the same empty return.
  const auto listed = data.is_object() ? data.find("inventory_allocations") : data.end();
  if (listed == data.end()) return allocations;
  if (!listed->is_array() || listed->empty() || listed->size() > kInventoryMaxAllocations) {
    failInventoryFormat("Invalid verified inventory allocation list");
  }
  const std::string authorizationNo = fiscalUtf8(grant.authorization().authorizationNo());
  QSet<QString> seen;
  for (const Json& entry : *listed) {
    // A number of another JSON type becomes an empty text, which is no ULID, so the single
    // condition below refuses it together with the other malformed members.
    const Json number = fiscalMemberOrNull(entry, "allocation_no");
    const QString allocationNo =
        number.is_string() ? fiscalText(number.get_ref<const std::string&>()) : QString();
    const std::optional<qint64> granted =
        fiscalStrictInteger(fiscalMemberOrNull(entry, "granted_quantity"));
    // The entry must name this grant's own authorization, so stock signed for another grant cannot
    // be taken in through this catalogue. A granted quantity of 0 is refused as well.
    if (!entry.is_object() || !isFiscalUlid(allocationNo) ||
        !isFiscalTextMember(entry, "authorization_no", authorizationNo) || !granted ||
        *granted < 1 || *granted > kInventoryMaxQuantity) {
      failInventoryFormat("Invalid verified inventory allocation");
    }
    // The number is the key of the stored hold and of the lookup during consumption. Two entries
    // sharing it would compete for one row, so neither is preferred and the list fails.
    if (seen.contains(allocationNo)) failInventoryFormat("Duplicate verified inventory allocation");
    seen.insert(allocationNo);
    // The whole entry is encoded, including members not read here, so a change to any of them
    // shows up when the stored hold is compared.
    allocations.push_back(
        {allocationNo, *granted, fiscalCanonicalJson(entry, kInventoryEntryBudget)});
  }
  return allocations;
}

// Compares a stored hold with what the grant signed. The allocation number is not compared,
// because both callers have just selected the row by it. The consumed quantity may be anything
// from 0 to the granted one: with 10 granted, 0 and 10 pass while 11 and -1 fail.
void checkInventoryProjection(const POSOfflineInventoryAllocation& row, const QString& scopeKey,
                              const QString& authorizationNo,
                              const SignedLocalInventoryAllocation& allocation) {
  if (row.scopeKey != scopeKey || row.authorizationNo != authorizationNo ||
      row.allocationJson != allocation.originalJson ||
      row.grantedQuantity != allocation.grantedQuantity || row.consumedQuantity < 0 ||
      row.consumedQuantity > row.grantedQuantity) {
    failInventory("Original inventory hold requires controlled recovery");
  }
}

// Matches stored holds and signed allocations in both directions: first no hold of this grant may
// be absent from the list, then each listed allocation needs its hold. Running it again with all
// holds present changes nothing and keeps what they have consumed.
QCoro::Task<void> LocalFiscalInventory::installInventoryAllocations(
    FiscalVerifiedGrant grant, std::optional<FiscalVerifiedCatalog> catalog, bool insertAllowed,
    PosTransaction& transaction) {
  const QString scopeKey = grant.registration().scope().scopeKey();
  const QString authorizationNo = grant.authorization().authorizationNo();
  // Decoded before the database step, so a malformed list fails before this method has read or
  // written a row.
  std::vector<SignedLocalInventoryAllocation> allocations =
      signedInventoryAllocations(grant, catalog);
  std::function<void(PosSqlConnection&)> step = [scopeKey, authorizationNo, insertAllowed,
                                                 allocations](PosSqlConnection& c) {
    QSet<QString> signedNumbers;
    for (const SignedLocalInventoryAllocation& allocation : allocations) {
      signedNumbers.insert(allocation.allocationNo);
    }
    // With an empty signed list, any hold stored under this authorization fails here. This keeps
    // stock that the catalogue does not list from staying behind unnoticed.
    for (const POSOfflineInventoryAllocation& hold : c.selectRows<POSOfflineInventoryAllocation>(
             QStringLiteral("WHERE scope_key = ? AND authorization_no = ?"),
             InventoryArgs{scopeKey, authorizationNo})) {
      if (!signedNumbers.contains(hold.allocationNo)) {
        failInventory("Unknown inventory hold requires controlled recovery");
      }
    }
    for (const SignedLocalInventoryAllocation& allocation : allocations) {
      // Selected by number alone, without scope or authorization. A row with this number under
      // another grant is thus found and refused by the check, where a narrower query would miss it
      // and go on to the insert.
      const std::vector<POSOfflineInventoryAllocation> found =
          c.selectRows<POSOfflineInventoryAllocation>(QStringLiteral("WHERE allocation_no = ?"),
                                                      InventoryArgs{allocation.allocationNo});
      if (!found.empty()) {
        checkInventoryProjection(found.front(), scopeKey, authorizationNo, allocation);
        continue;
      }
      // A hold that should exist is not quietly recreated: the new row would no longer know what
      // had been consumed from the lost one.
      if (!insertAllowed) failInventory(kInventoryMissingHoldText);
      // The consumed quantity is left out of the column list, so a new hold starts from the
      // column's default.
      c.execute(QStringLiteral("INSERT INTO pos_offline_inventory_allocations (allocation_no, "
                               "scope_key, authorization_no, allocation_json, granted_quantity) "
                               "VALUES (?, ?, ?, ?, ?)"),
                InventoryArgs{allocation.allocationNo, scopeKey, authorizationNo,
                              allocation.originalJson, allocation.grantedQuantity});
    }
  };
  auto installing = transaction.run(std::move(step));
  co_await installing;
}

// Works through the consumptions in order, so two that name the same allocation add up, the second
// seeing the row the first left. An error in a later one does not take back the earlier ones here;
// that is left to the surrounding transaction.
QCoro::Task<void> LocalFiscalInventory::consumeSignedInventory(
    PosTransaction& transaction, FiscalVerifiedGrant grant,
    std::optional<FiscalVerifiedCatalog> catalog,
    std::vector<LocalFiscalInventoryConsumption> consumptions, InventoryConsumptionTexts texts) {
  const QString scopeKey = grant.registration().scope().scopeKey();
  const QString authorizationNo = grant.authorization().authorizationNo();
  std::vector<SignedLocalInventoryAllocation> allocations =
      signedInventoryAllocations(grant, catalog);
  std::function<void(PosSqlConnection&)> step = [scopeKey, authorizationNo, allocations,
                                                 consumptions, texts](PosSqlConnection& c) {
    // The pointers refer to elements of the captured vector, which the step must not change while
    // the map is in use.
    QHash<QString, const SignedLocalInventoryAllocation*> byNumber;
    for (const SignedLocalInventoryAllocation& allocation : allocations) {
      byNumber.insert(allocation.allocationNo, &allocation);
    }
    for (const LocalFiscalInventoryConsumption& consumption : consumptions) {
      requireInventoryConsumption(consumption);
      // QHash::value gives a null pointer for a number that is not in the map, which means this
      // grant's catalogue did not sign the allocation.
      const SignedLocalInventoryAllocation* allocation = byNumber.value(consumption.allocationNo);
      if (allocation == nullptr) failInventory(texts.unknownAllocation);
      const std::vector<POSOfflineInventoryAllocation> found =
          c.selectRows<POSOfflineInventoryAllocation>(QStringLiteral("WHERE allocation_no = ?"),
                                                      InventoryArgs{consumption.allocationNo});
      if (found.empty()) failInventory(texts.missingHold);
      checkInventoryProjection(found.front(), scopeKey, authorizationNo, *allocation);
      // The statement's own condition is what keeps the stock: the check above only names a
      // diverging hold.
      const int changed = c.execute(
          QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = "
                         "consumed_quantity + ? WHERE allocation_no = ? AND scope_key = ? AND "
                         "authorization_no = ? AND allocation_json = ? AND granted_quantity = ? "
                         "AND consumed_quantity <= granted_quantity - ?"),
          InventoryArgs{consumption.quantity, consumption.allocationNo, scopeKey, authorizationNo,
                        allocation->originalJson, allocation->grantedQuantity,
                        consumption.quantity});
      // The row count is the only sign that the condition failed; an UPDATE that matches nothing
      // raises no error by itself.
      if (changed != 1) failInventory(texts.exhausted);
    }
  };
  auto consuming = transaction.run(std::move(step));
  co_await consuming;
}

// Ties the order's claim to the grant before any stock moves: the current employee must be the
// grant's, and the catalogue hash in the claim must equal the one the grant commits to.
QCoro::Task<void> LocalFiscalInventory::consumeCatalogInventory(
    PosTransaction& transaction, LocalBusinessAuthority authority,
    LocalFiscalCatalogInventoryClaim claim) {
  const FiscalVerifiedGrant& grant = authority.grant;
  requireCurrentStaff(grant.staffNo());
  // A grant without a commitment yields a null value here, which the string test below refuses, so
  // a missing commitment cannot match an empty claim.
  const std::optional<Json> commitment = grant.catalogCommitment();
  const Json committed = commitment ? fiscalMemberOrNull(*commitment, "sha256") : Json();
  if (!authority.catalog || !committed.is_string() ||
      fiscalText(committed.get_ref<const std::string&>()) != claim.catalogSha256) {
    failInventory("Original inventory catalogue authority differs");
  }
  // The reference to the grant stays valid across the await because `authority` is a by-value
  // parameter kept in this coroutine's frame.
  auto consuming = consumeSignedInventory(
      transaction, grant, authority.catalog, std::move(claim.consumptions),
      {"Native inventory plan does not belong to this grant", kInventoryMissingHoldText,
       "Original terminal inventory allocation is exhausted"});
  co_await consuming;
}

// A mutation is bound by the fingerprint of its authorization and by its operation type, not by a
// catalogue hash.
QCoro::Task<void> LocalFiscalInventory::consumeMutationInventory(
    PosTransaction& transaction, LocalBusinessAuthority authority,
    LocalFiscalMutationInventoryClaim claim) {
  const FiscalVerifiedGrant& grant = authority.grant;
  requireCurrentStaff(grant.staffNo());
  if (claim.authorizationFingerprint != grant.authorization().fingerprint() ||
      !grant.businessCapabilities().contains(claim.operationType)) {
    failInventory("Original mutation inventory authority differs");
  }
  // The catalogue may be absent here. The signed list is then empty, so a claim without
  // consumptions succeeds and any consumption fails as belonging to another grant.
  auto consuming =
      consumeSignedInventory(transaction, grant, authority.catalog, std::move(claim.consumptions),
                             {"Mutation stock belongs to another original grant",
                              "Original mutation inventory hold is missing",
                              "Original mutation terminal inventory is exhausted"});
  co_await consuming;
}

}  // namespace pos
