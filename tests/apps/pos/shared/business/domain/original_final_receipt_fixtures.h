// The original records, their ingestion answers and the padding the tests of the final refund
// and final application receipts share.
#pragma once

#include <QString>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"

namespace pos::test {

// An issued original record of the worked installation in its canonical form.
inline Json finalOriginalRecord(const char* operationKey, int sequence, const char* hashPair,
                                const char* fingerprintPair) {
  return Json{{"content_fingerprint", repeated(fingerprintPair, 32)},
              {"installation_no", kOriginalInstallation},
              {"operation", "issue"},
              {"operation_key", operationKey},
              {"record_hash", repeated(hashPair, 32)},
              {"record_sequence", sequence}};
}

// The service's ingestion answer naming an upload.
inline Json finalIngestedAnswer(const LocalFiscalOriginalUpload& upload, const char* uploadNo,
                                const char* invoiceNumber, const char* receiptReference,
                                const char* ingestedAt = "2025-03-01T10:00:01Z") {
  return Json{{"version", 1},
              {"status", "ingested"},
              {"server_receipt_reference", receiptReference},
              {"upload_no", uploadNo},
              {"installation_no", upload.installationNo().toStdString()},
              {"operation_key", upload.operationKey().toStdString()},
              {"record_sequence", upload.recordSequence()},
              {"record_hash", upload.recordHash().toStdString()},
              {"content_fingerprint", upload.contentFingerprint().toStdString()},
              {"invoice_number", invoiceNumber},
              {"ingested_at_utc", ingestedAt}};
}

inline QString finalCanonicalText(const Json& value) {
  return QString::fromStdString(fiscalCanonicalJsonUtf8(value, 1 << 20));
}

// A host name of `length` characters in labels of at most 61.
inline std::string finalPaddingHost(qsizetype length) {
  std::string host(static_cast<size_t>(length), 'a');
  for (qsizetype i = 60; i < length - 1; i += 61) host[static_cast<size_t>(i)] = '.';
  return host;
}

// The answer with its scope's server origin lengthened until the canonical text is `bytes`
// long; the answer stays valid.
inline Json finalPaddedTo(Json answer, qsizetype bytes) {
  const qsizetype now = finalCanonicalText(answer).toUtf8().size();
  const qsizetype host = answer["scope"]["server_origin"].get<std::string>().size() - 8;
  answer["scope"]["server_origin"] = "https://" + finalPaddingHost(host + bytes - now);
  return answer;
}

// One stored text and what `fromStored` gives for it.
struct FinalStoredCase {
  const char* label;
  QString stored;
  QString expected;
};

}  // namespace pos::test
