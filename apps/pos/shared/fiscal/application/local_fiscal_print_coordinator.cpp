/*
 * Prints a stored fiscal record on 80mm receipt printers and tracks what may have come out on
 * paper. execute and reprint both end in printRun, which verifies the record, prepares and opens
 * the jobs, records the attempt through the repository's print intents, sends, and leaves the
 * result "unknown". resolve then takes the operator's findings and either settles the print or
 * keeps the unconfirmed targets for a retry. Running records, live attempts and copy requests are
 * tracked in an activity object attached to the database. Pairing context and record are checked
 * again around awaited steps, because either may change while a step waits.
 */
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/prepaid/local_fiscal_prepayment_rounding.h"
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_document.h"
#include "apps/pos/shared/fiscal/data/print/local_fiscal_print_intents.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"
#include "apps/pos/shared/printing/pos_fiscal_receipt_routes.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void failCoordinator(const char* text) {
  throw PosStateError(QString::fromUtf8(text));
}

// Reads through this helper can be chained: verifiedPrintRecord takes "total_minor" from a
// document that may itself be missing, and the later type checks then simply do not match.
const Json& printMember(const Json& object, const char* key) {
  return fiscalMemberRefOrNull(object, key);
}

bool isPrintAction(const Json& entry, const char* action) {
  return isFiscalTextMember(entry, "action", action);
}

// Anything but a JSON string gives an empty QString, so a malformed reference ends as empty text,
// which the caller has to judge.
QString printText(const Json& value) {
  return value.is_string() ? fiscalText(value.get_ref<const std::string&>()) : QString();
}

// A history that is not a JSON array counts as empty, which callers read as "no attempt yet".
Json printHistory(const POSFiscalPrintIntent& intent) {
  Json history = readFiscalJson(intent.attemptHistoryJson);
  return history.is_array() ? history : Json::array();
}

// The immutable print form of a record row: everything but its synchronisation columns.
QString printForm(const POSFiscalRecord& record) {
  const auto text = [](const QString& value) { return fiscalUtf8(value); };
  Json form{{"scope_key", text(record.scopeKey)},
            {"installation_no", text(record.installationNo)},
            {"record_sequence", record.recordSequence},
            {"operation_key", text(record.operationKey)},
            {"operation", text(record.operation)},
            {"source_fact_reference", text(record.sourceFactReference)},
            {"request_fingerprint", text(record.requestFingerprint)},
            {"content_fingerprint", text(record.contentFingerprint)},
            {"snapshot_json", text(record.snapshotJson)},
            {"record_xml", text(record.recordXml)},
            {"record_hash", text(record.recordHash)},
            {"previous_hash", text(record.previousHash)},
            {"invoice_number", text(record.invoiceNumber)},
            {"invoice_issued_at", text(record.invoiceIssuedAt)},
            {"issued_date", text(record.issuedDate)}};
  // An absent identity is written as JSON null and an empty one as "", so the two do not compare
  // equal in the source check of verifiedPrintRecord.
  form["issued_identity"] = record.issuedIdentity ? Json(text(*record.issuedIdentity)) : Json();
  return fiscalCanonicalJson(form, 1048576);
}

// A target of a manifest, a retry or a copy list, as a run or an inspection requires it.
bool isWellFormedTarget(const Json& target, bool forRun) {
  const Json& printerId = printMember(target, "printer_id");
  const std::optional<qint64> index = fiscalStrictInteger(printMember(target, "copy_index"));
  const std::optional<qint64> count = fiscalStrictInteger(printMember(target, "copy_count"));
  // Requires 1 <= copy_index <= copy_count <= 9. Copy 2 of 2 passes, while copy 3 of 2 and copy 1
  // of 10 are refused. A route configured for more than nine copies therefore fails the run before
  // any job is opened.
  if (!printerId.is_string() || !index || *index < 1 || !count || *count > 9 || *count < *index)
    return false;
  // An inspection needs just a non-empty printer id besides the copy numbers. A run goes on to
  // require an integer priority and a route id of zero or more.
  if (!forRun) return !printerId.get_ref<const std::string&>().empty();
  const std::optional<qint64> route = fiscalStrictInteger(printMember(target, "printer_route_id"));
  return *count >= 1 && fiscalStrictInteger(printMember(target, "priority")).has_value() && route &&
         *route >= 0;
}

// An unknown printer id arrives here as an empty optional and is refused like a printer that
// cannot print or has another paper width.
bool isReceiptPrinter(const std::optional<NetworkESCPOSPrinterProfile>& profile) {
  return profile && profile->canPrint() && profile->paperWidth == POSPrinterPaperWidth::mm80;
}

