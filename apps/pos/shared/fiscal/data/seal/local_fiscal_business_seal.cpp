// The business seal of an authorization: the walk over the journal prefix that the core folds
// into its digest (reading only, and proving it), the seal stored once and re-derived on every
// later read, and the service's two receipts kept once beside it.
#include <QHash>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_seal_prefix.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/original_business_source_readers.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/seal/original_source_journal.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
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

constexpr qint64 kSealDefaultBudget = 65536;
constexpr int kSealPageRows = 256;

[[noreturn]] void failSeal(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

[[noreturn]] void failSealPrefix() { failSeal("Original business operation prefix was changed"); }

// The grants of one walk by authority key (canonical UTF-8).
using SealAuthorityArchive = std::map<std::string, FiscalVerifiedGrant>;

// The authority key of an archived request: {envelope, nonce, staff_no}, canonical.
std::string sealAuthorityKey(const POSFiscalAuthorizationRequest& row, const QString& nonce) {
  const SealJson key{
      {"envelope", fiscalCanonicalJsonUtf8(readFiscalJson(row.envelope.value_or(QString())),
                                           kSealDefaultBudget)},
      {"nonce", fiscalUtf8(nonce)},
      {"staff_no", fiscalUtf8(row.staffNo)}};
  return fiscalCanonicalJsonUtf8(key, kSealDefaultBudget);
}

// Milliseconds since the epoch, rounded down.
qint64 sealFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

bool isSealText(const SealJson& object, const char* key, const QString& expected) {
  return isFiscalTextMember(object, key, fiscalUtf8(expected));
}

// A journal row once its body is exactly its canonical self and agrees with its row, its scope
// and its predecessor: the canonical text in UTF-8 and the canonical texts of its top members.
// The views point into the row's bytes, or into the texts kept here when the body had to be read
// and written again; so the value stays where it was filled.
class SealCheckedRow {
 public:
  SealCheckedRow() = default;
  SealCheckedRow(const SealCheckedRow&) = delete;
  SealCheckedRow& operator=(const SealCheckedRow&) = delete;

  std::string_view canonical;
  std::vector<FiscalCanonicalMember> members;
  std::string ownCanonical;
  std::vector<std::pair<std::string, std::string>> ownMembers;

  std::optional<std::string_view> member(std::string_view key) const {
    for (const FiscalCanonicalMember& entry : members) {
      if (entry.key == key) return entry.value;
    }
    return std::nullopt;
  }
  // Whether the member is the string `expected`.
  bool isText(std::string_view key, const QString& expected) const {
    const std::optional<std::string_view> value = member(key);
    if (!value || value->empty() || value->front() != '"') return false;
    std::string quoted;
    appendFiscalCanonicalString(quoted, expected);
    return *value == quoted;
  }
  bool startsWith(std::string_view key, char first) const {
    const std::optional<std::string_view> value = member(key);
    return value && !value->empty() && value->front() == first;
  }
  SealJson read(std::string_view key) const {
    const std::optional<std::string_view> value = member(key);
    return value ? readFiscalJson(*value) : SealJson();
  }
};

// A member's canonical text within the default budget, as the seal compares it.
std::string_view sealBudgeted(std::string_view text) {
  if (static_cast<qint64>(text.size()) > kSealDefaultBudget) {
    throw PosStateError(QStringLiteral("Fiscal snapshot exceeds budget"));
  }
  return text;
}

// The body read and written again: what decides every failure of a body that is not shown
// canonical as it lies.
void readSealRowBody(const POSBusinessOperation& row, const QByteArray* payload,
                     SealCheckedRow& checked) {
  SealJson body;
  try {
    body = payload ? readFiscalJson(std::string_view(payload->constData(), size_t(payload->size())))
                   : readFiscalJson(row.payloadJson);
  } catch (const PosFormatError&) {
    failSealPrefix();
  }
  if (!body.is_object()) failSealPrefix();
  const qint64 budget =
      originalBusinessPayloadLimit(row.operationType, fiscalMemberOrNull(body, "facts"));
  try {
    checked.ownCanonical = fiscalCanonicalJsonUtf8(body, budget);
    for (auto it = body.begin(); it != body.end(); ++it) {
      checked.ownMembers.emplace_back(it.key(), fiscalCanonicalJsonUtf8(it.value(), budget));
    }
  } catch (const PosStateError& failure) {
    if (failure.message() == QLatin1String("Fiscal snapshot exceeds budget")) throw;
    failSealPrefix();
  }
  const std::string_view canonical(checked.ownCanonical);
  if (payload
          ? canonical != std::string_view(payload->constData(), size_t(payload->size()))
          : QString::fromUtf8(canonical.data(), qsizetype(canonical.size())) != row.payloadJson) {
    failSealPrefix();
  }
  checked.canonical = canonical;
  for (const auto& [key, value] : checked.ownMembers) checked.members.push_back({key, value});
}

// What the connection's thread learns of a body read as its bytes before the walk checks it:
// whether the bytes are shown canonical within the smallest budget of the row's type, their top
// members then, and their SHA-256 (empty where it could not be taken there).
struct SealShownBody {
  bool canonical = false;
  std::vector<FiscalCanonicalMember> members;
  QString sha256;
};

SealShownBody showSealBody(const POSBusinessOperation& row, const QByteArray& payload) {
  SealShownBody shown;
  const std::string_view bytes(payload.constData(), size_t(payload.size()));
  // The budget of the row's type is the smallest its facts can give it.
  shown.canonical = isFiscalCanonicalJsonUtf8(
      bytes, originalBusinessPayloadLimit(row.operationType), &shown.members);
  if (shown.canonical) {
    try {
      shown.sha256 = fiscalSha256Hex(bytes);
    } catch (...) {
      // Met again where the walk takes the digest.
    }
  }
  return shown;
}

// `payload`, when the row was read with it, holds the body's bytes (the row's own text is empty);
// they are checked as they lie (`shown`), and read and written again only when they are not shown
// canonical.
void checkSealRowBody(const POSBusinessOperation& row, const QByteArray* payload,
                      const SealShownBody& shown, const std::string& scopeJson,
                      const std::optional<QString>& previousKey, SealCheckedRow& checked) {
  checked.ownCanonical.clear();
  checked.ownMembers.clear();
  const std::string_view bytes =
      payload ? std::string_view(payload->constData(), size_t(payload->size()))
              : std::string_view();
  if (payload && shown.canonical) {
    checked.members = shown.members;
    checked.canonical = bytes;
  } else {
    checked.members.clear();
    readSealRowBody(row, payload, checked);
  }
  const std::optional<std::string_view> scope = checked.member("scope");
  const std::string_view bodyScope = scope ? sealBudgeted(*scope) : std::string_view("null");
  const std::optional<std::string_view> previous = checked.member("previous_operation_key");
  const bool previousFits = previousKey ? checked.isText("previous_operation_key", *previousKey)
                                        : previous && *previous == "null";
  if (checked.member("version") != std::string_view("1") || bodyScope != scopeJson ||
      !checked.isText("operation_key", row.operationKey) ||
      checked.member("operation_sequence") != std::to_string(row.operationSequence) ||
      !checked.isText("operation_type", row.operationType) ||
      !checked.isText("staff_no", row.staffNo) ||
      !checked.isText("request_fingerprint", row.requestFingerprint) || !previousFits ||
      !checked.startsWith("facts", '{') || !checked.startsWith("offline_authorization", '{') ||
      !checked.startsWith("occurred_at_utc", '"')) {
    failSealPrefix();
  }
}

// The grant the row names, once its instant is the row's and lies in the grant's window.
const FiscalVerifiedGrant& sealRowGrant(const SealCheckedRow& checked,
                                        const POSBusinessOperation& row,
                                        const SealAuthorityArchive& archive) {
  const auto fail = [] { failSeal("Original business authority or operation instant differs"); };
  const auto found =
      archive.find(std::string(sealBudgeted(*checked.member("offline_authorization"))));
  if (found == archive.end()) fail();
  const FiscalVerifiedGrant& grant = found->second;
  const std::optional<FiscalInstant> at = readFiscalZonedInstant(
      fiscalText(checked.read("occurred_at_utc").get_ref<const std::string&>()));
  if (!at || sealFloorMillis(*at) != row.occurredAtMillis) fail();
  const LocalFiscalAuthorization& authorization = grant.authorization();
  const qint64 micros = at->microsecondsSinceEpoch();
  if (micros < authorization.confirmedAt().microsecondsSinceEpoch() ||
      micros >= authorization.validUntil().microsecondsSinceEpoch() ||
      !checked.isText("authorization_fingerprint", authorization.fingerprint()) ||
      grant.staffNo() != row.staffNo) {
    fail();
  }
  return grant;
}

void addSealConsumption(QHash<QString, qint64>& consumed, const FiscalInventoryConsumption& line) {
  consumed[line.allocationNo()] += line.quantity();
}

// An "order.create" priced from the signed catalogue takes its draft's stock.
void consumeSealCreation(const SealJson& facts, const FiscalVerifiedGrant& grant,
                         QHash<QString, qint64>& consumed) {
  const SealJson snapshot = fiscalMemberOrNull(facts, "source_order_snapshot");
  const SealJson pricing = fiscalMemberOrNull(snapshot, "pricing_source");
  if (!snapshot.is_object() || !pricing.is_object()) return;
  const std::optional<SealJson> commitment = grant.catalogCommitment();
  const SealJson sha = fiscalMemberOrNull(pricing, "catalog_sha256");
  if (!isSealText(pricing, "authorization_no", grant.authorization().authorizationNo()) ||
      !commitment || !sha.is_string() || fiscalMemberOrNull(*commitment, "sha256") != sha) {
    failSeal("Original inventory pricing authority differs");
  }
  const SealJson draftText = fiscalMemberOrNull(pricing, "draft_json");
  if (!draftText.is_string()) failSealPrefix();
  std::vector<FiscalInventoryConsumption> lines;
  FiscalCatalogOrderDraft::fromCore(fiscalText(draftText.get_ref<const std::string&>()),
                                    fiscalText(sha.get_ref<const std::string&>()), &lines);
  for (const FiscalInventoryConsumption& line : lines) {
    addSealConsumption(consumed, line);
  }
}

// The plan of a mutation row: the adjustment's when it holds one.
struct SealMutationPlan {
  bool adjusted = false;
  FiscalOriginalOrderMutationPlan plan;
  SealJson planJson;
};

SealMutationPlan sealMutationPlan(const SealJson& facts) {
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

// `sha256`, when not empty, is that of `canonical`.
SealJson sealBatchEntry(const POSBusinessOperation& row, const QString& authorizationNo,
                        std::string_view canonical, const QString& sha256) {
  return SealJson{
      {"operation_sequence", row.operationSequence},
      {"operation_key", fiscalUtf8(row.operationKey)},
      {"operation_type", fiscalUtf8(row.operationType)},
      {"authorization_no", fiscalUtf8(authorizationNo)},
      {"payload_sha256", fiscalUtf8(sha256.isEmpty() ? fiscalSha256Hex(canonical) : sha256)}};
}

// A page of the walk, and for the whole walk the rowid and key of each of its rows.
struct SealPage {
  std::optional<OriginalSourceReadStamp> stamp;
  std::vector<FiscalRowWithBytes<POSBusinessOperation>> rows;
  std::vector<SealShownBody> shown;  // by row
  std::vector<std::pair<qint64, std::optional<QString>>> rowids;
};

void showSealBodies(SealPage& page) {
  page.shown.resize(page.rows.size());
  for (size_t at = 0; at < page.rows.size(); ++at) {
    const QByteArray* payload = page.rows[at].bytesOf(0);
    if (payload) page.shown[at] = showSealBody(page.rows[at].row, *payload);
  }
}

[[noreturn]] void failClosureSession() { failSeal("Current closure session changed"); }

// An archived request as the walk's archive takes it: its grant, verified, under its authority
// key.
struct SealArchiveGrant {
  FiscalAuthorizationRequest request;
  FiscalGrantExpectation expectation;
  FiscalVerifiedGrant grant;
  std::string key;
};

// None when its status keeps the request out of the archive.
QCoro::Task<std::optional<SealArchiveGrant>> sealArchiveGrant(
    std::shared_ptr<FiscalCoreService> core, SealJson keys, POSFiscalAuthorizationRequest row,
    LocalFiscalScope scope) {
  if (row.status != QLatin1String("accepted") && row.status != QLatin1String("historical")) {
    co_return std::nullopt;
  }
  FiscalAuthorizationRequest request =
      SqlFiscalAuthorizationJournal::restore(row, scope, row.staffNo);
  FiscalGrantExpectation expectation = request.expectation();
  auto verifying = core->verifyOfflineGrant(*row.envelope, keys, expectation);
  FiscalVerifiedGrant grant = co_await verifying;
  if (grant.registration().scope().scopeKey() != scope.scopeKey() || !row.authorizationNo ||
      grant.authorization().authorizationNo() != *row.authorizationNo ||
      grant.staffNo() != row.staffNo) {
    failSeal("Original business signed archive differs");
  }
  std::string key = sealAuthorityKey(row, expectation.requestNonce());
  // Braces: clang 14 cannot build an aggregate from parentheses.
  SealArchiveGrant admitted{std::move(request), std::move(expectation), std::move(grant),
                            std::move(key)};
  co_return std::optional<SealArchiveGrant>(std::move(admitted));
}

// What the kept archive holds of one request: its authority key and its allocations.
std::string sealArchiveEntry(const std::string& key,
                             const std::vector<SignedLocalInventoryAllocation>& allocations) {
  std::string entry = key;
  for (const SignedLocalInventoryAllocation& allocation : allocations) {
    entry += '\n';
    entry += fiscalUtf8(allocation.allocationNo);
  }
  return entry;
}

// The signed stock a grant committed to a catalogue brings.
QCoro::Task<std::vector<SignedLocalInventoryAllocation>> sealArchiveStock(
    std::shared_ptr<FiscalCoreService> core, SealJson keys, POSFiscalAuthorizationRequest row,
    SealArchiveGrant admitted) {
  if (!row.catalogSnapshot || !admitted.request.catalog()) {
    failSeal("Original signed inventory archive is incomplete");
  }
  auto checking = core->verifyOfflineCatalog(*row.catalogSnapshot, *row.envelope, keys,
                                             admitted.expectation, *admitted.request.catalog());
  const FiscalVerifiedCatalog catalog = co_await checking;
  co_return signedInventoryAllocations(admitted.grant, catalog);
}

}  // namespace

// One archived request as a walk proved it: the row as read, its grant and its stock.
struct FiscalSealArchiveProof {
  POSFiscalAuthorizationRequest row;
  std::optional<SealArchiveGrant> admitted;
  std::vector<SignedLocalInventoryAllocation> allocations;
};

// The core's answers depend on nothing but what they were asked, so a request read again as it
// was, for the same scope, keys and core, is not asked again. A failure is never kept.
struct FiscalSealArchiveProofs {
  const FiscalCoreService* core = nullptr;
  std::map<qint64, FiscalSealArchiveProof> entries;

  const FiscalSealArchiveProof* find(const POSFiscalAuthorizationRequest& row) const {
    const auto found = entries.find(row.id);
    return found != entries.end() && found->second.row == row ? &found->second : nullptr;
  }
};

QCoro::Task<POSFiscalAuthorizationRequest> LocalFiscalBusinessSeal::closureArchive(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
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

QCoro::Task<OfflineBusinessSealCursor> LocalFiscalBusinessSeal::businessSealPrefix(
    LocalFiscalScope scope, std::optional<qint64> finalSequence, PosTransaction& transaction,
    FiscalSealWalkFacts* walkedFacts, SealWalkPage* page) {
  FiscalSealWalkFacts ignored;
  FiscalSealWalkFacts& learnt = walkedFacts ? *walkedFacts : ignored;
  learnt = FiscalSealWalkFacts{};
  // Where an earlier walk of this connection stood, while the rows below it are as it walked them.
  std::function<FiscalSealWalkResume(PosSqlConnection&)> resuming =
      [scopeKey = scope.scopeKey(), scopeText = scope.canonicalJson(),
       keys = fiscalText(trustedKeys().dump())](PosSqlConnection& c) {
        return fiscalSealWalkResume(c, scopeKey, scopeText, keys);
      };
  auto resumeRun = transaction.run(std::move(resuming));
  const FiscalSealWalkResume resume = co_await resumeRun;
  std::vector<std::shared_ptr<const FiscalSealWalkPoint>> reached;
  OfflineBusinessSealCursor cursor;
  std::exception_ptr failure;
  try {
    auto walking =
        businessSealWalk(scope, finalSequence, transaction, learnt, resume, reached, page);
    cursor = co_await walking;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed walk leaves the next one to start from sequence 1.
  std::function<void(PosSqlConnection&)> settling = [&resume, &reached, &learnt,
                                                     failed = bool(failure)](PosSqlConnection& c) {
    if (failed) {
      dropFiscalSealWalkPoints(c, resume);
      return;
    }
    if (!reached.empty()) keepFiscalSealWalkPoints(c, resume, reached);
    if (learnt.proofs) keepFiscalSealArchiveProofs(c, learnt.proofsStart, learnt.proofs);
  };
  auto settleRun = transaction.run(std::move(settling));
  co_await settleRun;
  learnt.proofsStart = FiscalSealArchiveProofsStart{};
  learnt.proofs.reset();
  if (failure) std::rethrow_exception(failure);
  co_return cursor;
}

QCoro::Task<OfflineBusinessSealCursor> LocalFiscalBusinessSeal::businessSealWalk(
    LocalFiscalScope scope, std::optional<qint64> finalSequence, PosTransaction& transaction,
    FiscalSealWalkFacts& learnt, const FiscalSealWalkResume& resume,
    std::vector<std::shared_ptr<const FiscalSealWalkPoint>>& reached, SealWalkPage* limit) {
  std::optional<qint64> writesBefore;
  if (!finalSequence) {
    auto counting = orderMutations_.originalMutationReadChanges(transaction);
    writesBefore = co_await counting;
  }
  auto proving = unsealed_.knownBusinessHead(scope, &transaction);
  const POSFiscalInstallation head = co_await proving;
  if (finalSequence && *finalSequence > head.lastBusinessOperationSequence) {
    failSeal("Sealed business prefix exceeds its original durable head");
  }
  const QString scopeKey = scope.scopeKey();
  const std::string scopeJson = fiscalUtf8(scope.canonicalJson());

  // The archive: every decided request of the scope, each grant verified once, with what the
  // walks before proved of it.
  struct SealArchiveListing {
    std::vector<POSFiscalAuthorizationRequest> requests;
    FiscalSealArchiveProofsStart proofs;
  };
  std::function<SealArchiveListing(PosSqlConnection&)> archived =
      [scopeKey, scopeText = scope.canonicalJson(),
       keys = fiscalText(trustedKeys().dump())](PosSqlConnection& c) {
        SealArchiveListing listing;
        listing.proofs = fiscalSealArchiveProofs(c, scopeKey, scopeText, keys);
        listing.requests = c.selectRows<POSFiscalAuthorizationRequest>(
            QStringLiteral("WHERE scope_key = ? AND envelope IS NOT NULL ORDER BY id"),
            SealArgs{scopeKey});
        return listing;
      };
  auto listing = transaction.run(std::move(archived));
  const SealArchiveListing listed = co_await listing;
  const std::vector<POSFiscalAuthorizationRequest>& requests = listed.requests;
  SealAuthorityArchive archive;
  // The signed stock of the archive, with the authorization that granted each allocation.
  QHash<QString, std::pair<SignedLocalInventoryAllocation, QString>> pool;
  // Each request is proven once while it stands as proven: an early walk's pages and the seal's
  // walks after them prove only the requests written since.
  auto proofs = std::make_shared<FiscalSealArchiveProofs>();
  proofs->core = core_.get();
  std::shared_ptr<const FiscalSealArchiveProofs> keptProofs;
  if (listed.proofs.proofs && listed.proofs.proofs->core == proofs->core) {
    keptProofs = listed.proofs.proofs;
  }
  for (const POSFiscalAuthorizationRequest& row : requests) {
    const FiscalSealArchiveProof* kept = keptProofs ? keptProofs->find(row) : nullptr;
    std::optional<SealArchiveGrant> admitted;
    if (kept) {
      admitted = kept->admitted;
    } else {
      auto admitting = sealArchiveGrant(core_, trustedKeys(), row, scope);
      admitted = co_await admitting;
    }
    const auto proven = [&](const std::vector<SignedLocalInventoryAllocation>& allocations) {
      proofs->entries[row.id] = {row, admitted, allocations};
    };
    if (!admitted) {
      proven({});
      continue;
    }
    const FiscalVerifiedGrant& grant = admitted->grant;
    if (archive.count(admitted->key) != 0) failSeal("Duplicate original business authority");
    archive.emplace(admitted->key, grant);
    learnt.archive.authorities.insert(admitted->key);
    learnt.archive.entries[row.id] = admitted->key;
    if (!grant.catalogCommitment()) {
      proven({});
      continue;
    }
    std::vector<SignedLocalInventoryAllocation> allocations;
    if (kept) {
      allocations = kept->allocations;
    } else {
      auto stocking = sealArchiveStock(core_, trustedKeys(), row, *admitted);
      allocations = co_await stocking;
    }
    proven(allocations);
    learnt.archive.entries[row.id] = sealArchiveEntry(admitted->key, allocations);
    for (SignedLocalInventoryAllocation& allocation : allocations) {
      if (pool.contains(allocation.allocationNo)) {
        failSeal("Duplicate original signed inventory hold");
      }
      const QString number = allocation.allocationNo;
      learnt.archive.allocations.insert(number);
      pool.insert(number, {std::move(allocation), grant.authorization().authorizationNo()});
    }
  }
  // Kept once the walk passed: a failed walk keeps nothing, so its undo drops nothing else kept.
  learnt.proofsStart = listed.proofs;
  learnt.proofs = std::move(proofs);

  OfflineBusinessSealCursor cursor = OfflineBusinessSealCursor::start();
  std::optional<QString> previousKey;
  QHash<QString, qint64> consumed;
  qint64 walkedRows = 0;
  // The newest kept point the walk may go on from: at or below its end, resting on grants this
  // archive still holds as they were, and, for a walk that replays adjusted orders, one that met
  // none or replayed them. The rows up to it are as that walk checked them, so the rows above
  // meet exactly the state they would after a walk from sequence 1. The core folds page by page,
  // so a walk goes on only from the end of a whole page, or from where it ends itself.
  const qint64 end = finalSequence ? *finalSequence : head.lastBusinessOperationSequence;
  std::shared_ptr<const FiscalSealWalkPoint> from;
  for (auto point = resume.points.rbegin(); point != resume.points.rend(); ++point) {
    const FiscalSealWalkPoint& p = **point;
    if (p.sequence > end || (p.sequence != end && p.rows % kSealPageRows != 0)) continue;
    if (finalSequence && p.metAdjustment && !p.replayed) continue;
    // An early walk folds whole pages from whole pages.
    if (limit && p.rows % kSealPageRows != 0) continue;
    const bool archived = std::all_of(p.archive.begin(), p.archive.end(), [&](const auto& entry) {
      const auto found = learnt.archive.entries.find(entry.first);
      return found != learnt.archive.entries.end() && found->second == entry.second;
    });
    if (!archived) continue;
    from = *point;
    break;
  }
  if (from) {
    cursor = OfflineBusinessSealCursor{from->sequence, from->digest};
    previousKey = from->lastKey;
    consumed = from->consumed;
    walkedRows = from->rows;
    if (from->metAdjustment) {
      learnt.metAdjustment = true;
      learnt.archive.replayedOrders = true;
    }
  }
  // Where the walk stands once a row or page is folded, as a point a later walk may go on from.
  const auto sealWalkPoint = [&](const OfflineBusinessSealCursor& at,
                                 const std::optional<QString>& lastKey, qint64 rows) {
    auto point = std::make_shared<FiscalSealWalkPoint>();
    point->sequence = at.finalOperationSequence;
    point->digest = at.operationsDigest;
    point->lastKey = lastKey.value_or(QString());
    point->rows = rows;
    point->consumed = consumed;
    point->metAdjustment = learnt.metAdjustment;
    point->replayed = finalSequence.has_value();
    point->archive = learnt.archive.entries;
    return std::shared_ptr<const FiscalSealWalkPoint>(std::move(point));
  };
  std::shared_ptr<const FiscalSealWalkPoint> pageEnd;
  // The whole walk decodes each operation for the reconciliation after it as well; one that goes
  // on from a kept point leaves the reconciliation to read the journal itself.
  std::optional<OriginalSourceJournal> walked;
  if (!finalSequence && !from && !limit) walked.emplace(scopeKey);
  OriginalSourceJournal* const journal = walked ? &*walked : nullptr;
  // The bodies are read as their bytes and shown canonical on the connection's thread. Each page
  // is asked for as soon as the one before it has come, so that the connection reads it while
  // that one is checked: a read of the same transaction, which nothing writes meanwhile, and met
  // only where the walk would have read it.
  const auto readPage = [&transaction, scopeKey, finalSequence](qint64 after) {
    std::function<SealPage(PosSqlConnection&)> paging = [scopeKey, after,
                                                         finalSequence](PosSqlConnection& c) {
      SealPage page;
      if (finalSequence) {
        page.rows = selectFiscalRowsWithBytes<POSBusinessOperation>(
            c, {"payload_json"},
            QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? AND "
                           "operation_sequence <= ? ORDER BY operation_sequence LIMIT ?"),
            SealArgs{scopeKey, after, *finalSequence, qint64{kSealPageRows}});
        showSealBodies(page);
        return page;
      }
      const QString tail = QStringLiteral(
          "WHERE scope_key = ? AND operation_sequence > ? ORDER BY operation_sequence LIMIT ?");
      const SealArgs args{scopeKey, after, qint64{kSealPageRows}};
      page.stamp = OriginalSourceJournal::readStamp(c);
      page.rows = selectFiscalRowsWithBytes<POSBusinessOperation>(c, {"payload_json"}, tail, args);
      // The same rows in the same order, by the same clause in the same snapshot.
      c.selectEach(
          QStringLiteral("SELECT rowid, operation_key FROM pos_business_operations ") + tail, args,
          [&page](const PosResultRow& row) {
            const auto* key = std::get_if<QString>(&row.values.at(1));
            page.rowids.emplace_back(std::get<qint64>(row.values.at(0)),
                                     key ? std::optional<QString>(*key) : std::nullopt);
          });
      showSealBodies(page);
      return page;
    };
    return transaction.run(std::move(paging));
  };
  const qint64 walkedBefore = walkedRows;
  QCoro::Task<SealPage> reading = readPage(cursor.finalOperationSequence);
  for (;;) {
    const SealPage page = co_await reading;
    if (journal) journal->noteRead(page.stamp);
    // An early walk folds whole pages only: the rows after them grow until the seal.
    if (limit && page.rows.size() < static_cast<size_t>(kSealPageRows)) break;
    // An early walk's page reads nothing past its last rows.
    const bool lastOfLimit =
        limit && walkedRows - walkedBefore + static_cast<qint64>(page.rows.size()) >= limit->rows;
    // A fold that ends anywhere but at this page's last row fails below, so the next page starts
    // after that row.
    if (!page.rows.empty() && !lastOfLimit) {
      reading = readPage(page.rows.back().row.operationSequence);
    }
    if (page.rows.empty()) break;

    SealJson batch = SealJson::array();
    SealCheckedRow checked;  // one for the page: its lists keep their room
    for (size_t at = 0; at < page.rows.size(); ++at) {
      const FiscalRowWithBytes<POSBusinessOperation>& paged = page.rows[at];
      const POSBusinessOperation& row = paged.row;
      const QByteArray* payload = paged.bytesOf(0);
      const SealShownBody& shown = page.shown[at];
      checkSealRowBody(row, payload, shown, scopeJson, previousKey, checked);
      const FiscalVerifiedGrant& grant = sealRowGrant(checked, row, archive);
      if (row.operationType == QLatin1String("order.create")) {
        consumeSealCreation(checked.read("facts"), grant, consumed);
      } else if (isOriginalOrderMutationType(row.operationType)) {
        const SealJson facts = checked.read("facts");
        const SealMutationPlan plan = sealMutationPlan(facts);
        const std::vector<FiscalInventoryConsumption> lines = plan.plan.inventoryConsumptions();
        if (plan.adjusted) {
          learnt.metAdjustment = true;
          learnt.archive.replayedOrders = true;
          if (!lines.empty()) failSeal("True T2 prefix source or quota differs");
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
            if (creations.size() != 1) failSeal("True T2 prefix source or quota differs");
            auto replaying = orderMutations_.readOriginalOrderMutationContent(
                scope, creations.front(), row.operationSequence, false, &transaction);
            const FiscalOriginalOrderContent content = co_await replaying;
            const POSBusinessOperation& adjustment = content.prepaidAdjustmentOperation();
            const QString stored = payload ? posTextFromUtf8(std::string_view(
                                                 payload->constData(), size_t(payload->size())))
                                           : row.payloadJson;
            if (adjustment.operationKey != row.operationKey || adjustment.payloadJson != stored) {
              failSeal("True T2 prefix source or quota differs");
            }
          }
        }
        if (!grant.businessCapabilities().contains(row.operationType) ||
            (!plan.adjusted && !isSealText(plan.planJson, "authorization_fingerprint",
                                           grant.authorization().fingerprint()))) {
          failSeal("Original mutation prefix capability differs");
        }
        for (const FiscalInventoryConsumption& line : lines) addSealConsumption(consumed, line);
      }
      batch.push_back(sealBatchEntry(row, grant.authorization().authorizationNo(),
                                     checked.canonical,
                                     checked.ownCanonical.empty() ? shown.sha256 : QString()));
      previousKey = row.operationKey;
      ++walkedRows;
      // A row whose rowid is not confirmed is not taken: the reconciliation then finds the
      // journal incomplete and reads it itself.
      if (journal && at < page.rowids.size() && page.rowids[at].second == row.operationKey) {
        // The members are handed over only where the body was shown canonical as it lies.
        const bool shown = payload && checked.ownCanonical.empty();
        journal->take(page.rowids[at].first, row, payload, shown ? &checked.members : nullptr);
      }
    }
    const qint64 last = page.rows.back().row.operationSequence;
    auto folding = core_->advanceOfflineBusinessSeal(std::move(batch), cursor, scopeKey);
    cursor = co_await folding;
    // A fold that does not reach the page's last row would read the same page for ever.
    if (cursor.finalOperationSequence != last) {
      failSeal("Original business operation prefix is incomplete");
    }
    if (walkedRows % kSealPageRows == 0) pageEnd = sealWalkPoint(cursor, previousKey, walkedRows);
    if (lastOfLimit) {
      limit->more = true;
      break;
    }
  }

  if (finalSequence && cursor.finalOperationSequence != *finalSequence) {
    failSeal("Original business operation prefix is incomplete");
  }
  if (!finalSequence && !limit &&
      cursor.finalOperationSequence != head.lastBusinessOperationSequence) {
    failSeal("Original complete business prefix differs from its durable head");
  }
  if (cursor.finalOperationSequence == 0 && !limit) {
    auto folding = core_->advanceOfflineBusinessSeal(SealJson::array(), cursor, scopeKey);
    cursor = co_await folding;
  }
  // What the rows walked leave for the next walk, before the holds below draw on it: its end,
  // and the end of its last whole page, from which a walk over rows added since goes on.
  std::vector<std::shared_ptr<const FiscalSealWalkPoint>> points;
  if (pageEnd && pageEnd->sequence != cursor.finalOperationSequence) points.push_back(pageEnd);
  if (previousKey) points.push_back(sealWalkPoint(cursor, previousKey, walkedRows));
  if (!finalSequence && !limit) {
    auto reconciling = closure_.requireOriginalBusinessSources(scope, &transaction, journal);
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
      pool.erase(entry);
      const qint64 taken = consumed.take(hold.allocationNo);
      if (hold.consumedQuantity != taken) {
        failSeal("Original inventory consumption prefix is incomplete");
      }
    }
    if (!consumed.isEmpty()) failSeal("Original consumed inventory pool is missing");
    if (!pool.isEmpty()) failSeal("Original unused inventory pool is missing");
  }
  if (writesBefore) {
    auto counting = orderMutations_.originalMutationReadChanges(transaction);
    const qint64 writesAfter = co_await counting;
    if (writesAfter != *writesBefore) {
      failSeal("Original business seal prefix read performed a write");
    }
  }
  reached = std::move(points);
  co_return cursor;
}

