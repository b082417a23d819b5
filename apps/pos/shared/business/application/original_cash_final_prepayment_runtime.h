// The final cash settlement of a completed prepaid order behind the original business runtime's
// guards: the prepaid pickup, the quote, the intent kept once per key, one confirmation of the
// residual cash and the application, each between binding and session checks. Only an employee
// holding the branch's permissions, on a client of the current pairing, may act; production
// writes only under the signed admission of the final protocol, and a lost answer of the service
// becomes an offline write only when the runtime's network fallback says the scope holds it. A
// manager may set a prepared intent aside before any cash is confirmed, and an unapplied rounding
// intent, so that no order, close or seal waits on it for ever.
#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/domain/original_cash_final_prepayment_intent.h"
#include "apps/pos/shared/business/domain/original_prepayment_rounding_intent.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_cash_final_prepayment.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/recovery/pos_supervised_abandon_check.h"

namespace pos {

class OriginalBusinessRuntime;
class PosApiClient;

inline constexpr const char* kOriginalFinalCapabilityText = "Original final capability unavailable";
inline constexpr const char* kOriginalFinalPairingText =
    "Current original final protocol pairing differs";
inline constexpr const char* kOriginalFinalAdmissionText =
    "Accepted original final protocol required";
inline constexpr const char* kOriginalFinalServerProtocolText =
    "Server original final-consumption protocol unavailable";
inline constexpr const char* kOriginalFinalRecoverText =
    "Recover the original final intent without changing its source or recipient";
inline constexpr const char* kOriginalFinalRetainedText = "Retained original final intent required";
inline constexpr const char* kOriginalFinalZeroCashText = "Zero application cannot confirm cash";
inline constexpr const char* kOriginalFinalConfirmOnceText =
    "Confirm the actual residual cash once";
inline constexpr const char* kOriginalFinalTenderChangedText =
    "Original residual cash confirmation cannot be changed";
inline constexpr const char* kOriginalFinalAbandonPermissionsText =
    "Manager lacks the final settlement permissions";

struct OriginalCashFinalPrepaymentRuntimeOptions {
  // None: the runtime's own automatic print.
  OriginalAutomaticFiscalPrint automaticFiscalPrint;
  // The terminal's manager sign-in; none: nothing is set aside.
  std::shared_ptr<PosSupervisedAbandonCheck> managerCheck;
};

// The permission sets of the final settlement road.
enum class OriginalCashFinalBranch { read, zeroBalance, remainder, pickup };
QSet<QString> originalCashFinalPermissions(OriginalCashFinalBranch branch);

// The final settlement's capability over the runtime alone (see canQuoteCashFinalPrepayment).
bool originalCanQuoteCashFinalPrepayment(const OriginalBusinessRuntime& runtime);

class OriginalCashFinalPrepaymentRuntime {
 public:
  // PosArgumentError without a runtime.
  explicit OriginalCashFinalPrepaymentRuntime(
      std::shared_ptr<const OriginalBusinessRuntime> runtime,
      OriginalCashFinalPrepaymentRuntimeOptions options = {});

  const OriginalBusinessRuntime& runtime() const { return *runtime_; }

  // The session is current; the scope is "test", or "production" with the reviewed release in
  // the consumer implementation; the employee holds "order.update"; the installation allows
  // "order.fulfill"; the online scope names the pairing's restaurant and terminal and the
  // scope's server origin.
  bool canQuoteCashFinalPrepayment() const;

  // The current quote of the order of `source` on the employee's open shift `shiftNo`.
  QCoro::Task<OriginalCashFinalPrepaymentQuote> quoteCashFinalPrepayment(QString shiftNo,
                                                                         QString source) const;
  // The intent of settling `quote` under `operationKey`: the one already kept under the key when
  // these arguments give its request (no service call then), else a new control row written under
  // the admitted protocol. `paymentNo` and `fiscalOperationKey` for a remainder only.
  QCoro::Task<LocalCashFinalPrepaymentIntent> prepareCashFinalPrepaymentIntent(
      PosApiClient client, std::optional<QString> fiscalOperationKey,
      std::optional<FiscalCashInvoiceRecipient> invoiceRecipient, QString operationKey,
      std::optional<QString> paymentNo, OriginalCashFinalPrepaymentQuote quote) const;
  // The applied or retained intent of the key, or none; a remainder's only to an employee who
  // may settle it.
  QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> readCashFinalPrepaymentIntent(
      QString operationKey) const;
  // Confirms a remainder's residual cash once (every amount given the first time, the same ones
  // or none later), then applies the intent in a second write and prints its fiscal record. An
  // application already committed under the key is returned as it is.
  QCoro::Task<OriginalCashFinalPrepaymentApplication> applyCashFinalPrepaymentIntent(
      QString operationKey, std::optional<qint64> tenderedMinor, std::optional<qint64> tipMinor,
      std::optional<qint64> changeMinor) const;
  // Records the pickup of the prepaid take-away order of `source` after its ready event; a key
  // already recorded is written again without asking the service.
  QCoro::Task<POSBusinessOperation> completePrepaidPickup(PosApiClient client, QString operationKey,
                                                          QString readyOperationKey,
                                                          QString source) const;

  // Sets the prepared intent of `operationKey` aside before its cash is confirmed, whoever
  // prepared it, once a staff member other than the signed-in employee and the intent's own, and
  // holding every permission of the intent's branch, signs in with `managerStaffNo` and `pin`
  // (that session revoked by the check). The signed-in employee needs the read set. The manager
  // is asked only for an intent that qualifies; nothing is written on any refusal. The PIN is
  // wiped however the call ends. The order then takes a new intent under another key.
  QCoro::Task<LocalCashFinalPrepaymentIntent> abandonCashFinalPrepaymentIntent(
      QString operationKey, QString managerStaffNo, QString pin) const;
  // The same for a prepayment rounding intent not yet applied; the manager holds the zero
  // balance's set.
  QCoro::Task<LocalPrepaymentRoundingIntent> abandonPrepaymentRoundingIntent(QString operationKey,
                                                                             QString managerStaffNo,
                                                                             QString pin) const;

 private:
  // What the admission decided: the protocol the service or the scope accepted, and the offline
  // protocol the write runs under (none in "test" after a service answer).
  struct Admission {
    std::optional<QString> accepted;
    std::optional<QString> offlineProtocol;
  };

  // The client belongs to the current pairing and the capability still holds, after the
  // currency check with `permissions`.
  void requireFinalClient(const PosApiClient& client, const QSet<QString>& permissions) const;
  // The accepted protocol of the scope, asked outside any transaction.
  QCoro::Task<Admission> admit(PosApiClient client, QSet<QString> permissions) const;
  void requireAccepted(const Admission& admission) const;
  // The final protocol in "production", none in "test".
  std::optional<QString> environmentProtocol() const;
  // The applied intent of the key, else the retained one, else none; through `business`.
  QCoro::Task<std::optional<LocalCashFinalPrepaymentIntent>> keptIntent(
      LocalBusinessRepository& business, QString operationKey) const;
  QCoro::Task<void> enter(const QSet<QString>& permissions) const;
  QCoro::Task<void> printAfter(const OriginalCashFinalPrepaymentApplication& application) const;

  std::shared_ptr<const OriginalBusinessRuntime> runtime_;
  OriginalCashFinalPrepaymentRuntimeOptions options_;
};

}  // namespace pos
