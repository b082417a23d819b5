/*
 * Hashes a scope's fingerprint together with what identifies an act, so equal inputs give equal
 * keys on every run.
 */
#include "apps/pos/features/cashier/application/original_business_keys.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

QString originalScopeFingerprint(const LocalFiscalScope& scope) {
  return fiscalSnapshotFingerprint(scope.toJson());
}

QString originalStableKey(const QString& prefix, const LocalFiscalScope& scope,
                          const QString& key) {
  // Kept in a named variable because the string view below points into its bytes.
  const QByteArray text = (originalScopeFingerprint(scope) + u':' + key).toUtf8();
  return prefix + u'-' + fiscalSha256Hex(std::string_view(text.constData(), text.size()));
}

QString originalMutationKey(const QString& operationType, const LocalFiscalScope& scope,
                            const QString& sourceKey, qint64 revision, const QString& contentSha256,
                            const nlohmann::ordered_json& request) {
  // This JSON type keeps insertion order, so the order of the assignments below is part of the
  // key. Moving, renaming or adding a member would change every mutation key, and repeats of
  // earlier acts would no longer match.
  nlohmann::ordered_json keyed = nlohmann::ordered_json::object();
  keyed["scope"] = fiscalUtf8(originalScopeFingerprint(scope));
  keyed["source"] = fiscalUtf8(sourceKey);
  keyed["type"] = fiscalUtf8(operationType);
  keyed["revision"] = revision;
  keyed["content_sha256"] = fiscalUtf8(contentSha256);
  keyed["request"] = request;
  return QStringLiteral("mutation-") + fiscalSha256Hex(fiscalOrderedJsonUtf8(keyed));
}

}  // namespace pos
