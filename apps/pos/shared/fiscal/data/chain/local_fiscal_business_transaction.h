// The business transaction and original records: a body run under the scope's proven authority
// in one transaction, checked again after it, and the command's original record numbered in its
// series, chained to the record before and stored with the body's fact; the steps of that
// record for the special commits.
// May call: LocalFiscalChain, LocalFiscalRecordVerification, LocalFiscalUnsealedAuthority.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <type_traits>
#include <utility>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_frame.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"

namespace pos {

class LocalFiscalRecordVerification;
class LocalFiscalUnsealedAuthority;

// One original record ready to be stored.
struct PreparedLocalFiscalRecord {
  LocalFiscalCommand command;
  qint64 sequence = 0;
  QString requestFingerprint;
  QString snapshotJson;
  QString contentFingerprint;
  QString invoiceNumber;
  QString issuedAt;
  QString issuedDate;
  QString recordXml;
  QString recordHash;
  QString previousHash;  // empty for the first record
};

class LocalFiscalBusinessTransaction : private LocalFiscalFacet {
 public:
  LocalFiscalBusinessTransaction(LocalFiscalFrame& frame, LocalFiscalChain& chain,
                                 LocalFiscalUnsealedAuthority& unsealed,
                                 LocalFiscalRecordVerification& records)
      : LocalFiscalFacet(frame), chain_(chain), unsealed_(unsealed), records_(records) {}

  // ---- Business transaction and original records ----
  // A body receives the transaction's handle (its statements join it; it may call this class's
  // operations with it) and the authority it acts under; it may move the authority's elapsed
  // time on, which the closing check then takes as its floor. Any failure, the body's
  // included, leaves the database as it was.

  // The body run under the scope's proven authority in one transaction: its writes commit only
  // if, after it, the employee and session, the unsealed authority and the trusted time still
  // hold. `body`: (PosTransaction&, LocalBusinessAuthority&) -> QCoro::Task<R>; R is returned.
  template <class Body>
  auto withBusinessTransaction(LocalFiscalScope scope, QSet<QString> permissions, Body body,
                               PosTransaction* transaction = nullptr)
      -> QCoro::Task<typename detail::PosTaskValue<
          std::invoke_result_t<Body&, PosTransaction&, LocalBusinessAuthority&>>::type>;

  // The body's business fact and the command's original record, numbered in its series and
  // chained to the record before, in one transaction; the stored record. The body returns the
  // source fact reference it wrote. The same command again returns the stored record, verified,
  // without running the body, and only to the employee the installation's grant names in a
  // current session; PosArgumentError without participants.
  using FiscalCommitBody =
      std::function<QCoro::Task<QString>(PosTransaction&, LocalBusinessAuthority&)>;
  QCoro::Task<POSFiscalRecord> commit(LocalFiscalScope scope, LocalFiscalCommand command,
                                      QSet<QString> participants, FiscalCommitBody body,
                                      PosTransaction* transaction = nullptr);

  // The core's issue-time values of an instant in a time zone, as a business transaction takes
  // them: the date an act at that instant is issued on.
  QCoro::Task<FiscalIssueTimeValues> captureIssueTime(FiscalInstant trustedUtc,
                                                      QString issueTimezone);

  // ---- For the special commits, which store their records themselves ----

