/*
 * Plays the sender and the service for a test terminal: it walks the business journal in sequence
 * order, has the product's own repositories build each command, and stores a made-up service
 * answer on the row. TerminalFile composes those repositories over the terminal's database and the
 * core double; DayReceipts picks the answer by operation type and remembers the service ids that
 * later rows refer to. answerRows() joins the two with the sync queue. The terminal's file is
 * either opened for one run and closed again, or shared with a caller that asks for the new rows
 * time after time. Errors during a run come back as text in the result instead of being thrown.
 */
#include "tests/support/original_business/terminal_receipt_writer.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content_reader.h"
#include "apps/pos/shared/business/data/final/original_prepayment_rounding_applications.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "apps/pos/shared/business/data/replacement/original_invoice_replacement_synchronization.h"
#include "apps/pos/shared/business/domain/offline_original_fiscal_correction_receipts.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_authorization_coordinator.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/original_final_prepayment_receipts.h"
#include "tests/support/original_replacement_receipts.h"

namespace pos::road {
namespace {

using test::awaitTask;
using test::BusinessJournalFixture;
using test::Json;

// `prefix` padded with zeros to 26 characters ending in `n`.
std::string numbered(const char* prefix, int n) {
  // With a prefix of 20 characters and n = 12, four zeros go between them: 26 - 20 - 2. Prefix and
  // digits together must not exceed 26, since the subtraction is unsigned and would wrap.
  const std::string digits = std::to_string(n);
  return prefix + std::string(26 - std::string(prefix).size() - digits.size(), '0') + digits;
}

// The core double as the terminal left it: its clock ahead of the last time it kept, its
// sequences where they stood.
std::shared_ptr<test::FiscalCoreDouble> restoredCore(const QString& doublesPath) {
  auto core = std::make_shared<test::FiscalCoreDouble>();
  QFile file(doublesPath);
  // Without a kept state the run starts on a fresh double.
  if (!file.open(QIODevice::ReadOnly)) return core;
  const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
  test::FiscalClockDouble& clock = core->clock();
  // The state keeps its numbers as text, so that large values survive JSON's doubles. An absent
  // member reads as 0 and leaves the clock as it is.
  const qint64 boots = state.value("boot_count").toString().toLongLong();
  while (clock.now().bootCount < boots) clock.reboot(clock.now().elapsedMillis);
  const qint64 elapsed = state.value("elapsed_millis").toString().toLongLong();
  // With 90000 kept and the double at 10000, the clock advances by 85000 and stands 5000 past the
  // kept time. A kept time that is not later changes nothing.
  if (elapsed > clock.now().elapsedMillis)
    clock.advance(elapsed - clock.now().elapsedMillis + 5000);
  core->sequence() =
      test::FiscalDoubleSequence(state.value("core_sequence").toString().toULongLong());
  return core;
}

// The terminal's clock goes on from where the writer's stood, as a device's would.
void keepClock(const QString& doublesPath, test::FiscalCoreDouble& core) {
  // Replaces just the elapsed time and writes the other members back as read. QSaveFile puts the
  // new file in place at commit(), so a write that fails leaves the old state whole.
  QFile file(doublesPath);
  if (!file.open(QIODevice::ReadOnly)) return;
  QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  state.insert("elapsed_millis", QString::number(core.clock().now().elapsedMillis));
  QSaveFile kept(doublesPath);
  if (!kept.open(QIODevice::WriteOnly)) return;
  kept.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
  kept.commit();
}

// A null or a number gives an empty string, not an error; callers that need text find out when
// they parse it.
QString textOf(const PosSqlValue& value) {
  const QString* text = std::get_if<QString>(&value);
  return text ? *text : QString();
}

// The repositories of the terminal's file as its runtime composes them, over the core double.
class TerminalFile {
 public:
  // `owned`: the file is closed with it; else the caller's, left open.
  TerminalFile(std::shared_ptr<POSLocalDatabase> database,
               std::shared_ptr<test::FiscalCoreDouble> core, const QString& staffNo, bool owned)
      : core_(std::move(core)),
        staffNo_(std::make_shared<QString>(staffNo)),
        database_(std::move(database)),
        owned_(owned),
        scope_(boundScope(*database_)) {
    // The trusted keys come from the latest request of this scope that was granted an envelope.
    // Without one the fiscal repository cannot be composed, so construction fails here.
    const auto keys = test::fiscalDataSelect(
        *database_,
        QStringLiteral("SELECT trusted_keys_json FROM pos_fiscal_authorization_requests WHERE "
                       "scope_key = ? AND envelope IS NOT NULL ORDER BY id DESC LIMIT 1"),
        {scope_.scopeKey()});
    if (keys.empty()) throw PosStateError(QStringLiteral("No granted request"));
    SqlLocalFiscalRepositoryOptions options;
    options.consumerImplementation = awaitTask(resolveFiscalConsumerImplementation(scope_, core_));
    options.core = core_;
    // Shares ownership of the whole core while pointing at its clock, so the clock lives as long
    // as the options hold it.
    options.clock = std::shared_ptr<FiscalClock>(core_, &core_->clock());
    options.handover = posFiscalHandoverGate(database_);
    const std::shared_ptr<OriginalBusinessReaders> readers = productOriginalBusinessReaders();
    sources_ = std::make_shared<LocalBusinessSourceReaders>(readers);
    options.businessSources = sources_;
    adjusted_ = std::make_shared<LocalPrepaidAdjustmentFinalReader>(readers);
    options.prepaidAdjustments = adjusted_;
    // The repository asks for the employee through the shared string at each call, so signIn()
    // takes effect without composing the repositories again.
    fiscal_ = std::make_unique<SqlLocalFiscalRepository>(
        database_, [staffNo = staffNo_] { return *staffNo; }, [] { return true; },
        readFiscalJson(textOf(keys[0].at(0))), options);
    // The readers and the repository need each other: the repository takes the readers in its
    // options, so they are made unbound and bound once it exists. Both must be bound before
    // business_ is put to use.
    sources_->bind(*fiscal_);
    adjusted_->bind(*fiscal_);
    business_ = std::make_unique<LocalBusinessRepository>(*fiscal_, database_, readers);
  }
  // The business repository was built on a reference to the fiscal one and goes first; the
  // database closes after both, and only when this object owns it.
  ~TerminalFile() {
    business_.reset();
    fiscal_.reset();
    if (owned_) database_->close();
  }

