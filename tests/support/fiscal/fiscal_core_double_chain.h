// The fiscal core double's verdict on an original record of the local chain.
#pragma once

#include <QString>

namespace pos::test {

// verifyOriginalRecord's recomputing verdict: the prepared request rebuilt from the record's
// snapshot_json alone (without fiscal_record_hash and the two offline_authorization keys the
// repository adds after preparation), prepared again by the generator of prepareRecord, and the
// record's hash, XML, issued date, invoice number, issued-at text and content fingerprint
// recomputed. PosStateError "Fiscal core double: original record does not match its content"
// when any of them differs from the record.
void recomputeFiscalDoubleRecord(const QString& originalRecordJson);

}  // namespace pos::test
