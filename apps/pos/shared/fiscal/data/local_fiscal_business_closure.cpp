// The guards that keep business writes out of a sealed or frozen authority: the installation's
// business head proven against the journal, every seal of the scope resolved by the service's
// two receipts, and every original business row reconciled with the journal before a seal.
// They read inside the caller's transaction and write nothing.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ClosureArgs = std::vector<PosSqlValue>;

// The limit handed to the canonical reader for a stored seal receipt; the return receipt has its
// own, larger one below.
constexpr qint64 kClosureSealReceiptBudget = 8192;
constexpr qint64 kClosureReturnReceiptBudget = 65536;

// Does not return, so a guard can go on after its check and read the optional or iterator it has
// just proven.
[[noreturn]] void failClosure(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// Reads the cell only when it holds an integer; NULL, text and real values give no value rather
// than a converted one, so a sequence stored as the text "3" never counts as 3.
std::optional<qint64> closureCellInteger(const PosResultRow& row, int index) {
  const auto* number = std::get_if<qint64>(&row.at(index));
  if (number == nullptr) return std::nullopt;
  return *number;
}

std::optional<QString> closureCellText(const PosResultRow& row, int index) {
  const auto* text = std::get_if<QString>(&row.at(index));
  if (text == nullptr) return std::nullopt;
  return *text;
}

// The business journal of a scope as far as its head needs it.
struct ClosureJournalShape {
  std::optional<qint64> rowCount;
  std::optional<qint64> firstSequence;
  std::optional<qint64> lastSequence;
  // Kept apart from the key: a row may stand at the head sequence and still have a key cell that
  // is not text. Both cases fail the proof.
  bool headFound = false;
  std::optional<QString> headKey;
};

// One sealed authorization row of a scope.
struct ClosureSealRow {
  QString authorizationNo;
  QString sealJson;
  // Each receipt is empty until it is stored, and its absence has a meaning of its own: the
  // closure is still open. An empty text would count as present and go on to the canonical check.
  std::optional<QString> sealReceiptJson;
  std::optional<QString> returnReceiptJson;
};

// The sealed authorization rows of the scope, in storage order.
QCoro::Task<std::vector<ClosureSealRow>> closureSealRows(POSLocalDatabase& database,
                                                         PosTransaction* transaction,
                                                         QString scopeKey) {
  // The step owns a copy of the scope key, so it does not lean on the coroutine's parameter while
  // fiscalDataRun holds it.
  std::function<std::vector<ClosureSealRow>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) {
        std::vector<ClosureSealRow> sealed;
        for (const PosResultRow& row :
             c.select(QStringLiteral("SELECT authorization_no, business_seal_json, "
                                     "business_seal_receipt_json, inventory_return_receipt_json "
                                     "FROM pos_fiscal_authorization_requests WHERE scope_key = ? "
                                     "AND business_seal_json IS NOT NULL ORDER BY id"),
                      ClosureArgs{scopeKey})) {
          // The number and the seal fall back to an empty text, whereas the two receipts keep the
          // difference between absent and present that the guards below test.
          sealed.push_back({closureCellText(row, 0).value_or(QString()),
                            closureCellText(row, 1).value_or(QString()), closureCellText(row, 2),
                            closureCellText(row, 3)});
        }
        return sealed;
      };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<ClosureSealRow> rows = co_await reading;
  co_return rows;
}

// Only the verdict counts here; the decoded object is dropped, and the receipt is read again from
// its text by fromStored.
bool isCanonicalClosureReceipt(const QString& stored, qint64 budget) {
  nlohmann::ordered_json decoded;
  return readCanonicalFiscalObject(fiscalUtf8(stored), budget, decoded);
}

}  // namespace

