/*
 * Hands the sealed offline business of one scope over to the service and returns the released
 * receipt. A call joins the hand-over in flight or starts a run, which begins or resumes the
 * journal state, attaches the business seal, proves the rows up to it, closes the offline
 * authority and then sends prepare, ack and release in that order. The receipts are kept in the
 * journal, so a later run skips the stages that already have one. Session, permissions, pairing
 * and online barrier are checked again between steps, because they can change while a coroutine is
 * suspended.
 */
#include "apps/pos/shared/business/application/offline_cloud_handover_coordinator.h"

#include <QUrl>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/cloud_handover_walk.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/order/original_fulfillment_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_mutation_synchronization.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_order_change_sync_commands.h"
#include "apps/pos/shared/business/data/original_order_sync_command.h"
#include "apps/pos/shared/business/data/original_shift_sync_command.h"
#include "apps/pos/shared/business/data/shift/original_shift_synchronization.h"
#include "apps/pos/shared/business/domain/cash_delivery_archive_receipt.h"
#include "apps/pos/shared/business/domain/offline_order_source_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_cash_refund_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/business/domain/offline_original_fulfillment_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_order_mutation_receipt.h"
#include "apps/pos/shared/business/domain/offline_original_shift_receipt.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/fiscal/application/offline_business_closure_coordinator.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_cloud_handover_journal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_ingested_receipt.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

using Json = nlohmann::ordered_json;

// Held by shared_ptr from the coordinator and from its running coroutines, so a hand-over under
// way outlives the coordinator object. The two includes flags are derived: guardLocalAuthority
// sets them from the stored rows, checkParticipant raises them when it meets such a row, and
// handoverCurrent reads them to pick the extra permissions. The constructor fills this struct by
// position, so the order of the fields matters there.
struct OfflineCloudHandoverCoordinator::State {
  PosApiClient client;
  std::shared_ptr<LocalFiscalIdentityRepository> identity;
  FiscalPairingContext pairing;
  LocalFiscalScope scope;
  QString staffNo;
  std::shared_ptr<SqlLocalFiscalRepository> repository;
  OfflineCloudHandoverRuntime runtime;
  std::shared_ptr<OriginalBusinessReaders> readers;
  std::shared_ptr<LocalCloudHandoverJournal> journal;
  bool includesRefunds = false;
  bool includesCorrections = false;
  // Null unless a hand-over is running; later callers wait on this outcome instead of starting a
  // second run.
  std::shared_ptr<PosSharedOutcome<OfflineCloudHandoverReceipt>> flight;
};

namespace {

using HandoverState = OfflineCloudHandoverCoordinator::State;
using Shared = std::shared_ptr<HandoverState>;

// The most operations one hand-over may add above its parent's final sequence. With a parent
// ending at 5000, a seal at 9096 passes and one at 9097 is refused.
constexpr qint64 kHandoverTail = 4096;
constexpr int kHandoverPage = 256;
constexpr qint64 kFinalCashReceiptBytes = 4096;
// The sending order: ack needs the handover number from the prepare receipt, and release the one
// from the ack receipt. The names also build the journal members read by sendStage, such as
// "prepare_key" and "prepare_body", so renaming one here breaks that lookup.
const char* const kHandoverStages[] = {"prepare", "ack", "release"};

[[noreturn]] void handoverFails(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

void requireHandover(bool holds, const char* text) {
  if (!holds) handoverFails(text);
}

LocalBusinessRepository businessOf(const HandoverState& s) {
  return LocalBusinessRepository(*s.repository, s.repository->database(), s.readers);
}

// False when a callback is missing, so an incomplete runtime cannot hand over. The refund and
// correction permissions are asked for once the flags say such rows exist; an employee without
// "payment.refund" can therefore hand over a scope that holds no cash refund.
bool handoverCurrent(const HandoverState& s) {
  const auto& r = s.runtime;
  if (!r.isCurrent || !r.hasPermission || !r.isCurrent()) return false;
  for (const char* permission : {"bill.checkout", "offline_sync.upload"}) {
    if (!r.hasPermission(QString::fromLatin1(permission))) return false;
  }
  if (s.includesRefunds && !r.hasPermission(QStringLiteral("payment.refund"))) return false;
  if (s.includesCorrections && !r.hasPermission(QStringLiteral("fiscal.update"))) return false;
  return true;
}

// Holds the state weakly, because the check is passed to the journal and the closure coordinator
// and must not keep the state alive. Once the state is gone it answers false, which reads as a
// session that is no longer current.
CloudHandoverSessionCheck currentCheck(const Shared& s) {
  return [weak = std::weak_ptr<HandoverState>(s)] {
    const Shared held = weak.lock();
    return held && handoverCurrent(*held);
  };
}

bool sameOrigin(const QUrl& one, const QUrl& other) {
  return one.isValid() && other.isValid() && one.scheme() == other.scheme() &&
         one.host() == other.host() && one.port(443) == other.port(443);
}

// Whether the scope has a row of any of the types (one row at most is read).
bool scopeHolds(PosSqlConnection& c, const QString& scopeKey, const char* types) {
  // The type list is spliced into the SQL text and not bound, so it must stay a quoted literal
  // from this code; the scope key is bound.
  return !c.select(QStringLiteral("SELECT 1 FROM pos_business_operations WHERE scope_key = ? AND "
                                  "operation_type IN (") +
                       QLatin1String(types) + QStringLiteral(") LIMIT 1"),
                   {scopeKey})
              .empty();
}

// Joins `transaction` when given: a read outside it would wait for it to end.
QCoro::Task<void> guardLocalAuthority(Shared s, PosTransaction* transaction = nullptr) {
  // Checks in turn the session and origins, the stored binding and the online barrier. It runs
  // before and after steps that suspend, and again around the write of a receipt, so it must not
  // write itself: retainStage compares the connection's write count across it.
  s->scope.validate();
  const QString scopeKey = s->scope.scopeKey();
  std::function<std::pair<bool, bool>(PosSqlConnection&)> step = [scopeKey](PosSqlConnection& c) {
    return std::pair<bool, bool>(scopeHolds(c, scopeKey, "'refund.cash'"),
                                 scopeHolds(c, scopeKey, "'fiscal.replace','fiscal.cancel'"));
  };
  auto flags = transaction ? transaction->run(std::move(step))
                           : s->repository->database()->run(std::move(step));
  const std::pair<bool, bool> held = co_await flags;
  // Set before the first handoverCurrent below, which depends on them. A scope with a refund row
  // but no correction row gives true and false, so "payment.refund" is required and
  // "fiscal.update" is not.
  s->includesRefunds = held.first;
  s->includesCorrections = held.second;

  const QString& baseUrl = s->client.baseUrl();
  const QUrl serverOrigin(s->scope.serverOrigin(), QUrl::StrictMode);
  // The client, the pairing and the scope must all name one origin and the client and pairing one
  // terminal, or the requests could reach a server that does not own these records. The identity
  // repository must use the very same database object, since its binding read below takes this
  // transaction.
  const bool authenticated =
      handoverCurrent(*s) && s->identity && s->identity->database() == s->repository->database() &&
      isBareHttpsOrigin(baseUrl) && sameOrigin(QUrl(baseUrl, QUrl::StrictMode), serverOrigin) &&
      sameOrigin(QUrl(s->pairing.origin(), QUrl::StrictMode), serverOrigin) &&
      s->client.terminalId() == QString::number(s->pairing.terminalId()) &&
      !s->client.terminalToken().isEmpty() && !s->client.staffSessionToken().isEmpty();
  requireHandover(authenticated, "Current authenticated original handover changed");

  // The binding is read from storage and not taken from the pairing in memory, so a registration
  // that was replaced or is no longer active is noticed here. The repository must also still be
  // working for the employee this coordinator was built for.
  auto binding = s->identity->binding(s->pairing, transaction);
  const std::optional<RegisteredFiscalScope> bound = co_await binding;
  requireHandover(bound && bound->scope().scopeKey() == scopeKey &&
                      bound->status() == QLatin1String("active") &&
                      s->repository->currentStaffNo() == s->staffNo && s->runtime.isCurrent(),
                  "Original handover native pairing changed");

  // A missing barrier is a refusal and not a pass. The barrier is awaited, so the session and
  // permissions are checked once more after it returns.
  if (!s->runtime.onlineBarrier) handoverFails("Original handover current authority changed");
  auto barrier = s->runtime.onlineBarrier(transaction);
  co_await barrier;
  requireHandover(handoverCurrent(*s), "Original handover current authority changed");
}

// Throws through the reader when a cash delivery of the scope is still open. Given a transaction,
// the check belongs to the same read as the step that relies on it, as in run's begin step and in
// retainStage.
QCoro::Task<void> requireDeliveriesResolved(Shared s, PosTransaction* transaction) {
  LocalBusinessRepository business = businessOf(*s);
  OriginalCashDeliveryOptions options;
  options.allowReleasedLegacyHistory = true;
  auto resolving =
      business.readers().requireCashDeliveriesResolved(business, s->scope, options, transaction);
  co_await resolving;
}

// The check between steps, run outside a transaction. Inside one, call guardLocalAuthority and
// requireDeliveriesResolved with that transaction instead: a read outside it would wait for it to
// end while it waits for the read.
QCoro::Task<void> guard(Shared s) {
  auto local = guardLocalAuthority(s);
  co_await local;
  auto resolved = requireDeliveriesResolved(s, nullptr);
  co_await resolved;
  requireHandover(handoverCurrent(*s), "Original handover current authority changed");
}

qint64 sealMember(const OfflineBusinessSealCommand& seal, const char* name) {
  return seal.values().at(name).get<qint64>();
}

// The installation row of the scope, exactly one.
QCoro::Task<POSFiscalInstallation> installationOf(const HandoverState& s,
                                                  PosTransaction* transaction) {
  const QString scopeKey = s.scope.scopeKey();
  std::function<std::vector<POSFiscalInstallation>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) {
        // Two rows are asked for so that a duplicate can be told from a single row; zero and two
        // both fail below.
        return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE scope_key = ? LIMIT 2"),
                                                   {scopeKey});
      };
  auto reading = transaction ? transaction->run(std::move(step))
                             : s.repository->database()->run(std::move(step));
  const std::vector<POSFiscalInstallation> rows = co_await reading;
  requireHandover(rows.size() == 1, "Current authenticated original handover changed");
  POSFiscalInstallation row = rows.front();
  co_return row;
}