QCoro::Task<std::shared_ptr<const FiscalSealArchiveFacts>>
LocalFiscalBusinessSeal::sealArchiveSince(LocalFiscalScope scope,
                                          std::shared_ptr<const FiscalSealArchiveFacts> facts,
                                          std::vector<qint64> written,
                                          PosTransaction& transaction) {
  const std::shared_ptr<const FiscalSealArchiveFacts> doubt;
  if (facts->replayedOrders) co_return doubt;
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> listing =
      [written](PosSqlConnection& c) {
        return c.selectRows<POSFiscalAuthorizationRequest>(
            QStringLiteral("WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id"),
            SealArgs{fiscalRowidList(written)});
      };
  auto reading = transaction.run(std::move(listing));
  const std::vector<POSFiscalAuthorizationRequest> rows = co_await reading;
  auto grown = std::make_shared<FiscalSealArchiveFacts>(*facts);
  std::set<qint64> present;
  for (const POSFiscalAuthorizationRequest& row : rows) {
    present.insert(row.id);
    const auto kept = facts->entries.find(row.id);
    std::optional<SealArchiveGrant> admitted;
    std::vector<SignedLocalInventoryAllocation> allocations;
    if (row.scopeKey == scope.scopeKey() && row.envelope) {
      try {
        auto admitting = sealArchiveGrant(core_, trustedKeys(), row, scope);
        admitted = co_await admitting;
        if (admitted && admitted->grant.catalogCommitment()) {
          auto stocking = sealArchiveStock(core_, trustedKeys(), row, *admitted);
          allocations = co_await stocking;
        }
      } catch (...) {
        // The walk meets it where it would, with its own text.
        co_return doubt;
      }
    }
    if (kept != facts->entries.end()) {
      // One of the archive's own requests: it must bring the same grant and stock again.
      if (!admitted || sealArchiveEntry(admitted->key, allocations) != kept->second) {
        co_return doubt;
      }
      continue;
    }
    if (!admitted) continue;
    if (!grown->authorities.insert(admitted->key).second) co_return doubt;
    grown->entries[row.id] = sealArchiveEntry(admitted->key, allocations);
    for (const SignedLocalInventoryAllocation& allocation : allocations) {
      if (!grown->allocations.insert(allocation.allocationNo).second) co_return doubt;
    }
  }
  // A request of the archive gone.
  for (qint64 id : written) {
    if (present.count(id) == 0 && facts->entries.count(id) != 0) co_return doubt;
  }
  co_return grown;
}