// Proves that the head written on the installation row and the business journal tell the same
// story, then returns that row. It runs before the seals are looked at, so a write is never judged
// on a journal with a gap or a lost end.
QCoro::Task<POSFiscalInstallation> SqlLocalFiscalRepository::knownBusinessHead(
    LocalFiscalScope scope, PosTransaction* transaction) {
  auto finding = installation(scope, transaction);
  const POSFiscalInstallation row = co_await finding;
  const qint64 head = row.lastBusinessOperationSequence;
  // An unverified head is refused before the journal is read. The range check keeps the sequence a
  // whole number from zero up to the largest safe integer, so zero can stand for an empty journal
  // below.
  if (!row.businessHeadVerified || head < 0 || head > kFiscalMaxSafeInteger) {
    failClosure("Historical business journal requires controlled recovery");
  }
  const QString scopeKey = scope.scopeKey();
  std::function<ClosureJournalShape(PosSqlConnection&)> step = [scopeKey,
                                                                head](PosSqlConnection& c) {
    ClosureJournalShape shape;
    // An aggregate without GROUP BY returns one row even for an empty scope, which is why front()
    // may be read unchecked. MIN and MAX are then NULL and give no value; only the count is used
    // in that case.
    const auto counted = c.select(
        QStringLiteral("SELECT COUNT(*) AS row_count, MIN(operation_sequence) AS first_sequence, "
                       "MAX(operation_sequence) AS last_sequence FROM pos_business_operations "
                       "WHERE scope_key=?"),
        ClosureArgs{scopeKey});
    shape.rowCount = closureCellInteger(counted.front(), 0);
    shape.firstSequence = closureCellInteger(counted.front(), 1);
    shape.lastSequence = closureCellInteger(counted.front(), 2);
    // Sequences start at 1, so a head of 0 has no row to look up.
    if (head > 0) {
      const auto at = c.select(QStringLiteral("SELECT operation_key FROM pos_business_operations "
                                              "WHERE scope_key = ? AND operation_sequence = ?"),
                               ClosureArgs{scopeKey, head});
      shape.headFound = !at.empty();
      if (shape.headFound) shape.headKey = closureCellText(at.front(), 0);
    }
    return shape;
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const ClosureJournalShape journal = co_await reading;
  if (head > 0) {
    // With no sequence repeated, a count equal to the head, a first of 1 and a last equal to the
    // head leave no gap. For head 3 the rows 1, 2, 3 pass, while 1 and 3 give a count of 2 and
    // fail. An empty optional is unequal to any number, so an unreadable cell fails as well.
    if (journal.rowCount != head || journal.firstSequence != 1 || journal.lastSequence != head ||
        !journal.headFound || !journal.headKey || journal.headKey != row.lastBusinessOperationKey) {
      failClosure("Original business journal head requires recovery");
    }
  } else if (journal.rowCount != 0 || row.lastBusinessOperationKey) {
    // A head of 0 must come with no rows and no key. A single row, or a key left on the
    // installation, means that the head was reset or never advanced with the journal.
    failClosure("Known empty business journal lost its original head");
  }
  POSFiscalInstallation proven = row;
  co_return proven;
}

// Goes through the sealed rows of the scope and throws at the first one whose closure is not
// complete. A scope without seals passes.
QCoro::Task<void> SqlLocalFiscalRepository::requireResolvedBusinessSeals(
    LocalFiscalScope scope, PosTransaction* transaction) {
  auto reading = closureSealRows(*database_, transaction, scope.scopeKey());
  const std::vector<ClosureSealRow> rows = co_await reading;
  for (const ClosureSealRow& row : rows) {
    // The seal is restored before its receipts are looked at, because both receipts are compared
    // with the restored command and not with the raw text.
    const OfflineBusinessSealCommand seal =
        OfflineBusinessSealCommand::restore(scope, row.authorizationNo, row.sealJson);
    if (!row.sealReceiptJson || !row.returnReceiptJson) {
      failClosure("Original business closure is not reconciled");
    }
    // Presence comes first, since these lines read both optionals. A receipt that is there but no
    // longer canonical is a format error, kept apart from the state error of a closure still
    // waiting for its receipts.
    if (!isCanonicalClosureReceipt(*row.sealReceiptJson, kClosureSealReceiptBudget) ||
        !isCanonicalClosureReceipt(*row.returnReceiptJson, kClosureReturnReceiptBudget)) {
      throw PosFormatError(QStringLiteral("Original closure receipt was changed"));
    }
    // The flag tells the two kinds apart: false reads the seal receipt, true the inventory return
    // receipt. Each must belong to this very seal, so a canonical receipt of another authorization
    // does not resolve it.
    OfflineBusinessSealReceipt::fromStored(*row.sealReceiptJson, false).requireOriginal(seal);
    OfflineBusinessSealReceipt::fromStored(*row.returnReceiptJson, true).requireOriginal(seal);
  }
}

// The guard of a business write under one authorization. The handover gate, the journal head, the
// seals and their receipts are checked in that order, and the first failure stops the write. Pass
// the transaction of the write itself, so that what is proven here is read in the same transaction
// as the write.
QCoro::Task<void> SqlLocalFiscalRepository::requireUnsealedBusinessAuthority(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  auto freezing = handover_->requireWrite(scope, authorizationNo, transaction);
  co_await freezing;
  auto proving = knownBusinessHead(scope, transaction);
  co_await proving;
  auto reading = closureSealRows(*database_, transaction, scope.scopeKey());
  const std::vector<ClosureSealRow> rows = co_await reading;
  for (const ClosureSealRow& row : rows) {
    // A stored seal that no longer validates stops every write here.
    OfflineBusinessSealCommand::restore(scope, row.authorizationNo, row.sealJson);
    // A seal on this authorization closes it for good, even with both receipts stored. A seal on
    // another authorization blocks only while its return receipt is missing: with A sealed and
    // returned, a write under B may go on, but one under A may not.
    if (row.authorizationNo == authorizationNo || !row.returnReceiptJson) {
      failClosure("Original business authority is durably sealed");
    }
  }
  // The loop above looks at the return receipt only for its presence. This pass also demands the
  // seal receipt and matches both with their seals.
  auto resolving = requireResolvedBusinessSeals(scope, transaction);
  co_await resolving;
}

}  // namespace pos

// ---- Original business source reconciliation ----

namespace pos {
namespace {

using SourceJson = nlohmann::ordered_json;

[[noreturn]] void failSources(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// The columns of a fiscal record the reconciliation compares.
struct SourceFiscalRecord {
  QString sourceFactReference;
  QString operation;
};

// One journal operation with its decoded facts.
struct SourceOperation {
  POSBusinessOperation row;
  // The "facts" object of the payload, decoded once, so that the checks do not parse the payload
  // again.
  SourceJson facts;
};

// Every source table of the scope, read once and keyed by its number.
struct OriginalSourceTables {
  QHash<QString, POSBusinessShift> shifts;
  QHash<QString, POSBusinessOrder> orders;
  QHash<QString, POSBusinessBill> bills;
  QHash<QString, POSBusinessPayment> payments;
  QHash<QString, POSBusinessCashEvent> cashEvents;
  QHash<QString, POSBusinessRefund> refunds;
  std::vector<POSFiscalReplacement> replacements;
  std::vector<POSFiscalCloudReplacementCommand> cloudCommands;  // "issued" only
  QHash<QString, SourceFiscalRecord> fiscalRecords;             // by operation key
  std::vector<POSBusinessOperation> operations;                 // storage order
};

template <class Row, class Key>
QHash<QString, Row> sourcesKeyedBy(std::vector<Row> rows, Key key) {
  QHash<QString, Row> keyed;
  keyed.reserve(static_cast<qsizetype>(rows.size()));
  for (Row& row : rows) {
    // The number has to be taken before the next line moves the row away.
    const QString number = key(row);
    keyed.insert(number, std::move(row));
  }
  return keyed;
}

// Reads every table in one step on one connection, so rows from different tables can be compared
// with each other. The numbers that become keys here are the ones the facts of an operation name.
OriginalSourceTables readOriginalSourceTables(PosSqlConnection& c, const QString& scopeKey) {
  const std::vector<PosSqlValue> args{scopeKey};
  const QString byScope = QStringLiteral("WHERE scope_key = ? ORDER BY rowid");
  OriginalSourceTables t;
  t.shifts = sourcesKeyedBy(c.selectRows<POSBusinessShift>(byScope, args),
                            [](const POSBusinessShift& r) { return r.shiftNo; });
  t.orders = sourcesKeyedBy(c.selectRows<POSBusinessOrder>(byScope, args),
                            [](const POSBusinessOrder& r) { return r.orderNo; });
  t.bills = sourcesKeyedBy(c.selectRows<POSBusinessBill>(byScope, args),
                           [](const POSBusinessBill& r) { return r.billNo; });
  t.payments = sourcesKeyedBy(c.selectRows<POSBusinessPayment>(byScope, args),
                              [](const POSBusinessPayment& r) { return r.paymentNo; });
  t.cashEvents = sourcesKeyedBy(c.selectRows<POSBusinessCashEvent>(byScope, args),
                                [](const POSBusinessCashEvent& r) { return r.eventNo; });
  t.refunds = sourcesKeyedBy(c.selectRows<POSBusinessRefund>(byScope, args),
                             [](const POSBusinessRefund& r) { return r.refundNo; });
  t.replacements = c.selectRows<POSFiscalReplacement>(byScope, args);
  // A command in another state is left out on purpose of the count: with one command issued and
  // one not, the prefix must hold exactly one cloud replacement, and an operation that names the
  // other command finds nothing.
  t.cloudCommands = c.selectRows<POSFiscalCloudReplacementCommand>(
      QStringLiteral("WHERE scope_key = ? AND state = 'issued' ORDER BY rowid"), args);
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT operation_key, source_fact_reference, operation FROM "
                               "pos_fiscal_records WHERE scope_key = ?"),
                args)) {
    t.fiscalRecords.insert(
        closureCellText(row, 0).value_or(QString()),
        {closureCellText(row, 1).value_or(QString()), closureCellText(row, 2).value_or(QString())});
  }
  t.operations = c.selectRows<POSBusinessOperation>(byScope, args);
  return t;
}