  // The scope of the pairing's one binding.
  static LocalFiscalScope boundScope(POSLocalDatabase& database) {
    // Exactly one binding is accepted: with several, the choice of scope would be arbitrary and
    // every later query depends on it.
    const auto bindings = test::fiscalDataSelect(
        database, QStringLiteral("SELECT registration_json FROM pos_fiscal_scope_bindings"));
    if (bindings.size() != 1) throw PosStateError(QStringLiteral("No single fiscal binding"));
    return LocalFiscalScope::fromJson(readFiscalJson(textOf(bindings[0].at(0))).at("scope"));
  }

  const LocalFiscalScope& scope() const { return scope_; }
  // The employee the repositories read for: a row's readers refuse another one's.
  void signIn(const QString& staffNo) { *staffNo_ = staffNo; }
  SqlLocalFiscalRepository& fiscal() { return *fiscal_; }
  LocalBusinessRepository& business() { return *business_; }
  POSLocalDatabase& database() { return *database_; }

  // The journal's rows after `sequence`, in order.
  std::vector<POSBusinessOperation> journal(qint64 sequence = 0) {
    // The bound is exclusive: 12 gives the rows from 13 on. The scope key is copied into the work,
    // and awaitTask waits for the queue worker to finish it.
    auto work = [s = scope_.scopeKey(), sequence](PosSqlConnection& c) {
      return c.selectRows<POSBusinessOperation>(
          QStringLiteral("WHERE scope_key = ? AND operation_sequence > ? ORDER BY "
                         "operation_sequence"),
          {s, sequence});
    };
    return awaitTask(posOnQueueWorker(*database_, work));
  }
  POSFiscalInstallation installation() {
    auto work = [s = scope_.scopeKey()](PosSqlConnection& c) {
      // Two rows are enough to tell a single installation from several, so no more are read.
      return c.selectRows<POSFiscalInstallation>(QStringLiteral("WHERE scope_key = ? LIMIT 2"),
                                                 {s});
    };
    const std::vector<POSFiscalInstallation> rows = awaitTask(posOnQueueWorker(*database_, work));
    if (rows.size() != 1) throw PosStateError(QStringLiteral("No single installation"));
    return rows.front();
  }
  // Reads the row from the database at each call, so the result includes a command or receipt
  // stored a moment before, which a POSBusinessOperation already in hand does not.
  POSBusinessOperation row(const QString& key) {
    auto work = [s = scope_.scopeKey(), key](PosSqlConnection& c) {
      return c.selectRows<POSBusinessOperation>(
          QStringLiteral("WHERE scope_key = ? AND operation_key = ?"), {s, key});
    };
    const std::vector<POSBusinessOperation> rows = awaitTask(posOnQueueWorker(*database_, work));
    if (rows.size() != 1) throw PosStateError(QStringLiteral("No row ") + key);
    return rows.front();
  }

