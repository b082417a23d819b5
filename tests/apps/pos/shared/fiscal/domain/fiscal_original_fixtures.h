// The installation, records and service answers the tests of original uploads, their receipts
// and the business seal share.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const std::string kOriginalGeneration = "01J0000000000000000000GEN1";
inline const std::string kOriginalInstallation = "01J00000000000000000000N57";
inline const std::string kOriginalUploadNo = "01J000000000000000000AP1D0";

// The installation the service knows by ULIDs: https://api.example.test, M1, R1, T1.
inline LocalFiscalScope originalScope() {
  return LocalFiscalScope(QStringLiteral("https://api.example.test"), QStringLiteral("M1"),
                          QStringLiteral("R1"), QStringLiteral("T1"),
                          QString::fromStdString(kOriginalGeneration),
                          QString::fromStdString(kOriginalInstallation),
                          QStringLiteral("B12345678"), QStringLiteral("test"));
}

inline std::string repeated(const char* pair, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += pair;
  return out;
}

// The issued record sale:0001, sequence 7, in its canonical form.
inline Json issuedRecord() {
  return Json{{"content_fingerprint", repeated("cd", 32)},
              {"installation_no", kOriginalInstallation},
              {"operation", "issue"},
              {"operation_key", "sale:0001"},
              {"record_hash", repeated("AB", 32)},
              {"record_sequence", 7}};
}

inline QString recordText(const Json& record) {
  return QString::fromStdString(fiscalCanonicalJsonUtf8(record, 1 << 20));
}

inline LocalFiscalOriginalUpload uploadOf(const Json& record) {
  return LocalFiscalOriginalUpload(originalScope(), recordText(record));
}

// The service's storage answer for an upload, as it names that upload.
inline Json storageAnswerFor(const LocalFiscalOriginalUpload& upload,
                             const std::string& uploadNo = kOriginalUploadNo) {
  return Json{{"upload_no", uploadNo},
              {"installation_no", upload.installationNo().toStdString()},
              {"record_sequence", upload.recordSequence()},
              {"operation_key", upload.operationKey().toStdString()},
              {"record_hash", upload.recordHash().toStdString()},
              {"content_fingerprint", upload.contentFingerprint().toStdString()},
              {"original_sha256", upload.originalSha256().toStdString()},
              {"received_at_utc", "2025-03-01T10:00:00.123Z"},
              {"status", "stored_original"},
              {"replayed", false}};
}

// The compact text of an object with `key` moved to the front, so its keys are out of order.
inline QString textWithKeyFirst(const Json& object, const char* key) {
  Json reordered = Json::object();
  reordered[key] = object.at(key);
  for (const auto& item : object.items()) reordered[item.key()] = item.value();
  return fiscalOrderedJson(reordered);
}

inline const QString kOriginalAccepted = QStringLiteral("no error");

// A change that sets one key.
inline TestFunction<void(Json&)> setting(const char* key, Json value) {
  return [key, value](Json& object) { object[key] = value; };
}

// A copy of `value` with one change.
inline Json changed(Json value, const TestFunction<void(Json&)>& change) {
  change(value);
  return value;
}

}  // namespace pos::test