// Gives no value for a missing member, a null and any other type alike. Callers that then use an
// empty text as a lookup number end at a failed lookup, unless a row with an empty number exists.
std::optional<QString> sourceText(const SourceJson& facts, const char* key) {
  const SourceJson value = fiscalMemberOrNull(facts, key);
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

bool sourceTextIs(const SourceJson& facts, const char* key, const QString& expected) {
  const std::optional<QString> value = sourceText(facts, key);
  return value && *value == expected;
}

// A missing member or one that is not a strict integer is a mismatch, never zero.
bool sourceIntegerIs(const SourceJson& facts, const char* key, qint64 expected) {
  const std::optional<qint64> value = fiscalStrictInteger(fiscalMemberOrNull(facts, key));
  return value && *value == expected;
}

// A column without a value matches nothing, not even a missing or null member. A closing therefore
// fails when the shift row lacks its counted cash, even if the facts lack it too.
bool sourceIntegerIs(const SourceJson& facts, const char* key,
                     const std::optional<qint64>& expected) {
  return expected && sourceIntegerIs(facts, key, *expected);
}

// Equal size plus the presence of each listed key rules out extra members, provided that the list
// names no key twice. Adding a member to the facts of an operation means extending its list here.
bool hasExactlySourceKeys(const SourceJson& facts, std::initializer_list<const char*> keys) {
  if (!facts.is_object() || facts.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!facts.contains(key)) return false;
  }
  return true;
}

// Adds to a mark; false when the element was already there.
bool addSourceMark(QSet<QString>& mark, const QString& element) {
  if (mark.contains(element)) return false;
  mark.insert(element);
  return true;
}

SourceJson decodeSourceFacts(const POSBusinessOperation& row) {
  const SourceJson body = readFiscalJson(row.payloadJson);
  SourceJson facts = fiscalMemberOrNull(body, "facts");
  if (!facts.is_object()) failSources("Original business request source was changed");
  return facts;
}

// What the reconciliation keeps of an order's replayed content.
struct SourceOrderContent {
  // The operations that the replay has covered; a mutation not yet covered is searched for in this
  // list.
  std::vector<POSBusinessOperation> mutations;
  bool cancelled = false;
  SourceJson draft;
};

// The marks collected while the operations are checked.
struct OriginalSourceMarks {
  // Most marks are sets of numbers found in their table first, which lets the completeness check
  // compare sizes instead of going through the rows again.
  QSet<QString> openedShifts;
  QSet<QString> closedShifts;
  QSet<QString> createdOrders;
  QSet<QString> createdBills;
  QSet<QString> seenPayments;
  QSet<QString> seenRefunds;
  QSet<QString> localReplacements;
  QSet<QString> cloudReplacements;
  QSet<QString> coveredMutations;
  QSet<QString> cancelledOrders;
  // How a bill was collected. The balance check picks its rule from these three sets: a final bill
  // needs an advance as well, and an ordinary collection excludes both others.
  QSet<QString> advanceBills;
  QSet<QString> ordinaryBills;
  QSet<QString> finalBills;
  QSet<QString> completedOrders;
};

// The anchors searched in memory: operations by key, the mutation and fulfilment operations by
// the creation they name.
struct OriginalSourceIndex {
  // Values are positions in the operations vector, so that vector must not be reordered, shortened
  // or extended while the index is in use.
  QHash<QString, qsizetype> byKey;
  QSet<QString> mutatedCreations;
  QHash<QString, int> readiesOf;
  QHash<QString, int> completionsOf;
};

// One pass before the checks, so an operation can be tested against the whole journal and not only
// against what came before it.
OriginalSourceIndex indexSourceOperations(const std::vector<SourceOperation>& operations) {
  OriginalSourceIndex index;
  index.byKey.reserve(static_cast<qsizetype>(operations.size()));
  for (qsizetype i = 0; i < static_cast<qsizetype>(operations.size()); ++i) {
    const SourceOperation& op = operations[static_cast<size_t>(i)];
    index.byKey.insert(op.row.operationKey, i);
    const std::optional<QString> source = sourceText(op.facts, "source_order_operation_key");
    if (!source) continue;
    if (isOriginalOrderMutationType(op.row.operationType)) index.mutatedCreations.insert(*source);
    // Counts rather than marks: two ready operations that name creation A give 2, and the first of
    // them already fails in requireFulfillment.
    if (op.row.operationType == QLatin1String("order.ready")) ++index.readiesOf[*source];
    if (op.row.operationType == QLatin1String("order.complete")) ++index.completionsOf[*source];
  }
  return index;
}

// The "fiscal_draft_json" of an order created without mutations.
QString creationDraftText(const SourceJson& facts) {
  // These three members are written even when they are null, while the two snapshots below appear
  // only when they have a value. The result is compared as text with the stored draft, so a null
  // snapshot written here would make an unchanged order differ.
  SourceJson draft{{"facts", fiscalMemberOrNull(facts, "facts")},
                   {"tax_summaries", fiscalMemberOrNull(facts, "tax_summaries")},
                   {"invoice_snapshot", fiscalMemberOrNull(facts, "invoice_snapshot")}};
  for (const char* key : {"tax_rule_snapshot", "source_order_snapshot"}) {
    const SourceJson value = fiscalMemberOrNull(facts, key);
    if (!value.is_null()) draft[key] = value;
  }
  return fiscalCanonicalJson(draft, 98304);
}