// What the walk learns of the prefix.
struct PrefixWalk {
  // Stays 0 without a parent release, so the walk then treats the whole prefix as new.
  qint64 parentFinal = 0;
  // The sequence of the last row proven; the next row must be exactly one higher.
  qint64 last = 0;
  std::map<qint64, QString> orders;            // order_id -> order_no, after the parent's prefix
  std::vector<CloudHandoverWalkOrder> proven;  // every order walked, for the kept proof
  std::vector<qint64> current;                 // the rows proven against the current authority
};

// Gives a null value when the payload is not an object or has no facts. textMember and
// hasExactKeys accept that null and answer empty or false, so callers need no check of their own.
Json factsOf(const POSBusinessOperation& row) {
  const Json payload = readFiscalJson(row.payloadJson);
  if (!payload.is_object()) return Json();
  const auto found = payload.find("facts");
  return found == payload.end() ? Json() : *found;
}

// An empty string stands for absent, not a string or not an object, so comparing it with a kind
// name simply fails and the caller takes its general branch.
QString textMember(const Json& facts, const char* key) {
  if (!facts.is_object()) return QString();
  const auto found = facts.find(key);
  if (found == facts.end() || !found->is_string()) return QString();
  return fiscalText(found->get_ref<const std::string&>());
}

// Equal sizes plus every key found in the set means the same keys, since an object holds a key
// once. An extra member is refused as well as a missing one.
bool hasExactKeys(const Json& object, std::set<std::string> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!keys.count(it.key())) return false;
  }
  return true;
}

// Proves a cash payment from three stored pieces that must agree: the fiscal record, the upload
// built from it, and the final receipt in the row. The fiscal key comes from the restored sync
// command and not from the row itself. The caller has already made sure that the row has a final
// receipt.
QCoro::Task<void> checkCashReceipt(Shared s, LocalBusinessRepository& business,
                                   POSBusinessOperation row, PosTransaction* transaction) {
  auto restoring = business.readers().restoreCashSyncOf(business, s->scope, row.operationKey,
                                                        row.staffNo, transaction);
  const Json command = co_await restoring;
  const QString fiscalKey = fiscalText(command.at("fiscal_operation_key").get<std::string>());
  auto verifying = s->repository->records().verifyOriginal(s->scope, fiscalKey, transaction);
  const POSFiscalRecord record = co_await verifying;
  requireHandover(record.originalStorageReceiptJson.has_value(),
                  "Original cash fiscal receipt missing");
  const std::string text = fiscalUtf8(*row.finalReceiptJson);
  // Measured in UTF-8 bytes and before parsing, so an oversized text is refused without being read
  // as JSON.
  if (static_cast<qint64>(text.size()) > kFinalCashReceiptBytes) {
    throw PosFormatError(QStringLiteral("Final cash receipt exceeds bounds"));
  }
  Json answer;
  bool canonical = false;
  try {
    answer = readFiscalJson(text);
    // The stored text must equal its own canonical form. A receipt with the same members but other
    // spacing is refused as changed, although it would parse to the same values.
    canonical = answer.is_object() &&
                fiscalCanonicalJson(answer, kFinalCashReceiptBytes) == *row.finalReceiptJson;
  } catch (const PosStateError&) {
    // Parse failures join the mismatch case, so unreadable and altered receipts give the same
    // format error below.
    canonical = false;
  } catch (const PosFormatError&) {
    canonical = false;
  }
  if (!canonical) throw PosFormatError(QStringLiteral("Final cash receipt was changed"));
  auto uploading = s->repository->records().originalUpload(s->scope, fiscalKey, transaction);
  const LocalFiscalOriginalUpload upload = co_await uploading;
  FiscalOriginalIngestedReceipt::fromResponse(answer).requireOriginal(
      record.invoiceNumber, upload,
      FiscalOriginalStoredReceipt::fromStored(*record.originalStorageReceiptJson));
}

