// The business seal of an authorization: the walk over the journal prefix that the core folds
// into its digest (reading only, and proving it), the seal stored once and re-derived on every
// later read, and the service's two receipts kept once beside it.
#include <QHash>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using SealJson = nlohmann::ordered_json;
using SealArgs = std::vector<PosSqlValue>;

// Budget for the canonical text of envelopes, authority keys and scopes; a whole row body takes
// its limit from originalBusinessPayloadLimit instead.
constexpr qint64 kSealDefaultBudget = 65536;
// Rows read and folded per step of the walk. With operation sequences 1 to 600 the pages end at
// 256, 512 and 600, and a fourth, empty page ends the loop.
constexpr int kSealPageRows = 256;

// Marked noreturn so that callers may go straight on after a failed check, as businessSealPrefix
// does when it dereferences a pool entry after comparing it with the end.
[[noreturn]] void failSeal(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

[[noreturn]] void failSealPrefix() { failSeal("Original business operation prefix was changed"); }

// The grants of one walk by authority key.
using SealAuthorityArchive = std::map<QString, FiscalVerifiedGrant>;

// The authority key of an archived request: {envelope, nonce, staff_no}, canonical.
QString sealAuthorityKey(const POSFiscalAuthorizationRequest& row, const QString& nonce) {
  // The envelope goes in as a string that holds its canonical JSON, not as a nested object. The
  // finished text must equal the canonical form of a row's offline_authorization, because
  // sealRowGrant looks the grant up by that text; a change of shape here makes the lookups miss.
  const SealJson key{
      {"envelope", fiscalCanonicalJsonUtf8(readFiscalJson(row.envelope.value_or(QString())),
                                           kSealDefaultBudget)},
      {"nonce", fiscalUtf8(nonce)},
      {"staff_no", fiscalUtf8(row.staffNo)}};
  return fiscalCanonicalJson(key, kSealDefaultBudget);
}

// Milliseconds since the epoch, rounded down.
qint64 sealFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  // Integer division in C++ rounds toward zero, so negative instants need their own branch. For
  // example, -1 gives -(1000 / 1000) = -1, -1000 gives -(1999 / 1000) = -1 and -1001 gives -(2000
  // / 1000) = -2.
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

bool isSealText(const SealJson& object, const char* key, const QString& expected) {
  return isFiscalTextMember(object, key, fiscalUtf8(expected));
}

// A journal row once its body is exactly its canonical self and agrees with its row, its scope
// and its predecessor; the canonical text in UTF-8.
struct SealCheckedRow {
  SealJson body;
  std::string canonical;
};

// `payload`, when the row was read with it, holds the body's bytes (the row's own text is empty);
// they are read and compared as they lie.
SealCheckedRow checkSealRowBody(const POSBusinessOperation& row, const QByteArray* payload,
                                const std::string& scopeJson,
                                const std::optional<QString>& previousKey) {
  SealCheckedRow checked;
  try {
    // The bytes are parsed through a view, without a QString in between. Text that is not JSON
    // counts as a changed prefix, so the parser's own error does not reach the caller.
    checked.body =
        payload ? readFiscalJson(std::string_view(payload->constData(), size_t(payload->size())))
                : readFiscalJson(row.payloadJson);
  } catch (const PosFormatError&) {
    failSealPrefix();
  }
  const SealJson& body = checked.body;
  if (!body.is_object()) failSealPrefix();
  // The limit depends on the operation type and the facts, so it has to be worked out after
  // parsing and before the body is made canonical.
  const qint64 budget =
      originalBusinessPayloadLimit(row.operationType, fiscalMemberOrNull(body, "facts"));
  try {
    checked.canonical = fiscalCanonicalJsonUtf8(body, budget);
  } catch (const PosStateError& failure) {
    // A body over its budget keeps its own message; any other state error from the canonical form
    // is reported as a changed prefix. The match is on the message text, so rewording that message
    // elsewhere would merge the two cases.
    if (failure.message() == QLatin1String("Fiscal snapshot exceeds budget")) throw;
    failSealPrefix();
  }
  const std::string_view canonical(checked.canonical);
  // The stored text must match its canonical form exactly. A body that parses to the same values
  // but is written differently fails here, which lets the canonical text stand for the stored one
  // when it is hashed later.
  if (payload
          ? canonical != std::string_view(payload->constData(), size_t(payload->size()))
          : QString::fromUtf8(canonical.data(), qsizetype(canonical.size())) != row.payloadJson) {
    failSealPrefix();
  }
  std::string bodyScope;
  try {
    bodyScope = fiscalCanonicalJsonUtf8(fiscalMemberOrNull(body, "scope"), kSealDefaultBudget);
  } catch (const PosStateError& failure) {
    if (failure.message() == QLatin1String("Fiscal snapshot exceeds budget")) throw;
    failSealPrefix();
  }
  // The rows form a chain: each body names the key of the row before it. The first row has no
  // predecessor and must say so with an explicit null; leaving the member out fails, hence the
  // test with contains.
  const SealJson previous = fiscalMemberOrNull(body, "previous_operation_key");
  const bool previousFits = previousKey
                                ? isSealText(body, "previous_operation_key", *previousKey)
                                : body.contains("previous_operation_key") && previous.is_null();
  // Besides tying the body to its row, this settles the types that later steps rely on: facts and
  // offline_authorization are objects and occurred_at_utc is a string, so sealRowGrant and the
  // walk can use at() and get_ref without testing again.
  if (fiscalStrictInteger(fiscalMemberOrNull(body, "version")) != 1 || bodyScope != scopeJson ||
      !isSealText(body, "operation_key", row.operationKey) ||
      fiscalStrictInteger(fiscalMemberOrNull(body, "operation_sequence")) !=
          row.operationSequence ||
      !isSealText(body, "operation_type", row.operationType) ||
      !isSealText(body, "staff_no", row.staffNo) ||
      !isSealText(body, "request_fingerprint", row.requestFingerprint) || !previousFits ||
      !fiscalMemberOrNull(body, "facts").is_object() ||
      !fiscalMemberOrNull(body, "offline_authorization").is_object() ||
      !fiscalMemberOrNull(body, "occurred_at_utc").is_string()) {
    failSealPrefix();
  }
  return checked;
}

// The grant the row names, once its instant is the row's and lies in the grant's window.
const FiscalVerifiedGrant& sealRowGrant(const SealJson& body, const POSBusinessOperation& row,
                                        const SealAuthorityArchive& archive) {
  const auto fail = [] { failSeal("Original business authority or operation instant differs"); };
  // The lookup succeeds for authorities that the walk has already verified and put in the archive;
  // a row that names another one is refused.
  const auto found =
      archive.find(fiscalCanonicalJson(body.at("offline_authorization"), kSealDefaultBudget));
  if (found == archive.end()) fail();
  const FiscalVerifiedGrant& grant = found->second;
  const std::optional<FiscalInstant> at =
      readFiscalZonedInstant(fiscalText(body.at("occurred_at_utc").get_ref<const std::string&>()));
  // The row keeps milliseconds while the body's text may be finer, so the body's instant is
  // rounded down before comparing: 1700000000123456 microseconds must stand beside 1700000000123
  // in the row.
  if (!at || sealFloorMillis(*at) != row.occurredAtMillis) fail();
  const LocalFiscalAuthorization& authorization = grant.authorization();
  const qint64 micros = at->microsecondsSinceEpoch();
  // The window includes its start and excludes its end, and is tested in microseconds rather than
  // on the row's rounded value. With an end at 5000000 microseconds, 4999999 passes and 5000000
  // fails.
  if (micros < authorization.confirmedAt().microsecondsSinceEpoch() ||
      micros >= authorization.validUntil().microsecondsSinceEpoch() ||
      !isSealText(body, "authorization_fingerprint", authorization.fingerprint()) ||
      grant.staffNo() != row.staffNo) {
    fail();
  }
  // The reference points into the caller's archive, so the archive must outlive its use. The walk
  // fills the map before it reads the first row and leaves it unchanged afterwards.
  return grant;
}

void addSealConsumption(QHash<QString, qint64>& consumed, const FiscalInventoryConsumption& line) {
  // A number not seen before starts at 0 in the hash, so lines of 4 and 3 on one allocation add up
  // to 7, whether they come from one row or from several.
  consumed[line.allocationNo()] += line.quantity();
}

// An "order.create" priced from the signed catalogue takes its draft's stock.
void consumeSealCreation(const SealJson& facts, const FiscalVerifiedGrant& grant,
                         QHash<QString, qint64>& consumed) {
  const SealJson snapshot = fiscalMemberOrNull(facts, "source_order_snapshot");
  const SealJson pricing = fiscalMemberOrNull(snapshot, "pricing_source");
  // An order without a source snapshot, or with a snapshot that carries no pricing source, adds
  // nothing to the consumption and is not an error.
  if (!snapshot.is_object() || !pricing.is_object()) return;
  const std::optional<SealJson> commitment = grant.catalogCommitment();
  const SealJson sha = fiscalMemberOrNull(pricing, "catalog_sha256");
  // The pricing must name the same authorization as the row's grant and the same catalogue hash
  // that the grant commits to. A grant without a commitment cannot back a priced order. This comes
  // before the draft is read, so stock is not counted against a foreign catalogue.
  if (!isSealText(pricing, "authorization_no", grant.authorization().authorizationNo()) ||
      !commitment || !sha.is_string() || fiscalMemberOrNull(*commitment, "sha256") != sha) {
    failSeal("Original inventory pricing authority differs");
  }
  const SealJson draftText = fiscalMemberOrNull(pricing, "draft_json");
  if (!draftText.is_string()) failSealPrefix();
  // The draft is rebuilt from its stored text together with the hash just matched against the
  // grant, and the quantities come from that draft rather than from other members of the facts.
  const FiscalCatalogOrderDraft draft =
      FiscalCatalogOrderDraft::fromCore(fiscalText(draftText.get_ref<const std::string&>()),
                                        fiscalText(sha.get_ref<const std::string&>()));
  for (const FiscalInventoryConsumption& line : draft.inventoryConsumptions()) {
    addSealConsumption(consumed, line);
  }
}

// The plan of a mutation row: the adjustment's when it holds one.
struct SealMutationPlan {
  bool adjusted = false;
  FiscalOriginalOrderMutationPlan plan;
  SealJson planJson;
};

// Reads the plan text once into two forms: the typed plan gives the inventory lines, and the plain
// JSON lets the walk check the authorization fingerprint inside the plan.
SealMutationPlan sealMutationPlan(const SealJson& facts) {
  // The mere presence of the adjustment member decides. When it is there, plan_json at the top of
  // the facts is not consulted, and an adjustment without its own plan text fails instead of
  // falling back to it.
  const bool adjusted = facts.contains("prepaid_consumption_adjustment");
  const SealJson text =
      adjusted ? fiscalMemberOrNull(fiscalMemberOrNull(facts, "prepaid_consumption_adjustment"),
                                    "mutation_plan_json")
               : fiscalMemberOrNull(facts, "plan_json");
  if (!text.is_string()) failSealPrefix();
  const QString planText = fiscalText(text.get_ref<const std::string&>());
  FiscalOriginalOrderMutationPlan plan = FiscalOriginalOrderMutationPlan::fromCore(planText);
  return {adjusted, std::move(plan), readFiscalJson(planText)};
}

SealJson sealBatchEntry(const POSBusinessOperation& row, const QString& authorizationNo,
                        const std::string& canonical) {
  // The hash is taken over the canonical text, which checkSealRowBody has already found equal to
  // the stored body, so a changed body either fails that check or changes this entry and with it
  // what the core folds.
  return SealJson{{"operation_sequence", row.operationSequence},
                  {"operation_key", fiscalUtf8(row.operationKey)},
                  {"operation_type", fiscalUtf8(row.operationType)},
                  {"authorization_no", fiscalUtf8(authorizationNo)},
                  {"payload_sha256", fiscalUtf8(fiscalSha256Hex(canonical))}};
}

[[noreturn]] void failClosureSession() { failSeal("Current closure session changed"); }

}  // namespace