// Identifies one sheet within a manifest, for example "p1", a newline and "2" for the second copy
// on printer p1. The copy index is dereferenced unchecked, so isWellFormedTarget must have
// accepted the target first, as both callers ensure.
QString targetPair(const Json& target) {
  return printText(printMember(target, "printer_id")) + u'\n' +
         QString::number(*fiscalStrictInteger(printMember(target, "copy_index")));
}

// Closes what was opened, last first; a failing close changes nothing.
QCoro::Task<void> closePrintJobs(std::vector<std::unique_ptr<POSPreparedPrintJob>>* jobs,
                                 std::size_t opened) {
  // The index is unsigned, so the test happens before the decrement: with opened = 3 the loop
  // visits 2, 1, 0 and stops. Jobs beyond `opened` were prepared but not opened and are left
  // alone.
  for (std::size_t i = opened; i-- > 0;) {
    try {
      auto closing = (*jobs)[i]->close();
      co_await closing;
    } catch (...) {
    }
  }
}

}  // namespace

// Parses the stored text anew on each call. The array order matters: the indices an operator
// confirms in resolve are positions in this list.
nlohmann::ordered_json LocalFiscalPrintView::targets() const { return readFiscalJson(targetsJson); }

// The key depends on nothing but the operation, so a repeated automatic print of "op-7" uses
// "fiscal-print-op-7" again instead of a fresh attempt key.
QString LocalFiscalPrintCoordinator::automaticAttemptKey(const QString& operationKey) {
  return QStringLiteral("fiscal-print-") + operationKey;
}

LocalFiscalPrintCoordinator::LocalFiscalPrintCoordinator(SqlLocalFiscalRepository& repository,
                                                         LocalFiscalScope scope, Options options)
    : repository_(repository), scope_(std::move(scope)), options_(std::move(options)) {
  // These three are used on every run, so they are required at once. The automatic check and the
  // source readers are needed for some records or runs and are tested where they are used.
  if (!options_.printAdapter || !options_.preferences || !options_.printContext)
    throw PosArgumentError(QStringLiteral("Fiscal print coordinator requires its parts"));
}

// Looked up on the database rather than held as a member, so the bookkeeping is not tied to the
// life of one coordinator.
LocalFiscalPrintActivity& LocalFiscalPrintCoordinator::activity() const {
  return repository_.database()->attachment<LocalFiscalPrintActivity>();
}

// The scope is part of the key, so equal operation keys in two scopes do not block each other.
QString LocalFiscalPrintCoordinator::runningRecord(const QString& operationKey) const {
  return scope_.scopeKey() + u':' + operationKey;
}

QCoro::Task<void> LocalFiscalPrintCoordinator::checkDecision(QString operationKey, bool automatic,
                                                             PosTransaction* transaction) {
  // The record itself too: a record changed under a held run must stop it.
  auto verifying = verifiedPrintRecord(operationKey, transaction);
  co_await verifying;
  // A run started by the operator needs no more than the verified record. The automatic permission
  // below is asked for unattended runs alone.
  if (!automatic) co_return;
  if (!options_.automaticPrint)
    throw PosArgumentError(QStringLiteral("Automatic fiscal print requires its check"));
  auto allowing = options_.automaticPrint(operationKey, transaction);
  co_await allowing;
  // The permission callback was awaited, so the pairing context has to be confirmed once more
  // before the decision counts.
  auto again = options_.printContext(transaction);
  co_await again;
}

// What every decision of a run awaits before its read and after its write, inside the
// repository's transaction and reading through it.
LocalFiscalPrintIntents::FiscalPrintGuard LocalFiscalPrintCoordinator::decisionGuard(
    QString operationKey, bool automatic) {
  // This is a plain lambda that starts a member coroutine. checkDecision takes the key by value,
  // so its frame holds its own copy, but the coordinator and the joined transaction must outlive
  // the returned task.
  return [this, operationKey, automatic](PosTransaction& joined) {
    return checkDecision(operationKey, automatic, &joined);
  };
}

