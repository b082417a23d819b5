// One durable control row per source request for a cloud original, in the local queue table: the
// request, which steps may have reached the service, the service's latest lawful reply and, where
// the service could no longer release it, the manager's abandon. After a lost answer or a restart
// the terminal resumes the same request from it instead of starting another. Rows are written and
// read only here; the queue never claims, counts or marks them, and nothing deletes them.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

class POSLocalDatabase;
class PosTransaction;
struct POSLocalQueueItem;

inline constexpr qint64 kCloudSourceControlBudget = 1048576;

// How a request the service could no longer release was ended on this terminal: the staff member
// whose request it is, the manager who approved the abandon and when. Stored in the payload as
// "supervised_abandon".
struct CloudSourceSupervisedAbandon {
  QString requesterStaffNo;
  QString managerStaffNo;
  qint64 abandonedAtMillis = 0;
};

// A verified control row. Immutable; every value is read from the stored payload.
class LocalCloudInvoiceReplacementSourceState {
 public:
  const CloudInvoiceReplacementSourceRequest& request() const { return request_; }
  // The payload exactly as stored.
  const QString& payloadJson() const { return payloadJson_; }
  // The latest reply the service gave, read against the request; none before the first.
  const std::optional<CloudInvoiceReplacementSourceReceipt>& receipt() const { return receipt_; }
  qint64 createdAtMillis() const { return createdAtMillis_; }
  bool prepareAttempted() const { return prepareAttempted_; }
  bool qualifyAttempted() const { return qualifyAttempted_; }
  bool abandonAttempted() const { return abandonAttempted_; }
  // The reply says "stopped": the original is free for a new request.
  bool stopped() const;
  // Set once a manager approved abandoning the request here.
  const std::optional<CloudSourceSupervisedAbandon>& supervisedAbandon() const {
    return supervisedAbandon_;
  }
  // Stopped by the service or abandoned here: no step or reply follows, and the original is
  // free for a new request.
  bool ended() const { return stopped() || supervisedAbandon_.has_value(); }
  // A fresh copy of the decoded payload.
  nlohmann::ordered_json values() const;

 private:
  friend class LocalCloudInvoiceReplacementSourceJournal;
  LocalCloudInvoiceReplacementSourceState(
      CloudInvoiceReplacementSourceRequest request, QString payloadJson,
      std::optional<CloudInvoiceReplacementSourceReceipt> receipt, qint64 createdAtMillis,
      bool prepareAttempted, bool qualifyAttempted, bool abandonAttempted,
      std::optional<CloudSourceSupervisedAbandon> supervisedAbandon);

  CloudInvoiceReplacementSourceRequest request_;
  QString payloadJson_;
  std::optional<CloudInvoiceReplacementSourceReceipt> receipt_;
  std::optional<CloudSourceSupervisedAbandon> supervisedAbandon_;
  qint64 createdAtMillis_;
  bool prepareAttempted_;
  bool qualifyAttempted_;
  bool abandonAttempted_;
};

// A check run inside the transaction that keeps a reply, before it commits; it is handed that
// transaction, so that its own reads join it (null where it runs outside one).
using CloudSourceEnsureCurrent = std::function<QCoro::Task<void>(PosTransaction* transaction)>;

// Holds the database and the creator's currency check, nothing else. Each operation is one
// database transaction that runs the currency check first and last (PosStateError "Current cloud
// source session changed"); any refusal rolls it back and leaves the row as it was.
class LocalCloudInvoiceReplacementSourceJournal {
 public:
  LocalCloudInvoiceReplacementSourceJournal(std::shared_ptr<POSLocalDatabase> database,
                                            std::function<bool()> isCurrent);

