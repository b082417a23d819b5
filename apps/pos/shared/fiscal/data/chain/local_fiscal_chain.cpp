// The proof an installation's authority rests on: the whole chain of its original records walked
// again (complete, each one verified, numbered in its series, naming the record before it) and
// compared with the installation head and the series counters; and the business permissions a
// signed grant carries. They read inside the caller's transaction and write nothing.
#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>
#include <algorithm>
#include <coroutine>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_chain_proof.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_record_verification.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using AuditArgs = std::vector<PosSqlValue>;

constexpr const char* kAuditHeadRecoveryText = "Installation head requires recovery";

[[noreturn]] void failAudit(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

std::optional<QString> auditText(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return fiscalText(value.get_ref<const std::string&>());
}

// Where a record's snapshot names the record before it.
struct AuditPreviousNames {
  const char* holder;
  const char* number;
  const char* issuer;
  const char* issuedAt;
  const char* issuedDate;
};
constexpr AuditPreviousNames kAuditIssuePrevious{
    "document", "previous_document_number_text", "previous_issuer_tax_identifier",
    "previous_issued_at", "previous_issued_date_snapshot"};
constexpr AuditPreviousNames kAuditCancelPrevious{
    "cancellation", "previous_document_number", "previous_issuer_tax_id",
    "previous_document_issued_at", "previous_document_issued_date_snapshot"};

// A walked record, its snapshot and XML as UTF-8 where the file holds them as well-formed text.
using AuditRecord = FiscalRowWithBytes<POSFiscalRecord>;

// One page of the installation's records after (sequence, operation key) in that order; the key
// keeps two rows of one sequence apart, should the file ever hold them. Records are walked a page
// at a time: a long chain never sits in memory whole.
std::vector<AuditRecord> auditRecordPageOn(PosSqlConnection& c, const AuditArgs& args) {
  return selectFiscalRowsWithBytes<POSFiscalRecord>(
      c, {"snapshot_json", "record_xml"},
      QStringLiteral("WHERE installation_no = ? AND (record_sequence, operation_key) > (?, ?) "
                     "ORDER BY record_sequence, operation_key LIMIT ?"),
      args);
}

QCoro::Task<std::vector<AuditRecord>> auditRecordPage(POSLocalDatabase& database,
                                                      PosTransaction* transaction,
                                                      QString installationNo, qint64 afterSequence,
                                                      QString afterOperationKey,
                                                      qint64 pageRecords) {
  std::function<std::vector<AuditRecord>(PosSqlConnection&)> step =
      [installationNo, afterSequence, afterOperationKey, pageRecords](PosSqlConnection& c) {
        return auditRecordPageOn(
            c, AuditArgs{installationNo, afterSequence, afterOperationKey, pageRecords});
      };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<AuditRecord> page = co_await reading;
  co_return page;
}

// What an audit reads first, in one statement of the worker: the connection's state before any
// row, the series, the installation's kept proof and the records whose receipt changed since it.
struct AuditStart {
  FiscalChainEpoch epoch;
  std::vector<POSFiscalSery> series;
  std::optional<FiscalKeptChainProof> kept;
  std::vector<POSFiscalRecord> receiptRecords;
};

AuditStart auditStartOn(PosSqlConnection& c, const QString& installationNo) {
  AuditStart start;
  start.epoch = fiscalChainEpoch(c);
  start.series =
      c.selectRows<POSFiscalSery>(QStringLiteral("WHERE installation_no = ?"), {installationNo});
  start.kept = fiscalKeptChainProof(c, start.epoch, installationNo);
  if (start.kept && !start.kept->receiptRows.empty()) {
    QByteArray list = "[";
    for (qint64 rowid : start.kept->receiptRows) {
      if (list.size() > 1) list += ',';
      list += QByteArray::number(rowid);
    }
    list += ']';
    start.receiptRecords = c.selectRows<POSFiscalRecord>(
        QStringLiteral("WHERE rowid IN (SELECT value FROM json_each(?)) AND installation_no = ? "
                       "AND record_sequence <= ?"),
        {QString::fromLatin1(list), installationNo, start.kept->proof.sequence});
  }
  return start;
}

bool auditSameTypes(const QHash<QString, qint64>& one, const QHash<QString, qint64>& other) {
  if (one.size() != other.size()) return false;
  for (auto it = one.cbegin(); it != one.cend(); ++it) {
    if (!other.contains(it.key())) return false;
  }
  return true;
}

// A kept proof serves only the scope, key list, registration and series it was proven under.
bool auditProvenUnder(const FiscalChainProof& kept, const FiscalChainProof& now) {
  return kept.scopeKey == now.scopeKey && kept.trustedKeys == now.trustedKeys &&
         kept.registrationJson == now.registrationJson &&
         kept.authorizationNo == now.authorizationNo &&
         kept.authorizationFingerprint == now.authorizationFingerprint && kept.codes == now.codes &&
         auditSameTypes(kept.counters, now.counters);
}

// What an audit compared the chain with: the head and the registration naming the series. Every
// commit moves the head.
bool auditSameState(const POSFiscalInstallation& one, const POSFiscalInstallation& other) {
  return one.lastRecordSequence == other.lastRecordSequence && one.lastHash == other.lastHash &&
         one.lastInvoiceNumber == other.lastInvoiceNumber &&
         one.lastIssuedAt == other.lastIssuedAt && one.lastIssuedDate == other.lastIssuedDate &&
         one.registrationJson == other.registrationJson;
}

// A first walk of one installation's chain on one database, shared by every repository over it
// (all on the thread of the event loop). Acts that wait for it are resumed when it ends.
struct FiscalChainWalk {
  bool running = true;
  std::vector<std::coroutine_handle<>> waiting;
};
using FiscalChainWalkKey = std::pair<const POSLocalDatabase*, QString>;

std::map<FiscalChainWalkKey, std::shared_ptr<FiscalChainWalk>>& fiscalChainWalks() {
  static std::map<FiscalChainWalkKey, std::shared_ptr<FiscalChainWalk>> walks;
  return walks;
}

struct FiscalChainWalkWait {
  std::shared_ptr<FiscalChainWalk> walk;
  bool await_ready() const noexcept { return !walk->running; }
  void await_suspend(std::coroutine_handle<> waiter) { walk->waiting.push_back(waiter); }
  void await_resume() const noexcept {}
};

// The text an act shows while it waits for the first walk.
const char kChainWalkNoticeText[] = "Checking the fiscal records\u2026";

}  // namespace

