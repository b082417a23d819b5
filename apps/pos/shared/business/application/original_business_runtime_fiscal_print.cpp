// The runtime's fiscal prints: its one print coordinator over the runtime's database, whose
// activity registry lives with that database object, the guards the coordinator awaits at every
// step (through the transaction it hands them), which records print by themselves after their
// act, and the print views of one order.
#include <QHash>
#include <nlohmann/json.hpp>
#include <utility>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_pair_source_verification.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement.h"
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/printing/network_escpos_printer_profile.h"
#include "apps/pos/shared/printing/network_escpos_printer_settings.h"

namespace pos {
namespace {

using PrintJson = nlohmann::ordered_json;

// Being marked noreturn, it can stand as the last statement of a function that returns a value, as
// in `automaticPrintRule`.
[[noreturn]] void failFiscalPrint(const char* text) {
  throw PosStateError(QString::fromUtf8(text));
}

QString printPermission(const char* permission) { return QString::fromLatin1(permission); }

// What an automatically printed record needs: the session's permissions, the source reader
// that proves it (none for F1/F2/R1/R5) and the one permission its grant must carry.
enum class AutomaticPrintSource { none, rounding, refundMirror };
struct AutomaticPrintRule {
  // Tested against the running session, before and after the record is proved.
  QSet<QString> session;
  AutomaticPrintSource source = AutomaticPrintSource::none;
  // Tested separately through the fiscal chain, and it need not be in the session set: a rounding
  // record asks the session for "order.update" and "bill.checkout", but the chain for
  // "order.fulfill".
  QString authority;
};

bool printTypeIs(const PrintJson& document, const char* type) {
  return isFiscalTextMember(document, "provider_invoice_type_snapshot", type);
}

// The classification of a record's document, first match wins.
AutomaticPrintRule automaticPrintRule(const PrintJson& document) {
  const PrintJson& type = fiscalMemberRefOrNull(document, "provider_invoice_type_snapshot");
  // A null type and an empty string both count as no type. A value of another kind, such as a
  // number, does not, and then matches none of the rules.
  const bool noType =
      type.is_null() || (type.is_string() && type.get_ref<const std::string&>().empty());
  const PrintJson& total = fiscalMemberRefOrNull(document, "total_minor");
  const bool receipt = isFiscalTextMember(document, "document_type", "receipt");
  const bool invoice = isFiscalTextMember(document, "document_type", "invoice");
  const bool credit = isFiscalTextMember(document, "document_type", "credit_note");
  // A receipt may lack a type or be F2, while an invoice must say F1. A receipt marked F1
  // therefore fits neither half and ends in the error below.
  if ((receipt && (noType || printTypeIs(document, "F2"))) ||
      (invoice && printTypeIs(document, "F1")))
    return {{printPermission("payment.create"), printPermission("bill.checkout")},
            AutomaticPrintSource::none,
            printPermission("payment.create")};
  // A credit note with a total of exactly 0 is a rounding record. This has to come before the R5
  // test: a zero credit note typed R5 would otherwise be taken for a refund and skip the rounding
  // proof.
  if (credit && isFiscalIntegerWithin(total, 0, 0))
    return {{printPermission("order.update"), printPermission("bill.checkout")},
            AutomaticPrintSource::rounding,
            printPermission("order.fulfill")};
  // An R1 qualifies only when all of these facts agree; an R1 with another reason or method is
  // refused.
  const bool differences =
      printTypeIs(document, "R1") &&
      isFiscalTextMember(document, "original_document_type", "invoice") &&
      isFiscalTextMember(document, "rectification_reason_code", "refund_or_price_change") &&
      isFiscalTextMember(document, "rectification_method_snapshot", "differences");
  if (credit && (printTypeIs(document, "R5") || differences))
    return {{printPermission("payment.refund")},
            AutomaticPrintSource::none,
            printPermission("payment.refund")};
  const std::optional<qint64> amount = fiscalStrictInteger(total);
  // Only a negative F3 is a refund mirror. An F3 invoice of -1250 gets this rule, while one of 0
  // or 1250, or one whose total yields no integer, falls through to the error.
  if (invoice && printTypeIs(document, "F3") && amount && *amount < 0)
    return {{printPermission("payment.refund")},
            AutomaticPrintSource::refundMirror,
            printPermission("payment.refund")};
  // A document that no rule recognises stops the automatic print with an error; there is no
  // default rule.
  failFiscalPrint(
      "Automatic printing requires an original F1/F2, matching R1/R5 or verified refund mirror");
}

// Serves both as the session's requirement and as the permissions the repositories are opened
// with, in the coordinator's reader and in `fiscalPrintKeys` alike.
QSet<QString> replacementSourcePermissions() {
  return {printPermission("fiscal.update"), printPermission("bill.checkout")};
}
QSet<QString> refundMirrorSourcePermissions() { return {printPermission("payment.refund")}; }
// For opening the repositories only. The coordinator's rounding reader asks the session separately
// for "bill.checkout", with "order.read" covered by `printCurrent`.
QSet<QString> roundingReadPermissions() {
  return {printPermission("order.read"), printPermission("bill.checkout")};
}

// This reader and the two after it share one signature, which lets `fiscalPrinter` wrap them all
// the same way. They add no session guard of their own: that is up to the caller, and a null
// transaction means none is joined.
QCoro::Task<POSFiscalRecord> readReplacementSource(LocalBusinessRepository& business,
                                                   LocalFiscalScope scope, QString key,
                                                   PosTransaction* transaction) {
  return business.invoiceReplacement().readInvoiceReplacementFiscalPrintSource(
      std::move(scope), std::move(key), transaction);
}
QCoro::Task<POSFiscalRecord> readRefundMirrorSource(LocalBusinessRepository& business,
                                                    LocalFiscalScope scope, QString key,
                                                    PosTransaction* transaction) {
  return business.cashRefundPairSourceVerification()
      .readCashRefundNegativeReplacementFiscalPrintSource(std::move(scope), std::move(key),
                                                          transaction);
}
QCoro::Task<POSFiscalRecord> readRoundingSource(LocalBusinessRepository& business,
                                                LocalFiscalScope scope, QString key,
                                                PosTransaction* transaction) {
  return business.prepaymentRoundingApplications().readPrepaymentRoundingFiscalPrintSource(
      std::move(scope), std::move(key), transaction);
}

// The keys of one order in the order they were first met.
class PrintKeySet {
 public:
  // A repeated key keeps its first place: A, B, A gives A, B. A record reached by two routes is
  // therefore shown once.
  void add(const QString& key) {
    if (seen_.contains(key)) return;
    seen_.insert(key);
    keys_.append(key);
  }
  const QStringList& keys() const { return keys_; }

