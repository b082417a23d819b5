// The replacement screen's view of the source requests of one original: which request of the
// signed-in employee governs it now, and a lookup of one exact request at the service, outside
// the business runtime. Production scopes only. Every step first asks isCurrentReader, which
// holds only where the platform's fiscal core vouches for the reader: never on this build, so
// every operation stops there.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_source_journal.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class LocalFiscalIdentityRepository;
class PosTransaction;

class CloudInvoiceReplacementSourceHistoryReader {
 public:
  using State = LocalCloudInvoiceReplacementSourceState;

  // `staffNo` must be a local fiscal reference (PosStateError "Invalid local fiscal reference").
  CloudInvoiceReplacementSourceHistoryReader(
      PosApiClient client, FiscalPairingContext pairing,
      std::function<bool(const QString&)> hasPermission, std::function<bool()> isCurrent,
      std::shared_ptr<LocalFiscalIdentityRepository> identity, QString staffNo);
  virtual ~CloudInvoiceReplacementSourceHistoryReader();

  // The employee's request that governs the original now: the one unfinished request, else the
  // newest ended one (stopped, or abandoned here), none without a request. PosStateError "Multiple
  // original source requests require review" for two unfinished ones.
  QCoro::Task<std::optional<State>> read(QString originalDocumentNo);
  // Looks one exact request of the employee up at the service and keeps the answer.
  // PosStateError "Exact original cloud source request required" for any other request.
  QCoro::Task<State> lookup(QString originalDocumentNo, QString serverCommandKey,
                            QString requestDigest);
  // The fiscal core vouches for the reader, the creator's session is current, the employee holds
  // "fiscal.update", "bill.checkout" and "offline_sync.upload", and the client is the pairing's.
  bool isCurrentReader() const;

 protected:
  // Whether this platform's native fiscal core vouches for the reader. No core is built here,
  // so nothing does.
  virtual bool fiscalCoreVouchesForReader() const { return false; }

 private:
  void _current() const;
  // Each read joins `transaction` when given one.
  QCoro::Task<LocalFiscalScope> _boundScope(PosTransaction* transaction = nullptr);
  QCoro::Task<void> _sameScope(LocalFiscalScope scope, PosTransaction* transaction = nullptr);
  LocalCloudInvoiceReplacementSourceJournal _journal() const;

  PosApiClient client_;
  FiscalPairingContext pairing_;
  std::function<bool(const QString&)> hasPermission_;
  std::function<bool()> isCurrent_;
  std::shared_ptr<LocalFiscalIdentityRepository> identity_;
  QString staffNo_;
};

}  // namespace pos