  // The authority a body acts under, once the installation is not suspended, its stored grant
  // verifies again for the current employee, no seal covers it, it grants `permissions` (and
  // "issue" when the transaction `issues` a record), its catalogue verifies and its whole chain
  // audits; at a trusted time with the core's issue values of it. With `issueRefusal` the grant
  // must also allow "issue", else that text.
  QCoro::Task<LocalBusinessAuthority> openBusinessAuthority(PosTransaction& transaction,
                                                            LocalFiscalScope scope,
                                                            POSFiscalInstallation installation,
                                                            QSet<QString> permissions,
                                                            const char* issueRefusal);
  // The checks after the body (the employee, the unsealed authority, a trusted time above the
  // authority's elapsed time), then the installation's elapsed time moved on.
  QCoro::Task<void> closeBusinessTransaction(PosTransaction& transaction, LocalFiscalScope scope,
                                             POSFiscalInstallation installation,
                                             LocalBusinessAuthority authority);
  // Numbers the command's record in its series (the counter moves on in `transaction`), has the
  // core prepare it and completes its snapshot.
  QCoro::Task<PreparedLocalFiscalRecord> prepareOriginalFiscalRecord(
      PosTransaction& transaction, LocalFiscalScope scope, LocalFiscalCommand command,
      POSFiscalInstallation installation, FiscalVerifiedGrant grant, FiscalInstant occurredAt,
      FiscalIssueTimeValues issueTime, QString requestFingerprint);
  // The record row and its print intent.
  QCoro::Task<void> insertPreparedOriginalFiscalRecord(PosTransaction& transaction,
                                                       LocalFiscalScope scope,
                                                       PreparedLocalFiscalRecord prepared);
  // The installation head moved to the record.
  QCoro::Task<void> advancePreparedFiscalHead(PosTransaction& transaction, LocalFiscalScope scope,
                                              PreparedLocalFiscalRecord prepared,
                                              qint64 elapsedMillis);

 private:
  template <class R>
  QCoro::Task<R> businessTransactionIn(
      PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
      std::function<QCoro::Task<R>(PosTransaction&, LocalBusinessAuthority&)> body);
  QCoro::Task<POSFiscalRecord> commitIn(PosTransaction& transaction, LocalFiscalScope scope,
                                        LocalFiscalCommand command, QSet<QString> participants,
                                        FiscalCommitBody body);
  static FiscalCoreEnvironment environment(const LocalFiscalScope& scope);

  LocalFiscalChain& chain_;
  LocalFiscalUnsealedAuthority& unsealed_;
  LocalFiscalRecordVerification& records_;
};

template <class Body>
auto LocalFiscalBusinessTransaction::withBusinessTransaction(LocalFiscalScope scope,
                                                             QSet<QString> permissions, Body body,
                                                             PosTransaction* transaction)
    -> QCoro::Task<typename detail::PosTaskValue<
        std::invoke_result_t<Body&, PosTransaction&, LocalBusinessAuthority&>>::type> {
  using R = typename detail::PosTaskValue<
      std::invoke_result_t<Body&, PosTransaction&, LocalBusinessAuthority&>>::type;
  std::function<QCoro::Task<R>(PosTransaction&, LocalBusinessAuthority&)> run(std::move(body));
  std::function<QCoro::Task<R>(PosTransaction&)> wrapped =
      [this, scope, permissions = std::move(permissions),
       run = std::move(run)](PosTransaction& joined) {
        return businessTransactionIn<R>(joined, scope, permissions, run);
      };
  std::function<QCoro::Task<R>()> start = [this, transaction, wrapped = std::move(wrapped)] {
    return database_->transaction(transaction, wrapped);
  };
  return chain_.afterChainWalk<R>(scope, transaction, std::move(start));
}

template <class R>
QCoro::Task<R> LocalFiscalBusinessTransaction::businessTransactionIn(
    PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
    std::function<QCoro::Task<R>(PosTransaction&, LocalBusinessAuthority&)> body) {
  auto finding = installation(scope, &transaction);
  const POSFiscalInstallation row = co_await finding;
  auto opening = openBusinessAuthority(transaction, scope, row, permissions, nullptr);
  LocalBusinessAuthority authority = co_await opening;
  auto running = body(transaction, authority);
  if constexpr (std::is_void_v<R>) {
    co_await running;
    auto closing = closeBusinessTransaction(transaction, scope, row, authority);
    co_await closing;
  } else {
    R result = co_await running;
    auto closing = closeBusinessTransaction(transaction, scope, row, authority);
    co_await closing;
    co_return result;
  }
}

}  // namespace pos
