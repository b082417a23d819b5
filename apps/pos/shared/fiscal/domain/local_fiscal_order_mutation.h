// Changes of an original order: the plan the core prepared, the state it rebuilt, and what the
// business journal needs of them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"

namespace pos {

// The largest core answer and canonical state of an order's mutations, in UTF-8 bytes.
inline constexpr qint64 kFiscalOrderMutationBudget = 4194304;

// The largest canonical payload of a business operation of this type, in UTF-8 bytes: 8 MiB for
// the five order changes, 512 KiB for "fiscal.replace", 256 KiB for "prepayment.apply", 96 KiB
// for any other.
qint64 originalBusinessPayloadLimit(const QString& operationType);
// The limit of one operation body: 256 KiB for a "payment.cash" whose facts are an object with
// "collection_kind" "final_consumption" (the final invoice travels inside it), else the limit of
// the type. The journal's writer and every reader of a body use this one.
qint64 originalBusinessPayloadLimit(const QString& operationType,
                                    const nlohmann::ordered_json& facts);

// The time of an order change as the journal records it: YYYY-MM-DDTHH:MM:SS, the milliseconds
// without trailing zeros (none when 0), then Z. PosFormatError "Original mutation requires UTC
// milliseconds" for a local instant, one with a microsecond part or a year past 9999.
QString originalMutationUtc(const FiscalInstant& instant);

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

// One change of an original order as the core planned it: the command it answers, the
// revisions and content digests before and after, the whole state after, and the stock the
// change consumes and gives back. The journal keeps the text verbatim and rebuilds the plan
// from it; whether the consumptions and releases add up with the state is the repository's
// check when it records the change.
class FiscalOriginalOrderMutationPlan {
 public:
  // In this order, each failure a PosFormatError unless said: "Native mutation plan exceeds
  // bounds" past kFiscalOrderMutationBudget of UTF-8; the reader's errors; "Invalid native
  // original mutation shape" unless exactly the twelve keys; "Invalid original mutation plan"
  // for a version other than 1 or an operation type that is none of the five changes; "Invalid
  // bounded original mutation number" unless after_revision is 2 to 2^53 - 1 and then
  // before_revision 1 to 2^53 - 1; "Invalid original mutation plan" unless after_revision is
  // before_revision + 1 and both stock members are lists; PosStateError "Invalid local fiscal
  // reference" for the operation key (PosTypeError when it is no text); "Native original
  // mutation hash required" for the authorization fingerprint; "Original mutation command
  // differs" unless the command is an object naming the plan's operation key and type; the
  // hash check of before_content_sha256, then after_content_sha256; each consumption's and each
  // release's checks; the state's (fromPlan); "Native mutation state or stock delta differs"
  // when the state's revision is not after_revision, or a change other than adding items
  // consumes stock.
  static FiscalOriginalOrderMutationPlan fromCore(const QString& planText);

  // The text exactly as received.
  const QString& planText() const { return planText_; }
  // The state after the change, built once.
  const FiscalOriginalOrderMutationState& state() const { return state_; }
  // The consumed stock, in order; each call parses the whole text again.
  std::vector<FiscalInventoryConsumption> inventoryConsumptions() const;

 private:
  FiscalOriginalOrderMutationPlan(QString planText, FiscalOriginalOrderMutationState state)
      : planText_(std::move(planText)), state_(std::move(state)) {}

  QString planText_;
  FiscalOriginalOrderMutationState state_;
};

}  // namespace pos
