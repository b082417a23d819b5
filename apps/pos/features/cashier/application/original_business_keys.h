// The keys an original act derives from what it does, so that the same act on the same order
// or shift state is recognised by the journal when it is repeated. Each is a prefix, a hyphen
// and the lower-case hex SHA-256 of a text: the compact JSON of an object in its own member
// order, or the scope fingerprint, ":" and a key.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>

namespace pos {

class LocalFiscalScope;

// The fingerprint of the scope's JSON: the first member of every derived key.
QString originalScopeFingerprint(const LocalFiscalScope& scope);

// prefix + "-" + hex SHA-256 of (scope fingerprint + ":" + key): "ready", "pickup", "close".
QString originalStableKey(const QString& prefix, const LocalFiscalScope& scope, const QString& key);

// "mutation-" + hex SHA-256 of the compact JSON of {scope, source, type, revision,
// content_sha256, request}, in that order; `request` is written in its own member order.
QString originalMutationKey(const QString& operationType, const LocalFiscalScope& scope,
                            const QString& sourceKey, qint64 revision, const QString& contentSha256,
                            const nlohmann::ordered_json& request);

}  // namespace pos
