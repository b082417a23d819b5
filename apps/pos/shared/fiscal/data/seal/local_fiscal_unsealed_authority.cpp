// The guards that keep business writes out of a sealed or frozen authority: the installation's
// business head proven against the journal and every seal of the scope resolved by the service's
// two receipts. They read inside the caller's transaction and write nothing.
#include <sqlite3.h>

#include <QHash>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <array>
#include <deque>
#include <exception>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_handover_gate.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_internal.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/seal/original_source_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_canonical_check.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_receipt_fields.h"
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/original_business_request.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using ClosureArgs = std::vector<PosSqlValue>;

constexpr qint64 kClosureSealReceiptBudget = 8192;
constexpr qint64 kClosureReturnReceiptBudget = 65536;

[[noreturn]] void failClosure(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

std::optional<qint64> closureCellInteger(const PosResultRow& row, int index) {
  const auto* number = std::get_if<qint64>(&row.at(index));
  if (number == nullptr) return std::nullopt;
  return *number;
}

// The business journal of a scope as far as its head needs it.
struct ClosureJournalShape {
  std::optional<qint64> rowCount;
  std::optional<qint64> firstSequence;
  std::optional<qint64> lastSequence;
  bool headFound = false;
  std::optional<QString> headKey;
};

// The number of the scope's journal rows, counted once and then followed through this
// connection's writes (see `PosSqlConnection::mirror`): the head's proof does not grow with the
// journal.
qint64 closureJournalRows(PosSqlConnection& c, const QString& scopeKey) {
  const std::string name = "fiscal-business-journal " + scopeKey.toStdString();
  return c
      .mirror(name.c_str(), "pos_business_operations", QStringLiteral("''"),
              QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey))
      .keys.size();
}

// One sealed authorization row of a scope.
struct ClosureSealRow {
  QString authorizationNo;
  QString sealJson;
  std::optional<QString> sealReceiptJson;
  std::optional<QString> returnReceiptJson;
};

// The sealed authorization rows of the scope, in storage order.
std::vector<ClosureSealRow> closureSealRowsOn(PosSqlConnection& c, const QString& scopeKey) {
  std::vector<ClosureSealRow> sealed;
  for (const PosResultRow& row :
       c.select(QStringLiteral("SELECT authorization_no, business_seal_json, "
                               "business_seal_receipt_json, inventory_return_receipt_json "
                               "FROM pos_fiscal_authorization_requests WHERE scope_key = ? "
                               "AND business_seal_json IS NOT NULL ORDER BY id"),
                ClosureArgs{scopeKey})) {
    sealed.push_back({closureCellText(row, 0).value_or(QString()),
                      closureCellText(row, 1).value_or(QString()), closureCellText(row, 2),
                      closureCellText(row, 3)});
  }
  return sealed;
}

QCoro::Task<std::vector<ClosureSealRow>> closureSealRows(POSLocalDatabase& database,
                                                         PosTransaction* transaction,
                                                         QString scopeKey) {
  std::function<std::vector<ClosureSealRow>(PosSqlConnection&)> step =
      [scopeKey](PosSqlConnection& c) { return closureSealRowsOn(c, scopeKey); };
  auto reading = fiscalDataRun(database, transaction, std::move(step));
  std::vector<ClosureSealRow> rows = co_await reading;
  co_return rows;
}

bool isCanonicalClosureReceipt(const QString& stored, qint64 budget) {
  nlohmann::ordered_json decoded;
  return readCanonicalFiscalObject(fiscalUtf8(stored), budget, decoded);
}

POSFiscalInstallation checkedBusinessHeadOn(PosSqlConnection& c, const LocalFiscalScope& scope) {
  const POSFiscalInstallation row = LocalFiscalFrame::installationOn(c, scope, true);
  const qint64 head = row.lastBusinessOperationSequence;
  if (!row.businessHeadVerified || head < 0 || head > kFiscalMaxSafeInteger) {
    failClosure("Historical business journal requires controlled recovery");
  }
  const QString scopeKey = scope.scopeKey();
  ClosureJournalShape journal;
  journal.rowCount = closureJournalRows(c, scopeKey);
  // Each alone, so that each is one step down the scope's sequence index.
  const auto first = c.select(QStringLiteral("SELECT MIN(operation_sequence) FROM "
                                             "pos_business_operations WHERE scope_key=?"),
                              ClosureArgs{scopeKey});
  const auto last = c.select(QStringLiteral("SELECT MAX(operation_sequence) FROM "
                                            "pos_business_operations WHERE scope_key=?"),
                             ClosureArgs{scopeKey});
  journal.firstSequence = closureCellInteger(first.front(), 0);
  journal.lastSequence = closureCellInteger(last.front(), 0);
  if (head > 0) {
    const auto at = c.select(QStringLiteral("SELECT operation_key FROM pos_business_operations "
                                            "WHERE scope_key = ? AND operation_sequence = ?"),
                             ClosureArgs{scopeKey, head});
    journal.headFound = !at.empty();
    if (journal.headFound) journal.headKey = closureCellText(at.front(), 0);
  }
  if (head > 0) {
    if (journal.rowCount != head || journal.firstSequence != 1 || journal.lastSequence != head ||
        !journal.headFound || !journal.headKey || journal.headKey != row.lastBusinessOperationKey) {
      failClosure("Original business journal head requires recovery");
    }
  } else if (journal.rowCount != 0 || row.lastBusinessOperationKey) {
    failClosure("Known empty business journal lost its original head");
  }
  return row;
}

