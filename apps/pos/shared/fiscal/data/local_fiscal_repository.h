// The only writer of the terminal's local fiscal chain: one installation per fiscal scope (the
// anchor of its signed offline grant), its invoice series and its hash-chained original records.
// Every original business act reaches the chain, proves its records and checks its authority
// through this class.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain_proof.h"
#include "apps/pos/shared/fiscal/data/local_business_authority.h"
#include "apps/pos/shared/fiscal/data/original_business_source_readers.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_prepayment.h"
#include "apps/pos/shared/fiscal/data/replacement/local_fiscal_cash_refund_pair.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_consumer_implementation.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cloud_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_invoice_replacement_source.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/fiscal_clock_service.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

namespace detail {
// The value type of a dependency read's callback.
template <class Callback>
using PosMutationReadValue =
    typename PosTaskValue<std::invoke_result_t<Callback&, const OriginalMutationReadHandle&>>::type;
template <class Callback>
using PosCashFinalReadValue = typename PosTaskValue<
    std::invoke_result_t<Callback&, const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                         std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>>::type;
// A slot for a callback's result; `bool` stands for none.
template <class R>
using PosMutationReadSlot = std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>;
// The value type of a command that is handed the handle it runs in, or none.
template <class Command>
using PosCompositeValue =
    typename PosTaskValue<std::invoke_result_t<Command&, PosTransaction*>>::type;
}  // namespace detail

class BinaryMessenger;
class FiscalCoreService;
class FiscalHandoverGate;
class OriginalSourceJournal;

// The staff number of the employee signed in now.
using FiscalStaffNumberReader = std::function<QString()>;
// True while the context that asks is still current (the session that built a repository, the
// caller of an upload).
using FiscalCurrentCheck = std::function<bool()>;

// What a repository works with besides its database. Each one left empty takes this build's
// own: the test-only consumer implementation, the native core and clock over `messenger` (on
// this build every call fails with its fixed text and sends nothing) and the handover journal of
// the database.
struct SqlLocalFiscalRepositoryOptions {
  std::optional<FiscalConsumerImplementation> consumerImplementation;
  std::shared_ptr<FiscalCoreService> core;
  std::shared_ptr<FiscalClock> clock;
  std::shared_ptr<FiscalHandoverGate> handover;
  BinaryMessenger* messenger = nullptr;
  // The prepaid consumption adjustments' reader; none: an order holding an adjustment cannot be
  // read here.
  std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> prepaidAdjustments;
  // The cash, invoice correction and final prepayment journals' reads; none: a scope holding
  // such a source cannot be reconciled for a seal here.
  std::shared_ptr<OriginalBusinessSourceReaders> businessSources;
  // Told "Checking the fiscal records…" when an act waits for the first walk of the chain
  // (startChainWalk), and an empty text when it goes on.
  std::function<void(const QString&)> chainNotice;
};

// What a verification of the stored grant checks besides its anchor: the latest denial of the
// current employee's requests, and that the grant's employee is the one signed in.
struct FiscalStoredGrantChecks {
  bool enforceCurrentDenial = true;
  bool requireCurrentActor = true;
};

// One consumption of signed stock: the allocation it takes from and how many units. Catalogue
// order drafts and order mutation plans produce them from their "inventory_consumptions"; a
// consumption those decoders would refuse (a number that is no ULID, a quantity outside
// 1..2147483647) fails with their PosFormatError "Invalid native inventory consumption".
struct LocalFiscalInventoryConsumption {
  QString allocationNo;
  qint64 quantity = 0;
};

// What a catalogue order draft takes from the signed stock: the "catalog_sha256" of the quote it
// was priced under and its consumptions in the draft's order. The order draft produces it.
struct LocalFiscalCatalogInventoryClaim {
  QString catalogSha256;
  std::vector<LocalFiscalInventoryConsumption> consumptions;
};

// What an order mutation plan takes from the signed stock: the plan's
// "authorization_fingerprint" and "operation_type" and its consumptions in order. The mutation
// plan produces it.
struct LocalFiscalMutationInventoryClaim {
  QString authorizationFingerprint;
  QString operationType;
  std::vector<LocalFiscalInventoryConsumption> consumptions;
};

// The installation, the chain, the journals and the seals live in the database; a repository is
// built for each use and keeps nothing between operations; it must outlive the tasks its
// operations return.
//
// Joining the caller's transaction. Every operation takes the caller's transaction handle as its
// last argument; null when the caller has none.
// - An operation that runs in one transaction runs its body through
//   POSLocalDatabase::transaction(handle, body): with a handle as a savepoint of the caller's
//   transaction, else in a write transaction of its own. A failure undoes the operation's own
//   writes only; a caller that catches it keeps its earlier writes, and a caller that fails
//   later undoes the operation's writes with its own.
// - An operation that opens none (the guards) sends every statement through the handle, so its
//   reads and the caller's writes belong to one transaction. A statement sent beside the handle
//   would wait for the very transaction that is awaiting it. Without a handle each statement
//   runs on its own.
// - There is no flag or state of "being inside a transaction": the handle is the only link, and
//   the private steps below pass it on. Groups added to this class follow the same rule.
class SqlLocalFiscalRepository {
 public:
  // ---- Construction ----

  // `trustedKeys`, the list of trusted service key objects, is kept as its canonical text
  // (PosStateError "Fiscal snapshot exceeds budget" above 65536 bytes; PosTypeError for anything
  // but a list) and decoded afresh for every use. PosArgumentError without a database, staff
  // number reader or authority check.
  SqlLocalFiscalRepository(std::shared_ptr<POSLocalDatabase> database,
                           FiscalStaffNumberReader staffNumber, FiscalCurrentCheck authority,
                           const nlohmann::ordered_json& trustedKeys,
                           SqlLocalFiscalRepositoryOptions options = {});

  const std::shared_ptr<POSLocalDatabase>& database() const { return database_; }
  const FiscalConsumerImplementation& consumerImplementation() const {
    return consumerImplementation_;
  }
  // The core this repository proves its records with.
  const std::shared_ptr<FiscalCoreService>& core() const { return core_; }
  // The fiscal monotonic clock it reads trusted time from.
  const std::shared_ptr<FiscalClock>& clock() const { return clock_; }
  // The staff number of the employee signed in now, as the builder reads it.
  QString currentStaffNo() const { return staffNumber_(); }
  // The builder's check: the signed-in employee is still current and holds what it required.
  bool isCurrentAuthority() const { return authority_(); }

  // ---- Record verification, upload and storage receipts ----
  // Each runs in one transaction.

  // The record of the scope with that operation key, once its identity matches the scope, the
  // core has confirmed it as the installation's authority produced it and a kept storage receipt
  // still names it.
  QCoro::Task<POSFiscalRecord> verifyOriginal(LocalFiscalScope scope, QString operationKey,
                                              PosTransaction* transaction = nullptr);
  // The upload form of the verified record.
  QCoro::Task<LocalFiscalOriginalUpload> originalUpload(LocalFiscalScope scope,
                                                        QString operationKey,
                                                        PosTransaction* transaction = nullptr);
  // Keeps the service's ingestion receipt of the record: written once (an identical receipt
  // again writes nothing), replaced only while the record requires action under a receipt
  // without reference, at most 32 in the record's history.
  QCoro::Task<void> applyUploadReceipt(LocalFiscalScope scope, QString operationKey,
                                       QString recordHash, qint64 recordSequence,
                                       QString serverReceiptReference,
                                       PosTransaction* transaction = nullptr);
  // Keeps the service's storage receipt of an uploaded record, once; `guard` is asked before
  // anything is read, after the receipt is checked and after it is written, and a false answer
  // keeps nothing.
  QCoro::Task<void> retainOriginalStorageReceipt(LocalFiscalScope scope,
                                                 LocalFiscalOriginalUpload upload,
                                                 FiscalOriginalStoredReceipt receipt,
                                                 FiscalCurrentCheck guard,
                                                 PosTransaction* transaction = nullptr);

  // ---- Unsealed business authority ----
  // Opens no transaction and writes nothing; makes no core call.