 private:
  QSet<QString> seen_;
  QStringList keys_;
};

struct OrderPrintRows {
  std::vector<POSBusinessPayment> payments;
  std::vector<POSBusinessRefund> refunds;
};

}  // namespace

struct OriginalBusinessRuntime::FiscalPrintState {
  // The coordinator is given only a raw pointer to the adapter, so this is what keeps it alive. It
  // is declared before the coordinator and hence destroyed after it.
  std::shared_ptr<POSPrintAdapter> adapter;
  // The "order.read" repositories the coordinator works over; they outlive it.
  std::optional<OriginalBusinessRepositories> reading;
  // The pairing the coordinator was built for; `fiscalPrintProfiles` compares the saved printer
  // settings with it.
  POSPrinterSettingsScope printerScope;
  std::unique_ptr<LocalFiscalPrintCoordinator> coordinator;
  // The issue of the latest print or reprint, by fiscal operation key. It lives in memory only and
  // is handed to the coordinator when a view is read.
  QHash<QString, QString> issues;
};

// The state can exist before the coordinator does, so an issue can be noted even when building the
// coordinator failed.
OriginalBusinessRuntime::FiscalPrintState& OriginalBusinessRuntime::fiscalPrintState() const {
  if (!fiscalPrint_) fiscalPrint_ = std::make_shared<FiscalPrintState>();
  return *fiscalPrint_;
}

// Every print needs "order.read" and at least one of the two permissions below: "order.read" with
// "payment.refund" passes, "order.read" alone does not. The binding is awaited first, so the
// session is judged as it stands after that wait.
QCoro::Task<void> OriginalBusinessRuntime::printCurrent(PosTransaction* transaction) const {
  auto checking = binding(transaction);
  co_await checking;
  current({printPermission("order.read")});
  if (!hasPermission(printPermission("bill.checkout")) &&
      !hasPermission(printPermission("payment.refund")))
    failFiscalPrint("Current original fiscal print permission required");
}

// Wraps one source reader in the same guard on both sides. `permissions` is what the session must
// hold, `repositoryPermissions` what the repositories are opened with; the two differ for
// rounding.
QCoro::Task<POSFiscalRecord> OriginalBusinessRuntime::readPrintSource(
    QSet<QString> permissions, QSet<QString> repositoryPermissions, QString fiscalOperationKey,
    PosTransaction* transaction,
    std::function<QCoro::Task<POSFiscalRecord>(LocalBusinessRepository&, QString, PosTransaction*)>
        read) const {
  auto before = printCurrent(transaction);
  co_await before;
  current(permissions);
  // Held in the coroutine frame, because the reader works on a reference into it until the wait
  // below ends.
  const OriginalBusinessRepositories repositories = repository(repositoryPermissions);
  auto reading = read(repositories.business(), fiscalOperationKey, transaction);
  POSFiscalRecord record = co_await reading;
  // A record read while the pairing or session changed is dropped: the exception leaves before it
  // can be returned.
  auto after = printCurrent(transaction);
  co_await after;
  current(permissions);
  co_return record;
}

// Builds the coordinator on first use and returns the same one afterwards, so later calls do not
// ask for an adapter or open repositories again.
LocalFiscalPrintCoordinator& OriginalBusinessRuntime::fiscalPrinter() const {
  FiscalPrintState& state = fiscalPrintState();
  if (state.coordinator) return *state.coordinator;
  // An adapter given with the fields wins, and the factory is asked only when there is none. If
  // neither supplies one, the coordinator receives a null pointer.
  std::shared_ptr<POSPrintAdapter> adapter = fields_.printAdapter;
  if (!adapter && parts_.printAdapter) adapter = parts_.printAdapter();
  std::optional<OriginalBusinessRepositories> reading;
  reading.emplace(repository({printPermission("order.read")}));
  const POSPrinterSettingsScope printerScope{parts_.printerBaseUrl, fields_.pairing.restaurantId(),
                                             fields_.pairing.terminalId()};
  const LocalFiscalScope scope = fields_.scope;
  using Read = std::function<QCoro::Task<POSFiscalRecord>(LocalBusinessRepository&, QString,
                                                          PosTransaction*)>;
  // Turns a plain reader function into the callback the coordinator expects, adding the scope and
  // the guards of `readPrintSource`. The callbacks hold `this`, so the runtime must still exist at
  // the same address whenever the coordinator calls them.
  const auto reader = [this, scope](QSet<QString> permissions, QSet<QString> repositoryPermissions,
                                    auto read) -> LocalFiscalPrintCoordinator::SourceReader {
    // Converts the function passed as `auto` to the one type `readPrintSource` accepts. The scope
    // is copied in because the callback runs long after this method has returned.
    Read bound = [scope, read](LocalBusinessRepository& business, QString key,
                               PosTransaction* transaction) {
      return read(business, scope, std::move(key), transaction);
    };
    return [this, permissions, repositoryPermissions, bound](QString key,
                                                             PosTransaction* transaction) {
      return readPrintSource(permissions, repositoryPermissions, std::move(key), transaction,
                             bound);
    };
  };
  LocalFiscalPrintCoordinator::Options options;
  options.printerScope = printerScope;
  // The pointer does not own the adapter; ownership passes to the state further down.
  options.printAdapter = adapter.get();
  options.preferences = parts_.printerPreferences;
  options.printContext = [this](PosTransaction* transaction) { return printCurrent(transaction); };
  options.automaticPrint = [this](QString key, PosTransaction* transaction) {
    return authorizeAutomaticPrint(std::move(key), transaction);
  };
  options.replacementSource =
      reader(replacementSourcePermissions(), replacementSourcePermissions(), readReplacementSource);
  options.negativeReplacementSource = reader(
      refundMirrorSourcePermissions(), refundMirrorSourcePermissions(), readRefundMirrorSource);
  // The two sets differ on purpose: the session is asked for "bill.checkout", while the
  // repositories are opened with "order.read" as well.
  options.roundingSource =
      reader({printPermission("bill.checkout")}, roundingReadPermissions(), readRoundingSource);
  auto coordinator =
      std::make_unique<LocalFiscalPrintCoordinator>(reading->fiscal(), scope, std::move(options));
  // Kept only once whole: a failed build leaves nothing half made behind.
  state.adapter = std::move(adapter);
  state.reading.emplace(std::move(*reading));
  state.printerScope = printerScope;
  state.coordinator = std::move(coordinator);
  return *state.coordinator;
}

// Gives the checks a transaction in either case: the caller's is joined, and without one a new one
// is opened around them. The steps of `authorizeAutomaticPrintIn` thus all read through a single
// transaction.
QCoro::Task<void> OriginalBusinessRuntime::authorizeAutomaticPrint(
    QString fiscalOperationKey, PosTransaction* transaction) const {
  if (transaction) {
    auto authorizing = authorizeAutomaticPrintIn(*transaction, fiscalOperationKey);
    co_await authorizing;
    co_return;
  }
  std::function<QCoro::Task<void>(PosTransaction&)> body =
      [this, fiscalOperationKey](PosTransaction& own) {
        return authorizeAutomaticPrintIn(own, fiscalOperationKey);
      };
  auto running = fields_.database->transaction(std::move(body));
  co_await running;
}

// The order matters: pairing and session, verified record, rule, proof of the source where the
// rule names one, chain authority, then pairing and session again. Any step that fails throws, and
// a normal return is the only sign of consent.
QCoro::Task<void> OriginalBusinessRuntime::authorizeAutomaticPrintIn(
    PosTransaction& transaction, QString fiscalOperationKey) const {
  auto first = printCurrent(&transaction);
  co_await first;
  const OriginalBusinessRepositories reading = repository({printPermission("order.read")});
  // The record is verified before its document is classified, so the rule is chosen from verified
  // contents.
  auto verifying =
      reading.fiscal().records().verifyOriginal(fields_.scope, fiscalOperationKey, &transaction);
  const POSFiscalRecord record = co_await verifying;
  // `document` refers into this value, so the snapshot must stay in scope for as long as the
  // document is read.
  const PrintJson snapshot = readFiscalJson(record.snapshotJson);
  const PrintJson& document = fiscalMemberRefOrNull(snapshot, "document");
  // Records of any other operation are refused even if their document would match a rule.
  if (record.operation != QLatin1String("issue") || !document.is_object())
    failFiscalPrint("Original financial print source is required");
  const AutomaticPrintRule rule = automaticPrintRule(document);
  current(rule.session);
  if (rule.source == AutomaticPrintSource::rounding) {
    // Opened with "order.update" too, which is more than `roundingReadPermissions` asks for.
    const OriginalBusinessRepositories rounding =
        repository({printPermission("order.read"), printPermission("order.update"),
                    printPermission("bill.checkout")});
    auto proving =
        readRoundingSource(rounding.business(), fields_.scope, fiscalOperationKey, &transaction);
    // The record it returns is not needed; what counts is that the read did not throw.
    co_await proving;
  } else if (rule.source == AutomaticPrintSource::refundMirror) {
    const OriginalBusinessRepositories mirror = repository(refundMirrorSourcePermissions());
    auto proving =
        readRefundMirrorSource(mirror.business(), fields_.scope, fiscalOperationKey, &transaction);
    co_await proving;
  }
  // Asks for the rule's single permission in the same transaction, so the answer belongs to the
  // same state as the record just verified.
  auto authority = reading.fiscal().chain().checkCurrentBusinessAuthority(
      fields_.scope, QSet<QString>{rule.authority}, &transaction);
  co_await authority;
  // Several waits have passed since the first check. Without this one, a session that ended
  // meanwhile could still release the print.
  auto last = printCurrent(&transaction);
  co_await last;
  current(rule.session);
}

QCoro::Task<QList<NetworkESCPOSPrinterProfile>> OriginalBusinessRuntime::fiscalPrintProfiles()
    const {
  auto before = printCurrent();
  co_await before;
  // Called for its effect: it makes sure the coordinator is built and `printerScope` filled.
  // Without it a fresh state would hold only a default scope to compare with.
  fiscalPrinter();
  const POSPrinterSettingsScope expected = fiscalPrintState().printerScope;
  auto loading = NetworkESCPOSPrinterSettings::load(parts_.printerPreferences);
  const NetworkESCPOSPrinterSettings settings = co_await loading;
  auto after = printCurrent();
  co_await after;
  // Settings without a scope are refused just like settings of another pairing, even if they list
  // usable printers.
  if (!settings.scope || !(*settings.scope == expected)) failFiscalPrint("Printer pairing changed");
  QList<NetworkESCPOSPrinterProfile> profiles;
  for (const NetworkESCPOSPrinterProfile& profile : settings.profiles) {
    // A profile has to be printable and set to 80 mm paper. The others are left out quietly, so
    // the list can be empty without an error.
    if (profile.canPrint() && profile.paperWidth == POSPrinterPaperWidth::mm80)
      profiles.append(profile);
  }
  co_return profiles;
}

// Gathers keys in a fixed order: payments, refunds, final rounding, invoice replacements, refund
// mirrors. With payment P, refund R, rounding Z, replacement X and mirror M the result is P, R, Z,
// X, M. A group whose permission is missing is left out without an error, but a broken reference
// inside a permitted group fails the whole call.
QCoro::Task<QStringList> OriginalBusinessRuntime::fiscalPrintKeys(QString orderNo) const {
  const QString scopeKey = fields_.scope.scopeKey();
  // Both tables are read in one database run, and sorting by rowid keeps the sequence of keys
  // stable from one reading to the next.
  std::function<OrderPrintRows(PosSqlConnection&)> rowsOfOrder = [scopeKey,
                                                                  orderNo](PosSqlConnection& c) {
    const QString where = QStringLiteral("WHERE scope_key = ? AND order_no = ? ORDER BY rowid");
    return OrderPrintRows{c.selectRows<POSBusinessPayment>(where, {scopeKey, orderNo}),
                          c.selectRows<POSBusinessRefund>(where, {scopeKey, orderNo})};
  };
  auto selecting = fields_.database->run(std::move(rowsOfOrder));
  const OrderPrintRows rows = co_await selecting;
  PrintKeySet keys;
  for (const POSBusinessPayment& payment : rows.payments) keys.add(payment.fiscalOperationKey);
  for (const POSBusinessRefund& refund : rows.refunds) {
    // A refund may have no fiscal record and then contributes nothing here.
    if (refund.fiscalOperationKey) keys.add(*refund.fiscalOperationKey);
  }

  if (hasPermission(printPermission("bill.checkout"))) {
    // Through the locator: a read of the order costs its own rows, not the scope's settlements.
    std::function<QStringList(PosSqlConnection&)> roundings = [scopeKey,
                                                               orderNo](PosSqlConnection& c) {
      QStringList found;
      for (const POSBusinessOperation& row :
           locateOriginalOperations(c, scopeKey, originalOrderRoundingLookup(orderNo)))
        found.append(row.operationKey);
      return found;
    };
    auto finding = fields_.database->run(std::move(roundings));
    const QStringList rounded = co_await finding;
    // An order may have at most one final rounding. None is normal, one is listed, and two or more
    // stop the listing, since nothing here could choose between them.
    if (rounded.size() > 1)
      failFiscalPrint("Multiple final rounding print sources require recovery");
    if (rounded.size() == 1) {
      const OriginalBusinessRepositories repositories = repository(roundingReadPermissions());
      auto reading = repositories.business()
                         .prepaymentRoundingApplications()
                         .readPrepaymentRoundingApplication(fields_.scope, rounded.front());
      const std::optional<OriginalPrepaymentRoundingApplication> application = co_await reading;
      // The operation was found a moment ago in a separate run, so its absence now is treated as
      // an error and not as "no rounding".
      if (!application) failFiscalPrint("Actual rounded final print source disappeared");
      keys.add(application->record().operationKey);
    }
  }

  // Both permissions are needed here, matching the set the replacement repositories are opened
  // with below.
  if (!rows.payments.empty() && hasPermission(printPermission("fiscal.update")) &&
      hasPermission(printPermission("bill.checkout"))) {
    for (const POSBusinessPayment& payment : rows.payments) {
      const QString paid = payment.fiscalOperationKey;
      // Looks up replacements by the payment's own fiscal key. A payment that was never replaced
      // returns no rows and adds nothing.
      std::function<std::vector<POSFiscalReplacement>(PosSqlConnection&)> replacements =
          [scopeKey, paid](PosSqlConnection& c) {
            return c.selectRows<POSFiscalReplacement>(
                QStringLiteral("WHERE scope_key = ? AND original_fiscal_operation_key = ?"),
                {scopeKey, paid});
          };
      auto finding = fields_.database->run(std::move(replacements));
      const std::vector<POSFiscalReplacement> found = co_await finding;
      for (const POSFiscalReplacement& replacement : found) {
        const OriginalBusinessRepositories repositories =
            repository(replacementSourcePermissions());
        // The source is proved before its key is listed, so one replacement that fails the proof
        // fails the listing instead of being shown or dropped.
        auto proving = readReplacementSource(repositories.business(), fields_.scope,
                                             replacement.replacementFiscalOperationKey, nullptr);
        co_await proving;
        keys.add(replacement.replacementFiscalOperationKey);
      }
    }
  }

  if (hasPermission(printPermission("payment.refund"))) {
    for (const POSBusinessRefund& refund : rows.refunds) {
      // The mirror is sought only for refunds made by the current staff member. A colleague's
      // refund is passed over here, though its own fiscal key was already added above.
      if (refund.staffNo != fields_.staffNo || !refund.fiscalOperationKey) continue;
      const QString operationKey = refund.operationKey;
      std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> operation =
          [scopeKey, operationKey](PosSqlConnection& c) {
            return c.selectRows<POSBusinessOperation>(
                QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
                {scopeKey, operationKey});
          };
      auto finding = fields_.database->run(std::move(operation));
      const std::vector<POSBusinessOperation> found = co_await finding;
      // Without the operation row there is no payload to name a mirror, so the refund is skipped.
      if (found.empty()) continue;
      const PrintJson payload = readFiscalJson(found.front().payloadJson);
      const PrintJson& facts = fiscalMemberRefOrNull(payload, "facts");
      // A refund without a pair has no mirror, which is an ordinary case. A pair that is present
      // but lacks a text key is an error, raised just below.
      if (!facts.is_object() || !facts.contains("refund_pair")) continue;
      const PrintJson& pair = facts.at("refund_pair");
      const PrintJson& mirror =
          fiscalMemberRefOrNull(pair, "negative_replacement_fiscal_operation_key");
      if (!pair.is_object() || !mirror.is_string())
        failFiscalPrint("Complete original refund mirror print reference required");
      const QString mirrorKey = fiscalText(mirror.get_ref<const std::string&>());
      const OriginalBusinessRepositories repositories = repository(refundMirrorSourcePermissions());
      // Proved first and listed second, like the replacements, and outside any transaction.
      auto proving =
          readRefundMirrorSource(repositories.business(), fields_.scope, mirrorKey, nullptr);
      co_await proving;
      keys.add(mirrorKey);
    }
  }
  co_return keys.keys();
}

QCoro::Task<QList<LocalFiscalPrintView>> OriginalBusinessRuntime::readFiscalPrints(
    QString orderNo) const {
  // A malformed order number is refused before the database is touched.
  validateFiscalReference(orderNo);
  auto before = printCurrent();
  co_await before;
  auto gathering = fiscalPrintKeys(orderNo);
  const QStringList keys = co_await gathering;
  LocalFiscalPrintCoordinator& printer = fiscalPrinter();
  QList<LocalFiscalPrintView> views;
  for (const QString& key : keys) {
    // A key with no noted issue passes an empty string, the default that `QHash::value` returns.
    auto reading = printer.read(key, fiscalPrintState().issues.value(key));
    LocalFiscalPrintView view = co_await reading;
    views.append(view);
  }
  // The views were collected over many waits, so they are returned only if pairing and session
  // still hold at the end.
  auto after = printCurrent();
  co_await after;
  co_return views;
}

QCoro::Task<LocalFiscalPrintView> OriginalBusinessRuntime::printFiscalOriginal(
    QString fiscalOperationKey, QString printRequestKey,
    std::optional<QString> explicitPrinterId) const {
  // The `false` marks a print asked for by an operator, whose request key comes from the caller;
  // `automaticFiscalPrint` passes `true`.
  auto printing =
      fiscalPrinter().execute(fiscalOperationKey, printRequestKey, false, explicitPrinterId);
  LocalFiscalPrintView view = co_await printing;
  // Replaces whatever was noted before for this record, including an earlier "print_needs_review".
  // If the print throws, this line is not reached and the old note stays.
  fiscalPrintState().issues.insert(fiscalOperationKey, view.issue);
  co_return view;
}

QCoro::Task<LocalFiscalPrintView> OriginalBusinessRuntime::reprintFiscalOriginal(
    QString fiscalOperationKey, QString expectedPrintedAttemptKey, QString printerId,
    QString requestReference) const {
  // The caller names the printed attempt it believes is being repeated, and the coordinator
  // receives it along with the new request reference.
  auto printing = fiscalPrinter().reprint(fiscalOperationKey, expectedPrintedAttemptKey, printerId,
                                          requestReference);
  LocalFiscalPrintView view = co_await printing;
  // Noted under the same key as a first print, so the next reading shows the outcome of the
  // reprint.
  fiscalPrintState().issues.insert(fiscalOperationKey, view.issue);
  co_return view;
}

QCoro::Task<LocalFiscalPrintView> OriginalBusinessRuntime::resolveFiscalPrint(
    QString fiscalOperationKey, bool allPrinted, QString inspectionKey, QString attemptKey,
    std::set<int> confirmedTargets) const {
  // The operator's verdict goes to the coordinator as given, and an exception from it reaches the
  // caller.
  auto resolving = fiscalPrinter().resolve(fiscalOperationKey, allPrinted, inspectionKey,
                                           attemptKey, std::move(confirmedTargets));
  LocalFiscalPrintView view = co_await resolving;
  co_return view;
}

QCoro::Task<void> OriginalBusinessRuntime::automaticFiscalPrint(QString fiscalOperationKey) const {
  // The pessimistic value stands until a view has actually come back.
  QString issue = QStringLiteral("print_needs_review");
  try {
    // Inside the try because building the coordinator can throw as well, and that must not escape
    // as a failure of the act that was to be printed.
    LocalFiscalPrintCoordinator& printer = fiscalPrinter();
    auto printing =
        printer.execute(fiscalOperationKey,
                        LocalFiscalPrintCoordinator::automaticAttemptKey(fiscalOperationKey), true);
    const LocalFiscalPrintView view = co_await printing;
    issue = view.issue;
  } catch (...) {
    // The act before it is committed: what is left is the operator's review of this print.
    issue = QStringLiteral("print_needs_review");
  }
  // Runs after success and failure alike. A view without an issue overwrites an older note, and a
  // failure is what `readFiscalPrints` later passes on for this record.
  fiscalPrintState().issues.insert(fiscalOperationKey, issue);
}

}  // namespace pos
