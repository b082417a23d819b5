// How the service registered one installation of this terminal.
#pragma once

#include <QString>
#include <QtGlobal>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>

#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

// Whether the document is an object of exactly these keys.
bool fiscalDocumentHasKeys(const nlohmann::ordered_json& document,
                           std::initializer_list<const char*> keys);
// Whether the compact JSON of a document as received is at most `maxBytes` UTF-8 bytes; one
// that holds text that is not UTF-8 never is.
bool fiscalDocumentWithin(const nlohmann::ordered_json& document, qint64 maxBytes);

class RegisteredFiscalScope {
 public:
  // The service's {"scope", "status", "last_record_sequence"} for the installation generation,
  // from the service at `serverOrigin`. PosFormatError "Invalid current registered fiscal scope",
  // or "Invalid registered fiscal business identity" when a business number of the scope is no
  // ULID; the scope's own PosStateError texts pass through.
  static RegisteredFiscalScope fromResponse(const nlohmann::ordered_json& document,
                                            const QString& generation, const QString& serverOrigin);

  const LocalFiscalScope& scope() const { return scope_; }
  // "active", "suspended" or "retired".
  const QString& status() const { return status_; }
  // The last fiscal record sequence the service holds, 0 to 2^53 - 1.
  qint64 lastRecordSequence() const { return lastRecordSequence_; }

 private:
  RegisteredFiscalScope(LocalFiscalScope scope, QString status, qint64 lastRecordSequence)
      : scope_(std::move(scope)),
        status_(std::move(status)),
        lastRecordSequence_(lastRecordSequence) {}

  LocalFiscalScope scope_;
  QString status_;
  qint64 lastRecordSequence_;
};

}  // namespace pos