  // Passes when the scope is not frozen for handover, its business head is proven, no seal
  // covers `authorizationNo` and every seal of the scope is resolved by both receipts.
  QCoro::Task<void> requireUnsealedBusinessAuthority(LocalFiscalScope scope,
                                                     QString authorizationNo,
                                                     PosTransaction* transaction);

  // ---- Business seal and its receipts ----
  // Each opens one transaction (joined as a savepoint of the caller's); a failure stores nothing,
  // and a stored seal or receipt is never replaced or cleared.

  // The seal of the authorization over the scope's whole business journal and its fiscal head,
  // stored once; an authorization already sealed gets its stored seal back, re-derived, with
  // nothing written. Only the employee whose request obtained the authorization, in a current
  // session, may seal.
  QCoro::Task<OfflineBusinessSealCommand> prepareBusinessSeal(
      LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction = nullptr);
  // The stored seal, once the journal prefix folds again to its digest and the fiscal head it
  // names still verifies.
  QCoro::Task<OfflineBusinessSealCommand> readBusinessSeal(LocalFiscalScope scope,
                                                           QString authorizationNo,
                                                           PosTransaction* transaction = nullptr);
  // Keeps the service's seal receipt, or its inventory return receipt once the seal receipt is
  // kept, against the re-derived seal; the identical receipt again writes nothing. `isCurrent`
  // and the repository's authority check are asked before and after the write.
  QCoro::Task<void> retainBusinessSealReceipt(OfflineBusinessSealCommand seal,
                                              OfflineBusinessSealReceipt receipt,
                                              FiscalCurrentCheck isCurrent,
                                              PosTransaction* transaction = nullptr);
  // The kept receipt of that kind, after the seal is re-derived; none while it is not kept.
  QCoro::Task<std::optional<OfflineBusinessSealReceipt>> businessSealReceipt(
      OfflineBusinessSealCommand seal, bool returned = false,
      PosTransaction* transaction = nullptr);

  // ---- Registration ----

  // Installs a verified grant as the installation of its scope, the only way one is created or
  // renewed: a new installation with its series, the installed authorization again (which
  // writes nothing), or a later authorization. The grant and its archived catalogue are
  // verified first; then every check and write runs in one transaction, so a failure leaves
  // installation, series and inventory holds as they were.
  QCoro::Task<void> registerGrant(QString envelope, FiscalGrantExpectation expectation,
                                  PosTransaction* transaction = nullptr);

  // ---- Signed inventory ----
  // Each runs in one transaction: the consumptions, then `write` with the transaction's handle,
  // then the grant's employee required again; a failure anywhere undoes the consumptions with
  // the callback's writes. `write`: (PosTransaction&) -> QCoro::Task<R>; its result is returned.

  // A catalogue order's consumptions, under the verified catalogue the grant commits to.
  template <class Write>
  auto withCatalogInventoryConsumption(LocalBusinessAuthority authority,
                                       LocalFiscalCatalogInventoryClaim claim, Write write,
                                       PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosBodyValue<Write>>;
  // An order mutation's consumptions, under the grant the plan was prepared for.
  template <class Write>
  auto withOrderMutationInventoryConsumption(LocalBusinessAuthority authority,
                                             LocalFiscalMutationInventoryClaim claim, Write write,
                                             PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosBodyValue<Write>>;

  // ---- Chain audit and business authority ----

  // Every check a business transaction makes before its body (the installation not suspended,
  // the stored grant of the current employee, no seal, the permissions, the archived catalogue,
  // the whole chain, a trusted time, the employee again, no seal again), without opening a
  // transaction and without writing: for callers that must know before acting outside the
  // database. A later business transaction repeats every check.
  QCoro::Task<void> checkCurrentBusinessAuthority(LocalFiscalScope scope, QSet<QString> permissions,
                                                  PosTransaction* transaction = nullptr);

  // ---- The first walk of the chain ----

  // Starts the whole walk of the scope's chain on this database unless one is running: every
  // record verified through the core, a page at a time with no transaction held between pages,
  // so other work on the database goes on. Returns at once; the walk outlives this repository.
  // A business transaction, commit or authority check of any repository over the database that
  // is called without a caller's transaction first waits for it (see chainNotice), then walks
  // only what the walk left; a walk that fails leaves the act to walk again and meet the
  // failure with its own text. Called when the repository of a process's business acts opens.
  void startChainWalk(LocalFiscalScope scope);
  // Whether a walk that startChainWalk started is running for the scope on this database.
  bool isChainWalkRunning(const LocalFiscalScope& scope) const;
  // Waits for that walk, if one is running, telling chainNotice.
  QCoro::Task<void> awaitChainWalk(LocalFiscalScope scope);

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

  // ---- Signed catalogue and catalogue orders ----

  // The verified catalogue of the installation's grant, read in a business transaction under
  // the one permission; PosStateError "Original fiscal menu not authorized for this order"
  // without one or for another context.
  QCoro::Task<FiscalVerifiedCatalog> catalog(LocalFiscalScope scope, FiscalCatalogContext context,
                                             QString permission,
                                             PosTransaction* transaction = nullptr);
  // The core's draft of an order priced from the authority's catalogue, for a body of a
  // business transaction (its handle as `transaction`); moves the authority's elapsed time on to
  // the clock reading it was priced at. `authority` must outlive the task.
  QCoro::Task<FiscalCatalogOrderDraft> prepareCatalogOrder(LocalBusinessAuthority& authority,
                                                           nlohmann::ordered_json request,
                                                           PosTransaction* transaction);

  // The core's issue-time values of an instant in a time zone, as a business transaction takes
  // them: the date an act at that instant is issued on.
  QCoro::Task<FiscalIssueTimeValues> captureIssueTime(FiscalInstant trustedUtc,
                                                      QString issueTimezone);

  // ---- Print intents ----
  // Each runs in one transaction. A guard is awaited before anything is read and again after
  // the write, given that transaction to read through; its failure undoes the write.
  // PosArgumentError without a guard.

  using FiscalPrintGuard = std::function<QCoro::Task<void>(PosTransaction&)>;
  using FiscalPrintTargets = std::vector<nlohmann::ordered_json>;

  // The print intent of the verified record.
  QCoro::Task<POSFiscalPrintIntent> readPrint(LocalFiscalScope scope, QString operationKey,
                                              PosTransaction* transaction = nullptr);
  // Opens a physical attempt of a queued print with its printer targets (a copy only as the
  // pending copy authorisation names it).
  QCoro::Task<void> beginPrint(LocalFiscalScope scope, QString operationKey, QString attemptKey,
                               FiscalPrintGuard guard, FiscalPrintTargets targets,
                               PosTransaction* transaction = nullptr);
  // The attempt's jobs were handed to the printers: only an operator knows what came out.
  QCoro::Task<void> markPrintUnknown(LocalFiscalScope scope, QString operationKey,
                                     QString attemptKey, FiscalPrintGuard guard,
                                     PosTransaction* transaction = nullptr);
  // The operator's decision on an unknown print: printed, or queued again with the targets
  // still to print.
  QCoro::Task<void> resolveUnknownPrint(LocalFiscalScope scope, QString operationKey, bool printed,
                                        QString decisionReference,
                                        std::optional<FiscalPrintTargets> retryTargets,
                                        FiscalPrintGuard guard,
                                        PosTransaction* transaction = nullptr);
  // Authorises one copy of a printed original on one printer, bound to the attempt the operator
  // confirmed; true while that copy waits to be printed.
  QCoro::Task<bool> authorizePrintedCopy(LocalFiscalScope scope, QString original,
                                         FiscalPrintGuard guard, QString expectedPrintedAttemptKey,
                                         QString printerId, QString requestReference,
                                         PosTransaction* transaction = nullptr);
  // ---- Original business source authority ----
  // Read only, inside the caller's handle: the grant a stored business operation was performed
  // under, once its body is exactly the canonical form of its row and scope, its signed grant is
  // the archived one it names (or the installation's) and that grant allowed its type at the
  // instant it claims. The current employee is checked before and after.

  // An operation of any employee, while the employee signed in now stays current.
  QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessSourceAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);
  // An operation of the employee signed in now, its grant proven as the current actor's.
  QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessOperationAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);

