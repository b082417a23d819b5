// Changes of an original order: the plan the core prepared, the state it rebuilt, and what the
// business journal needs of them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_kept_text.h"

namespace pos {

// The largest core answer and canonical state of an order's mutations, in UTF-8 bytes.
inline constexpr qint64 kFiscalOrderMutationBudget = 4194304;

// The largest canonical payload of a business operation of this type, in UTF-8 bytes: 8 MiB for
// the five order changes, 512 KiB for "fiscal.replace", 256 KiB for "prepayment.apply", 96 KiB
// for any other.
qint64 originalBusinessPayloadLimit(const QString& operationType);

// The time of an order change as the journal records it: YYYY-MM-DDTHH:MM:SS, the milliseconds
// without trailing zeros (none when 0), then Z. PosFormatError "Original mutation requires UTC
// milliseconds" for a local instant, one with a microsecond part or a year past 9999.
QString originalMutationUtc(const FiscalInstant& instant);

// One prepared change of an original order.
class FiscalOriginalOrderMutationPlan {
 public:
  // The text as kept.
  const QString& encoded() const { return encoded_; }

 private:
  explicit FiscalOriginalOrderMutationPlan(QString encoded) : encoded_(std::move(encoded)) {}
  friend class FiscalKeptTextAccess;
  QString encoded_;
};

// An original order at one revision as the core computed it: its numbers, status, root lines,
// priced draft with its pricing history, and the stock it consumed and still holds. Only a
// state that passed every check exists; it keeps its texts and every getter decodes anew, so a
// caller needing several members reads values once.
class FiscalOriginalOrderMutationState {
 public:
  // The core's answer {version, content_sha256, state, history_plan_digests}: PosFormatError
  // "Native mutation result exceeds bounds" past kFiscalOrderMutationBudget of UTF-8, the
  // reader's errors, "Invalid native original mutation shape", "Native mutation version
  // differs", "Native original mutation hash required"; the canonical writer's errors for the
  // state within the budget; then the state's checks. The digests are checked when read.
  static FiscalOriginalOrderMutationState fromCore(const QString& resultText);
  // The state inside a decoded mutation plan: its digest is the plan's after_content_sha256.
  static FiscalOriginalOrderMutationState fromPlan(const nlohmann::ordered_json& plan);

  // The core's text as received; empty for a state from a plan.
  const QString& resultText() const { return resultText_; }
  const QString& contentDigest() const { return contentDigest_; }
  // The canonical text of the state object.
  QString stateText() const;
  const std::string& stateTextUtf8() const { return stateText_; }

  nlohmann::ordered_json values() const;
  nlohmann::ordered_json draft() const;
  // The same forms as FiscalCatalogOrderDraft's getters of these names.
  nlohmann::ordered_json facts() const;
  nlohmann::ordered_json invoiceSnapshot() const;
  nlohmann::ordered_json taxRuleSnapshot() const;
  // Lists of copies of the objects.
  nlohmann::ordered_json roots() const;
  nlohmann::ordered_json inventoryCumulative() const;
  nlohmann::ordered_json inventoryActive() const;
  // One {operation_key, plan_sha256} per mutation, in order; empty for a state from a plan.
  // PosFormatError "Invalid original mutation digest coverage" unless a list of at most 256;
  // each entry as the shape, reference and hash checks refuse it.
  nlohmann::ordered_json historyPlanDigests() const;

 private:
  // Keeps the texts, then runs every check of the state in its order on `state`, the value the
  // canonical state text decodes to.
  FiscalOriginalOrderMutationState(QString resultText, QString contentDigest, std::string stateText,
                                   const nlohmann::ordered_json& state);

  QString resultText_;
  QString contentDigest_;
  std::string stateText_;  // canonical
};

}  // namespace pos