// Returns the record after the repository has verified it in this scope. Some documents also need
// an independent source: the matching reader must deliver a record whose print form is identical,
// otherwise PosStateError is thrown. With a transaction given, the reads go through it; with null
// they stand alone.
QCoro::Task<POSFiscalRecord> LocalFiscalPrintCoordinator::verifiedPrintRecord(
    QString operationKey, PosTransaction* transaction) {
  auto checking = options_.printContext(transaction);
  co_await checking;
  repository_.consumerImplementation().requireScope(scope_);
  auto verifying = repository_.records().verifyOriginal(scope_, operationKey, transaction);
  POSFiscalRecord record = co_await verifying;
  const Json snapshot = readFiscalJson(record.snapshotJson);
  const Json& document = printMember(snapshot, "document");
  const Json& total = printMember(document, "total_minor");
  const SourceReader* reader = nullptr;
  const char* failure = nullptr;
  if (isFiscalTextMember(document, "document_type", "invoice") &&
      isFiscalTextMember(document, "provider_invoice_type_snapshot", "F3")) {
    // A replacement invoice picks its reader by sign: a total of -500 uses the negative reader,
    // while 0, 500 or a total that is not an integer uses the ordinary one.
    const std::optional<qint64> amount = fiscalStrictInteger(total);
    reader =
        amount && *amount < 0 ? &options_.negativeReplacementSource : &options_.replacementSource;
    failure = "Exact original replacement print source required";
  } else if (isFiscalTextMember(document, "document_type", "credit_note") &&
             isFiscalIntegerWithin(total, 0, 0)) {
    reader = &options_.roundingSource;
    failure = "Exact committed original rounding print source required";
  }
  if (reader) {
    if (!*reader) failCoordinator(failure);
    auto reading = (*reader)(operationKey, transaction);
    const POSFiscalRecord source = co_await reading;
    // Comparing the canonical form covers text, hashes, sequence and invoice data in one step.
    // Synchronisation columns are left out, so a record that was merely synchronised in between
    // still matches.
    if (printForm(source) != printForm(record)) failCoordinator(failure);
  }
  auto again = options_.printContext(transaction);
  co_await again;
  co_return record;
}

// An attempt left "sending" by a process that stopped can never finish: only the paper tells
// what came out, so it becomes "unknown" for the operator's inspection, and nothing is sent.
QCoro::Task<bool> LocalFiscalPrintCoordinator::recoverInterruptedSend(QString operationKey) {
  auto reading = repository_.printIntents().readPrint(scope_, operationKey);
  const POSFiscalPrintIntent intent = co_await reading;
  // An attempt listed in sendingAttempts is still being sent by a live run. Without that test, a
  // read during printing would declare the running attempt interrupted.
  if (intent.state != QLatin1String("sending") || !intent.attemptKey ||
      activity().sendingAttempts.contains(*intent.attemptKey))
    co_return false;
  // The guard is built as not automatic even when the attempt was, so recovery does not depend on
  // the automatic print permission.
  auto marking = repository_.printIntents().markPrintUnknown(
      scope_, operationKey, *intent.attemptKey, decisionGuard(operationKey, false));
  co_await marking;
  co_return true;
}

namespace {
// The view after an interrupted send was found: the paper must be inspected.
LocalFiscalPrintView afterRecovery(LocalFiscalPrintView view, bool recovered) {
  // An issue the caller already set is more specific and stays; the paper hint fills an empty one.
  if (recovered && view.issue.isEmpty()) view.issue = QStringLiteral("inspect_paper");
  return view;
}
}  // namespace

// Recovery comes first, so the view shows "unknown" rather than a "sending" state that no run will
// finish.
QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::read(QString operationKey,
                                                                    QString issue) {
  auto recovering = recoverInterruptedSend(operationKey);
  const bool recovered = co_await recovering;
  auto reading = readIn(operationKey, issue, nullptr);
  LocalFiscalPrintView view = co_await reading;
  co_return afterRecovery(std::move(view), recovered);
}

