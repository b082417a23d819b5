// Dependency reads: a reading callback run in one transaction under a context that pins its
// anchor row, the business journal head and the connection's write counter, with every order
// content replayed inside it retained under a fingerprint of what it rests on. The pins are
// checked again before the callback's result is handed back.
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_unsealed_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using DependencyJson = nlohmann::ordered_json;
using DependencyArgs = std::vector<PosSqlValue>;

// These budgets are the second argument of fiscalSnapshotFingerprint. The source budget is 16
// times the other two because its document grows with the order: one digest per mutation, one per
// grant envelope, and the order row with its draft JSON.
constexpr qint64 kDependencyHeadBudget = 1048576;
constexpr qint64 kDependencyArchiveBudget = 1048576;
constexpr qint64 kDependencySourceBudget = 16777216;

// Being noreturn, it lets callers test an optional or a row count and then use the value directly
// on the next line, as there is no path back from a failed test.
[[noreturn]] void failDependencyRead(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

// An outermost read ended: its context inactive and emptied, then its failure passed on.
void endDependencyRead(OriginalMutationDependencyRead& context, std::exception_ptr failure) {
  // A callback may still hold the shared context after its read has ended. Once inactive, the
  // context fails requirePrepaidConsumptionRead, and a source read handed it as ambient starts an
  // outermost read of its own instead of nesting.
  context.active = false;
  context.sources.clear();
  context.retention.clear();
  // On success the pointer is null and the function simply returns, so both outcomes pass through
  // the same clean-up first.
  if (failure) std::rethrow_exception(failure);
}

DependencyJson dependencyText(const QString& text) { return fiscalUtf8(text); }
// An absent value becomes JSON null and an empty string stays a string, so a column going from
// NULL to empty text changes the fingerprint.
DependencyJson dependencyText(const std::optional<QString>& text) {
  return text ? DependencyJson(fiscalUtf8(*text)) : DependencyJson();
}

// The one journal row of the scope with that key; none when there is none.
std::optional<POSBusinessOperation> dependencyOperationRow(PosSqlConnection& c,
                                                           const QString& scopeKey,
                                                           const QString& operationKey) {
  // Asking for two rows is what exposes a duplicate. Zero rows and two rows both give none, so
  // callers treat an ambiguous key exactly like a missing one.
  std::vector<POSBusinessOperation> rows = c.selectRows<POSBusinessOperation>(
      QStringLiteral("WHERE scope_key = ? AND operation_key = ? LIMIT 2"),
      DependencyArgs{scopeKey, operationKey});
  if (rows.size() != 1) return std::nullopt;
  return std::move(rows.front());
}

// Turns the optional of dependencyOperationRow into a row or an error, for callers that cannot go
// on without it.
POSBusinessOperation requireDependencyRow(std::optional<POSBusinessOperation> row) {
  if (!row) failDependencyRead("Original dependency journal row is missing");
  return std::move(*row);
}

// Condenses an archived request into one digest over the columns listed here, trusted keys and
// decision revision included. A later change to any of them changes the source fingerprint; a
// column added to the archive is not watched until it is listed.
QString dependencyArchiveDigest(const POSFiscalAuthorizationRequest& row) {
  const DependencyJson archive{{"id", row.id},
                               {"command_key", dependencyText(row.commandKey)},
                               {"scope_key", dependencyText(row.scopeKey)},
                               {"staff_no", dependencyText(row.staffNo)},
                               {"request_json", dependencyText(row.requestJson)},
                               {"request_fingerprint", dependencyText(row.requestFingerprint)},
                               {"trusted_keys_json", dependencyText(row.trustedKeysJson)},
                               {"status", dependencyText(row.status)},
                               {"decision_revision", row.decisionRevision},
                               {"envelope", dependencyText(row.envelope)},
                               {"authorization_no", dependencyText(row.authorizationNo)},
                               {"catalog_snapshot", dependencyText(row.catalogSnapshot)}};
  return fiscalSnapshotFingerprint(archive, kDependencyArchiveBudget);
}

// What the source fingerprint of one order reads, in one step on the worker.
struct DependencySourceRows {
  // The fields are filled in this order and reading stops at the first problem, so they have to be
  // checked in the same order. Without a creation row everything below keeps its default.
  std::optional<POSBusinessOperation> create;
  bool invalidJson = false;
  std::vector<POSBusinessOperation> mutations;
  std::vector<POSBusinessOrder> orders;
  std::vector<std::string> archives;  // digests, or empty with `archiveFailure`
  // Points at a string literal, so it can leave the worker step without anyone owning it.
  const char* archiveFailure = nullptr;
};

// Does all the reads behind a source fingerprint in one worker step. Problems come back as flags
// in the result, and mutationDependencySourceFingerprint turns them into errors.
DependencySourceRows readDependencySourceRows(PosSqlConnection& c, const QString& scopeKey,
                                              const QString& createKey, const QString& orderNo,
                                              const std::vector<QString>& envelopes) {
  DependencySourceRows found;
  found.create = dependencyOperationRow(c, scopeKey, createKey);
  if (!found.create) return found;
  OriginalOrderMutationRows mutations =
      selectOriginalOrderMutationRows(c, scopeKey, orderNo, createKey, std::nullopt);
  if (mutations.invalidJson) {
    // The order and archive rows are left unread here, so their empty vectors mean nothing while
    // this flag is set.
    found.invalidJson = true;
    return found;
  }
  found.mutations = std::move(mutations.rows);
  found.orders =
      c.selectRows<POSBusinessOrder>(QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"),
                                     DependencyArgs{scopeKey, orderNo});
  for (const QString& envelope : envelopes) {
    // The lookup is narrowed to the employee of the creation row. An envelope archived under
    // another staff number, archived twice or lacking an authorization number is reported as a
    // changed archive.
    const std::vector<POSFiscalAuthorizationRequest> byEnvelope = fiscalArchiveRows(
        c, QStringLiteral("WHERE scope_key = ? AND staff_no = ? AND envelope = ? LIMIT 2"),
        DependencyArgs{scopeKey, found.create->staffNo, envelope});
    if (byEnvelope.size() != 1 || !byEnvelope.front().authorizationNo) {
      found.archiveFailure = "Verified original authority archive changed";
      return found;
    }
    // The second lookup goes the other way, from the number back to the row. If row 7 holds the
    // envelope with number N and row 9 also holds N, two rows come back and the read fails,
    // although the envelope itself was unique.
    const std::vector<POSFiscalAuthorizationRequest> byNumber = fiscalArchiveRows(
        c,
        QStringLiteral("WHERE scope_key = ? AND staff_no = ? AND authorization_no = ? "
                       "LIMIT 2"),
        DependencyArgs{scopeKey, found.create->staffNo, *byEnvelope.front().authorizationNo});
    if (byNumber.size() != 1 || byNumber.front().id != byEnvelope.front().id) {
      // Digests of envelopes handled before the failing one may already be in `archives`, so the
      // failure has to be checked before they are used.
      found.archiveFailure = "Verified original authority archive is ambiguous";
      return found;
    }
    found.archives.push_back(fiscalUtf8(dependencyArchiveDigest(byEnvelope.front())));
  }
  return found;
}

}  // namespace

