/*
 * Drives a captured invoice replacement through the service and records the receipt that ends it,
 * using one template for two kinds of replacement. The kind structs supply the repository calls,
 * endpoints and error texts, while Coordinator holds the order of steps. The public classes at the
 * end forward to it. A run goes through _run, which lets equal requests share one outcome, then
 * looks the request up or sends it as batch, upload and ingest, and finally hands the receipt to
 * _accept. After its awaits the code calls _current again, because session, pairing or stored
 * capture may change while a coroutine is suspended.
 */
#include "apps/pos/shared/business/data/invoice_replacement_sync_coordinators.h"

#include <QUrl>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/local_cloud_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/local_invoice_replacement_journal.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/cloud_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_original_upload.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

using Json = nlohmann::ordered_json;

// The stored text is parsed before it is hashed, and the budget is the one for replacement
// captures. _resume compares the result as plain text with the caller's value, so a difference in
// letter case alone is a mismatch.
QString replacementCaptureFingerprint(const ReplacementBatchSyncCommand& command) {
  return fiscalSnapshotFingerprint(readFiscalJson(command.captureJson()),
                                   kCloudReplacementCaptureBudget);
}

namespace replacement_sync {

namespace {

// 2^53 - 1 is 9007199254740991, the top of the range in which a double holds each integer exactly.
// An id of 9007199254740992 is refused by batchIdentity.
constexpr qint64 kMaxBatchId = (qint64{1} << 53) - 1;
// _sync demands exactly this text from the service before it uploads or captures anything.
constexpr const char* kCloudImportProtocol = "offline-cloud-fiscal-replacement.v1";

// The type test has to come first, since get_ref throws when the value is not a string.
bool matchesBatchNo(const Json& value) {
  return value.is_string() && isFiscalUlid(fiscalText(value.get_ref<const std::string&>()));
}

// A number written as 5.0 is parsed as floating point and fails here, while 5 passes. An unsigned
// value too large for qint64 also passes and turns negative in get<qint64>(), so callers must
// still check the range or compare with a known id.
bool isInteger(const Json& value) { return value.is_number_integer() && !value.is_boolean(); }

// The match is exact and case-sensitive, so "Accepted" does not pass for "accepted".
bool textIn(const Json& value, std::initializer_list<const char*> allowed) {
  if (!value.is_string()) return false;
  for (const char* text : allowed) {
    if (value.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

// Yields a shared null value when the object lacks the key or is no object at all, so checks on an
// answer can be written without throwing. A missing member and an explicit null look alike here;
// where that matters the caller also asks contains(). The result refers into the argument, so that
// argument must outlive it and must not be a temporary.
const Json& memberOf(const Json& object, const char* key) {
  static const Json absent;
  if (!object.is_object()) return absent;
  const auto found = object.find(key);
  return found == object.end() ? absent : *found;
}

// The batch id of a batch answer that names exactly the command's batch, else none.
std::optional<qint64> batchIdentity(const Json& answer, const ReplacementBatchSyncCommand& command,
                                    qint64 restaurantId, qint64 terminalId, bool cloud) {
  // Each field is checked for type before its value is read, and the first mismatch ends with no
  // id. _sendCaptured turns that into a format error before the operation is uploaded.
  const Json& id = memberOf(answer, "id");
  if (!isInteger(id) || id.get<qint64>() < 1 || id.get<qint64>() > kMaxBatchId) return std::nullopt;
  if (!matchesBatchNo(memberOf(answer, "batch_no"))) return std::nullopt;
  // The echoed key ties the answer to this capture; a well-formed batch belonging to another
  // request is refused here.
  if (memberOf(answer, "client_batch_key") != Json(fiscalUtf8(command.batchKey()))) {
    return std::nullopt;
  }
  const Json& restaurant = memberOf(answer, "restaurant_id");
  const Json& terminal = memberOf(answer, "terminal_id");
  if (!isInteger(restaurant) || restaurant.get<qint64>() != restaurantId) return std::nullopt;
  if (!isInteger(terminal) || terminal.get<qint64>() != terminalId) return std::nullopt;
  const Json& shift = memberOf(answer, "shift_id");
  // Kept in a named local because memberOf returns a reference into it.
  const Json body = command.batchBody();
  // A cloud batch belongs to no shift, so null and a missing member are both accepted. The other
  // kind needs the member to be present and equal to the one sent: if 7 was sent, only 7 passes,
  // and a missing shift_id fails even when null was sent.
  if (cloud) {
    if (!shift.is_null()) return std::nullopt;
  } else if (!answer.contains("shift_id") || shift != memberOf(body, "shift_id")) {
    return std::nullopt;
  }
  return id.get<qint64>();
}

// Confirms that the upload answer speaks of this batch and this one operation. Validation or
// processing may still be pending, but a status outside the two lists, such as a rejection, makes
// the answer unusable and stops the run before ingest.
bool uploadNamesOperation(const Json& answer, qint64 batchId, const Json& batchNo,
                          const ReplacementBatchSyncCommand& command, const char* operationType) {
  const Json& id = memberOf(answer, "batch_id");
  if (!isInteger(id) || id.get<qint64>() != batchId) return false;
  if (memberOf(answer, "batch_no") != batchNo) return false;
  const Json& items = memberOf(answer, "items");
  // The batch carries a single operation, so zero or two items cannot be an answer to it. The size
  // test also guards items[0], which must not be read on an empty array.
  if (!items.is_array() || items.size() != 1 || !items[0].is_object()) return false;
  const Json& item = items[0];
  // already_uploaded only has to be a boolean: true is what a repeated upload may report, and it
  // is as good as false for going on to ingest.
  return memberOf(item, "local_operation_id") == Json(fiscalUtf8(command.fiscalOperationKey())) &&
         memberOf(item, "operation_type") == Json(operationType) &&
         memberOf(item, "already_uploaded").is_boolean() &&
         textIn(memberOf(item, "validation_status"), {"pending", "accepted"}) &&
         textIn(memberOf(item, "processing_status"), {"pending", "processing", "accepted"});
}

// Removes a run's entry from the in-flight table however the run ends.
template <class Table>
struct FlightEntry {
  Table& table;
  QString key;
  typename Table::mapped_type flight;
  // Being a destructor, this also runs when the coroutine frame is destroyed while suspended. The
  // entry is erased only if it still holds this same flight, so a newer run stored under the same
  // key would stay in place.
  ~FlightEntry() {
    const auto found = table.find(key);
    if (found != table.end() && found->second == flight) table.erase(found);
  }
};

}  // namespace

// Compile-time policy for Coordinator: it has no state, and each member must keep the name and
// shape of its twin in CloudKind, because the template calls both the same way. A step added to
// one must be added to the other if the shared code uses it.
struct OriginalKind {
  using Command = OriginalInvoiceReplacementSyncCommand;
  using Receipt = OfflineOriginalFiscalReplacementReceipt;
  using Recovery = OriginalInvoiceReplacementRecovery;
  using Status = OriginalInvoiceReplacementRecoveryStatus;
  static constexpr bool cloud = false;
  static constexpr const char* operationType = "fiscal_replace_original";
  static constexpr const char* notCurrent = "Current original F3 pairing or authority changed";
  static constexpr const char* pairingDiffers = "Original F3 captured pairing differs";
  static constexpr const char* bytesChanged = "Original F3 captured bytes changed during transport";
  static constexpr const char* notIssued = "Issued original F3 required";
  static constexpr const char* lookupShape = "Invalid exact original F3 result lookup";
  static constexpr const char* unconfirmedReceipt = "Unconfirmed F3 cannot contain a receipt";
  static constexpr const char* confirmation = "Exact original F3 capture confirmation required";
  static constexpr const char* cannotContinue = "Original F3 cannot continue this captured request";
  static constexpr const char* batchDiffers = "Original F3 batch identity differs";
  static constexpr const char* uploadDiffers = "Original F3 uploaded operation differs";

  // The scope and key are taken by value so that the coroutine frame owns them across suspension.
  // The repository is a reference and must outlive the task; Coordinator passes its own member.
  static QCoro::Task<std::optional<Command>> readSync(LocalBusinessRepository& r,
                                                      LocalFiscalScope scope, QString key) {
    co_return co_await r.invoiceReplacementSynchronization().readOriginalInvoiceReplacementSync(
        scope, key);
  }
  static QCoro::Task<std::optional<Receipt>> readReceipt(LocalBusinessRepository& r,
                                                         LocalFiscalScope scope, Command c) {
    co_return co_await r.invoiceReplacementSynchronization().readOriginalInvoiceReplacementReceipt(
        scope, c);
  }
  // isCurrent travels into the repository so the check can also be made there, next to the write,
  // and not only before and after the call.
  static QCoro::Task<void> accept(LocalBusinessRepository& r, LocalFiscalScope scope, Command c,
                                  Receipt receipt, std::function<bool()> isCurrent) {
    co_await r.invoiceReplacementSynchronization().acceptOriginalInvoiceReplacementSync(
        scope, c, receipt, isCurrent);
  }
  // The issued command's F3 operation key, none when absent or not issued.
  static QCoro::Task<std::optional<QString>> issuedF3(LocalBusinessRepository& r,
                                                      LocalFiscalScope scope, QString key) {
    const auto command = co_await r.invoiceReplacement().readInvoiceReplacementCommand(scope, key);
    // Absent and not yet issued give the same empty result, which the coordinator reports as the
    // notIssued error.
    if (!command || !command->issued()) co_return std::nullopt;
    co_return command->replacementFiscalOperationKey();
  }
  // Coroutines, so the arguments live as long as the request.
  static PosApiTask ingest(const PosApiClient& c, qint64 batch, QString key, QString operation) {
    co_return co_await c.ingestOriginalInvoiceReplacementOperation(batch, key, operation);
  }
  static PosApiTask lookup(const PosApiClient& c, Json body, QString key) {
    co_return co_await c.lookupOriginalInvoiceReplacement(body, key);
  }
  static Recovery recovery(const QString& commandKey, const POSFiscalRecord& record, Status status,
                           std::optional<QString> fingerprint, std::optional<Receipt> receipt) {
    return Recovery(commandKey, record.operationKey, record.invoiceNumber, status,
                    std::move(fingerprint), std::move(receipt));
  }
};

// Differs from OriginalKind in more than texts and endpoints: cloud is true, which makes
// batchIdentity demand a batch without a shift, and this kind is the one for which _sync is
// defined.
struct CloudKind {
  using Command = CloudInvoiceReplacementSyncCommand;
  using Receipt = OfflineOriginalCloudFiscalReplacementReceipt;
  using Recovery = CloudInvoiceReplacementRecovery;
  using Status = CloudInvoiceReplacementRecoveryStatus;
  static constexpr bool cloud = true;
  static constexpr const char* operationType = "fiscal_replace_cloud_original";
  static constexpr const char* notCurrent = "Current cloud F3 pairing or authority changed";
  static constexpr const char* pairingDiffers = "Cloud F3 captured pairing differs";
  static constexpr const char* bytesChanged = "Cloud F3 captured bytes changed during transport";
  static constexpr const char* notIssued = "Issued cloud F3 original required";
  static constexpr const char* lookupShape = "Invalid exact cloud F3 result lookup";
  static constexpr const char* unconfirmedReceipt = "Unconfirmed cloud F3 cannot contain receipt";
  static constexpr const char* confirmation = "Exact cloud F3 capture confirmation required";
  static constexpr const char* cannotContinue = "Cloud F3 cannot continue this captured request";
  static constexpr const char* batchDiffers = "Cloud F3 original batch identity differs";
  static constexpr const char* uploadDiffers = "Cloud F3 uploaded operation differs";

  static QCoro::Task<std::optional<Command>> readSync(LocalBusinessRepository& r,
                                                      LocalFiscalScope scope, QString key) {
    co_return co_await r.cloudInvoiceReplacementSynchronization().readCloudInvoiceReplacementSync(
        scope, key);
  }
  static QCoro::Task<std::optional<Receipt>> readReceipt(LocalBusinessRepository& r,
                                                         LocalFiscalScope scope, Command c) {
    co_return co_await r.cloudInvoiceReplacementSynchronization()
        .readCloudInvoiceReplacementReceipt(scope, c);
  }
  static QCoro::Task<void> accept(LocalBusinessRepository& r, LocalFiscalScope scope, Command c,
                                  Receipt receipt, std::function<bool()> isCurrent) {
    co_await r.cloudInvoiceReplacementSynchronization().acceptCloudInvoiceReplacementSync(
        scope, c, receipt, isCurrent);
  }
  static QCoro::Task<std::optional<QString>> issuedF3(LocalBusinessRepository& r,
                                                      LocalFiscalScope scope, QString key) {
    const auto command =
        co_await r.cloudInvoiceReplacement().readCloudInvoiceReplacementCommand(scope, key);
    if (!command || !command->issued()) co_return std::nullopt;
    co_return command->replacementFiscalOperationKey();
  }
  static PosApiTask ingest(const PosApiClient& c, qint64 batch, QString key, QString operation) {
    co_return co_await c.ingestOriginalCloudInvoiceReplacementOperation(batch, key, operation);
  }
  static PosApiTask lookup(const PosApiClient& c, Json body, QString key) {
    co_return co_await c.lookupOriginalCloudInvoiceReplacement(body, key);
  }
  // The command key and record are accepted to match the other kind and are not put in the result.
  // The caller has still verified the record before it gets here.
  static Recovery recovery(const QString&, const POSFiscalRecord&, Status status,
                           std::optional<QString> fingerprint, std::optional<Receipt> receipt) {
    return Recovery(status, std::move(fingerprint), std::move(receipt));
  }
};

template <class Kind>
class Coordinator {
 public:
  using Command = typename Kind::Command;
  using Receipt = typename Kind::Receipt;
  using Recovery = typename Kind::Recovery;
  using Status = typename Kind::Status;
  using Flight = std::shared_ptr<PosSharedOutcome<Receipt>>;

  // An empty std::function would throw on its first call, deep inside a run, so it is refused at
  // construction. The test reads p_ because parts has already been moved from.
  explicit Coordinator(InvoiceReplacementSyncParts parts) : p_(std::move(parts)) {
    if (!p_.isCurrent) throw PosArgumentError(QStringLiteral("Current check required"));
  }

  // With a capture, the state comes from _lookupState, which may ask the service and store a
  // receipt. Without one, the command must at least be issued and its fiscal record must verify;
  // the answer is then notCaptured, with no fingerprint to confirm and no lookup sent.
  QCoro::Task<Recovery> lookup(QString commandKey) {
    _current();
    const std::optional<Command> command =
        co_await Kind::readSync(p_.repository, p_.scope, commandKey);
    _current();
    if (command) co_return co_await _lookupState(*command);
    const std::optional<QString> f3 = co_await Kind::issuedF3(p_.repository, p_.scope, commandKey);
    _current();
    if (!f3) throw PosStateError(QString::fromLatin1(Kind::notIssued));
    const POSFiscalRecord record =
        co_await p_.repository.fiscal().records().verifyOriginal(p_.scope, *f3);
    _current();
    co_return Kind::recovery(commandKey, record, Status::notCaptured, std::nullopt, std::nullopt);
  }

  // The run key and the start are named locals: a lambda temporary in a co_await is destroyed
  // twice by the compiler in use.
  QCoro::Task<Receipt> resume(QString commandKey, QString captureFingerprint) {
    // The prefix keeps resume and sync runs apart, and the fingerprint is part of the key, so
    // callers who confirmed different captures never share a result. For command K and fingerprint
    // F the key is "resume:K:F".
    const QString key = QStringLiteral("resume:") + commandKey + u':' + captureFingerprint;
    const std::function<QCoro::Task<Receipt>()> start = [this, commandKey, captureFingerprint] {
      return _resume(commandKey, captureFingerprint);
    };
    co_return co_await _run(key, start);
  }

  // Shares by command key alone, since no fingerprint has been confirmed. A resume of the same
  // command running at that moment is a separate flight.
  QCoro::Task<Receipt> sync(QString commandKey) {
    const QString key = QStringLiteral("sync:") + commandKey;
    const std::function<QCoro::Task<Receipt>()> start = [this, commandKey] {
      return _sync(commandKey);
    };
    co_return co_await _run(key, start);
  }

 private:
  // `key` and `start` belong to the caller, which awaits this run.
  QCoro::Task<Receipt> _run(const QString& key,
                            const std::function<QCoro::Task<Receipt>()>& start) {
    _current();
    // A second caller waits for the running attempt and takes its outcome, success or failure,
    // without starting one of its own. The shared pointer is copied first, because the table entry
    // is erased while the caller waits.
    if (const auto running = inFlight_.find(key); running != inFlight_.end()) {
      const Flight shared = running->second;
      co_await shared->wait();
      co_return shared->get();
    }
    const auto flight = std::make_shared<PosSharedOutcome<Receipt>>();
    // Must be registered before start() is called: the run may suspend, and a caller arriving then
    // has to find it.
    inFlight_[key] = flight;
    {
      // This block ends before finish(), so the entry is already gone when the flight is finished.
      // A caller that tries again from then on begins a new run instead of joining one that has
      // ended.
      FlightEntry<std::map<QString, Flight>> entry{inFlight_, key, flight};
      try {
        auto running = start();
        flight->succeed(co_await running);
      } catch (...) {
        // The exception is kept in the flight instead of leaving the function here; otherwise
        // finish() would be skipped and those waiting on the flight would be left without an
        // outcome.
        flight->fail(std::current_exception());
      }
    }
    flight->finish();
    co_return flight->get();
  }

  QCoro::Task<Receipt> _resume(QString commandKey, QString captureFingerprint) {
    _current();
    const std::optional<Command> command =
        co_await Kind::readSync(p_.repository, p_.scope, commandKey);
    _current();
    // The first fingerprint check comes before any request, so a stale or mistyped confirmation
    // costs no network call.
    if (!command || replacementCaptureFingerprint(*command) != captureFingerprint) {
      throw PosStateError(QString::fromLatin1(Kind::confirmation));
    }
    const Recovery recovery = co_await _lookupState(*command);
    _current();
    // A receipt, whether stored locally or just returned by the lookup, ends the run with nothing
    // sent.
    if (recovery.receipt()) co_return *recovery.receipt();
    // Without a receipt the state is either not recorded or uploaded, and both restart from the
    // first request. Uploaded means the final step is still open, and the repeated earlier steps
    // carry their old keys.
    if (recovery.captureFingerprint() == captureFingerprint &&
        (recovery.status() == Status::notRecorded || recovery.status() == Status::uploaded)) {
      co_return co_await _sendCaptured(*command);
    }
    throw PosStateError(QString::fromLatin1(Kind::cannotContinue));
  }

  // Has a body for CloudKind only. A member of a class template is instantiated when used, so the
  // other kind compiles as long as nothing calls its sync().
  QCoro::Task<Receipt> _sync(QString commandKey);

  // Turns a state into a receipt or an exception. Not recorded and uploaded both end as
  // CloudInvoiceReplacementPending, so a caller who needs to tell them apart uses lookup().
  QCoro::Task<Receipt> _lookup(Command command) {
    const Recovery recovery = co_await _lookupState(command);
    if (recovery.receipt()) co_return *recovery.receipt();
    throw CloudInvoiceReplacementPending();
  }

  QCoro::Task<Recovery> _lookupState(Command command) {
    co_await _checkpoint(command);
    // A receipt already held locally settles the state as accepted and spares the service call.
    std::optional<Receipt> receipt = co_await Kind::readReceipt(p_.repository, p_.scope, command);
    _current();
    Status status = Status::accepted;
    if (!receipt) {
      const Json answer =
          co_await Kind::lookup(p_.client, command.lookupBody(), command.operationKey());
      _current();
      co_await _checkpoint(command);
      const Json& state = memberOf(answer, "status");
      const Json& found = memberOf(answer, "receipt");
      // Exactly two members are allowed, and an object receipt must go together with accepted.
      // Accepted with null fails here, and so does uploaded with {}. Uploaded with a text as
      // receipt passes this test and is caught by the null check below, under its own message.
      const bool shape = answer.is_object() && answer.size() == 2 && answer.contains("status") &&
                         answer.contains("receipt") &&
                         textIn(state, {"not_recorded", "uploaded", "accepted"}) &&
                         (state == "accepted") == found.is_object();
      if (!shape) throw PosFormatError(QString::fromLatin1(Kind::lookupShape));
      if (state == "accepted") {
        receipt = Receipt::fromResponse(found);
      } else {
        if (!found.is_null()) throw PosFormatError(QString::fromLatin1(Kind::unconfirmedReceipt));
        status = state == "uploaded" ? Status::uploaded : Status::notRecorded;
      }
    }
    // A receipt read from the local store takes this path too, so Kind::accept is called again for
    // one that is already recorded. It runs before the record is verified and the result built, so
    // accepted is never reported ahead of the local write.
    if (receipt) co_await _accept(command, *receipt);
    const POSFiscalRecord record = co_await p_.repository.fiscal().records().verifyOriginal(
        p_.scope, command.fiscalOperationKey());
    _current();
    co_await _checkpoint(command);
    co_return Kind::recovery(command.operationKey(), record, status,
                             replacementCaptureFingerprint(command), receipt);
  }

  // Sends the three requests in a fixed order, since upload and ingest both need the id from the
  // batch answer. Each answer is followed by _current and _checkpoint before it is used, so a
  // capture that changed meanwhile stops the run before the next request.
  QCoro::Task<Receipt> _sendCaptured(Command command) {
    co_await _checkpoint(command);
    const Json batch =
        co_await p_.client.createOriginalCashBatch(command.batchBody(), command.batchKey());
    _current();
    co_await _checkpoint(command);
    const std::optional<qint64> batchId =
        batchIdentity(batch, command, p_.restaurantId, p_.terminalId, Kind::cloud);
    if (!batchId) throw PosFormatError(QString::fromLatin1(Kind::batchDiffers));
    // The upload needs a key distinct from that of the batch but equally repeatable, so it is
    // derived: batch key B gives "B:ops".
    const Json uploaded = co_await p_.client.uploadOriginalCashOperation(
        *batchId, command.batchKey() + QStringLiteral(":ops"), command.operation());
    _current();
    co_await _checkpoint(command);
    if (!uploadNamesOperation(uploaded, *batchId, memberOf(batch, "batch_no"), command,
                              Kind::operationType)) {
      throw PosFormatError(QString::fromLatin1(Kind::uploadDiffers));
    }
    // The third request uses the command's own operation key, the same one the lookup sends, so a
    // lost answer can be asked for afterwards.
    const Json answer = co_await Kind::ingest(p_.client, *batchId, command.operationKey(),
                                              command.fiscalOperationKey());
    _current();
    co_await _checkpoint(command);
    co_return co_await _accept(command, Receipt::fromResponse(answer));
  }

  // The receipt is returned only after the repository has taken it. If the session ends during the
  // write, the last check throws although the receipt may be stored; a later lookup then finds it
  // locally.
  QCoro::Task<Receipt> _accept(Command command, Receipt receipt) {
    _current();
    co_await Kind::accept(p_.repository, p_.scope, command, receipt, p_.isCurrent);
    _current();
    co_return receipt;
  }

  // Proves that the command in hand is still the stored one. The texts are compared as they are,
  // so even a change in spacing counts as a different capture. It suspends for the read, which is
  // why _current runs on both sides.
  QCoro::Task<void> _checkpoint(Command command) {
    _current();
    _pairing(command);
    const std::optional<Command> stored =
        co_await Kind::readSync(p_.repository, p_.scope, command.operationKey());
    _current();
    if (!stored || stored->captureJson() != command.captureJson()) {
      throw PosStateError(QString::fromLatin1(Kind::bytesChanged));
    }
  }

  // The ids inside the capture must equal those this coordinator was built with, so a request
  // captured for terminal 3 cannot be sent by a coordinator for terminal 4.
  void _pairing(const Command& command) const {
    const Json values = command.values();
    const Json& restaurant = memberOf(values, "restaurant_id");
    const Json& terminal = memberOf(values, "terminal_id");
    if (!isInteger(restaurant) || restaurant.get<qint64>() != p_.restaurantId ||
        !isInteger(terminal) || terminal.get<qint64>() != p_.terminalId) {
      throw PosStateError(QString::fromLatin1(Kind::pairingDiffers));
    }
  }

  // Guards each step: the session holds, the client acts for this terminal with both tokens
  // present, and its address is the server the scope belongs to. Any failed condition gives the
  // same error.
  void _current() const {
    p_.scope.validate();
    const QUrl base(p_.client.baseUrl(), QUrl::StrictMode);
    const QUrl origin(p_.scope.serverOrigin(), QUrl::StrictMode);
    const bool current =
        p_.isCurrent() && p_.restaurantId > 0 && p_.terminalId > 0 &&
        p_.client.terminalId() == QString::number(p_.terminalId) &&
        !p_.client.terminalToken().isEmpty() && !p_.client.staffSessionToken().isEmpty() &&
        base.isValid() && base.scheme() == u"https" && base.userInfo().isEmpty() &&
        !base.hasQuery() && !base.hasFragment() && (base.path().isEmpty() || base.path() == u"/") &&
        origin.isValid() && base.scheme() == origin.scheme() &&
        base.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
        base.port(443) == origin.port(origin.scheme() == u"https" ? 443 : 80);
    if (!current) throw PosStateError(QString::fromLatin1(Kind::notCurrent));
  }

  InvoiceReplacementSyncParts p_;
  // Holds only unfinished runs and has no lock, so calls on one coordinator must stay on one
  // thread. Runs also keep a pointer to the coordinator, which must outlive them.
  std::map<QString, Flight> inFlight_;
};

// An explicit specialization has to be declared before code that instantiates it, so it stands
// ahead of the public sync() below. It works in two halves: an existing capture is only looked up,
// while a missing one is prepared after the original record is known to be stored by the service.
template <>
QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt> Coordinator<CloudKind>::_sync(
    QString commandKey) {
  _current();
  const std::optional<Command> captured =
      co_await CloudKind::readSync(p_.repository, p_.scope, commandKey);
  _current();
  if (captured) {
    _pairing(*captured);
    const std::optional<Receipt> stored =
        co_await CloudKind::readReceipt(p_.repository, p_.scope, *captured);
    _current();
    // Accepting the stored receipt again sends nothing, and the caller gets the same receipt as
    // the first time.
    if (stored) co_return co_await _accept(*captured, *stored);
    co_return co_await _lookup(*captured);
  }
  const std::optional<QString> f3 =
      co_await CloudKind::issuedF3(p_.repository, p_.scope, commandKey);
  _current();
  if (!f3) throw PosStateError(QString::fromLatin1(CloudKind::notIssued));
  SqlLocalFiscalRepository& fiscal = p_.repository.fiscal();
  const POSFiscalRecord record = co_await fiscal.records().verifyOriginal(p_.scope, *f3);
  _current();
  const std::optional<QString> protocol =
      co_await p_.client.getOriginalCloudInvoiceReplacementServerProtocol(
          p_.scope.installationGeneration(), p_.scope);
  _current();
  // An absent protocol compares unequal as well, so no answer and a different version both stop
  // here, before anything is uploaded or captured.
  if (protocol != QString::fromLatin1(kCloudImportProtocol)) {
    throw PosStateError(QStringLiteral("Cloud F3 import protocol unavailable"));
  }
  // A retained storage receipt shows the service already has the original, so a retry after a
  // later failure skips this upload.
  if (!record.originalStorageReceiptJson) {
    const LocalFiscalOriginalUpload upload =
        co_await fiscal.records().originalUpload(p_.scope, *f3);
    _current();
    const Json answer = co_await p_.client.storeOriginalFiscalRecord(
        p_.scope.installationGeneration(), upload.idempotencyKey(), p_.scope.installationNo(),
        upload.recordJson());
    _current();
    const FiscalOriginalStoredReceipt stored = FiscalOriginalStoredReceipt::fromResponse(answer);
    // The answer must match the upload before it is retained; once kept, it makes later runs skip
    // this block.
    stored.requireOriginal(upload);
    co_await fiscal.records().retainOriginalStorageReceipt(p_.scope, upload, stored, p_.isCurrent);
    _current();
  }
  const Command command =
      co_await p_.repository.cloudInvoiceReplacementSynchronization()
          .prepareCloudInvoiceReplacementSync(p_.scope, commandKey, p_.restaurantId, p_.terminalId,
                                              p_.appVersion);
  _current();
  _pairing(command);
  // Only a capture made by this very call is sent. If one turned up between the first read and the
  // prepare step, another run may have sent it already, so it is looked up instead.
  if (command.freshCapture()) co_return co_await _sendCaptured(command);
  co_return co_await _lookup(command);
}

}  // namespace replacement_sync

OriginalInvoiceReplacementSyncCoordinator::OriginalInvoiceReplacementSyncCoordinator(
    InvoiceReplacementSyncParts parts)
    : core_(std::make_unique<replacement_sync::Coordinator<replacement_sync::OriginalKind>>(
          std::move(parts))) {}
// Defined here and not in the header, where Coordinator is only declared: unique_ptr needs the
// complete type to delete it. The same holds for the cloud class.
OriginalInvoiceReplacementSyncCoordinator::~OriginalInvoiceReplacementSyncCoordinator() = default;

QCoro::Task<OriginalInvoiceReplacementRecovery> OriginalInvoiceReplacementSyncCoordinator::lookup(
    QString commandKey) {
  // Returns the inner task without being a coroutine itself. The key is moved into that task's own
  // frame, so the caller's string need not live on.
  return core_->lookup(std::move(commandKey));
}
QCoro::Task<OfflineOriginalFiscalReplacementReceipt>
OriginalInvoiceReplacementSyncCoordinator::resume(QString commandKey, QString captureFingerprint) {
  return core_->resume(std::move(commandKey), std::move(captureFingerprint));
}

CloudInvoiceReplacementSyncCoordinator::CloudInvoiceReplacementSyncCoordinator(
    InvoiceReplacementSyncParts parts)
    : core_(std::make_unique<replacement_sync::Coordinator<replacement_sync::CloudKind>>(
          std::move(parts))) {}
CloudInvoiceReplacementSyncCoordinator::~CloudInvoiceReplacementSyncCoordinator() = default;

QCoro::Task<CloudInvoiceReplacementRecovery> CloudInvoiceReplacementSyncCoordinator::lookup(
    QString commandKey) {
  return core_->lookup(std::move(commandKey));
}
QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt>
CloudInvoiceReplacementSyncCoordinator::resume(QString commandKey, QString captureFingerprint) {
  return core_->resume(std::move(commandKey), std::move(captureFingerprint));
}
QCoro::Task<OfflineOriginalCloudFiscalReplacementReceipt>
CloudInvoiceReplacementSyncCoordinator::sync(QString commandKey) {
  // Only this class offers sync, which is what instantiates the _sync specialization above.
  return core_->sync(std::move(commandKey));
}

}  // namespace pos