void selectFiscalRowsWithBytes(
    PosSqlConnection& c, const PosTableDescriptor& table,
    const std::vector<const char*>& byteColumns, const QString& tail,
    const std::vector<PosSqlValue>& args,
    const std::function<void(const std::vector<PosCell>&, FiscalRowBytes)>& each) {
  const QString tableName = QString::fromLatin1(table.sqlName);
  const auto plainRows = [&] {
    for (const PosResultRow& row :
         c.select(QStringLiteral("SELECT * FROM %1 %2").arg(tableName, tail), args)) {
      each(posMapRow(table, row, {}), FiscalRowBytes(byteColumns.size()));
    }
  };
  const std::optional<PosSqlValue> encoding = c.scalar(QStringLiteral("PRAGMA encoding"));
  const auto* named = encoding ? std::get_if<QString>(&*encoding) : nullptr;
  if (!named || *named != QLatin1String("UTF-8")) return plainRows();

  // The table's columns in their order, a named text column as '' with its bytes among the
  // last columns; any other value of it as it is.
  std::vector<size_t> cellOf;
  QString sql = QStringLiteral("SELECT ");
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const QLatin1StringView name(table.columns[i].sqlName);
    if (i > 0) sql += QLatin1String(", ");
    const bool named = std::any_of(byteColumns.begin(), byteColumns.end(),
                                   [&name](const char* column) { return name == column; });
    sql += named
               ? QStringLiteral("CASE WHEN typeof(%1) = 'text' THEN '' ELSE %1 END AS %1").arg(name)
               : QString(name);
  }
  for (const char* column : byteColumns) {
    cellOf.push_back(static_cast<size_t>(table.columnIndex(QString::fromLatin1(column))));
    sql += QStringLiteral(", CASE WHEN typeof(%1) = 'text' THEN CAST(%1 AS BLOB) END")
               .arg(QLatin1String(column));
  }
  sql += QStringLiteral(" FROM %1 %2").arg(tableName, tail);
  const size_t columns = table.columns.size();
  // Every row stepped first, then mapped, as selectRows does.
  std::vector<PosResultRow> stepped;
  std::vector<FiscalRowBytes> steppedBytes;
  const auto take = [&](const PosResultRow& row) {
    FiscalRowBytes bytes(byteColumns.size());
    PosResultRow kept = row;
    for (size_t k = 0; k < byteColumns.size(); ++k) {
      const auto* stored = std::get_if<QByteArray>(&row.values.at(columns + k));
      if (!stored) continue;
      const std::string_view utf8(stored->constData(), size_t(stored->size()));
      if (isFiscalStrictUtf8(utf8)) {
        bytes[k] = *stored;
      } else {
        kept.values[cellOf[k]] = posTextFromUtf8(utf8);  // the text the mapping makes of it
      }
    }
    stepped.push_back(std::move(kept));
    steppedBytes.push_back(std::move(bytes));
  };
  try {
    c.selectEach(sql, args, take);
  } catch (const PosSqliteError&) {
    return plainRows();  // a file whose table this statement cannot read fails as the plain read
  }
  for (size_t i = 0; i < stepped.size(); ++i) {
    each(posMapRow(table, stepped[i], {}), std::move(steppedBytes[i]));
  }
}