// Only equality with an earlier count matters. If a read opened at 41, finding 41 again means no
// write was counted since, while 42 fails the read even when a second write put the old value
// back.
QCoro::Task<qint64> LocalFiscalOrderMutations::originalMutationReadChanges(
    PosTransaction& transaction) {
  std::function<qint64(PosSqlConnection&)> step = [](PosSqlConnection& c) {
    return c.totalChanges();
  };
  auto counting = transaction.run(std::move(step));
  const qint64 count = co_await counting;
  co_return count;
}

// Reduces the installation row to one digest of its registration, verified flag and last sequence
// and key. An operation appended to the journal moves the head and so fails every later
// comparison. The row is read through the caller's transaction, as the pinned rows are.
QCoro::Task<QString> LocalFiscalOrderMutations::mutationDependencyHead(
    LocalFiscalScope scope, PosTransaction& transaction) {
  auto finding = unsealed_.knownBusinessHead(std::move(scope), &transaction);
  const POSFiscalInstallation row = co_await finding;
  const DependencyJson head{{"scope_key", dependencyText(row.scopeKey)},
                            {"registration_json", dependencyText(row.registrationJson)},
                            {"head_verified", row.businessHeadVerified},
                            {"sequence", row.lastBusinessOperationSequence},
                            {"key", dependencyText(row.lastBusinessOperationKey)}};
  co_return fiscalSnapshotFingerprint(head, kDependencyHeadBudget);
}