// Builds the view without recovering anything, so it can also run inside the transaction of
// resolveIn. It writes nothing.
QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::readIn(QString operationKey,
                                                                      QString issue,
                                                                      PosTransaction* transaction) {
  auto checking = options_.printContext(transaction);
  co_await checking;
  auto verifying = verifiedPrintRecord(operationKey, transaction);
  const POSFiscalRecord record = co_await verifying;
  auto readingIntent = repository_.printIntents().readPrint(scope_, operationKey, transaction);
  const POSFiscalPrintIntent intent = co_await readingIntent;
  auto again = options_.printContext(transaction);
  co_await again;

  const Json history = printHistory(intent);
  Json targets = Json::array();
  int sends = 0;
  for (const Json& entry : history) {
    // Sends of earlier attempts are skipped, so the view lists the targets of the current attempt.
    // After a retry of one sheet out of three, it shows that one sheet.
    if (!isPrintAction(entry, "send") || !intent.attemptKey ||
        !isFiscalTextMember(entry, "attempt_key", fiscalUtf8(*intent.attemptKey)))
      continue;
    // One attempt key may have a single send entry. With two there would be two candidate
    // manifests and no way to tell which sheets the operator should inspect.
    if (++sends > 1) failCoordinator("Original printer copy manifest requires recovery");
    const Json& sent = printMember(entry, "targets");
    if (sent.is_array()) targets = sent;
  }

  auto loadingRoutes = POSFiscalReceiptRoutes::load(options_.preferences);
  const POSFiscalReceiptRoutes routes = co_await loadingRoutes;
  // Loading the routes was another wait, so context and record are both proven again before the
  // view is filled from what was read earlier.
  auto checkingAgain = options_.printContext(transaction);
  co_await checkingAgain;
  auto reverifying = verifiedPrintRecord(operationKey, transaction);
  co_await reverifying;

  LocalFiscalPrintView view;
  view.operationKey = operationKey;
  view.invoiceNumber = record.invoiceNumber;
  view.state = intent.state;
  view.issue = issue;
  view.attemptKey = intent.attemptKey;
  view.targetsJson = QString::fromStdString(posCompactJson(targets));
  view.routesStale = routes.stale;
  view.hasAttempts = !history.empty();
  const Json* lastCopy = nullptr;
  for (const Json& entry : history) {
    if (isPrintAction(entry, "operator_copy")) {
      view.hasCopy = true;
      lastCopy = &entry;
    }
  }
  // Pending means that the copy entry is the last one in the history; as soon as another entry
  // follows, the copy is no longer pending, though hasCopy stays true.
  view.copyPending = !history.empty() && isPrintAction(history.back(), "operator_copy");
  if (lastCopy) {
    view.copyRequestReference = printText(printMember(*lastCopy, "request_reference"));
    view.copySourceAttemptKey = printText(printMember(*lastCopy, "source_attempt_key"));
    const Json& copies = printMember(*lastCopy, "copy_targets");
    // The printer is named just when the request holds exactly one target; otherwise copyPrinterId
    // stays empty.
    if (copies.is_array() && copies.size() == 1 && copies.front().is_object())
      view.copyPrinterId = printText(printMember(copies.front(), "printer_id"));
  }
  co_return view;
}

// Loads settings and routes together and refuses them unless both belong to this printer scope and
// the routes are complete and of this installation generation. Staleness is not judged here, since
// printRun lets an operator print on stale routes. The caller supplies the failure text.
QCoro::Task<LocalFiscalPrintCoordinator::CurrentRoutes> LocalFiscalPrintCoordinator::currentRoutes(
    const char* failure) {
  auto loadingSettings = NetworkESCPOSPrinterSettings::load(options_.preferences);
  NetworkESCPOSPrinterSettings settings = co_await loadingSettings;
  auto loadingRoutes = POSFiscalReceiptRoutes::load(options_.preferences);
  POSFiscalReceiptRoutes routes = co_await loadingRoutes;
  if (!settings.scope || !(*settings.scope == options_.printerScope) ||
      !(routes.scope == options_.printerScope) || !routes.complete ||
      routes.generation != scope_.installationGeneration())
    failCoordinator(failure);
  co_return CurrentRoutes{std::move(settings), std::move(routes)};
}

QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::execute(
    QString operationKey, QString attemptKey, bool automatic,
    std::optional<QString> explicitPrinterId) {
  validateFiscalReference(attemptKey);
  auto recovering = recoverInterruptedSend(operationKey);
  const bool recovered = co_await recovering;
  const QString running = runningRecord(operationKey);
  LocalFiscalPrintActivity& registry = activity();
  // A second call for a running record does not queue or print again; it returns the present view.
  // Nothing is awaited between this test and the insertion below, so no other coroutine of the
  // same thread can enter in between.
  if (registry.runningRecords.contains(running)) {
    auto reading = read(operationKey);
    LocalFiscalPrintView view = co_await reading;
    co_return view;
  }
  registry.runningRecords.insert(running);
  // C++ does not allow co_await in a catch block, and the running mark must go in every case. The
  // exception is therefore kept, the mark removed, and the exception thrown again.
  std::exception_ptr failure;
  std::optional<LocalFiscalPrintView> view;
  try {
    auto printing = printRun(operationKey, attemptKey, automatic, explicitPrinterId);
    view = co_await printing;
  } catch (...) {
    failure = std::current_exception();
  }
  // The activity is fetched again, and the mark is removed before any rethrow; a mark left behind
  // would turn every later print of this record into a mere read.
  activity().runningRecords.remove(running);
  if (failure) std::rethrow_exception(failure);
  co_return afterRecovery(std::move(*view), recovered);
}

