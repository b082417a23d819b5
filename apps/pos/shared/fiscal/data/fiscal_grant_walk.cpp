/*
 * Keeps the fiscal core's answers in one process-wide store while a walk is open and returns them
 * when the same question comes again. Walk objects only count themselves in and out, and the last
 * one out empties the store. The wrappers share one path: see whether a walk is open, build a key
 * from the full text asked, look it up, and otherwise await the core and keep its answer. Entries
 * also name the core that answered, so two cores do not share answers. The store has no lock and
 * relies on use from a single thread.
 */
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"

#include <QHash>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_cash_prepayment_refund.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_prepayment_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepaid_consumption_adjustment.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"

namespace pos {
namespace {

// A proven grant by its envelope (hashed as it stands, with no copy), then by the core and the
// rest of what the core was asked with.
struct GrantWalkProof {
  // Only compared by address, to tell whose answer this is.
  const FiscalCoreService* core = nullptr;
  std::string rest;
  FiscalVerifiedGrant grant;
};

struct GrantWalks {
  int open = 0;
  quint64 number = 0;
  QHash<QString, std::vector<GrantWalkProof>> proven;
  // Verified records by their text, then by the core and the scope and keys they were asked with.
  QHash<QString, std::vector<std::pair<const FiscalCoreService*, std::string>>> records;
  // Replays of a chain by the call and the chain's text, then by the core.
  std::map<std::string,
           std::vector<std::pair<const FiscalCoreService*, std::shared_ptr<const void>>>>
      replays;
};

GrantWalks& grantWalks() {
  static GrantWalks walks;
  return walks;
}

}  // namespace

FiscalGrantWalk::FiscalGrantWalk() {
  GrantWalks& walks = grantWalks();
  // Only the outermost walk takes a new number: the first walk gets 1, one nested in it stays at
  // 1, and the next opened after both have closed gets 2. Hence 0 is free to mean that no walk is
  // open.
  if (walks.open++ == 0) ++walks.number;
}

FiscalGrantWalk::~FiscalGrantWalk() {
  GrantWalks& walks = grantWalks();
  if (--walks.open == 0) {
    walks.proven.clear();
    walks.records.clear();
    walks.replays.clear();
  }
}

quint64 fiscalGrantWalkNumber() {
  const GrantWalks& walks = grantWalks();
  return walks.open == 0 ? 0 : walks.number;
}

namespace {

// What a walk knows a grant by besides its envelope: the expectation and keys as JSON texts, which
// cannot hold the separator unescaped.
std::string grantWalkRest(const nlohmann::ordered_json& trustedKeys,
                          const FiscalGrantExpectation& expectation) {
  // The texts are compared as they stand, so the same keys in another order are merely a miss and
  // the core is asked again.
  return expectation.toJson().dump() + '\x1f' + trustedKeys.dump();
}

std::optional<FiscalVerifiedGrant> grantWalkProven(const FiscalCoreService* core,
                                                   const QString& envelope,
                                                   const std::string& rest) {
  const GrantWalks& walks = grantWalks();
  const auto found = walks.proven.constFind(envelope);
  if (found == walks.proven.constEnd()) return std::nullopt;
  // One envelope can hold several proofs, asked with other keys, another expectation or another
  // core; all parts must match.
  for (const GrantWalkProof& proof : *found) {
    if (proof.core == core && proof.rest == rest) return proof.grant;
  }
  return std::nullopt;
}

void keepGrantWalkProof(const FiscalCoreService* core, const QString& envelope, std::string rest,
                        const FiscalVerifiedGrant& grant) {
  GrantWalks& walks = grantWalks();
  // The last walk may have closed while the core was awaited; an entry added then would outlive
  // the walk it belongs to.
  if (walks.open == 0) return;
  walks.proven[envelope].push_back(GrantWalkProof{core, std::move(rest), grant});
}

}  // namespace

// The arguments are taken by value and live in the coroutine's frame across the await. `core` is a
// reference, so the caller must keep it alive until the task ends.
QCoro::Task<FiscalVerifiedGrant> fiscalWalkVerifiedGrant(FiscalCoreService& core, QString envelope,
                                                         nlohmann::ordered_json trustedKeys,
                                                         FiscalGrantExpectation expectation) {
  // Decided once, before the await. A walk that opens during the await does not get this answer,
  // because `rest` was left empty and would not say what was asked.
  const bool walking = grantWalks().open > 0;
  const std::string rest = walking ? grantWalkRest(trustedKeys, expectation) : std::string();
  if (walking) {
    if (std::optional<FiscalVerifiedGrant> kept = grantWalkProven(&core, envelope, rest)) {
      co_return *kept;
    }
  }
  auto verifying = core.verifyOfflineGrant(envelope, trustedKeys, expectation);
  FiscalVerifiedGrant grant = co_await verifying;
  // Reached only when the core returned a grant: an exception leaves at the co_await above, so the
  // next call asks the core again.
  if (walking) keepGrantWalkProof(&core, envelope, rest, grant);
  co_return grant;
}

QCoro::Task<void> fiscalWalkVerifiedRecord(FiscalCoreService& core, QString originalRecordJson,
                                           LocalFiscalScope scope,
                                           nlohmann::ordered_json trustedKeys) {
  const bool walking = grantWalks().open > 0;
  const std::string rest =
      walking ? scope.canonicalJson().toStdString() + '\x1f' + trustedKeys.dump() : std::string();
  if (walking) {
    const GrantWalks& walks = grantWalks();
    const auto found = walks.records.constFind(originalRecordJson);
    if (found != walks.records.constEnd()) {
      for (const auto& [by, asked] : *found) {
        // A verification has no result to hand back; finding the entry is itself the proof.
        if (by == &core && asked == rest) co_return;
      }
    }
  }
  auto verifying = core.verifyOriginalRecord(originalRecordJson, scope, trustedKeys);
  co_await verifying;
  GrantWalks& walks = grantWalks();
  // The open count is read again here, since the walk may have ended during the await.
  if (walking && walks.open > 0) walks.records[originalRecordJson].emplace_back(&core, rest);
}

namespace {

std::shared_ptr<const void> walkReplayed(const FiscalCoreService* core, const std::string& key) {
  const GrantWalks& walks = grantWalks();
  const auto found = walks.replays.find(key);
  if (found == walks.replays.end()) return nullptr;
  for (const auto& [by, answer] : found->second) {
    // The type of the answer is erased here; the caller restores it from the kind at the front of
    // the key.
    if (by == core) return answer;
  }
  return nullptr;
}

void keepWalkReplay(const FiscalCoreService* core, std::string key,
                    std::shared_ptr<const void> answer) {
  GrantWalks& walks = grantWalks();
  if (walks.open > 0) walks.replays[std::move(key)].emplace_back(core, std::move(answer));
}

}  // namespace

namespace {

// The text a replay is kept by: a chain as it stands, a snapshot as the core receives it.
std::string walkAskedText(const nlohmann::ordered_json& chain) { return chain.dump(); }
std::string walkAskedText(const FiscalPrepaidConsumptionAdjustmentSnapshot& snapshot) {
  return fiscalUtf8(snapshot.encode());
}
// Takes part only for types that have encoded(): the comma expression checks that the call
// compiles, then yields std::string as the return type. Other types fall to the overloads above.
template <typename Snapshot>
auto walkAskedText(const Snapshot& snapshot) -> decltype(snapshot.encoded(), std::string()) {
  return fiscalUtf8(snapshot.encoded());
}

// One answer of `call` to `asked`, kept under `kind` and the asked text while a walk is open.
template <typename Answer, typename Asked>
QCoro::Task<Answer> walkReplay(FiscalCoreService& core, const char* kind,
                               QCoro::Task<Answer> (FiscalCoreService::*call)(Asked), Asked asked) {
  const bool walking = grantWalks().open > 0;
  // The inner parentheses matter: they join the separator to a std::string first, whereas `kind +
  // '\x1f'` would move the pointer by 31 characters. The key must be built before `asked` is moved
  // from below.
  const std::string key = walking ? kind + ('\x1f' + walkAskedText(asked)) : std::string();
  if (walking) {
    if (auto kept = walkReplayed(&core, key))
      co_return *std::static_pointer_cast<const Answer>(kept);
  }
  auto replaying = (core.*call)(std::move(asked));
  Answer answer = co_await replaying;
  // The walk keeps its own copy, so what the caller does with the returned answer can't alter it.
  if (walking) keepWalkReplay(&core, key, std::make_shared<Answer>(answer));
  co_return answer;
}

}  // namespace

// Each replay the walk keeps: its answer, its name, what it asks, its kind and the core's call.
#define POS_FISCAL_WALK_REPLAY(Answer, name, Asked, kind, call)                \
  QCoro::Task<Answer> name(FiscalCoreService& core, Asked asked) {             \
    return walkReplay(core, kind, &FiscalCoreService::call, std::move(asked)); \
  }
// A replay added here needs a kind of its own. The first two ask with the same type of chain, and
// only "state" and "source" keep their answers apart. The generated functions are not coroutines
// themselves; they move the argument on and return walkReplay's task.
POS_FISCAL_WALK_REPLAY(FiscalOriginalOrderMutationState, fiscalWalkRebuiltOrderState,
                       nlohmann::ordered_json, "state", rebuildOfflineOrderMutationState)
POS_FISCAL_WALK_REPLAY(FiscalOriginalOrderPrepaymentSource, fiscalWalkOrderPrepaymentSource,
                       nlohmann::ordered_json, "source", prepareOriginalOrderPrepaymentSource)
POS_FISCAL_WALK_REPLAY(FiscalCashPrepaymentProjection, fiscalWalkCashPrepaymentInvoice,
                       FiscalCashPrepaymentSnapshot, "advance", prepareCashPrepaymentInvoice)
POS_FISCAL_WALK_REPLAY(FiscalCashPrepaymentRefundProjection, fiscalWalkCashPrepaymentRefund,
                       FiscalCashPrepaymentRefundSnapshot, "refund", planCashPrepaymentRefund)
POS_FISCAL_WALK_REPLAY(FiscalCashFinalPrepaymentProjection, fiscalWalkCashFinalPrepaymentInvoice,
                       FiscalCashFinalPrepaymentSnapshot, "final",
                       prepareCashFinalPrepaymentInvoice)
POS_FISCAL_WALK_REPLAY(FiscalPrepaidConsumptionAdjustmentPlan,
                       fiscalWalkPrepaidConsumptionAdjustment,
                       FiscalPrepaidConsumptionAdjustmentSnapshot, "adjustment",
                       preparePrepaidConsumptionAdjustment)
#undef POS_FISCAL_WALK_REPLAY

}  // namespace pos
