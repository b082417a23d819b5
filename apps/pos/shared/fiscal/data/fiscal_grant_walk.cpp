#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"

#include <QHash>
#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"

namespace pos {
namespace {

struct GrantWalks {
  int open = 0;
  quint64 number = 0;
  QHash<QString, FiscalVerifiedGrant> proven;
};

GrantWalks& grantWalks() {
  static GrantWalks walks;
  return walks;
}

}  // namespace

FiscalGrantWalk::FiscalGrantWalk() {
  GrantWalks& walks = grantWalks();
  if (walks.open++ == 0) ++walks.number;
}

FiscalGrantWalk::~FiscalGrantWalk() {
  GrantWalks& walks = grantWalks();
  if (--walks.open == 0) walks.proven.clear();
}

quint64 fiscalGrantWalkNumber() {
  const GrantWalks& walks = grantWalks();
  return walks.open == 0 ? 0 : walks.number;
}

namespace {

// What a walk knows a grant by; empty while no walk is open.
QString grantWalkKey(const FiscalCoreService* core, const QString& envelope,
                     const nlohmann::ordered_json& trustedKeys,
                     const FiscalGrantExpectation& expectation) {
  if (grantWalks().open == 0) return QString();
  const nlohmann::ordered_json key = {
      {"core", static_cast<qint64>(reinterpret_cast<quintptr>(core))},
      {"envelope", fiscalUtf8(envelope)},
      {"expectation", expectation.toJson()},
      {"keys", trustedKeys}};
  return fiscalText(key.dump());
}

std::optional<FiscalVerifiedGrant> grantWalkProven(const QString& key) {
  if (key.isEmpty()) return std::nullopt;
  const GrantWalks& walks = grantWalks();
  const auto found = walks.proven.constFind(key);
  if (found == walks.proven.constEnd()) return std::nullopt;
  return *found;
}

void keepGrantWalkProof(const QString& key, const FiscalVerifiedGrant& grant) {
  GrantWalks& walks = grantWalks();
  if (key.isEmpty() || walks.open == 0) return;
  walks.proven.insert(key, grant);
}

}  // namespace

QCoro::Task<FiscalVerifiedGrant> fiscalWalkVerifiedGrant(FiscalCoreService& core, QString envelope,
                                                         nlohmann::ordered_json trustedKeys,
                                                         FiscalGrantExpectation expectation) {
  const QString key = grantWalkKey(&core, envelope, trustedKeys, expectation);
  if (std::optional<FiscalVerifiedGrant> kept = grantWalkProven(key)) co_return *kept;
  auto verifying = core.verifyOfflineGrant(envelope, trustedKeys, expectation);
  FiscalVerifiedGrant grant = co_await verifying;
  keepGrantWalkProof(key, grant);
  co_return grant;
}

}  // namespace pos