// Expects exactly one archived request for the authorization number. No row, several rows or a row
// without an envelope all stop the closure, since each would leave open which signed authority is
// meant.
QCoro::Task<POSFiscalAuthorizationRequest> SqlLocalFiscalRepository::closureArchive(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  // The key is taken out as a value that the database step captures by copy, so the step does not
  // depend on this coroutine's locals.
  const QString scopeKey = scope.scopeKey();
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> step =
      [scopeKey, authorizationNo](PosSqlConnection& c) {
        return c.selectRows<POSFiscalAuthorizationRequest>(
            QStringLiteral("WHERE scope_key = ? AND authorization_no = ? ORDER BY id"),
            SealArgs{scopeKey, authorizationNo});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalAuthorizationRequest> rows = co_await reading;
  if (rows.size() != 1 || !rows.front().envelope) {
    failSeal("Original business authority archive requires recovery");
  }
  POSFiscalAuthorizationRequest row = rows.front();
  co_return row;
}

// Works in two modes. With finalSequence it re-derives the digest of a prefix that was sealed
// earlier and stops there; without it, it walks the whole journal for a new seal and also
// reconciles the business sources and inventory holds. A failed check throws, so a returned cursor
// has passed the checks of its mode.
QCoro::Task<OfflineBusinessSealCursor> SqlLocalFiscalRepository::businessSealPrefix(
    LocalFiscalScope scope, std::optional<qint64> finalSequence, PosTransaction& transaction) {
  // Taken before anything else is read, so that the comparison at the end covers the whole walk of
  // a new seal. A bounded walk leaves it empty and skips that comparison.
  std::optional<qint64> writesBefore;
  if (!finalSequence) {
    auto counting = originalMutationReadChanges(transaction);
    writesBefore = co_await counting;
  }
  auto proving = knownBusinessHead(scope, &transaction);
  const POSFiscalInstallation head = co_await proving;
  // A seal may end before the current head, because operations can follow it, but it cannot reach
  // past the head.
  if (finalSequence && *finalSequence > head.lastBusinessOperationSequence) {
    failSeal("Sealed business prefix exceeds its original durable head");
  }
  const QString scopeKey = scope.scopeKey();
  const std::string scopeJson = fiscalUtf8(scope.canonicalJson());

  // The archive: every decided request of the scope, each grant verified once.
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> archived =
      [scopeKey](PosSqlConnection& c) {
        return c.selectRows<POSFiscalAuthorizationRequest>(
            QStringLiteral("WHERE scope_key = ? AND envelope IS NOT NULL ORDER BY id"),
            SealArgs{scopeKey});
      };
  auto listing = transaction.run(std::move(archived));
  const std::vector<POSFiscalAuthorizationRequest> requests = co_await listing;
  SealAuthorityArchive archive;
  // The signed stock of the archive, with the authorization that granted each allocation.
  QHash<QString, std::pair<SignedLocalInventoryAllocation, QString>> pool;
  for (const POSFiscalAuthorizationRequest& row : requests) {
    // Requests in other states stay out of the archive. A journal row that names one of them
    // therefore fails later in sealRowGrant, because its authority is not found.
    if (row.status != QLatin1String("accepted") && row.status != QLatin1String("historical")) {
      continue;
    }
    const FiscalAuthorizationRequest request =
        SqlFiscalAuthorizationJournal::restore(row, scope, row.staffNo);
    const FiscalGrantExpectation expectation = request.expectation();
    auto verifying = core_->verifyOfflineGrant(*row.envelope, trustedKeys(), expectation);
    FiscalVerifiedGrant grant = co_await verifying;
    // The verified grant must agree with the columns of the row it was stored in; a valid envelope
    // filed under another number, staff member or scope is refused.
    if (grant.registration().scope().scopeKey() != scopeKey || !row.authorizationNo ||
        grant.authorization().authorizationNo() != *row.authorizationNo ||
        grant.staffNo() != row.staffNo) {
      failSeal("Original business signed archive differs");
    }
    const QString key = sealAuthorityKey(row, expectation.requestNonce());
    // Tested before the insert because emplace would quietly keep the first grant when a key
    // repeats.
    if (archive.count(key) != 0) failSeal("Duplicate original business authority");
    archive.emplace(key, grant);
    // A grant without a catalogue commitment holds no signed stock, so it joins the archive but
    // adds nothing to the pool.
    if (!grant.catalogCommitment()) continue;
    // A commitment needs both the stored catalogue text and the catalogue expected by the request;
    // without either the signed quantities could not be verified.
    if (!row.catalogSnapshot || !request.catalog()) {
      failSeal("Original signed inventory archive is incomplete");
    }
    auto checking = core_->verifyOfflineCatalog(*row.catalogSnapshot, *row.envelope, trustedKeys(),
                                                expectation, *request.catalog());
    const FiscalVerifiedCatalog catalog = co_await checking;
    for (SignedLocalInventoryAllocation& allocation : signedInventoryAllocations(grant, catalog)) {
      // An allocation number belongs to a single authorization across the whole scope. Were a
      // repeat let through, the insert would replace the earlier entry and its quantity would drop
      // out of the reconciliation.
      if (pool.contains(allocation.allocationNo)) {
        failSeal("Duplicate original signed inventory hold");
      }
      // Copied out first, because the insert moves the allocation away while its number is still
      // needed as the key.
      const QString number = allocation.allocationNo;
      pool.insert(number, {std::move(allocation), grant.authorization().authorizationNo()});
    }
  }

  OfflineBusinessSealCursor cursor = OfflineBusinessSealCursor::start();
  // Lives outside the page loop so that the predecessor check also links the first row of a page
  // to the last row of the page before.
  std::optional<QString> previousKey;
  QHash<QString, qint64> consumed;
  for (;;) {
    // The core's cursor is also the paging position: the next page starts after the last sequence
    // folded into the digest, so reading and folding cannot drift apart.
    const qint64 after = cursor.finalOperationSequence;
    // The bodies are read as their bytes.
    std::function<std::vector<FiscalRowWithBytes<POSBusinessOperation>>(PosSqlConnection&)> paging =
        [scopeKey, after, finalSequence](PosSqlConnection& c) {
          if (finalSequence) {
            return selectFiscalRowsWithBytes<POSBusinessOperation>(
                c, {"payload_json"},
                QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? AND "
                               "operation_sequence <= ? ORDER BY operation_sequence LIMIT ?"),
                SealArgs{scopeKey, after, *finalSequence, qint64{kSealPageRows}});
          }
          return selectFiscalRowsWithBytes<POSBusinessOperation>(
              c, {"payload_json"},
              QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? ORDER BY "
                             "operation_sequence LIMIT ?"),
              SealArgs{scopeKey, after, qint64{kSealPageRows}});
        };
    auto reading = transaction.run(std::move(paging));
    const std::vector<FiscalRowWithBytes<POSBusinessOperation>> page = co_await reading;
    // The empty page is the normal end of the loop. Whether the walk got far enough is decided
    // below, against the sealed sequence or the durable head.
    if (page.empty()) break;

    SealJson batch = SealJson::array();
    for (const FiscalRowWithBytes<POSBusinessOperation>& paged : page) {
      const POSBusinessOperation& row = paged.row;
      const QByteArray* payload = paged.bytesOf(0);
      // The order matters: the body is tied to its row first, then to its grant, and its contents
      // are used after that. Rows that are neither creations nor order mutations get these same
      // two checks and a batch entry, but take no stock.
      const SealCheckedRow checked = checkSealRowBody(row, payload, scopeJson, previousKey);
      const SealJson& facts = checked.body.at("facts");
      const FiscalVerifiedGrant& grant = sealRowGrant(checked.body, row, archive);
      if (row.operationType == QLatin1String("order.create")) {
        consumeSealCreation(facts, grant, consumed);
      } else if (isOriginalOrderMutationType(row.operationType)) {
        const SealMutationPlan plan = sealMutationPlan(facts);
        const std::vector<FiscalInventoryConsumption> lines = plan.plan.inventoryConsumptions();
        if (plan.adjusted) {
          // An adjusted mutation must not take stock itself, so a plan with inventory lines is
          // refused in both modes.
          if (!lines.empty()) failSeal("True T2 prefix source or quota differs");
          // A bounded walk proves the adjustment here, row by row, by replaying it from the
          // order's creation. The walk for a new seal skips this and calls
          // requireOriginalBusinessSources after the loop instead.
          if (finalSequence) {
            const SealJson source = fiscalMemberOrNull(facts, "source_order_operation_key");
            if (!source.is_string()) failSeal("True T2 prefix source or quota differs");
            const QString sourceKey = fiscalText(source.get_ref<const std::string&>());
            std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> finding =
                [scopeKey, sourceKey](PosSqlConnection& c) {
                  return c.selectRows<POSBusinessOperation>(
                      QStringLiteral("WHERE scope_key = ? AND operation_key = ? AND "
                                     "operation_type = 'order.create'"),
                      SealArgs{scopeKey, sourceKey});
                };
            auto selecting = transaction.run(std::move(finding));
            const std::vector<POSBusinessOperation> creations = co_await selecting;
            // The source key must lead to exactly one order creation in the scope; a missing or
            // mistyped source cannot be replayed.
            if (creations.size() != 1) failSeal("True T2 prefix source or quota differs");
            auto replaying = readOriginalOrderMutationContent(
                scope, creations.front(), row.operationSequence, false, &transaction);
            const FiscalOriginalOrderContent content = co_await replaying;
            const POSBusinessOperation& adjustment = content.prepaidAdjustmentOperation();
            // When the body was read as bytes, the row's own payloadJson is empty, so the text for
            // the comparison has to be made from those bytes.
            const QString stored = payload ? posTextFromUtf8(std::string_view(
                                                 payload->constData(), size_t(payload->size())))
                                           : row.payloadJson;
            if (adjustment.operationKey != row.operationKey || adjustment.payloadJson != stored) {
              failSeal("True T2 prefix source or quota differs");
            }
          }
        }
        // The grant must allow this type of operation. The fingerprint inside the plan is required
        // just for plain mutations; for an adjusted one the plan's own fingerprint is not
        // consulted, though the body's was already matched in sealRowGrant.
        if (!grant.businessCapabilities().contains(row.operationType) ||
            (!plan.adjusted && !isSealText(plan.planJson, "authorization_fingerprint",
                                           grant.authorization().fingerprint()))) {
          failSeal("Original mutation prefix capability differs");
        }
        for (const FiscalInventoryConsumption& line : lines) addSealConsumption(consumed, line);
      }
      batch.push_back(
          sealBatchEntry(row, grant.authorization().authorizationNo(), checked.canonical));
      // Set after the row has passed its checks, ready for the next row, whose
      // previous_operation_key must equal it.
      previousKey = row.operationKey;
    }
    // Read before the fold, as the sequence the core has to report back for this batch.
    const qint64 last = page.back().row.operationSequence;
    auto folding = core_->advanceOfflineBusinessSeal(std::move(batch), cursor, scopeKey);
    cursor = co_await folding;
    // A fold that does not reach the page's last row would read the same page for ever.
    if (cursor.finalOperationSequence != last) {
      failSeal("Original business operation prefix is incomplete");
    }
  }

  // Catches rows missing from the end of a sealed prefix: if the seal ends at 40 and the last row
  // found is 38, the pages run out without an error and this comparison stops the walk.
  if (finalSequence && cursor.finalOperationSequence != *finalSequence) {
    failSeal("Original business operation prefix is incomplete");
  }
  // The walk for a new seal must end at the head proved at the start, so a journal shorter or
  // longer than its head is not sealed.
  if (!finalSequence && cursor.finalOperationSequence != head.lastBusinessOperationSequence) {
    failSeal("Original complete business prefix differs from its durable head");
  }
  // When the final sequence is 0, the core is still asked once with an empty batch, so the digest
  // of an empty journal comes from the core like any other.
  if (cursor.finalOperationSequence == 0) {
    auto folding = core_->advanceOfflineBusinessSeal(SealJson::array(), cursor, scopeKey);
    cursor = co_await folding;
  }
  // The hold rows carry current totals for the whole journal. A prefix that stops earlier may
  // rightly have consumed less, so the comparison is made just for a complete walk.
  if (!finalSequence) {
    auto reconciling = requireOriginalBusinessSources(scope, &transaction);
    co_await reconciling;
    std::function<std::vector<POSOfflineInventoryAllocation>(PosSqlConnection&)> holding =
        [scopeKey](PosSqlConnection& c) {
          return c.selectRows<POSOfflineInventoryAllocation>(
              QStringLiteral("WHERE scope_key = ? ORDER BY rowid"), SealArgs{scopeKey});
        };
    auto reading = transaction.run(std::move(holding));
    const std::vector<POSOfflineInventoryAllocation> holds = co_await reading;
    for (const POSOfflineInventoryAllocation& hold : holds) {
      const auto entry = pool.constFind(hold.allocationNo);
      if (entry == pool.cend()) failSeal("Unknown original inventory hold requires recovery");
      checkInventoryProjection(hold, scopeKey, entry->second, entry->first);
      // Matched entries leave the pool, so whatever remains after the loop is signed stock without
      // a local hold, and a second hold with the same number would be refused as unknown.
      pool.erase(entry);
      // take removes the sum and gives 0 for a number the walk did not meet. A hold whose orders
      // took 3 and 2 must therefore show 5 consumed, and an untouched hold must show 0.
      const qint64 taken = consumed.take(hold.allocationNo);
      if (hold.consumedQuantity != taken) {
        failSeal("Original inventory consumption prefix is incomplete");
      }
    }
    // A sum left over means that operations consumed stock from an allocation for which the scope
    // has no hold row.
    if (!consumed.isEmpty()) failSeal("Original consumed inventory pool is missing");
    if (!pool.isEmpty()) failSeal("Original unused inventory pool is missing");
  }
  if (writesBefore) {
    auto counting = originalMutationReadChanges(transaction);
    const qint64 writesAfter = co_await counting;
    // Sealing has to leave the database as it found it up to this point; a differing change count
    // means that one of the steps above wrote something, and the cursor is withheld.
    if (writesAfter != *writesBefore) {
      failSeal("Original business seal prefix read performed a write");
    }
  }
  co_return cursor;
}

