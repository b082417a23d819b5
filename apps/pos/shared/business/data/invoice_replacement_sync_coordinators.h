// Carry one captured replacement F3 request to the service as a batch of one operation and bring
// its final receipt back. A lost answer is looked up, never sent again on its own: every attempt
// for one capture reuses the same three idempotency keys, the stored bytes are re-read after
// every answer, and a re-send needs the caller's confirmed capture fingerprint.
#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/cloud_invoice_replacement_sync_command.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

// The captured request is known to the service, which holds no final receipt for it yet.
class CloudInvoiceReplacementPending : public std::exception {
 public:
  const char* what() const noexcept override { return "CloudInvoiceReplacementPending"; }
};

// What both coordinators are built from; every value is fixed for the coordinator's life.
struct InvoiceReplacementSyncParts {
  PosApiClient client;
  LocalFiscalScope scope;
  LocalBusinessRepository repository;
  qint64 restaurantId = 0;
  qint64 terminalId = 0;
  QString appVersion;
  // Holds while the session is current and the employee may still act.
  std::function<bool()> isCurrent;
};

namespace replacement_sync {
struct OriginalKind;
struct CloudKind;
template <class Kind>
class Coordinator;
}  // namespace replacement_sync

class OriginalInvoiceReplacementSyncCoordinator {
 public:
  explicit OriginalInvoiceReplacementSyncCoordinator(InvoiceReplacementSyncParts parts);
  ~OriginalInvoiceReplacementSyncCoordinator();

  // Sends nothing but a lookup; records a final receipt the lookup returns.
  QCoro::Task<OriginalInvoiceReplacementRecovery> lookup(QString commandKey);
  // The final receipt; the capture is sent again only when its fingerprint is the one given and
  // the service holds no receipt. Callers with the same key and fingerprint share one attempt.
  QCoro::Task<OfflineOriginalFiscalReplacementReceipt> resume(QString commandKey,
                                                              QString captureFingerprint);

 private:
  std::unique_ptr<replacement_sync::Coordinator<replacement_sync::OriginalKind>> core_;
};

class CloudInvoiceReplacementSyncCoordinator {
 public:
  explicit CloudInvoiceReplacementSyncCoordinator(InvoiceReplacementSyncParts parts);
  ~CloudInvoiceReplacementSyncCoordinator();

  QCoro::Task<CloudInvoiceReplacementRecovery> lookup(QString commandKey);
  QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt> resume(QString commandKey,
                                                                   QString captureFingerprint);
  // Captures the request when nothing is captured and sends it at once; a capture that already
  // exists is only looked up (CloudInvoiceReplacementPending while the service has no receipt).
  QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt> sync(QString commandKey);

 private:
  std::unique_ptr<replacement_sync::Coordinator<replacement_sync::CloudKind>> core_;
};

// The capture fingerprint of a stored request: 64 lower-case hexadecimal digits.
QString replacementCaptureFingerprint(const ReplacementBatchSyncCommand& command);

}  // namespace pos
