// The ticket part of the cashier state as a JSON map: sealed with an unfinished submission,
// compared with the current ticket by its text, and turned back into a state after a restart.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "apps/pos/features/cashier/domain/cashier_state.h"

namespace pos {

// Keys in a fixed order (drafts are compared by their JSON text); integers as JSON integers,
// a component quantity as a real.
nlohmann::ordered_json encodeSubmissionDraft(const CashierState& state);

// `state` with the draft's ticket fields and lines, the first line selected, `submitting`
// false and `submissionRecoveryPending` true. Strict: a missing key, a value of another
// type, or a list of lines that is empty, longer than 500 or holds a line without an id or
// with a quantity below 1 throws PosFormatError, and nothing is applied.
CashierState restoreSubmissionDraft(const CashierState& state, const nlohmann::ordered_json& draft);

}  // namespace pos