// ---- Seal and receipts ----

QCoro::Task<OfflineBusinessSealCommand> SqlLocalFiscalRepository::readBusinessSeal(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  // The seal, the journal prefix and the fiscal record are read inside one transaction, so they
  // describe the same state. The inner coroutine takes its scope and number by value and so keeps
  // its own copies after this lambda has returned.
  std::function<QCoro::Task<OfflineBusinessSealCommand>(PosTransaction&)> body =
      [this, scope = std::move(scope), authorizationNo = std::move(authorizationNo)](
          PosTransaction& joined) { return readBusinessSealIn(joined, scope, authorizationNo); };
  return database_->transaction(transaction, std::move(body));
}

// Returns a stored seal after proving it again: the journal prefix must fold to the same digest,
// and the fiscal record it ends on must still carry the same hash. A missing seal is an error
// here; prepareBusinessSealIn is the step that creates one.
QCoro::Task<OfflineBusinessSealCommand> SqlLocalFiscalRepository::readBusinessSealIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString authorizationNo) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  auto archiving = closureArchive(scope, authorizationNo, &transaction);
  const POSFiscalAuthorizationRequest request = co_await archiving;
  auto proving = verifyClosureActor(scope, request);
  const FiscalVerifiedGrant grant = co_await proving;
  const QString staffNo = grant.staffNo();
  if (!request.businessSealJson) failSeal("Original business seal is missing");
  const OfflineBusinessSealCommand seal =
      OfflineBusinessSealCommand::restore(scope, authorizationNo, *request.businessSealJson);
  const SealJson values = seal.values();
  const qint64 finalOperation = values.at("final_operation_sequence").get<qint64>();
  const qint64 finalFiscal = values.at("final_fiscal_sequence").get<qint64>();
  // Walks up to the sequence named by the seal rather than to the current head, so operations
  // recorded after sealing do not change the outcome.
  auto walking = businessSealPrefix(scope, finalOperation, transaction);
  const OfflineBusinessSealCursor cursor = co_await walking;
  if (cursor.operationsDigest != seal.digest()) {
    failSeal("Original sealed prefix requires recovery");
  }
  // A final fiscal sequence below 1 means that the seal covers no fiscal record, so there is none
  // to look up or verify.
  if (finalFiscal >= 1) {
    auto selecting = fiscalRecordsWhere(
        transaction, QStringLiteral("WHERE installation_no = ? AND record_sequence = ?"),
        SealArgs{scope.installationNo(), finalFiscal});
    const std::vector<POSFiscalRecord> records = co_await selecting;
    if (records.size() != 1 ||
        !isSealText(values, "final_fiscal_hash", records.front().recordHash)) {
      failSeal("Original sealed fiscal head requires recovery");
    }
    auto verifying = verifyRecord(scope, records.front());
    co_await verifying;
  }
  // Tested after the long run of awaits, during which the signed-in staff may have changed, so
  // that the seal is handed just to the staff member named by the grant.
  requireCurrentStaff(staffNo);
  co_return seal;
}