// Performs one print attempt; the caller must have entered the record in runningRecords. Failures
// before the job section are thrown, while a failure while preparing, opening or sending is turned
// into the issue of the returned view.
QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::printRun(
    QString operationKey, QString attemptKey, bool automatic,
    std::optional<QString> explicitPrinterId) {
  // 1. The run's guard, and its attempt key.
  auto guarding = checkDecision(operationKey, automatic, nullptr);
  co_await guarding;
  validateFiscalReference(attemptKey);

  // 2. Only a queued intent prints; an automatic run only one that never had an attempt.
  auto readingIntent = repository_.printIntents().readPrint(scope_, operationKey);
  const POSFiscalPrintIntent intent = co_await readingIntent;
  const Json history = printHistory(intent);
  // A record that is being sent, awaits inspection or is settled is not printed again from here;
  // the caller gets its view instead.
  if (intent.state != QLatin1String("queued") || (automatic && !history.empty())) {
    auto reading = read(operationKey);
    LocalFiscalPrintView view = co_await reading;
    co_return view;
  }

  // 3. Settings and routes of this printer scope and installation.
  auto loadingRoutes =
      currentRoutes("Current fiscal installation printer routes require confirmation");
  const CurrentRoutes current = co_await loadingRoutes;
  const NetworkESCPOSPrinterSettings& settings = current.settings;
  const POSFiscalReceiptRoutes& routes = current.routes;

  // 4.-5. What an earlier attempt left to print.
  Json prior = Json::array();
  // The last history entry alone decides what is still owed. An earlier retry or copy that was
  // followed by another entry no longer counts.
  if (!history.empty() && history.back().is_object()) {
    const Json& last = history.back();
    if (isPrintAction(last, "operator_retry")) {
      prior = printMember(last, "retry_targets");
    } else if (isPrintAction(last, "operator_copy")) {
      prior = printMember(last, "copy_targets");
      // A copy was authorised under its own attempt key, so the stored key replaces the one passed
      // in.
      attemptKey = printText(printMember(last, "attempt_key"));
      validateFiscalReference(attemptKey);
    }
  }
  // Once there is a history, the targets must come from it. A last entry that is neither retry nor
  // copy leaves `prior` empty and stops here, and so does naming another printer.
  if (!history.empty() && (!prior.is_array() || prior.empty() || explicitPrinterId))
    failCoordinator("Explicit retry must retain the original inspected printer targets");

  // 6. The routes to print on.
  QList<POSFiscalReceiptRoute> chosen = routes.routes;
  // A named printer replaces the configured list as a whole, so a first print can go ahead even
  // where no route is configured.
  if (explicitPrinterId) chosen = {POSFiscalReceiptRoute{0, *explicitPrinterId, 0, 1}};
  if (chosen.isEmpty() && (!prior.is_array() || prior.empty())) {
    auto reading = read(operationKey, QStringLiteral("no_receipt_route"));
    LocalFiscalPrintView view = co_await reading;
    co_return view;
  }
  // Unattended printing stops on stale routes; an operator's run continues with them.
  if (automatic && routes.stale) {
    auto reading = read(operationKey, QStringLiteral("stale_receipt_route"));
    LocalFiscalPrintView view = co_await reading;
    co_return view;
  }

  // 7. The receipt, proven by the core before any printer is touched.
  auto reverifying = verifiedPrintRecord(operationKey, nullptr);
  const POSFiscalRecord record = co_await reverifying;
  // The receipt is rendered as a copy when there are prior targets and each one is flagged
  // is_copy. One unflagged target is enough to render it as an original.
  bool copy = prior.is_array() && !prior.empty();
  for (const Json& target : prior)
    copy = copy && target.is_object() && printMember(target, "is_copy") == true;
  // The callback captures the repository pointer and its own copies of scope and key rather than
  // `this`, so it does not rely on the coordinator's members.
  SqlLocalFiscalRepository* repository = &repository_;
  const LocalFiscalScope scope = scope_;
  LocalFiscalRoundingPreparer rounding = [repository, scope, operationKey] {
    return repository->prepaymentRounding().preparePrepaymentRoundingOriginalPrint(scope,
                                                                                   operationKey);
  };
  auto building = localFiscalPrintDocument(record, repository_.consumerImplementation(), copy,
                                           rounding, scope_, repository_.core());
  const Json document = co_await building;

  // 8.-15. Prepared, opened, begun, sent, marked unknown; closed in every case.
  const LocalFiscalPrintIntents::FiscalPrintGuard guard = decisionGuard(operationKey, automatic);
  std::vector<std::unique_ptr<POSPreparedPrintJob>> jobs;
  // These three mark how far the run got, which cleanup needs: `opened` says which jobs to close,
  // `sending` whether the attempt was registered, and `begun` whether paper may exist.
  std::size_t opened = 0;
  bool begun = false;
  bool sending = false;
  std::exception_ptr failure;
  try {
    Json manifest = Json::array();
    if (prior.is_array() && !prior.empty()) {
      manifest = prior;
    } else {
      for (const POSFiscalReceiptRoute& route : chosen) {
        // A route with two copies gives two entries, 1 of 2 and 2 of 2, each with a print job of
        // its own.
        for (qint64 index = 1; index <= route.copies; ++index) {
          manifest.push_back(Json{{"printer_id", fiscalUtf8(route.printerId)},
                                  {"printer_route_id", route.routeId},
                                  {"copy_index", index},
                                  {"copy_count", route.copies},
                                  {"priority", route.priority}});
        }
      }
    }
    const Json fiscalPrinterScope{
        {"base_url", fiscalUtf8(options_.printerScope.baseUrl)},
        {"restaurant_id", options_.printerScope.restaurantId},
        {"terminal_id", options_.printerScope.terminalId},
        {"installation_generation", fiscalUtf8(scope_.installationGeneration())}};
    Json sendingManifest = Json::array();
    QSet<QString> pairs;
    for (const Json& given : manifest) {
      // Two routes to the same printer both start at copy 1 and so produce the same pair. That is
      // refused here, before any connection is opened.
      if (!given.is_object() || !isWellFormedTarget(given, true) ||
          pairs.contains(targetPair(given)))
        failCoordinator("Original printer copy manifest requires recovery");
      pairs.insert(targetPair(given));
      const QString printerId = printText(printMember(given, "printer_id"));
      const auto profile = settings.profileById(printerId);
      // The profile is looked up in the current settings even for a retry, so a printer that was
      // disabled or changed since the first attempt stops the run.
      if (!isReceiptPrinter(profile))
        failCoordinator("Exact enabled 80mm receipt printer is required");
      // The target keeps its stored members and gains the printer name and width. This extended
      // form goes both into the payload and into the manifest handed to beginPrint.
      Json target = given;
      target["printer_name"] = fiscalUtf8(profile->name);
      target["paper_width_mm"] = 80;
      sendingManifest.push_back(target);
      auto checking = checkDecision(operationKey, automatic, nullptr);
      co_await checking;
      Json payload = target;
      payload["ticket_type"] = "customer_receipt";
      payload["fiscal_operation_key"] = fiscalUtf8(operationKey);
      payload["fiscal_record_hash"] = fiscalUtf8(record.recordHash);
      payload["fiscal_printer_scope"] = fiscalPrinterScope;
      payload["document"] = document;
      POSLocalQueueTask task;
      task.type = POSLocalQueueType::printJob;
      task.status = POSLocalQueueStatus::pending;
      // Attempt key and copy index are both part of the key: two copies of one attempt stay
      // distinct, and a retry under a new attempt key is not taken for a duplicate of the first.
      task.dedupeKey = QStringLiteral("fiscal:") + scope_.scopeKey() + u':' + operationKey + u':' +
                       attemptKey + u':' + printerId + u':' +
                       QString::number(*fiscalStrictInteger(printMember(given, "copy_index")));
      task.entityType = QStringLiteral("original_fiscal_record");
      task.entityId = operationKey;
      task.payloadJson = QString::fromStdString(posCompactJson(payload));
      auto preparing = options_.printAdapter->preparePrintJob(task);
      std::unique_ptr<POSPreparedPrintJob> job = co_await preparing;
      jobs.push_back(std::move(job));
    }
    // All printers are opened before the attempt is recorded. If the second of two cannot be
    // reached, nothing has been sent and the failure is reported as a preflight failure.
    for (std::unique_ptr<POSPreparedPrintJob>& job : jobs) {
      auto checking = checkDecision(operationKey, automatic, nullptr);
      co_await checking;
      auto opening = job->open();
      ++opened;  // a job whose open failed may hold a half-open connection
      co_await opening;
    }
    auto checking = checkDecision(operationKey, automatic, nullptr);
    co_await checking;
    // Registered before beginPrint, because a concurrent read may see the "sending" state as soon
    // as it is stored and would otherwise mark this live attempt as interrupted.
    activity().sendingAttempts.insert(attemptKey);
    sending = true;
    std::vector<Json> targets(sendingManifest.begin(), sendingManifest.end());
    auto beginning =
        repository_.printIntents().beginPrint(scope_, operationKey, attemptKey, guard, targets);
    co_await beginning;
    // From here on a failure counts as possible paper, even if it comes before the first send.
    begun = true;
    for (std::unique_ptr<POSPreparedPrintJob>& job : jobs) {
      // The guard runs again before each sheet, so a change of record or pairing stops the
      // remaining ones. The sheets already sent are covered by the "unknown" result.
      auto guarding = checkDecision(operationKey, automatic, nullptr);
      co_await guarding;
      auto sendingJob = job->send();
      co_await sendingJob;
    }
    // A send without errors does not prove that paper came out, so success also ends as "unknown"
    // and waits for resolve.
    auto marking =
        repository_.printIntents().markPrintUnknown(scope_, operationKey, attemptKey, guard);
    co_await marking;
  } catch (...) {
    failure = std::current_exception();
  }
  auto closing = closePrintJobs(&jobs, opened);
  co_await closing;
  // Removed before the marking below. Should that marking fail, a later recoverInterruptedSend no
  // longer sees a live attempt and can still move it to "unknown".
  if (sending) activity().sendingAttempts.remove(attemptKey);
  if (failure && begun) {
    // Paper may be out: only the operator's inspection decides.
    auto marking =
        repository_.printIntents().markPrintUnknown(scope_, operationKey, attemptKey, guard);
    co_await marking;
  }
  // The caught failure is not thrown again; the issue tells the two cases apart. Before beginPrint
  // has completed it is "print_preflight_failed"; after it, with or without an error, the paper
  // must be inspected.
  const QString issue = failure && !begun ? QStringLiteral("print_preflight_failed")
                                          : QStringLiteral("inspect_paper");
  auto reading = read(operationKey, issue);
  LocalFiscalPrintView view = co_await reading;
  co_return view;
}