// Proves a refund in two parts: the service's receipt for the captured refund command, then the
// archive receipt of the cash delivery that paid it out. The archive is tied to the refund by the
// receipt reference of the first part, so the refund receipt has to be read first.
QCoro::Task<void> checkRefund(Shared s, LocalBusinessRepository& business, POSBusinessOperation row,
                              PosTransaction* transaction) {
  // Asks for the refund permission directly, so this check does not depend on includesRefunds
  // having been raised. The readers receive it as a callback and the state is held weakly, as in
  // currentCheck.
  const std::function<bool()> refundCheck = [weak = std::weak_ptr<HandoverState>(s)] {
    const Shared held = weak.lock();
    return held && handoverCurrent(*held) &&
           held->runtime.hasPermission(QStringLiteral("payment.refund"));
  };
  OriginalBusinessReaders& readers = business.readers();
  auto syncing = readers.readOriginalCashRefundSyncOf(business, s->scope, row.operationKey,
                                                      row.staffNo, refundCheck, transaction);
  const std::optional<Json> command = co_await syncing;
  requireHandover(command && row.status == QLatin1String("ingested"),
                  "Original refund receipt requires recovery");
  auto receiving = readers.readOriginalCashRefundReceiptOf(business, s->scope, *command,
                                                           row.staffNo, refundCheck, transaction);
  const std::optional<OfflineOriginalCashRefundReceipt> receipt = co_await receiving;
  requireHandover(receipt.has_value(), "Original refund receipt requires recovery");

  auto delivering =
      readers.readCashDeliveryOf(business, s->scope, row.operationKey, row.staffNo, transaction);
  const OriginalCashDeliveryView view = co_await delivering;
  const QString scopeKey = s->scope.scopeKey();
  const QString refundKey = row.operationKey;
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> step =
      [scopeKey, refundKey](PosSqlConnection& c) {
        return c.select(QStringLiteral("SELECT archive_receipt_json FROM pos_cash_delivery_actions "
                                       "WHERE scope_key = ? AND refund_operation_key = ? LIMIT 2"),
                        {scopeKey, refundKey});
      };
  auto reading = transaction ? transaction->run(std::move(step))
                             : s->repository->database()->run(std::move(step));
  const std::vector<PosResultRow> actions = co_await reading;
  // Null when there is no action, when there are two, or when the one found has no archive text,
  // so a single test covers the three cases.
  const QString* stored =
      actions.size() == 1 ? std::get_if<QString>(&actions.front().at(0)) : nullptr;
  requireHandover(stored && view.action().has_value(),
                  "Original cash delivery archive requires recovery");

  // The employee handing over holds the permission; the refund is whoever recorded it.
  const QString currentStaff = s->repository->currentStaffNo();
  requireHandover(handoverCurrent(*s) &&
                      s->runtime.hasPermission(QStringLiteral("payment.refund")) &&
                      s->repository->isCurrentAuthority() && currentStaff == s->staffNo,
                  "Current original refund permission is missing");

  // The stored text must come back byte for byte after parsing, which pins the receipt to what was
  // archived before its contents are compared with the scope, the action and the refund reference.
  const CashDeliveryArchiveReceipt archive =
      CashDeliveryArchiveReceipt::fromResponse(readFiscalJson(*stored));
  requireHandover(archive.canonicalJson() == *stored, "Original archive receipt bytes changed");
  archive.requireOriginal(s->scope, *view.action(),
                          fiscalText(receipt->values().at("receipt_reference").get<std::string>()));
}

// A row whose acceptance is proven by its captured command and the receipt of that command.
template <class Sync, class Receive>
QCoro::Task<void> requireSyncedReceipt(bool accepted, const char* failure, Sync sync,
                                       Receive receive) {
  // The acceptance flag is tested first, so a row in the wrong status fails without a read. An
  // absent command and an absent receipt give the same failure text. The readers passed in capture
  // the caller's locals by reference, so the returned task must be awaited before the caller's
  // frame ends.
  requireHandover(accepted, failure);
  auto syncing = sync();
  const auto command = co_await syncing;
  requireHandover(command.has_value(), failure);
  auto receiving = receive(*command);
  const auto receipt = co_await receiving;
  requireHandover(receipt.has_value(), failure);
}

QCoro::Task<void> checkReplacement(Shared s, LocalBusinessRepository& business,
                                   POSBusinessOperation row, PosTransaction* transaction) {
  // Two shapes of facts are accepted, told apart by source_kind: a replacement of an invoice the
  // service accepted, and one of a cash invoice from a local order. Both need the command and
  // source_verification objects, and each then has its exact set of keys, so facts that mix the
  // shapes are refused.
  const Json facts = factsOf(row);
  const bool shaped = facts.is_object() && facts.contains("command") &&
                      facts.at("command").is_object() && facts.contains("source_verification") &&
                      facts.at("source_verification").is_object();
  requireHandover(shaped, "Original F3 participant facts differ");
  OriginalBusinessReaders& readers = business.readers();
  if (textMember(facts, "source_kind") == QLatin1String("cloud_accepted")) {
    requireHandover(hasExactKeys(facts, {"source_kind", "command", "source_verification"}),
                    "Cloud F3 participant facts differ");
    // The flag is passed as true because checkParticipant has already required the "ingested"
    // status for this row; the same holds for the cash branch below.
    auto proving = requireSyncedReceipt(
        true, "Cloud F3 final receipt requires recovery",
        [&] {
          return readers.readCloudInvoiceReplacementSync(business, s->scope, row.operationKey,
                                                         transaction);
        },
        [&](const Json& command) {
          return readers.readCloudInvoiceReplacementReceipt(business, s->scope, command,
                                                            transaction);
        });
    co_await proving;
    co_return;
  }
  requireHandover(
      hasExactKeys(
          facts, {"command", "source_order_operation_key", "payment_no", "source_verification"}) &&
          facts.at("source_order_operation_key").is_string() && facts.at("payment_no").is_string(),
      "Original cash F3 participant facts differ");
  auto proving = requireSyncedReceipt(
      true, "Original cash F3 final receipt requires recovery",
      [&] {
        return readers.readOriginalInvoiceReplacementSync(business, s->scope, row.operationKey,
                                                          transaction);
      },
      [&](const Json& command) {
        return readers.readOriginalInvoiceReplacementReceipt(business, s->scope, command,
                                                             transaction);
      });
  co_await proving;
}

