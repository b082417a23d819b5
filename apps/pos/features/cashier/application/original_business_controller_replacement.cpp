// The invoice replacement dialogs' side of the controller: which orders may be replaced or have
// their upload resumed, and the steps that save the command once, issue the F3 only from that
// command and resume an upload only from its captured bytes. Every step checks the dialog's
// order, payment and session again after each await.
#include <QPointer>
#include <QScopeGuard>
#include <utility>

#include "apps/pos/features/auth/application/pos_api_base_url.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/domain/cloud_invoice_replacement_source.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/original_invoice_replacement_issuance.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

// These Latin-1 texts separate the outer failures: the first serves saving and issuing, the second
// listing recoveries, the third resuming an upload. A step whose comparison fails uses its own
// text instead.
constexpr const char* kReplacementContextText = "Original replacement context changed";
constexpr const char* kRecoveryContextText = "Original invoice recovery context changed";
constexpr const char* kRecoveryChangedText = "Original recovery changed";

// Because it does not return, code after a failed check may dereference optionals and pointers
// that the check covered.
[[noreturn]] void failReplacement(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

const QStringList& replacementReadSet() {
  static const QStringList permissions{
      QStringLiteral("order.read"), QStringLiteral("fiscal.update"),
      QStringLiteral("bill.checkout"), QStringLiteral("offline_sync.upload")};
  return permissions;
}

// The fingerprint test comes with the status test because resumeInvoiceReplacement later
// dereferences the fingerprint. A recovery in some third status is refused even when it has one.
bool resumableRecovery(const OriginalInvoiceReplacementRecovery& recovery) {
  const OriginalInvoiceReplacementRecoveryStatus status = recovery.status();
  return recovery.captureFingerprint().has_value() &&
         (status == OriginalInvoiceReplacementRecoveryStatus::notRecorded ||
          status == OriginalInvoiceReplacementRecoveryStatus::uploaded);
}

// The object the replacement command keeps: the stored recipient with its address as "address".
nlohmann::ordered_json replacementRecipient(const FiscalCashInvoiceRecipient& recipient) {
  const nlohmann::ordered_json stored = recipient.fields();
  return nlohmann::ordered_json{{"name", stored.at("name")},
                                {"identifier_type", stored.at("identifier_type")},
                                {"identifier", stored.at("identifier")},
                                {"identifier_country", stored.at("identifier_country")},
                                {"address", stored.at("address_snapshot")}};
}

// The session's client the recovery steps pin: the object itself and its session scope, so that
// any session change (which makes a new client) stops them.
struct PinnedClient {
  std::shared_ptr<const PosApiClient> client;
  QString sessionScope;

  // Holding the shared pointer keeps the old client alive, so its address cannot be reused and
  // equal pointers mean the same object. A null client fails too, because the pinned one is never
  // null. The scope is compared as well, in case the same object starts to report another one.
  bool unchanged(const std::shared_ptr<const PosApiClient>& now) const {
    return now == client && client->requestSessionScope() == sessionScope;
  }
};

PinnedClient pinClient(std::shared_ptr<const PosApiClient> client, const char* failure) {
  if (!client) failReplacement(failure);
  // Read before the move below: braces evaluate left to right, so asking for the scope after
  // moving the client would use an empty pointer.
  const QString scope = client->requestSessionScope();
  return PinnedClient{std::move(client), scope};
}

}  // namespace

// Both kinds of step share this test and differ in three places: issuance needs a cash operation
// key and no recovery block, while recovery needs a client. It reads live state without
// suspending, so an answer holds only until the next await. The busy flag is left out because the
// steps set it themselves and then ask again; each entry point tests it separately.
bool OriginalBusinessController::replacementContext(const OriginalBusinessOrderView& view,
                                                    qint64 generation, bool issuance) const {
  if (!current(generation) || !hasOriginalOrder(view)) return false;
  const OriginalBusinessOrderViewFields& fields = view.fields();
  if (!fields.payment) return false;
  if (issuance && !fields.cashOperationKey) return false;
  if (state_.loading || state_.pageLoading || state_.pageFailure) return false;
  if (issuance && state_.recoveryBlocked) return false;
  if (state_.handoverStatus) return false;
  if (!issuance && !(options_.client && options_.client())) return false;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !options_.session) return false;
  // One session value serves all comparisons below, so staff, restaurant, terminal and permissions
  // come from the same reading.
  const FiscalSetupSessionView session = options_.session();
  if (!runtime->isCurrent() || !session.authenticated) return false;
  if (session.staffNo != runtime->staffNo()) return false;
  if (session.restaurantId != runtime->pairing().restaurantId() ||
      session.terminalId != runtime->pairing().terminalId())
    return false;
  if (runtime->scope().scopeKey() != view.scope().scopeKey()) return false;
  // One missing permission refuses the step, for issuance and recovery alike: a session with three
  // of the four still gets false.
  for (const QString& permission : replacementReadSet()) {
    if (!session.permissions.contains(permission)) return false;
  }
  return true;
}

bool OriginalBusinessController::isInvoiceReplacementContextCurrent(
    const OriginalBusinessOrderView& view, qint64 generation) const {
  return replacementContext(view, generation, false);
}