QCoro::Task<OfflineBusinessSealCommand> SqlLocalFiscalRepository::prepareBusinessSeal(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  std::function<QCoro::Task<OfflineBusinessSealCommand>(PosTransaction&)> body =
      [this, scope = std::move(scope), authorizationNo = std::move(authorizationNo)](
          PosTransaction& joined) { return prepareBusinessSealIn(joined, scope, authorizationNo); };
  return database_->transaction(transaction, std::move(body));
}

// Creates the seal the first time and afterwards returns the stored one. The source, receipt and
// audit checks come before the walk, and the single write comes last, so a failed check leaves no
// seal behind.
QCoro::Task<OfflineBusinessSealCommand> SqlLocalFiscalRepository::prepareBusinessSealIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString authorizationNo) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  auto storing = verifyStoredGrant(scope, row, &transaction, FiscalStoredGrantChecks{false, false});
  co_await storing;
  auto archiving = closureArchive(scope, authorizationNo, &transaction);
  const POSFiscalAuthorizationRequest request = co_await archiving;
  auto proving = verifyClosureActor(scope, request);
  const FiscalVerifiedGrant grant = co_await proving;
  // Tested before the source checks below: a repeated call does not depend on them and cannot
  // produce a second seal with a different end.
  if (request.businessSealJson) {
    // A prepared seal is re-derived, never rebuilt.
    auto reading = readBusinessSealIn(transaction, scope, authorizationNo);
    const OfflineBusinessSealCommand stored = co_await reading;
    co_return stored;
  }
  if (!businessSources_) failSeal("Original business source readers are not available");
  auto finals = businessSources_->requireCashFinalPrepaymentIntentsResolved(scope, std::nullopt,
                                                                            &transaction);
  co_await finals;
  auto deliveries = businessSources_->precheckBusinessSealCashDeliveryStatus(scope, &transaction);
  co_await deliveries;
  auto resolving = requireResolvedBusinessSeals(scope, &transaction);
  co_await resolving;
  auto auditing = audit(scope, row, &transaction);
  co_await auditing;
  auto walking = businessSealPrefix(scope, std::nullopt, transaction);
  const OfflineBusinessSealCursor cursor = co_await walking;
  // The seal joins two heads: the digest of the business operations from the walk, and the last
  // hash and sequence of the fiscal records from the installation row read at the start of this
  // same transaction.
  const OfflineBusinessSealCommand seal = OfflineBusinessSealCommand::create(
      authorizationNo, cursor, row.lastHash.value_or(QString()), row.lastRecordSequence, scope);

  requireCurrentStaff(grant.staffNo());
  // The id and the sealed text are captured by value, so the write does not depend on this
  // coroutine's locals.
  std::function<void(PosSqlConnection&)> write = [id = request.id,
                                                  text = seal.sealText()](PosSqlConnection& c) {
    c.execute(
        QStringLiteral(
            "UPDATE pos_fiscal_authorization_requests SET business_seal_json = ? WHERE id = ?"),
        SealArgs{text, id});
  };
  auto writing = transaction.run(std::move(write));
  co_await writing;
  // Tested again because the write is awaited; if the staff has changed meanwhile, the exception
  // leaves the transaction body instead of returning the seal.
  requireCurrentStaff(grant.staffNo());
  co_return seal;
}