  // Records a new request, or returns the row of the very same request recorded before (its
  // first creation instant kept). PosStateError "Invalid cloud source control timestamp",
  // "Original cloud source request cannot be replaced", "This original has a retained source
  // request" (another request for the original has not stopped), "This original already has a
  // fiscal replacement intent".
  QCoro::Task<LocalCloudInvoiceReplacementSourceState> prepare(
      CloudInvoiceReplacementSourceRequest request, qint64 createdAtMillis);
  QCoro::Task<std::optional<LocalCloudInvoiceReplacementSourceState>> read(
      LocalFiscalScope scope, QString serverCommandKey);
  // Every request for the original in the scope, oldest first (creation instant, then server
  // command key), the order the history reader takes the newest from.
  QCoro::Task<std::vector<LocalCloudInvoiceReplacementSourceState>> readForOriginal(
      LocalFiscalScope scope, QString originalDocumentNo);
  // Commits, before `step` ("prepare", "qualify" or "abandon") is sent, that it may reach the
  // service. PosStateError "Original source request is unavailable" for a missing row or another
  // step, "This source requires original result recovery" for a step not allowed now.
  QCoro::Task<LocalCloudInvoiceReplacementSourceState> markAttempt(LocalFiscalScope scope,
                                                                   QString serverCommandKey,
                                                                   QString step);
  // Stores a reply that is a lawful successor of the stored one, then runs `ensureCurrent` (when
  // given) before the commit. A stop may drop the claim the service held. PosStateError "Cloud
  // source reply contradicts retained result", "Original source claim or expiry cannot be
  // refreshed", "Original qualified source cannot be replaced", "This original source request
  // has ended" (abandoned here); the reply codec's format errors pass through.
  QCoro::Task<LocalCloudInvoiceReplacementSourceState> recordReceipt(
      LocalFiscalScope scope, QString serverCommandKey, nlohmann::ordered_json reply,
      CloudSourceEnsureCurrent ensureCurrent = {});
  // Ends a request the service can no longer release, once a manager approved it: the row keeps
  // everything it had and gains the abandon (the request's staff number, `managerStaffNo`,
  // `abandonedAtMillis`), and the original is free for a new request. Nothing is sent. Runs
  // `ensureCurrent` (when given) before the commit. PosStateError "Invalid cloud source control
  // timestamp", "Invalid local fiscal reference", "Another staff member must approve this
  // abandon", the refusals of requireSupervisedAbandonable and "This original already has a
  // fiscal replacement intent".
  QCoro::Task<LocalCloudInvoiceReplacementSourceState> abandonUnderSupervision(
      LocalFiscalScope scope, QString serverCommandKey, QString managerStaffNo,
      qint64 abandonedAtMillis, CloudSourceEnsureCurrent ensureCurrent = {});
  // Whether only a supervised abandon can still end the request: a qualify was tried, or the
  // reply carries the signed source or says "qualified" or "recovery_required". PosStateError
  // "This original source request has ended", "A completed original source cannot be
  // abandoned", "This source can still be stopped at the service".
  static void requireSupervisedAbandonable(const LocalCloudInvoiceReplacementSourceState& state);

  // "cloud-source-request-v1:" + scope fingerprint + ":" + fingerprint of {server_command_key}.
  static QString dedupeKey(const LocalFiscalScope& scope, const QString& serverCommandKey);
  // Scope fingerprint + ":" + the original document number.
  static QString entityId(const LocalFiscalScope& scope, const QString& originalDocumentNo);
  // Verifies and decodes one row of the scope; PosStateError "Retained cloud source control
  // requires verification" and the texts named in the source.
  static LocalCloudInvoiceReplacementSourceState restore(const POSLocalQueueItem& row,
                                                         const LocalFiscalScope& scope);

 private:
  using State = LocalCloudInvoiceReplacementSourceState;

  void current() const;
  // The bodies of the transactions, each on the transaction it is given.
  static QCoro::Task<std::optional<State>> readIn(PosTransaction& transaction,
                                                  LocalFiscalScope scope, QString serverCommandKey);
  static QCoro::Task<std::vector<State>> forOriginalIn(PosTransaction& transaction,
                                                       LocalFiscalScope scope,
                                                       QString originalDocumentNo);
  QCoro::Task<std::optional<State>> currentRead(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString serverCommandKey);
  QCoro::Task<std::vector<State>> currentForOriginal(PosTransaction& transaction,
                                                     LocalFiscalScope scope,
                                                     QString originalDocumentNo);
  // Rewrites the payload of the row that still holds `before`, and reads it back verified.
  QCoro::Task<State> saveIn(PosTransaction& transaction, LocalFiscalScope scope,
                            QString serverCommandKey, QString before,
                            nlohmann::ordered_json payload);
  // The same, then `ensureCurrent` (when given) and the currency check before the commit.
  QCoro::Task<State> saveCheckedIn(PosTransaction& transaction, LocalFiscalScope scope,
                                   QString serverCommandKey, QString before,
                                   nlohmann::ordered_json payload,
                                   CloudSourceEnsureCurrent ensureCurrent);
  QCoro::Task<State> prepareIn(PosTransaction& transaction,
                               CloudInvoiceReplacementSourceRequest request,
                               qint64 createdAtMillis);
  QCoro::Task<State> markIn(PosTransaction& transaction, LocalFiscalScope scope,
                            QString serverCommandKey, QString step);
  QCoro::Task<State> recordIn(PosTransaction& transaction, LocalFiscalScope scope,
                              QString serverCommandKey, nlohmann::ordered_json reply,
                              CloudSourceEnsureCurrent ensureCurrent);
  QCoro::Task<State> abandonIn(PosTransaction& transaction, LocalFiscalScope scope,
                               QString serverCommandKey, QString managerStaffNo,
                               qint64 abandonedAtMillis, CloudSourceEnsureCurrent ensureCurrent);

  std::shared_ptr<POSLocalDatabase> database_;
  std::function<bool()> isCurrent_;
};

}  // namespace pos
