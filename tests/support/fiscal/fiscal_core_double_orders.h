// The fiscal core double's original orders: a selection priced from a verified catalogue, and
// an order's mutation state rebuilt from its chain.
//
// The double reads a catalogue's data as the cashier does (items placed by menu_id, category_id
// and menu_item_id, with unit_price_minor and name) and, beyond that, takes from each item its
// tax_rate_basis_points (0 to 10000) and from the data an optional inventory_allocations list of
// {allocation_no, menu_item_id, granted_quantity, ...}. Prices are tax-inclusive; a line's
// taxable part is its amount divided by 1 + rate, rounded half up. Selection lines are
// {line_key, menu_id, category_id, menu_item_id, quantity 1..99}; a line whose item has an
// allocation consumes its quantity from the first such allocation. A delivery menu's data carries
// delivery {amount_minor, tax_rate_basis_points}: a "delivery" selection then pays that fixed fee
// as one more line "fee:order:delivery", and the quote and the state's draft name it (delivery
// {fulfillment_type "merchant_delivery", fee_mode "fixed", amount_minor, currency}).
//
// The chain is the journal's replay request: {version, order_no, bill_no, shift_no,
// authorities, create {operation_key, occurred_at_utc, authority_index, selection}, history}.
// Its creation authority carries {catalog_json, grant {envelope, trusted_keys, expected},
// context}; the history holds the mutation commands, each planned by the planner the caller
// passes (the double's FiscalCoreDouble::orderMutationPlanner).
#pragma once

#include <QString>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

// The tax of one rate, summed over an order's lines.
struct FiscalDoubleTaxGroup {
  qint64 taxable = 0;
  qint64 tax = 0;
};

// One summary {tax_rate_basis_points, taxable_amount_minor, tax_minor, currency} per rate, by
// ascending rate; `subtotal` becomes the taxable sum.
nlohmann::ordered_json fiscalDoubleTaxSummaries(
    const std::map<qint64, FiscalDoubleTaxGroup>& groups, qint64& subtotal);

// The draft object the double prices for a selection from a catalogue text (version, ...,
// data): its quote (catalogue digest and version, tax block, priced items), invoice lines, tax
// summaries by ascending rate, amounts and, where the catalogue allocates stock, consumptions.
nlohmann::ordered_json fiscalDoubleOrderDraft(const QString& catalogJson,
                                              const nlohmann::ordered_json& selection);

// prepareOfflineOrder's generator: the grant verified as verifyOfflineGrant verifies it (else
// `refusal`), the selection priced, and the answer decoded by FiscalCatalogOrderDraft::fromCore
// with the digest of the catalogue's text.
FiscalCatalogOrderDraft preparedFiscalDoubleOrder(const FiscalVerifiedCatalog& catalog,
                                                  const QString& envelope,
                                                  const nlohmann::ordered_json& trustedKeys,
                                                  const FiscalGrantExpectation& expectation,
                                                  const nlohmann::ordered_json& selection,
                                                  const FiscalScriptedFailure& refusal);

// The fingerprint of a state object within the mutation budget: its content_sha256.
QString fiscalDoubleStateDigest(const nlohmann::ordered_json& state);

// The state of the chain's order right after its creation (revision 1, active): one root per
// selection line under the creation's key, the priced draft, and the stock it consumed, all
// still held.
nlohmann::ordered_json fiscalDoubleCreationState(const nlohmann::ordered_json& chain);

// An order replayed: the creation, then each history command planned against the state before
// it. A plan must carry the state it leads to under after_content_sha256, or the replay fails
// loudly.
struct FiscalDoubleOrderReplay {
  nlohmann::ordered_json state;
  QString contentDigest;
  nlohmann::ordered_json plans = nlohmann::ordered_json::array();
  // One {operation_key, plan_sha256} per command: the command's key and the SHA-256 of the
  // plan's canonical text.
  nlohmann::ordered_json historyPlanDigests = nlohmann::ordered_json::array();

  // The core's answer: {version 1, content_sha256, state, history_plan_digests}.
  QString resultText() const;
};

// With no planner, a chain with history fails loudly.
FiscalDoubleOrderReplay replayFiscalDoubleOrderChain(const nlohmann::ordered_json& chain,
                                                     const FiscalDoubleOrderPlanner& planner);

}  // namespace pos::test