// The guard run before and after a callback. It checks the context itself, then the write counter,
// then the anchor row and head, then the counter again, and for a closing read also the grant.
// Each check compares with what was pinned when the outermost read opened, not with the previous
// guard.
QCoro::Task<void> LocalFiscalOrderMutations::requirePrepaidConsumptionRead(
    LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
    OriginalMutationReadHandle ambient) {
  scope.validate();
  if (!context) failDependencyRead("Original precise read context changed");
  requireCurrentStaff(context->staffNo);
  const bool closing = context->isClosingRead();
  // The handle must carry this very context object, not an equal one, and its transaction must
  // still be open. A handle kept from an ended read, or one belonging to another repository or
  // scope, stops here before any query runs.
  if (!context->active || context->repository != this ||
      context->scopeFingerprint != scope.scopeKey() || (!closing && !context->isSourceRead()) ||
      ambient.context.get() != context.get() || !ambient.transaction.isOpen()) {
    failDependencyRead("Original precise read context changed");
  }
  PosTransaction& transaction = ambient.transaction;
  auto counting = originalMutationReadChanges(transaction);
  const qint64 countingCount = co_await counting;
  if (countingCount != context->writeCount) {
    failDependencyRead("Original precise dependency read performed a write");
  }
  const QString scopeKey = context->scopeFingerprint;
  // One anchor is used per context: the closing key for a closing read, otherwise the key of the
  // creation.
  const QString anchorKey = closing ? *context->closingKey : *context->sourceKey;
  std::function<std::optional<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, anchorKey](PosSqlConnection& c) {
        return dependencyOperationRow(c, scopeKey, anchorKey);
      };
  auto reading = transaction.run(std::move(step));
  const std::optional<POSBusinessOperation> anchor = co_await reading;
  auto heading = mutationDependencyHead(scope, transaction);
  const QString head = co_await heading;
  const QString& expectedAnchor = closing ? *context->closingAnchor : *context->sourceAnchor;
  // A closing has to belong to the employee signed in now. A creation may belong to the employee
  // recorded in anchorStaffNo, which is how an order of someone else can be read while the current
  // employee stays pinned separately.
  if (!anchor ||
      anchor->operationType !=
          (closing ? QLatin1String("shift.close") : QLatin1String("order.create")) ||
      anchor->staffNo != (closing ? context->staffNo : context->anchorStaffNo) ||
      originalMutationOperationDigest(*anchor) != expectedAnchor || head != context->head) {
    failDependencyRead("Original precise dependency source or head changed");
  }
  // The anchor and the head were read in separate awaited steps. Counting again shows that no
  // write came between them, so the two belong to the same state.
  auto recounting = originalMutationReadChanges(transaction);
  const qint64 recountingCount = co_await recounting;
  if (recountingCount != context->writeCount) {
    failDependencyRead("Original precise dependency source or head changed");
  }
  // Only closing reads prove the grant again on each guard. The proof awaits too, so the counter
  // is compared once more after it.
  if (closing) {
    auto proving =
        sourceAuthority_.verifyOriginalBusinessOperationAuthority(scope, *anchor, &transaction);
    co_await proving;
    auto after = originalMutationReadChanges(transaction);
    const qint64 afterCount = co_await after;
    if (afterCount != context->writeCount) {
      failDependencyRead("Original precise dependency read performed a write");
    }
  }
  // The signed-in employee can change while any step above is awaited, so the test made on entry
  // is repeated at the end.
  requireCurrentStaff(context->staffNo);
}