  // What the sender keeps of its command and of the service's answer.
  void capture(const QString& key, const QString& request) {
    // Touches the command alone; the row's status changes in store(), together with the receipt,
    // so that the two cannot disagree.
    test::fiscalDataSql(*database_,
                        QStringLiteral("UPDATE pos_business_operations SET network_request_json = "
                                       "? WHERE scope_key = ? AND operation_key = ?"),
                        {request, scope_.scopeKey(), key});
  }
  void store(const QString& key, const QString& receipt, const QString& status) {
    test::fiscalDataSql(*database_,
                        QStringLiteral("UPDATE pos_business_operations SET final_receipt_json = "
                                       "?, status = ? WHERE scope_key = ? AND operation_key = ?"),
                        {receipt, status, scope_.scopeKey(), key});
  }
  // The service's storage receipt of a record under `uploadNo`, kept by the fiscal repository.
  void stored(const QString& fiscalKey, const std::string& uploadNo) {
    // The answer is made from the record's own upload, so the receipt describes exactly the
    // original that the repository holds.
    const LocalFiscalOriginalUpload upload =
        awaitTask(fiscal_->records().originalUpload(scope_, fiscalKey));
    awaitTask(fiscal_->records().retainOriginalStorageReceipt(
        scope_, upload,
        FiscalOriginalStoredReceipt::fromResponse(test::storageAnswerFor(upload, uploadNo)),
        [] { return true; }));
  }
  // The record's ingestion by the service under `reference`.
  void ingested(const QString& fiscalKey, const QString& reference) {
    // The receipt is applied with the hash and sequence of the record just verified, which ties
    // the reference to that very record.
    const POSFiscalRecord record = awaitTask(fiscal_->records().verifyOriginal(scope_, fiscalKey));
    awaitTask(fiscal_->records().applyUploadReceipt(scope_, fiscalKey, record.recordHash,
                                                    record.recordSequence, reference));
  }

 private:
  std::shared_ptr<test::FiscalCoreDouble> core_;
  std::shared_ptr<QString> staffNo_;
  std::shared_ptr<POSLocalDatabase> database_;
  bool owned_;
  LocalFiscalScope scope_;
  std::shared_ptr<LocalBusinessSourceReaders> sources_;
  std::shared_ptr<LocalPrepaidAdjustmentFinalReader> adjusted_;
  std::unique_ptr<SqlLocalFiscalRepository> fiscal_;
  std::unique_ptr<LocalBusinessRepository> business_;
};

// The id of the first shift answered, and the one used for a row whose shift is unnamed or unknown
// here.
constexpr qint64 kServiceShiftId = 501;
constexpr qint64 kCashMethodId = 1;

// The writer of one day's receipts, row by row in journal order, as the sender would work them
// off: each answer needs the ones before it (an order its shift, a payment its order).
class DayReceipts {
 public:
  // Keeps a reference to the file, which must outlive this object.
  DayReceipts(TerminalFile& file, QString staffNo, qint64 restaurantId, qint64 terminalId,
              bool archiveDeliveries, bool answerRefunds, QStringList carriedByTheTerminal)
      : f_(file),
        staffNo_(std::move(staffNo)),
        staff_(staffNo_.toStdString()),
        restaurantId_(restaurantId),
        terminalId_(terminalId),
        archiveDeliveries_(archiveDeliveries),
        answerRefunds_(answerRefunds),
        carriedByTheTerminal_(std::move(carriedByTheTerminal)) {}

  // Returns the status the row ends with; a row left alone returns the one it had. Skipped rows
  // add nothing to the id maps, so a later payment on an order skipped here finds no id.
  QString write(const POSBusinessOperation& row) {
    // Answered before, or behind a refund the terminal carries itself.
    if (row.finalReceiptJson || waiting_) return row.status;
    // Each row is answered under the employee who recorded it, as the service books it.
    const QString staffNo = row.staffNo.isEmpty() ? staffNo_ : row.staffNo;
    // Must come before the readers below run, since they check the row's employee against the one
    // signed in.
    f_.signIn(staffNo);
    staff_ = staffNo.toStdString();
    const QString& type = row.operationType;
    const Json facts = readFiscalJson(row.payloadJson).at("facts");
    if (type == QLatin1String("shift.open") || type == QLatin1String("shift.close"))
      return shift(row, facts);
    if (type == QLatin1String("order.create")) return order(row, facts);
    if (isOriginalOrderMutationType(type)) return mutation(row);
    if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete"))
      return fulfilment(row);
    if (type == QLatin1String("payment.cash")) {
      // The same operation type covers two cases: a final settlement goes through the prepayment
      // synchronization, any other collection through the plain cash one.
      if (facts.value("collection_kind", Json()) == "final_consumption") return settlement(row);
      return cash(row, facts);
    }
    if (type == QLatin1String("refund.cash")) {
      // A refund listed as carried by the terminal stops the answers for it and for all rows after
      // it. With answerRefunds_ off, a refund is merely passed over and the rows behind it are
      // still answered.
      waiting_ = carriedByTheTerminal_.contains(row.operationKey);
      return answerRefunds_ && !waiting_ ? refund(row, facts) : row.status;
    }
    if (type == QLatin1String("fiscal.replace") &&
        !isFiscalTextMember(facts, "source_kind", "cloud_accepted"))
      return replacement(row, facts);
    // A zero balance's application; a rounding has its own receipt, not written here.
    if (type == QLatin1String("prepayment.apply") &&
        !OriginalPrepaymentRoundingApplications::isRoundingApplication(row))
      return settlement(row);
    // Reached by unknown types, by replacements of a cloud_accepted source and by rounding
    // applications. The run ends here, and answerRows() reports the row.
    throw PosStateError(QStringLiteral("No receipt for ") + type);
  }