// ---- Seal and receipts ----

QCoro::Task<bool> LocalFiscalBusinessSeal::walkBusinessSealPage(LocalFiscalScope scope,
                                                                PosTransaction& transaction,
                                                                qint64 rows) {
  // Nothing to fold while less than a page lies past the newest whole page kept: the archive is
  // then not proven again for nothing.
  std::function<bool(PosSqlConnection&)> checking =
      [scopeKey = scope.scopeKey(), scopeText = scope.canonicalJson(),
       keys = fiscalText(trustedKeys().dump())](PosSqlConnection& c) {
        const FiscalSealWalkResume resume = fiscalSealWalkResume(c, scopeKey, scopeText, keys);
        qint64 after = 0;
        for (auto point = resume.points.rbegin(); point != resume.points.rend(); ++point) {
          if ((*point)->rows % kSealPageRows != 0) continue;
          after = (*point)->sequence;
          break;
        }
        const std::optional<PosSqlValue> count = c.scalar(
            QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM pos_business_operations WHERE "
                           "scope_key = ? AND operation_sequence > ? LIMIT ?)"),
            SealArgs{scopeKey, after, qint64{kSealPageRows}});
        const qint64* rows = count ? std::get_if<qint64>(&*count) : nullptr;
        return rows && *rows == kSealPageRows;
      };
  auto checkRun = transaction.run(std::move(checking));
  if (!co_await checkRun) co_return false;
  SealWalkPage page;
  page.rows = std::max<qint64>(1, rows / kSealPageRows) * kSealPageRows;
  auto walking = businessSealPrefix(std::move(scope), std::nullopt, transaction, nullptr, &page);
  co_await walking;
  co_return page.more;
}