// The instant of a cash collection in milliseconds.
std::optional<qint64> cashCollectionMillis(const SourceOperation& op, bool finalConsumption) {
  // An ordinary or advance collection happened when its operation did. A final consumption carries
  // the time of the cash in its tender, which may differ from the time of the operation.
  if (!finalConsumption) return op.row.occurredAtMillis;
  const std::optional<QString> text =
      sourceText(fiscalMemberOrNull(op.facts, "cash_tender"), "confirmed_at_utc");
  if (!text) return std::nullopt;
  const std::optional<FiscalInstant> at = readFiscalZonedInstant(*text);
  if (!at) return std::nullopt;
  const qint64 micros = at->microsecondsSinceEpoch();
  // Rounds down on both sides of the epoch: 1500 microseconds give 1, and -1500 give -((1500 +
  // 999) / 1000) = -2, where plain division would give -1.
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// Matches one collection with its payment row, its drawer event and its fiscal record, then marks
// how the bill was collected. The verified payment comes from the source reader and has to be the
// one that the facts name.
void requireCashCollection(const SourceOperation& op, const OriginalSourceTables& t,
                           const POSBusinessPayment& verified, OriginalSourceMarks& marks) {
  const SourceJson& facts = op.facts;
  const bool finalConsumption = isFiscalTextMember(facts, "collection_kind", "final_consumption");
  // The tip, the tendered cash and the change sit in "cash_tender" for a final consumption and
  // directly in the facts otherwise; the amount is read from the facts in both cases.
  const SourceJson tender = finalConsumption ? fiscalMemberOrNull(facts, "cash_tender") : facts;
  const QString paymentNo = sourceText(facts, "payment_no").value_or(QString());
  const auto payment = t.payments.constFind(paymentNo);
  // A payment and its drawer event share one number, so the payment number also finds the event.
  const auto event = t.cashEvents.constFind(paymentNo);
  const std::optional<qint64> instant = cashCollectionMillis(op, finalConsumption);
  // The missing rows are tested first because everything after them reads through the iterators.
  // The cash has to add up too: an amount of 2000 with a tip of 150 fits 2200 tendered and 50
  // change, and the drawer event must then hold 2150. A payment number already seen is a second
  // operation for the same payment.
  const auto differs = [&] {
    if (payment == t.payments.cend() || event == t.cashEvents.cend()) return true;
    const POSBusinessPayment& p = *payment;
    const POSBusinessCashEvent& e = *event;
    return verified.paymentNo != p.paymentNo || marks.seenPayments.contains(paymentNo) ||
           p.staffNo != op.row.staffNo || p.requestFingerprint != op.row.requestFingerprint ||
           !sourceTextIs(facts, "order_no", p.orderNo) ||
           !sourceTextIs(facts, "bill_no", p.billNo) ||
           !sourceTextIs(facts, "shift_no", p.shiftNo) ||
           !sourceTextIs(facts, "fiscal_operation_key", p.fiscalOperationKey) ||
           !sourceIntegerIs(facts, "amount_minor", p.amountMinor) ||
           !sourceIntegerIs(tender, "tip_minor", p.tipMinor) ||
           !sourceIntegerIs(tender, "tendered_minor", p.tenderedMinor) ||
           !sourceIntegerIs(tender, "change_minor", p.changeMinor) ||
           p.currency != QLatin1String("EUR") || instant != p.occurredAtMillis ||
           p.amountMinor + p.tipMinor != p.tenderedMinor - p.changeMinor ||
           e.paymentNo != p.paymentNo || e.staffNo != p.staffNo || e.shiftNo != p.shiftNo ||
           e.currency != p.currency || e.amountMinor != p.amountMinor + p.tipMinor ||
           e.occurredAtMillis != p.occurredAtMillis;
  };
  if (differs()) failSources("Original cash payment and drawer sources differ");
  marks.seenPayments.insert(paymentNo);
  // The payment row is known to exist from here on. Its fiscal record must be an issue that points
  // back to this payment, so a record of another payment or of another kind does not count.
  const auto record = t.fiscalRecords.constFind(payment->fiscalOperationKey);
  if (record == t.fiscalRecords.cend() || record->sourceFactReference != paymentNo ||
      record->operation != QLatin1String("issue")) {
    failSources("Original cash fiscal source is missing");
  }
  if (finalConsumption) {
    // Final bills are also marked by the two prepayment applications, so a bill can be finished
    // once across all three ways. Advances may repeat: inserting the same bill again changes
    // nothing.
    if (!addSourceMark(marks.finalBills, payment->billNo)) {
      failSources("Duplicate final consumption in the complete prefix");
    }
  } else if (isFiscalTextMember(facts, "collection_kind", "advance_payment")) {
    marks.advanceBills.insert(payment->billNo);
  } else {
    marks.ordinaryBills.insert(payment->billNo);
  }
}

// The shift must exist before it is marked, since the order of the conditions decides what enters
// the set. A second opening of the same shift fails at the mark.
void requireShiftOpening(const SourceOperation& op, const OriginalSourceTables& t,
                         OriginalSourceMarks& marks) {
  const QString shiftNo = sourceText(op.facts, "shift_no").value_or(QString());
  const auto shift = t.shifts.constFind(shiftNo);
  if (shift == t.shifts.cend() || !addSourceMark(marks.openedShifts, shiftNo) ||
      shift->staffNo != op.row.staffNo ||
      !sourceIntegerIs(op.facts, "opening_float_minor", shift->openingFloatMinor) ||
      shift->openedAtMillis != op.row.occurredAtMillis ||
      !isFiscalTextMember(op.facts, "currency", "EUR")) {
    failSources("Original shift opening source differs");
  }
}

// The row must be closed at the instant of the operation and hold the same three amounts. Whether
// those amounts agree with the drawer is left to requireSourceBalances.
void requireShiftClosing(const SourceOperation& op, const OriginalSourceTables& t,
                         OriginalSourceMarks& marks) {
  const QString shiftNo = sourceText(op.facts, "shift_no").value_or(QString());
  const auto shift = t.shifts.constFind(shiftNo);
  if (shift == t.shifts.cend() || !addSourceMark(marks.closedShifts, shiftNo) ||
      shift->status != QLatin1String("closed") ||
      shift->closedAtMillis != op.row.occurredAtMillis ||
      !sourceIntegerIs(op.facts, "counted_cash_minor", shift->countedCashMinor) ||
      !sourceIntegerIs(op.facts, "expected_cash_minor", shift->expectedCashMinor) ||
      !sourceIntegerIs(op.facts, "difference_minor", shift->differenceMinor) ||
      !isFiscalTextMember(op.facts, "currency", "EUR")) {
    failSources("Original shift closing source differs");
  }
}

// The content is given only for an order with later mutations. The order row then shows the state
// after them, so it is held against the replayed draft and not against the creation alone.
void requireOrderCreation(const SourceOperation& op, const OriginalSourceTables& t,
                          const std::optional<SourceOrderContent>& content,
                          OriginalSourceMarks& marks) {
  const QString orderNo = sourceText(op.facts, "order_no").value_or(QString());
  const QString billNo = sourceText(op.facts, "bill_no").value_or(QString());
  const auto order = t.orders.constFind(orderNo);
  const auto bill = t.bills.constFind(billNo);
  const auto differs = [] { failSources("Original order and bill sources differ"); };
  if (order == t.orders.cend() || bill == t.bills.cend() ||
      !addSourceMark(marks.createdOrders, orderNo) || !addSourceMark(marks.createdBills, billNo) ||
      order->staffNo != op.row.staffNo || !sourceTextIs(op.facts, "order_type", order->orderType) ||
      !sourceTextIs(op.facts, "rule_snapshot_reference", order->ruleSnapshotReference) ||
      order->createdAtMillis != op.row.occurredAtMillis) {
    differs();
  }
  // Without mutations nothing may have touched the draft, so the stored text has to equal the one
  // rebuilt from the creation.
  if (!content && order->fiscalDraftJson != creationDraftText(op.facts)) differs();
  const SourceJson signedFacts = fiscalMemberOrNull(op.facts, "facts");
  // Takes an amount from the replayed draft when it has that member and from the signed facts of
  // the creation otherwise. An order created at 3000 and changed to 2500 is thus expected to hold
  // 2500.
  const auto amount = [&](const char* key) {
    if (content && content->draft.is_object() && content->draft.contains(key)) {
      return fiscalMemberOrNull(content->draft, key);
    }
    return fiscalMemberOrNull(signedFacts, key);
  };
  // The strict reading gives no value for a missing or malformed amount, and that is unequal to
  // any column, so it fails instead of passing as zero.
  if (fiscalStrictInteger(amount("total_minor")) != order->totalMinor ||
      fiscalStrictInteger(amount("tax_minor")) != order->taxMinor ||
      order->currency != QLatin1String("EUR") || bill->currency != order->currency ||
      bill->orderNo != order->orderNo || bill->totalMinor != order->totalMinor) {
    differs();
  }
}

// The refund reader has already done the verification; what remains is that its whole row equals
// the one read here, that the row names this operation, and that no earlier operation claimed the
// refund.
void requireRefund(const SourceOperation& op, const OriginalSourceTables& t,
                   const POSBusinessRefund& verified, OriginalSourceMarks& marks) {
  const QString refundNo = sourceText(op.facts, "refund_no").value_or(QString());
  const auto refund = t.refunds.constFind(refundNo);
  if (refund == t.refunds.cend() || !addSourceMark(marks.seenRefunds, refundNo) ||
      refund->operationKey != op.row.operationKey || !(verified == *refund)) {
    failSources("Original refund and drawer sources differ");
  }
}

// Steps 2 to 6 of a fulfilment; the grant is verified by the caller.
void requireFulfillment(const SourceOperation& op, const OriginalSourceTables& t,
                        const std::vector<SourceOperation>& operations,
                        const OriginalSourceIndex& index, const FiscalVerifiedGrant& grant,
                        OriginalSourceMarks& marks) {
  const SourceJson& facts = op.facts;
  const auto order = t.orders.constFind(sourceText(facts, "order_no").value_or(QString()));
  const auto bill = t.bills.constFind(sourceText(facts, "bill_no").value_or(QString()));
  const std::optional<QString> shiftNo = sourceText(facts, "shift_no");
  const std::optional<QString> confirmation = sourceText(facts, "fulfillment_confirmation");
  // Both rows are tested before they are read, and the bill must belong to the order. Only
  // takeaway and delivery orders can be fulfilled, and the timezone has to be the one of the grant
  // that authorized the operation.
  if (order == t.orders.cend() || bill == t.bills.cend() || bill->orderNo != order->orderNo ||
      (order->orderType != QLatin1String("takeaway") &&
       order->orderType != QLatin1String("delivery")) ||
      !shiftNo || !t.shifts.contains(*shiftNo) ||
      !hasExactlySourceKeys(
          facts, {"order_no", "bill_no", "shift_no", "source_order_operation_key",
                  "ready_operation_key", "fulfillment_confirmation", "completion_timezone"}) ||
      !sourceTextIs(facts, "completion_timezone", grant.registration().issueTimezone()) ||
      !confirmation ||
      (*confirmation != QLatin1String("kitchen_ready") &&
       *confirmation != QLatin1String("customer_picked_up") &&
       *confirmation != QLatin1String("merchant_delivered"))) {
    failSources("Original fulfillment source differs");
  }
  const QString createKey = sourceText(facts, "source_order_operation_key").value_or(QString());
  const auto creation = index.byKey.constFind(createKey);
  const SourceOperation* create =
      creation == index.byKey.cend() ? nullptr : &operations[static_cast<size_t>(*creation)];
  // The creation must stand earlier in the sequence, but the same millisecond is accepted. It also
  // has to name the same order and type, so a key that leads to another order's creation does not
  // serve as an anchor.
  if (create == nullptr || create->row.operationType != QLatin1String("order.create") ||
      create->row.operationSequence >= op.row.operationSequence ||
      create->row.occurredAtMillis > op.row.occurredAtMillis ||
      !sourceTextIs(create->facts, "order_no", order->orderNo) ||
      !sourceTextIs(create->facts, "order_type", order->orderType)) {
    failSources("Original fulfillment order anchor is missing");
  }
  const bool ready = op.row.operationType == QLatin1String("order.ready");
  // The count covers the whole journal, including operations after this one, and this operation is
  // part of it, hence exactly 1.
  if ((ready ? index.readiesOf : index.completionsOf).value(createKey) != 1) {
    failSources("Duplicate original fulfillment");
  }
  if (ready) {
    // A ready operation is the first step, so it may not refer to another one. It ends here
    // without marking the order as completed, and a bill with an advance may therefore stay open.
    if (!fiscalMemberOrNull(facts, "ready_operation_key").is_null() ||
        *confirmation != QLatin1String("kitchen_ready")) {
      failSources("Original ready confirmation differs");
    }
    return;
  }
  const auto readyAt =
      index.byKey.constFind(sourceText(facts, "ready_operation_key").value_or(QString()));
  const SourceOperation* readyOp =
      readyAt == index.byKey.cend() ? nullptr : &operations[static_cast<size_t>(*readyAt)];
  // The end of an order depends on its type: a delivery finishes with "merchant_delivered", a
  // takeaway with "customer_picked_up". With "kitchen_ready" a completion fails here, although the
  // list above admits it.
  const QLatin1String expected = order->orderType == QLatin1String("delivery")
                                     ? QLatin1String("merchant_delivered")
                                     : QLatin1String("customer_picked_up");
  // The completion must follow a ready operation of the same creation, later in sequence and not
  // earlier in time. This makes the chain creation, ready, completion.
  if (readyOp == nullptr || readyOp->row.operationType != QLatin1String("order.ready") ||
      readyOp->row.operationSequence >= op.row.operationSequence ||
      readyOp->row.occurredAtMillis > op.row.occurredAtMillis || *confirmation != expected ||
      !sourceTextIs(readyOp->facts, "source_order_operation_key", createKey)) {
    failSources("Original pickup ready anchor is missing");
  }
  // requireSourceBalances relies on this mark: a final bill needs its order completed, and a bill
  // with an advance only must not have it.
  marks.completedOrders.insert(order->orderNo);
}

// Finds the single stored relation of this command and hands back its replacement key, which the
// caller needs to read the fiscal record. The key is set before the checks, but a failed check
// throws, so the caller goes on only with the key of a proven relation.
void requireReplacementKeys(const SourceOperation& op, const OriginalSourceTables& t,
                            OriginalSourceMarks& marks, QString& replacementKey, bool cloud) {
  const QString& key = op.row.operationKey;
  if (cloud) {
    int issued = 0;
    for (const POSFiscalCloudReplacementCommand& command : t.cloudCommands) {
      if (command.commandKey == key) {
        ++issued;
        replacementKey = command.replacementFiscalOperationKey;
      }
    }
    // Zero means that no issued command has this key, and two would leave it open which
    // replacement is meant. The member list differs from the local one below because a cloud
    // replacement names its source kind instead of an order creation and a payment.
    if (issued != 1 || !addSourceMark(marks.cloudReplacements, key) ||
        !hasExactlySourceKeys(op.facts, {"source_kind", "command", "source_verification"})) {
      failSources("Cloud replacement is absent from the original prefix");
    }
    return;
  }
  int relations = 0;
  for (const POSFiscalReplacement& replacement : t.replacements) {
    if (replacement.commandKey == key) {
      ++relations;
      replacementKey = replacement.replacementFiscalOperationKey;
    }
  }
  if (relations != 1 || !addSourceMark(marks.localReplacements, key) ||
      !fiscalMemberOrNull(op.facts, "command").is_object() ||
      !hasExactlySourceKeys(op.facts, {"command", "source_order_operation_key", "payment_no",
                                       "source_verification"})) {
    failSources("Original replacement relation is absent from the prefix");
  }
}

// Stage 2: every source row was matched by exactly one operation.
void requireCompleteSources(const OriginalSourceTables& t, const OriginalSourceMarks& marks) {
  const auto size = [](const auto& rows) { return static_cast<qsizetype>(rows.size()); };
  // Equal sizes are enough because a number is marked only after its row was found, and only once;
  // a row without an operation makes the table larger than its marks. Each payment and each refund
  // stands for one drawer event: three payments and one refund need exactly four, and a fifth
  // event fails.
  bool complete = marks.openedShifts.size() == t.shifts.size() &&
                  marks.createdOrders.size() == t.orders.size() &&
                  marks.createdBills.size() == t.bills.size() &&
                  marks.seenPayments.size() == t.payments.size() &&
                  marks.seenRefunds.size() == t.refunds.size() &&
                  marks.localReplacements.size() == size(t.replacements) &&
                  marks.cloudReplacements.size() == size(t.cloudCommands) &&
                  marks.seenPayments.size() + marks.seenRefunds.size() == t.cashEvents.size();
  // Works in both directions: a closed shift needs its closing operation, and a closing operation
  // needs a closed shift. The loop ends at the first mismatch.
  for (auto shift = t.shifts.cbegin(); complete && shift != t.shifts.cend(); ++shift) {
    complete =
        (shift->status == QLatin1String("closed")) == marks.closedShifts.contains(shift.key());
  }
  if (!complete) failSources("Original business source is absent from the complete prefix");
}

// Stage 3: every bill against its payments and refunds, every shift against its drawer.
void requireSourceBalances(const OriginalSourceTables& t, const OriginalSourceMarks& marks,
                           const QString& scopeKey) {
  // The sums start at zero for a number not seen before. Bills count the payment amount without
  // the tip and only the meal part of a refund, while the drawer sums the events, in which the tip
  // of a payment is included.
  QHash<QString, qint64> paid;
  QHash<QString, qint64> refunded;
  QHash<QString, qint64> drawer;
  for (const POSBusinessPayment& p : t.payments) paid[p.billNo] += p.amountMinor;
  for (const POSBusinessRefund& r : t.refunds) refunded[r.billNo] += r.mealAmountMinor;
  for (const POSBusinessCashEvent& e : t.cashEvents) drawer[e.shiftNo] += e.amountMinor;
  for (const POSBusinessBill& bill : t.bills) {
    const qint64 sumPaid = paid.value(bill.billNo);
    const qint64 sumRefunded = refunded.value(bill.billNo);
    const auto order = t.orders.constFind(bill.orderNo);
    const bool found = order != t.orders.cend();
    const bool cancelled = marks.cancelledOrders.contains(bill.orderNo);
    const bool completed = marks.completedOrders.contains(bill.orderNo);
    const bool ordinary = marks.ordinaryBills.contains(bill.billNo);
    // Reads through the order iterator, so it may only be called after the missing order has been
    // ruled out; in each condition below it stands last for that reason.
    const auto statuses = [&](QLatin1String status) {
      return bill.status == status && order->status == status;
    };
    if (marks.finalBills.contains(bill.billNo)) {
      // A finished bill may have taken more than its total as long as refunds bring it back: 2300
      // paid and 300 refunded fit a total of 2000. It also needs an earlier advance and a
      // completed order, and it may have neither an ordinary collection nor a cancellation.
      if (!found || !marks.advanceBills.contains(bill.billNo) || ordinary || cancelled ||
          !completed || bill.totalMinor != order->totalMinor || bill.paidMinor != sumPaid ||
          sumPaid <= 0 || bill.refundedMinor != sumRefunded || sumRefunded < 0 ||
          sumPaid - sumRefunded != bill.totalMinor || !statuses(QLatin1String("paid"))) {
        failSources("Actual final consumption and complete gross receipts differ");
      }
    } else if (marks.advanceBills.contains(bill.billNo)) {
      // With advances only, the bill stays open even when they reach the total: any sum above zero
      // and up to the total is allowed, and refunds may not exceed what was paid. A completed
      // order is refused, because its bill needs the final consumption.
      if (!found || ordinary || cancelled || completed || bill.totalMinor != order->totalMinor ||
          bill.paidMinor != sumPaid || sumPaid <= 0 || sumPaid > bill.totalMinor ||
          bill.refundedMinor != sumRefunded || sumRefunded < 0 || sumRefunded > sumPaid ||
          !statuses(QLatin1String("open"))) {
        failSources("Original advance balances or final-consumption state require recovery");
      }
    } else {
      // The status follows from what was paid, not from what is left after refunds: a bill with
      // 2500 paid and 2500 refunded is still expected to be "paid".
      const QLatin1String expected = cancelled      ? QLatin1String("cancelled")
                                     : sumPaid != 0 ? QLatin1String("paid")
                                                    : QLatin1String("open");
      // An ordinary bill is paid in full or not at all, so 1000 paid on a total of 2500 fails. A
      // cancelled one must be zero in total, payments and refunds.
      if (!found || bill.paidMinor != sumPaid || bill.refundedMinor != sumRefunded ||
          sumRefunded < 0 || sumRefunded > sumPaid ||
          (sumPaid != 0 && sumPaid != bill.totalMinor) ||
          (cancelled && (bill.totalMinor != 0 || sumPaid != 0 || sumRefunded != 0)) ||
          !statuses(expected)) {
        failSources("Original cash and bill balances require reconciliation");
      }
    }
  }
  for (const POSBusinessShift& shift : t.shifts) {
    const qint64 sumDrawer = drawer.value(shift.shiftNo);
    bool balanced = true;
    if (shift.status == QLatin1String("open")) {
      // An open shift must be the active one of this very scope; its cash is not compared until it
      // is closed.
      balanced = shift.activeScope == scopeKey;
    } else if (shift.status == QLatin1String("closed")) {
      // A float of 10000 and a drawer sum of 2150 give 12150 expected; with 12100 counted the
      // difference must be -50. The counted cash is tested before it is read, and a closed shift
      // may no longer hold the active scope.
      balanced =
          !shift.activeScope && shift.countedCashMinor &&
          shift.expectedCashMinor == shift.openingFloatMinor + sumDrawer &&
          shift.differenceMinor == *shift.countedCashMinor - shift.openingFloatMinor - sumDrawer;
    }
    if (!balanced) failSources("Original drawer and shift balances require reconciliation");
  }
}

}  // namespace