// Prints one further copy of an original on a chosen printer. The copy is first authorised in the
// print intents against the attempt the caller believes was printed, then printRun takes its
// target from the history.
QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::reprint(
    QString operationKey, QString expectedPrintedAttemptKey, QString printerId,
    QString requestReference) {
  validateFiscalReference(requestReference);
  validateFiscalReference(expectedPrintedAttemptKey);
  validateFiscalReference(printerId);
  auto recovering = recoverInterruptedSend(operationKey);
  const bool recovered = co_await recovering;
  const QString running = runningRecord(operationKey);
  // Covers everything that defines the request, so a repeated call can be told from a different
  // one. The same request reference with another printer gives another fingerprint and is refused
  // while the first is active.
  const QString fingerprint = fiscalSnapshotFingerprint(
      Json{{"scope", fiscalUtf8(scope_.scopeKey())},
           {"original", fiscalUtf8(operationKey)},
           {"request_reference", fiscalUtf8(requestReference)},
           {"expected_printed_attempt_key", fiscalUtf8(expectedPrintedAttemptKey)},
           {"printer_id", fiscalUtf8(printerId)},
           {"copies", 1}});
  LocalFiscalPrintActivity& registry = activity();
  const auto owner = registry.copyRequests.constFind(running);
  if (owner != registry.copyRequests.constEnd() && *owner != fingerprint)
    failCoordinator("Another original copy request is already active");
  if (registry.runningRecords.contains(running)) {
    // The record is running without a copy request, so an ordinary print is in progress and a copy
    // cannot join it. If the same copy request is running, its present view is returned instead.
    if (owner == registry.copyRequests.constEnd())
      failCoordinator("The original print is still active");
    auto reading = read(operationKey);
    LocalFiscalPrintView view = co_await reading;
    co_return view;
  }
  registry.runningRecords.insert(running);
  // Both marks are set together with no wait in between, and both are removed below even on
  // failure. One left behind would block later copies of this record.
  registry.copyRequests.insert(running, fingerprint);
  std::exception_ptr failure;
  std::optional<LocalFiscalPrintView> view;
  try {
    auto verifying = verifiedPrintRecord(operationKey, nullptr);
    co_await verifying;
    auto readingIntent = repository_.printIntents().readPrint(scope_, operationKey);
    const POSFiscalPrintIntent intent = co_await readingIntent;
    bool requested = false;
    for (const Json& entry : printHistory(intent)) {
      requested = requested ||
                  (isPrintAction(entry, "operator_copy") &&
                   isFiscalTextMember(entry, "request_reference", fiscalUtf8(requestReference)));
    }
    // A request already in the history skips this early printer check, so repeating it can still
    // return a view after the printer settings have changed. printRun checks the printer itself if
    // it does print.
    if (!requested) {
      const char* unfit = "Current exact enabled 80mm copy target is required";
      auto loadingRoutes = currentRoutes(unfit);
      const CurrentRoutes current = co_await loadingRoutes;
      if (!isReceiptPrinter(current.settings.profileById(printerId))) failCoordinator(unfit);
      auto checking = options_.printContext(nullptr);
      co_await checking;
    }
    LocalFiscalPrintIntents::FiscalPrintGuard check = [this, operationKey](PosTransaction& joined) {
      // Inside the repository's transaction, reading through it.
      return checkDecision(operationKey, false, &joined);
    };
    auto authorizing = repository_.printIntents().authorizePrintedCopy(
        scope_, operationKey, check, expectedPrintedAttemptKey, printerId, requestReference);
    const bool authorized = co_await authorizing;
    // When nothing was newly authorised, no paper is sent and the caller gets the current view.
    if (authorized) {
      auto printing = printRun(operationKey, requestReference, false, std::nullopt);
      view = co_await printing;
    } else {
      auto reading = read(operationKey);
      view = co_await reading;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  activity().runningRecords.remove(running);
  activity().copyRequests.remove(running);
  if (failure) std::rethrow_exception(failure);
  co_return afterRecovery(std::move(*view), recovered);
}

// Records the operator's inspection of an "unknown" attempt. `confirmed` holds the positions of
// the sheets that came out. Recovery runs before the transaction, so an interrupted send can be
// resolved in the same call.
QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::resolve(QString operationKey,
                                                                       bool allConfirmed,
                                                                       QString decisionReference,
                                                                       QString attemptKey,
                                                                       std::set<int> confirmed) {
  validateFiscalReference(decisionReference);
  validateFiscalReference(attemptKey);
  auto recovering = recoverInterruptedSend(operationKey);
  co_await recovering;
  // The body merely forwards to resolveIn, which takes its arguments by value, so the coroutine
  // does not refer back to the lambda's captures while it is suspended.
  std::function<QCoro::Task<LocalFiscalPrintView>(PosTransaction&)> body =
      [this, operationKey, allConfirmed, decisionReference, attemptKey,
       confirmed](PosTransaction& transaction) {
        return resolveIn(transaction, operationKey, allConfirmed, decisionReference, attemptKey,
                         confirmed);
      };
  auto resolving = repository_.database()->transaction(std::move(body));
  LocalFiscalPrintView view = co_await resolving;
  co_return view;
}

QCoro::Task<LocalFiscalPrintView> LocalFiscalPrintCoordinator::resolveIn(
    PosTransaction& transaction, QString operationKey, bool allConfirmed, QString decisionReference,
    QString attemptKey, std::set<int> confirmed) {
  auto checking = options_.printContext(&transaction);
  co_await checking;
  auto verifying = verifiedPrintRecord(operationKey, &transaction);
  co_await verifying;
  auto readingIntent = repository_.printIntents().readPrint(scope_, operationKey, &transaction);
  const POSFiscalPrintIntent intent = co_await readingIntent;
  // The decision must name the attempt that is stored now. An answer to an older attempt, an
  // attempt still being sent, or one that is already decided is refused; an intent without an
  // attempt key cannot match either.
  if (activity().sendingAttempts.contains(attemptKey) || intent.attemptKey != attemptKey ||
      intent.state != QLatin1String("unknown"))
    failCoordinator("Current original paper result must be inspected");

  auto reading = readIn(operationKey, {}, &transaction);
  const LocalFiscalPrintView current = co_await reading;
  const Json targets = current.targets();
  QSet<QString> pairs;
  for (const Json& target : targets) {
    if (!target.is_object() || !isWellFormedTarget(target, false) ||
        pairs.contains(targetPair(target)))
      failCoordinator("Original printer copy manifest requires recovery");
    pairs.insert(targetPair(target));
  }
  const int count = static_cast<int>(targets.size());
  bool inRange = count > 0;
  // Positions count from 0, so three sheets allow 0 to 2. An empty target list fails as well,
  // because there would be nothing to inspect.
  for (int index : confirmed) inRange = inRange && index >= 0 && index < count;
  // The set holds distinct positions already proven in range, so a size equal to the count means
  // that every sheet is confirmed.
  if (!inRange || (allConfirmed && static_cast<int>(confirmed.size()) != count))
    failCoordinator("Every original printer copy must be inspected");
  std::vector<Json> retry;
  for (int index = 0; index < count; ++index) {
    // Sheets not confirmed are retried unchanged. With three targets and {0, 2} confirmed, the
    // target at position 1 alone is kept.
    if (!confirmed.contains(index)) retry.push_back(targets.at(static_cast<std::size_t>(index)));
  }

  auto reverifying = verifiedPrintRecord(operationKey, &transaction);
  co_await reverifying;
  LocalFiscalPrintIntents::FiscalPrintGuard guard = [this](PosTransaction& joined) {
    return options_.printContext(&joined);
  };
  std::optional<LocalFiscalPrintIntents::FiscalPrintTargets> retryTargets;
  if (!retry.empty()) retryTargets = retry;
  // The outcome follows from the retry list, not from the allConfirmed flag: confirming every
  // position counts as fully printed even if the flag was false. The open transaction is passed
  // on, so the decision is written within it.
  auto deciding = repository_.printIntents().resolveUnknownPrint(
      scope_, operationKey, retry.empty(), decisionReference, retryTargets, guard, &transaction);
  co_await deciding;
  auto checkingAgain = options_.printContext(&transaction);
  co_await checkingAgain;
  // Checked once more after the write and still inside the transaction body, so a record that no
  // longer verifies makes the body throw instead of returning a view.
  auto finalVerify = verifiedPrintRecord(operationKey, &transaction);
  co_await finalVerify;
  auto finalRead = readIn(operationKey, {}, &transaction);
  LocalFiscalPrintView view = co_await finalRead;
  co_return view;
}

}  // namespace pos