  // The orders, refunds and sales answered since the last taken, for one hand-over.
  void takeAnswered(TerminalReceipts& result) {
    // Listed by the service's order id, ascending.
    Json orders = Json::array();
    // An empty set still gives a valid empty array, "[]".
    for (const qint64 id : listed_)
      orders.push_back({{"order_id", id}, {"order_no", serviceOrderNo(id)}, {"expected_epoch", 1}});
    result.handoverOrders = QByteArray::fromStdString(orders.dump());
    // The lists are emptied as they are taken, so an answer is handed over once. The id maps are
    // kept, because payments in a later batch may belong to these orders.
    result.refundReceiptReferences = std::exchange(refundReferences_, {});
    result.ingestedSales = std::exchange(ingestedSales_, {});
    listed_.clear();
  }

 private:
  // Pads to nine digits: 801 becomes O000000801. An id may have nine digits at most.
  static std::string serviceOrderNo(qint64 orderId) {
    const std::string digits = std::to_string(orderId);
    return "O" + std::string(9 - digits.size(), '0') + digits;
  }
  // Throws when this object has not answered the order's creation, which ends the run at the
  // payment that names it.
  qint64 orderIdOf(const Json& facts) const {
    return orderIds_.at(fiscalText(facts.at("order_no").get<std::string>()));
  }
  // The service's id of the shift the row names.
  qint64 shiftIdOf(const Json& facts) const {
    // The shift number may be absent or null. With 501 and 502 given out, a row naming the second
    // shift gets 502 and a row without a name gets 501.
    const Json no = facts.value("shift_no", Json());
    if (!no.is_string()) return kServiceShiftId;
    const auto found = shiftIds_.find(fiscalText(no.get<std::string>()));
    return found == shiftIds_.end() ? kServiceShiftId : found->second;
  }
  // Counts up before use, so the first number ends in 1. The counter runs for the life of the
  // object and does not start again with a new batch.
  std::string nextUpload() { return numbered("01J00000000000000000A", ++uploads_); }
  QString nextReference() {
    return QString::fromStdString(numbered("01JAQZ000000000000RC", ++references_));
  }

  // The command and the service's receipt kept on the row with its accepted status.
  QString kept(const POSBusinessOperation& row, const QString& command, const QString& receipt,
               const char* status) {
    // The command goes in before the receipt and status, the order in which a sender would come to
    // have them.
    f_.capture(row.operationKey, command);
    f_.store(row.operationKey, receipt, QString::fromLatin1(status));
    return QString::fromLatin1(status);
  }

  QString shift(const POSBusinessOperation& row, const Json& facts) {
    const OriginalShiftSyncCommand command =
        awaitTask(f_.business().shiftSynchronization().originalShiftCommand(
            f_.scope(), row, restaurantId_, terminalId_));
    // The service numbers each shift it imports.
    const QString no = fiscalText(facts.at("shift_no").get<std::string>());
    // The map's size is read before the insertion. The first shift opened gets 501, its closing
    // finds the same number and keeps 501, and the next shift opened gets 502.
    const qint64 id =
        shiftIds_.try_emplace(no, kServiceShiftId + qint64(shiftIds_.size())).first->second;
    return kept(row, command.canonicalJson(),
                OfflineOriginalShiftReceipt::fromResponse(
                    BusinessJournalFixture::shiftAnswerFor(command, id))
                    .canonicalJson(),
                "shift_imported");
  }

  QString order(const POSBusinessOperation& row, const Json& facts) {
    // The reference comes from the shift's opening, so the shift's row must have been answered
    // before any of its orders.
    const Json reference =
        awaitTask(f_.business().shiftSynchronization().originalShiftOpeningReference(
            f_.scope(),
            fiscalText(facts.at("source_order_snapshot").at("shift_no").get<std::string>())));
    const OriginalOrderSyncCommand command = awaitTask(
        f_.business().orderSynchronization().orderSyncCommand(f_.scope(), row, reference, false));
    f_.capture(row.operationKey, command.canonicalJson());
    // Orders are numbered from 801 in the order they are answered: the third gets 803.
    const qint64 id = 801 + static_cast<qint64>(orderIds_.size());
    orderIds_.emplace(fiscalText(facts.at("order_no").get<std::string>()), id);
    listed_.insert(id);
    const Json source =
        BusinessJournalFixture::orderSourceAnswerFor(command, facts, [id](Json& answer) {
          // The fixture's answer is rewritten with this order's id and number, so that several
          // orders of one day stay distinct.
          answer["order_id"] = id;
          answer["order_no"] = serviceOrderNo(id);
        });
    const QString status = QStringLiteral("source_accepted");
    f_.store(row.operationKey, BusinessJournalFixture::orderAnswerText(command, source, id),
             status);
    return status;
  }