bool OriginalBusinessController::isInvoiceReplacementIssuanceContextCurrent(
    const OriginalBusinessOrderView& view, qint64 generation) const {
  return replacementContext(view, generation, true);
}

bool OriginalBusinessController::canPrepareInvoiceReplacement(const OriginalBusinessOrderView& view,
                                                              qint64 generation) const {
  // The runtime's own permission to replace is asked only for preparing. Issuing a command that is
  // already saved needs the issuance context alone.
  if (!replacementContext(view, generation, true)) return false;
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  return runtime && runtime->canReplaceSimplifiedInvoice();
}

QCoro::Task<OriginalInvoiceReplacementIssuance>
OriginalBusinessController::readInvoiceReplacementIssuance(OriginalBusinessOrderView view,
                                                           qint64 generation) {
  if (!replacementContext(view, generation, true) || state_.busy)
    failReplacement(kReplacementContextText);
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !replacementContext(view, generation, true))
    failReplacement(kReplacementContextText);
  const QPointer<OriginalBusinessController> self(this);
  // Dereferencing the key relies on the issuance context, which has just required it.
  auto reading = runtime->readInvoiceReplacementIssuance(*view.fields().cashOperationKey);
  OriginalInvoiceReplacementIssuance issuance = co_await reading;
  // The controller may be gone after the await, so the pointer is tested before any member is
  // used.
  if (!self || !replacementContext(view, generation, true))
    failReplacement(kReplacementContextText);
  bindReplacementView(view, issuance);
  co_return issuance;
}

QCoro::Task<OriginalInvoiceReplacementIssuance>
OriginalBusinessController::prepareInvoiceReplacementIssuance(
    OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementIssuance shown,
    FiscalCashInvoiceRecipient recipient) {
  // A shown issuance that already has a command key is refused, because preparing is for the first
  // command only.
  if (state_.busy || !canPrepareInvoiceReplacement(view, generation) || shown.commandKey())
    failReplacement("Confirmed first original replacement required");
  bindReplacementView(view, shown);
  auto step = replacementStep(std::move(view), generation, std::move(shown),
                              replacementRecipient(recipient));
  co_return co_await step;
}

QCoro::Task<OriginalInvoiceReplacementIssuance>
OriginalBusinessController::issuePreparedInvoiceReplacement(
    OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementIssuance shown) {
  if (state_.busy || !replacementContext(view, generation, true) || !shown.prepared() ||
      !shown.commandKey())
    failReplacement("Confirmed saved replacement intent required");
  bindReplacementView(view, shown);
  // Passing no recipient is what makes the shared step issue instead of prepare, so the saved
  // command's recipient is not replaced from here.
  auto step = replacementStep(std::move(view), generation, std::move(shown), std::nullopt);
  co_return co_await step;
}

// Preparation with a recipient, issuance without: the runtime taken, `busy` set, the current
// issuance read and compared with the shown one, the act, and the issuance read once more.
QCoro::Task<OriginalInvoiceReplacementIssuance> OriginalBusinessController::replacementStep(
    OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementIssuance shown,
    std::optional<nlohmann::ordered_json> recipient) {
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !replacementContext(view, generation, true) || state_.busy)
    failReplacement(kReplacementContextText);
  const QPointer<OriginalBusinessController> self(this);
  // Captures by reference and reads everything afresh at each call. The order matters: a destroyed
  // controller ends the test before its members are reached.
  const auto holds = [&] { return self && replacementContext(view, generation, true); };
  // There is no await between the busy test and this line, so a second step started from the same
  // thread finds the flag set and fails.
  publish(state_.copy({.busy = true, .failure = state_.failure}));
  // Runs on return and on a throw alike. If the generation has moved on, nothing is published, so
  // an old step cannot clear the busy flag of newer state.
  const auto release = qScopeGuard([this, self, generation] {
    if (self && current(generation))
      publish(state_.copy({.busy = false, .failure = state_.failure}));
  });
  const bool preparing = recipient.has_value();

  auto reading = runtime->readInvoiceReplacementIssuance(*view.fields().cashOperationKey);
  const OriginalInvoiceReplacementIssuance now = co_await reading;
  if (preparing) {
    // The dialog's copy may be old. If another step saved a command after it was shown, the fresh
    // reading has a command key and this fails before a second key is made.
    if (!holds() || !now.sameSource(shown) || now.commandKey())
      failReplacement("Original replacement source or intent changed");
  } else if (!holds() || !now.sameCommand(shown) ||
             !(now.replacementInvoiceNumber() ||
               now.commandStaffNumber() == std::optional<QString>(runtime->staffNo()))) {
    // An issuance without an invoice number may be continued only by the staff member who saved
    // it: a command of staff 12 fails here for staff 15. Once the number exists, the staff number
    // no longer matters, as long as the command is the same.
    failReplacement("Saved original replacement intent changed");
  }

  QString commandKey;
  if (preparing) {
    // A new key is made only while preparing, and the replacement's reference is derived from it.
    // Issuing takes the saved key below, so a repeated attempt names the same command.
    commandKey = createPosIdempotencyKey(QStringLiteral("original-invoice-replacement"));
    const QString replacementKey = originalDocumentReference(commandKey);
    auto saving = runtime->prepareInvoiceReplacement(now.cashOperationKey(), commandKey, *recipient,
                                                     replacementKey);
    co_await saving;
  } else {
    commandKey = *now.commandKey();
    auto issuing = runtime->issueInvoiceReplacement(commandKey);
    co_await issuing;
  }
  // A failure from here on does not undo the act: the command may be saved or the invoice issued
  // already. The next reading shows which.
  if (!holds()) failReplacement(kReplacementContextText);

  // The answer comes from a new reading and not from the act itself. Preparing must find exactly
  // the key made above; issuing must find the same command, now with an invoice number.
  auto again = runtime->readInvoiceReplacementIssuance(now.cashOperationKey());
  OriginalInvoiceReplacementIssuance after = co_await again;
  if (preparing) {
    if (!holds() || after.commandKey() != std::optional<QString>(commandKey) ||
        !after.sameSource(now))
      failReplacement("Saved original replacement changed");
  } else if (!holds() || !after.sameCommand(now) || !after.replacementInvoiceNumber()) {
    failReplacement("Original replacement result is unconfirmed");
  }
  bindReplacementView(view, after);
  co_return after;
}