// Works in three stages: each operation is matched with its rows and leaves marks, then the marks
// must cover every row, and at last the sums must agree. The later stages need the marks of all
// operations, so they cannot move into the loop. Nothing is returned; the first difference throws.
QCoro::Task<void> SqlLocalFiscalRepository::requireOriginalBusinessSources(
    LocalFiscalScope scope, PosTransaction* transaction) {
  const QString scopeKey = scope.scopeKey();
  std::function<OriginalSourceTables(PosSqlConnection&)> step = [scopeKey](PosSqlConnection& c) {
    return readOriginalSourceTables(c, scopeKey);
  };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  OriginalSourceTables t = co_await reading;

  // The facts are decoded for all operations before the first check, because the index and the
  // fulfilment anchors look at operations anywhere in the journal.
  std::vector<SourceOperation> operations;
  operations.reserve(t.operations.size());
  for (POSBusinessOperation& row : t.operations) {
    SourceJson facts = decodeSourceFacts(row);
    operations.push_back({std::move(row), std::move(facts)});
  }
  // The rows have been moved into the operations above, so what is left here is emptied and its
  // memory released before the long loop.
  t.operations.clear();
  t.operations.shrink_to_fit();
  const OriginalSourceIndex index = indexSourceOperations(operations);
  OriginalSourceMarks marks;
  QHash<QString, SourceOrderContent> contents;  // by creation key: each order replayed once

  // Asked for only by the operation types that need a reader: a scope with nothing but shifts and
  // orders is reconciled without one, while the first cash payment fails.
  const auto readers = [this]() -> OriginalBusinessSourceReaders& {
    if (!businessSources_) failSources("Original business source readers are not available");
    return *businessSources_;
  };

  for (const SourceOperation& op : operations) {
    const QString& type = op.row.operationType;
    const QString& key = op.row.operationKey;
    if (type == QLatin1String("payment.cash")) {
      auto verifying = readers().verifyOriginalCashSource(scope, key, transaction);
      const POSBusinessPayment verified = co_await verifying;
      requireCashCollection(op, t, verified, marks);
    } else if (type == QLatin1String("shift.open")) {
      requireShiftOpening(op, t, marks);
    } else if (type == QLatin1String("shift.close")) {
      requireShiftClosing(op, t, marks);
    } else if (type == QLatin1String("order.create")) {
      std::optional<SourceOrderContent> content;
      // An order without mutations skips the replay and is compared with its creation alone.
      if (index.mutatedCreations.contains(key)) {
        if (!contents.contains(key)) {
          auto replaying =
              readOriginalOrderMutationContent(scope, op.row, std::nullopt, true, transaction);
          const FiscalOriginalOrderContent read = co_await replaying;
          contents.insert(
              key, {read.mutations(),
                    read.state().values().value("status", SourceJson()) == SourceJson("cancelled"),
                    read.state().draft()});
          // The replay proves the mutations of the order together, so they are marked here and
          // need no second look when the loop reaches them.
          for (const POSBusinessOperation& m : read.mutations()) {
            marks.coveredMutations.insert(m.operationKey);
          }
        }
        content = contents.value(key);
        // A cancellation shows only after the replay. The mark is set here, at the creation,
        // because the creation names the order number that the balance check asks for.
        if (content->cancelled) {
          marks.cancelledOrders.insert(sourceText(op.facts, "order_no").value_or(QString()));
        }
      }
      requireOrderCreation(op, t, content, marks);
    } else if (isOriginalOrderMutationType(type)) {
      const QString createKey =
          sourceText(op.facts, "source_order_operation_key").value_or(QString());
      const auto creation = index.byKey.constFind(createKey);
      // The anchor must exist and be a creation, since the replay below starts from its row.
      if (creation == index.byKey.cend() ||
          operations[static_cast<size_t>(*creation)].row.operationType !=
              QLatin1String("order.create")) {
        failSources("Original mutation create source is missing");
      }
      // Reached uncovered when the mutation is stored ahead of its creation, or when the replay of
      // that creation did not return it. The first case replays the order now and keeps the
      // content for the creation; the second fails at the search below.
      if (!marks.coveredMutations.contains(key)) {
        if (!contents.contains(createKey)) {
          auto replaying = readOriginalOrderMutationContent(
              scope, operations[static_cast<size_t>(*creation)].row, std::nullopt, true,
              transaction);
          const FiscalOriginalOrderContent read = co_await replaying;
          contents.insert(createKey, {read.mutations(),
                                      read.state().values().value("status", SourceJson()) ==
                                          SourceJson("cancelled"),
                                      read.state().draft()});
        }
        // This mutation has to be in the replay with the same key and the same payload text. Its
        // siblings are then marked with it, so the search is made once for an order.
        const SourceOrderContent& read = contents[createKey];
        const bool covered = std::any_of(
            read.mutations.begin(), read.mutations.end(), [&](const POSBusinessOperation& m) {
              return m.operationKey == key && m.payloadJson == op.row.payloadJson;
            });
        if (!covered) failSources("Original mutation source coverage differs");
        for (const POSBusinessOperation& m : read.mutations) {
          marks.coveredMutations.insert(m.operationKey);
        }
      }
    } else if (type == QLatin1String("prepayment.apply")) {
      if (isFiscalTextMember(op.facts, "kind", "prepayment_rounding_adjustment")) {
        auto finding = readers().readPrepaymentRoundingApplication(scope, key, transaction);
        const std::optional<OriginalPrepaymentRoundingApplicationSource> rounding =
            co_await finding;
        // The final mark goes to the rounding bill named by the source, and a second final of that
        // bill fails here as a cash final would. The payload comparison ties the source to the
        // operation read at the start.
        if (!rounding || rounding->operation.payloadJson != op.row.payloadJson ||
            !addSourceMark(marks.finalBills, rounding->roundingBillNo)) {
          failSources("Actual rounded final application is absent from the prefix");
        }
      } else {
        auto finding = readers().readCashFinalPrepaymentApplication(scope, key, transaction);
        const std::optional<OriginalCashFinalPrepaymentApplicationSource> application =
            co_await finding;
        // This way of finishing a bill is for a balance of exactly zero, so a payment or a fiscal
        // record beside it contradicts it. If cash was still due, the final belongs to a
        // "payment.cash" operation, which marks the bill itself.
        if (!application || !application->zeroBalance || application->hasPayment ||
            application->hasFiscalRecord ||
            application->operation.payloadJson != op.row.payloadJson ||
            !addSourceMark(marks.finalBills, application->quoteBillNo)) {
          failSources("Actual zero final application is absent from the prefix");
        }
      }
    } else if (type == QLatin1String("fiscal.cancel")) {
      auto finding = readers().readOriginalCashInvoiceCancellation(scope, key, transaction);
      const POSFiscalRecord record = co_await finding;
      // The fiscal record of a cancellation points to the operation key, unlike that of a payment,
      // which points to the payment number.
      if (record.sourceFactReference != key || record.operation != QLatin1String("cancel") ||
          !fiscalMemberOrNull(op.facts, "command").is_object()) {
        failSources("Original cancellation is absent from its prefix");
      }
    } else if (type == QLatin1String("fiscal.replace")) {
      const bool cloud = isFiscalTextMember(op.facts, "source_kind", "cloud_accepted");
      QString replacementKey;
      // Runs before the reader because it supplies the replacement key by which the record is
      // found.
      requireReplacementKeys(op, t, marks, replacementKey, cloud);
      if (cloud) {
        auto finding = readers().readCloudInvoiceReplacementFiscalPrintSource(scope, replacementKey,
                                                                              transaction);
        const POSFiscalRecord record = co_await finding;
        if (record.sourceFactReference != key) {
          failSources("Cloud replacement fiscal source differs");
        }
      } else {
        auto finding =
            readers().readInvoiceReplacementFiscalPrintSource(scope, replacementKey, transaction);
        const POSFiscalRecord record = co_await finding;
        // The record must point back to this command and also carry the replacement key of the
        // stored relation.
        if (record.sourceFactReference != key || record.operationKey != replacementKey) {
          failSources("Original replacement fiscal source differs");
        }
      }
    } else if (type == QLatin1String("refund.cash")) {
      auto verifying = readers().verifyOriginalCashRefundSource(scope, key, transaction);
      const POSBusinessRefund verified = co_await verifying;
      requireRefund(op, t, verified, marks);
    } else if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
      // The grant that authorized the operation is proven first, since the timezone in the facts
      // is compared with the one registered in it.
      auto proving = verifyOriginalBusinessOperationAuthority(scope, op.row, transaction);
      const FiscalVerifiedGrant grant = co_await proving;
      requireFulfillment(op, t, operations, index, grant, marks);
    } else {
      // An unknown type stops the whole reconciliation instead of being skipped, as its rows could
      // not be accounted for. A new operation type needs a branch here before it is written to the
      // journal.
      failSources("Original business source reconciliation requires an upgraded client");
    }
    // Binds the facts used above to the request as first recorded: the fingerprint is computed
    // again from the scope, the type and the facts. Rows and facts that were changed together
    // would agree with each other, but not with this value.
    if (originalBusinessRequestFingerprint(scopeKey, type, op.facts) != op.row.requestFingerprint) {
      failSources("Original business request source was changed");
    }
  }

  // Completeness comes before the balances, which read the rows as the full set: a payment without
  // an operation should be reported as an absent source and not as a wrong sum.
  requireCompleteSources(t, marks);
  requireSourceBalances(t, marks, scopeKey);
}

}  // namespace pos