  QString mutation(const POSBusinessOperation& row) {
    const OriginalOrderMutationSyncCommand command =
        awaitTask(f_.business().orderMutationSynchronization().originalOrderMutationSyncCommand(
            f_.scope(), row, restaurantId_, terminalId_));
    return kept(row, command.canonicalJson(),
                OfflineOriginalOrderMutationReceipt::fromResponse(
                    BusinessJournalFixture::mutationAnswerFor(command), row.operationKey)
                    .canonicalJson(),
                "mutation_accepted");
  }

  QString fulfilment(const POSBusinessOperation& row) {
    // Ready and complete share this command and status; the row itself tells the two apart.
    const OriginalFulfillmentSyncCommand command =
        awaitTask(f_.business().fulfillmentSynchronization().fulfillmentSyncCommand(
            f_.scope(), row, restaurantId_, terminalId_));
    return kept(row, command.canonicalJson(),
                OfflineOriginalFulfillmentReceipt::fromResponse(
                    BusinessJournalFixture::fulfillmentAnswerFor(command))
                    .canonicalJson(),
                "fulfillment_accepted");
  }

  // A sale or an advance: its command captured under the service's binding of its order, the
  // invoice stored and ingested.
  QString cash(const POSBusinessOperation& row, const Json& facts) {
    // Binds the local order number to the order id given in order(), which is why the order must
    // be answered first. A cash collection of this kind has no settlement bill.
    const Json binding{{"restaurant_id", restaurantId_},
                       {"terminal_id", terminalId_},
                       {"shift_id", shiftIdOf(facts)},
                       {"payment_method_id", kCashMethodId},
                       {"source_local_no", facts.at("order_no")},
                       {"order_id", orderIdOf(facts)},
                       {"settlement_bill_id", nullptr}};
    // Captures the command on the row by itself, so capture() is not called here.
    awaitTask(f_.business().cashSynchronization().prepareCashSync(
        f_.scope(), appVersion(row), OriginalCashSourceBinding::restore(binding),
        row.operationKey));
    const QString fiscalKey = fiscalText(facts.at("fiscal_operation_key").get<std::string>());
    const QString reference = nextReference();
    const FiscalOriginalIngestedReceipt receipt = BusinessJournalFixture::ingestOriginalOf(
        f_.fiscal(), f_.scope(), fiscalKey, reference.toUtf8().constData(),
        "2025-03-01T10:00:01.000Z", nextUpload());
    const QString status = QStringLiteral("ingested");
    f_.store(row.operationKey, receipt.encoded(), status);
    // The same reference goes to the fiscal record as to the row's receipt, so that both tell of
    // one ingestion.
    f_.ingested(fiscalKey, reference);
    ingestedSales_.append({fiscalKey, receipt.encoded()});
    return status;
  }

  // A final settlement: its command built inside the order's dependency read, its invoice
  // stored and ingested.
  QString settlement(const POSBusinessOperation& row) {
    std::optional<CurrentCashFinalPrepaymentSyncRead> read;
    OriginalCashFinalPrepaymentSynchronization::CashFinalSyncAction keep =
        [&read](const CurrentCashFinalPrepaymentSyncRead* current,
                PosTransaction&) -> QCoro::Task<void> {
      // Copied out, because the command and the application are still used after the read and its
      // transaction have ended.
      read.emplace(*current);
      co_return;
    };
    awaitTask(
        f_.business().cashFinalPrepaymentSynchronization().withCashFinalSyncCommandFromOperation(
            f_.scope(), row, restaurantId_, terminalId_, appVersion(row), keep));
    f_.capture(row.operationKey, read->command.canonicalJson());
    // A settlement that issued no invoice, such as the application of a zero balance, has no
    // record: nothing is stored or ingested, and the row still gets its receipt.
    if (const std::optional<POSFiscalRecord>& record = read->application.fiscalRecord()) {
      f_.stored(record->operationKey, test::kOriginalUploadNo);
      f_.ingested(record->operationKey, QString::fromLatin1(test::kFinalSyncReceiptReference));
    }
    Json answer = test::originalFinalPrepaymentAnswer(
        f_.fiscal(), f_.scope(), read->application, read->command,
        read->command.values().at("order_id").get<qint64>(),
        shiftIdOf(readFiscalJson(row.payloadJson).at("facts")), staff_.c_str());
    // Has to precede fromResponse() below, as the receipt is made from the adjusted answer.
    acceptedAfterItOccurred(answer);
    const QString status = QStringLiteral("ingested");
    f_.store(row.operationKey,
             OfflineOriginalCashFinalPrepaymentReceipt::fromResponse(answer).canonicalJson(),
             status);
    return status;
  }