QCoro::Task<void> SqlLocalFiscalRepository::retainBusinessSealReceipt(
    OfflineBusinessSealCommand seal, OfflineBusinessSealReceipt receipt,
    FiscalCurrentCheck isCurrent, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, seal = std::move(seal), receipt = std::move(receipt),
       isCurrent = std::move(isCurrent)](PosTransaction& joined) {
        return retainBusinessSealReceiptIn(joined, seal, receipt, isCurrent);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> SqlLocalFiscalRepository::retainBusinessSealReceiptIn(
    PosTransaction& transaction, OfflineBusinessSealCommand seal,
    OfflineBusinessSealReceipt receipt, FiscalCurrentCheck isCurrent) {
  // An empty callback counts as a lost session, and it has to be tested first because calling an
  // empty function would throw an error of its own. The reference capture holds because the
  // parameter lives in this coroutine's frame as long as the lambda does.
  const auto requireSession = [this, &isCurrent] {
    if (!isCurrent || !isCurrent() || !authority_()) failClosureSession();
  };
  requireSession();
  auto reading = readBusinessSealIn(transaction, seal.scope(), seal.authorizationNo());
  const OfflineBusinessSealCommand stored = co_await reading;
  // The caller's seal must equal the stored one as text, after the stored one has been proved
  // again, so a receipt cannot be attached to a command that was rebuilt or altered.
  if (stored.sealText() != seal.sealText()) failSeal("Original closure command changed");
  receipt.requireOriginal(stored);
  auto archiving = closureArchive(seal.scope(), seal.authorizationNo(), &transaction);
  const POSFiscalAuthorizationRequest row = co_await archiving;

  // A return receipt comes second in the closure: it needs the seal receipt to be stored already,
  // and both must carry the same sealing time.
  if (receipt.returned()) {
    if (!row.businessSealReceiptJson) failSeal("Inventory return requires original seal receipt");
    const OfflineBusinessSealReceipt sealed =
        OfflineBusinessSealReceipt::fromStored(*row.businessSealReceiptJson, false);
    sealed.requireOriginal(seal);
    const SealJson returned = receipt.values();
    if (fiscalMemberOrNull(sealed.values(), "sealed_at_utc") !=
        fiscalMemberOrNull(returned, "sealed_at_utc")) {
      failSeal("Inventory return belongs to another original seal");
    }
    const QString scopeKey = seal.scope().scopeKey();
    std::function<std::vector<POSOfflineInventoryAllocation>(PosSqlConnection&)> holding =
        [scopeKey, authorizationNo = seal.authorizationNo()](PosSqlConnection& c) {
          return c.selectRows<POSOfflineInventoryAllocation>(
              QStringLiteral("WHERE scope_key = ? AND authorization_no = ?"),
              SealArgs{scopeKey, authorizationNo});
        };
    auto holds = transaction.run(std::move(holding));
    const std::vector<POSOfflineInventoryAllocation> rows = co_await holds;
    const SealJson& allocations = returned.at("allocations");
    // The counts are compared first, so a receipt that leaves out a hold or adds an entry fails
    // before the quantities are looked at.
    if (allocations.size() != rows.size()) failSeal("Returned original inventory scope differs");
    for (const SealJson& entry : allocations) {
      const SealJson number = fiscalMemberOrNull(entry, "allocation_no");
      bool found = false;
      for (const POSOfflineInventoryAllocation& hold : rows) {
        if (!isFiscalTextMember(entry, "allocation_no", fiscalUtf8(hold.allocationNo))) continue;
        // Once the number matches, the quantities alone decide and the search stops. A hold with
        // 10 granted and 4 consumed needs an entry with exactly 10 and 4; an entry whose number
        // matches no hold leaves found false and fails too.
        found = fiscalStrictInteger(fiscalMemberOrNull(entry, "granted_quantity")) ==
                    hold.grantedQuantity &&
                fiscalStrictInteger(fiscalMemberOrNull(entry, "consumed_quantity")) ==
                    hold.consumedQuantity;
        break;
      }
      if (!number.is_string() || !found) failSeal("Returned original inventory quantities differ");
    }
  }

  // Picks the column for this kind of receipt; the reference points into row, which stays alive
  // until the coroutine ends.
  const std::optional<QString>& kept =
      receipt.returned() ? row.inventoryReturnReceiptJson : row.businessSealReceiptJson;
  // Storing the same receipt text again changes nothing, so a repeated delivery succeeds without a
  // write, while a different text for the same kind is refused.
  if (kept) {
    if (*kept != receipt.receiptText()) failSeal("Original closure receipt cannot be replaced");
  } else {
    std::function<void(PosSqlConnection&)> write = [id = row.id, text = receipt.receiptText(),
                                                    returnedKind =
                                                        receipt.returned()](PosSqlConnection& c) {
      // A bound parameter cannot stand for a column name, so the kind of receipt selects between
      // two complete statements.
      c.execute(returnedKind ? QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                              "inventory_return_receipt_json = ? WHERE id = ?")
                             : QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                              "business_seal_receipt_json = ? WHERE id = ?"),
                SealArgs{text, id});
    };
    auto writing = transaction.run(std::move(write));
    co_await writing;
  }
  // The session is checked again after the awaits, also when the receipt was already stored and
  // nothing was written.
  requireSession();
}

QCoro::Task<std::optional<OfflineBusinessSealReceipt>>
SqlLocalFiscalRepository::businessSealReceipt(OfflineBusinessSealCommand seal, bool returned,
                                              PosTransaction* transaction) {
  // Run for its checks, with the result dropped: if the stored seal can no longer be proved, this
  // throws and no receipt is returned.
  auto reading = readBusinessSeal(seal.scope(), seal.authorizationNo(), transaction);
  co_await reading;
  auto archiving = closureArchive(seal.scope(), seal.authorizationNo(), transaction);
  const POSFiscalAuthorizationRequest row = co_await archiving;
  const std::optional<QString>& kept =
      returned ? row.inventoryReturnReceiptJson : row.businessSealReceiptJson;
  // An empty result means that no receipt of this kind has been stored yet; a stored one that does
  // not fit the seal throws instead.
  if (!kept) co_return std::nullopt;
  OfflineBusinessSealReceipt receipt = OfflineBusinessSealReceipt::fromStored(*kept, returned);
  receipt.requireOriginal(seal);
  std::optional<OfflineBusinessSealReceipt> found = std::move(receipt);
  co_return found;
}

}  // namespace pos