// One operation of the prefix, re-proven by its type.
QCoro::Task<void> checkParticipant(Shared s, LocalBusinessRepository& business, PrefixWalk& walk,
                                   POSBusinessOperation row, PosTransaction* transaction) {
  // Type and status refer to the row held by value in this coroutine's frame, so they stay valid
  // across the awaits. Each branch requires its own final status and then the stored evidence
  // behind it; the status alone proves nothing here.
  const QString& type = row.operationType;
  const QString& status = row.status;
  const LocalFiscalScope& scope = s->scope;
  if (type == QLatin1String("shift.open") || type == QLatin1String("shift.close")) {
    auto proving = requireSyncedReceipt(
        status == QLatin1String("shift_imported"), "Original shift receipt requires recovery",
        [&] {
          return business.shiftSynchronization().readOriginalShiftSyncOf(scope, row.operationKey,
                                                                         row.staffNo, transaction);
        },
        [&](const OriginalShiftSyncCommand& command) {
          return business.shiftSynchronization().readOriginalShiftReceiptOf(
              scope, command, row.staffNo, transaction);
        });
    co_await proving;
  } else if (type == QLatin1String("order.create")) {
    // An order the service only imported has no source acceptance to hand over.
    requireHandover(status == QLatin1String("source_accepted"),
                    "Original order acceptance requires recovery");
    auto syncing = business.orderSynchronization().readOrderSyncOf(scope, row.operationKey,
                                                                   row.staffNo, transaction);
    const std::optional<OriginalOrderSyncCommand> command = co_await syncing;
    requireHandover(command.has_value(), "Original order acceptance requires recovery");
    auto receiving = business.orderSynchronization().readOrderSourceReceiptOf(
        scope, *command, row.staffNo, transaction);
    const std::optional<OfflineOrderSourceReceipt> receipt = co_await receiving;
    requireHandover(receipt.has_value(), "Original order source receipt missing");
    const Json values = receipt->values();
    const auto id = values.find("order_id");
    const auto number = values.find("order_no");
    // The mapping needs an integer id and a text number, and an id already in walk.orders is
    // refused, as two local orders would then claim one order of the service.
    const bool mapped = id != values.end() && id->is_number_integer() && number != values.end() &&
                        number->is_string() && !walk.orders.count(id->get<qint64>());
    requireHandover(mapped, "Original order mapping is ambiguous");
    const QString orderNo = fiscalText(number->get_ref<const std::string&>());
    // Orders at or below the parent's final sequence belong to an earlier hand-over, so they stay
    // out of the set compared with the prepared receipt. With a parent ending at 40, an order at
    // sequence 35 goes to proven alone and one at 41 goes to both lists.
    if (row.operationSequence > walk.parentFinal) walk.orders.emplace(id->get<qint64>(), orderNo);
    walk.proven.push_back({row.operationSequence, id->get<qint64>(), orderNo});
  } else if (type == QLatin1String("order.add_items") || type == QLatin1String("order.void_item") ||
             type == QLatin1String("order.cancel_unpaid") ||
             type == QLatin1String("order.discount") || type == QLatin1String("order.gift")) {
    auto proving = requireSyncedReceipt(
        status == QLatin1String("mutation_accepted"),
        "Original content mutation receipt requires recovery",
        [&] {
          return business.orderMutationSynchronization().readOriginalOrderMutationSyncOf(
              scope, row.operationKey, row.staffNo, transaction);
        },
        [&](const OriginalOrderMutationSyncCommand& command) {
          return business.orderMutationSynchronization().readOriginalOrderMutationReceiptOf(
              scope, command, row.staffNo, transaction);
        });
    co_await proving;
  } else if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
    auto proving = requireSyncedReceipt(
        status == QLatin1String("fulfillment_accepted"),
        "Original fulfillment receipt requires recovery",
        [&] {
          return business.fulfillmentSynchronization().readOriginalFulfillmentSyncOf(
              scope, row.operationKey, row.staffNo, transaction);
        },
        [&](const OriginalFulfillmentSyncCommand& command) {
          return business.fulfillmentSynchronization().readOriginalFulfillmentReceiptOf(
              scope, command, row.staffNo, transaction);
        });
    co_await proving;
  } else if (type == QLatin1String("payment.cash")) {
    requireHandover(status == QLatin1String("ingested"), "Original cash outcome is unresolved");
    // A final consumption is settled against a prepayment, so the prepayment reader proves it.
    // Other cash rows, including those without a collection_kind, must carry their own fiscal
    // receipt.
    if (textMember(factsOf(row), "collection_kind") == QLatin1String("final_consumption")) {
      auto accepted = business.readers().requireAcceptedCashFinalPrepayment(
          business, scope, row.operationKey, transaction);
      co_await accepted;
    } else {
      auto checking = checkCashReceipt(s, business, row, transaction);
      co_await checking;
    }
  } else if (type == QLatin1String("prepayment.apply")) {
    requireHandover(status == QLatin1String("ingested"),
                    "Zero final application receipt requires recovery");
    OriginalBusinessReaders& readers = business.readers();
    // A rounding adjustment has its own reader; any other kind, an absent one included, is proven
    // as a final prepayment.
    if (textMember(factsOf(row), "kind") == QLatin1String("prepayment_rounding_adjustment")) {
      auto accepted =
          readers.requireAcceptedPrepaymentRounding(business, scope, row.operationKey, transaction);
      co_await accepted;
    } else {
      auto accepted = readers.requireAcceptedCashFinalPrepayment(business, scope, row.operationKey,
                                                                 transaction);
      co_await accepted;
    }
  } else if (type == QLatin1String("refund.cash")) {
    // Raised before the check, so the handoverCurrent calls inside it already demand the refund
    // permission.
    s->includesRefunds = true;
    auto checking = checkRefund(s, business, row, transaction);
    co_await checking;
  } else if (type == QLatin1String("fiscal.replace")) {
    s->includesCorrections = true;
    // The flag was raised just above, so this call to handoverCurrent includes "fiscal.update".
    // The cancellation branch relies on the same order.
    requireHandover(handoverCurrent(*s) && status == QLatin1String("ingested"),
                    "Original F3 receipt requires current fiscal authority");
    auto checking = checkReplacement(s, business, row, transaction);
    co_await checking;
  } else if (type == QLatin1String("fiscal.cancel")) {
    s->includesCorrections = true;
    requireHandover(handoverCurrent(*s) && status == QLatin1String("ingested"),
                    "Original cancellation receipt requires current fiscal authority");
    OriginalBusinessReaders& readers = business.readers();
    auto proving = requireSyncedReceipt(
        true, "Original cancellation final receipt requires recovery",
        [&] {
          return readers.readOriginalInvoiceCancellationSync(business, scope, row.operationKey,
                                                             transaction);
        },
        [&](const Json& command) {
          return readers.readOriginalInvoiceCancellationReceipt(business, scope, command,
                                                                transaction);
        });
    co_await proving;
  } else {
    // An unknown type stops the hand-over instead of being skipped, since a skipped row would
    // count as proven. A new operation type needs a branch here before a scope that holds it can
    // be handed over.
    handoverFails("Original handover participant requires supported recovery");
  }
}

