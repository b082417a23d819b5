/*
 * Carries one original cash refund to the server and brings its receipt back into the local
 * database. A call to sync either joins the run already under way for the same operation key or
 * starts one. A run reads the refund's source, checks the server's protocol tag, stores the fiscal
 * records still missing there, settles on one command, then creates a batch, uploads the
 * operation, ingests it and accepts the receipt locally. Runs share one state object, which holds
 * the parts, the session scope and the table of running keys. Because the session, pairing or
 * source can change during a wait, checks and rereads surround the server calls.
 */
#include "apps/pos/shared/business/data/original_cash_refund_carrier_coordinator.h"

#include <QRegularExpression>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/original_cash_refund_carrier_source.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_carrier_repository.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_identity_repository.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/platform/pos_shared_outcome.h"

namespace pos {

using CarrierJson = nlohmann::ordered_json;
using CarrierFlight = std::shared_ptr<PosSharedOutcome<OfflineOriginalCashRefundReceipt>>;

// Held through a shared pointer by the coordinator and by the coroutines it starts, so a run still
// has its parts after the coordinator is destroyed.
struct OriginalCashRefundCarrierCoordinator::State {
  OriginalCashRefundCarrierParts parts;
  // Taken from the client at construction and compared by carrierGuard on each check, so a later
  // change of session stops the work.
  QString sessionScope;
  // Noted for the composition; nothing here asks it.
  QString staffNo;
  // Keyed by refund operation key. An entry stands only while its run is under way, so this is a
  // table of joinable runs and no cache of receipts.
  std::map<QString, CarrierFlight> runs;
};

namespace {

using CarrierState = OriginalCashRefundCarrierCoordinator::State;
using SharedCarrier = std::shared_ptr<CarrierState>;

// Equals 2^53 - 1, the highest batch id carrierBatch accepts: 9007199254740992 is already refused.
constexpr qint64 kCarrierMaxId = 9007199254740991;
constexpr const char* kCarrierAuthority =
    "Current original refund carrier pairing or authority changed";
constexpr const char* kCarrierInstallation = "Original refund carrier installation changed";
constexpr const char* kCarrierProtocol = "Server original refund carrier protocol unavailable";
constexpr const char* kCarrierStorageSource = "Original carrier storage source changed";
constexpr const char* kCarrierCommandChanged = "Original carrier captured command changed";
constexpr const char* kCarrierBatch = "Original carrier batch identity differs";
constexpr const char* kCarrierUpload = "Original carrier upload identity differs";
constexpr const char* kCarrierFinal = "Original carrier source changed before final import";

[[noreturn]] void carrierFails(const char* text) { throw PosStateError(QString::fromLatin1(text)); }
// Raised when the batch or upload answer does not fit what was sent. Changed local conditions and
// a protocol mismatch go through carrierFails, so callers can tell the two apart by exception
// type.
[[noreturn]] void carrierMalformed(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// An unset isCurrent or a null core counts as not current; the order of the operands keeps either
// from being called.
bool carrierCurrent(const CarrierState& s) {
  const OriginalCashRefundCarrierParts& p = s.parts;
  return p.isCurrent && p.isCurrent() && p.core && p.core->available();
}

// Checks what can be told without the database: ids, tokens, session and addresses must all agree
// with the pairing and the scope. The base URL may have an empty path or "/", so one ending in
// "/pos" is refused. Both parsed addresses are tested for presence before their origins are read.
// Every mismatch in the condition gives the same error text.
void carrierGuard(const CarrierState& s) {
  const OriginalCashRefundCarrierParts& p = s.parts;
  p.scope.validate();
  const std::optional<FiscalHttpsAddress> address = fiscalHttpsAddress(p.client.baseUrl());
  const std::optional<FiscalHttpsAddress> scoped = fiscalHttpsAddress(p.scope.serverOrigin());
  if (!carrierCurrent(s) || p.client.requestSessionScope() != s.sessionScope ||
      p.restaurantId <= 0 || p.terminalId <= 0 || p.restaurantId != p.pairing.restaurantId() ||
      p.terminalId != p.pairing.terminalId() ||
      p.client.terminalId() != QString::number(p.terminalId) ||
      p.client.terminalToken().isEmpty() || p.client.staffSessionToken().isEmpty() || !address ||
      (!address->path.isEmpty() && address->path != QLatin1String("/")) ||
      address->origin != p.pairing.origin() || !scoped || scoped->origin != address->origin) {
    carrierFails(kCarrierAuthority);
  }
}

// Adds the stored binding to carrierGuard: it must exist, be active and carry the scope key of
// this run. Inside a transaction the caller passes it along so that the binding is read there;
// elsewhere it passes null.
QCoro::Task<void> carrierSame(SharedCarrier s, PosTransaction* transaction) {
  carrierGuard(*s);
  auto reading = s->parts.identity->binding(s->parts.pairing, transaction);
  const std::optional<RegisteredFiscalScope> bound = co_await reading;
  // Repeated because the session or pairing may have changed while the binding was being read.
  carrierGuard(*s);
  if (!bound || bound->status() != QLatin1String("active") ||
      bound->scope().scopeKey() != s->parts.scope.scopeKey()) {
    carrierFails(kCarrierInstallation);
  }
}

// The binding check the carrier facet runs inside its own transactions.
OriginalCashRefundCarrierRepository::OriginalRefundCarrierCheck carrierCheck(SharedCarrier s) {
  // The closure keeps its own share of the state, so the check stays usable for as long as the
  // repository holds it.
  return [s](PosTransaction& transaction) { return carrierSame(s, &transaction); };
}

// Covers only isCurrent and the core's availability, without awaiting anything. Session, addresses
// and binding are left to carrierSame.
std::function<bool()> carrierCurrency(SharedCarrier s) {
  return [s] { return carrierCurrent(*s); };
}

QCoro::Task<void> carrierSameNow(SharedCarrier s) {
  auto checking = carrierSame(std::move(s), nullptr);
  co_await checking;
}

// Reads the source between two full checks, so a source read while the binding or session changed
// is dropped with an error instead of returned.
QCoro::Task<OriginalCashRefundCarrierSource> carrierSource(SharedCarrier s, QString key,
                                                           PosTransaction* transaction) {
  auto before = carrierSame(s, transaction);
  co_await before;
  const OriginalCashRefundCarrierParts& p = s->parts;
  auto reading = p.business.cashRefundCarrier().readOriginalCashRefundCarrierSource(
      p.scope, key, carrierCurrency(s), p.restaurantId, p.terminalId, transaction);
  OriginalCashRefundCarrierSource source = co_await reading;
  auto after = carrierSame(s, transaction);
  co_await after;
  co_return source;
}

// One fiscal record to be stored on the server. The negative flag tells carrierRetainIn which of
// the source's two records to compare on its reread; original is empty when the source has no such
// record.
struct CarrierUpload {
  bool negative = false;
  std::optional<LocalFiscalOriginalUpload> original;
  bool stored = false;
};

// The refund's own record first, then a pair's negative replacement.
std::vector<CarrierUpload> carrierUploads(const OriginalCashRefundCarrierSource& source) {
  std::vector<CarrierUpload> uploads{{false, source.upload, source.uploadStored}};
  if (source.hasRefundPair) {
    uploads.push_back({true, source.negativeUpload, source.negativeUploadStored});
  }
  return uploads;
}

// The order of the tests matters: an advance refund gets its own tag even if hasRefundPair is set
// too.
const char* carrierExpectedTag(const OriginalCashRefundCarrierSource& source) {
  if (source.advanceRefund) return "offline-original-cash-prepayment-refund.v1";
  if (source.hasRefundPair) return "offline-original-cash-refund.v2";
  return "offline-original-cash-refund.v1";
}

// Runs as the transaction body after the server has stored the record. The source is read again
// within the transaction, and the receipt is kept only if the record's JSON, both kind flags and
// the action history still equal what was read before the upload. The returned true only satisfies
// the body's type; carrierStore ignores it.
QCoro::Task<bool> carrierRetainIn(SharedCarrier s, QString key, CarrierUpload upload,
                                  FiscalOriginalStoredReceipt receipt,
                                  OriginalCashRefundCarrierSource current,
                                  PosTransaction& transaction) {
  auto before = carrierSame(s, &transaction);
  co_await before;
  auto rereading = carrierSource(s, key, &transaction);
  const OriginalCashRefundCarrierSource again = co_await rereading;
  const std::optional<LocalFiscalOriginalUpload>& there =
      upload.negative ? again.negativeUpload : again.upload;
  if (!there || there->recordJson() != upload.original->recordJson() ||
      again.hasRefundPair != current.hasRefundPair ||
      again.advanceRefund != current.advanceRefund ||
      again.action.historyJson() != current.action.historyJson()) {
    carrierFails(kCarrierStorageSource);
  }
  auto retaining = s->parts.business.fiscal().records().retainOriginalStorageReceipt(
      s->parts.scope, *upload.original, receipt, carrierCurrency(s), &transaction);
  co_await retaining;
  auto after = carrierSame(s, &transaction);
  co_await after;
  co_return true;
}

// Needs upload.original to be set, which the loop in carrierRun ensures. The receipt must match
// the uploaded record before a transaction is opened to keep it.
QCoro::Task<void> carrierStore(SharedCarrier s, QString key, CarrierUpload upload,
                               OriginalCashRefundCarrierSource current) {
  const OriginalCashRefundCarrierParts& p = s->parts;
  auto storing = p.client.storeOriginalFiscalRecord(
      p.scope.installationGeneration(), upload.original->idempotencyKey(), p.scope.installationNo(),
      upload.original->recordJson());
  const CarrierJson answer = co_await storing;
  auto stored = carrierSame(s, nullptr);
  co_await stored;
  const FiscalOriginalStoredReceipt receipt = FiscalOriginalStoredReceipt::fromResponse(answer);
  receipt.requireOriginal(*upload.original);
  // The lambda is no coroutine itself: it passes copies to carrierRetainIn, whose own frame holds
  // them across its waits. Only the transaction is passed by reference.
  std::function<QCoro::Task<bool>(PosTransaction&)> body = [s, key, upload, receipt,
                                                            current](PosTransaction& transaction) {
    return carrierRetainIn(s, key, upload, receipt, current, transaction);
  };
  auto retaining = p.business.database()->transaction(nullptr, std::move(body));
  co_await retaining;
  auto after = carrierSame(s, nullptr);
  co_await after;
}

// A missing member, a non-object or a value that is not a string gives false instead of throwing.
bool carrierTextIs(const CarrierJson& object, const char* member, const CarrierJson& expected) {
  return object.is_object() && object.contains(member) && object.at(member).is_string() &&
         object.at(member) == expected;
}

// A value that fiscalStrictInteger cannot read gives an empty optional, which never equals the
// expected id, so it counts as a mismatch.
bool carrierIdIs(const CarrierJson& object, const char* member, qint64 expected) {
  if (!object.is_object() || !object.contains(member)) return false;
  return fiscalStrictInteger(object.at(member)) == std::optional<qint64>(expected);
}

struct CarrierBatch {
  qint64 id = 0;
  CarrierJson batchNo;
};

// Accepts the created batch only if it repeats this command's batch key, restaurant, terminal and
// shift. The shift is compared as JSON and must be present on both sides: null matches null, but
// the number 5 does not match the string "5".
CarrierBatch carrierBatch(const CarrierState& s, const CarrierJson& answer,
                          const OriginalCashRefundSyncCommand& command) {
  // The first character must be 0 to 7 and the other 25 leave out I, L, O and U, so a number
  // starting with 8 is refused.
  static const QRegularExpression kBatchNo(QStringLiteral("^[0-7][0-9A-HJKMNP-TV-Z]{25}$"));
  const CarrierJson body = command.batchBody();
  const std::optional<qint64> id = answer.is_object() && answer.contains("id")
                                       ? fiscalStrictInteger(answer.at("id"))
                                       : std::nullopt;
  if (!id || *id < 1 || *id > kCarrierMaxId || !answer.contains("batch_no") ||
      !answer.at("batch_no").is_string() ||
      !kBatchNo.match(QString::fromStdString(answer.at("batch_no").get<std::string>()))
           .hasMatch() ||
      !carrierTextIs(answer, "client_batch_key", CarrierJson(command.batchKey().toStdString())) ||
      !carrierIdIs(answer, "restaurant_id", s.parts.restaurantId) ||
      !carrierIdIs(answer, "terminal_id", s.parts.terminalId) || !answer.contains("shift_id") ||
      !body.contains("shift_id") || answer.at("shift_id") != body.at("shift_id")) {
    carrierMalformed(kCarrierBatch);
  }
  return {*id, answer.at("batch_no")};
}

bool carrierOneOf(const CarrierJson& item, const char* member,
                  std::initializer_list<const char*> allowed) {
  if (!item.contains(member) || !item.at(member).is_string()) return false;
  for (const char* value : allowed) {
    if (item.at(member) == value) return true;
  }
  return false;
}

// The answer must name the same batch and hold exactly one item, the operation just sent.
// already_uploaded need only be a boolean, so a repeated upload passes as well as a first one.
// Pending states pass too, since ingestion follows; any status outside the lists, such as
// "rejected", ends the run.
void carrierRequireUpload(const CarrierJson& answer, const CarrierBatch& batch,
                          const CarrierJson& operation) {
  const bool shaped = answer.is_object() && carrierIdIs(answer, "batch_id", batch.id) &&
                      answer.contains("batch_no") && answer.at("batch_no") == batch.batchNo &&
                      answer.contains("items") && answer.at("items").is_array() &&
                      answer.at("items").size() == 1 && answer.at("items").at(0).is_object();
  if (!shaped) carrierMalformed(kCarrierUpload);
  const CarrierJson& item = answer.at("items").at(0);
  if (!carrierTextIs(item, "local_operation_id", operation.at("local_operation_id")) ||
      !carrierOneOf(item, "operation_type", {"refund_cash_original"}) ||
      !item.contains("already_uploaded") || !item.at("already_uploaded").is_boolean() ||
      !carrierOneOf(item, "validation_status", {"pending", "accepted"}) ||
      !carrierOneOf(item, "processing_status", {"pending", "processing", "accepted"})) {
    carrierMalformed(kCarrierUpload);
  }
}

// Each server call is followed by a fresh check before its answer is used. A run that failed
// midway can be started again: it skips records already marked as stored and takes up a command
// already captured.
QCoro::Task<OfflineOriginalCashRefundReceipt> carrierRun(SharedCarrier s, QString key) {
  const OriginalCashRefundCarrierParts& p = s->parts;
  auto firstReading = carrierSource(s, key, nullptr);
  const OriginalCashRefundCarrierSource first = co_await firstReading;
  // A refund that already has its receipt is answered from the local source, before any request
  // goes to the server.
  if (first.receipt) {
    const OfflineOriginalCashRefundReceipt kept = *first.receipt;
    co_return kept;
  }

  auto asking =
      p.client.getOriginalCashRefundCarrierServerProtocol(first.advanceRefund, first.hasRefundPair);
  const std::optional<QString> protocol = co_await asking;
  auto asked = carrierSameNow(s);
  co_await asked;
  // The tag must match exactly, and this is settled before any record is sent.
  if (!protocol || *protocol != QLatin1String(carrierExpectedTag(first))) {
    carrierFails(kCarrierProtocol);
  }

  // The first source was read before the wait for the protocol, so the uploads work from a new
  // one.
  auto currentReading = carrierSource(s, key, nullptr);
  const OriginalCashRefundCarrierSource current = co_await currentReading;
  for (const CarrierUpload& upload : carrierUploads(current)) {
    if (!upload.original || upload.stored) continue;
    auto storing = carrierStore(s, key, upload, current);
    co_await storing;
    auto stored = carrierSameNow(s);
    co_await stored;
  }

  auto latestReading = carrierSource(s, key, nullptr);
  const OriginalCashRefundCarrierSource latest = co_await latestReading;
  std::optional<OriginalCashRefundSyncCommand> captured = latest.command;
  // A captured command is reused as it stands, which keeps its batch and operation keys the same
  // when the run is repeated. Only without one is a new command prepared.
  if (!captured) {
    auto preparing = p.business.cashRefundCarrier().prepareOriginalCashRefundCarrierSync(
        p.scope, key, p.appVersion, carrierCurrency(s), carrierCheck(s), p.restaurantId,
        p.terminalId);
    captured.emplace(co_await preparing);
  }
  const OriginalCashRefundSyncCommand command = *captured;
  auto beforeReread = carrierSameNow(s);
  co_await beforeReread;
  auto rereading = carrierSource(s, key, nullptr);
  const OriginalCashRefundCarrierSource reread = co_await rereading;
  // The command must be readable from the source and identical in canonical form before anything
  // is sent under its keys. This holds for a newly prepared command as well as a reused one.
  if (!reread.command || reread.command->canonicalJson() != command.canonicalJson()) {
    carrierFails(kCarrierCommandChanged);
  }

  const QString batchKey = command.batchKey();
  auto creating = p.client.createOriginalCashBatch(command.batchBody(), batchKey);
  const CarrierJson batchAnswer = co_await creating;
  auto created = carrierSameNow(s);
  co_await created;
  const CarrierBatch batch = carrierBatch(*s, batchAnswer, command);

  const CarrierJson operation = command.operation();
  // The upload gets a key derived from the batch key: "K7" would give "K7:ops".
  auto uploading =
      p.client.uploadOriginalCashOperation(batch.id, batchKey + QStringLiteral(":ops"), operation);
  const CarrierJson uploadAnswer = co_await uploading;
  auto uploaded = carrierSameNow(s);
  co_await uploaded;
  carrierRequireUpload(uploadAnswer, batch, operation);

  auto finalReading = carrierSource(s, key, nullptr);
  const OriginalCashRefundCarrierSource last = co_await finalReading;
  // The last check before ingestion: neither the command nor the action history may have moved
  // since the reread, as the history goes to the server with the ingest call.
  if (!last.command || last.command->canonicalJson() != command.canonicalJson() ||
      last.action.historyJson() != reread.action.historyJson()) {
    carrierFails(kCarrierFinal);
  }

  // The same history text is attached to the ingest call and later handed to the local acceptance,
  // so both refer to one state of the action.
  const QString history = last.action.historyJson();
  PosOriginalCashRefundAttachments attachments;
  attachments.historyJson = history;
  attachments.recoveryObservedElapsedMillis = last.recoveryElapsedMillis;
  auto ingesting = p.client.ingestOriginalCashRefundOperation(
      batch.id, command.operationKey(), originalText(operation.at("local_operation_id")),
      attachments);
  const CarrierJson ingestAnswer = co_await ingesting;
  auto ingested = carrierSameNow(s);
  co_await ingested;
  const OfflineOriginalCashRefundReceipt receipt =
      OfflineOriginalCashRefundReceipt::fromResponse(ingestAnswer);

  auto accepting = p.business.cashRefundCarrier().acceptOriginalCashRefundCarrierSync(
      p.scope, command, receipt, carrierCurrency(s), history, carrierCheck(s), p.restaurantId,
      p.terminalId);
  co_await accepting;
  auto accepted = carrierSameNow(s);
  co_await accepted;
  co_return receipt;
}

// Removes the run's entry when it ends, however it ends, and only while it still holds the run.
struct CarrierRunEntry {
  // A reference into the shared state, valid because carrierLead's frame holds a share of that
  // state longer than this entry lives.
  std::map<QString, CarrierFlight>& runs;
  QString key;
  CarrierFlight flight;
  ~CarrierRunEntry() {
    const auto found = runs.find(key);
    if (found != runs.end() && found->second == flight) runs.erase(found);
  }
};

// Taking the flight by value keeps the outcome alive while this caller waits, even after the run's
// entry has left the table.
QCoro::Task<OfflineOriginalCashRefundReceipt> carrierShared(CarrierFlight flight) {
  co_await flight->wait();
  co_return flight->get();
}

// Does the work for all callers of one key. An exception is stored in the flight rather than
// thrown at once, so finish() is reached after failure as well as success.
QCoro::Task<OfflineOriginalCashRefundReceipt> carrierLead(SharedCarrier s, QString key,
                                                          CarrierFlight flight) {
  {
    const CarrierRunEntry entry{s->runs, key, flight};
    try {
      auto running = carrierRun(s, key);
      OfflineOriginalCashRefundReceipt receipt = co_await running;
      flight->succeed(std::move(receipt));
    } catch (...) {
      flight->fail(std::current_exception());
    }
  }
  // Called after the inner block has removed the entry, so from here on a sync of the same key
  // starts a new run instead of joining the ended one.
  flight->finish();
  co_return flight->get();
}

}  // namespace

OriginalCashRefundCarrierCoordinator::OriginalCashRefundCarrierCoordinator(
    OriginalCashRefundCarrierParts parts)
    : state_(std::make_shared<State>(State{std::move(parts), QString(), QString(), {}})) {
  const OriginalCashRefundCarrierParts& p = state_->parts;
  // One database is required because carrierSame passes transactions of the business database to
  // the identity repository.
  if (!p.identity || p.identity->database() != p.business.database()) {
    carrierFails("Original refund carrier requires one database");
  }
  state_->sessionScope = p.client.requestSessionScope();
  state_->staffNo = p.business.fiscal().currentStaffNo();
}

// Runs under way keep their own share of the state, so destroying the coordinator does not take it
// from them.
OriginalCashRefundCarrierCoordinator::~OriginalCashRefundCarrierCoordinator() = default;

// Not a coroutine: a failed guard throws from the call itself, while errors of the run come
// through the returned task. Callers who join a run pass the guard too.
QCoro::Task<OfflineOriginalCashRefundReceipt> OriginalCashRefundCarrierCoordinator::sync(
    const QString& refundOperationKey) {
  carrierGuard(*state_);
  if (const auto running = state_->runs.find(refundOperationKey); running != state_->runs.end()) {
    return carrierShared(running->second);
  }
  const auto flight = std::make_shared<PosSharedOutcome<OfflineOriginalCashRefundReceipt>>();
  // Entered before carrierLead starts, so that a second call for this key finds the flight while
  // the first is still waiting.
  state_->runs[refundOperationKey] = flight;
  return carrierLead(state_, refundOperationKey, flight);
}

// Offers the run's own check to other code, inside the caller's transaction or, with null, outside
// one.
QCoro::Task<void> OriginalCashRefundCarrierCoordinator::same(PosTransaction* transaction) {
  return carrierSame(state_, transaction);
}

}  // namespace pos