// Keeps a replayed order content in the context together with the fingerprint of the rows it rests
// on. Reaching the entry limit or the size limit is not an error: the content is just not kept. A
// failure while fingerprinting does end the read.
QCoro::Task<void> LocalFiscalOrderMutations::retainMutationDependencySource(
    LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
    FiscalOriginalOrderContent content, std::optional<qint64> throughSequence,
    bool verifyProjection, PosTransaction& transaction) {
  if (context->sources.size() >= static_cast<size_t>(kOriginalMutationRetainedSources)) co_return;
  // The size is that of the UTF-8 text, and twice that is charged. A chain of 300 bytes, a result
  // of 200, a creation payload of 100 and two mutation payloads of 50 make 700 bytes and a charge
  // of 1400. A charge that lands exactly on the limit is still accepted.
  qint64 bytes = content.chainText().toUtf8().size() +
                 content.state().resultText().toUtf8().size() +
                 content.createOperation().payloadJson.toUtf8().size();
  for (const POSBusinessOperation& row : content.mutations())
    bytes += row.payloadJson.toUtf8().size();
  const qint64 charge = 2 * bytes;
  if (context->retainedBytes + charge > kOriginalMutationRetainedCharge) co_return;
  auto fingerprinting = mutationDependencySourceFingerprint(scope, content, transaction);
  const QString fingerprint = co_await fingerprinting;
  // The key includes the projection flag and the sequence bound, so the same order replayed up to
  // two different sequences takes two entries.
  const OriginalMutationDependencyRead::SourceKey key{content.createOperation().operationKey,
                                                      verifyProjection, throughSequence};
  OriginalMutationDependencySource source{content.createOperation(), content.mutations(),
                                          content.chainText(), content.state().resultText(),
                                          fingerprint};
  // insert_or_assign reports true only for a new key, so replacing an entry does not list its key
  // twice. Every key in `retention` must exist in `sources`, because the final comparison looks it
  // up with at(), which throws when it is missing.
  if (context->sources.insert_or_assign(key, std::move(source)).second) {
    context->retention.push_back(key);
  }
  context->retainedBytes += charge;
}

// Fingerprints what the database holds now, not the content passed in. The content only supplies
// the keys to look up: the creation key, the order number and the grant envelopes. Running it
// again later on the same content therefore shows whether the stored rows have changed.
QCoro::Task<QString> LocalFiscalOrderMutations::mutationDependencySourceFingerprint(
    LocalFiscalScope scope, FiscalOriginalOrderContent content, PosTransaction& transaction) {
  const QString scopeKey = scope.scopeKey();
  const QString createKey = content.createOperation().operationKey;
  const DependencyJson orderNoValue = fiscalMemberOrNull(content.state().values(), "order_no");
  const QString orderNo =
      orderNoValue.is_string() ? fiscalText(orderNoValue.get_ref<const std::string&>()) : QString();
  std::vector<QString> envelopes;
  // A null JSON value iterates zero times, so a chain with null authorities gives no envelopes and
  // no archive lookups. An authority whose envelope is not a string fails the read.
  for (const DependencyJson& authority : fiscalMemberOrNull(content.chain(), "authorities")) {
    const DependencyJson envelope =
        fiscalMemberOrNull(fiscalMemberOrNull(authority, "grant"), "envelope");
    if (!envelope.is_string()) failDependencyRead("Verified original authority archive changed");
    envelopes.push_back(fiscalText(envelope.get_ref<const std::string&>()));
  }
  std::function<DependencySourceRows(PosSqlConnection&)> step = [scopeKey, createKey, orderNo,
                                                                 envelopes](PosSqlConnection& c) {
    return readDependencySourceRows(c, scopeKey, createKey, orderNo, envelopes);
  };
  auto reading = transaction.run(std::move(step));
  const DependencySourceRows rows = co_await reading;
  // The checks follow the order in which readDependencySourceRows fills its result. Moved up, the
  // order row check would report a missing projection when in fact the creation was missing or the
  // journal JSON invalid.
  if (!rows.create) failDependencyRead("Original dependency journal row is missing");
  if (rows.invalidJson) failDependencyRead("Mutation journal contains invalid original JSON");
  // A chain of 256 mutations passes and one of 257 fails.
  if (rows.mutations.size() > 256) {
    failDependencyRead("Original mutation chain exceeds bounded protocol");
  }
  if (rows.orders.size() != 1) failDependencyRead("Original order projection row is missing");
  if (rows.archiveFailure) failDependencyRead(rows.archiveFailure);
  // The digests keep the order in which the rows were selected, so the same operations in another
  // order give another fingerprint.
  DependencyJson operations = DependencyJson::array();
  for (const POSBusinessOperation& row : rows.mutations) {
    operations.push_back(fiscalUtf8(originalMutationOperationDigest(row)));
  }
  const POSBusinessOrder& order = rows.orders.front();
  // Scope key and order number are left out of the order part because the query already fixed
  // them. Of the order row, only the columns listed here are watched.
  const DependencyJson fingerprint{
      {"create", fiscalUtf8(originalMutationOperationDigest(*rows.create))},
      {"operations", operations},
      {"order",
       {{"staff_no", dependencyText(order.staffNo)},
        {"order_type", dependencyText(order.orderType)},
        {"status", dependencyText(order.status)},
        {"currency", dependencyText(order.currency)},
        {"total_minor", order.totalMinor},
        {"tax_minor", order.taxMinor},
        {"version", order.version},
        {"created_at_millis", order.createdAtMillis},
        {"rule_snapshot_reference", dependencyText(order.ruleSnapshotReference)},
        {"fiscal_draft_json", dependencyText(order.fiscalDraftJson)}}},
      {"archives", rows.archives}};
  co_return fiscalSnapshotFingerprint(fingerprint, kDependencySourceBudget);
}