// One row of the walk: its final receipt and its check by type; a row proven against the current
// authority is noted, to be proven again by a walk that resumes.
QCoro::Task<void> proveWalkedRow(Shared s, LocalBusinessRepository& business, PrefixWalk& walk,
                                 POSBusinessOperation row, PosTransaction* transaction) {
  requireHandover(row.finalReceiptJson.has_value(),
                  "Original handover is waiting for final business receipts");
  auto checking = checkParticipant(s, business, walk, row, transaction);
  co_await checking;
  // The sequence is noted after the check has passed, so a row that failed is not recorded as
  // proven.
  if (cloudHandoverWalkRestsOnCurrent(row.operationType))
    walk.current.push_back(row.operationSequence);
}

QCoro::Task<std::vector<POSBusinessOperation>> operationPage(PosTransaction& transaction,
                                                             QString scopeKey, qint64 after) {
  // Pages by the last sequence seen and not by offset, so the next page continues right after the
  // last row proven. An empty page ends the walk.
  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, after](PosSqlConnection& c) {
        return c.selectRows<POSBusinessOperation>(
            QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? ORDER BY "
                           "operation_sequence ASC LIMIT ") +
                QString::number(kHandoverPage),
            {scopeKey, after});
      };
  auto reading = transaction.run(std::move(step));
  co_return co_await reading;
}

// The frozen prefix complete and accepted, and with a prepared receipt its orders the local ones.
QCoro::Task<void> readAccepted(Shared s, LocalCloudHandoverState state,
                               std::optional<OfflineCloudHandoverReceipt> prepared,
                               PosTransaction& transaction) {
  const std::optional<OfflineBusinessSealCommand> seal = state.seal();
  requireHandover(seal.has_value(), "Handover complete original prefix changed");
  // Every row of one employee rests on the same grant: the core proves it once a walk.
  const FiscalGrantWalk grants;
  PrefixWalk walk;
  // The parent is the earlier released hand-over this one continues from. Its final sequence
  // splits the prefix into rows already handed over and the tail of this hand-over; without a
  // parent the split is at 0.
  auto parenting = s->journal->parentRelease(state, &transaction);
  const std::optional<OfflineCloudHandoverReceipt> parent = co_await parenting;
  if (parent) walk.parentFinal = parent->values().at("final_operation_sequence").get<qint64>();

  // The seal in the journal state is compared with the one the fiscal repository holds now, so the
  // walk does not prove a prefix against a seal that has since been replaced.
  auto readingSeal = s->repository->businessSeal().readBusinessSeal(
      s->scope, state.authorizationNo(), &transaction);
  const OfflineBusinessSealCommand stored = co_await readingSeal;
  requireHandover(stored.sealText() == seal->sealText(),
                  "Handover complete original prefix changed");
  if (parent) {
    const QString parentAuthorization =
        fiscalText(parent->values().at("authorization_no").get<std::string>());
    // The parent may be a colleague's day: its seal is history.
    auto readingParent = s->repository->businessSeal().readEarlierBusinessSeal(
        s->scope, parentAuthorization, &transaction);
    const OfflineBusinessSealCommand parentSeal = co_await readingParent;
    parent->requireOriginal(parentSeal, QStringLiteral("released"));
  }

  const qint64 finalSequence = sealMember(*seal, "final_operation_sequence");
  // The tail may be empty but not negative, and holds at most kHandoverTail rows. A parent final
  // of 40 with a seal at 40 passes; a seal at 39 fails.
  requireHandover(
      finalSequence >= walk.parentFinal && finalSequence - walk.parentFinal <= kHandoverTail,
      "Current handover tail needs bounded recovery");

  auto installing = installationOf(*s, &transaction);
  const POSFiscalInstallation installation = co_await installing;
  const Json sealValues = seal->values();
  // The installation's counters and last hash must still be those of the seal. If the seal ends at
  // operation 120 and the terminal has since recorded number 121, the hand-over stops here,
  // because the new row is not covered. A missing hash is compared as an empty text.
  requireHandover(
      installation.lastBusinessOperationSequence == finalSequence &&
          installation.lastRecordSequence == sealValues.at("final_fiscal_sequence").get<qint64>() &&
          installation.lastHash.value_or(QString()) ==
              fiscalText(sealValues.at("final_fiscal_hash").get<std::string>()),
      "Handover installation has a new original suffix");

  LocalBusinessRepository business = businessOf(*s);
  const QString scopeKey = s->scope.scopeKey();
  // A walk this connection kept covers its prefix: the rows it wrote there since are proven
  // again and only the rows above it walked (the parent's tail, or nothing in the same run).
  const qint64 parentFinal = walk.parentFinal;
  const QString staffNo = s->staffNo;
  std::function<CloudHandoverWalkStart(PosSqlConnection&)> starting =
      [scopeKey, staffNo, parentFinal, finalSequence](PosSqlConnection& c) {
        return cloudHandoverWalkStart(c, scopeKey, staffNo, parentFinal, finalSequence);
      };
  auto startRun = transaction.run(std::move(starting));
  const CloudHandoverWalkStart start = co_await startRun;
  // Resuming skips rows this walk proved before, but not the ones listed in start.again, which are
  // proven again first. Orders kept from that walk pass through the same parent split as in
  // checkParticipant, and the paging below then starts above the kept sequence.
  if (start.kept) {
    for (const POSBusinessOperation& row : start.again) {
      auto proving = proveWalkedRow(s, business, walk, row, &transaction);
      co_await proving;
    }
    for (const CloudHandoverWalkOrder& order : start.kept->orders) {
      if (order.sequence > walk.parentFinal) walk.orders.emplace(order.orderId, order.orderNo);
    }
    walk.last = start.kept->sequence;
  }
  for (;;) {
    auto paging = operationPage(transaction, scopeKey, walk.last);
    const std::vector<POSBusinessOperation> page = co_await paging;
    if (page.empty()) break;
    for (const POSBusinessOperation& row : page) {
      // Sequences must run without a gap. A fresh walk starts at 0, so its first row must be 1;
      // after row 7, a row 9 is refused because row 8 would go unproven.
      requireHandover(row.operationSequence == walk.last + 1,
                      "Historical original handover prefix has a gap");
      auto proving = proveWalkedRow(s, business, walk, row, &transaction);
      co_await proving;
      walk.last = row.operationSequence;
    }
    // Checked once a page, so a session that ends during a long walk is noticed before the next
    // page is read.
    requireHandover(handoverCurrent(*s),
                    "Handover authority changed during historical verification");
  }

  // The pages have no upper bound in their query, so this comparison catches both a prefix that
  // stops early and a row beyond the seal. The limit on orders depends on the protocol version
  // fixed in the journal state and counts the orders above the parent alone.
  requireHandover(
      walk.last == finalSequence && static_cast<qint64>(walk.orders.size()) <=
                                        offlineCloudHandoverLimits(state.protocolVersion()).orders,
      "Current original handover source scope needs recovery");
  // Without a prepared receipt there is nothing to compare yet. With one, its order count must
  // match the local count and each of its entries must name a local id with the same order number,
  // so a renumbered order fails just as an unknown one does.
  if (prepared) {
    const Json orders = prepared->values().at("orders");
    bool same = orders.size() == walk.orders.size();
    for (const Json& entry : orders) {
      if (!same) break;
      const auto found = walk.orders.find(entry.at("order_id").get<qint64>());
      same = found != walk.orders.end() &&
             found->second == fiscalText(entry.at("order_no").get<std::string>());
    }
    requireHandover(same, "Handover prepared order scope differs from complete local originals");
  }
  requireHandover(handoverCurrent(*s), "Handover authority changed during prefix verification");

  // Built after the last check has passed, so a failed walk leaves no proof behind. The orders are
  // the kept ones followed by those proven in this pass, including orders below the parent, which
  // a later walk filters again.
  CloudHandoverWalkProof proof{walk.last, walk.parentFinal, {}, {}};
  if (start.kept) proof.orders = start.kept->orders;
  proof.orders.insert(proof.orders.end(), walk.proven.begin(), walk.proven.end());
  // The kept ones were proven again with the rows written below the kept point.
  proof.current = walk.current;
  // Rows proven again and rows newly walked are gathered in one list, and unique removes
  // neighbours alone, so the sort has to come first: 12, 5, 12 becomes 5, 12, 12 and then 5, 12.
  std::sort(proof.current.begin(), proof.current.end());
  proof.current.erase(std::unique(proof.current.begin(), proof.current.end()), proof.current.end());
  // Takes start by reference, which works because this coroutine awaits the step before its frame
  // ends. The step owns a copy of the proof and is mutable so that it can move that copy out,
  // which means it must run once.
  std::function<void(PosSqlConnection&)> keeping = [scopeKey, staffNo, &start,
                                                    proof](PosSqlConnection& c) mutable {
    keepCloudHandoverWalk(c, scopeKey, staffNo, start, std::move(proof));
  };
  auto keepRun = transaction.run(std::move(keeping));
  co_await keepRun;
}