void LocalFiscalChain::startChainWalk(LocalFiscalScope scope) {
  const FiscalChainWalkKey key{database_.get(), scope.installationNo()};
  if (fiscalChainWalks().count(key) != 0) return;
  fiscalChainWalks().emplace(key, std::make_shared<FiscalChainWalk>());
  // The task is left to run to its end; its frame goes with it.
  auto walking = runChainWalk(walkingCopy(), std::move(scope));
  Q_UNUSED(walking);
}

// What a first walk runs on: a copy of the frame, and a chain with its own peers over it.
struct LocalFiscalChainWalkParts {
  explicit LocalFiscalChainWalkParts(const LocalFiscalFrame& from)
      : frame(from), records(frame), unsealed(frame), chain(frame, records, unsealed) {}
  LocalFiscalFrame frame;
  LocalFiscalRecordVerification records;
  LocalFiscalUnsealedAuthority unsealed;
  LocalFiscalChain chain;
};

std::shared_ptr<LocalFiscalChain> LocalFiscalChain::walkingCopy() const {
  auto walking = std::make_shared<LocalFiscalChainWalkParts>(frame_);
  walking->chain.auditPageRecords_ = auditPageRecords_;
  return std::shared_ptr<LocalFiscalChain>(walking, &walking->chain);
}

bool LocalFiscalChain::isChainWalkRunning(const LocalFiscalScope& scope) const {
  return fiscalChainWalks().count({database_.get(), scope.installationNo()}) != 0;
}

QCoro::Task<void> LocalFiscalChain::runChainWalk(std::shared_ptr<LocalFiscalChain> self,
                                                 LocalFiscalScope scope) {
  try {
    auto finding = self->installation(scope, nullptr);
    const POSFiscalInstallation row = co_await finding;
    auto auditing = self->auditOneState(scope, row);
    co_await auditing;
  } catch (...) {
    // Nothing is kept: the act that needs the chain walks it whole and fails with its text.
  }
  const FiscalChainWalkKey key{self->database_.get(), scope.installationNo()};
  const auto found = fiscalChainWalks().find(key);
  if (found == fiscalChainWalks().end()) co_return;
  const std::shared_ptr<FiscalChainWalk> walk = found->second;
  fiscalChainWalks().erase(found);
  walk->running = false;
  for (const std::coroutine_handle<> waiter : walk->waiting) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }
}