  // ---- Original order mutation content and authority ----
  // Read only, inside the caller's handle: nothing is written, and a failure leaves the caller's
  // transaction to the caller. The current employee is required before and after.

  // The order's content, rebuilt by replaying its creation and mutation rows through the core
  // and checked against the signed draft, the recorded plans and, with `verifyProjection`, the
  // order's projection row. `throughSequence` bounds the replay to a historical prefix and
  // needs `verifyProjection` false.
  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderMutationContent(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence = std::nullopt, bool verifyProjection = true,
      PosTransaction* transaction = nullptr);
  // The same read inside a dependency read: a content the read retained comes back without a
  // replay, and a replayed one is retained.
  QCoro::Task<FiscalOriginalOrderContent> readOriginalOrderMutationContent(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence, bool verifyProjection,
      OriginalMutationReadHandle read);
  // The evidence handed to the core that the grant (and, for creations and added items, the
  // signed catalogue) a journal row was recorded under is genuine.
  QCoro::Task<nlohmann::ordered_json> originalOrderMutationAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation, FiscalCatalogContext context,
      PosTransaction* transaction = nullptr);
  // The same evidence of the grant in force, for a body of a business transaction.
  QCoro::Task<nlohmann::ordered_json> currentOrderMutationCatalog(LocalBusinessAuthority authority,
                                                                  FiscalCatalogContext context,
                                                                  PosTransaction* transaction);

  // ---- Mutation dependency reads ----
  // A callback that only reads, run in one transaction with a context that pins its anchor, the
  // journal head and the connection's write counter; order contents replayed inside it are
  // retained with a fingerprint of what they rest on. Before its result is handed back every pin
  // is checked again: a changed anchor, head, retained order or archived authority, or any write
  // on the connection meanwhile, fails the read instead. The callback is handed the read handle
  // and passes it on to every read it reaches; given a handle whose read is still active, a read
  // joins it (a nested read).

  // Anchored on the "order.create" row of `sourceKey`. `callback`: (const
  // OriginalMutationReadHandle&) -> QCoro::Task<R>; R is returned.
  template <class Callback>
  auto withOriginalPrepaidConsumptionDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                                    Callback callback,
                                                    PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  template <class Callback>
  auto withOriginalPrepaidConsumptionDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                                    Callback callback,
                                                    const OriginalMutationReadHandle& read)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  // A source read of the creation that first reads the order's content. `callback`: (const
  // OriginalMutationReadHandle&, FiscalOriginalOrderContent, precise or null) -> QCoro::Task<R>.
  template <class Callback>
  auto withOriginalOrderMutationContentForCashFinal(LocalFiscalScope scope,
                                                    POSBusinessOperation createOperation,
                                                    Callback callback,
                                                    PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCashFinalReadValue<Callback>>;
  template <class Callback>
  auto withOriginalOrderMutationContentForCashFinal(LocalFiscalScope scope,
                                                    POSBusinessOperation createOperation,
                                                    Callback callback,
                                                    const OriginalMutationReadHandle& read)
      -> QCoro::Task<detail::PosCashFinalReadValue<Callback>>;
  // Anchored on a "shift.close" row of the employee signed in now; every order content read
  // inside it is retained. `callback` as for a source read.
  template <class Callback>
  auto withOriginalOrderMutationDependencyRead(LocalFiscalScope scope, POSBusinessOperation closing,
                                               Callback callback,
                                               PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  template <class Callback>
  auto withOriginalOrderMutationDependencyRead(LocalFiscalScope scope, POSBusinessOperation closing,
                                               Callback callback,
                                               const OriginalMutationReadHandle& read)
      -> QCoro::Task<detail::PosMutationReadValue<Callback>>;
  // The rows inserted, updated or deleted on the database connection since it opened.
  QCoro::Task<qint64> originalMutationReadChanges(PosTransaction& transaction);

  // ---- Cash invoice replacement sources and the legacy order source ----
  // Read only, inside the caller's handle; the current employee is checked before and after.

  // The core's proof that the F2 record, its cash payment and the stored grant that allows the
  // replacement are the ones the chain holds, for the body of the business transaction that
  // issues the replacement (`authority` is that transaction's).
  QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
  verifyOriginalCashInvoiceReplacementSource(
      LocalFiscalScope scope, LocalBusinessAuthority authority, nlohmann::ordered_json cash,
      QString fiscalOperationKey, QString operationKey, POSFiscalRecord record,
      nlohmann::ordered_json recipient, PosTransaction* transaction);
  // The same proof of a recorded replacement, under the grant its "fiscal.replace" operation was
  // recorded under.
  QCoro::Task<FiscalOriginalCashInvoiceReplacementSource>
  verifyRecordedCashInvoiceReplacementSource(LocalFiscalScope scope, nlohmann::ordered_json cash,
                                             QString fiscalOperationKey, POSFiscalRecord record,
                                             nlohmann::ordered_json recipient,
                                             POSBusinessOperation operation,
                                             PosTransaction* transaction = nullptr);
  // The grant an "order.create" of the older form (no source order snapshot) was recorded under;
  // the operation is the current employee's.
  QCoro::Task<FiscalVerifiedGrant> verifyLegacyOriginalOrderCreateSourceAuthority(
      LocalFiscalScope scope, POSBusinessOperation operation,
      PosTransaction* transaction = nullptr);

  // ---- Cloud invoice replacement sources ----
  // Read only. The core verifies the service's signed claim on a cloud-issued F2 together with
  // the terminal's own current authority, once the claim, the saved command, the issuer and the
  // authority agree with the chain.

  // For the body of the business transaction that issues the replacement: `transaction` is that
  // body's handle and must be open inside its write transaction, checked before anything is
  // read, after the stored grant is verified, after the core answered and before returning;
  // `authority` is that transaction's, and its elapsed time moves on to the last clock reading
  // (it must outlive the task).
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyCloudInvoiceReplacementSource(
      LocalFiscalScope scope, LocalBusinessAuthority& authority, QString claimNo, QString envelope,
      nlohmann::ordered_json expected, QString originalDocumentNo,
      nlohmann::ordered_json replacement, QString requestFingerprint, QString commandKey,
      QString staffNo, PosTransaction* transaction);
  // The same proof of an issued replacement, under the grant its "fiscal.replace" operation was
  // recorded under and at the instant its F3 record was issued.
  QCoro::Task<FiscalCloudInvoiceReplacementSource> verifyRecordedCloudInvoiceReplacementSource(
      LocalFiscalScope scope, QString envelope, nlohmann::ordered_json expected,
      nlohmann::ordered_json replacement, POSBusinessOperation operation, POSFiscalRecord record,
      PosTransaction* transaction = nullptr);

  // ---- Cash refund correction pair ----
  // The refund of a cash sale whose F2 was replaced by an F3: its R5 against the F2 and the
  // negative F3 against the F3, issued at one instant as two consecutive records with the refund
  // fact, in one transaction, or nothing.

  // Stores the refund fact through the handle and returns its reference.
  using FiscalCashRefundPairWrite = std::function<QCoro::Task<QString>(
      PosTransaction&, LocalBusinessAuthority&, const LocalFiscalCashRefundPairPrepared&)>;
  // The positive F3 as the caller verifies it.
  using FiscalCashRefundPairReplacementRead =
      std::function<QCoro::Task<POSFiscalRecord>(PosTransaction&, LocalBusinessAuthority&)>;
  // `correction` is the R5's command; `refund` the refund facts the core plans from. The same
  // correction again fails "Recover the original complete refund command".
  QCoro::Task<LocalFiscalCashRefundPair> commitCashRefundCorrectionReplacement(
      LocalFiscalScope scope, LocalFiscalCommand correction, FiscalCashRefundPairWrite write,
      QString negativeReplacementKey, QString originalKey, QString replacementKey,
      nlohmann::ordered_json refund, FiscalCashRefundPairReplacementRead readReplacement,
      PosTransaction* transaction = nullptr);

  // ---- Cash prepayment ----
  // An advance taken in cash on an offline order: its own receipt (or F1 invoice), derived from
  // the order's content at that moment and committed with the caller's payment in one
  // transaction, or nothing.

  // The core's prepayment tax source of the order whose "order.create" has that key, from the
  // order's current content; in one transaction.
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> readOriginalOrderPrepaymentSource(
      LocalFiscalScope scope, QString createOperationKey, PosTransaction* transaction = nullptr);
  // The advance the caller means to take, under the commit's authority.
  using FiscalCashPrepaymentSourceRead = std::function<QCoro::Task<LocalFiscalCashPrepaymentSource>(
      PosTransaction&, LocalBusinessAuthority&)>;
  // Stores the payment (with the projection's source fingerprint) through the handle and returns
  // its payment number.
  using FiscalCashPrepaymentWrite = std::function<QCoro::Task<QString>(
      PosTransaction&, LocalBusinessAuthority&, const LocalFiscalCashPrepaymentPrepared&)>;
  // The stored advance record: its operation key `fiscalOperationKey`, its source fact
  // `paymentNo` (two distinct ULIDs). The same key or payment again fails "Recover the original
  // complete prepayment command".
  QCoro::Task<POSFiscalRecord> commitCashPrepayment(LocalFiscalScope scope,
                                                    FiscalCashPrepaymentWrite write,
                                                    QString fiscalOperationKey, QString paymentNo,
                                                    FiscalCashPrepaymentSourceRead source,
                                                    PosTransaction* transaction = nullptr);

  // ---- Cash final prepayment ----
  // The final simplified invoice (or F1) of a prepaid order's residual paid in cash: everything
  // its quote rests on proven again against the stored originals, then the record committed with
  // the caller's cash fact in one transaction, or nothing.

  // Passes when the tender was confirmed by `staffNo` under a genuine grant of the scope (the
  // one archived request of that authorization, else the installed one) that allowed final cash
  // collection, and a tip, at the confirmed instant. Opens no transaction; reads through the
  // handle.
  QCoro::Task<void> verifyOriginalCashFinalTenderAuthority(LocalFiscalScope scope,
                                                           OriginalCashFinalPrepaymentTender tender,
                                                           QString staffNo,
                                                           PosTransaction* transaction = nullptr);
  // The fresh source of the final, under the commit's authority.
  using FiscalCashFinalSourceRead = std::function<QCoro::Task<LocalFiscalCashFinalPrepaymentSource>(
      PosTransaction&, LocalBusinessAuthority&)>;
  // Stores the final cash fact through the handle and returns its payment number.
  using FiscalCashFinalWrite = std::function<QCoro::Task<QString>(
      PosTransaction&, LocalBusinessAuthority&, const LocalFiscalCashFinalPrepaymentPrepared&)>;
  // Runs once the record is stored and the head advanced, inside the same transaction.
  using FiscalCashFinalAfter = std::function<QCoro::Task<void>(
      PosTransaction&, const LocalFiscalCashFinalPrepaymentPrepared&)>;
  // The stored final record: operation key `fiscalOperationKey`, source fact `paymentNo` (two
  // distinct ULIDs). The same key or payment again fails "Recover original final application or
  // suspended installation".
  QCoro::Task<POSFiscalRecord> commitCashFinalPrepayment(
      LocalFiscalScope scope, FiscalCashFinalWrite write, QString fiscalOperationKey,
      QString paymentNo, FiscalCashFinalAfter after, FiscalCashFinalSourceRead source,
      PosTransaction* transaction = nullptr);

  // ---- Prepayment rounding facts ----
  // Read only. Each core result is accepted only once the originals it was computed from are
  // read again unchanged and the employee is unchanged.

  // Passes when the intent was prepared under the one accepted or historical request of its
  // authorization, whose grant allowed the rounding protocol at the preparation instant.
  QCoro::Task<void> verifyOriginalRoundingPreparation(LocalFiscalScope scope,
                                                      LocalPrepaymentRoundingIntent intent,
                                                      PosTransaction* transaction = nullptr);
  // The core's rounding facts from the proven advances of the final snapshot; in one
  // transaction.
  QCoro::Task<FiscalPrepaymentRoundingFacts> preparePrepaymentRoundingFacts(
      LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString reasonCode,
      PosTransaction* transaction = nullptr);
  // The core's rounded completion from the proven advances and the stored rounding original; in
  // one transaction.
  QCoro::Task<FiscalPrepaymentRoundedCompletion> readOriginalRoundedCompletion(
      LocalFiscalScope scope, FiscalCashFinalPrepaymentSnapshot finalSnapshot,
      QString fulfillmentReference, QString roundingFiscalOperationKey, QString reasonCode,
      QString requestFingerprint, PosTransaction* transaction = nullptr);
  // The printable form of a stored rounding original; in one transaction.
  QCoro::Task<FiscalPreparedRecord> preparePrepaymentRoundingOriginalPrint(
      LocalFiscalScope scope, QString fiscalOperationKey, PosTransaction* transaction = nullptr);

  // ---- Offline protocol admission ----
  // A command under a finite offline protocol runs only while the installed grant, the accepted
  // request of the journal that produced it and the current employee admit the protocol, and
  // only if that admission is the same before and after the command, in one transaction.
  // PosFormatError "Unknown finite offline protocol" for a tag outside the six, before anything
  // is read.

  // `command`: (PosTransaction&) -> QCoro::Task<R>; R is returned. PosStateError "Original
  // offline protocol authority changed during command" when the second admission differs; the
  // command's writes are then undone.
  template <class Command>
  auto withOfflineProtocolAdmission(LocalFiscalScope scope, QString protocolTag, Command command,
                                    PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosBodyValue<Command>>;
  // Whether the tag is admitted now: false for an admission refused with a PosStateError or a
  // PosFormatError, any other failure passed on. Joined as a savepoint: its refusal undoes only
  // itself.
  QCoro::Task<bool> hasOfflineProtocolAdmission(LocalFiscalScope scope, QString protocolTag,
                                                PosTransaction* transaction = nullptr);

  // The caller's own consistency check, failing by itself once the caller's state no longer
  // holds.
  using FiscalCompositeCheck = std::function<QCoro::Task<void>(PosTransaction&)>;
  // The production composite admissions of the prepaid consumption adjustments: in the test
  // environment without `adjustmentProtocol` the command runs directly with the caller's handle
  // (no transaction, admission or check); otherwise, in one transaction, the check, an admission,
  // the command, the same admission again and the check again; PosStateError "Original composite
  // authority changed during command" when the admissions differ. `adjustmentProtocol`: the
  // command belongs to the adjustment protocol v2. `command`: (PosTransaction*) ->
  // QCoro::Task<R>, given the handle it runs in.
  template <class Command>
  auto withProductionPrepaidAdjustmentApplication(LocalFiscalScope scope, Command command,
                                                  bool adjustmentProtocol,
                                                  FiscalCompositeCheck check,
                                                  PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCompositeValue<Command>>;
  template <class Command>
  auto withProductionPrepaidAdjustmentRefund(LocalFiscalScope scope, Command command,
                                             bool adjustmentProtocol, FiscalCompositeCheck check,
                                             PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCompositeValue<Command>>;
  template <class Command>
  auto withProductionPrepaidAdjustmentPreparation(LocalFiscalScope scope, Command command,
                                                  bool adjustmentProtocol,
                                                  FiscalCompositeCheck check,
                                                  PosTransaction* transaction = nullptr)
      -> QCoro::Task<detail::PosCompositeValue<Command>>;

 private:
  friend class SqlLocalFiscalRepositoryAccess;            // tests only
  friend class SqlLocalFiscalBusinessSourceAccess;        // tests only
  friend class SqlLocalFiscalOrderMutationAccess;         // tests only
  friend class SqlLocalFiscalSourceReconciliationAccess;  // tests and benchmarks only
  friend class SqlLocalFiscalBusinessSealAccess;          // tests only

  // ---- Original business source authority ----

  // What else a creation may be proven under: with either set the capability table is left
  // aside and an "order.create" needs "order.create".
  struct OriginalBusinessSourceOptions {
    bool catalogOrderCreate = false;
    bool legacyOrderCreate = false;
  };
  // The shared proof; `actor` proves the grant as the current employee's.
  QCoro::Task<FiscalVerifiedGrant> verifyOriginalBusinessSource(
      LocalFiscalScope scope, POSBusinessOperation operation, bool actor,
      OriginalBusinessSourceOptions options, PosTransaction* transaction);
  // The grant of an archived request, proven with the trust keys archived beside it.
  QCoro::Task<FiscalVerifiedGrant> verifyClosureSource(LocalFiscalScope scope,
                                                       POSFiscalAuthorizationRequest request);
  // The grant of an archived request, proven as the current actor's with the present keys.
  QCoro::Task<FiscalVerifiedGrant> verifyClosureActor(LocalFiscalScope scope,
                                                      POSFiscalAuthorizationRequest request);

  // ---- Original order mutation content and dependency reads ----

  using OriginalMutationReadBody =
      std::function<QCoro::Task<void>(const OriginalMutationReadHandle&)>;
  using OriginalCashFinalBody = std::function<QCoro::Task<void>(
      const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>;
  // A read's content and, where the order ends in a prepaid adjustment and was replayed, what
  // the adjustments' reader handed back.
  struct OriginalOrderMutationRead {
    FiscalOriginalOrderContent content;
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise;
  };
  QCoro::Task<OriginalOrderMutationRead> readOriginalOrderMutationContentIn(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction,
      std::optional<OriginalMutationReadHandle> read);
  QCoro::Task<nlohmann::ordered_json> orderMutationCatalogMaterial(FiscalVerifiedGrant grant,
                                                                   FiscalCatalogContext context,
                                                                   PosTransaction* transaction);
  // The handle's context when it is active, this repository's, of the scope and of `staffNo`.
  std::shared_ptr<OriginalMutationDependencyRead> countedMutationRead(
      const std::optional<OriginalMutationReadHandle>& read, const QString& scopeKey,
      const QString& staffNo) const;
  // The guard: the context still the ambient one, nothing written, anchor and head unchanged.
  QCoro::Task<void> requirePrepaidConsumptionRead(
      LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
      OriginalMutationReadHandle ambient);
  QCoro::Task<void> retainMutationDependencySource(
      LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
      FiscalOriginalOrderContent content, std::optional<qint64> throughSequence,
      bool verifyProjection, PosTransaction& transaction);
  QCoro::Task<QString> mutationDependencySourceFingerprint(LocalFiscalScope scope,
                                                           FiscalOriginalOrderContent content,
                                                           PosTransaction& transaction);
  // The head digest of the installation once its business head is known.
  QCoro::Task<QString> mutationDependencyHead(LocalFiscalScope scope, PosTransaction& transaction);
  QCoro::Task<void> sourceDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                         OriginalMutationReadBody body, PosTransaction* transaction,
                                         std::optional<OriginalMutationReadHandle> ambient);
  QCoro::Task<void> sourceDependencyReadIn(PosTransaction& transaction, LocalFiscalScope scope,
                                           QString sourceKey, OriginalMutationReadBody body);
  QCoro::Task<void> nestedSourceDependencyRead(LocalFiscalScope scope, QString sourceKey,
                                               OriginalMutationReadBody body,
                                               OriginalMutationReadHandle ambient);
  QCoro::Task<void> closingDependencyRead(LocalFiscalScope scope, POSBusinessOperation closing,
                                          OriginalMutationReadBody body,
                                          PosTransaction* transaction,
                                          std::optional<OriginalMutationReadHandle> ambient);
  QCoro::Task<void> closingDependencyReadIn(PosTransaction& transaction, LocalFiscalScope scope,
                                            POSBusinessOperation closing,
                                            OriginalMutationReadBody body,
                                            std::optional<OriginalMutationReadHandle> ambient);
  // The content read of a cash final, then the caller's callback with both parts.
  QCoro::Task<void> cashFinalContentRead(LocalFiscalScope scope,
                                         POSBusinessOperation createOperation,
                                         OriginalCashFinalBody callback,
                                         OriginalMutationReadHandle read);
  template <class R>
  static QCoro::Task<void> keepMutationReadResult(
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
      OriginalMutationReadHandle read, std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static QCoro::Task<void> keepCashFinalReadResult(
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                   std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
          callback,
      OriginalMutationReadHandle read, FiscalOriginalOrderContent content,
      std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise,
      std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static QCoro::Task<R> mutationReadResult(QCoro::Task<void> reading,
                                           std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  static OriginalMutationReadBody keptMutationRead(
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&)> callback,
      std::shared_ptr<detail::PosMutationReadSlot<R>> out);
  template <class R>
  OriginalMutationReadBody keptCashFinalRead(
      LocalFiscalScope scope, POSBusinessOperation createOperation,
      std::function<QCoro::Task<R>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                   std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
          callback,
      std::shared_ptr<detail::PosMutationReadSlot<R>> out);

  // ---- Installation, trusted time and the stored grant (steps every group uses) ----

  // The installation row of the validated scope.
  QCoro::Task<POSFiscalInstallation> installation(LocalFiscalScope scope,
                                                  PosTransaction* transaction);
  // PosStateError "Current fiscal employee or session changed" unless `staffNo` is the employee
  // signed in and the authority check holds.
  void requireCurrentStaff(const QString& staffNo) const;
  // Milliseconds since the epoch, rounded down: the form in which an installation keeps its
  // authorization instants.
  static qint64 anchorMillis(const FiscalInstant& instant);
  // Whether the grant and its registration text are the ones the installation row anchors.
  static bool grantRebuildsAnchor(const FiscalVerifiedGrant& grant, const QString& registration,
                                  const POSFiscalInstallation& installation);
  // A fresh list of the trusted key objects.
  nlohmann::ordered_json trustedKeys() const;
  // The core's verification of a grant, the current employee checked before and after.
  QCoro::Task<FiscalVerifiedGrant> verifyGrant(QString envelope,
                                               FiscalGrantExpectation expectation);
  // The registration text anchoring a grant: the registration with its offline_authorization
  // {envelope (canonical), nonce, staff_no}, in canonical form.
  static QString grantRegistrationJson(const FiscalVerifiedGrant& grant, const QString& envelope);
  // The installation's grant, verified again from its stored anchor.
  QCoro::Task<FiscalVerifiedGrant> verifyStoredGrant(LocalFiscalScope scope,
                                                     POSFiscalInstallation installation,
                                                     PosTransaction* transaction,
                                                     FiscalStoredGrantChecks checks = {});
  // The trusted instant of a clock reading: confirmation plus the elapsed time since the
  // authorization, within its boot, above the floor, at most 24 hours and before the expiry.
  static FiscalInstant trustedTime(qint64 confirmedAtMillis, qint64 validUntilMillis,
                                   qint64 bootCount, qint64 authorizationElapsedMillis,
                                   qint64 floorElapsedMillis, const FiscalClockReading& reading);
  // The archived signed catalogue of the grant, verified again; none without a commitment.
  QCoro::Task<std::optional<FiscalVerifiedCatalog>> verifyArchivedCatalog(
      FiscalVerifiedGrant grant, PosTransaction* transaction);
  // A clock reading and the trusted instant it gives for the installation above the floor.
  struct TrustedReading {
    FiscalInstant at;
    FiscalClockReading reading;
  };
  QCoro::Task<TrustedReading> trustedNow(POSFiscalInstallation installation,
                                         qint64 floorElapsedMillis);
  // The staff number the installation's stored grant was issued to.
  static QString storedGrantStaffNo(const POSFiscalInstallation& installation);

  // ---- Chain audit and business capabilities ----

  // PosStateError "Signed offline business permission is missing" unless the set is not empty
  // and the grant carries every word of it; the grant's scope must be this implementation's.
  void requireBusinessCapabilities(const FiscalVerifiedGrant& grant,
                                   const QSet<QString>& permissions) const;
  // The number of the installation's records, once the whole chain is proven again: complete,
  // each record verified, numbered in its series, naming the record before it, and agreeing
  // with the head and the series counters.
  QCoro::Task<qint64> audit(LocalFiscalScope scope, POSFiscalInstallation installation,
                            PosTransaction* transaction);
  // The newest record is the one the installation head describes, and verifies.
  QCoro::Task<void> verifyHead(LocalFiscalScope scope, POSFiscalInstallation installation,
                               PosTransaction* transaction);
  // The audit of a caller without a transaction, over one state of the file: its statements run
  // one by one, so a commit may land between two pages; a walk that fails while the head moved
  // is walked once more inside a read transaction. The installation row it proved.
  // The records after `walk` walked with every check, then the head and the counters; where the
  // walk reached.
  QCoro::Task<FiscalChainProof> auditWalk(LocalFiscalScope scope,
                                          POSFiscalInstallation installation,
                                          std::vector<POSFiscalSery> series, FiscalChainProof walk,
                                          PosTransaction* transaction);
  QCoro::Task<POSFiscalInstallation> auditOneState(LocalFiscalScope scope,
                                                   POSFiscalInstallation installation);
  QCoro::Task<POSFiscalInstallation> auditedInstallationIn(PosTransaction& transaction,
                                                           LocalFiscalScope scope);
  // The first walk on `self`, a copy of the repository that started it, so it may outlive it.
  static QCoro::Task<void> runChainWalk(std::shared_ptr<SqlLocalFiscalRepository> self,
                                        LocalFiscalScope scope);
  // `start` once the first walk of the scope's chain has ended; at once inside a caller's
  // transaction (the walk's pages would wait for it).
  template <class R>
  QCoro::Task<R> afterChainWalk(LocalFiscalScope scope, PosTransaction* transaction,
                                std::function<QCoro::Task<R>()> start);

  // ---- Business transaction and original records ----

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
  template <class R>
  QCoro::Task<R> businessTransactionIn(
      PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
      std::function<QCoro::Task<R>(PosTransaction&, LocalBusinessAuthority&)> body);
  QCoro::Task<POSFiscalRecord> commitIn(PosTransaction& transaction, LocalFiscalScope scope,
                                        LocalFiscalCommand command, QSet<QString> participants,
                                        FiscalCommitBody body);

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
  static FiscalCoreEnvironment environment(const LocalFiscalScope& scope);

  // ---- Cloud invoice replacement sources ----

  // PosStateError "Cloud original issuer differs from current registration" unless the
  // replacement's original document and invoice name the grant's registered issuer.
  static void requireCloudReplacementIssuer(const nlohmann::ordered_json& replacement,
                                            const FiscalVerifiedGrant& grant);
  // The same signed authority for a cloud replacement: all but the capabilities and the server
  // sequence equal.
  static bool sameCloudReplacementAuthority(const FiscalVerifiedGrant& one,
                                            const FiscalVerifiedGrant& other);
  // PosStateError "Cloud replacement requires its current business transaction" unless the
  // handle is open, its connection inside a transaction and the authority check holds; then the
  // employee.
  QCoro::Task<void> requireCloudReplacementTransaction(QString staffNo,
                                                       PosTransaction* transaction);

  // ---- Cash refund correction pair ----

  QCoro::Task<LocalFiscalCashRefundPair> commitCashRefundCorrectionReplacementIn(
      PosTransaction& transaction, LocalFiscalScope scope, LocalFiscalCommand correction,
      FiscalCashRefundPairWrite write, QString negativeReplacementKey, QString originalKey,
      QString replacementKey, nlohmann::ordered_json refund,
      FiscalCashRefundPairReplacementRead readReplacement);
  // The scope's replacement relation of the original, once it names the replacement;
  // PosStateError "One durable positive invoice replacement required" otherwise.
  static QCoro::Task<POSFiscalReplacement> cashRefundPairRelation(PosTransaction& transaction,
                                                                  LocalFiscalScope scope,
                                                                  QString originalKey,
                                                                  QString replacementKey);
  // {document, invoice_snapshot, tax_summaries} of a record snapshot; PosStateError "Complete
  // stored issue projection required" for an incomplete one.
  static nlohmann::ordered_json cashRefundPairIssueSnapshot(const QString& snapshotJson);
  // PosStateError "Refund pair source projection changed" unless both canonical texts are equal.
  static void cashRefundPairRequireEqual(const nlohmann::ordered_json& value,
                                         const nlohmann::ordered_json& other);
  // The original record JSON the prepared record will have once stored; the special commits
  // compare and verify prepared records by it.
  static QString cashRefundPairPreparedOriginalJson(const LocalFiscalScope& scope,
                                                    const PreparedLocalFiscalRecord& prepared);
  // The one stored record of the scope's installation with that key; PosStateError `missing`
  // when there is none.
  static QCoro::Task<POSFiscalRecord> cashRefundPairStoredRecord(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 QString operationKey,
                                                                 const char* missing);

  // ---- Cash prepayment ----

  // The content of the order whose "order.create" has that key; PosStateError "Exact original
  // advance order create required" unless the key names exactly one such row of the scope.
  QCoro::Task<FiscalOriginalOrderContent> cashPrepaymentSourceContent(LocalFiscalScope scope,
                                                                      QString createOperationKey,
                                                                      bool verifyProjection,
                                                                      PosTransaction& transaction);
  QCoro::Task<FiscalOriginalOrderPrepaymentSource> readOriginalOrderPrepaymentSourceIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString createOperationKey);
  QCoro::Task<POSFiscalRecord> commitCashPrepaymentIn(PosTransaction& transaction,
                                                      LocalFiscalScope scope,
                                                      FiscalCashPrepaymentWrite write,
                                                      QString fiscalOperationKey, QString paymentNo,
                                                      FiscalCashPrepaymentSourceRead source);

  // ---- Cash final prepayment and rounding facts ----

  // Fiscal document numbers with the original record texts of their stored records, in the
  // order the advance facts name them.
  using CashFinalActualOriginals = std::vector<std::pair<QString, QString>>;
  // Every advance and refund correction the facts count, proven to be an actual stored, signed
  // original; reads through the handle.
  QCoro::Task<CashFinalActualOriginals> verifyCashFinalActualOriginals(
      LocalFiscalScope scope, nlohmann::ordered_json advanceFacts, PosTransaction& transaction);
  // PosStateError `changed` unless the one stored record of the scope with each key still has
  // its text.
  static QCoro::Task<void> requireStoredOriginalsUnchanged(PosTransaction& transaction,
                                                           LocalFiscalScope scope,
                                                           CashFinalActualOriginals originals,
                                                           const char* changed);
  QCoro::Task<POSFiscalRecord> commitCashFinalPrepaymentIn(
      PosTransaction& transaction, LocalFiscalScope scope, FiscalCashFinalWrite write,
      QString fiscalOperationKey, QString paymentNo, FiscalCashFinalAfter after,
      FiscalCashFinalSourceRead source);
  QCoro::Task<FiscalPrepaymentRoundingFacts> preparePrepaymentRoundingFactsIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString reasonCode);
  QCoro::Task<FiscalPrepaymentRoundedCompletion> readOriginalRoundedCompletionIn(
      PosTransaction& transaction, LocalFiscalScope scope,
      FiscalCashFinalPrepaymentSnapshot finalSnapshot, QString fulfillmentReference,
      QString roundingFiscalOperationKey, QString reasonCode, QString requestFingerprint);
  QCoro::Task<FiscalPreparedRecord> preparePrepaymentRoundingOriginalPrintIn(
      PosTransaction& transaction, LocalFiscalScope scope, QString fiscalOperationKey);

  // ---- Record verification ----

  QCoro::Task<void> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record);
  // The same with the record's snapshot already decoded.
  QCoro::Task<void> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record,
                                 const nlohmann::ordered_json& snapshot);
  // What the verifications of one walk share: the scope's key and the trusted keys, each worked
  // out once.
  struct RecordVerification {
    QString scopeKey;
    std::shared_ptr<const nlohmann::ordered_json> trustedKeys;
  };
  RecordVerification recordVerification(const LocalFiscalScope& scope) const;
  // The same within a walk; whether the record is a prepayment rounding credit note.
  // `texts`, when given, holds the record's snapshot and XML; it outlives the verification.
  QCoro::Task<bool> verifyRecord(LocalFiscalScope scope, POSFiscalRecord record,
                                 const nlohmann::ordered_json& snapshot, RecordVerification shared,
                                 const FiscalRecordTexts* texts = nullptr);
  // A kept storage receipt of the record names its original text.
  static void requireStoredReceiptOf(const LocalFiscalScope& scope, const POSFiscalRecord& record,
                                     const QString& originalText);
  // The canonical 16-key text by which records are compared and uploaded.
  static QString originalRecordJson(const POSFiscalRecord& record,
                                    const FiscalRecordTexts* texts = nullptr);
  // Whether a decoded record snapshot is a prepayment rounding credit note; a zero-gross credit
  // note without valid rounding evidence fails.
  static bool isPrepaymentRoundingSnapshot(const nlohmann::ordered_json& snapshot);
  // Whose records a lookup reads: the scope's, or those of its installation number.
  enum class RecordLookup { byScopeKey, byInstallationNo };
  // The one record with that operation key, verified.
  QCoro::Task<POSFiscalRecord> verifiedRecord(LocalFiscalScope scope, QString operationKey,
                                              RecordLookup lookup, PosTransaction& transaction);
  QCoro::Task<POSFiscalRecord> verifyOriginalIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString operationKey);
  QCoro::Task<LocalFiscalOriginalUpload> originalUploadIn(PosTransaction& transaction,
                                                          LocalFiscalScope scope,
                                                          QString operationKey);
  QCoro::Task<void> applyUploadReceiptIn(PosTransaction& transaction, LocalFiscalScope scope,
                                         QString operationKey, QString recordHash,
                                         qint64 recordSequence, QString serverReceiptReference);
  QCoro::Task<void> retainOriginalStorageReceiptIn(PosTransaction& transaction,
                                                   LocalFiscalScope scope,
                                                   LocalFiscalOriginalUpload upload,
                                                   FiscalOriginalStoredReceipt receipt,
                                                   FiscalCurrentCheck guard);

  // ---- Business closure ----

  // The installation row, once its business head agrees with the business journal.
  QCoro::Task<POSFiscalInstallation> knownBusinessHead(LocalFiscalScope scope,
                                                       PosTransaction* transaction);
  // Every original business row of the scope accounted for by exactly one journal operation
  // that agrees with it, every request fingerprint recomputed, every bill and shift balanced.
  // Reads inside the caller's handle and writes nothing; fails with the first discrepancy.
  QCoro::Task<void> requireOriginalBusinessSources(LocalFiscalScope scope,
                                                   PosTransaction* transaction);
  // The same, taking the operations a walk in this transaction already decoded where they
  // prove to be every row of the scope.
  QCoro::Task<void> requireOriginalBusinessSources(LocalFiscalScope scope,
                                                   PosTransaction* transaction,
                                                   OriginalSourceJournal* walked);
  // Every seal of the scope holds its seal receipt and its inventory return receipt.
  QCoro::Task<void> requireResolvedBusinessSeals(LocalFiscalScope scope,
                                                 PosTransaction* transaction);
  // The one authorization row of the scope with that number, holding its envelope.
  QCoro::Task<POSFiscalAuthorizationRequest> closureArchive(LocalFiscalScope scope,
                                                            QString authorizationNo,
                                                            PosTransaction* transaction);
  // The core's cursor over the journal prefix, every operation proven on the way; without
  // `finalSequence` the whole journal, with its inventory and sources accounted for and the
  // connection's change count proving nothing was written; with it, sequences 1 to it.
  QCoro::Task<OfflineBusinessSealCursor> businessSealPrefix(LocalFiscalScope scope,
                                                            std::optional<qint64> finalSequence,
                                                            PosTransaction& transaction);
  QCoro::Task<OfflineBusinessSealCommand> readBusinessSealIn(PosTransaction& transaction,
                                                             LocalFiscalScope scope,
                                                             QString authorizationNo);
  QCoro::Task<OfflineBusinessSealCommand> prepareBusinessSealIn(PosTransaction& transaction,
                                                                LocalFiscalScope scope,
                                                                QString authorizationNo);
  QCoro::Task<void> retainBusinessSealReceiptIn(PosTransaction& transaction,
                                                OfflineBusinessSealCommand seal,
                                                OfflineBusinessSealReceipt receipt,
                                                FiscalCurrentCheck isCurrent);

  // ---- Registration ----

  QCoro::Task<void> registerIn(PosTransaction& transaction, FiscalVerifiedGrant grant,
                               std::optional<FiscalVerifiedCatalog> catalog, QString registration,
                               QString staffNo);
  // The trusted time of an authorization at a fresh clock reading, from its own elapsed time.
  QCoro::Task<void> requireAuthorizationTime(LocalFiscalAuthorization authorization);

  // ---- Print intents ----

  // The intent row of the record.
  QCoro::Task<POSFiscalPrintIntent> print(LocalFiscalScope scope, QString operationKey,
                                          PosTransaction& transaction);
  // The intent's history with the entry appended, canonical.
  static QString printHistory(const POSFiscalPrintIntent& intent,
                              const nlohmann::ordered_json& entry);
  QCoro::Task<POSFiscalPrintIntent> readPrintIn(PosTransaction& transaction, LocalFiscalScope scope,
                                                QString operationKey);
  QCoro::Task<void> beginPrintIn(PosTransaction& transaction, LocalFiscalScope scope,
                                 QString operationKey, QString attemptKey, FiscalPrintGuard guard,
                                 FiscalPrintTargets targets);
  QCoro::Task<void> markPrintUnknownIn(PosTransaction& transaction, LocalFiscalScope scope,
                                       QString operationKey, QString attemptKey,
                                       FiscalPrintGuard guard);
  QCoro::Task<void> resolveUnknownPrintIn(PosTransaction& transaction, LocalFiscalScope scope,
                                          QString operationKey, bool printed,
                                          QString decisionReference,
                                          std::optional<FiscalPrintTargets> retryTargets,
                                          FiscalPrintGuard guard);
  QCoro::Task<bool> authorizePrintedCopyIn(PosTransaction& transaction, LocalFiscalScope scope,
                                           QString original, FiscalPrintGuard guard,
                                           QString expectedPrintedAttemptKey, QString printerId,
                                           QString requestReference);

  // ---- Signed inventory ----

  // One signed allocation of the verified catalogue.
  struct SignedLocalInventoryAllocation {
    QString allocationNo;
    qint64 grantedQuantity = 0;
    QString originalJson;  // the whole entry, canonical
  };
  using InventoryStep = std::function<QCoro::Task<void>(PosTransaction&)>;

  // The catalogue's signed allocations in its order; none without a catalogue or without
  // "inventory_allocations".
  static std::vector<SignedLocalInventoryAllocation> signedInventoryAllocations(
      const FiscalVerifiedGrant& grant, const std::optional<FiscalVerifiedCatalog>& catalog);
  // PosStateError "Original inventory hold requires controlled recovery" unless the hold is
  // exactly the projection of the allocation under the scope (its key) and authorization.
  static void checkInventoryProjection(const POSOfflineInventoryAllocation& row,
                                       const QString& scopeKey, const QString& authorizationNo,
                                       const SignedLocalInventoryAllocation& allocation);
  // The holds of a registered grant checked against its allocations; the missing ones inserted
  // only when `insertAllowed`.
  QCoro::Task<void> installInventoryAllocations(FiscalVerifiedGrant grant,
                                                std::optional<FiscalVerifiedCatalog> catalog,
                                                bool insertAllowed, PosTransaction& transaction);
  // The failure texts of one kind of consumption.
  struct InventoryConsumptionTexts {
    const char* unknownAllocation;
    const char* missingHold;
    const char* exhausted;
  };
  // Each consumption in order through the guarded update, against the allocations the grant's
  // catalogue signed.
  static QCoro::Task<void> consumeSignedInventory(
      PosTransaction& transaction, FiscalVerifiedGrant grant,
      std::optional<FiscalVerifiedCatalog> catalog,
      std::vector<LocalFiscalInventoryConsumption> consumptions, InventoryConsumptionTexts texts);
  QCoro::Task<void> consumeCatalogInventory(PosTransaction& transaction,
                                            LocalBusinessAuthority authority,
                                            LocalFiscalCatalogInventoryClaim claim);
  QCoro::Task<void> consumeMutationInventory(PosTransaction& transaction,
                                             LocalBusinessAuthority authority,
                                             LocalFiscalMutationInventoryClaim claim);
  template <class R>
  QCoro::Task<R> inventoryPaidWrite(InventoryStep consume,
                                    std::function<QCoro::Task<R>(PosTransaction&)> write,
                                    QString staffNo, PosTransaction* transaction);
  template <class R>
  QCoro::Task<R> consumedThenWritten(PosTransaction& transaction, InventoryStep consume,
                                     std::function<QCoro::Task<R>(PosTransaction&)> write,
                                     QString staffNo);

  // ---- Offline protocol admission ----

  // What an admission rested on: the accepted request and the installed grant.
  struct OfflineProtocolAdmission {
    qint64 requestId = 0;
    qint64 decisionRevision = 0;
    QString requestFingerprint;
    QString authorizationNo;
    QString authorizationFingerprint;
    bool same(const OfflineProtocolAdmission& other) const;
  };
  // The permissions a finite offline protocol requires; PosFormatError "Unknown finite offline
  // protocol" for any other tag.
  static QSet<QString> offlineProtocolPermissions(const QString& tag);
  // The admission check: the implementation, the current business authority, the stored grant's
  // protocols, the journal's accepted active request and the grant verified again from it;
  // production also needs a complete protocol graph and a trusted time.
  QCoro::Task<OfflineProtocolAdmission> acceptedOfflineProtocolAdmission(
      PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
      bool production, std::optional<QString> tag);
  // The admission of a tag with its own permissions, in production for a production scope.
  QCoro::Task<OfflineProtocolAdmission> offlineProtocolAdmission(PosTransaction& transaction,
                                                                 LocalFiscalScope scope,
                                                                 QString tag);
  // PosStateError "Original offline protocol authority changed during command" unless the
  // admission taken again is `first`.
  QCoro::Task<void> sameOfflineProtocolAdmission(PosTransaction& transaction,
                                                 LocalFiscalScope scope, QString tag,
                                                 OfflineProtocolAdmission first);
  // PosStateError "Original composite authority changed during command" unless the admission
  // taken again is `first`; then the caller's check again.
  QCoro::Task<void> sameCompositeAdmission(PosTransaction& transaction, LocalFiscalScope scope,
                                           QSet<QString> permissions, bool production,
                                           std::optional<QString> tag,
                                           OfflineProtocolAdmission first,
                                           FiscalCompositeCheck check);
  template <class R>
  QCoro::Task<R> offlineProtocolAdmitted(LocalFiscalScope scope, QString tag,
                                         std::function<QCoro::Task<R>(PosTransaction&)> command,
                                         PosTransaction* transaction);
  template <class R>
  QCoro::Task<R> offlineProtocolAdmittedIn(PosTransaction& transaction, LocalFiscalScope scope,
                                           QString tag,
                                           std::function<QCoro::Task<R>(PosTransaction&)> command);
  template <class R>
  QCoro::Task<R> withProductionCompositeAdmission(
      LocalFiscalScope scope, QSet<QString> permissions,
      std::function<QCoro::Task<R>(PosTransaction*)> command, bool adjustmentProtocol,
      FiscalCompositeCheck check, PosTransaction* transaction);
  template <class R>
  QCoro::Task<R> productionCompositeAdmittedIn(
      PosTransaction& transaction, LocalFiscalScope scope, QSet<QString> permissions,
      std::function<QCoro::Task<R>(PosTransaction*)> command, bool adjustmentProtocol,
      FiscalCompositeCheck check);

  std::shared_ptr<POSLocalDatabase> database_;
  FiscalStaffNumberReader staffNumber_;
  FiscalCurrentCheck authority_;
  QString trustedKeys_;  // canonical
  FiscalConsumerImplementation consumerImplementation_;
  std::shared_ptr<FiscalCoreService> core_;
  std::shared_ptr<FiscalClock> clock_;
  std::shared_ptr<FiscalHandoverGate> handover_;
  std::shared_ptr<OriginalPrepaidAdjustmentFinalReader> prepaidAdjustments_;
  std::shared_ptr<OriginalBusinessSourceReaders> businessSources_;
  std::function<void(const QString&)> chainNotice_;
  qint64 auditPageRecords_ = 256;  // records read by one statement of the audit
};

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::afterChainWalk(LocalFiscalScope scope,
                                                        PosTransaction* transaction,
                                                        std::function<QCoro::Task<R>()> start) {
  if (!transaction) {
    auto waiting = awaitChainWalk(scope);
    co_await waiting;
  }
  auto starting = start();
  if constexpr (std::is_void_v<R>) {
    co_await starting;
  } else {
    R value = co_await starting;
    co_return value;
  }
}

template <class Body>
auto SqlLocalFiscalRepository::withBusinessTransaction(LocalFiscalScope scope,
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
  return afterChainWalk<R>(scope, transaction, std::move(start));
}

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::businessTransactionIn(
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

template <class Write>
auto SqlLocalFiscalRepository::withCatalogInventoryConsumption(
    LocalBusinessAuthority authority, LocalFiscalCatalogInventoryClaim claim, Write write,
    PosTransaction* transaction) -> QCoro::Task<detail::PosBodyValue<Write>> {
  using R = detail::PosBodyValue<Write>;
  const QString staffNo = authority.grant.staffNo();
  InventoryStep consume = [this, authority = std::move(authority),
                           claim = std::move(claim)](PosTransaction& joined) {
    return consumeCatalogInventory(joined, authority, claim);
  };
  return inventoryPaidWrite<R>(std::move(consume),
                               std::function<QCoro::Task<R>(PosTransaction&)>(std::move(write)),
                               staffNo, transaction);
}

template <class Write>
auto SqlLocalFiscalRepository::withOrderMutationInventoryConsumption(
    LocalBusinessAuthority authority, LocalFiscalMutationInventoryClaim claim, Write write,
    PosTransaction* transaction) -> QCoro::Task<detail::PosBodyValue<Write>> {
  using R = detail::PosBodyValue<Write>;
  const QString staffNo = authority.grant.staffNo();
  InventoryStep consume = [this, authority = std::move(authority),
                           claim = std::move(claim)](PosTransaction& joined) {
    return consumeMutationInventory(joined, authority, claim);
  };
  return inventoryPaidWrite<R>(std::move(consume),
                               std::function<QCoro::Task<R>(PosTransaction&)>(std::move(write)),
                               staffNo, transaction);
}

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::inventoryPaidWrite(
    InventoryStep consume, std::function<QCoro::Task<R>(PosTransaction&)> write, QString staffNo,
    PosTransaction* transaction) {
  std::function<QCoro::Task<R>(PosTransaction&)> body = [this, consume, write,
                                                         staffNo](PosTransaction& joined) {
    return consumedThenWritten<R>(joined, consume, write, staffNo);
  };
  return database_->transaction(transaction, std::move(body));
}

template <class R>
QCoro::Task<R> SqlLocalFiscalRepository::consumedThenWritten(
    PosTransaction& transaction, InventoryStep consume,
    std::function<QCoro::Task<R>(PosTransaction&)> write, QString staffNo) {
  auto consuming = consume(transaction);
  co_await consuming;
  auto writing = write(transaction);
  if constexpr (std::is_void_v<R>) {
    co_await writing;
    requireCurrentStaff(staffNo);
  } else {
    R result = co_await writing;
    requireCurrentStaff(staffNo);
    co_return result;
  }
}

}  // namespace pos

#include "apps/pos/shared/fiscal/data/admission/local_fiscal_offline_protocol_admission.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_mutation_dependency_read.h"