// A closing at the seal whose orders hold a prepaid consumption adjustment is read inside the
// repository's dependency read of that closing, so the adjusted contents are the retained ones.
QCoro::Task<void> requireAccepted(Shared s, LocalCloudHandoverState state,
                                  std::optional<OfflineCloudHandoverReceipt> prepared,
                                  PosTransaction* parent) {
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [s, state, prepared](PosTransaction& transaction) -> QCoro::Task<void> {
    const std::optional<OfflineBusinessSealCommand> seal = state.seal();
    requireHandover(seal.has_value(), "Handover complete original prefix changed");
    const qint64 finalSequence = sealMember(*seal, "final_operation_sequence");
    const QString scopeKey = s->scope.scopeKey();
    struct Closing {
      std::vector<POSBusinessOperation> closings;
      bool adjusted = false;
    };
    std::function<Closing(PosSqlConnection&)> step = [scopeKey,
                                                      finalSequence](PosSqlConnection& c) {
      Closing found;
      // Two rows are enough to see that there is more than one closing, in which case the plain
      // read below is used.
      found.closings = c.selectRows<POSBusinessOperation>(
          QStringLiteral("WHERE scope_key = ? AND operation_type = 'shift.close' AND "
                         "operation_sequence <= ? LIMIT 2"),
          {scopeKey, finalSequence});
      // SQLite's json_type raises an error on malformed JSON, so json_valid is tested first inside
      // the CASE. An invalid payload then yields NULL, which does not equal 'object', and the row
      // is passed over here; the walk still meets it later.
      found.adjusted =
          !c.select(QStringLiteral(
                        "SELECT operation_key FROM pos_business_operations WHERE scope_key=? AND "
                        "operation_sequence<=? AND operation_type IN "
                        "('order.add_items','order.void_item','order.cancel_unpaid','order."
                        "discount','order.gift') AND CASE WHEN json_valid(payload_json) THEN "
                        "json_type(payload_json,'$.facts.prepaid_consumption_adjustment') "
                        "END='object' LIMIT 1"),
                    {scopeKey, finalSequence})
               .empty();
      return found;
    };
    auto reading = transaction.run(std::move(step));
    const Closing closing = co_await reading;
    // All four conditions are needed for the dependency read: a single closing, an adjusted order,
    // the closing being the very last sealed row, and the closing recorded by the current
    // employee. A closing at 118 under a seal at 120 takes the plain path.
    if (closing.closings.size() == 1 && closing.adjusted &&
        closing.closings.front().operationSequence == finalSequence &&
        closing.closings.front().staffNo == s->repository->currentStaffNo()) {
      auto dependent = s->repository->orderMutations().withOriginalOrderMutationDependencyRead(
          s->scope, closing.closings.front(),
          [s, state, prepared](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
            // The handle is const while readAccepted takes a transaction it can change, so the
            // handle's transaction is copied. The walk must use this one and not the outer one,
            // since the dependency read applies to the handle.
            PosTransaction inner = read.transaction;
            auto accepting = readAccepted(s, state, prepared, inner);
            co_await accepting;
          },
          &transaction);
      co_await dependent;
      co_return;
    }
    auto accepting = readAccepted(s, state, prepared, transaction);
    co_await accepting;
  };
  auto running = s->repository->database()->transaction(parent, std::move(body));
  co_await running;
}

// total_changes() is SQLite's running count of rows inserted, updated and deleted on this
// connection since it was opened. Two equal readings therefore mean that no row was changed on
// this connection in between, whichever table it was in.
QCoro::Task<qint64> writeCount(PosTransaction& transaction) {
  std::function<qint64(PosSqlConnection&)> step = [](PosSqlConnection& c) {
    const std::optional<PosSqlValue> count =
        c.scalar(QStringLiteral("SELECT total_changes() AS write_count"));
    if (!count || !std::holds_alternative<qint64>(*count)) throw PosTypeError();
    return std::get<qint64>(*count);
  };
  auto reading = transaction.run(std::move(step));
  co_return co_await reading;
}

