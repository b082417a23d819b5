// The request of a business journal operation: a copy of its facts reshaped by type, and the
// fingerprint the journal stores beside the operation. The journal's append, its frame and the
// reconciliation before a seal all compute it here, so the three agree byte for byte.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace pos {

// The request facts of an order mutation, from its body's facts: the order's identity and the
// command's expectations always (null when absent), its change only where the command has one.
nlohmann::ordered_json originalOrderMutationRequestFacts(const nlohmann::ordered_json& facts);

// True for the five order mutation types.
bool isOriginalOrderMutationType(const QString& type);

// The canonical byte budget of the request of `type` with these facts.
qint64 originalBusinessRequestBudget(const QString& type, const nlohmann::ordered_json& facts);

// The request of `type`: a copy of the facts reshaped as the journal reshapes them. A type
// without a rule of its own keeps the facts unchanged.
nlohmann::ordered_json originalBusinessRequest(const QString& type,
                                               const nlohmann::ordered_json& facts);

// The lower-case hex SHA-256 of the canonical {"scope", "type", "request"} text within the
// type's budget (PosStateError "Fiscal snapshot exceeds budget" above it).
QString originalBusinessRequestFingerprint(const QString& scopeKey, const QString& type,
                                           const nlohmann::ordered_json& facts);

// Whether the request of `type` is the facts unchanged (false may also mean "not known to be").
bool originalBusinessRequestIsFacts(const QString& type, const nlohmann::ordered_json& facts);

// The same fingerprint for facts whose canonical text is at hand (a member of a body shown
// canonical): where the request is the facts, its text is written around theirs, not rebuilt.
QString originalBusinessRequestFingerprint(const QString& scopeKey, const QString& type,
                                           const nlohmann::ordered_json& facts,
                                           std::string_view canonicalFacts);

}  // namespace pos