  // A local replacement: its F3 stored, its command captured and the service's answer accepted
  // as the replacement's sync accepts it, which marks the F3 ingested and its action done.
  QString replacement(const POSBusinessOperation& row, const Json& facts) {
    const QString f3Key =
        fiscalText(facts.at("command").at("replacement_fiscal_operation_key").get<std::string>());
    // One number serves both the F3's storage receipt and the answer, so that they name the same
    // upload.
    const std::string uploadNo = nextUpload();
    f_.stored(f3Key, uploadNo);
    OriginalInvoiceReplacementSynchronization& sync =
        f_.business().invoiceReplacementSynchronization();
    const OriginalInvoiceReplacementSyncCommand command = awaitTask(
        sync.replacementSyncCommand(f_.scope(), row, restaurantId_, terminalId_, appVersion(row)));
    f_.capture(row.operationKey, command.captureJson());
    // The row is read again because its command was captured just above; the argument still holds
    // the state before that.
    Json answer = test::originalReplacementAnswer(f_.fiscal(), f_.scope(), f_.row(row.operationKey),
                                                  command, uploadNo);
    acceptedAfterItOccurred(answer);
    // The acceptance writes to the row itself, so store() is not called and the status returned is
    // read back from the database.
    awaitTask(sync.acceptOriginalInvoiceReplacementSync(
        f_.scope(), command, OfflineOriginalFiscalReplacementReceipt::fromResponse(answer),
        [] { return true; }));
    // Kept for a later refund of this pair, which knows the F3's key but needs the replacement's
    // command key.
    replacements_.emplace(f3Key, row.operationKey);
    return f_.row(row.operationKey).status;
  }

  // A refund: its correction stored (and a pair's negative F3), its command answered with them
  // ingested, and the decision of its confirmed delivery archived when asked.
  QString refund(const POSBusinessOperation& row, const Json& facts) {
    test::OriginalCashRefundUploads uploads;
    const Json correction = facts.value("fiscal_operation_key", Json());
    // A refund without a correction of its own has no text here; its storage now and its ingestion
    // below are then both left out.
    if (correction.is_string())
      f_.stored(fiscalText(correction.get<std::string>()), uploads.correctionUploadNo);
    const Json pair = facts.value("refund_pair", Json());
    Json negative;
    if (pair.is_object()) {
      // Throws when the pair's replacement was not answered by this object, so the replacement's
      // row must come before the refund's.
      uploads.replacementCommandKey = replacements_.at(
          fiscalText(pair.at("replacement_fiscal_operation_key").get<std::string>()));
      negative = pair.at("negative_replacement_fiscal_operation_key");
      if (negative.is_string()) {
        uploads.negativeKey = fiscalText(negative.get<std::string>());
        f_.stored(uploads.negativeKey, uploads.negativeUploadNo);
      }
    }
    const OriginalCashRefundSyncCommand command =
        awaitTask(f_.business().cashRefundSynchronization().cashRefundCommand(
            f_.scope(), row, restaurantId_, terminalId_, appVersion(row)));
    Json answer = test::originalCashRefundAnswer(
        f_.fiscal(), f_.scope(), [this](const QString& key) { return f_.row(key); }, staff_.c_str(),
        command, row.operationKey, uploads);
    // Both adjustments change the answer, so they stand before the receipt is made from it.
    if (facts.contains("consumption_adjustment_refund")) preciseRefund(answer, facts);
    acceptedAfterItOccurred(answer);
    const OfflineOriginalCashRefundReceipt receipt =
        OfflineOriginalCashRefundReceipt::fromResponse(answer);
    f_.capture(row.operationKey, command.canonicalJson());
    const QString status = QStringLiteral("ingested");
    f_.store(row.operationKey, receipt.canonicalJson(), status);
    if (correction.is_string())
      f_.ingested(fiscalText(correction.get<std::string>()),
                  QStringLiteral("01JAQZ0000000000000000RC05"));
    if (negative.is_string())
      f_.ingested(uploads.negativeKey, QStringLiteral("01JAQZ0000000000000000RC06"));
    // Taken from the finished receipt, so that the list for the hand-over and the archived
    // delivery carry the reference kept on the row.
    const QString reference =
        fiscalText(receipt.values().at("receipt_reference").get<std::string>());
    refundReferences_.append({row.operationKey, reference});
    if (archiveDeliveries_)
      test::storeCashDeliveryArchive(f_.database(), f_.scope(), row.operationKey, reference);
    return status;
  }