// A stage name other than prepare or ack is treated as release, so a new stage needs a line here
// and in priorStage.
QString expectedStatus(const QString& stage) {
  if (stage == QLatin1String("prepare")) return QStringLiteral("prepared");
  if (stage == QLatin1String("ack")) return QStringLiteral("acknowledged");
  return QStringLiteral("released");
}

QString priorStage(const QString& stage) {
  if (stage == QLatin1String("ack")) return QStringLiteral("prepare");
  if (stage == QLatin1String("release")) return QStringLiteral("ack");
  return QString();
}

// The answer kept for its stage only while nothing else wrote on the connection meanwhile.
QCoro::Task<LocalCloudHandoverState> retainStage(Shared s, LocalCloudHandoverState state,
                                                 QString stage, Json answer) {
  // The order carries the guarantee: count, prove the sources and the answer, count again, write,
  // check the authority, count a last time. The whole sequence runs in one transaction, and the
  // reads inside it are given that transaction.
  std::function<QCoro::Task<LocalCloudHandoverState>(PosTransaction&)> body =
      [s, state, stage,
       answer](PosTransaction& transaction) -> QCoro::Task<LocalCloudHandoverState> {
    auto counting = writeCount(transaction);
    const qint64 before = co_await counting;
    auto local = guardLocalAuthority(s, &transaction);
    co_await local;
    auto resolved = requireDeliveriesResolved(s, &transaction);
    co_await resolved;

    const OfflineCloudHandoverReceipt receipt = OfflineCloudHandoverReceipt::fromResponse(answer);
    // Prepare has no earlier stage. For ack and release the prior receipt is passed along, so that
    // the new answer is checked against the one it follows. The seal is dereferenced unchecked, so
    // it must be attached before a stage is retained, as run does.
    const std::optional<OfflineCloudHandoverReceipt> prior =
        stage == QLatin1String("prepare") ? std::nullopt : state.receipt(priorStage(stage));
    receipt.requireOriginal(*state.seal(), expectedStatus(stage), prior ? &*prior : nullptr);
    // The walk runs again for prepare because this answer is the first to carry the service's
    // order list, which readAccepted compares with the local originals. The later stages are
    // checked against the seal and the prior receipt.
    if (stage == QLatin1String("prepare")) {
      auto accepting = requireAccepted(s, state, receipt, &transaction);
      co_await accepting;
    }

    auto again = guardLocalAuthority(s, &transaction);
    co_await again;
    auto recounting = writeCount(transaction);
    const qint64 read = co_await recounting;
    // Everything since the first count must leave the count alone, the keeping of the walk's proof
    // included. Any code added in between that changes a row would make the stage fail here.
    requireHandover(read == before, "Original handover sources changed during receipt read");

    auto keeping = s->journal->retain(state, stage, receipt, currentCheck(s), &transaction);
    const LocalCloudHandoverState kept = co_await keeping;
    auto after = guardLocalAuthority(s, &transaction);
    co_await after;
    auto finalCounting = writeCount(transaction);
    const qint64 written = co_await finalCounting;
    const std::optional<OfflineCloudHandoverReceipt> keptReceipt = kept.receipt(stage);
    // Retaining must change exactly one row: from a count of 120 it must end at 121. A write that
    // touched nothing, or a second write such as one from a trigger, fails, as does a kept receipt
    // with another hash.
    requireHandover(written == before + 1 && keptReceipt &&
                        keptReceipt->receiptSha256() == receipt.receiptSha256(),
                    "Original handover receipt commit changed its sources");
    co_return kept;
  };
  auto running = s->repository->database()->transaction(std::move(body));
  co_return co_await running;
}

// The key and the body come from the journal state and are not made up here, so a repeated send
// after an interruption carries the same ones. State and stage are references, so the caller must
// keep them alive until the task has been awaited, as run does.
QCoro::Task<Json> sendStage(Shared s, const LocalCloudHandoverState& state, const QString& stage) {
  const Json values = state.values();
  const std::string prefix = stage.toStdString();
  const QString key = fiscalText(values.at(prefix + "_key").get<std::string>());
  const Json body = values.at(prefix + "_body");
  const QString authorizationNo = state.authorizationNo();
  if (stage == QLatin1String("prepare")) {
    auto sending = s->client.prepareOriginalCloudHandover(authorizationNo, body, key);
    co_return co_await sending;
  }
  // Supplies the handover number for the request path of both later stages: ack uses the one in
  // the prepare receipt, release the one in the ack receipt.
  const std::optional<OfflineCloudHandoverReceipt> prior = state.receipt(priorStage(stage));
  requireHandover(prior.has_value(), "Original prior handover receipt missing");
  if (stage == QLatin1String("ack")) {
    auto sending =
        s->client.acknowledgeOriginalCloudHandover(authorizationNo, prior->handoverNo(), body, key);
    co_return co_await sending;
  }
  auto sending =
      s->client.releaseOriginalCloudHandover(authorizationNo, prior->handoverNo(), body, key);
  co_return co_await sending;
}

// By the time this is called, run has begun the state, so an absent one is a failure and not a
// fresh start.
QCoro::Task<LocalCloudHandoverState> readState(Shared s, QString authorizationNo) {
  auto reading = s->journal->read(s->scope, s->staffNo, authorizationNo);
  const std::optional<LocalCloudHandoverState> state = co_await reading;
  requireHandover(state.has_value(), "Current authenticated original handover changed");
  LocalCloudHandoverState found = *state;
  co_return found;
}

// Picks 3 when the service answers with the v3 protocol and 2 otherwise, a missing answer
// included. In production there is no fall back to 2: without v3 the hand-over stops before the
// journal state is begun. The guard after the probe catches a session that changed during the
// request.
QCoro::Task<int> chooseVersion(Shared s) {
  const bool production = s->scope.environment() == QLatin1String("production");
  auto probing = s->client.getCloudHandoverServerProtocol(
      s->scope.installationGeneration(),
      production ? PosOptionalText(QStringLiteral("original_fiscal_replacements_v1"))
                 : std::nullopt,
      s->scope);
  const std::optional<QString> protocol = co_await probing;
  auto after = guard(s);
  co_await after;
  const bool third = protocol && *protocol == QLatin1String("offline-cloud-handover.v3");
  if (production && !third) handoverFails("Production original handover protocol unavailable");
  co_return third ? 3 : 2;
}

