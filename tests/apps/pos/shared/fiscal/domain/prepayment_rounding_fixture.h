// A valid rounding of the order the final settlement fixture pays in full: the installation of
// the original upload fixtures, the advance's original record and the rounding rectification
// record issued for the completion op-complete-1.
#pragma once

#include <QStringList>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounded_completion.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_prepayment_rounding_facts.h"
#include "tests/apps/pos/shared/fiscal/domain/cash_final_prepayment_fixture.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"

namespace pos::test {

inline const char* const kRoundingFulfillment = "op-complete-1";
inline const QString kRoundingRequestFingerprint = QString(64, u'e');

inline QStringList roundingOriginals(int count = 1) {
  QStringList originals;
  for (int i = 0; i < count; ++i) originals.push_back(recordText(issuedRecord()));
  return originals;
}

inline Json roundingKeys() { return Json::array({Json{{"key_id", "k1"}}}); }

// The rectification record: an issue of the scope for the completion.
inline Json roundingCorrectionRecord(const LocalFiscalScope& scope = originalScope()) {
  Json record = issuedRecord();
  record["operation_key"] = "rounding:0001";
  record["record_sequence"] = 8;
  record["scope_key"] = scope.scopeKey().toStdString();
  record["source_fact_reference"] = kRoundingFulfillment;
  record["request_fingerprint"] = kRoundingRequestFingerprint.toStdString();
  return record;
}

inline FiscalCashFinalPrepaymentSnapshot roundingFinalSnapshot() {
  return finalSnapshotOf(finalPaidInFullFixture());
}

inline FiscalPrepaymentRoundingFactsSnapshot roundingFactsFixture() {
  return FiscalPrepaymentRoundingFactsSnapshot(roundingOriginals(), QStringLiteral("other"),
                                               originalScope(), roundingFinalSnapshot(),
                                               roundingKeys());
}

inline FiscalPrepaymentRoundedCompletionSnapshot roundedCompletionFixture() {
  return FiscalPrepaymentRoundedCompletionSnapshot(
      uploadOf(roundingCorrectionRecord()), QString::fromLatin1(kRoundingFulfillment),
      roundingOriginals(), QStringLiteral("other"), kRoundingRequestFingerprint, originalScope(),
      roundingFinalSnapshot(), roundingKeys());
}

}  // namespace pos::test
