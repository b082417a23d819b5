// Obtains the signed source of a cloud original for one employee of one installation: prepare,
// qualify, abandon and lookup under the request's one server command key. Each step is marked in
// the source journal, in a transaction of its own, before it leaves; an answer that was lost is
// looked up, and the journal keeps only lawful successors of the stored reply.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <set>

#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_source_journal.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"

namespace pos {

using CloudSourceCheck = std::function<QCoro::Task<void>()>;

// What a coordinator works with; fixed for its life.
struct CloudInvoiceReplacementSourceParts {
  PosApiClient client;
  // Holds while the creating session is current.
  std::function<bool()> isCurrent;
  LocalCloudInvoiceReplacementSourceJournal journal;
  LocalFiscalScope scope;
  QString staffNo;
  qint64 terminalId = 0;
  // Optional: run around each lookup and inside the transaction that keeps its reply.
  CloudSourceEnsureCurrent ensureCurrent;
  // Optional: the authority to make a new claim in production; without it a production prepare
  // or qualify is refused before anything is marked.
  CloudSourceCheck ensureNewSourceAuthority;
};

// One operation per server command key at a time: a second one fails at once with PosStateError
// "This original cloud source command is in progress". Every operation answers the state stored
// after it. The digest is CloudInvoiceReplacementSourceRequest::requestDigest of the request the
// caller expects ("Exact retained cloud source request required" for any other).
class CloudInvoiceReplacementSourceCoordinator {
 public:
  explicit CloudInvoiceReplacementSourceCoordinator(CloudInvoiceReplacementSourceParts parts);

  using State = LocalCloudInvoiceReplacementSourceState;

  // Records the request and sends "prepare"; a request sent before is only looked up.
  QCoro::Task<State> prepare(CloudInvoiceReplacementSourceRequest request, qint64 createdAtMillis);
  // Asks for the signed source of a prepared claim; one that has it is only looked up.
  QCoro::Task<State> qualify(QString serverCommandKey, QString requestDigest);
  // After a lost prepare: looks up, and sends "prepare" again only when the service never
  // recorded it.
  QCoro::Task<State> resumePrepare(QString serverCommandKey, QString requestDigest);
  // Stops a request that was never qualified.
  QCoro::Task<State> abandon(QString serverCommandKey, QString requestDigest);
  // After a lost abandon: looks up, and sends "abandon" again unless the claim stopped.
  QCoro::Task<State> resumeAbandon(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> lookup(QString serverCommandKey);

 private:
  using Body = std::function<QCoro::Task<State>()>;

  void _current() const;
  void _bound(const CloudInvoiceReplacementSourceRequest& request) const;
  QCoro::Task<State> _run(const QString& serverCommandKey, const Body& body);
  // An operation on the retained request of a key and digest, run under that key.
  using ExactOperation = QCoro::Task<State> (CloudInvoiceReplacementSourceCoordinator::*)(QString,
                                                                                          QString);
  QCoro::Task<State> _runExact(QString serverCommandKey, QString requestDigest,
                               ExactOperation operation);
  QCoro::Task<State> _original(QString serverCommandKey, std::optional<QString> requestDigest);
  static void _canStop(const State& state);
  QCoro::Task<State> _send(State state, QString step);
  QCoro::Task<State> _lookup(State state);
  QCoro::Task<void> _ensureCurrent();

  QCoro::Task<State> _prepare(CloudInvoiceReplacementSourceRequest request, qint64 createdAtMillis);
  QCoro::Task<State> _qualify(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _resumePrepare(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _abandon(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _resumeAbandon(QString serverCommandKey, QString requestDigest);
  QCoro::Task<State> _lookupKey(QString serverCommandKey);

  CloudInvoiceReplacementSourceParts p_;
  std::set<QString> running_;
};

}  // namespace pos