QCoro::Task<OfflineBusinessSealCommand> LocalFiscalBusinessSeal::readBusinessSeal(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  std::function<QCoro::Task<OfflineBusinessSealCommand>(PosTransaction&)> body =
      [this, scope = std::move(scope), authorizationNo = std::move(authorizationNo)](
          PosTransaction& joined) { return readBusinessSealIn(joined, scope, authorizationNo); };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OfflineBusinessSealCommand> LocalFiscalBusinessSeal::readEarlierBusinessSeal(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  std::function<QCoro::Task<OfflineBusinessSealCommand>(PosTransaction&)> body =
      [this, scope = std::move(scope),
       authorizationNo = std::move(authorizationNo)](PosTransaction& joined) {
        return readBusinessSealIn(joined, scope, authorizationNo, true);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OfflineBusinessSealCommand> LocalFiscalBusinessSeal::readBusinessSealIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString authorizationNo, bool earlier) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  auto archiving = closureArchive(scope, authorizationNo, &transaction);
  const POSFiscalAuthorizationRequest request = co_await archiving;
  auto proving = earlier ? sourceAuthority_.verifyClosureSource(scope, request)
                         : sourceAuthority_.verifyClosureActor(scope, request);
  const FiscalVerifiedGrant grant = co_await proving;
  const QString staffNo = grant.staffNo();
  if (!request.businessSealJson) failSeal("Original business seal is missing");
  const OfflineBusinessSealCommand seal =
      OfflineBusinessSealCommand::restore(scope, authorizationNo, *request.businessSealJson);
  const SealJson values = seal.values();
  const qint64 finalOperation = values.at("final_operation_sequence").get<qint64>();
  const qint64 finalFiscal = values.at("final_fiscal_sequence").get<qint64>();
  // The prefix a walk of this connection derived stands while nothing it rests on was written.
  const QString scopeKey = scope.scopeKey();
  const QString keys = fiscalText(trustedKeys().dump());
  std::function<FiscalSealPrefixStart(PosSqlConnection&)> starting = [scopeKey, finalOperation,
                                                                      keys](PosSqlConnection& c) {
    return fiscalSealPrefixStart(c, scopeKey, finalOperation, keys);
  };
  auto startRun = transaction.run(std::move(starting));
  const FiscalSealPrefixStart start = co_await startRun;
  QString digest;
  std::shared_ptr<const FiscalSealArchiveFacts> facts = start.facts;
  if (start.digest && !start.archiveWritten.empty()) {
    auto growing = sealArchiveSince(scope, start.facts, start.archiveWritten, transaction);
    facts = co_await growing;
  }
  if (start.digest && facts) {
    // The walk's checks of the head, which the prefix does not hold.
    auto heading = unsealed_.knownBusinessHead(scope, &transaction);
    const POSFiscalInstallation head = co_await heading;
    if (finalOperation > head.lastBusinessOperationSequence) {
      failSeal("Sealed business prefix exceeds its original durable head");
    }
    digest = *start.digest;
  } else {
    auto learnt = std::make_shared<FiscalSealWalkFacts>();
    auto walking = businessSealPrefix(scope, finalOperation, transaction, learnt.get());
    const OfflineBusinessSealCursor cursor = co_await walking;
    digest = cursor.operationsDigest;
    facts = std::shared_ptr<const FiscalSealArchiveFacts>(learnt, &learnt->archive);
  }
  if (facts != start.facts) {
    std::function<void(PosSqlConnection&)> keeping = [&start, digest, facts](PosSqlConnection& c) {
      keepFiscalSealPrefix(c, start, digest, facts);
    };
    auto keepRun = transaction.run(std::move(keeping));
    co_await keepRun;
  }
  if (digest != seal.digest()) {
    failSeal("Original sealed prefix requires recovery");
  }
  if (finalFiscal >= 1) {
    auto selecting = fiscalRecordsWhere(
        transaction, QStringLiteral("WHERE installation_no = ? AND record_sequence = ?"),
        SealArgs{scope.installationNo(), finalFiscal});
    const std::vector<POSFiscalRecord> records = co_await selecting;
    if (records.size() != 1 ||
        !isSealText(values, "final_fiscal_hash", records.front().recordHash)) {
      failSeal("Original sealed fiscal head requires recovery");
    }
    auto verifying = records_.verifyRecord(scope, records.front());
    co_await verifying;
  }
  if (!earlier) requireCurrentStaff(staffNo);
  co_return seal;
}

QCoro::Task<OfflineBusinessSealCommand> LocalFiscalBusinessSeal::prepareBusinessSeal(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  std::function<QCoro::Task<OfflineBusinessSealCommand>(PosTransaction&)> body =
      [this, scope = std::move(scope), authorizationNo = std::move(authorizationNo)](
          PosTransaction& joined) { return prepareBusinessSealIn(joined, scope, authorizationNo); };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<OfflineBusinessSealCommand> LocalFiscalBusinessSeal::prepareBusinessSealIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString authorizationNo) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  auto storing = verifyStoredGrant(scope, row, &transaction, FiscalStoredGrantChecks{false, false});
  co_await storing;
  auto archiving = closureArchive(scope, authorizationNo, &transaction);
  const POSFiscalAuthorizationRequest request = co_await archiving;
  auto proving = sourceAuthority_.verifyClosureActor(scope, request);
  const FiscalVerifiedGrant grant = co_await proving;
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
  auto resolving = unsealed_.requireResolvedBusinessSeals(scope, &transaction);
  co_await resolving;
  auto auditing = chain_.audit(scope, row, &transaction);
  co_await auditing;
  std::function<FiscalSealPrefixStart(PosSqlConnection&)> starting = [](PosSqlConnection& c) {
    return fiscalSealWalkStart(c);
  };
  auto startRun = transaction.run(std::move(starting));
  const FiscalSealPrefixStart start = co_await startRun;
  auto learnt = std::make_shared<FiscalSealWalkFacts>();
  auto walking = businessSealPrefix(scope, std::nullopt, transaction, learnt.get());
  const OfflineBusinessSealCursor cursor = co_await walking;
  // The whole walk checks every row as a read's walk of the same prefix does, but for the replay
  // of an adjusted order, which only that one makes: with such a row the first read walks.
  if (!learnt->metAdjustment) {
    std::function<void(PosSqlConnection&)> keeping =
        [start, scopeKey = scope.scopeKey(), finalSequence = cursor.finalOperationSequence,
         keys = fiscalText(trustedKeys().dump()), digest = cursor.operationsDigest,
         facts = std::shared_ptr<const FiscalSealArchiveFacts>(learnt, &learnt->archive)](
            PosSqlConnection& c) {
          keepFiscalSealWalk(c, start, scopeKey, finalSequence, keys, digest, facts);
        };
    auto keepRun = transaction.run(std::move(keeping));
    co_await keepRun;
  }
  const OfflineBusinessSealCommand seal = OfflineBusinessSealCommand::create(
      authorizationNo, cursor, row.lastHash.value_or(QString()), row.lastRecordSequence, scope);

  requireCurrentStaff(grant.staffNo());
  std::function<void(PosSqlConnection&)> write = [id = request.id,
                                                  text = seal.sealText()](PosSqlConnection& c) {
    c.execute(
        QStringLiteral(
            "UPDATE pos_fiscal_authorization_requests SET business_seal_json = ? WHERE id = ?"),
        SealArgs{text, id});
  };
  auto writing = transaction.run(std::move(write));
  co_await writing;
  requireCurrentStaff(grant.staffNo());
  co_return seal;
}

