// Hand-run timings of FiscalOriginalOrderMutationState::fromCore near its 4 MiB budget, and its
// growth from 10^3 to 10^4 roots (it should stay near ten: one pass per step, hash sets for the
// root pairs). The count limits (25,700 roots, 65,792 consumptions, 25,700 reservations) do not
// fit the byte budget together: the smallest root takes about 300 bytes of canonical text, so
// about 13,500 roots or the 65,792 consumptions alone fill 4 MiB. Both of those are measured,
// and the state at all three count limits (about 14 MiB) is timed to its refusal.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_order_mutation.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "bench/bench_stats.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kRuns = 15;
constexpr qint64 kBudget = 4194304;
const char kUlidAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string allocationNo(int n) {
  std::string text = "01J00000000000000000000000";
  for (int at = 25; n > 0; --at, n /= 32) text[at] = kUlidAlphabet[n % 32];
  return text;
}

std::string lineKey(int n) { return "L" + std::to_string(n); }

// An active state at revision 257 with the given numbers of roots, consumptions and held
// reservations, the longest pricing history and a delivery. Operation keys, digests and
// allocations repeat as an order's do (at most 257 operations, 256 allocations a grant) unless
// `distinct`, which gives every entry its own.
Json benchState(int roots, int consumptions, int reservations, bool distinct = false) {
  const auto source = [distinct](int i) { return "op-" + std::to_string(distinct ? i : i % 257); };
  const auto allocation = [distinct](int i) { return allocationNo(distinct ? i : i % 256); };
  const auto digest = [distinct](char fill, int i) {
    std::string text(64, fill);
    if (distinct) {
      const std::string digits = std::to_string(i);
      text.replace(64 - digits.size(), digits.size(), digits);
    }
    return text;
  };
  Json rootList = Json::array();
  for (int i = 0; i < roots; ++i) {
    rootList.push_back(Json{{"source_operation_key", source(i)},
                            {"line_key", lineKey(i)},
                            {"catalog_sha256", digest('a', i)},
                            {"authorization_fingerprint", digest('b', i)},
                            {"original_selection", {{"line_key", lineKey(i)}, {"quantity", 1}}},
                            {"active_quantity", 1}});
  }
  Json cumulative = Json::array();
  for (int i = 0; i < consumptions; ++i) {
    cumulative.push_back(Json{{"allocation_no", allocation(i)}, {"quantity", 1}});
  }
  Json active = Json::array();
  for (int i = 0; i < reservations; ++i) {
    active.push_back(Json{
        {"source_operation_key", source(i)}, {"allocation_no", allocation(i)}, {"quantity", 1}});
  }
  Json history = Json::array();
  for (int i = 1; i <= 256; ++i) {
    history.push_back(
        Json{{"operation_key", "op-" + std::to_string(i)},
             {"operation_type", "order.discount"},
             {"authorization_fingerprint", std::string(64, 'b')},
             {"policy_source", {{"subject_type", "system_default"}, {"policy_version", "absent"}}},
             {"amount_minor", 1},
             {"discount_type", "fixed"}});
  }
  Json draft{{"version", 1},
             {"currency", "EUR"},
             {"tax_engine_version", "tax-v1"},
             {"tax_price_mode", "inclusive"},
             {"tax_policy_hash", std::string(64, 'e')},
             {"items", Json::array()},
             {"packaging", Json::array()},
             {"invoice_lines",
              Json::array({Json{{"line_key", "fee:order:delivery"}, {"amount_minor", 300}}})},
             {"tax_summaries", Json::array({Json{{"tax_rate_basis_points", 1000}}})},
             {"subtotal_minor", 1000},
             {"tax_minor", 100},
             {"total_minor", 1100},
             {"delivery",
              {{"source_operation_key", "op-0"},
               {"fulfillment_type", "merchant_delivery"},
               {"fee_mode", "fixed"},
               {"amount_minor", 300},
               {"currency", "EUR"}}},
             {"discount_minor", 256},
             {"pricing_adjustments", std::move(history)}};
  return Json{{"version", 1},
              {"order_no", "O-1"},
              {"bill_no", "B-1"},
              {"shift_no", "S-1"},
              {"source_order_operation_key", "op-0"},
              {"revision", 257},
              {"status", "active"},
              {"roots", std::move(rootList)},
              {"draft", std::move(draft)},
              {"inventory_cumulative", std::move(cumulative)},
              {"inventory_active", std::move(active)}};
}