// The installation row once its business head agrees with the journal, read and proven in one
// step on the worker: the checks fail in the order of the reads. What a kept proof rests on is
// that the head agrees, not the head itself, which every append moves.
POSFiscalInstallation provenBusinessHeadOn(PosSqlConnection& c, const LocalFiscalScope& scope) {
  if (!fiscalArchiveNoteOpen(c)) return checkedBusinessHeadOn(c, scope);
  noteFiscalArchiveRead(c, "business head\x1f" + scope.scopeKey().toStdString(),
                        [scope](PosSqlConnection& again) -> std::string {
                          try {
                            checkedBusinessHeadOn(again, scope);
                            return "ok";
                          } catch (...) {
                            return "failed";
                          }
                        });
  return checkedBusinessHeadOn(c, scope);
}

// Every seal row holds its seal receipt and its inventory return receipt.
void requireResolvedSealRows(const LocalFiscalScope& scope,
                             const std::vector<ClosureSealRow>& rows) {
  for (const ClosureSealRow& row : rows) {
    const OfflineBusinessSealCommand seal =
        OfflineBusinessSealCommand::restore(scope, row.authorizationNo, row.sealJson);
    if (!row.sealReceiptJson || !row.returnReceiptJson) {
      failClosure("Original business closure is not reconciled");
    }
    if (!isCanonicalClosureReceipt(*row.sealReceiptJson, kClosureSealReceiptBudget) ||
        !isCanonicalClosureReceipt(*row.returnReceiptJson, kClosureReturnReceiptBudget)) {
      throw PosFormatError(QStringLiteral("Original closure receipt was changed"));
    }
    OfflineBusinessSealReceipt::fromStored(*row.sealReceiptJson, false).requireOriginal(seal);
    OfflineBusinessSealReceipt::fromStored(*row.returnReceiptJson, true).requireOriginal(seal);
  }
}

}  // namespace

QCoro::Task<POSFiscalInstallation> LocalFiscalUnsealedAuthority::knownBusinessHead(
    LocalFiscalScope scope, PosTransaction* transaction) {
  scope.validate();
  std::function<POSFiscalInstallation(PosSqlConnection&)> step = [scope](PosSqlConnection& c) {
    return provenBusinessHeadOn(c, scope);
  };
  auto proving = fiscalDataRun(*database_, transaction, std::move(step));
  POSFiscalInstallation proven = co_await proving;
  co_return proven;
}

QCoro::Task<void> LocalFiscalUnsealedAuthority::requireResolvedBusinessSeals(
    LocalFiscalScope scope, PosTransaction* transaction) {
  auto reading = closureSealRows(*database_, transaction, scope.scopeKey());
  const std::vector<ClosureSealRow> rows = co_await reading;
  requireResolvedSealRows(scope, rows);
}

QCoro::Task<void> LocalFiscalUnsealedAuthority::requireUnsealedBusinessAuthority(
    LocalFiscalScope scope, QString authorizationNo, PosTransaction* transaction) {
  auto freezing = handover_->requireWrite(scope, authorizationNo, transaction);
  co_await freezing;
  // The head proven and the seal rows read in one round trip; the seals are read once for both
  // of their checks.
  scope.validate();
  std::function<std::vector<ClosureSealRow>(PosSqlConnection&)> step =
      [scope](PosSqlConnection& c) {
        provenBusinessHeadOn(c, scope);
        return closureSealRowsOn(c, scope.scopeKey());
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<ClosureSealRow> rows = co_await reading;
  for (const ClosureSealRow& row : rows) {
    // A stored seal that no longer validates stops every write here.
    OfflineBusinessSealCommand::restore(scope, row.authorizationNo, row.sealJson);
    if (row.authorizationNo == authorizationNo || !row.returnReceiptJson) {
      failClosure("Original business authority is durably sealed");
    }
  }
  requireResolvedSealRows(scope, rows);
}

void warmUnsealedBusinessJournal(PosSqlConnection& c, const QString& scopeKey) {
  closureJournalRows(c, scopeKey);
}

}  // namespace pos