QCoro::Task<OfflineCloudHandoverReceipt> run(Shared s) {
  auto first = guard(s);
  co_await first;

  auto installing = installationOf(*s, nullptr);
  const POSFiscalInstallation installation = co_await installing;
  auto reading = s->journal->read(s->scope, s->staffNo, installation.authorizationNo);
  const std::optional<LocalCloudHandoverState> found = co_await reading;

  int version = 0;
  // A hand-over already begun keeps its protocol version even if the service would now offer
  // another, since the order limit applied to its prefix depends on that version. The service is
  // probed for a new one alone.
  if (found) {
    version = found->protocolVersion();
  } else {
    auto choosing = chooseVersion(s);
    version = co_await choosing;
  }

  // The delivery check and the begin share one transaction, so the deliveries found resolved are
  // those of the state that is begun.
  std::function<QCoro::Task<LocalCloudHandoverState>(PosTransaction&)> beginning =
      [s, version](PosTransaction& transaction) -> QCoro::Task<LocalCloudHandoverState> {
    auto resolved = requireDeliveriesResolved(s, &transaction);
    co_await resolved;
    auto begun = s->journal->begin(s->scope, s->staffNo, currentCheck(s), version, &transaction);
    co_return co_await begun;
  };
  auto begun = s->repository->database()->transaction(std::move(beginning));
  LocalCloudHandoverState state = co_await begun;
  auto afterBegin = guard(s);
  co_await afterBegin;

  // A hand-over that was already released returns its kept receipt without sealing, walking or
  // sending again, so calling once more after success gives the same result.
  if (const std::optional<OfflineCloudHandoverReceipt> released =
          state.receipt(QStringLiteral("release"))) {
    OfflineCloudHandoverReceipt kept = *released;
    co_return kept;
  }

  // A resumed run keeps the seal it attached earlier. The guard stands between preparing and
  // attaching, so a seal prepared under a session that has since ended is not attached.
  if (!state.seal()) {
    auto sealing =
        s->repository->businessSeal().prepareBusinessSeal(s->scope, state.authorizationNo());
    const OfflineBusinessSealCommand seal = co_await sealing;
    auto afterSeal = guard(s);
    co_await afterSeal;
    auto attaching = s->journal->attachSeal(state, seal, currentCheck(s));
    state = co_await attaching;
  }

  // Proves the whole prefix before the authority is closed, so unresolved business stops the run
  // while the terminal can still work on it. No prepared receipt is given yet, so the order
  // comparison is left to retainStage.
  auto accepting = requireAccepted(s, state, std::nullopt, nullptr);
  co_await accepting;
  auto afterAccepted = guard(s);
  co_await afterAccepted;

  // Both callbacks hold the state weakly. The first answers false once the state is gone; the
  // second, awaited by the coordinator, throws in that case and otherwise runs the full guard.
  OfflineBusinessClosureCoordinator closure(
      s->client, s->scope, s->pairing.terminalId(), s->repository, currentCheck(s),
      [weak = std::weak_ptr<HandoverState>(s)]() -> QCoro::Task<void> {
        const Shared held = weak.lock();
        if (!held) handoverFails("Original handover current authority changed");
        auto guarding = guard(held);
        co_await guarding;
      });
  // Must come before the stages below. A resumed run that is not yet released passes through here
  // again, even when the prepare receipt is already kept.
  auto closing = closure.closeOriginalAuthority(state.authorizationNo());
  co_await closing;
  auto afterClosure = guard(s);
  co_await afterClosure;

  const QString authorizationNo = state.authorizationNo();
  // The state is read from the journal at each turn, and a stage with a kept receipt is skipped.
  // If the terminal stopped after prepare was retained, the next run skips prepare and continues
  // with ack.
  for (const char* name : kHandoverStages) {
    const QString stage = QString::fromLatin1(name);
    auto rereading = readState(s, authorizationNo);
    state = co_await rereading;
    if (state.receipt(stage)) continue;
    auto before = guard(s);
    co_await before;
    // Between the answer and its retention nothing is stored. If the run ends there, the stage
    // still has no receipt and the next run sends it again with the key and body from the journal.
    auto sending = sendStage(s, state, stage);
    const Json answer = co_await sending;
    auto retaining = retainStage(s, state, stage, answer);
    state = co_await retaining;
  }
  const std::optional<OfflineCloudHandoverReceipt> released =
      state.receipt(QStringLiteral("release"));
  requireHandover(released.has_value(), "Original prior handover receipt missing");
  OfflineCloudHandoverReceipt kept = *released;
  co_return kept;
}

// One hand-over in flight; the state is the coroutine's parameter (see CONVENTIONS.md).
QCoro::Task<OfflineCloudHandoverReceipt> handOverShared(Shared s) {
  // The outcome is copied out first, because the running hand-over clears the member before it
  // wakes its waiters. A joining caller gets the same receipt, or the same exception, as the one
  // that started the run.
  if (s->flight) {
    const std::shared_ptr<PosSharedOutcome<OfflineCloudHandoverReceipt>> shared = s->flight;
    co_await shared->wait();
    co_return shared->get();
  }
  // There is no await between the test above and the assignment below, so another coroutine on
  // this thread cannot start a second run in the gap.
  const auto flight = std::make_shared<PosSharedOutcome<OfflineCloudHandoverReceipt>>();
  s->flight = flight;
  try {
    auto running = run(s);
    OfflineCloudHandoverReceipt receipt = co_await running;
    flight->succeed(std::move(receipt));
  } catch (...) {
    // The failure is stored instead of leaving at once, so the cleanup below still runs and the
    // waiters are woken; get() then raises it for this caller too.
    flight->fail(std::current_exception());
  }
  // Cleared before finish(), so a waiter that calls again as soon as it wakes starts a new run
  // instead of joining the ended one.
  if (s->flight == flight) s->flight.reset();
  flight->finish();
  co_return flight->get();
}

}  // namespace

// The repository is the one argument that must not be null at construction. It is tested before
// the journal takes its database, and the journal is made before the repository is moved into the
// state. A missing identity or runtime callback is refused later, when the first guard runs.
OfflineCloudHandoverCoordinator::OfflineCloudHandoverCoordinator(
    PosApiClient client, std::shared_ptr<LocalFiscalIdentityRepository> identity,
    FiscalPairingContext pairing, LocalFiscalScope scope, QString staffNo,
    std::shared_ptr<SqlLocalFiscalRepository> repository, OfflineCloudHandoverRuntime runtime,
    std::shared_ptr<OriginalBusinessReaders> readers) {
  if (!repository) throw PosArgumentError(QStringLiteral("Handover requires a fiscal repository"));
  auto journal = std::make_shared<LocalCloudHandoverJournal>(repository->database());
  state_ = std::make_shared<State>(
      State{std::move(client), std::move(identity), std::move(pairing), std::move(scope),
            std::move(staffNo), std::move(repository), std::move(runtime), std::move(readers),
            std::move(journal), false, false, nullptr});
}

// Passes the shared state and not this object, so the coroutine does not touch the coordinator
// after the call and the coordinator may be destroyed while the task is still running.
QCoro::Task<OfflineCloudHandoverReceipt> OfflineCloudHandoverCoordinator::handOver() {
  return handOverShared(state_);
}

}  // namespace pos
