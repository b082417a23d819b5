// The fiscal core double's changes of an original order: the plan of one command against the
// state before it, for the five kinds, and prepareOfflineOrderMutation over {chain, command}.
//
// The double keeps a state's draft items (each naming its root's source_operation_key) and
// invoice lines one per root with stock left (active_quantity above 0), in the roots' order, as
// its creation prices them (fiscal_core_double_orders.h), then a delivery order's fee line, which
// every change but a cancel keeps as it stands. Each change prices every line again from
// its item's unit price and its invoice line's rate, then applies the pricing history: first each
// targeted entry to its line, then each order-wide one shared out over the lines in proportion to
// what they cost (the remaining cents to the largest fractions, first line first on a tie).
// Inclusive prices carry their tax (taxable part rounded half up); exclusive ones get it added
// (rounded half up). The discount total is the sum of the history; the pricing basis is the content
// a discount or gift was priced on.
//
// Commands are the journal's: {version, operation_key, operation_type, authority_index,
// occurred_at_utc, expected_revision, expected_content_sha256} and, by kind, add_selection
// {order_type, lang_code, items}, void_lines [{source_operation_key, line_key, quantity}],
// reason, discount {discount_type, amount_minor, rate_basis_points, target?} or gift
// {source_operation_key, line_key}. The authority the command names gives the plan's
// authorization fingerprint and, for added items, the catalogue; the cashier policy source is
// the grant's pricing policy ("restaurant_default" with its fingerprint) or "system_default".
//
// What a core refuses fails as a PosStateError "Fiscal core double: ...": a command on another
// revision or content, any change of a cancelled order, a void above a line's active quantity,
// added stock beyond its allocation, pricing beyond what it applies to, and a change that leaves
// an active order with nothing to pay.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/fiscal/fiscal_core_double.h"

namespace pos::test {

// The double's FiscalDoubleOrderPlanner, and its default: the plan object, in the order of its
// twelve keys, whose state is the one after the command.
nlohmann::ordered_json plannedFiscalDoubleOrderMutation(const nlohmann::ordered_json& chain,
                                                        const nlohmann::ordered_json& command,
                                                        const nlohmann::ordered_json& stateBefore,
                                                        const QString& beforeContentSha256);

// The native core's name of an item's line once a void has touched its order: "mut:" and the
// first 48 digits of the fingerprint of [source_operation_key, line_key].
std::string fiscalDoubleKeptLineKey(const std::string& sourceOperationKey,
                                    const std::string& lineKey);

// The default planner, with the lines a void leaves under their kept keys as the native core
// names them (the several-advance final of an adjusted order maps its lines by them).
nlohmann::ordered_json keptLineFiscalDoubleOrderMutation(const nlohmann::ordered_json& chain,
                                                         const nlohmann::ordered_json& command,
                                                         const nlohmann::ordered_json& stateBefore,
                                                         const QString& beforeContentSha256);

// prepareOfflineOrderMutation's generator: the chain replayed with `planner`, then the command
// planned against the state it leads to, as canonical text.
QString fiscalDoubleOrderMutationPlanText(const nlohmann::ordered_json& request,
                                          const FiscalDoubleOrderPlanner& planner);

}  // namespace pos::test