Json digestsOf(int count) {
  Json digests = Json::array();
  for (int i = 1; i <= count; ++i) {
    digests.push_back(
        Json{{"operation_key", "op-" + std::to_string(i)}, {"plan_sha256", std::string(64, 'c')}});
  }
  return digests;
}

QString resultText(const Json& state) {
  std::string digest(64, '0');
  try {
    digest = pos::fiscalUtf8(pos::fiscalSnapshotFingerprint(state, 64 * kBudget));
  } catch (const pos::PosError&) {
  }
  return pos::fiscalOrderedJson(Json{{"version", 1},
                                     {"content_sha256", digest},
                                     {"state", state},
                                     {"history_plan_digests", digestsOf(256)}});
}

template <typename Call>
double measure(const std::string& what, Call call) {
  return pos::bench::timedMedian(what.c_str(), kRuns, call);
}

// fromCore of the state's answer, then, for comparison, one parse of the same text.
double measureState(const std::string& name, int roots, int consumptions, int reservations,
                    bool distinct = false) {
  const QString text = resultText(benchState(roots, consumptions, reservations, distinct));
  std::printf("%s: %d roots, %d consumptions, %d reservations, %.2f MiB\n", name.c_str(), roots,
              consumptions, reservations,
              static_cast<double>(pos::fiscalUtf8(text).size()) / (1 << 20));
  const double median = measure("  fromCore, " + name, [&] {
    try {
      if (pos::FiscalOriginalOrderMutationState::fromCore(text).contentDigest().isEmpty()) {
        std::printf("bad state\n");
      }
    } catch (const pos::PosError& error) {
      std::printf("  refused: %s\n", qPrintable(error.message()));
    }
  });
  measure("  one parse of the text, " + name, [&] {
    if (!pos::readFiscalJson(text).is_object()) std::printf("bad text\n");
  });
  return median;
}

}  // namespace

int main() {
  std::printf("order mutation state, budget 4 MiB, target under 300 ms\n");
  std::printf(
      "full passes over the text in fromCore: 4 (its UTF-8 form, the parse, the state's\n"
      "canonical write, its SHA-256), then one walk of the checks over the decoded state\n");
  const double small = measureState("1,000 roots", 1000, 0, 0);
  const double large = measureState("10,000 roots", 10000, 0, 0);
  measureState("largest by roots", 13000, 256, 256);
  measureState("largest by stock", 100, 65792, 100);
  measureState("largest by roots, all distinct", 13000, 256, 256, true);
  measureState("largest by stock, all distinct", 100, 65792, 100, true);
  std::printf("growth from 1,000 to 10,000 roots: x%.2f\n", large / small);

  // All three count limits at once exceed the byte budget and are refused by size.
  const Json limits = benchState(25700, 65792, 25700);
  const QString text = resultText(limits);
  std::printf("count limits: %.2f MiB\n",
              static_cast<double>(pos::fiscalUtf8(text).size()) / (1 << 20));
  measure("  fromCore refused by its size", [&] {
    try {
      pos::FiscalOriginalOrderMutationState::fromCore(text);
      std::printf("not refused\n");
    } catch (const pos::PosFormatError&) {
    }
  });
  const Json plan{{"after_content_sha256", std::string(64, '0')}, {"state", limits}};
  measure("  fromPlan refused by its budget", [&] {
    try {
      pos::FiscalOriginalOrderMutationState::fromPlan(plan);
      std::printf("not refused\n");
    } catch (const pos::PosStateError&) {
    }
  });
  return 0;
}