// Builds a context with the pins common to both kinds of read. The caller still has to set either
// the source key and anchor or the closing key and anchor before the first guard, which refuses a
// context that is neither.
std::shared_ptr<OriginalMutationDependencyRead> LocalFiscalOrderMutations::dependencyReadContext(
    QString scopeKey, QString staffNo, QString head, qint64 writeCount) const {
  auto context = std::make_shared<OriginalMutationDependencyRead>();
  context->repository = this;
  context->scopeFingerprint = std::move(scopeKey);
  // This copy has to come before the move on the next line, which leaves `staffNo` without a
  // dependable value. A source read later replaces it with the staff number of the creation row.
  context->anchorStaffNo = staffNo;
  context->staffNo = std::move(staffNo);
  context->head = std::move(head);
  context->writeCount = writeCount;
  return context;
}

// Runs the callback between two guards. If the callback throws, the second guard is skipped and
// the exception goes to the caller. `body` is held by reference across the awaits, so the caller
// has to keep it alive until this task is done.
QCoro::Task<void> LocalFiscalOrderMutations::guardedDependencyBody(
    LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
    OriginalMutationReadHandle handle, const OriginalMutationReadBody& body) {
  auto guarding = requirePrepaidConsumptionRead(scope, context, handle);
  co_await guarding;
  auto running = body(handle);
  co_await running;
  auto again = requirePrepaidConsumptionRead(scope, context, handle);
  co_await again;
}

// Recomputes the fingerprint of each retained content from the present rows and fails with the
// caller's message at the first difference. Nothing may be retained while this runs, since adding
// to `retention` during the loop could invalidate its iterators.
QCoro::Task<void> LocalFiscalOrderMutations::requireRetainedDependencySources(
    LocalFiscalScope scope, std::shared_ptr<OriginalMutationDependencyRead> context,
    PosTransaction& transaction, const char* changed) {
  for (const OriginalMutationDependencyRead::SourceKey& key : context->retention) {
    const OriginalMutationDependencySource& retained = context->sources.at(key);
    auto fingerprinting = mutationDependencySourceFingerprint(scope, retained.copy(), transaction);
    const QString fingerprint = co_await fingerprinting;
    if (fingerprint != retained.fingerprint) failDependencyRead(changed);
  }
}