  // The service accepts a row after it occurred: a terminal on the real clock is later than the
  // answers' fixed moment.
  static void acceptedAfterItOccurred(Json& answer) {
    const auto instant = [&answer](const char* key) {
      return QDateTime::fromString(QString::fromStdString(answer.at(key).get<std::string>()),
                                   Qt::ISODateWithMs);
    };
    // With the acceptance fixed at 10:00:01 and the row at 12:00:00 the same day, the acceptance
    // moves to 12:01:00. Equal times move too; a row that occurred earlier, or whose time cannot
    // be read, leaves the answer alone.
    const QDateTime occurred = instant("occurred_at_utc");
    if (occurred.isValid() && occurred >= instant("accepted_at_utc"))
      answer["accepted_at_utc"] = occurred.addSecs(60).toUTC().toString(Qt::ISODate).toStdString();
  }

  // A reduction's refund leg is booked against the adjustment that names it, at its index.
  static void preciseRefund(Json& answer, const Json& facts) {
    // The contract name and the added block belong together. Each member is read with at(), so
    // facts that lack one end the run.
    answer["contract"] = "offline-original-prepaid-consumption-adjustment-refund.v1";
    answer["consumption_adjustment_refund"] =
        Json{{"version", 1},
             {"adjustment_operation_key", facts.at("adjustment_operation_key")},
             {"adjustment_source_fingerprint", facts.at("adjustment_source_fingerprint")},
             {"intent_payload_sha256", facts.at("intent_payload_sha256")},
             {"source_content_sha256", facts.at("source_content_sha256")},
             {"refund_index", facts.at("refund_index")}};
  }

  // The version of the terminal that wrote the row.
  static QString appVersion(const POSBusinessOperation& row) {
    const Json payload = readFiscalJson(row.payloadJson);
    // A payload without a version as text counts as 1.0.0.
    const Json version = payload.value("app_version", Json());
    return version.is_string() ? fiscalText(version.get<std::string>()) : QStringLiteral("1.0.0");
  }