QCoro::Task<void> LocalFiscalBusinessSeal::retainBusinessSealReceipt(
    OfflineBusinessSealCommand seal, OfflineBusinessSealReceipt receipt,
    FiscalCurrentCheck isCurrent, PosTransaction* transaction) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, seal = std::move(seal), receipt = std::move(receipt),
       isCurrent = std::move(isCurrent)](PosTransaction& joined) {
        return retainBusinessSealReceiptIn(joined, seal, receipt, isCurrent);
      };
  return database_->transaction(transaction, std::move(body));
}

QCoro::Task<void> LocalFiscalBusinessSeal::retainBusinessSealReceiptIn(
    PosTransaction& transaction, OfflineBusinessSealCommand seal,
    OfflineBusinessSealReceipt receipt, FiscalCurrentCheck isCurrent) {
  const auto requireSession = [this, &isCurrent] {
    if (!isCurrent || !isCurrent() || !authority_()) failClosureSession();
  };
  requireSession();
  auto reading = readBusinessSealIn(transaction, seal.scope(), seal.authorizationNo());
  const OfflineBusinessSealCommand stored = co_await reading;
  if (stored.sealText() != seal.sealText()) failSeal("Original closure command changed");
  receipt.requireOriginal(stored);
  auto archiving = closureArchive(seal.scope(), seal.authorizationNo(), &transaction);
  const POSFiscalAuthorizationRequest row = co_await archiving;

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
    if (allocations.size() != rows.size()) failSeal("Returned original inventory scope differs");
    for (const SealJson& entry : allocations) {
      const SealJson number = fiscalMemberOrNull(entry, "allocation_no");
      bool found = false;
      for (const POSOfflineInventoryAllocation& hold : rows) {
        if (!isFiscalTextMember(entry, "allocation_no", fiscalUtf8(hold.allocationNo))) continue;
        found = fiscalStrictInteger(fiscalMemberOrNull(entry, "granted_quantity")) ==
                    hold.grantedQuantity &&
                fiscalStrictInteger(fiscalMemberOrNull(entry, "consumed_quantity")) ==
                    hold.consumedQuantity;
        break;
      }
      if (!number.is_string() || !found) failSeal("Returned original inventory quantities differ");
    }
  }

  const std::optional<QString>& kept =
      receipt.returned() ? row.inventoryReturnReceiptJson : row.businessSealReceiptJson;
  if (kept) {
    if (*kept != receipt.receiptText()) failSeal("Original closure receipt cannot be replaced");
  } else {
    std::function<void(PosSqlConnection&)> write = [id = row.id, text = receipt.receiptText(),
                                                    returnedKind =
                                                        receipt.returned()](PosSqlConnection& c) {
      c.execute(returnedKind ? QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                              "inventory_return_receipt_json = ? WHERE id = ?")
                             : QStringLiteral("UPDATE pos_fiscal_authorization_requests SET "
                                              "business_seal_receipt_json = ? WHERE id = ?"),
                SealArgs{text, id});
    };
    auto writing = transaction.run(std::move(write));
    co_await writing;
  }
  requireSession();
}

QCoro::Task<std::optional<OfflineBusinessSealReceipt>> LocalFiscalBusinessSeal::businessSealReceipt(
    OfflineBusinessSealCommand seal, bool returned, PosTransaction* transaction) {
  auto reading = readBusinessSeal(seal.scope(), seal.authorizationNo(), transaction);
  co_await reading;
  auto archiving = closureArchive(seal.scope(), seal.authorizationNo(), transaction);
  const POSFiscalAuthorizationRequest row = co_await archiving;
  const std::optional<QString>& kept =
      returned ? row.inventoryReturnReceiptJson : row.businessSealReceiptJson;
  if (!kept) co_return std::nullopt;
  OfflineBusinessSealReceipt receipt = OfflineBusinessSealReceipt::fromStored(*kept, returned);
  receipt.requireOriginal(seal);
  std::optional<OfflineBusinessSealReceipt> found = std::move(receipt);
  co_return found;
}

}  // namespace pos
