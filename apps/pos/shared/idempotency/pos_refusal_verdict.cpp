/*
 * Judges an answer in layers: the family's own codes, then the status, then the list of codes that
 * fail on every resend. The functions are pure and keep nothing between calls.
 */
#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

#include <algorithm>

namespace pos {
namespace {

bool refusalCodeIs(const QString& code, std::string_view listed) {
  return code == QLatin1StringView(listed.data(), qsizetype(listed.size()));
}

bool refusalCodeListed(const QString& code, std::span<const std::string_view> list) {
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view listed) { return refusalCodeIs(code, listed); });
}

PosStatusRule commonStatusRule(int status) {
  if (status == 401 || status == 408 || status == 429) return PosStatusRule::open;
  if (status == 409) return PosStatusRule::refusedIfNamed;
  if (status >= 400 && status <= 499) return PosStatusRule::refused;
  return PosStatusRule::open;
}

PosStatusRule statusRuleOf(int status, std::span<const PosStatusRefusal> rows) {
  // The first matching row wins, so a narrow range must stand before a wider one that contains it.
  for (const PosStatusRefusal& row : rows)
    if (status >= row.first && status <= row.last) return row.rule;
  return commonStatusRule(status);
}

bool refusedByStatus(int status, const QString& code, const PosRefusalTable& table) {
  // Comes before the status rules, so even a row marked refused cannot end a command whose key is
  // busy.
  if (code.startsWith(QLatin1String("IDEMPOTENCY_"))) return false;
  switch (statusRuleOf(status, table.statuses)) {
    case PosStatusRule::open:
      return false;
    case PosStatusRule::refused:
      return true;
    case PosStatusRule::refusedIfNamed:
      // A 409 with "UNKNOWN_ERROR" stays open under the default table; with a specific code it is
      // refused.
      return !code.isEmpty() && !refusalCodeListed(code, table.unnamedCodes);
  }
  return false;
}

}  // namespace

PosRefusalVerdict posRefusalVerdict(int status, const QString& code, const PosRefusalTable& table) {
  for (const PosCodeRefusal& row : table.codes)
    if (refusalCodeIs(code, row.code)) return row.verdict;
  if (refusedByStatus(status, code, table)) return PosRefusalVerdict::refusedForGood;
  // Reached only when the status left the outcome open, so resendCodes cannot soften a final
  // refusal.
  return refusalCodeListed(code, table.resendCodes) ? PosRefusalVerdict::refusedOnEveryResend
                                                    : PosRefusalVerdict::open;
}

}  // namespace pos