QCoro::Task<QList<OriginalInvoiceReplacementRecovery>>
OriginalBusinessController::readInvoiceReplacementRecoveries(OriginalBusinessOrderView view,
                                                             qint64 generation) {
  if (!replacementContext(view, generation, false) || state_.busy)
    failReplacement(kRecoveryContextText);
  // Pinned before the first await, so a client change during any later wait is noticed.
  const PinnedClient pin = pinClient(options_.client(), kRecoveryContextText);
  const std::shared_ptr<const PosApiClient>& client = pin.client;
  const QPointer<OriginalBusinessController> self(this);
  const auto holds = [&] {
    return self && replacementContext(view, generation, false) && pin.unchanged(options_.client());
  };
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !holds()) failReplacement(kRecoveryContextText);
  auto versioning = currentPOSAppVersion();
  const QString version = co_await versioning;
  // Checked before the pinned client is used, so a session that ended while the version was read
  // sends nothing.
  if (!holds()) failReplacement(kRecoveryContextText);
  auto reading = runtime->readInvoiceReplacementRecoveries(version, *client, view.orderNo());
  QList<OriginalInvoiceReplacementRecovery> recoveries = co_await reading;
  if (!holds()) failReplacement(kRecoveryContextText);
  co_return recoveries;
}

QCoro::Task<void> OriginalBusinessController::resumeInvoiceReplacement(
    OriginalBusinessOrderView view, qint64 generation, OriginalInvoiceReplacementRecovery shown) {
  if (!replacementContext(view, generation, false) || state_.busy || !resumableRecovery(shown))
    failReplacement("Confirmed original invoice recovery required");
  const PinnedClient pin = pinClient(options_.client(), kRecoveryChangedText);
  const std::shared_ptr<const PosApiClient>& client = pin.client;
  const QPointer<OriginalBusinessController> self(this);
  const auto holds = [&] {
    return self && replacementContext(view, generation, false) && pin.unchanged(options_.client());
  };
  const std::shared_ptr<OriginalBusinessRuntime> runtime = presentRuntime();
  if (!runtime || !holds()) failReplacement(kRecoveryChangedText);
  auto versioning = currentPOSAppVersion();
  const QString version = co_await versioning;
  // The busy flag is tested again because it was not yet set during the version await, and another
  // step may have started in that time.
  if (!holds() || state_.busy) failReplacement(kRecoveryChangedText);
  publish(state_.copy({.busy = true, .failure = state_.failure}));
  const auto release = qScopeGuard([this, self, generation] {
    if (self && current(generation))
      publish(state_.copy({.busy = false, .failure = state_.failure}));
  });

  auto reading = runtime->readInvoiceReplacementRecoveries(version, *client, view.orderNo());
  const QList<OriginalInvoiceReplacementRecovery> recoveries = co_await reading;
  // Counts recoveries that agree in all three identifiers. Zero means the shown one is gone or was
  // captured anew, and two would be ambiguous, so only one passes. Status is not compared: an
  // entry shown as notRecorded and now uploaded still matches.
  int matching = 0;
  for (const OriginalInvoiceReplacementRecovery& recovery : recoveries) {
    if (recovery.operationKey() == shown.operationKey() &&
        recovery.fiscalOperationKey() == shown.fiscalOperationKey() &&
        recovery.captureFingerprint() == shown.captureFingerprint())
      ++matching;
  }
  if (!holds() || matching != 1) failReplacement("Displayed original recovery changed");
  // The fingerprint is present because resumableRecovery required it on entry. It is passed with
  // the operation key to name the capture to resume.
  auto resuming = runtime->resumeInvoiceReplacement(version, *shown.captureFingerprint(), *client,
                                                    shown.operationKey());
  co_await resuming;
  if (!holds()) failReplacement(kRecoveryChangedText);
}

}  // namespace pos