// ---- Source reads ----

QCoro::Task<void> LocalFiscalOrderMutations::sourceDependencyRead(
    LocalFiscalScope scope, QString sourceKey, OriginalMutationReadBody body,
    PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient,
    std::optional<QString> anchorStaffNo) {
  // A transaction passed explicitly wins over the ambient one, which is used only while open. With
  // neither, the parent is null.
  PosTransaction* parent = transaction;
  if (!parent && ambient && ambient->transaction.isOpen()) parent = &ambient->transaction;
  // Nesting depends on the context being active, not on which transaction was chosen. An ambient
  // handle whose read has ended lends at most its transaction.
  const bool nested = ambient && ambient->context && ambient->context->active;
  std::function<QCoro::Task<void>(PosTransaction&)> run =
      [this, scope = std::move(scope), sourceKey = std::move(sourceKey), body = std::move(body),
       nested, ambient, anchorStaffNo](PosTransaction& joined) {
        // The nested path takes no anchor employee: the outer context already fixed whose creation
        // is being read.
        if (nested) {
          return nestedSourceDependencyRead(scope, sourceKey, body,
                                            OriginalMutationReadHandle{joined, ambient->context});
        }
        return sourceDependencyReadIn(joined, scope, sourceKey, body, anchorStaffNo);
      };
  auto reading = database_->transaction(parent, std::move(run));
  co_await reading;
}

// Runs the callback under the outer read's pins instead of taking new ones. Contents retained
// inside it stay in the outer context, which is compared and ended by the outermost read.
QCoro::Task<void> LocalFiscalOrderMutations::nestedSourceDependencyRead(
    LocalFiscalScope scope, QString sourceKey, OriginalMutationReadBody body,
    OriginalMutationReadHandle ambient) {
  scope.validate();
  validateFiscalReference(sourceKey);
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  const std::shared_ptr<OriginalMutationDependencyRead> context = ambient.context;
  const bool closing = context->isClosingRead();
  // Inside a source read only the same creation may be read again. Inside a closing read another
  // key is expected, and its row is checked below.
  if (context->repository != this || context->scopeFingerprint != scope.scopeKey() ||
      context->staffNo != staffNo || (!closing && context->sourceKey != sourceKey)) {
    failDependencyRead("Original precise nested dependency context differs");
  }
  auto guarding = requirePrepaidConsumptionRead(scope, context, ambient);
  co_await guarding;
  std::optional<QString> sourceDigest;
  const QString scopeKey = context->scopeFingerprint;
  if (closing) {
    const QString closingKey = *context->closingKey;
    std::function<std::pair<std::optional<POSBusinessOperation>,
                            std::optional<POSBusinessOperation>>(PosSqlConnection&)>
        step = [scopeKey, sourceKey, closingKey](PosSqlConnection& c) {
          return std::make_pair(dependencyOperationRow(c, scopeKey, sourceKey),
                                dependencyOperationRow(c, scopeKey, closingKey));
        };
    auto reading = ambient.transaction.run(std::move(step));
    const auto rows = co_await reading;
    const POSBusinessOperation source = requireDependencyRow(rows.first);
    const POSBusinessOperation closingRow = requireDependencyRow(rows.second);
    // The creation must come before the closing in the journal. With the closing at sequence 40, a
    // creation at 39 is accepted, while one at 40 or later is outside the prefix.
    if (source.operationType != QLatin1String("order.create") || source.staffNo != staffNo ||
        source.operationSequence >= closingRow.operationSequence) {
      failDependencyRead("Original closing source is outside its prefix");
    }
    sourceDigest = originalMutationOperationDigest(source);
  }
  auto running = body(ambient);
  co_await running;
  auto again = requirePrepaidConsumptionRead(scope, context, ambient);
  co_await again;
  // The guards watch only the context's own anchor, which here is the closing row, so the creation
  // needs its own comparison. Under a source read the digest is unset because the guard already
  // covers that row.
  if (sourceDigest) {
    std::function<std::optional<POSBusinessOperation>(PosSqlConnection&)> step =
        [scopeKey, sourceKey](PosSqlConnection& c) {
          return dependencyOperationRow(c, scopeKey, sourceKey);
        };
    auto reading = ambient.transaction.run(std::move(step));
    const std::optional<POSBusinessOperation> source = co_await reading;
    if (!source || originalMutationOperationDigest(*source) != *sourceDigest) {
      failDependencyRead("Original closing source changed during read");
    }
  }
}