QCoro::Task<void> LocalFiscalChain::awaitChainWalk(LocalFiscalScope scope, bool quietly) {
  const auto found = fiscalChainWalks().find({database_.get(), scope.installationNo()});
  if (found == fiscalChainWalks().end()) co_return;
  const std::shared_ptr<FiscalChainWalk> walk = found->second;
  const bool telling = chainNotice_ && !quietly;
  if (telling) chainNotice_(QString::fromUtf8(kChainWalkNoticeText));
  co_await FiscalChainWalkWait{walk};
  if (telling) chainNotice_(QString());
}

void LocalFiscalChain::requireBusinessCapabilities(const FiscalVerifiedGrant& grant,
                                                   const QSet<QString>& permissions) const {
  consumerImplementation_.requireScope(grant.registration().scope());
  if (permissions.isEmpty() || !grant.businessCapabilities().contains(permissions)) {
    failAudit("Signed offline business permission is missing");
  }
}

QCoro::Task<qint64> LocalFiscalChain::audit(LocalFiscalScope scope,
                                            POSFiscalInstallation installation,
                                            PosTransaction* transaction) {
  const Json seriesMap =
      fiscalMemberOrNull(readFiscalJson(installation.registrationJson), "series_by_document_type");
  const QString installationNo = scope.installationNo();
  std::function<AuditStart(PosSqlConnection&)> startStep = [installationNo](PosSqlConnection& c) {
    return auditStartOn(c, installationNo);
  };
  auto starting = fiscalDataRun(*database_, transaction, std::move(startStep));
  const AuditStart start = co_await starting;
  const std::vector<POSFiscalSery>& series = start.series;
  if (series.size() != 3) failAudit("Registered fiscal series require recovery");
  FiscalChainProof from;
  from.scopeKey = scope.scopeKey();
  from.trustedKeys = trustedKeys_;
  from.registrationJson = installation.registrationJson;
  from.authorizationNo = installation.authorizationNo;
  from.authorizationFingerprint = installation.authorizationFingerprint;
  for (const POSFiscalSery& row : series) {
    const std::optional<QString> code =
        auditText(fiscalMemberOrNull(seriesMap, fiscalUtf8(row.documentType)));
    if (row.issuerTaxIdentifier != scope.issuerTaxIdentifier() ||
        row.environment != scope.environment() || code != row.seriesCode) {
      failAudit("Registered fiscal series require recovery");
    }
    from.counters.insert(row.documentType, 0);
    from.codes.insert(row.documentType, row.seriesCode);
  }

  // The records the kept proof reached were verified through the core by this connection and
  // have not changed since: only those after it are walked, with the same checks. Anything
  // that fails here is walked again whole, so every failure keeps its text.
  std::optional<FiscalChainProof> reached;
  std::exception_ptr failure;
  if (start.kept && auditProvenUnder(start.kept->proof, from)) {
    try {
      for (const POSFiscalRecord& record : start.receiptRecords) {
        requireStoredReceiptOf(scope, record, originalRecordJson(record));
      }
      auto walking = auditWalk(scope, installation, series, start.kept->proof, transaction);
      reached = co_await walking;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!reached) {
    // A failure after the kept proof stands even when the whole walk passes (a core that
    // refused once is not asked until it agrees); the whole walk gives it its text.
    const std::exception_ptr incremental = failure;
    try {
      auto walking = auditWalk(scope, installation, series, from, transaction);
      reached = co_await walking;
    } catch (...) {
      failure = std::current_exception();
    }
    if (reached && incremental) {
      reached.reset();
      failure = incremental;
    }
  }
  const FiscalChainEpoch epoch = start.epoch;
  std::optional<FiscalChainProof> kept = reached;
  std::function<void(PosSqlConnection&)> keepStep = [epoch, installationNo,
                                                     kept](PosSqlConnection& c) {
    if (kept) {
      keepFiscalChainProof(c, epoch, installationNo, *kept);
    } else {
      dropFiscalChainProof(c, installationNo);
    }
  };
  auto keeping = fiscalDataRun(*database_, transaction, std::move(keepStep));
  co_await keeping;
  if (failure) std::rethrow_exception(failure);
  co_return reached->sequence;
}

QCoro::Task<FiscalChainProof> LocalFiscalChain::auditWalk(LocalFiscalScope scope,
                                                          POSFiscalInstallation installation,
                                                          std::vector<POSFiscalSery> series,
                                                          FiscalChainProof walk,
                                                          PosTransaction* transaction) {
  const QString installationNo = scope.installationNo();
  const LocalFiscalRecordVerification::RecordVerification shared =
      records_.recordVerification(scope);
  const QString issuer = scope.issuerTaxIdentifier();
  qint64 afterSequence = walk.sequence == 0 ? std::numeric_limits<qint64>::min() : walk.sequence;
  QString afterOperationKey = walk.sequence == 0 ? QString() : walk.operationKey;
  for (;;) {
    auto paging = auditRecordPage(*database_, transaction, installationNo, afterSequence,
                                  afterOperationKey, auditPageRecords_);
    const std::vector<AuditRecord> page = co_await paging;
    for (const AuditRecord& walked : page) {
      const POSFiscalRecord& record = walked.row;
      const FiscalRecordTexts texts{walked.bytesOf(0), walked.bytesOf(1)};
      if (record.recordSequence != walk.sequence + 1 || record.previousHash != walk.recordHash) {
        failAudit("Fiscal history has a gap or changed chain");
      }
      // The walk reads only the snapshot's plain members and those of its two holders.
      const std::initializer_list<std::string_view> holders{kAuditIssuePrevious.holder,
                                                            kAuditCancelPrevious.holder};
      const Json snapshot =
          texts.snapshotJson
              ? readFiscalJsonOutline(std::string_view(texts.snapshotJson->constData(),
                                                       size_t(texts.snapshotJson->size())),
                                      holders)
              : readFiscalJsonOutline(record.snapshotJson, holders);
      auto verifying = records_.verifyRecord(scope, record, snapshot, shared, &texts);
      const bool rounding = co_await verifying;

      const bool issued = record.operation == QLatin1String("issue");
      if (issued) {
        const Json& document = fiscalMemberRefOrNull(snapshot, "document");
        const std::optional<QString> type =
            auditText(fiscalMemberRefOrNull(document, "document_type"));
        if (!type || !walk.counters.contains(*type)) failAudit("Original fiscal series is missing");
        const qint64 number = ++walk.counters[*type];
        if (record.invoiceNumber != walk.codes.value(*type) + u'/' + QString::number(number)) {
          failAudit("Original fiscal numbering is incomplete or changed");
        }
      }
      if (walk.sequence > 0) {
        const AuditPreviousNames& names = issued ? kAuditIssuePrevious : kAuditCancelPrevious;
        const Json& holder = fiscalMemberRefOrNull(snapshot, names.holder);
        // A prepayment rounding credit note names the previous instant in the core's exact form.
        const QString issuedAt =
            rounding ? normalizeOriginalTime(walk.invoiceIssuedAt) : walk.invoiceIssuedAt;
        if (auditText(fiscalMemberRefOrNull(holder, names.number)) != walk.invoiceNumber ||
            auditText(fiscalMemberRefOrNull(holder, names.issuer)) != issuer ||
            auditText(fiscalMemberRefOrNull(holder, names.issuedAt)) != issuedAt ||
            auditText(fiscalMemberRefOrNull(holder, names.issuedDate)) != walk.issuedDate) {
          failAudit("Previous record identity does not match the original chain");
        }
      }
      walk.sequence += 1;
      walk.operationKey = record.operationKey;
      walk.recordHash = record.recordHash;
      walk.invoiceNumber = record.invoiceNumber;
      walk.invoiceIssuedAt = record.invoiceIssuedAt;
      walk.issuedDate = record.issuedDate;
    }
    if (static_cast<qint64>(page.size()) < auditPageRecords_) break;
    afterSequence = page.back().row.recordSequence;
    afterOperationKey = page.back().row.operationKey;
  }

  auto heading = verifyHead(scope, installation, transaction);
  co_await heading;
  if (walk.sequence != installation.lastRecordSequence) failAudit("Fiscal history is incomplete");
  for (const POSFiscalSery& row : series) {
    if (row.lastNumber != walk.counters.value(row.documentType)) {
      failAudit("Fiscal series counter disagrees with its original records");
    }
  }
  co_return walk;
}

QCoro::Task<void> LocalFiscalChain::verifyHead(LocalFiscalScope scope,
                                               POSFiscalInstallation installation,
                                               PosTransaction* transaction) {
  const QString installationNo = scope.installationNo();
  std::function<std::vector<POSFiscalRecord>(PosSqlConnection&)> step =
      [installationNo](PosSqlConnection& c) {
        return c.selectRows<POSFiscalRecord>(
            QStringLiteral("WHERE installation_no = ? ORDER BY record_sequence DESC LIMIT 1"),
            AuditArgs{installationNo});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalRecord> newest = co_await reading;
  if (installation.lastRecordSequence == 0) {
    if (!newest.empty()) failAudit("Installation head lost its original history");
    co_return;
  }
  if (newest.empty()) failAudit(kAuditHeadRecoveryText);
  const POSFiscalRecord& record = newest.front();
  if (record.recordSequence != installation.lastRecordSequence ||
      record.recordHash != installation.lastHash ||
      record.invoiceNumber != installation.lastInvoiceNumber ||
      record.invoiceIssuedAt != installation.lastIssuedAt ||
      record.issuedDate != installation.lastIssuedDate) {
    failAudit(kAuditHeadRecoveryText);
  }
  auto verifying = records_.verifyRecord(scope, record);
  co_await verifying;
}

QCoro::Task<POSFiscalInstallation> LocalFiscalChain::auditOneState(
    LocalFiscalScope scope, POSFiscalInstallation installation) {
  std::exception_ptr failure;
  try {
    auto auditing = audit(scope, installation, nullptr);
    co_await auditing;
  } catch (const PosStateError&) {
    failure = std::current_exception();
  }
  if (!failure) co_return installation;
  // A walk that passed read one state: a commit between its statements fails it at the head.
  auto finding = this->installation(scope, nullptr);
  const POSFiscalInstallation now = co_await finding;
  if (auditSameState(now, installation)) std::rethrow_exception(failure);
  std::function<QCoro::Task<POSFiscalInstallation>(PosTransaction&)> body =
      [this, scope](PosTransaction& reading) { return auditedInstallationIn(reading, scope); };
  auto walking = database_->transaction(std::move(body), PosTransactionKind::Read);
  POSFiscalInstallation audited = co_await walking;
  co_return audited;
}

QCoro::Task<POSFiscalInstallation> LocalFiscalChain::auditedInstallationIn(
    PosTransaction& transaction, LocalFiscalScope scope) {
  auto finding = installation(scope, &transaction);
  POSFiscalInstallation row = co_await finding;
  auto auditing = audit(scope, row, &transaction);
  co_await auditing;
  co_return row;
}

QCoro::Task<void> LocalFiscalChain::checkCurrentBusinessAuthority(LocalFiscalScope scope,
                                                                  QSet<QString> permissions,
                                                                  PosTransaction* transaction) {
  if (!transaction) {
    auto waiting = awaitChainWalk(scope);
    co_await waiting;
  }
  auto finding = installation(scope, transaction);
  const POSFiscalInstallation row = co_await finding;
  if (row.suspended) failAudit("Fiscal installation is suspended");
  auto granting = verifyStoredGrant(scope, row, transaction);
  const FiscalVerifiedGrant grant = co_await granting;
  const QString authorizationNo = grant.authorization().authorizationNo();
  auto unsealed = unsealed_.requireUnsealedBusinessAuthority(scope, authorizationNo, transaction);
  co_await unsealed;
  requireBusinessCapabilities(grant, permissions);
  auto archiving = verifyArchivedCatalog(grant, transaction);
  co_await archiving;
  POSFiscalInstallation audited = row;
  if (transaction) {
    auto auditing = audit(scope, row, transaction);
    co_await auditing;
  } else {
    auto auditing = auditOneState(scope, row);
    audited = co_await auditing;
  }
  auto timing = trustedNow(audited, audited.lastElapsedMillis);
  co_await timing;
  requireCurrentStaff(grant.staffNo());
  auto unsealedAgain =
      unsealed_.requireUnsealedBusinessAuthority(scope, authorizationNo, transaction);
  co_await unsealedAgain;
}

}  // namespace pos
