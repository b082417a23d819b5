// Every original business row of a scope reconciled with the journal before a seal: each row
// accounted for by exactly one journal operation that agrees with it, every request fingerprint
// recomputed, every bill and shift balanced. It reads inside the caller's transaction and writes
// nothing.
#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/fiscal_kept_shards.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/original_business_source_readers.h"
#include "apps/pos/shared/fiscal/data/original_order_rows_kept.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "apps/pos/shared/fiscal/data/seal/original_source_journal.h"
#include "apps/pos/shared/fiscal/data/seal/original_source_marks.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

// ---- Original business source reconciliation ----

namespace pos {
namespace {

using SourceJson = nlohmann::ordered_json;
using SourceArgs = std::vector<PosSqlValue>;

// Operations are read and checked a page at a time: the run holds one page of bodies, and of the
// per-collection rows (payments, drawer events, fiscal records, refunds, drafts) only those the
// page names.
constexpr int kSourcePageRows = 256;

[[noreturn]] void failSources(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// What a cash collection's check reads of its facts besides those it compares with its payment
// row (folded into `SourceOperation::digest`).
struct SourceCashCollection {
  QString paymentNo;
  bool finalConsumption = false;
  bool advancePayment = false;
};

// A SHA-256 digest, held in place.
using SourceDigestValue = std::array<char, 32>;

// The columns of a journal row the checks read once its body is decoded.
struct SourceRow {
  QString operationKey;
  QString operationType;
  QString staffNo;
  qint64 operationSequence = 0;
  qint64 occurredAtMillis = 0;
  bool operator==(const SourceRow&) const = default;
};

// One journal operation as the checks read it, decoded once: the row without its scope,
// fingerprint and body, the facts without the members no check reads inside (they stay as empty
// values of their kind, so every check of a member's presence or kind reads as on the body), and
// what was computed from the whole body.
struct SourceOperation {
  SourceRow row;
  qint64 rowid = 0;
  SourceJson facts;
  // A creation's draft, a mutation's or an application's body, a collection's facts (absent
  // where a fact is missing or of another type).
  SourceDigestValue digest{};
  bool hasDigest = false;
  SourceDigestValue body{};  // of the whole stored body: a kept proof stands for this row only
  bool fingerprintMatches = false;
  std::optional<SourceCashCollection> cash;
  std::exception_ptr fingerprintError;  // raised where the fingerprint is compared
  std::exception_ptr digestError;       // raised where the digest is compared
};

// The journal in storage order, each operation shared with what the connection keeps of it.
using SourceJournal = std::vector<std::shared_ptr<const SourceOperation>>;

// A run of the journal walked in place, as a plain pair of iterators.
struct SourceOperationSlice {
  SourceJournal::const_iterator first;
  SourceJournal::const_iterator last;
  [[nodiscard]] auto begin() const { return first; }
  [[nodiscard]] auto end() const { return last; }
};

// A payment row as the collection's check reads it: the columns the facts name and those its
// drawer event repeats, each folded into one digest, and the checks within the row.
struct SourcePayment {
  QString billNo;
  SourceDigestValue matches;
  SourceDigestValue drawer;
  bool balanced = false;  // euros, and the amount and tip are what was tendered less the change
  bool recorded = false;  // its fiscal record is an issue naming the payment
  bool operator==(const SourcePayment&) const = default;
};

// The source tables of the scope as the checks read them: shifts, orders (without their drafts),
// bills and replacements whole and keyed by their number; payments and drawer events as
// digests; the rows the current page of operations names; and the counts and sums the
// completeness and balance stages need.
struct OriginalSourceTables {
  QHash<QString, POSBusinessShift> shifts;
  QHash<QString, POSBusinessOrder> orders;  // `fiscalDraftJson` left empty: see `drafts`
  QHash<QString, POSBusinessBill> bills;
  std::vector<POSFiscalReplacement> replacements;
  std::vector<POSFiscalCloudReplacementCommand> cloudCommands;  // "issued" only
  qsizetype paymentRows = 0;
  qsizetype cashEventRows = 0;
  qsizetype refundRows = 0;
  QHash<QString, qint64> paidByBill;
  QHash<QString, qint64> refundedByBill;
  QHash<QString, qint64> drawerByShift;
  QHash<QString, SourcePayment> payments;        // by payment number
  QHash<QString, SourceDigestValue> cashEvents;  // by event number: what it repeats of its payment
  // The digest of each order's draft as its text (empty where it is another value), by the
  // order's number: of every order of the scope while each number is text that reads back as
  // stored (`draftsWhole`), so that it finds the row a search by that number finds; of the
  // current page's orders otherwise.
  QHash<QString, SourceDigestValue> drafts;
  bool draftsWhole = false;
  // Of the current page only (`SourcePageRows`).
  QHash<QString, POSBusinessRefund> refunds;
  bool operator==(const OriginalSourceTables&) const = default;
};

// What each row of the source tables added to them, by rowid, so that a row written since is
// taken out and read again alone.
struct SourceRowShares {
  QHash<qint64, QString> shifts;  // each row's number
  QHash<qint64, QString> orders;
  QHash<qint64, QString> drafts;  // each order row's number, as its draft is found
  QHash<qint64, QString> bills;
  struct Payment {
    QString paymentNo;
    QString billNo;
    QString operationKey;
    qint64 amountMinor = 0;
  };
  QHash<qint64, Payment> payments;
  QHash<QString, QSet<qint64>> paymentsByOperation;  // by fiscal operation key
  struct CashEvent {
    QString eventNo;
    QString shiftNo;
    qint64 amountMinor = 0;
  };
  QHash<qint64, CashEvent> cashEvents;
  struct Refund {
    QString billNo;
    qint64 mealAmountMinor = 0;
    QString refundNo;
  };
  QHash<qint64, Refund> refunds;
  QHash<qint64, QString> issuedRows;  // an issue record's operation key
  QHash<QString, QString> issued;     // the issued records the payments read, by operation key
  // The rows under each sum: a sum no row adds to is no entry, as a whole read leaves it.
  QHash<QString, qsizetype> paidRows;
  QHash<QString, qsizetype> refundedRows;
  QHash<QString, qsizetype> drawerRows;
  // False when a table was read through the mapping (a cell not of its declared type) or a key
  // repeats: which row a key then stands for is the read's order, so nothing is amended.
  bool placed = true;
};

// The rows one page of operations names: refunds and drafts by number (the drafts when not
// held for every order), the operations read whole by their rowid.
struct SourcePageRows {
  QHash<QString, POSBusinessRefund> refunds;
  QHash<QString, SourceDigestValue> drafts;
  QHash<qint64, POSBusinessOperation> operations;
};

// A digest of texts and numbers, each text with its length and as its UTF-16 code units, so
// two digests are equal exactly when the values are.
class SourceDigest {
 public:
  // One digest at a time on a thread: the bytes are gathered in one buffer that keeps its room.
  SourceDigest() : bytes_(buffer()) { bytes_.clear(); }
  SourceDigest& add(const QString& text) {
    add(qint64{text.size()});
    bytes_.append(reinterpret_cast<const char*>(text.utf16()),
                  static_cast<size_t>(text.size()) * sizeof(char16_t));
    return *this;
  }
  // The text the mapping makes of these UTF-8 bytes, added as that text is.
  SourceDigest& add(std::string_view utf8) {
    if (!std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
      return add(posTextFromUtf8(utf8));
    }
    add(static_cast<qint64>(utf8.size()));
    for (const char c : utf8) {
      const char16_t unit = static_cast<unsigned char>(c);
      bytes_.append(reinterpret_cast<const char*>(&unit), sizeof unit);
    }
    return *this;
  }
  SourceDigest& add(qint64 value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  SourceDigestValue result() const {
    const std::array<unsigned char, 32> hash = fiscalSha256(bytes_);
    SourceDigestValue value;
    std::copy_n(reinterpret_cast<const char*>(hash.data()), value.size(), value.begin());
    return value;
  }

 private:
  static std::string& buffer() {
    thread_local std::string bytes;
    return bytes;
  }
  std::string& bytes_;
};

SourceDigestValue sourceTextDigest(const QString& text) {
  return SourceDigest().add(text).result();
}

// Sums as the rows hold them; a sum past the range of the column wraps instead of being
// undefined.
qint64 sourceSum(qint64 a, qint64 b) {
  return static_cast<qint64>(static_cast<quint64>(a) + static_cast<quint64>(b));
}
qint64 sourceDifference(qint64 a, qint64 b) {
  return static_cast<qint64>(static_cast<quint64>(a) - static_cast<quint64>(b));
}

template <class Row, class Key>
QHash<QString, Row> sourcesKeyedBy(std::vector<Row> rows, Key key) {
  QHash<QString, Row> keyed;
  keyed.reserve(static_cast<qsizetype>(rows.size()));
  for (Row& row : rows) {
    const QString number = key(row);
    keyed.insert(number, std::move(row));
  }
  return keyed;
}

template <class Row>
Row sourceRow(const PosResultRow& row) {
  return Row::fromCells(posMapRow(Row::table(), row, {}));
}

// The columns of a table with `dropped` text columns read as empty texts (a value of another
// type is read as it is, so every row maps as it would whole).
template <class Row>
QString sourceColumnsWithout(std::initializer_list<const char*> dropped) {
  QStringList columns;
  for (const PosColumnInfo& column : Row::table().columns) {
    const QString name = QLatin1Char('"') + QLatin1String(column.sqlName) + QLatin1Char('"');
    const bool drop = std::any_of(dropped.begin(), dropped.end(),
                                  [&](const char* d) { return qstrcmp(d, column.sqlName) == 0; });
    columns << (drop ? QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN '' ELSE %1 END AS %1")
                           .arg(name)
                     : name);
  }
  return columns.join(QStringLiteral(", "));
}

template <class Row>
std::vector<Row> sourceRowsWithout(PosSqlConnection& c, std::initializer_list<const char*> dropped,
                                   const QString& tail, const SourceArgs& args) {
  std::vector<Row> rows;
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT ") + sourceColumnsWithout<Row>(dropped) +
                    QStringLiteral(" FROM \"") + QLatin1String(Row::table().sqlName) +
                    QStringLiteral("\" ") + tail,
                args)) {
    rows.push_back(sourceRow<Row>(row));
  }
  return rows;
}

// Every row of a table mapped one at a time and handed to `take`, none kept.
template <class Row, class Take>
void streamSourceRows(PosSqlConnection& c, const QString& scopeKey, Take take) {
  c.selectEach(QStringLiteral("SELECT * FROM \"") + QLatin1String(Row::table().sqlName) +
                   QStringLiteral("\" WHERE scope_key = ? ORDER BY rowid"),
               SourceArgs{scopeKey},
               [&take](const PosResultRow& row) { take(sourceRow<Row>(row)); });
}

// A fixed statement of this file stepped on the connection's own handle, its cells read as they
// lie: no row is mapped. Any error of SQLite stops it; the caller then reads through the mapped
// read, which meets that error as it always did.
class SourceStoredRead {
 public:
  SourceStoredRead(PosSqlConnection& c, const char* sql, const QString& scopeKey,
                   const QString& second = QString()) {
    const std::string key = scopeKey.toStdString();
    const std::string more = second.toStdString();
    ok_ = sqlite3_prepare_v2(c.handle(), sql, -1, &statement_, nullptr) == SQLITE_OK &&
          sqlite3_bind_text(statement_, 1, key.data(), static_cast<int>(key.size()),
                            SQLITE_TRANSIENT) == SQLITE_OK &&
          (sqlite3_bind_parameter_count(statement_) < 2 ||
           sqlite3_bind_text(statement_, 2, more.data(), static_cast<int>(more.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK);
  }
  ~SourceStoredRead() { sqlite3_finalize(statement_); }
  SourceStoredRead(const SourceStoredRead&) = delete;
  SourceStoredRead& operator=(const SourceStoredRead&) = delete;

  bool next() {
    if (!ok_) return false;
    const int code = sqlite3_step(statement_);
    if (code == SQLITE_ROW) return true;
    ok_ = code == SQLITE_DONE;
    return false;
  }
  // Whether every row was read.
  bool complete() const { return ok_; }
  int type(int column) const { return sqlite3_column_type(statement_, column); }
  // The cell as its UTF-8 text (a text cell's own bytes).
  std::string_view text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return bytes ? std::string_view(bytes, size_t(sqlite3_column_bytes(statement_, column)))
                 : std::string_view();
  }
  qint64 integer(int column) const { return sqlite3_column_int64(statement_, column); }
  // Whether the cells are of these stored types ('t' text, 'i' integer, '+' anything but null),
  // the first at `first`.
  bool typed(std::string_view kinds, int first = 0) const {
    for (size_t at = 0; at < kinds.size(); ++at) {
      const int stored = type(first + static_cast<int>(at));
      const bool fits = kinds[at] == 't'   ? stored == SQLITE_TEXT
                        : kinds[at] == 'i' ? stored == SQLITE_INTEGER
                                           : stored != SQLITE_NULL;
      if (!fits) return false;
    }
    return true;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool ok_ = false;
};

QString sourceKeyText(const QString& text) { return text; }
QString sourceKeyText(std::string_view utf8) { return posTextFromUtf8(utf8); }
bool sourceTextEquals(const QString& text, const char* expected) {
  return text == QLatin1String(expected);
}
// Bytes decode to an ASCII text exactly when they are its bytes.
bool sourceTextEquals(std::string_view utf8, const char* expected) { return utf8 == expected; }

// The issued records by operation key: each record's source fact reference where its operation
// is "issue" (a cell that is not a text reads as an empty text, as the mapping leaves it).
QHash<QString, QString> sourceIssuedRecords(PosSqlConnection& c, const QString& scopeKey,
                                            SourceRowShares* shares = nullptr) {
  QHash<QString, QString> issued;
  SourceStoredRead read(c,
                        "SELECT operation_key, source_fact_reference, operation, rowid FROM "
                        "pos_fiscal_records WHERE scope_key = ?",
                        scopeKey);
  const auto textOf = [&read](int column) {
    return read.type(column) == SQLITE_TEXT ? posTextFromUtf8(read.text(column)) : QString();
  };
  while (read.next()) {
    if (read.type(2) == SQLITE_TEXT && read.text(2) == "issue") {
      const QString key = textOf(0);
      issued.insert(key, textOf(1));
      if (shares) shares->issuedRows.insert(read.integer(3), key);
    }
  }
  if (read.complete()) return issued;
  issued.clear();
  if (shares) shares->placed = false;
  c.selectEach(QStringLiteral("SELECT operation_key, source_fact_reference, operation FROM "
                              "pos_fiscal_records WHERE scope_key = ?"),
               SourceArgs{scopeKey}, [&issued](const PosResultRow& row) {
                 if (closureCellText(row, 2) == QStringLiteral("issue")) {
                   issued.insert(closureCellText(row, 0).value_or(QString()),
                                 closureCellText(row, 1).value_or(QString()));
                 }
               });
  return issued;
}

// What the checks read of a payment row, as texts of `Text` (mapped, or UTF-8 as stored).
template <class Text>
struct SourcePaymentCells {
  Text paymentNo, orderNo, billNo, shiftNo, staffNo, fiscalOperationKey, requestFingerprint,
      currency;
  qint64 amountMinor, tipMinor, tenderedMinor, changeMinor, occurredAtMillis;
};

template <class Text>
void addSourcePayment(OriginalSourceTables& t, const QHash<QString, QString>& issued,
                      const SourcePaymentCells<Text>& p, SourceRowShares* shares = nullptr,
                      qint64 rowid = 0) {
  const QString paymentNo = sourceKeyText(p.paymentNo);
  const QString billNo = sourceKeyText(p.billNo);
  const QString operationKey = sourceKeyText(p.fiscalOperationKey);
  ++t.paymentRows;
  t.paidByBill[billNo] += p.amountMinor;
  if (shares) {
    shares->payments.insert(rowid, {paymentNo, billNo, operationKey, p.amountMinor});
    shares->paymentsByOperation[operationKey].insert(rowid);
    ++shares->paidRows[billNo];
  }
  const auto record = issued.constFind(operationKey);
  t.payments.insert(paymentNo, {billNo,
                                SourceDigest()
                                    .add(p.staffNo)
                                    .add(p.requestFingerprint)
                                    .add(p.orderNo)
                                    .add(p.billNo)
                                    .add(p.shiftNo)
                                    .add(p.fiscalOperationKey)
                                    .add(p.amountMinor)
                                    .add(p.tipMinor)
                                    .add(p.tenderedMinor)
                                    .add(p.changeMinor)
                                    .add(p.occurredAtMillis)
                                    .result(),
                                SourceDigest()
                                    .add(p.paymentNo)
                                    .add(p.staffNo)
                                    .add(p.shiftNo)
                                    .add(p.currency)
                                    .add(sourceSum(p.amountMinor, p.tipMinor))
                                    .add(p.occurredAtMillis)
                                    .result(),
                                sourceTextEquals(p.currency, "EUR") &&
                                    sourceSum(p.amountMinor, p.tipMinor) ==
                                        sourceDifference(p.tenderedMinor, p.changeMinor),
                                record != issued.cend() && *record == paymentNo});
}

// The payments read as they lie, while every cell is of its declared type: a row the mapping
// would read otherwise (a null, a number held as text) leaves the table to the mapped read,
// false. The rows are keyed by their numbers, which the table keeps unique, so their order
// changes nothing.
// `rowids`, when given, the JSON list of the only rows read.
bool readStoredSourcePayments(PosSqlConnection& c, const QString& scopeKey,
                              const QHash<QString, QString>& issued, OriginalSourceTables& t,
                              SourceRowShares* shares = nullptr, const QString* rowids = nullptr) {
  SourceStoredRead read(
      c,
      rowids ? "SELECT payment_no, order_no, bill_no, shift_no, staff_no, fiscal_operation_key, "
               "request_fingerprint, currency, amount_minor, tip_minor, tendered_minor, "
               "change_minor, occurred_at_millis, scope_key, rowid FROM pos_business_payments "
               "WHERE +scope_key = ?1 AND rowid IN (SELECT value FROM json_each(?2))"
             : "SELECT payment_no, order_no, bill_no, shift_no, staff_no, fiscal_operation_key, "
               "request_fingerprint, currency, amount_minor, tip_minor, tendered_minor, "
               "change_minor, occurred_at_millis, scope_key, rowid FROM pos_business_payments "
               "WHERE scope_key = ?",
      scopeKey, rowids ? *rowids : QString());
  while (read.next()) {
    if (!read.typed("ttttttttiiiiit")) return false;
    addSourcePayment(t, issued,
                     SourcePaymentCells<std::string_view>{
                         read.text(0), read.text(1), read.text(2), read.text(3), read.text(4),
                         read.text(5), read.text(6), read.text(7), read.integer(8), read.integer(9),
                         read.integer(10), read.integer(11), read.integer(12)},
                     shares, read.integer(14));
  }
  return read.complete();
}

// What the checks read of a drawer event.
template <class Text>
struct SourceCashEventCells {
  Text eventNo, paymentNo, staffNo, shiftNo, currency;
  qint64 amountMinor, occurredAtMillis;
};

template <class Text>
void addSourceCashEvent(OriginalSourceTables& t, const SourceCashEventCells<Text>& e,
                        SourceRowShares* shares = nullptr, qint64 rowid = 0) {
  ++t.cashEventRows;
  t.drawerByShift[sourceKeyText(e.shiftNo)] += e.amountMinor;
  if (shares) {
    shares->cashEvents.insert(rowid,
                              {sourceKeyText(e.eventNo), sourceKeyText(e.shiftNo), e.amountMinor});
    ++shares->drawerRows[sourceKeyText(e.shiftNo)];
  }
  t.cashEvents.insert(sourceKeyText(e.eventNo), SourceDigest()
                                                    .add(e.paymentNo)
                                                    .add(e.staffNo)
                                                    .add(e.shiftNo)
                                                    .add(e.currency)
                                                    .add(e.amountMinor)
                                                    .add(e.occurredAtMillis)
                                                    .result());
}

// The drawer events read as they lie, as the payments are.
bool readStoredSourceCashEvents(PosSqlConnection& c, const QString& scopeKey,
                                OriginalSourceTables& t, SourceRowShares* shares = nullptr,
                                const QString* rowids = nullptr) {
  SourceStoredRead read(
      c,
      rowids ? "SELECT event_no, payment_no, staff_no, shift_no, currency, amount_minor, "
               "occurred_at_millis, scope_key, event_type, rowid FROM pos_business_cash_events "
               "WHERE +scope_key = ?1 AND rowid IN (SELECT value FROM json_each(?2))"
             : "SELECT event_no, payment_no, staff_no, shift_no, currency, amount_minor, "
               "occurred_at_millis, scope_key, event_type, rowid FROM pos_business_cash_events "
               "WHERE scope_key = ?",
      scopeKey, rowids ? *rowids : QString());
  while (read.next()) {
    if (!read.typed("tttttiit+")) return false;
    addSourceCashEvent(t,
                       SourceCashEventCells<std::string_view>{
                           read.text(0), read.text(1), read.text(2), read.text(3), read.text(4),
                           read.integer(5), read.integer(6)},
                       shares, read.integer(9));
  }
  return read.complete();
}

// The columns each keyed table is read with.
QString sourceShiftColumns() { return QStringLiteral("*"); }
QString sourceOrderColumns() {
  return sourceColumnsWithout<POSBusinessOrder>({"scope_key", "fiscal_draft_json"});
}
QString sourceBillColumns() { return sourceColumnsWithout<POSBusinessBill>({"scope_key"}); }

// The rows a `tail` of the select picks, each mapped with its rowid, handed to `take`.
template <class Row, class Take>
void selectSourceRows(PosSqlConnection& c, const QString& columns, const QString& tail,
                      const SourceArgs& args, Take take) {
  for (const PosResultRow& row : c.select(
           QStringLiteral("SELECT ") + columns + QStringLiteral(", rowid AS source_rowid FROM \"") +
               QLatin1String(Row::table().sqlName) + QStringLiteral("\" ") + tail,
           args)) {
    take(std::get<qint64>(row.values.back()), sourceRow<Row>(row));
  }
}

// Keyed by its number, as the last row read of that number.
template <class Row>
void addSourceKeyed(QHash<QString, Row>& keyed, QHash<qint64, QString>* numbers, qint64 rowid,
                    QString Row::*number, Row row) {
  QString key = row.*number;
  if (numbers) numbers->insert(rowid, key);
  keyed.insert(std::move(key), std::move(row));
}

void addSourceRefund(OriginalSourceTables& t, const POSBusinessRefund& r, SourceRowShares* shares,
                     qint64 rowid) {
  ++t.refundRows;
  t.refundedByBill[r.billNo] += r.mealAmountMinor;
  if (shares) {
    shares->refunds.insert(rowid, {r.billNo, r.mealAmountMinor, r.refundNo});
    ++shares->refundedRows[r.billNo];
  }
}

// The drafts of the orders a `tail` picks ("WHERE ... ORDER BY rowid", ?1 the scope key), added
// to `t.drafts`; false where a number is not text that reads back as stored in the file's
// encoding, or repeats: a search by number then finds what the text does not show.
bool readSourceDrafts(PosSqlConnection& c, const QString& tail, const SourceArgs& args,
                      OriginalSourceTables& t, SourceRowShares* shares) {
  const std::optional<PosSqlValue> encoding = c.scalar(QStringLiteral("PRAGMA encoding"));
  const auto* named = encoding ? std::get_if<QString>(&*encoding) : nullptr;
  if (!named || *named != QLatin1String("UTF-8")) return false;
  bool placed = true;
  c.selectEach(
      QStringLiteral("SELECT order_no, CAST(order_no AS BLOB), fiscal_draft_json, rowid "
                     "FROM pos_business_orders ") +
          tail,
      args, [&](const PosResultRow& row) {
        const std::optional<QString> number = closureCellText(row, 0);
        // Found by no number: a search compares texts alone.
        if (!number) return;
        const auto* stored = std::get_if<QByteArray>(&row.at(1));
        if (!placed || !stored || *stored != number->toUtf8() || t.drafts.contains(*number)) {
          placed = false;
          return;
        }
        t.drafts.insert(*number, sourceTextDigest(closureCellText(row, 2).value_or(QString())));
        if (shares) shares->drafts.insert(std::get<qint64>(row.at(3)), *number);
      });
  return placed;
}

// `shares`, when given, gathers what each row added.
OriginalSourceTables readOriginalSourceTables(PosSqlConnection& c, const QString& scopeKey,
                                              SourceRowShares* shares = nullptr) {
  const SourceArgs args{scopeKey};
  const QString byScope = QStringLiteral("WHERE scope_key = ? ORDER BY rowid");
  OriginalSourceTables t;
  selectSourceRows<POSBusinessShift>(
      c, sourceShiftColumns(), byScope, args, [&](qint64 rowid, POSBusinessShift r) {
        addSourceKeyed(t.shifts, shares ? &shares->shifts : nullptr, rowid,
                       &POSBusinessShift::shiftNo, std::move(r));
      });
  selectSourceRows<POSBusinessOrder>(
      c, sourceOrderColumns(), byScope, args, [&](qint64 rowid, POSBusinessOrder r) {
        addSourceKeyed(t.orders, shares ? &shares->orders : nullptr, rowid,
                       &POSBusinessOrder::orderNo, std::move(r));
      });
  t.draftsWhole =
      readSourceDrafts(c, QStringLiteral("WHERE scope_key = ?1 ORDER BY rowid"), args, t, shares);
  if (!t.draftsWhole) {
    t.drafts.clear();
    if (shares) shares->drafts.clear();
  }
  selectSourceRows<POSBusinessBill>(c, sourceBillColumns(), byScope, args,
                                    [&](qint64 rowid, POSBusinessBill r) {
                                      addSourceKeyed(t.bills, shares ? &shares->bills : nullptr,
                                                     rowid, &POSBusinessBill::billNo, std::move(r));
                                    });
  // The issued records by operation key, only while the payments are read.
  QHash<QString, QString> issued = sourceIssuedRecords(c, scopeKey, shares);
  if (!readStoredSourcePayments(c, scopeKey, issued, t, shares)) {
    if (shares) shares->placed = false;
    t.paymentRows = 0;
    t.paidByBill.clear();
    t.payments.clear();
    streamSourceRows<POSBusinessPayment>(c, scopeKey, [&](const POSBusinessPayment& p) {
      addSourcePayment(t, issued,
                       SourcePaymentCells<QString>{
                           p.paymentNo, p.orderNo, p.billNo, p.shiftNo, p.staffNo,
                           p.fiscalOperationKey, p.requestFingerprint, p.currency, p.amountMinor,
                           p.tipMinor, p.tenderedMinor, p.changeMinor, p.occurredAtMillis});
    });
  }
  if (shares) {
    shares->issued = std::move(issued);
  }
  issued = {};
  if (!readStoredSourceCashEvents(c, scopeKey, t, shares)) {
    if (shares) shares->placed = false;
    t.cashEventRows = 0;
    t.drawerByShift.clear();
    t.cashEvents.clear();
    streamSourceRows<POSBusinessCashEvent>(c, scopeKey, [&t](const POSBusinessCashEvent& e) {
      addSourceCashEvent(
          t, SourceCashEventCells<QString>{e.eventNo, e.paymentNo, e.staffNo, e.shiftNo, e.currency,
                                           e.amountMinor, e.occurredAtMillis});
    });
  }
  c.selectEach(QStringLiteral("SELECT *, rowid AS source_rowid FROM pos_business_refunds WHERE "
                              "scope_key = ? ORDER BY rowid"),
               args, [&](const PosResultRow& row) {
                 addSourceRefund(t, sourceRow<POSBusinessRefund>(row), shares,
                                 std::get<qint64>(row.values.back()));
               });
  t.replacements = c.selectRows<POSFiscalReplacement>(byScope, args);
  t.cloudCommands = c.selectRows<POSFiscalCloudReplacementCommand>(
      QStringLiteral("WHERE scope_key = ? AND state = 'issued' ORDER BY rowid"), args);
  return t;
}

// The tables the source tables are read from, each followed for the rows this connection writes
// to it, in the order they are amended: the fiscal records before the payments that read them.
constexpr size_t kSourceShiftTable = 0;
constexpr size_t kSourceOrderTable = 1;
constexpr size_t kSourceBillTable = 2;
constexpr size_t kSourceRecordTable = 3;
constexpr size_t kSourcePaymentTable = 4;
constexpr size_t kSourceCashEventTable = 5;
constexpr size_t kSourceRefundTable = 6;
constexpr size_t kSourceReplacementTable = 7;
constexpr size_t kSourceCloudTable = 8;
constexpr size_t kSourceTables = 9;
const std::array<FiscalKeptWatch, kSourceTables> kSourceTableWatches{{
    {"source_tables_shifts", "pos_business_shifts", "", "", true},
    {"source_tables_orders", "pos_business_orders", "", "", true},
    {"source_tables_bills", "pos_business_bills", "", "", true},
    {"source_tables_records", "pos_fiscal_records", "", "", true},
    {"source_tables_payments", "pos_business_payments", "", "", true},
    {"source_tables_cash_events", "pos_business_cash_events", "", "", true},
    {"source_tables_refunds", "pos_business_refunds", "", "", true},
    {"source_tables_replacements", "pos_fiscal_replacements", "", "", true},
    {"source_tables_cloud_commands", "pos_fiscal_cloud_replacement_commands", "", "", true},
}};

// The source tables of a scope kept with the connection, with what each row added to them and
// the highest rowid of each table when kept.
struct KeptSourceTables {
  OriginalSourceTables tables;
  SourceRowShares shares;
  std::array<qint64, kSourceTables> through{};
};

// Whether each key of the tables stands for one row, as a whole read in any order leaves it.
bool sourceKeysPlaced(const KeptSourceTables& k) {
  const OriginalSourceTables& t = k.tables;
  const SourceRowShares& s = k.shares;
  return s.placed && t.shifts.size() == s.shifts.size() && t.orders.size() == s.orders.size() &&
         t.drafts.size() == s.drafts.size() && t.bills.size() == s.bills.size() &&
         s.issued.size() == s.issuedRows.size() && t.paymentRows == s.payments.size() &&
         t.payments.size() == s.payments.size() && t.cashEventRows == s.cashEvents.size() &&
         t.cashEvents.size() == s.cashEvents.size() && t.refundRows == s.refunds.size();
}

qint64 sourceHighestRowid(PosSqlConnection& c, const char* table) {
  const auto value =
      c.scalar(QStringLiteral("SELECT max(rowid) FROM \"") + QLatin1String(table) + u'"');
  const qint64* rowid = value ? std::get_if<qint64>(&*value) : nullptr;
  return rowid ? *rowid : 0;
}

// The rows of a table to read again: those written since and any added above `through`, as a
// JSON list; empty when none.
QString sourceRowsAgain(PosSqlConnection& c, const char* table, std::vector<qint64> written,
                        qint64 through) {
  c.selectEach(QStringLiteral("SELECT rowid FROM \"") + QLatin1String(table) +
                   QStringLiteral("\" WHERE rowid > ?"),
               SourceArgs{through}, [&written](const PosResultRow& row) {
                 written.push_back(std::get<qint64>(row.at(0)));
               });
  if (written.empty()) return QString();
  return fiscalRowidList(std::move(written));
}

const QString kSourceRowsAgainTail = QStringLiteral(
    "WHERE +scope_key = ? AND rowid IN (SELECT value FROM json_each(?)) ORDER BY "
    "rowid");

// Takes a sum's row out: the sum goes with its last row.
void takeSourceSum(QHash<QString, qint64>& sums, QHash<QString, qsizetype>& rows,
                   const QString& key, qint64 amount) {
  const auto held = rows.find(key);
  if (held == rows.end()) return;
  if (--*held == 0) {
    rows.erase(held);
    sums.remove(key);
  } else {
    sums[key] = sourceDifference(sums.value(key), amount);
  }
}

std::vector<qint64> sourceRowidsOf(const QString& again) {
  std::vector<qint64> rowids;
  if (again.isEmpty()) return rowids;
  for (const SourceJson& id : SourceJson::parse(again.toStdString()))
    rowids.push_back(id.get<qint64>());
  return rowids;
}

template <class Row>
void amendSourceKeyed(PosSqlConnection& c, const QString& scopeKey, const QString& again,
                      const QString& columns, QHash<QString, Row>& keyed,
                      QHash<qint64, QString>& numbers, QString Row::*number) {
  if (again.isEmpty()) return;
  for (const qint64 rowid : sourceRowidsOf(again)) {
    const auto old = numbers.find(rowid);
    if (old == numbers.end()) continue;
    keyed.remove(*old);
    numbers.erase(old);
  }
  selectSourceRows<Row>(c, columns, kSourceRowsAgainTail, SourceArgs{scopeKey, again},
                        [&](qint64 rowid, Row row) {
                          addSourceKeyed(keyed, &numbers, rowid, number, std::move(row));
                        });
}

// The kept tables with the rows of `again` (by table) taken out and read again; false where a
// row cannot be placed exactly, for the tables to be read whole.
bool amendSourceTables(PosSqlConnection& c, const QString& scopeKey,
                       const std::array<QString, kSourceTables>& again, KeptSourceTables& k) {
  OriginalSourceTables& t = k.tables;
  SourceRowShares& s = k.shares;
  amendSourceKeyed(c, scopeKey, again[kSourceShiftTable], sourceShiftColumns(), t.shifts, s.shifts,
                   &POSBusinessShift::shiftNo);
  amendSourceKeyed(c, scopeKey, again[kSourceOrderTable], sourceOrderColumns(), t.orders, s.orders,
                   &POSBusinessOrder::orderNo);
  if (t.draftsWhole && !again[kSourceOrderTable].isEmpty()) {
    for (const qint64 rowid : sourceRowidsOf(again[kSourceOrderTable])) {
      const auto old = s.drafts.find(rowid);
      if (old == s.drafts.end()) continue;
      t.drafts.remove(*old);
      s.drafts.erase(old);
    }
    if (!readSourceDrafts(c, kSourceRowsAgainTail, SourceArgs{scopeKey, again[kSourceOrderTable]},
                          t, &s))
      return false;
  }
  amendSourceKeyed(c, scopeKey, again[kSourceBillTable], sourceBillColumns(), t.bills, s.bills,
                   &POSBusinessBill::billNo);

  // The issued records: every payment naming an operation key whose record changed reads it again.
  QSet<QString> reissued;
  if (!again[kSourceRecordTable].isEmpty()) {
    for (const qint64 rowid : sourceRowidsOf(again[kSourceRecordTable])) {
      const auto old = s.issuedRows.find(rowid);
      if (old == s.issuedRows.end()) continue;
      reissued.insert(*old);
      s.issued.remove(*old);
      s.issuedRows.erase(old);
    }
    SourceStoredRead read(c,
                          "SELECT operation_key, source_fact_reference, operation, rowid FROM "
                          "pos_fiscal_records WHERE +scope_key = ?1 AND rowid IN (SELECT value "
                          "FROM json_each(?2))",
                          scopeKey, again[kSourceRecordTable]);
    const auto textOf = [&read](int column) {
      return read.type(column) == SQLITE_TEXT ? posTextFromUtf8(read.text(column)) : QString();
    };
    while (read.next()) {
      if (read.type(2) != SQLITE_TEXT || read.text(2) != "issue") continue;
      const QString key = textOf(0);
      reissued.insert(key);
      s.issued.insert(key, textOf(1));
      s.issuedRows.insert(read.integer(3), key);
    }
    if (!read.complete()) return false;
  }

  if (!again[kSourcePaymentTable].isEmpty()) {
    for (const qint64 rowid : sourceRowidsOf(again[kSourcePaymentTable])) {
      const auto old = s.payments.find(rowid);
      if (old == s.payments.end()) continue;
      --t.paymentRows;
      t.payments.remove(old->paymentNo);
      takeSourceSum(t.paidByBill, s.paidRows, old->billNo, old->amountMinor);
      const auto named = s.paymentsByOperation.find(old->operationKey);
      if (named != s.paymentsByOperation.end()) {
        named->remove(rowid);
        if (named->isEmpty()) s.paymentsByOperation.erase(named);
      }
      s.payments.erase(old);
    }
    if (!readStoredSourcePayments(c, scopeKey, s.issued, t, &s, &again[kSourcePaymentTable]))
      return false;
  }
  if (!sourceKeysPlaced(k)) return false;
  for (const QString& key : reissued) {
    const auto record = s.issued.constFind(key);
    for (const qint64 rowid : s.paymentsByOperation.value(key)) {
      const QString& paymentNo = s.payments.value(rowid).paymentNo;
      t.payments[paymentNo].recorded = record != s.issued.cend() && *record == paymentNo;
    }
  }

  if (!again[kSourceCashEventTable].isEmpty()) {
    for (const qint64 rowid : sourceRowidsOf(again[kSourceCashEventTable])) {
      const auto old = s.cashEvents.find(rowid);
      if (old == s.cashEvents.end()) continue;
      --t.cashEventRows;
      t.cashEvents.remove(old->eventNo);
      takeSourceSum(t.drawerByShift, s.drawerRows, old->shiftNo, old->amountMinor);
      s.cashEvents.erase(old);
    }
    if (!readStoredSourceCashEvents(c, scopeKey, t, &s, &again[kSourceCashEventTable]))
      return false;
  }

  if (!again[kSourceRefundTable].isEmpty()) {
    for (const qint64 rowid : sourceRowidsOf(again[kSourceRefundTable])) {
      const auto old = s.refunds.find(rowid);
      if (old == s.refunds.end()) continue;
      --t.refundRows;
      takeSourceSum(t.refundedByBill, s.refundedRows, old->billNo, old->mealAmountMinor);
      s.refunds.erase(old);
    }
    c.selectEach(QStringLiteral("SELECT *, rowid AS source_rowid FROM pos_business_refunds ") +
                     kSourceRowsAgainTail,
                 SourceArgs{scopeKey, again[kSourceRefundTable]}, [&](const PosResultRow& row) {
                   addSourceRefund(t, sourceRow<POSBusinessRefund>(row), &s,
                                   std::get<qint64>(row.values.back()));
                 });
  }

  // Few rows, each read in a whole table's order: read whole.
  const SourceArgs args{scopeKey};
  if (!again[kSourceReplacementTable].isEmpty()) {
    t.replacements = c.selectRows<POSFiscalReplacement>(
        QStringLiteral("WHERE scope_key = ? ORDER BY rowid"), args);
  }
  if (!again[kSourceCloudTable].isEmpty()) {
    t.cloudCommands = c.selectRows<POSFiscalCloudReplacementCommand>(
        QStringLiteral("WHERE scope_key = ? AND state = 'issued' ORDER BY rowid"), args);
  }
  return sourceKeysPlaced(k);
}

std::string keptSourceTablesKey(const QString& scopeKey) {
  return (QStringLiteral("source_tables") + QChar(0x1f) + scopeKey).toStdString();
}

// The kept tables a read amended, and the rows it read again, by table.
struct SourceTablesAmendment {
  std::shared_ptr<const KeptSourceTables> from;
  std::array<std::vector<qint64>, kSourceTables> again;
};

// The source tables as a reconciliation reads them, with what was kept of them for the next.
struct SourceTablesRead {
  OriginalSourceTables tables;
  std::shared_ptr<const void> kept;
  bool unchanged = false;
  SourceTablesAmendment amendment;  // none when read whole
};

// The scope's source tables as kept with the connection, amended by the rows written since where
// each is placed exactly; read whole otherwise, as on a connection's first call, and kept for the
// next. `amended`, when given, tells which.
// `keptAs`, when given, is what was kept for the next (none when nothing is), and `unchanged`
// whether it is the value kept before with no row of its tables written since.
OriginalSourceTables keptOriginalSourceTables(PosSqlConnection& c, const QString& scopeKey,
                                              bool* amended = nullptr,
                                              std::shared_ptr<const void>* keptAs = nullptr,
                                              bool* unchanged = nullptr,
                                              SourceTablesAmendment* amendment = nullptr) {
  if (keptAs) keptAs->reset();
  if (amendment) *amendment = {};
  if (unchanged) *unchanged = false;
  const std::string key = keptSourceTablesKey(scopeKey);
  std::array<FiscalKeptStamp, kSourceTables> stamps;
  std::array<std::vector<qint64>, kSourceTables> written;
  std::shared_ptr<const KeptSourceTables> kept;
  bool held = true;
  for (size_t i = 0; i < kSourceTables; ++i) {
    stamps[i] = fiscalKeptStamp(c, kSourceTableWatches[i]);
    std::optional<FiscalKept<KeptSourceTables>> one =
        fiscalKept<KeptSourceTables>(c, kSourceTableWatches[i], stamps[i], key);
    if (!one || (kept && one->value != kept)) {
      held = false;
      continue;
    }
    kept = one->value;
    written[i] = std::move(one->written);
  }
  auto next = std::make_shared<KeptSourceTables>();
  bool placed = false;
  if (held && kept) {
    *next = *kept;  // shares every table until amended
    try {
      std::array<QString, kSourceTables> again;
      bool none = true;
      for (size_t i = 0; i < kSourceTables; ++i) {
        again[i] = sourceRowsAgain(c, kSourceTableWatches[i].table, std::move(written[i]),
                                   kept->through[i]);
        none = none && again[i].isEmpty();
      }
      if (none && sourceKeysPlaced(*kept)) {
        // Nothing to amend: the kept value itself is kept again, for its readers to know it.
        if (amended) *amended = true;
        if (unchanged) *unchanged = true;
        if (keptAs) *keptAs = kept;
        if (amendment) amendment->from = kept;
        for (size_t i = 0; i < kSourceTables; ++i)
          keepFiscalValue(c, kSourceTableWatches[i], stamps[i], key, kept);
        return kept->tables;
      }
      placed = amendSourceTables(c, scopeKey, again, *next);
      if (placed && amendment) {
        amendment->from = kept;
        for (size_t i = 0; i < kSourceTables; ++i) amendment->again[i] = sourceRowidsOf(again[i]);
      }
    } catch (...) {
      // The whole read meets whatever stopped the amendment, as a first call would.
      placed = false;
    }
  }
  if (amended) *amended = placed;
  if (!placed) {
    next = std::make_shared<KeptSourceTables>();
    next->tables = readOriginalSourceTables(c, scopeKey, &next->shares);
  }
  if (!sourceKeysPlaced(*next)) {
    for (const FiscalKeptWatch& watch : kSourceTableWatches) dropFiscalValue(c, watch, key);
    return std::move(next->tables);
  }
  for (size_t i = 0; i < kSourceTables; ++i)
    next->through[i] = sourceHighestRowid(c, kSourceTableWatches[i].table);
  OriginalSourceTables tables = next->tables;
  const std::shared_ptr<const KeptSourceTables> keeping = std::move(next);
  for (size_t i = 0; i < kSourceTables; ++i)
    keepFiscalValue(c, kSourceTableWatches[i], stamps[i], key, keeping);
  if (keptAs) *keptAs = keeping;
  return tables;
}

// An operation as a page holds it: a body stored as well-formed UTF-8 text is handed over as its
// bytes (`payloadJson` left empty); any other value of it is mapped as the row maps it.
struct SourcePagedOperation {
  qint64 rowid = 0;
  POSBusinessOperation row;
  std::optional<QByteArray> payload;
};

// One page of the scope's operations in storage order, after the row `after`, without the
// columns no check reads.
struct SourceOperationPage {
  std::vector<SourcePagedOperation> rows;
  qint64 lastRowid = 0;
};

// The scope's operations a `tail` of the select picks ("rowid > ?2 ... LIMIT ?3" with `args`
// after the scope key), in storage order.
SourceOperationPage readSourceOperations(PosSqlConnection& c, const QString& scopeKey,
                                         const char* tail, std::vector<PosSqlValue> args) {
  SourceOperationPage page;
  const std::optional<PosSqlValue> encoding = c.scalar(QStringLiteral("PRAGMA encoding"));
  const auto* named = encoding ? std::get_if<QString>(&*encoding) : nullptr;
  const bool asBytes = named && *named == QLatin1String("UTF-8");
  // "+scope_key": the page is a range of rowids, not a search of the scope's index. The table's
  // columns come first, so that the row maps them in place.
  const QString sql =
      QStringLiteral("SELECT ") +
      (asBytes ? sourceColumnsWithout<POSBusinessOperation>(
                     {"network_request_json", "final_receipt_json", "payload_json"})
               : sourceColumnsWithout<POSBusinessOperation>(
                     {"network_request_json", "final_receipt_json"})) +
      QStringLiteral(", rowid AS source_rowid") +
      (asBytes ? QStringLiteral(", CASE WHEN typeof(payload_json) = 'text' THEN "
                                "CAST(payload_json AS BLOB) END AS source_payload_bytes")
               : QString()) +
      QStringLiteral(" FROM pos_business_operations WHERE +scope_key = ?1 AND ") +
      QLatin1String(tail);
  const size_t columns = POSBusinessOperation::table().columns.size();
  args.insert(args.begin(), scopeKey);
  for (const PosResultRow& row : c.select(sql, args)) {
    page.lastRowid = std::get<qint64>(row.values.at(columns));
    SourcePagedOperation& paged = page.rows.emplace_back();
    paged.rowid = page.lastRowid;
    paged.row = sourceRow<POSBusinessOperation>(row);
    const auto* stored = asBytes ? std::get_if<QByteArray>(&row.values.at(columns + 1)) : nullptr;
    if (!stored) continue;
    const std::string_view utf8(stored->constData(), size_t(stored->size()));
    if (isFiscalStrictUtf8(utf8)) {
      paged.payload = *stored;
    } else {
      paged.row.payloadJson = posTextFromUtf8(utf8);  // the text the mapping makes of it
    }
  }
  return page;
}

SourceOperationPage readSourceOperationPage(PosSqlConnection& c, const QString& scopeKey,
                                            qint64 after) {
  return readSourceOperations(c, scopeKey, "rowid > ?2 ORDER BY rowid LIMIT ?3",
                              {after, qint64{kSourcePageRows}});
}

template <class Key>
QString sourceKeyList(const QSet<Key>& keys) {
  SourceJson list = SourceJson::array();
  for (const Key& key : keys) {
    if constexpr (std::is_same_v<Key, QString>) {
      list.push_back(fiscalUtf8(key));
    } else {
      list.push_back(key);
    }
  }
  return fiscalText(list.dump());
}

// The rows a page of operations names by number, and the operations it needs whole.
struct SourcePageKeys {
  QSet<QString> refunds;
  QSet<QString> orders;
  QSet<qint64> operations;
};

SourcePageRows readSourcePageRows(PosSqlConnection& c, const QString& scopeKey,
                                  const SourcePageKeys& keys) {
  const QString in = QStringLiteral(" IN (SELECT value FROM json_each(?))");
  SourcePageRows t;
  if (!keys.refunds.isEmpty()) {
    t.refunds = sourcesKeyedBy(
        c.selectRows<POSBusinessRefund>(QStringLiteral("WHERE scope_key = ? AND refund_no") + in,
                                        SourceArgs{scopeKey, sourceKeyList(keys.refunds)}),
        [](const POSBusinessRefund& r) { return r.refundNo; });
  }
  if (!keys.orders.isEmpty()) {
    for (const PosResultRow& row :
         c.select(QStringLiteral("SELECT order_no, fiscal_draft_json FROM pos_business_orders "
                                 "WHERE scope_key = ? AND order_no") +
                      in,
                  SourceArgs{scopeKey, sourceKeyList(keys.orders)})) {
      t.drafts.insert(closureCellText(row, 0).value_or(QString()),
                      sourceTextDigest(closureCellText(row, 1).value_or(QString())));
    }
  }
  if (!keys.operations.isEmpty()) {
    for (const PosResultRow& row :
         c.select(QStringLiteral("SELECT *, rowid AS source_rowid FROM pos_business_operations "
                                 "WHERE +scope_key = ? AND rowid") +
                      in,
                  SourceArgs{scopeKey, sourceKeyList(keys.operations)})) {
      t.operations.insert(std::get<qint64>(row.values.back()),
                          sourceRow<POSBusinessOperation>(row));
    }
  }
  return t;
}

std::optional<QString> sourceText(const SourceJson& facts, const char* key) {
  const SourceJson& value = fiscalMemberRefOrNull(facts, key);
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

bool sourceTextIs(const SourceJson& facts, const char* key, const QString& expected) {
  const std::optional<QString> value = sourceText(facts, key);
  return value && *value == expected;
}

bool sourceIntegerIs(const SourceJson& facts, const char* key, qint64 expected) {
  const std::optional<qint64> value = fiscalStrictInteger(fiscalMemberOrNull(facts, key));
  return value && *value == expected;
}

bool sourceIntegerIs(const SourceJson& facts, const char* key,
                     const std::optional<qint64>& expected) {
  return expected && sourceIntegerIs(facts, key, *expected);
}

bool hasExactlySourceKeys(const SourceJson& facts, std::initializer_list<const char*> keys) {
  if (!facts.is_object() || facts.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!facts.contains(key)) return false;
  }
  return true;
}

// A body's facts, with their canonical text (a view into the body) where the body is canonical.
struct SourceFacts {
  SourceJson facts;
  std::optional<std::string_view> canonical;
};

// `shown`, when given, are the members of `utf8` already shown canonical.
SourceFacts decodeSourceFacts(std::string_view utf8,
                              const std::vector<FiscalCanonicalMember>* shown = nullptr) {
  // A body stored canonical, as the journal writes it, is read no further than its facts; the
  // rest of it (the grant's envelope, mostly) is only checked.
  thread_local std::vector<FiscalCanonicalMember> members;
  SourceFacts decoded;
  if (shown || isFiscalCanonicalJsonUtf8(utf8, std::numeric_limits<qint64>::max(), &members)) {
    for (const FiscalCanonicalMember& member : shown ? *shown : members) {
      if (member.key == "facts") {
        decoded.facts = readFiscalJson(member.value);
        decoded.canonical = member.value;
      }
    }
  } else {
    decoded.facts = fiscalMemberOrNull(readFiscalJson(utf8), "facts");
  }
  if (!decoded.facts.is_object()) failSources("Original business request source was changed");
  return decoded;
}

SourceDigestValue sourceBodyDigest(const QString& payloadJson) {
  return sourceTextDigest(payloadJson);
}

// What the reconciliation keeps of an order's replayed content: its mutation operations by key
// and body digest, whether it is cancelled, and the draft's two amounts where it holds them.
struct SourceOrderContent {
  std::vector<std::pair<QString, SourceDigestValue>> mutations;
  bool cancelled = false;
  SourceJson draftAmounts;  // an object when the draft is one
};

SourceOrderContent sourceOrderContent(const FiscalOriginalOrderContent& read) {
  SourceOrderContent content;
  for (const POSBusinessOperation& m : read.mutations()) {
    content.mutations.emplace_back(m.operationKey, sourceBodyDigest(m.payloadJson));
  }
  content.cancelled =
      read.state().values().value("status", SourceJson()) == SourceJson("cancelled");
  const SourceJson draft = read.state().draft();
  if (draft.is_object()) {
    content.draftAmounts = SourceJson::object();
    for (const char* key : {"total_minor", "tax_minor"}) {
      if (draft.contains(key)) content.draftAmounts[key] = draft.at(key);
    }
  }
  return content;
}

// What a costly reader proved of one operation, kept with the row it proved (its rowid and the
// digest of its body) and the order whose rows that proof read.
struct KeptSourceProof {
  qint64 rowid = 0;
  SourceDigestValue body{};
  QString orderNo;
  std::variant<POSBusinessPayment, POSBusinessRefund, FiscalVerifiedGrant, SourceOrderContent>
      answer;
};

struct KeptSourceProofOrder {
  const QString& operator()(const std::shared_ptr<const KeptSourceProof>& proof) const {
    return proof->orderNo;
  }
};
struct KeptSourceProofRow {
  qint64 operator()(const std::shared_ptr<const KeptSourceProof>& proof) const {
    return proof->rowid;
  }
};

struct KeptSourceJournal;
struct KeptSourcePass;

// The proofs of one reconciliation, by operation key, kept with the connection for the next,
// and the journal it decoded. A proof is never changed once made, so the next reconciliation
// shares those that still stand; grouped by the order and the row each proved, so those a write
// since names are dropped without a walk of every proof.
struct KeptSourceProofs final : OriginalOrderRowsKept {
  FiscalKeptGrouped<QString, std::shared_ptr<const KeptSourceProof>, KeptSourceProofOrder,
                    KeptSourceProofRow>
      operations;
  std::shared_ptr<const KeptSourceJournal> journal;
  std::shared_ptr<const KeptSourcePass> pass;
};

// The kept proofs a reconciliation may take, and those it proves, kept when it passes.
struct SourceProofs {
  OriginalOrderRowsStart start;
  const KeptSourceProofs* kept = nullptr;
  std::shared_ptr<KeptSourceProofs> proven;

  // The kept answer of `op` while its row and every row its order names are as when proven,
  // carried over to the proofs of this reconciliation as it is.
  template <class T>
  const T* carry(const SourceOperation& op) {
    const std::shared_ptr<const KeptSourceProof>* found = standing(op);
    if (!found) return nullptr;
    const T* answer = std::get_if<T>(&(*found)->answer);
    if (answer && proven) {
      // Held already where the kept proofs were taken whole: a copy of them is left shared.
      const auto* held = proven->operations.find(op.row.operationKey);
      if (!held || *held != *found) proven->operations.insert(op.row.operationKey, *found);
    }
    return answer;
  }
  // Whether `carry<T>(op)` hands a kept answer back; carries nothing.
  template <class T>
  bool carries(const SourceOperation& op) const {
    const std::shared_ptr<const KeptSourceProof>* found = standing(op);
    return found && std::holds_alternative<T>((*found)->answer);
  }
  template <class T>
  void add(const SourceOperation& op, const QString& orderNo, T answer) {
    if (proven) {
      proven->operations.insert(
          op.row.operationKey, std::make_shared<const KeptSourceProof>(
                                   KeptSourceProof{op.rowid, op.body, orderNo, std::move(answer)}));
    }
  }

 private:
  const std::shared_ptr<const KeptSourceProof>* standing(const SourceOperation& op) const {
    if (!kept) return nullptr;
    const auto* found = kept->operations.find(op.row.operationKey);
    if (!found) return nullptr;
    const KeptSourceProof& proof = **found;
    if (proof.rowid != op.rowid || proof.body != op.body || start.again.contains(proof.orderNo)) {
      return nullptr;
    }
    return found;
  }
};

// What a passed reconciliation's walk of the journal left, for the next one to take while nothing
// the walk read changed: the source tables it read, its marks, and what each reader that proves
// again every time named (by rowid: the final bill an application marks, the replacement's
// fiscal operation key, nothing for a cancellation); with them, what each operation's check placed
// and read, the operations that read each key, and the bills of each order, for the next one to
// check again only the operations a change since touched.
struct KeptSourcePass {
  std::shared_ptr<const void> tables;
  OriginalSourceMarks marks;
  std::vector<std::pair<qint64, QString>> rereads;
  SourceShards<qint64, SourceTrace> traces;      // by rowid
  SourceShards<QString, QList<qint64>> readers;  // by read key
  SourceShards<QString, QStringList> billsOfOrder;
  qsizetype checked = 0;  // the operations its walk checked
};

// What later checks read of an operation another one names: only creations and ready
// operations are ever looked up, so no other operation is kept.
struct SourceAnchor {
  QString operationType;
  qint64 operationSequence = 0;
  qint64 occurredAtMillis = 0;
  std::optional<QString> orderNo;    // the facts' "order_no"
  std::optional<QString> orderType;  // the facts' "order_type"
  std::optional<QString> sourceKey;  // the facts' "source_order_operation_key"
};

// The anchors searched in memory: creations and ready operations by key, the mutation and
// fulfilment operations by the creation they name.
struct OriginalSourceIndex {
  QHash<QString, SourceAnchor> anchors;
  QSet<QString> mutatedCreations;
  QHash<QString, int> readiesOf;
  QHash<QString, int> completionsOf;
};

void indexSourceOperation(OriginalSourceIndex& index, const POSBusinessOperation& row,
                          const SourceJson& facts) {
  const QString& type = row.operationType;
  const std::optional<QString> source = sourceText(facts, "source_order_operation_key");
  if (type == QLatin1String("order.create") || type == QLatin1String("order.ready")) {
    index.anchors.insert(row.operationKey,
                         {type, row.operationSequence, row.occurredAtMillis,
                          sourceText(facts, "order_no"), sourceText(facts, "order_type"), source});
  }
  if (!source) return;
  if (isOriginalOrderMutationType(type)) index.mutatedCreations.insert(*source);
  if (type == QLatin1String("order.ready")) ++index.readiesOf[*source];
  if (type == QLatin1String("order.complete")) ++index.completionsOf[*source];
}

// The journal as a passed reconciliation decoded it, with its index: the next one decodes only
// the rows written since.
struct KeptSourceJournal {
  SourceJournal operations;
  OriginalSourceIndex index;
  QSet<QString> texts;
};

bool anchorTextIs(const std::optional<QString>& value, const QString& expected) {
  return value && *value == expected;
}

constexpr qint64 kCreationDraftBudget = 98304;

// The "fiscal_draft_json" of an order created without mutations.
QString creationDraftText(const SourceJson& facts) {
  SourceJson draft{{"facts", fiscalMemberOrNull(facts, "facts")},
                   {"tax_summaries", fiscalMemberOrNull(facts, "tax_summaries")},
                   {"invoice_snapshot", fiscalMemberOrNull(facts, "invoice_snapshot")}};
  for (const char* key : {"tax_rule_snapshot", "source_order_snapshot"}) {
    const SourceJson value = fiscalMemberOrNull(facts, key);
    if (!value.is_null()) draft[key] = value;
  }
  return fiscalCanonicalJson(draft, kCreationDraftBudget);
}

// The same text written from the canonical text of the facts, each member as the facts hold it;
// nothing where the facts' members are not handed back (an escaped key).
std::optional<QString> creationDraftText(std::string_view canonicalFacts) {
  thread_local std::vector<FiscalCanonicalMember> members;
  if (!isFiscalCanonicalJsonUtf8(canonicalFacts, std::numeric_limits<qint64>::max(), &members)) {
    return std::nullopt;
  }
  const auto member = [](std::string_view key) -> std::optional<std::string_view> {
    for (const FiscalCanonicalMember& m : members) {
      if (m.key == key) return m.value;
    }
    return std::nullopt;
  };
  // The draft's keys in canonical order; the last two only where the facts hold a value.
  std::string text = "{";
  const std::pair<const char*, bool> keys[] = {{"facts", true},
                                               {"invoice_snapshot", true},
                                               {"source_order_snapshot", false},
                                               {"tax_rule_snapshot", false},
                                               {"tax_summaries", true}};
  for (const auto& [key, always] : keys) {
    const std::optional<std::string_view> value = member(key);
    if (!always && (!value || *value == "null")) continue;
    if (text.size() > 1) text += ',';
    text += '"';
    text += key;
    text += "\":";
    text += value ? *value : std::string_view("null");
  }
  text += '}';
  if (static_cast<qint64>(text.size()) > kCreationDraftBudget) {
    throw PosStateError(QStringLiteral("Fiscal snapshot exceeds budget"));
  }
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// The instant of a cash collection in milliseconds.
std::optional<qint64> cashCollectionMillis(const POSBusinessOperation& row, const SourceJson& facts,
                                           bool finalConsumption) {
  if (!finalConsumption) return row.occurredAtMillis;
  const std::optional<QString> text =
      sourceText(fiscalMemberOrNull(facts, "cash_tender"), "confirmed_at_utc");
  if (!text) return std::nullopt;
  const std::optional<FiscalInstant> at = readFiscalZonedInstant(*text);
  if (!at) return std::nullopt;
  const qint64 micros = at->microsecondsSinceEpoch();
  return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

// What a collection's check compares with its payment row, in the order of the row's digest.
std::optional<SourceDigestValue> sourceCashCollection(const POSBusinessOperation& row,
                                                      const SourceJson& facts,
                                                      SourceCashCollection& cash) {
  cash.paymentNo = sourceText(facts, "payment_no").value_or(QString());
  cash.finalConsumption = isFiscalTextMember(facts, "collection_kind", "final_consumption");
  cash.advancePayment = isFiscalTextMember(facts, "collection_kind", "advance_payment");
  const SourceJson finalTender =
      cash.finalConsumption ? fiscalMemberOrNull(facts, "cash_tender") : SourceJson();
  const SourceJson& tender = cash.finalConsumption ? finalTender : facts;
  const auto integer = [](const SourceJson& from, const char* key) {
    return fiscalStrictInteger(fiscalMemberOrNull(from, key));
  };
  const std::optional<QString> orderNo = sourceText(facts, "order_no");
  const std::optional<QString> billNo = sourceText(facts, "bill_no");
  const std::optional<QString> shiftNo = sourceText(facts, "shift_no");
  const std::optional<QString> fiscalKey = sourceText(facts, "fiscal_operation_key");
  const std::optional<qint64> amount = integer(facts, "amount_minor");
  const std::optional<qint64> tip = integer(tender, "tip_minor");
  const std::optional<qint64> tendered = integer(tender, "tendered_minor");
  const std::optional<qint64> change = integer(tender, "change_minor");
  const std::optional<qint64> instant = cashCollectionMillis(row, facts, cash.finalConsumption);
  if (orderNo && billNo && shiftNo && fiscalKey && amount && tip && tendered && change && instant) {
    return SourceDigest()
        .add(row.staffNo)
        .add(row.requestFingerprint)
        .add(*orderNo)
        .add(*billNo)
        .add(*shiftNo)
        .add(*fiscalKey)
        .add(*amount)
        .add(*tip)
        .add(*tendered)
        .add(*change)
        .add(*instant)
        .result();
  }
  return std::nullopt;
}

// The facts with every object or array member emptied but the cash tender and the signed facts'
// two amounts: no check reads inside the others.
SourceJson prunedSourceFacts(const SourceJson& facts) {
  SourceJson kept = SourceJson::object();
  for (auto member = facts.begin(); member != facts.end(); ++member) {
    const SourceJson& value = member.value();
    if (!value.is_structured() || member.key() == "cash_tender") {
      kept[member.key()] = value;
    } else if (member.key() == "facts" && value.is_object()) {
      SourceJson amounts = SourceJson::object();
      for (const char* key : {"total_minor", "tax_minor"}) {
        if (value.contains(key)) amounts[key] = value.at(key);
      }
      kept[member.key()] = std::move(amounts);
    } else {
      kept[member.key()] = value.is_object() ? SourceJson::object() : SourceJson::array();
    }
  }
  return kept;
}

const QString& internedSourceText(QSet<QString>& texts, const QString& text) {
  return *texts.insert(text);
}

// Decodes an operation's body, the only time it is decoded: indexes its anchor and keeps what
// its checks read. What a check computes from the whole body is computed here, and a fault in it
// is raised where the check would have met it.
SourceOperation sourceOperation(const SourcePagedOperation& paged, const QString& scopeKey,
                                OriginalSourceIndex& index, QSet<QString>& texts,
                                const std::vector<FiscalCanonicalMember>* shown = nullptr) {
  const POSBusinessOperation& row = paged.row;
  std::string copied;  // a body held as text, as UTF-8
  if (!paged.payload) copied = fiscalUtf8(row.payloadJson);
  const std::string_view utf8 =
      paged.payload ? std::string_view(paged.payload->constData(), size_t(paged.payload->size()))
                    : std::string_view(copied);
  const SourceFacts decoded = decodeSourceFacts(utf8, paged.payload ? shown : nullptr);
  const SourceJson& facts = decoded.facts;
  indexSourceOperation(index, row, facts);
  SourceOperation op;
  op.rowid = paged.rowid;
  op.body = SourceDigest().add(utf8).result();
  const QString& type = row.operationType;
  try {
    const QString fingerprint =
        decoded.canonical
            ? originalBusinessRequestFingerprint(scopeKey, type, facts, *decoded.canonical)
            : originalBusinessRequestFingerprint(scopeKey, type, facts);
    op.fingerprintMatches = fingerprint == row.requestFingerprint;
  } catch (...) {
    op.fingerprintError = std::current_exception();
  }
  try {
    if (type == QLatin1String("payment.cash")) {
      SourceCashCollection cash;
      const std::optional<SourceDigestValue> matches = sourceCashCollection(row, facts, cash);
      op.cash = std::move(cash);
      if (matches) op.digest = *matches;
      op.hasDigest = matches.has_value();
    } else if (type == QLatin1String("order.create")) {
      std::optional<QString> draft;
      if (decoded.canonical) draft = creationDraftText(*decoded.canonical);
      op.digest = sourceTextDigest(draft ? *draft : creationDraftText(facts));
      op.hasDigest = true;
    } else if (isOriginalOrderMutationType(type) || type == QLatin1String("prepayment.apply")) {
      op.digest = sourceBodyDigest(paged.payload ? posTextFromUtf8(utf8) : row.payloadJson);
      op.hasDigest = true;
    }
  } catch (...) {
    op.digestError = std::current_exception();
  }
  if (!op.cash) op.facts = prunedSourceFacts(facts);
  op.row = {row.operationKey, internedSourceText(texts, row.operationType),
            internedSourceText(texts, row.staffNo), row.operationSequence, row.occurredAtMillis};
  return op;
}

void requireSourceDigest(const SourceOperation& op) {
  if (op.digestError) std::rethrow_exception(op.digestError);
}

void requireCashCollection(const SourceOperation& op, const OriginalSourceTables& t,
                           const POSBusinessPayment& verified, OriginalSourceMarks& marks) {
  requireSourceDigest(op);
  const SourceCashCollection& cash = *op.cash;
  const QString& paymentNo = cash.paymentNo;
  const auto payment = t.payments.constFind(paymentNo);
  const auto event = t.cashEvents.constFind(paymentNo);
  if (payment == t.payments.cend() || event == t.cashEvents.cend() ||
      verified.paymentNo != paymentNo || marks.contains(SourceMark::seenPayments, paymentNo) ||
      !op.hasDigest || op.digest != payment->matches || !payment->balanced ||
      *event != payment->drawer) {
    failSources("Original cash payment and drawer sources differ");
  }
  marks.add(SourceMark::seenPayments, paymentNo);
  if (!payment->recorded) failSources("Original cash fiscal source is missing");
  if (cash.finalConsumption) {
    if (!marks.addOnce(SourceMark::finalBills, payment->billNo)) {
      failSources("Duplicate final consumption in the complete prefix");
    }
  } else if (cash.advancePayment) {
    marks.add(SourceMark::advanceBills, payment->billNo);
  } else {
    marks.add(SourceMark::ordinaryBills, payment->billNo);
  }
}

void requireShiftOpening(const SourceOperation& op, const OriginalSourceTables& t,
                         OriginalSourceMarks& marks) {
  const QString shiftNo = sourceText(op.facts, "shift_no").value_or(QString());
  const auto shift = t.shifts.constFind(shiftNo);
  if (shift == t.shifts.cend() || !marks.addOnce(SourceMark::openedShifts, shiftNo) ||
      shift->staffNo != op.row.staffNo ||
      !sourceIntegerIs(op.facts, "opening_float_minor", shift->openingFloatMinor) ||
      shift->openedAtMillis != op.row.occurredAtMillis ||
      !isFiscalTextMember(op.facts, "currency", "EUR")) {
    failSources("Original shift opening source differs");
  }
}

void requireShiftClosing(const SourceOperation& op, const OriginalSourceTables& t,
                         OriginalSourceMarks& marks) {
  const QString shiftNo = sourceText(op.facts, "shift_no").value_or(QString());
  const auto shift = t.shifts.constFind(shiftNo);
  if (shift == t.shifts.cend() || !marks.addOnce(SourceMark::closedShifts, shiftNo) ||
      shift->status != QLatin1String("closed") ||
      shift->closedAtMillis != op.row.occurredAtMillis ||
      !sourceIntegerIs(op.facts, "counted_cash_minor", shift->countedCashMinor) ||
      !sourceIntegerIs(op.facts, "expected_cash_minor", shift->expectedCashMinor) ||
      !sourceIntegerIs(op.facts, "difference_minor", shift->differenceMinor) ||
      !isFiscalTextMember(op.facts, "currency", "EUR")) {
    failSources("Original shift closing source differs");
  }
}

void requireOrderCreation(const SourceOperation& op, const OriginalSourceTables& t,
                          const std::optional<SourceOrderContent>& content,
                          OriginalSourceMarks& marks) {
  const QString orderNo = sourceText(op.facts, "order_no").value_or(QString());
  const QString billNo = sourceText(op.facts, "bill_no").value_or(QString());
  const auto order = t.orders.constFind(orderNo);
  const auto bill = t.bills.constFind(billNo);
  const auto differs = [] { failSources("Original order and bill sources differ"); };
  if (order == t.orders.cend() || bill == t.bills.cend() ||
      !marks.addOnce(SourceMark::createdOrders, orderNo) ||
      !marks.addOnce(SourceMark::createdBills, billNo) || order->staffNo != op.row.staffNo ||
      !sourceTextIs(op.facts, "order_type", order->orderType) ||
      !sourceTextIs(op.facts, "rule_snapshot_reference", order->ruleSnapshotReference) ||
      order->createdAtMillis != op.row.occurredAtMillis) {
    differs();
  }
  if (!content) {
    requireSourceDigest(op);
    const auto draft = t.drafts.constFind(orderNo);
    if ((draft == t.drafts.cend() ? sourceTextDigest(QString()) : *draft) != op.digest) differs();
  }
  const SourceJson signedFacts = fiscalMemberOrNull(op.facts, "facts");
  const auto amount = [&](const char* key) {
    if (content && content->draftAmounts.is_object() && content->draftAmounts.contains(key)) {
      return fiscalMemberOrNull(content->draftAmounts, key);
    }
    return fiscalMemberOrNull(signedFacts, key);
  };
  if (fiscalStrictInteger(amount("total_minor")) != order->totalMinor ||
      fiscalStrictInteger(amount("tax_minor")) != order->taxMinor ||
      order->currency != QLatin1String("EUR") || bill->currency != order->currency ||
      bill->orderNo != order->orderNo || bill->totalMinor != order->totalMinor) {
    differs();
  }
}

void requireRefund(const SourceOperation& op, const OriginalSourceTables& t,
                   const POSBusinessRefund& verified, OriginalSourceMarks& marks) {
  const QString refundNo = sourceText(op.facts, "refund_no").value_or(QString());
  const auto refund = t.refunds.constFind(refundNo);
  if (refund == t.refunds.cend() || !marks.addOnce(SourceMark::seenRefunds, refundNo) ||
      refund->operationKey != op.row.operationKey || !(verified == *refund)) {
    failSources("Original refund and drawer sources differ");
  }
}

// Steps 2 to 6 of a fulfilment; the grant is verified by the caller.
void requireFulfillment(const SourceOperation& op, const OriginalSourceTables& t,
                        const OriginalSourceIndex& index, const FiscalVerifiedGrant& grant,
                        OriginalSourceMarks& marks) {
  const SourceJson& facts = op.facts;
  const auto order = t.orders.constFind(sourceText(facts, "order_no").value_or(QString()));
  const auto bill = t.bills.constFind(sourceText(facts, "bill_no").value_or(QString()));
  const std::optional<QString> shiftNo = sourceText(facts, "shift_no");
  const std::optional<QString> confirmation = sourceText(facts, "fulfillment_confirmation");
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
  const auto creation = index.anchors.constFind(createKey);
  const SourceAnchor* create = creation == index.anchors.cend() ? nullptr : &*creation;
  if (create == nullptr || create->operationType != QLatin1String("order.create") ||
      create->operationSequence >= op.row.operationSequence ||
      create->occurredAtMillis > op.row.occurredAtMillis ||
      !anchorTextIs(create->orderNo, order->orderNo) ||
      !anchorTextIs(create->orderType, order->orderType)) {
    failSources("Original fulfillment order anchor is missing");
  }
  const bool ready = op.row.operationType == QLatin1String("order.ready");
  if ((ready ? index.readiesOf : index.completionsOf).value(createKey) != 1) {
    failSources("Duplicate original fulfillment");
  }
  if (ready) {
    if (!fiscalMemberOrNull(facts, "ready_operation_key").is_null() ||
        *confirmation != QLatin1String("kitchen_ready")) {
      failSources("Original ready confirmation differs");
    }
    return;
  }
  const auto readyAt =
      index.anchors.constFind(sourceText(facts, "ready_operation_key").value_or(QString()));
  const SourceAnchor* readyOp = readyAt == index.anchors.cend() ? nullptr : &*readyAt;
  const QLatin1String expected = order->orderType == QLatin1String("delivery")
                                     ? QLatin1String("merchant_delivered")
                                     : QLatin1String("customer_picked_up");
  if (readyOp == nullptr || readyOp->operationType != QLatin1String("order.ready") ||
      readyOp->operationSequence >= op.row.operationSequence ||
      readyOp->occurredAtMillis > op.row.occurredAtMillis || *confirmation != expected ||
      !anchorTextIs(readyOp->sourceKey, createKey)) {
    failSources("Original pickup ready anchor is missing");
  }
  marks.add(SourceMark::completedOrders, order->orderNo);
}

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
    if (issued != 1 || !marks.addOnce(SourceMark::cloudReplacements, key) ||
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
  if (relations != 1 || !marks.addOnce(SourceMark::localReplacements, key) ||
      !fiscalMemberOrNull(op.facts, "command").is_object() ||
      !hasExactlySourceKeys(op.facts, {"command", "source_order_operation_key", "payment_no",
                                       "source_verification"})) {
    failSources("Original replacement relation is absent from the prefix");
  }
}

// Stage 2: every source row was matched by exactly one operation.
void requireCompleteSources(const OriginalSourceTables& t, const OriginalSourceMarks& marks) {
  const auto size = [](const auto& rows) { return static_cast<qsizetype>(rows.size()); };
  bool complete =
      marks.size(SourceMark::openedShifts) == t.shifts.size() &&
      marks.size(SourceMark::createdOrders) == t.orders.size() &&
      marks.size(SourceMark::createdBills) == t.bills.size() &&
      marks.size(SourceMark::seenPayments) == t.paymentRows &&
      marks.size(SourceMark::seenRefunds) == t.refundRows &&
      marks.size(SourceMark::localReplacements) == size(t.replacements) &&
      marks.size(SourceMark::cloudReplacements) == size(t.cloudCommands) &&
      marks.size(SourceMark::seenPayments) + marks.size(SourceMark::seenRefunds) == t.cashEventRows;
  for (auto shift = t.shifts.cbegin(); complete && shift != t.shifts.cend(); ++shift) {
    complete = (shift->status == QLatin1String("closed")) ==
               marks.contains(SourceMark::closedShifts, shift.key());
  }
  if (!complete) failSources("Original business source is absent from the complete prefix");
}

// Stage 3 of one bill: against its payments and refunds.
void requireBillBalance(const POSBusinessBill& bill, const OriginalSourceTables& t,
                        const OriginalSourceMarks& marks) {
  const qint64 sumPaid = t.paidByBill.value(bill.billNo);
  const qint64 sumRefunded = t.refundedByBill.value(bill.billNo);
  const auto order = t.orders.constFind(bill.orderNo);
  const bool found = order != t.orders.cend();
  const bool cancelled = marks.contains(SourceMark::cancelledOrders, bill.orderNo);
  const bool completed = marks.contains(SourceMark::completedOrders, bill.orderNo);
  const bool ordinary = marks.contains(SourceMark::ordinaryBills, bill.billNo);
  const auto statuses = [&](QLatin1String status) {
    return bill.status == status && order->status == status;
  };
  if (marks.contains(SourceMark::finalBills, bill.billNo)) {
    if (!found || !marks.contains(SourceMark::advanceBills, bill.billNo) || ordinary || cancelled ||
        !completed || bill.totalMinor != order->totalMinor || bill.paidMinor != sumPaid ||
        sumPaid <= 0 || bill.refundedMinor != sumRefunded || sumRefunded < 0 ||
        sumPaid - sumRefunded != bill.totalMinor || !statuses(QLatin1String("paid"))) {
      failSources("Actual final consumption and complete gross receipts differ");
    }
  } else if (marks.contains(SourceMark::advanceBills, bill.billNo)) {
    if (!found || ordinary || cancelled || completed || bill.totalMinor != order->totalMinor ||
        bill.paidMinor != sumPaid || sumPaid <= 0 || sumPaid > bill.totalMinor ||
        bill.refundedMinor != sumRefunded || sumRefunded < 0 || sumRefunded > sumPaid ||
        !statuses(QLatin1String("open"))) {
      failSources("Original advance balances or final-consumption state require recovery");
    }
  } else {
    const QLatin1String expected = cancelled      ? QLatin1String("cancelled")
                                   : sumPaid != 0 ? QLatin1String("paid")
                                                  : QLatin1String("open");
    if (!found || bill.paidMinor != sumPaid || bill.refundedMinor != sumRefunded ||
        sumRefunded < 0 || sumRefunded > sumPaid || (sumPaid != 0 && sumPaid != bill.totalMinor) ||
        (cancelled && (bill.totalMinor != 0 || sumPaid != 0 || sumRefunded != 0)) ||
        !statuses(expected)) {
      failSources("Original cash and bill balances require reconciliation");
    }
  }
}

// Stage 3 of the shifts: each against its drawer.
void requireShiftBalances(const OriginalSourceTables& t, const QString& scopeKey) {
  for (const POSBusinessShift& shift : t.shifts) {
    const qint64 sumDrawer = t.drawerByShift.value(shift.shiftNo);
    bool balanced = true;
    if (shift.status == QLatin1String("open")) {
      balanced = shift.activeScope == scopeKey;
    } else if (shift.status == QLatin1String("closed")) {
      balanced =
          !shift.activeScope && shift.countedCashMinor &&
          shift.expectedCashMinor == shift.openingFloatMinor + sumDrawer &&
          shift.differenceMinor == *shift.countedCashMinor - shift.openingFloatMinor - sumDrawer;
    }
    if (!balanced) failSources("Original drawer and shift balances require reconciliation");
  }
}

// Stage 3: every bill against its payments and refunds, every shift against its drawer.
void requireSourceBalances(const OriginalSourceTables& t, const OriginalSourceMarks& marks,
                           const QString& scopeKey) {
  for (const POSBusinessBill& bill : t.bills) requireBillBalance(bill, t, marks);
  requireShiftBalances(t, scopeKey);
}

// A key a check reads: its kind's letter, then the key ('S' a shift row, 's' whether a shift
// is there, 'O' an order row and its draft, 'B' a bill row, 'P' a payment, 'E' a drawer event,
// 'R' a refund, 'I' the index's entries of an operation key, 'G' the order a kept proof read).
QString sourceReadKey(char kind, const QString& key) { return QLatin1Char(kind) + key; }

// What an operation's check reads of the tables and the index by key (its proof's order apart).
void addSourceReads(const SourceOperation& op, std::vector<QString>& reads) {
  const QString& type = op.row.operationType;
  const auto text = [&op](const char* member) {
    return sourceText(op.facts, member).value_or(QString());
  };
  if (type == QLatin1String("payment.cash")) {
    if (op.cash) {
      reads.push_back(sourceReadKey('P', op.cash->paymentNo));
      reads.push_back(sourceReadKey('E', op.cash->paymentNo));
    }
  } else if (type == QLatin1String("shift.open") || type == QLatin1String("shift.close")) {
    reads.push_back(sourceReadKey('S', text("shift_no")));
  } else if (type == QLatin1String("order.create")) {
    reads.push_back(sourceReadKey('O', text("order_no")));
    reads.push_back(sourceReadKey('B', text("bill_no")));
    reads.push_back(sourceReadKey('I', op.row.operationKey));
  } else if (isOriginalOrderMutationType(type)) {
    reads.push_back(sourceReadKey('I', text("source_order_operation_key")));
  } else if (type == QLatin1String("refund.cash")) {
    reads.push_back(sourceReadKey('R', text("refund_no")));
  } else if (type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
    reads.push_back(sourceReadKey('O', text("order_no")));
    reads.push_back(sourceReadKey('B', text("bill_no")));
    if (const std::optional<QString> shift = sourceText(op.facts, "shift_no"))
      reads.push_back(sourceReadKey('s', *shift));
    reads.push_back(sourceReadKey('I', text("source_order_operation_key")));
    reads.push_back(sourceReadKey('I', text("ready_operation_key")));
  }
}

// The index entries an operation added makes others read anew: its own key's anchor and the
// creation it names.
void addSourceIndexTouches(const SourceOperation& op, QSet<QString>& keys) {
  keys.insert(sourceReadKey('I', op.row.operationKey));
  if (const std::optional<QString> source = sourceText(op.facts, "source_order_operation_key"))
    keys.insert(sourceReadKey('I', *source));
}

// What the rows a read amended touched, as the checks read them (`keys`, see sourceReadKey), the
// bills whose rows or sums changed (`bills`) and the bill rows among them (`billRows`).
void touchedSourceKeys(const KeptSourceTables& before, const KeptSourceTables& after,
                       const std::array<std::vector<qint64>, kSourceTables>& again,
                       QSet<QString>& keys, QSet<QString>& bills, QSet<QString>& billRows) {
  for (const KeptSourceTables* side : {&before, &after}) {
    const SourceRowShares& s = side->shares;
    for (const qint64 rowid : again[kSourceShiftTable]) {
      const auto shift = s.shifts.constFind(rowid);
      if (shift == s.shifts.cend()) continue;
      keys.insert(sourceReadKey('S', *shift));
      if (before.tables.shifts.contains(*shift) != after.tables.shifts.contains(*shift))
        keys.insert(sourceReadKey('s', *shift));
    }
    for (const qint64 rowid : again[kSourceOrderTable]) {
      for (const QHash<qint64, QString>* numbers : {&s.orders, &s.drafts}) {
        const auto order = numbers->constFind(rowid);
        if (order != numbers->cend()) keys.insert(sourceReadKey('O', *order));
      }
    }
    for (const qint64 rowid : again[kSourceBillTable]) {
      const auto bill = s.bills.constFind(rowid);
      if (bill == s.bills.cend()) continue;
      keys.insert(sourceReadKey('B', *bill));
      bills.insert(*bill);
      billRows.insert(*bill);
    }
    for (const qint64 rowid : again[kSourceRecordTable]) {
      const auto record = s.issuedRows.constFind(rowid);
      if (record == s.issuedRows.cend()) continue;
      for (const qint64 payment : s.paymentsByOperation.value(*record))
        keys.insert(sourceReadKey('P', s.payments.value(payment).paymentNo));
    }
    for (const qint64 rowid : again[kSourcePaymentTable]) {
      const auto payment = s.payments.constFind(rowid);
      if (payment == s.payments.cend()) continue;
      keys.insert(sourceReadKey('P', payment->paymentNo));
      bills.insert(payment->billNo);
    }
    for (const qint64 rowid : again[kSourceCashEventTable]) {
      const auto event = s.cashEvents.constFind(rowid);
      if (event != s.cashEvents.cend()) keys.insert(sourceReadKey('E', event->eventNo));
    }
    for (const qint64 rowid : again[kSourceRefundTable]) {
      const auto refund = s.refunds.constFind(rowid);
      if (refund == s.refunds.cend()) continue;
      keys.insert(sourceReadKey('R', refund->refundNo));
      bills.insert(refund->billNo);
    }
  }
}

using SourceReadStamp = OriginalSourceReadStamp;

std::optional<SourceReadStamp> sourceReadStamp(PosSqlConnection& c) {
  if (c.isAutocommit()) return std::nullopt;
  const std::optional<PosSqlValue> version = c.scalar(QStringLiteral("PRAGMA data_version"));
  const auto* number = version ? std::get_if<qint64>(&*version) : nullptr;
  if (!number) return std::nullopt;
  return SourceReadStamp{c.totalChanges(), *number};
}

// The operations a walk decoded, in the walk's order, while they may still be taken: every read
// of the walk in one transaction that wrote nothing, and every row decoded as the
// reconciliation's own read would have handed it over.
struct WalkedSources {
  QString scopeKey;
  bool usable = true;
  std::optional<SourceReadStamp> stamp;
  std::deque<SourceOperation> operations;  // grows without moving what it holds
  OriginalSourceIndex index;
  QSet<QString> texts;

  void abandon() {
    usable = false;
    operations = {};
    index = {};
    texts = {};
  }
};

WalkedSources& walkedSources(const OriginalSourceJournal& journal) {
  return *static_cast<WalkedSources*>(journal.state.get());
}

// The scope's rowids in storage order as the reconciliation reads its rows, while nothing was
// written since `stamp`; nothing otherwise.
std::optional<std::vector<qint64>> sourceRowids(PosSqlConnection& c, const QString& scopeKey,
                                                const SourceReadStamp& stamp) {
  if (sourceReadStamp(c) != stamp) return std::nullopt;
  std::vector<qint64> rowids;
  c.selectEach(QStringLiteral("SELECT rowid FROM pos_business_operations WHERE +scope_key = ? "
                              "ORDER BY rowid"),
               SourceArgs{scopeKey}, [&rowids](const PosResultRow& row) {
                 rowids.push_back(std::get<qint64>(row.at(0)));
               });
  return rowids;
}

// The walk's operations in storage order, once their rowids are exactly those the
// reconciliation's own read would meet: the same rows of the same snapshot, so the same decoded
// operations and the same index. False leaves `journal` empty.
bool adoptWalkedSources(WalkedSources& walked, const std::vector<qint64>& rowids,
                        SourceJournal& journal, OriginalSourceIndex& index, QSet<QString>& texts) {
  std::deque<SourceOperation>& ops = walked.operations;
  if (ops.size() != rowids.size()) return false;
  std::sort(ops.begin(), ops.end(),
            [](const SourceOperation& a, const SourceOperation& b) { return a.rowid < b.rowid; });
  if (!std::equal(ops.begin(), ops.end(), rowids.begin(),
                  [](const SourceOperation& op, qint64 rowid) { return op.rowid == rowid; })) {
    return false;
  }
  journal.reserve(ops.size());
  for (SourceOperation& op : ops)
    journal.push_back(std::make_shared<SourceOperation>(std::move(op)));
  index = std::move(walked.index);
  texts = std::move(walked.texts);
  walked.abandon();
  return true;
}

// The kept journal's rows written since, through its last rowid `through`, as the scope holds
// them now: a row of another scope left out.
SourceOperationPage sourceRowsWrittenThrough(PosSqlConnection& c, const QString& scopeKey,
                                             const std::vector<qint64>& written, qint64 through) {
  std::vector<qint64> rowids;
  for (const qint64 rowid : written) {
    if (rowid <= through) rowids.push_back(rowid);
  }
  if (rowids.empty()) return {};
  return readSourceOperations(c, scopeKey,
                              "rowid IN (SELECT value FROM json_each(?2)) ORDER BY rowid",
                              {fiscalRowidList(std::move(rowids))});
}

// The kept journal with the rows written since decoded again in place, when each such row is
// one it holds with the same body and the same columns the index and the checks read (what else
// the row holds, its fingerprint among it, is decoded anew); false leaves the outputs untouched,
// for the journal to be read whole.
bool keptSourceJournal(const KeptSourceJournal& kept, const SourceOperationPage& rewritten,
                       const QString& scopeKey, SourceJournal& journal, OriginalSourceIndex& index,
                       QSet<QString>& texts) {
  SourceJournal operations = kept.operations;
  QSet<QString> interned = kept.texts;
  for (const SourcePagedOperation& paged : rewritten.rows) {
    const auto at = std::lower_bound(operations.begin(), operations.end(), paged.rowid,
                                     [](const std::shared_ptr<const SourceOperation>& op,
                                        qint64 rowid) { return op->rowid < rowid; });
    if (at == operations.end() || (*at)->rowid != paged.rowid) return false;
    OriginalSourceIndex unused;
    auto again =
        std::make_shared<SourceOperation>(sourceOperation(paged, scopeKey, unused, interned));
    if (again->body != (*at)->body || again->row != (*at)->row) return false;
    *at = std::move(again);
  }
  journal = std::move(operations);
  index = kept.index;
  texts = std::move(interned);
  return true;
}

// The key a reconciliation's proofs are kept under on the connection: one per scope and kind of
// readers.
std::string keptSourceProofsKey(const OriginalBusinessSourceReaders& kind,
                                const QString& scopeKey) {
  return (QStringLiteral("reconciliation") + QChar(0x1f) + scopeKey + QChar(0x1f) +
          QString::fromLatin1(typeid(kind).name()))
      .toStdString();
}

std::function<OriginalOrderRowsStart(PosSqlConnection&)> keptSourceProofsStart(std::string keptKey,
                                                                               QString scopeKey) {
  return [keptKey = std::move(keptKey), scopeKey = std::move(scopeKey)](PosSqlConnection& c) {
    // Every kept proof reads a shift only by a number its order's rows carry.
    return originalOrderRowsStart(c, keptKey, scopeKey, OriginalShiftRows::NameTheirOrders);
  };
}

// Keeps what was proven under `keptKey`, or, when the proofs failed, drops all kept there.
std::function<void(PosSqlConnection&)> keptSourceProofsEnd(
    std::string keptKey, OriginalOrderRowsStart start, std::exception_ptr failed,
    std::shared_ptr<KeptSourceProofs> proven) {
  return [keptKey = std::move(keptKey), start = std::move(start), failed,
          proven = std::move(proven)](PosSqlConnection& c) {
    if (failed) {
      dropOriginalOrderRows(c, keptKey, start);
    } else {
      keepOriginalOrderRows(c, keptKey, start, proven);
    }
  };
}

// The kept journal with the rows written since decoded again, when it stands (see
// keptSourceJournal); `through` its last rowid, after which the journal is read. Empty when it
// does not stand.
struct TakenSourceJournal {
  bool taken = false;
  bool rewritten = false;  // some of its rows were written since
  bool allFound = true;    // and each of them is still there
  qint64 through = 0;
  // Where none was, the kept journal itself, the three below left empty: a copy of it would cost
  // a pointer a row.
  std::shared_ptr<const KeptSourceJournal> asKept;
  SourceJournal journal;
  OriginalSourceIndex index;
  QSet<QString> texts;
};

TakenSourceJournal takeKeptSourceJournal(PosSqlConnection& c, const QString& scopeKey,
                                         const std::shared_ptr<const KeptSourceJournal>& held,
                                         const std::vector<qint64>& written) {
  const KeptSourceJournal& kept = *held;
  TakenSourceJournal taken;
  taken.through = kept.operations.empty() ? 0 : kept.operations.back()->rowid;
  const SourceOperationPage rewritten =
      sourceRowsWrittenThrough(c, scopeKey, written, taken.through);
  taken.rewritten = !rewritten.rows.empty();
  taken.allFound =
      static_cast<size_t>(std::count_if(written.begin(), written.end(), [&taken](qint64 rowid) {
        return rowid <= taken.through;
      })) == rewritten.rows.size();
  if (!taken.rewritten) {
    taken.taken = true;
    taken.asKept = held;
    return taken;
  }
  taken.taken =
      keptSourceJournal(kept, rewritten, scopeKey, taken.journal, taken.index, taken.texts);
  if (!taken.taken) return {};
  return taken;
}

// A shared kept journal copied into the three that are amended, and let go.
void ownSourceJournal(std::shared_ptr<const KeptSourceJournal>& kept, SourceJournal& journal,
                      OriginalSourceIndex& index, QSet<QString>& texts) {
  if (!kept) return;
  journal = kept->operations;
  index = kept->index;
  texts = kept->texts;
  kept.reset();
}

}  // namespace

QString originalSourceTablesDifference(PosSqlConnection& c, const QString& scopeKey,
                                       bool* amended) {
  // Each read's tables, or what stopped it.
  const auto reading = [&](auto read) -> std::variant<OriginalSourceTables, std::string> {
    try {
      return read();
    } catch (const std::exception& e) {
      return std::string(typeid(e).name()) + ": " + e.what();
    }
  };
  const auto keptRead = reading([&] { return keptOriginalSourceTables(c, scopeKey, amended); });
  const auto wholeRead = reading([&] { return readOriginalSourceTables(c, scopeKey); });
  if (keptRead.index() != wholeRead.index()) return QStringLiteral("refusal");
  if (const auto* refused = std::get_if<std::string>(&keptRead)) {
    return *refused == std::get<std::string>(wholeRead) ? QString() : QStringLiteral("refusal");
  }
  const OriginalSourceTables& kept = std::get<OriginalSourceTables>(keptRead);
  const OriginalSourceTables& read = std::get<OriginalSourceTables>(wholeRead);
  const std::pair<const char*, bool> members[] = {
      {"shifts", kept.shifts == read.shifts},
      {"orders", kept.orders == read.orders},
      {"bills", kept.bills == read.bills},
      {"replacements", kept.replacements == read.replacements},
      {"cloudCommands", kept.cloudCommands == read.cloudCommands},
      {"paymentRows", kept.paymentRows == read.paymentRows},
      {"cashEventRows", kept.cashEventRows == read.cashEventRows},
      {"refundRows", kept.refundRows == read.refundRows},
      {"paidByBill", kept.paidByBill == read.paidByBill},
      {"refundedByBill", kept.refundedByBill == read.refundedByBill},
      {"drawerByShift", kept.drawerByShift == read.drawerByShift},
      {"payments", kept.payments == read.payments},
      {"cashEvents", kept.cashEvents == read.cashEvents},
      {"refunds", kept.refunds == read.refunds},
      {"drafts", kept.drafts == read.drafts},
      {"draftsWhole", kept.draftsWhole == read.draftsWhole},
  };
  for (const auto& [name, equal] : members) {
    if (!equal) return QString::fromLatin1(name);
  }
  if (!(kept == read)) return QStringLiteral("tables");
  return QString();
}

std::optional<qsizetype> originalSourcePassChecked(PosSqlConnection& c,
                                                   const OriginalBusinessSourceReaders& readers,
                                                   const QString& scopeKey) {
  const OriginalOrderRowsStart start =
      keptSourceProofsStart(keptSourceProofsKey(readers, scopeKey), scopeKey)(c);
  const KeptSourceProofs* kept = originalOrderRowsKept<KeptSourceProofs>(start);
  std::optional<qsizetype> checked;
  if (kept && kept->pass) checked = kept->pass->checked;
  closeFiscalArchiveNote(c, start.note);
  return checked;
}

OriginalSourceJournal::OriginalSourceJournal(QString scopeKey)
    : state(std::make_shared<WalkedSources>()) {
  walkedSources(*this).scopeKey = std::move(scopeKey);
}

std::optional<OriginalSourceReadStamp> OriginalSourceJournal::readStamp(PosSqlConnection& c) {
  return sourceReadStamp(c);
}

void OriginalSourceJournal::noteRead(const std::optional<OriginalSourceReadStamp>& now) {
  WalkedSources& walked = walkedSources(*this);
  if (!walked.usable) return;
  if (!walked.stamp) walked.stamp = now;
  if (!now || *now != *walked.stamp) walked.abandon();
}

void OriginalSourceJournal::take(qint64 rowid, const POSBusinessOperation& row,
                                 const QByteArray* payload,
                                 const std::vector<FiscalCanonicalMember>* members) {
  WalkedSources& walked = walkedSources(*this);
  if (!walked.usable) return;
  SourcePagedOperation paged{rowid, row, std::nullopt};
  if (payload) paged.payload = *payload;
  try {
    walked.operations.push_back(
        sourceOperation(paged, walked.scopeKey, walked.index, walked.texts, members));
  } catch (...) {
    // The reconciliation's own read meets the fault where it would.
    walked.abandon();
  }
}

QCoro::Task<void> LocalFiscalBusinessClosure::requireOriginalBusinessSources(
    LocalFiscalScope scope, PosTransaction* transaction) {
  return requireOriginalBusinessSources(std::move(scope), transaction, nullptr);
}

QCoro::Task<void> LocalFiscalBusinessClosure::requireOriginalBusinessSources(
    LocalFiscalScope scope, PosTransaction* transaction, OriginalSourceJournal* walked) {
  return reconcileOriginalBusinessSources(std::move(scope), transaction, walked, false);
}

QCoro::Task<bool> LocalFiscalBusinessClosure::walkOriginalBusinessSourcesPass(
    LocalFiscalScope scope, PosTransaction* transaction) {
  if (!businessSources_ || !businessSources_->answerAlike()) co_return false;
  const FiscalGrantWalk grants;
  try {
    auto reconciling =
        reconcileOriginalBusinessSources(std::move(scope), transaction, nullptr, true);
    co_await reconciling;
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

QCoro::Task<void> LocalFiscalBusinessClosure::reconcileOriginalBusinessSources(
    LocalFiscalScope scope, PosTransaction* transaction, OriginalSourceJournal* walked,
    bool keepOnRefusal) {
  const QString scopeKey = scope.scopeKey();
  // The costly readers' proofs of the last reconciliation on this connection stand for the
  // operations whose rows and orders nothing wrote since, when its readers answer alike in every
  // instance; everything else is read and checked as ever.
  SourceProofs proofs;
  std::string keptKey;
  if (businessSources_ && businessSources_->answerAlike()) {
    keptKey = keptSourceProofsKey(*businessSources_, scopeKey);
    auto startRun =
        fiscalDataRun(*database_, transaction, keptSourceProofsStart(keptKey, scopeKey));
    proofs.start = co_await startRun;
    proofs.kept = originalOrderRowsKept<KeptSourceProofs>(proofs.start);
    proofs.proven = std::make_shared<KeptSourceProofs>();
  }
  std::exception_ptr failed;
  try {
    std::function<SourceTablesRead(PosSqlConnection&)> step = [scopeKey](PosSqlConnection& c) {
      SourceTablesRead read;
      read.tables = keptOriginalSourceTables(c, scopeKey, nullptr, &read.kept, &read.unchanged,
                                             &read.amendment);
      return read;
    };
    auto reading = fiscalDataRun(*database_, transaction, std::move(step));
    SourceTablesRead tablesRead = co_await reading;
    OriginalSourceTables t = std::move(tablesRead.tables);

    // Every body decoded once and the anchors indexed before the first check, as a list of all the
    // operations would be; of a body only what its checks read is kept.
    OriginalSourceIndex index;
    SourceJournal journal;
    QSet<QString> texts;  // operation types and staff numbers, held once
    // The rows after this one are read and decoded; none: the walk's decoded rows are taken.
    std::optional<qint64> readAfter;
    // That journal itself, while nothing is added to it.
    std::shared_ptr<const KeptSourceJournal> asKept;
    // Of a journal taken as kept: its rows written since, each still there, and its last rowid;
    // `readAll` otherwise.
    bool readAll = true;
    std::vector<qint64> journalRewritten;
    qint64 journalThrough = 0;
    // The journal the kept proofs' reconciliation decoded stands for its rows nothing wrote
    // since; only those written and those added are decoded.
    if (proofs.kept && proofs.kept->journal) {
      std::function<TakenSourceJournal(PosSqlConnection&)> taking =
          [scopeKey, kept = proofs.kept->journal, written = proofs.start.journalWritten](
              PosSqlConnection& c) { return takeKeptSourceJournal(c, scopeKey, kept, written); };
      auto reading = fiscalDataRun(*database_, transaction, std::move(taking));
      TakenSourceJournal taken = co_await reading;
      if (taken.taken) {
        asKept = std::move(taken.asKept);
        journal = std::move(taken.journal);
        index = std::move(taken.index);
        texts = std::move(taken.texts);
        readAfter = taken.through;
        readAll = !taken.allFound;
        journalThrough = taken.through;
        for (const qint64 rowid : proofs.start.journalWritten) {
          if (rowid <= taken.through) journalRewritten.push_back(rowid);
        }
      }
    }
    if (walked && !readAfter && walkedSources(*walked).usable && walkedSources(*walked).stamp &&
        walkedSources(*walked).scopeKey == scopeKey) {
      std::function<std::optional<std::vector<qint64>>(PosSqlConnection&)> listing =
          [scopeKey, stamp = *walkedSources(*walked).stamp](PosSqlConnection& c) {
            return sourceRowids(c, scopeKey, stamp);
          };
      auto reading = fiscalDataRun(*database_, transaction, std::move(listing));
      const std::optional<std::vector<qint64>> rowids = co_await reading;
      if (!rowids || !adoptWalkedSources(walkedSources(*walked), *rowids, journal, index, texts))
        readAfter = 0;
    } else if (!readAfter) {
      readAfter = 0;
    }
    if (walked) walkedSources(*walked).abandon();
    for (qint64 after = readAfter.value_or(0); readAfter;) {
      std::function<SourceOperationPage(PosSqlConnection&)> paging = [scopeKey,
                                                                      after](PosSqlConnection& c) {
        return readSourceOperationPage(c, scopeKey, after);
      };
      auto listing = fiscalDataRun(*database_, transaction, std::move(paging));
      SourceOperationPage page = co_await listing;
      if (page.rows.empty()) break;
      ownSourceJournal(asKept, journal, index, texts);
      for (const SourcePagedOperation& paged : page.rows) {
        journal.push_back(
            std::make_shared<SourceOperation>(sourceOperation(paged, scopeKey, index, texts)));
      }
      after = page.lastRowid;
    }
    const auto readers = [this]() -> OriginalBusinessSourceReaders& {
      if (!businessSources_) failSources("Original business source readers are not available");
      return *businessSources_;
    };

    // A walk after a passed one checks again only the operations a change since touched: those
    // written or added, those that read a key a change touched (the rows amended, the index
    // entries of the rows added, the orders whose rows the kept proofs read), the orders'
    // mutations and fulfilments when their creation is checked, and every reader that proves
    // again every time; the others' marks stand as they placed them. Any refusal of that walk, or
    // a change it cannot place, walks the journal again whole, as ever.
    const KeptSourcePass* last = proofs.kept ? proofs.kept->pass.get() : nullptr;
    const SourceJournal& decoded = asKept ? asKept->operations : journal;
    const OriginalSourceIndex& indexed = asKept ? asKept->index : index;
    const auto* before = static_cast<const KeptSourceTables*>(tablesRead.amendment.from.get());
    const auto* after = static_cast<const KeptSourceTables*>(tablesRead.kept.get());
    bool amending = last && !readAll && before && after &&
                    tablesRead.amendment.from == last->tables &&
                    before->tables.draftsWhole == after->tables.draftsWhole;
    // The operations to check again, by rowid, and the bills to balance again.
    QSet<qint64> checking;
    QSet<QString> touched;
    QSet<QString> touchedBills;
    QSet<QString> billRows;
    if (amending) {
      checking = QSet<qint64>(journalRewritten.begin(), journalRewritten.end());
      for (const auto& [rowid, named] : last->rereads) checking.insert(rowid);
      touchedSourceKeys(*before, *after, tablesRead.amendment.again, touched, touchedBills,
                        billRows);
      for (const QString& orderNo : proofs.start.again) touched.insert(sourceReadKey('G', orderNo));
      for (auto op = std::lower_bound(decoded.begin(), decoded.end(), journalThrough + 1,
                                      [](const std::shared_ptr<const SourceOperation>&held,
                                         qint64 rowid) { return held->rowid < rowid; });
           op != decoded.end(); ++op) {
        checking.insert((*op)->rowid);
        addSourceIndexTouches(**op, touched);
      }
      for (const QString& read : touched) {
        if (const QList<qint64>* readers = last->readers.find(read))
          for (const qint64 rowid : *readers) checking.insert(rowid);
      }
    }
    const auto at = [&decoded](qint64 rowid) {
      const auto found = std::lower_bound(decoded.begin(), decoded.end(), rowid,
                                          [](const std::shared_ptr<const SourceOperation>& op,
                                             qint64 wanted) { return op->rowid < wanted; });
      return found != decoded.end() && (*found)->rowid == rowid ? found : decoded.end();
    };
    SourceJournal amended;
    if (amending) {
      // A creation checked again checks its mutations and fulfilments with it.
      for (const qint64 rowid : QList<qint64>(checking.begin(), checking.end())) {
        const auto op = at(rowid);
        if (op == decoded.end() || (*op)->row.operationType != QLatin1String("order.create"))
          continue;
        if (const QList<qint64>* readers =
                last->readers.find(sourceReadKey('I', (*op)->row.operationKey)))
          for (const qint64 reader : *readers) checking.insert(reader);
      }
      std::vector<qint64> rowids(checking.begin(), checking.end());
      std::sort(rowids.begin(), rowids.end());
      amended.reserve(rowids.size());
      for (const qint64 rowid : rowids) {
        const auto op = at(rowid);
        if (op == decoded.end()) {
          amending = false;  // a row checked before is gone
          break;
        }
        amended.push_back(*op);
      }
    }
    OriginalSourceMarks marks;
    std::vector<std::pair<qint64, QString>> rereads;
    std::vector<std::pair<qint64, SourceTrace>> traced;
    bool readAhead = false;    // a mutation's order replayed before its creation
    bool amendedWalk = false;  // the walk checked only what the changes touched
    for (bool walking = true; walking;) {
      const bool amendingThis = amending;
      amending = false;
      rereads.clear();
      traced.clear();
      readAhead = false;
      if (amendingThis) {
        marks = last->marks;
        for (const auto& op : amended) {
          if (const SourceTrace* placed = last->traces.find(op->rowid)) marks.takeOut(*placed);
        }
      } else {
        marks = {};
      }
      if (proofs.proven) {
        if (amendingThis) {
          proofs.proven->operations = proofs.kept->operations;
        } else {
          proofs.proven->operations = {};
        }
      }
      const SourceJournal& walked = amendingThis ? amended : decoded;
      std::exception_ptr refused;
      try {
        QHash<QString, SourceOrderContent> contents;  // by creation key: each order replayed once

        for (size_t from = 0; from < walked.size(); from += kSourcePageRows) {
          const auto first = walked.cbegin() + static_cast<std::ptrdiff_t>(from);
          const SourceOperationSlice operations{
              first, first + static_cast<std::ptrdiff_t>(std::min(
                                 walked.size() - from, static_cast<size_t>(kSourcePageRows)))};
          SourcePageKeys keys;
          for (const auto& held : operations) {
            const SourceOperation& op = *held;
            const QString& type = op.row.operationType;
            if (type == QLatin1String("refund.cash")) {
              keys.refunds.insert(sourceText(op.facts, "refund_no").value_or(QString()));
            } else if (type == QLatin1String("order.create")) {
              if (!t.draftsWhole)
                keys.orders.insert(sourceText(op.facts, "order_no").value_or(QString()));
              // A row is read whole only for a reader that proves it again.
              if (indexed.mutatedCreations.contains(op.row.operationKey) &&
                  !proofs.carries<SourceOrderContent>(op))
                keys.operations.insert(op.rowid);
            } else if (type == QLatin1String("order.ready") ||
                       type == QLatin1String("order.complete")) {
              if (!proofs.carries<FiscalVerifiedGrant>(op)) keys.operations.insert(op.rowid);
            }
          }
          SourcePageRows named;
          if (!keys.refunds.isEmpty() || !keys.orders.isEmpty() || !keys.operations.isEmpty()) {
            std::function<SourcePageRows(PosSqlConnection&)> naming = [scopeKey,
                                                                       keys](PosSqlConnection& c) {
              return readSourcePageRows(c, scopeKey, keys);
            };
            auto fetching = fiscalDataRun(*database_, transaction, std::move(naming));
            named = co_await fetching;
          }
          t.refunds = std::move(named.refunds);
          if (!t.draftsWhole) t.drafts = std::move(named.drafts);
          // The operations a reader takes whole, as the journal holds them.
          const auto whole = [&named](const SourceOperation& op) -> const POSBusinessOperation& {
            const auto row = named.operations.constFind(op.rowid);
            if (row == named.operations.cend()) {
              failSources("Original business request source was changed");
            }
            return *row;
          };

          for (const auto& held : operations) {
            const SourceOperation& op = *held;
            const QString& type = op.row.operationType;
            const QString& key = op.row.operationKey;
            SourceTrace& trace = traced.emplace_back(op.rowid, SourceTrace{}).second;
            marks.trace = &trace;
            addSourceReads(op, trace.reads);
            // The order a kept proof read: a write of its rows checks the operation again.
            const auto proven = [&trace](const QString& orderNo) {
              trace.reads.push_back(sourceReadKey('G', orderNo));
            };
            if (type == QLatin1String("payment.cash")) {
              if (const auto* kept = proofs.carry<POSBusinessPayment>(op)) {
                proven(kept->orderNo);
                requireCashCollection(op, t, *kept, marks);
              } else {
                auto verifying = readers().verifyOriginalCashSource(scope, key, transaction);
                const POSBusinessPayment verified = co_await verifying;
                proven(verified.orderNo);
                requireCashCollection(op, t, verified, marks);
                proofs.add(op, verified.orderNo, verified);
              }
            } else if (type == QLatin1String("shift.open")) {
              requireShiftOpening(op, t, marks);
            } else if (type == QLatin1String("shift.close")) {
              requireShiftClosing(op, t, marks);
            } else if (type == QLatin1String("order.create")) {
              std::optional<SourceOrderContent> content;
              proven(sourceText(op.facts, "order_no").value_or(QString()));
              if (indexed.mutatedCreations.contains(key)) {
                if (!contents.contains(key)) {
                  if (const auto* kept = proofs.carry<SourceOrderContent>(op)) {
                    contents.insert(key, *kept);
                  } else {
                    auto replaying = orderMutations_.readOriginalOrderMutationContent(
                        scope, whole(op), std::nullopt, true, transaction);
                    const FiscalOriginalOrderContent read = co_await replaying;
                    contents.insert(key, sourceOrderContent(read));
                    proofs.add(op, sourceText(op.facts, "order_no").value_or(QString()),
                               contents[key]);
                  }
                  for (const auto& m : contents[key].mutations)
                    marks.add(SourceMark::coveredMutations, m.first);
                }
                content = contents.value(key);
                if (content->cancelled) {
                  marks.add(SourceMark::cancelledOrders,
                            sourceText(op.facts, "order_no").value_or(QString()));
                }
              }
              requireOrderCreation(op, t, content, marks);
            } else if (isOriginalOrderMutationType(type)) {
              const QString createKey =
                  sourceText(op.facts, "source_order_operation_key").value_or(QString());
              const auto creation = indexed.anchors.constFind(createKey);
              if (creation == indexed.anchors.cend() ||
                  creation->operationType != QLatin1String("order.create")) {
                failSources("Original mutation create source is missing");
              }
              if (!marks.contains(SourceMark::coveredMutations, key)) {
                if (!contents.contains(createKey)) {
                  // A mutation stored before its creation: the creation row is read again.
                  std::function<std::vector<POSBusinessOperation>(PosSqlConnection&)> finding =
                      [scopeKey, createKey](PosSqlConnection& c) {
                        return c.selectRows<POSBusinessOperation>(
                            QStringLiteral("WHERE scope_key = ? AND operation_key = ?"),
                            SourceArgs{scopeKey, createKey});
                      };
                  auto selecting = fiscalDataRun(*database_, transaction, std::move(finding));
                  const std::vector<POSBusinessOperation> creations = co_await selecting;
                  if (creations.size() != 1)
                    failSources("Original mutation create source is missing");
                  readAhead = true;
                  auto replaying = orderMutations_.readOriginalOrderMutationContent(
                      scope, creations.front(), std::nullopt, true, transaction);
                  const FiscalOriginalOrderContent read = co_await replaying;
                  contents.insert(createKey, sourceOrderContent(read));
                }
                const SourceOrderContent& read = contents[createKey];
                const bool covered = std::any_of(
                    read.mutations.begin(), read.mutations.end(),
                    [&](const auto& m) { return m.first == key && m.second == op.digest; });
                if (!covered) failSources("Original mutation source coverage differs");
                for (const auto& m : read.mutations)
                  marks.add(SourceMark::coveredMutations, m.first);
              }
            } else if (type == QLatin1String("prepayment.apply")) {
              if (isFiscalTextMember(op.facts, "kind", "prepayment_rounding_adjustment")) {
                auto finding =
                    readers().readRecordedPrepaymentRoundingApplication(scope, key, transaction);
                const std::optional<OriginalPrepaymentRoundingApplicationSource> rounding =
                    co_await finding;
                if (!rounding || sourceBodyDigest(rounding->operation.payloadJson) != op.digest ||
                    !marks.addOnce(SourceMark::finalBills, rounding->roundingBillNo)) {
                  failSources("Actual rounded final application is absent from the prefix");
                }
                rereads.emplace_back(op.rowid, rounding->roundingBillNo);
              } else {
                auto finding =
                    readers().readRecordedCashFinalPrepaymentApplication(scope, key, transaction);
                const std::optional<OriginalCashFinalPrepaymentApplicationSource> application =
                    co_await finding;
                if (!application || !application->zeroBalance || application->hasPayment ||
                    application->hasFiscalRecord ||
                    sourceBodyDigest(application->operation.payloadJson) != op.digest ||
                    !marks.addOnce(SourceMark::finalBills, application->quoteBillNo)) {
                  failSources("Actual zero final application is absent from the prefix");
                }
                rereads.emplace_back(op.rowid, application->quoteBillNo);
              }
            } else if (type == QLatin1String("fiscal.cancel")) {
              auto finding = readers().readOriginalCashInvoiceCancellation(scope, key, transaction);
              const POSFiscalRecord record = co_await finding;
              if (record.sourceFactReference != key ||
                  record.operation != QLatin1String("cancel") ||
                  !fiscalMemberOrNull(op.facts, "command").is_object()) {
                failSources("Original cancellation is absent from its prefix");
              }
              rereads.emplace_back(op.rowid, QString());
            } else if (type == QLatin1String("fiscal.replace")) {
              const bool cloud = isFiscalTextMember(op.facts, "source_kind", "cloud_accepted");
              QString replacementKey;
              requireReplacementKeys(op, t, marks, replacementKey, cloud);
              if (cloud) {
                auto finding = readers().readCloudInvoiceReplacementFiscalPrintSource(
                    scope, replacementKey, transaction);
                const POSFiscalRecord record = co_await finding;
                if (record.sourceFactReference != key) {
                  failSources("Cloud replacement fiscal source differs");
                }
              } else {
                auto finding = readers().readInvoiceReplacementFiscalPrintSource(
                    scope, replacementKey, transaction);
                const POSFiscalRecord record = co_await finding;
                if (record.sourceFactReference != key || record.operationKey != replacementKey) {
                  failSources("Original replacement fiscal source differs");
                }
              }
              rereads.emplace_back(op.rowid, replacementKey);
            } else if (type == QLatin1String("refund.cash")) {
              if (const auto* kept = proofs.carry<POSBusinessRefund>(op)) {
                proven(kept->orderNo);
                requireRefund(op, t, *kept, marks);
              } else {
                auto verifying = readers().verifyOriginalCashRefundSource(scope, key, transaction);
                const POSBusinessRefund verified = co_await verifying;
                proven(verified.orderNo);
                requireRefund(op, t, verified, marks);
                proofs.add(op, verified.orderNo, verified);
              }
            } else if (type == QLatin1String("order.ready") ||
                       type == QLatin1String("order.complete")) {
              // A colleague's fulfilment is history: proven under the grant it was recorded with,
              // so it never stops the signed-in employee's seal.
              proven(sourceText(op.facts, "order_no").value_or(QString()));
              if (const auto* kept = proofs.carry<FiscalVerifiedGrant>(op)) {
                requireFulfillment(op, t, indexed, *kept, marks);
              } else {
                auto proving = sourceAuthority_.verifyOriginalBusinessSourceAuthority(
                    scope, whole(op), transaction);
                const FiscalVerifiedGrant grant = co_await proving;
                requireFulfillment(op, t, indexed, grant, marks);
                proofs.add(op, sourceText(op.facts, "order_no").value_or(QString()), grant);
              }
            } else {
              failSources("Original business source reconciliation requires an upgraded client");
            }
            if (op.fingerprintError) std::rethrow_exception(op.fingerprintError);
            if (!op.fingerprintMatches) failSources("Original business request source was changed");
          }
        }
        marks.trace = nullptr;
        if (amendingThis && readAhead) failSources("Original mutation read ahead");
        requireCompleteSources(t, marks);
        if (amendingThis) {
          // The bills whose rows, sums, orders or marks changed; every shift, few as they are.
          QSet<QString> orders;
          for (const QString& read : touched) {
            if (read.startsWith(QLatin1Char('O'))) orders.insert(read.mid(1));
          }
          const auto markedBills = [&](const SourceTrace& placed) {
            for (const auto& [mark, element] : placed.marks) {
              if (mark == SourceMark::advanceBills || mark == SourceMark::ordinaryBills ||
                  mark == SourceMark::finalBills) {
                touchedBills.insert(element);
              } else if (mark == SourceMark::cancelledOrders ||
                         mark == SourceMark::completedOrders) {
                orders.insert(element);
              }
            }
          };
          for (const auto& op : amended) {
            if (const SourceTrace* placed = last->traces.find(op->rowid)) markedBills(*placed);
          }
          for (const auto& [rowid, placed] : traced) markedBills(placed);
          for (const QString& billNo : billRows) {
            const auto bill = t.bills.constFind(billNo);
            if (bill != t.bills.cend()) orders.insert(bill->orderNo);
          }
          for (const QString& orderNo : orders) {
            if (const QStringList* bills = last->billsOfOrder.find(orderNo))
              for (const QString& billNo : *bills) touchedBills.insert(billNo);
          }
          for (const QString& billNo : touchedBills) {
            const auto bill = t.bills.constFind(billNo);
            if (bill != t.bills.cend()) requireBillBalance(*bill, t, marks);
          }
          requireShiftBalances(t, scopeKey);
        } else {
          requireSourceBalances(t, marks, scopeKey);
        }
      } catch (...) {
        marks.trace = nullptr;
        if (!amendingThis) throw;
        refused = std::current_exception();
      }
      walking = amendingThis && refused;
      amendedWalk = amendingThis && !refused;
    }

    if (proofs.proven) {
      proofs.proven->journal = asKept
                                   ? asKept
                                   : std::make_shared<const KeptSourceJournal>(KeptSourceJournal{
                                         std::move(journal), std::move(index), std::move(texts)});
      if (tablesRead.kept && !readAhead) {
        auto pass = std::make_shared<KeptSourcePass>();
        if (amendedWalk) {
          pass->traces = last->traces;
          pass->readers = last->readers;
          pass->billsOfOrder = last->billsOfOrder;
          for (const auto& op : amended) {
            const SourceTrace* placed = last->traces.find(op->rowid);
            if (!placed) continue;
            for (const QString& read : placed->reads) {
              if (pass->readers.find(read)) pass->readers[read].removeOne(op->rowid);
            }
          }
          for (const QString& billNo : billRows) {
            if (const auto* kept = static_cast<const KeptSourceTables*>(last->tables.get())) {
              const auto old = kept->tables.bills.constFind(billNo);
              if (old != kept->tables.bills.cend() && pass->billsOfOrder.find(old->orderNo))
                pass->billsOfOrder[old->orderNo].removeAll(billNo);
            }
            const auto bill = t.bills.constFind(billNo);
            if (bill != t.bills.cend()) pass->billsOfOrder[bill->orderNo].append(billNo);
          }
        } else {
          for (const POSBusinessBill& bill : t.bills)
            pass->billsOfOrder[bill.orderNo].append(bill.billNo);
        }
        for (auto& [rowid, placed] : traced) {
          for (const QString& read : placed.reads) pass->readers[read].append(rowid);
          pass->traces[rowid] = std::move(placed);
        }
        pass->tables = tablesRead.kept;
        pass->marks = std::move(marks);
        pass->rereads = std::move(rereads);
        pass->checked = static_cast<qsizetype>(traced.size());
        proofs.proven->pass = std::move(pass);
      }
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (proofs.proven && failed && keepOnRefusal) {
    std::function<void(PosSqlConnection&)> closing =
        [note = proofs.start.note](PosSqlConnection& c) { closeFiscalArchiveNote(c, note); };
    auto closeRun = fiscalDataRun(*database_, transaction, std::move(closing));
    co_await closeRun;
  } else if (proofs.proven) {
    auto endRun = fiscalDataRun(*database_, transaction,
                                keptSourceProofsEnd(keptKey, proofs.start, failed, proofs.proven));
    co_await endRun;
  }
  if (failed) std::rethrow_exception(failed);
}

QCoro::Task<bool> LocalFiscalBusinessClosure::walkOriginalBusinessSourcesPage(
    LocalFiscalScope scope, PosTransaction* transaction, qint64 rows) {
  if (!businessSources_ || !businessSources_->answerAlike()) co_return false;
  OriginalBusinessSourceReaders& readers = *businessSources_;
  const QString scopeKey = scope.scopeKey();
  const std::string keptKey = keptSourceProofsKey(readers, scopeKey);
  const FiscalGrantWalk grants;
  SourceProofs proofs;
  auto startRun = fiscalDataRun(*database_, transaction, keptSourceProofsStart(keptKey, scopeKey));
  proofs.start = co_await startRun;
  proofs.kept = originalOrderRowsKept<KeptSourceProofs>(proofs.start);
  if (proofs.kept && proofs.kept->pass) {
    // A reconciliation's own answers stand: what was written since is its to prove.
    std::function<void(PosSqlConnection&)> closing =
        [note = proofs.start.note](PosSqlConnection& c) { closeFiscalArchiveNote(c, note); };
    auto closeRun = fiscalDataRun(*database_, transaction, std::move(closing));
    co_await closeRun;
    co_return false;
  }
  proofs.proven = std::make_shared<KeptSourceProofs>();
  std::exception_ptr failed;
  bool more = false;
  try {
    TakenSourceJournal walked;
    if (proofs.kept && proofs.kept->journal) {
      std::function<TakenSourceJournal(PosSqlConnection&)> taking =
          [scopeKey, kept = proofs.kept->journal, written = proofs.start.journalWritten](
              PosSqlConnection& c) { return takeKeptSourceJournal(c, scopeKey, kept, written); };
      auto reading = fiscalDataRun(*database_, transaction, std::move(taking));
      walked = co_await reading;
      ownSourceJournal(walked.asKept, walked.journal, walked.index, walked.texts);
    }
    if (walked.taken) {
      // The pages' proofs that still stand: none of an order the rows written since name, nor
      // of a row written since.
      proofs.proven->operations = proofs.kept->operations;
      for (const QString& orderNo : proofs.start.again) proofs.proven->operations.drop<0>(orderNo);
      for (const qint64 rowid : proofs.start.journalWritten)
        proofs.proven->operations.drop<1>(rowid);
    }
    SourceJournal& journal = walked.journal;
    std::function<SourceOperationPage(PosSqlConnection&)> paging = [scopeKey,
                                                                    after = walked.through,
                                                                    rows](PosSqlConnection& c) {
      return readSourceOperations(c, scopeKey, "rowid > ?2 ORDER BY rowid LIMIT ?3", {after, rows});
    };
    auto listing = fiscalDataRun(*database_, transaction, std::move(paging));
    const SourceOperationPage page = co_await listing;
    more = static_cast<qint64>(page.rows.size()) >= rows;
    if (!more) {
      // The last page reads the source tables too, kept as the reconciliation takes them.
      std::function<void(PosSqlConnection&)> tables = [scopeKey](PosSqlConnection& c) {
        keptOriginalSourceTables(c, scopeKey);
      };
      auto reading = fiscalDataRun(*database_, transaction, std::move(tables));
      co_await reading;
    }
    const size_t from = journal.size();
    for (const SourcePagedOperation& paged : page.rows) {
      journal.push_back(std::make_shared<SourceOperation>(
          sourceOperation(paged, scopeKey, walked.index, walked.texts)));
    }
    // What a reconciliation proves of each new row (none is kept: each is past the kept journal),
    // in the same kinds it keeps: a creation's content once a mutation of this page names it (a
    // later one's is the reconciliation's).
    SourcePageKeys keys;
    for (size_t i = from; i < journal.size(); ++i) {
      const SourceOperation& op = *journal[i];
      const QString& type = op.row.operationType;
      if ((type == QLatin1String("order.create") &&
           walked.index.mutatedCreations.contains(op.row.operationKey)) ||
          type == QLatin1String("order.ready") || type == QLatin1String("order.complete")) {
        keys.operations.insert(op.rowid);
      }
    }
    std::function<SourcePageRows(PosSqlConnection&)> naming =
        [scopeKey, keys](PosSqlConnection& c) { return readSourcePageRows(c, scopeKey, keys); };
    auto fetching = fiscalDataRun(*database_, transaction, std::move(naming));
    const SourcePageRows named = co_await fetching;
    for (size_t i = from; i < journal.size(); ++i) {
      const SourceOperation& op = *journal[i];
      const QString& type = op.row.operationType;
      const QString& key = op.row.operationKey;
      const auto whole = named.operations.constFind(op.rowid);
      if (type == QLatin1String("payment.cash")) {
        auto verifying = readers.verifyOriginalCashSource(scope, key, transaction);
        const POSBusinessPayment verified = co_await verifying;
        proofs.add(op, verified.orderNo, verified);
      } else if (type == QLatin1String("refund.cash")) {
        auto verifying = readers.verifyOriginalCashRefundSource(scope, key, transaction);
        const POSBusinessRefund verified = co_await verifying;
        proofs.add(op, verified.orderNo, verified);
      } else if (whole == named.operations.cend()) {
        continue;
      } else if (type == QLatin1String("order.create")) {
        auto replaying = orderMutations_.readOriginalOrderMutationContent(
            scope, *whole, std::nullopt, true, transaction);
        const FiscalOriginalOrderContent read = co_await replaying;
        proofs.add(op, sourceText(op.facts, "order_no").value_or(QString()),
                   sourceOrderContent(read));
      } else {
        auto proving =
            sourceAuthority_.verifyOriginalBusinessSourceAuthority(scope, *whole, transaction);
        const FiscalVerifiedGrant grant = co_await proving;
        proofs.add(op, sourceText(op.facts, "order_no").value_or(QString()), grant);
      }
    }
    proofs.proven->journal = std::make_shared<const KeptSourceJournal>(
        KeptSourceJournal{std::move(journal), std::move(walked.index), std::move(walked.texts)});
  } catch (...) {
    failed = std::current_exception();
  }
  auto endRun = fiscalDataRun(*database_, transaction,
                              keptSourceProofsEnd(keptKey, proofs.start, failed, proofs.proven));
  co_await endRun;
  if (failed) std::rethrow_exception(failed);
  co_return more;
}

}  // namespace pos