  TerminalFile& f_;
  QString staffNo_;
  std::string staff_;
  qint64 restaurantId_;
  qint64 terminalId_;
  bool archiveDeliveries_;
  bool answerRefunds_;
  QStringList carriedByTheTerminal_;
  // Once true it stays true: write() returns before the line that could set it again.
  bool waiting_ = false;
  QList<QPair<QString, QString>> refundReferences_;
  QList<QPair<QString, QString>> ingestedSales_;
  // By the local order number. Unlike listed_, it lasts for the whole life of the object.
  std::map<QString, qint64> orderIds_;
  std::set<qint64> listed_;  // the orders answered since the last taken
  std::map<QString, qint64> shiftIds_;
  std::map<QString, QString> replacements_;  // each local F3's replacement command, by its key
  int uploads_ = 0;
  int references_ = 0;
};

// Every queued original sync action due, claimed as the sender claims what it sends.
QList<POSLocalQueueTask> claimAll(POSLocalDatabase& database) {
  // Ends at the first empty batch, so it relies on a claimed action not being handed out as due
  // again by the next call.
  SqlPOSLocalQueueRepository queue(database);
  QList<POSLocalQueueTask> claimed;
  // A claim takes a batch at most; a long day queues more.
  for (QList<POSLocalQueueTask> batch;
       !(batch = awaitTask(
             queue.claimDue(1000, QDateTime::currentDateTimeUtc(), POSLocalQueueType::syncAction)))
            .isEmpty();)
    claimed += batch;
  return claimed;
}
// The claimed actions marked done, as the queue marks a sent one; an action its answer's
// acceptance ended keeps that end.
void markSent(POSLocalDatabase& database, const QList<POSLocalQueueTask>& claimed) {
  SqlPOSLocalQueueRepository queue(database);
  for (const POSLocalQueueTask& task : claimed) awaitTask(queue.markSucceeded(task.id));
}

// The rows after `sequence` answered in order, the actions they queued marked sent; a failure
// names the row it met.
void answerRows(TerminalFile& file, DayReceipts& day, qint64& sequence, TerminalReceipts& result) {
  // `sequence` moves on after each row, so after a failure it stands at the last row that went
  // through and a later call starts with the one that failed. A failure also skips the marking and
  // the take-over at the end: answers already given stay collected in `day` for the next run that
  // succeeds.
  QString at;
  QString payload;  // of the row being answered, for a failure
  try {
    // Claimed first, as the sender holds an action while its answer is accepted.
    QList<POSLocalQueueTask> claimed = claimAll(file.database());
    for (const POSBusinessOperation& row : file.journal(sequence)) {
      at = QStringLiteral("%1 %2").arg(row.operationSequence).arg(row.operationType);
      payload = row.payloadJson;
      // Reads like "12 payment.cash ingested". Rows passed over are listed too, with the status
      // they already had.
      result.written << at + u' ' + day.write(row);
      sequence = row.operationSequence;
    }
    // Cleared so that a failure while marking the queue is not blamed on the last row answered.
    at.clear();
    payload.clear();
    claimed += claimAll(file.database());  // the actions the answers queued
    markSent(file.database(), claimed);
    day.takeAnswered(result);
  } catch (const PosError& e) {
    // Names the row, the error's type and message, and then the row's payload on a line of its
    // own.
    result.failure = at + QStringLiteral(": ") + e.typeName() + QStringLiteral(": ") + e.message() +
                     u'\n' + payload;
  } catch (const std::exception& e) {
    result.failure = at + QStringLiteral(": ") + QString::fromUtf8(e.what()) + u'\n' + payload;
  }
}

// `work` over the stopped terminal's file and its core as it left them, the clock kept after;
// a failure's text in `failure`.
void overTerminalFile(const QString& databasePath, const QString& doublesPath,
                      const QString& staffNo, QString& failure,
                      const std::function<void(TerminalFile&)>& work) {
  // The core is made outside the try block, so that its clock is at hand for keepClock() whatever
  // happens inside.
  const std::shared_ptr<test::FiscalCoreDouble> core = restoredCore(doublesPath);
  try {
    // Owned, so the database closes when the block ends, before the clock is written back.
    TerminalFile file(std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(databasePath)),
                      core, staffNo, true);
    work(file);
  } catch (const PosError& e) {
    failure = e.typeName() + QStringLiteral(": ") + e.message();
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // Runs after a failure as well, since the work may already have used times that the terminal
  // must not see again.
  keepClock(doublesPath, *core);
}

}  // namespace

TerminalReceipts writeTerminalReceipts(const QString& databasePath, const QString& doublesPath,
                                       const QString& staffNo, qint64 restaurantId,
                                       qint64 terminalId, bool archiveDeliveries,
                                       bool answerRefunds,
                                       const QStringList& carriedByTheTerminal) {
  TerminalReceipts result;
  // A row's failure is caught and written by answerRows(); the same text receives what goes wrong
  // while the file is opened and composed.
  overTerminalFile(databasePath, doublesPath, staffNo, result.failure, [&](TerminalFile& file) {
    DayReceipts day(file, staffNo, restaurantId, terminalId, archiveDeliveries, answerRefunds,
                    carriedByTheTerminal);
    // From the journal's start. Rows that already have a receipt are passed over by
    // DayReceipts::write().
    qint64 sequence = 0;
    answerRows(file, day, sequence, result);
  });
  return result;
}

// Archives deliveries, answers all refunds and leaves none to the terminal, so no refund makes
// this writer wait. The database stays open when it goes, as it belongs to the caller.
struct TerminalReceiptWriter::State {
  State(std::shared_ptr<POSLocalDatabase> database, std::shared_ptr<test::FiscalCoreDouble> core,
        const QString& staffNo, qint64 restaurantId, qint64 terminalId)
      : file(std::move(database), std::move(core), staffNo, false),
        day(file, staffNo, restaurantId, terminalId, true, true, {}) {}
  // Must be declared before `day`, which is built with a reference to it and must be destroyed
  // first.
  TerminalFile file;
  DayReceipts day;
  qint64 sequence = 0;  // the last row answered
};

TerminalReceiptWriter::TerminalReceiptWriter(std::shared_ptr<POSLocalDatabase> database,
                                             std::shared_ptr<test::FiscalCoreDouble> core,
                                             const QString& staffNo, qint64 restaurantId,
                                             qint64 terminalId)
    : state_(std::make_unique<State>(std::move(database), std::move(core), staffNo, restaurantId,
                                     terminalId)) {}

// Defined here, where State is a complete type that can be destroyed.
TerminalReceiptWriter::~TerminalReceiptWriter() = default;

// Answers the rows added since the last call. Ids carry over between calls: a shift opened in one
// batch and closed in the next keeps its 501.
TerminalReceipts TerminalReceiptWriter::write() {
  TerminalReceipts result;
  answerRows(state_->file, state_->day, state_->sequence, result);
  return result;
}

// Audits the chain of the file's single installation through the same repositories the receipts
// use. A broken chain that makes the audit throw shows as text in `failure`, and `records` then
// keeps its initial value, so `failure` is to be read first.
TerminalChainAudit auditTerminalChain(const QString& databasePath, const QString& doublesPath,
                                      const QString& staffNo) {
  TerminalChainAudit result;
  overTerminalFile(databasePath, doublesPath, staffNo, result.failure, [&](TerminalFile& file) {
    result.records =
        awaitTask(file.fiscal().chain().audit(file.scope(), file.installation(), nullptr));
  });
  return result;
}

}  // namespace pos::road