QCoro::Task<void> LocalFiscalOrderMutations::sourceDependencyReadIn(
    PosTransaction& transaction, LocalFiscalScope scope, QString sourceKey,
    OriginalMutationReadBody body, std::optional<QString> anchorStaffNo) {
  scope.validate();
  validateFiscalReference(sourceKey);
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  const QString scopeKey = scope.scopeKey();
  // The counter is taken before the anchor and the head are read, so a write between these reads
  // is caught by the first guard.
  auto counting = originalMutationReadChanges(transaction);
  const qint64 writeCount = co_await counting;
  std::function<std::optional<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, sourceKey](PosSqlConnection& c) {
        return dependencyOperationRow(c, scopeKey, sourceKey);
      };
  auto reading = transaction.run(std::move(step));
  std::optional<POSBusinessOperation> found = co_await reading;
  const POSBusinessOperation source = requireDependencyRow(std::move(found));
  // A read of history anchors on the creation as its operation's employee recorded it.
  if (source.operationType != QLatin1String("order.create") ||
      source.staffNo != anchorStaffNo.value_or(staffNo)) {
    failDependencyRead("Own original precise create anchor required");
  }
  auto heading = mutationDependencyHead(scope, transaction);
  const QString head = co_await heading;

  auto context = dependencyReadContext(scopeKey, staffNo, head, writeCount);
  context->anchorStaffNo = source.staffNo;
  context->sourceKey = sourceKey;
  context->sourceAnchor = originalMutationOperationDigest(source);
  const OriginalMutationReadHandle handle{transaction, context};

  // The failure is stored rather than left to propagate, so the context is ended in one place
  // whether the read succeeded or not.
  std::exception_ptr failure;
  try {
    auto running = guardedDependencyBody(scope, context, handle, body);
    co_await running;
    // Retained contents are compared after the callback, when nothing more is added. The
    // comparison awaits queries of its own, so a last guard follows it.
    auto comparing = requireRetainedDependencySources(scope, context, transaction,
                                                      "Verified original precise source changed");
    co_await comparing;
    auto last = requirePrepaidConsumptionRead(scope, context, handle);
    co_await last;
  } catch (...) {
    failure = std::current_exception();
  }
  endDependencyRead(*context, failure);
}

// ---- Closing reads ----

QCoro::Task<void> LocalFiscalOrderMutations::closingDependencyRead(
    LocalFiscalScope scope, POSBusinessOperation closing, OriginalMutationReadBody body,
    PosTransaction* transaction, std::optional<OriginalMutationReadHandle> ambient) {
  PosTransaction* parent = transaction;
  if (!parent && ambient && ambient->transaction.isOpen()) parent = &ambient->transaction;
  std::function<QCoro::Task<void>(PosTransaction&)> run =
      [this, scope = std::move(scope), closing = std::move(closing), body = std::move(body),
       ambient](PosTransaction& joined) {
        return closingDependencyReadIn(joined, scope, closing, body, ambient);
      };
  auto reading = database_->transaction(parent, std::move(run));
  co_await reading;
}

QCoro::Task<void> LocalFiscalOrderMutations::closingDependencyReadIn(
    PosTransaction& transaction, LocalFiscalScope scope, POSBusinessOperation closing,
    OriginalMutationReadBody body, std::optional<OriginalMutationReadHandle> ambient) {
  scope.validate();
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  const QString scopeKey = scope.scopeKey();
  const QString closingKey = closing.operationKey;
  const QString closingDigest = originalMutationOperationDigest(closing);
  std::function<std::optional<POSBusinessOperation>(PosSqlConnection&)> step =
      [scopeKey, closingKey](PosSqlConnection& c) {
        return dependencyOperationRow(c, scopeKey, closingKey);
      };
  // `step` is passed by copy, not moved, because the same query runs again after the callback.
  auto reading = transaction.run(step);
  std::optional<POSBusinessOperation> found = co_await reading;
  const POSBusinessOperation row = requireDependencyRow(std::move(found));
  // Type and employee are tested on the caller's copy, and the digest ties the stored row to that
  // copy. A caller holding an outdated closing fails here.
  if (closing.operationType != QLatin1String("shift.close") || closing.staffNo != staffNo ||
      originalMutationOperationDigest(row) != closingDigest) {
    failDependencyRead("Original closing dependency scope changed");
  }
  auto proving =
      sourceAuthority_.verifyOriginalBusinessOperationAuthority(scope, row, &transaction);
  co_await proving;
  auto heading = mutationDependencyHead(scope, transaction);
  const QString head = co_await heading;
  auto counting = originalMutationReadChanges(transaction);
  const qint64 writeCount = co_await counting;

  if (ambient && ambient->context && ambient->context->active) {
    const std::shared_ptr<OriginalMutationDependencyRead> outer = ambient->context;
    // A nested closing read must name the same closing with the same digest. Inside a source read
    // it fails, since that context has no closing key. The head and counter just read are not used
    // on this path: the guards compare with the outer pins.
    if (outer->repository != this || outer->scopeFingerprint != scopeKey ||
        outer->staffNo != staffNo || outer->closingKey != closingKey ||
        outer->closingAnchor != closingDigest) {
      failDependencyRead("Original closing nested dependency context differs");
    }
    const OriginalMutationReadHandle handle{transaction, outer};
    auto running = guardedDependencyBody(scope, outer, handle, body);
    co_await running;
    co_return;
  }

  auto context = dependencyReadContext(scopeKey, staffNo, head, writeCount);
  context->closingKey = closingKey;
  context->closingAnchor = closingDigest;
  const OriginalMutationReadHandle handle{transaction, context};

  std::exception_ptr failure;
  try {
    auto running = guardedDependencyBody(scope, context, handle, body);
    co_await running;
    // After the callback everything the read rests on is checked again: employee, head, retained
    // contents, closing row and its grant. The last guard comes after them because each of those
    // steps awaits.
    requireCurrentStaff(staffNo);
    auto reheading = mutationDependencyHead(scope, transaction);
    const QString headAfter = co_await reheading;
    if (headAfter != head) failDependencyRead("Original closing dependency head changed");
    auto comparing = requireRetainedDependencySources(scope, context, transaction,
                                                      "Verified original closing source changed");
    co_await comparing;
    auto rereading = transaction.run(step);
    const std::optional<POSBusinessOperation> after = co_await rereading;
    if (!after || originalMutationOperationDigest(*after) != closingDigest) {
      failDependencyRead("Original closing dependency body changed");
    }
    auto reproving =
        sourceAuthority_.verifyOriginalBusinessOperationAuthority(scope, *after, &transaction);
    co_await reproving;
    auto last = requirePrepaidConsumptionRead(scope, context, handle);
    co_await last;
    requireCurrentStaff(staffNo);
  } catch (...) {
    failure = std::current_exception();
  }
  endDependencyRead(*context, failure);
}

// ---- The cash final's content read ----

QCoro::Task<void> LocalFiscalOrderMutations::cashFinalContentRead(
    LocalFiscalScope scope, POSBusinessOperation createOperation, OriginalCashFinalBody callback,
    OriginalMutationReadHandle read) {
  // The content is replayed under the caller's handle, and the callback gets that same handle with
  // the result moved into it. No context is opened or ended here, and if the replay throws, the
  // callback does not run.
  auto reading = readOriginalOrderMutationContentIn(std::move(scope), std::move(createOperation),
                                                    std::nullopt, true, nullptr, read);
  OriginalOrderMutationRead done = co_await reading;
  auto running = callback(read, std::move(done.content), std::move(done.precise));
  co_await running;
}

}  // namespace pos
