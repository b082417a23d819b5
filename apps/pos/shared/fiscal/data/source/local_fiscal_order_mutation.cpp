// An original order's content rebuilt by replay: the creation body re-anchored on its row, the
// authority of every operation proven again, the chain replayed by the core and its answer
// checked against the signed draft, the recorded plans and the order's projection row. Nothing
// here writes.
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutation.h"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/fiscal/data/fiscal_archive_reads.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/data/sql_fiscal_authorization_journal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using OrderMutationJson = nlohmann::ordered_json;

// Upper bound for a creation's sequence and for the bound of a historical read. It equals 2^53 -
// 1, up to which a double still holds every whole number exactly.
constexpr qint64 kOrderMutationMaxSequence = 9007199254740991;
// This and the next three are limits handed to the canonical writer, which refuses a value that
// exceeds them. Raising or lowering one changes which stored bodies can still be read back.
constexpr qint64 kOrderMutationCreateBudget = 98304;
constexpr qint64 kOrderMutationRequestBudget = 262144;
constexpr qint64 kOrderMutationLargeBudget = 4194304;
constexpr qint64 kOrderMutationDigestBudget = 33554432;
// The row query stops at 257, one more than this, so a chain that is too long is noticed and
// refused instead of being cut to 256 rows.
constexpr int kOrderMutationMaxRows = 256;

// The same five types are spelled out in the SQL of scopeMutationsBy and scopeHasInvalidMutation.
// A type added here alone would pass the authority check but never be selected from the journal.
const std::array<const char*, 5> kOrderMutationTypes = {
    "order.add_items", "order.void_item", "order.cancel_unpaid", "order.discount", "order.gift"};
// A creation body must have exactly these members. The list also lets anchoredOrderCreateBody use
// at() on them without testing each one for presence.
const std::array<std::string_view, 13> kOrderCreateBodyKeys = {"version",
                                                               "scope",
                                                               "operation_key",
                                                               "operation_sequence",
                                                               "previous_operation_key",
                                                               "operation_type",
                                                               "staff_no",
                                                               "occurred_at_utc",
                                                               "issue_time_snapshot",
                                                               "authorization_fingerprint",
                                                               "offline_authorization",
                                                               "request_fingerprint",
                                                               "facts"};
// The exact members of an ordinary mutation's facts. Facts that carry
// prepaid_consumption_adjustment as well do not fit this set; such chains are handed to the
// adjustment reader before this check is reached.
const std::array<std::string_view, 6> kOrderMutationFactKeys = {
    "order_no", "bill_no", "shift_no", "source_order_operation_key", "command", "plan_json"};

[[noreturn]] void failOrderMutation(const char* message) {
  throw PosStateError(QString::fromLatin1(message));
}

bool isOrderMutationType(const QString& type) {
  for (const char* kind : kOrderMutationTypes) {
    if (type == QLatin1String(kind)) return true;
  }
  return false;
}

// Equal size plus presence of every listed key rules out extra members, because the lists hold no
// key twice. With six keys expected, a seventh member fails on the size and a renamed one fails on
// contains.
template <size_t N>
bool hasExactlyOrderKeys(const OrderMutationJson& object,
                         const std::array<std::string_view, N>& keys) {
  if (!object.is_object() || object.size() != N) return false;
  for (const std::string_view key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool isOrderText(const OrderMutationJson& object, const char* key, const QString& text) {
  return isFiscalTextMember(object, key, fiscalUtf8(text));
}

// Canonical texts compared; a value the canonical writer refuses never equals anything.
bool sameOrderCanonical(const OrderMutationJson& a, const OrderMutationJson& b, qint64 budget) {
  return fiscalCanonicalJsonUtf8(a, budget) == fiscalCanonicalJsonUtf8(b, budget);
}

// A body that is no JSON object is malformed; the reader's own failure stands for bad JSON.
OrderMutationJson orderMutationBody(const POSBusinessOperation& row) {
  OrderMutationJson body = readFiscalJson(row.payloadJson);
  if (!body.is_object()) {
    throw PosFormatError(QStringLiteral("Original order operation body is not an object"));
  }
  return body;
}

// Rounds down also before the epoch, where C++ division would round towards zero. 1999
// microseconds give 1; -1500 give -1 by division with remainder -500, so one more is taken off and
// the result is -2; -2000 stay -2.
qint64 orderMutationFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// The creation body, once it is exactly its row's canonical form under the scope.
OrderMutationJson anchoredOrderCreateBody(const LocalFiscalScope& scope,
                                          const POSBusinessOperation& row) {
  const OrderMutationJson body = orderMutationBody(row);
  // Every mismatch in this function ends in the same failure, so the caller learns that the anchor
  // does not hold but not which member broke it.
  const auto anchorFails = [] { failOrderMutation("Original create anchor requires recovery"); };
  // Has to come first: the at() calls below rely on all thirteen members being present.
  if (!hasExactlyOrderKeys(body, kOrderCreateBodyKeys) || row.operationSequence < 1 ||
      row.operationSequence > kOrderMutationMaxSequence) {
    anchorFails();
  }
  const OrderMutationJson& issued = body.at("issue_time_snapshot");
  // The type is tested before get_ref, which throws the JSON library's own exception when the
  // value is not a string.
  if (!issued.is_string()) anchorFails();
  const std::optional<FiscalInstant> at =
      readFiscalZonedInstant(fiscalText(issued.get_ref<const std::string&>()));
  // The snapshot may be finer than a millisecond while the row keeps whole milliseconds, so the
  // instant is rounded down before it is compared. An instant that cannot be read fails as well.
  if (!at || orderMutationFloorMillis(*at) != row.occurredAtMillis) anchorFails();
  if (fiscalStrictInteger(body.at("version")) != 1 ||
      !isOrderText(body, "operation_key", row.operationKey) ||
      !isOrderText(body, "operation_type", row.operationType) ||
      !isOrderText(body, "staff_no", row.staffNo) ||
      fiscalStrictInteger(body.at("operation_sequence")) != row.operationSequence ||
      !isOrderText(body, "request_fingerprint", row.requestFingerprint)) {
    anchorFails();
  }
  // The canonical writer reports a refusal with the same exception type that anchorFails throws.
  // The handler therefore lets the anchor failure through by its message and turns every other
  // state error into that same failure.
  try {
    // Writing the parsed body again must give the stored text character for character. A payload
    // with the same values but different spacing, for instance, is not accepted as the anchor.
    if (fiscalCanonicalJson(body.at("scope")) != scope.canonicalJson() ||
        fiscalCanonicalJson(body, kOrderMutationCreateBudget) != row.payloadJson) {
      anchorFails();
    }
  } catch (const PosStateError& failure) {
    // Over its budget or holding what no canonical text holds: not the stored form.
    if (failure.message() == QLatin1String("Original create anchor requires recovery")) throw;
    anchorFails();
  }
  if (!body.at("facts").is_object()) anchorFails();
  return body;
}

// The authorities of a chain, one per authorization fingerprint in order of first use.
struct OrderMutationAuthorities {
  // Runs parallel to list: the fingerprint at position i belongs to the material at position i, so
  // both have to grow together.
  std::vector<std::string> fingerprints;
  OrderMutationJson list = OrderMutationJson::array();

  // The 1-based index of the material; another material under a known fingerprint fails.
  qint64 add(const OrderMutationJson& fingerprint, OrderMutationJson material) {
    // The key is the JSON text, not the bare string, so a missing fingerprint (null without
    // quotes) cannot collide with a string that reads "null".
    const std::string key = fingerprint.dump();
    for (size_t i = 0; i < fingerprints.size(); ++i) {
      if (fingerprints[i] != key) continue;
      // One fingerprint must stand for one authority. Without this comparison a second, different
      // material would silently be replaced by the first.
      if (!sameOrderCanonical(list.at(i), material, kOrderMutationLargeBudget)) {
        failOrderMutation("Repeated original mutation authority differs");
      }
      // A known authority gives back its old position. Adding A, B and then A again returns 1, 2
      // and 1, and the list keeps two entries.
      return static_cast<qint64>(i) + 1;
    }
    fingerprints.push_back(key);
    list.push_back(std::move(material));
    return static_cast<qint64>(list.size());
  }
};

using OrderMutationArgs = std::vector<PosSqlValue>;

}  // namespace

namespace {

// The scope's mutation rows as the connection keeps them (see `PosSqlConnection::mirror`): read
// once, then followed through this connection's own writes and read whole again after a rollback
// or another connection's commit. Rows are keyed by a text member of their facts; a row whose
// member is no text, or whose body is no JSON, is under no key.
const PosRowMirror& scopeMutationsBy(PosSqlConnection& c, const QString& scopeKey,
                                     const char* member) {
  // The member name goes into the SQL text as it is, so it must remain one of the fixed names
  // passed by the callers in this file and never come from data.
  const QString path = QStringLiteral("'$.facts.") + QLatin1String(member) + QLatin1Char('\'');
  // The mirror's filter depends on the scope and its key expression on the member, so both are
  // part of the name. Sharing a name between two scopes would mix up their rows.
  const std::string name =
      std::string("fiscal-order-mutations ") + member + ' ' + scopeKey.toStdString();
  // The CASE makes json_valid decide first. SQLite raises an error when json_type is given
  // malformed text, and a plain AND would not promise the order of evaluation.
  return c.mirror(
      name.c_str(), "pos_business_operations",
      QStringLiteral("json_extract(payload_json, ") + path + QLatin1Char(')'),
      QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
          QStringLiteral(" AND operation_type IN ('order.add_items', 'order.void_item', "
                         "'order.cancel_unpaid', 'order.discount', 'order.gift') AND CASE WHEN "
                         "json_valid(payload_json) THEN json_type(payload_json, ") +
          path + QStringLiteral(") = 'text' ELSE 0 END"),
      true);
}

// Whether some mutation row of the scope has a body that is no JSON.
bool scopeHasInvalidMutation(PosSqlConnection& c, const QString& scopeKey) {
  const std::string name = "fiscal-order-mutations invalid " + scopeKey.toStdString();
  // The key expression is a constant because only the existence of such rows matters: if the
  // mirror has a key at all, at least one mutation body in the scope is malformed.
  return !c.mirror(name.c_str(), "pos_business_operations", QStringLiteral("''"),
                   QStringLiteral("scope_key = ") + posSqlTextLiteral(scopeKey) +
                       QStringLiteral(" AND operation_type IN ('order.add_items', "
                                      "'order.void_item', 'order.cancel_unpaid', "
                                      "'order.discount', 'order.gift') AND "
                                      "json_valid(payload_json) = 0"))
              .keys.isEmpty();
}

}  // namespace

// Fills the three mirrors that selectOriginalOrderMutationRows consults and ignores the answers.
// Calling it is optional for correctness, since each lookup builds its mirror itself when needed.
void warmOriginalOrderMutationLookups(PosSqlConnection& c, const QString& scopeKey) {
  scopeHasInvalidMutation(c, scopeKey);
  scopeMutationsBy(c, scopeKey, "order_no");
  scopeMutationsBy(c, scopeKey, "source_order_operation_key");
}

// Answers from the mirror's counts without loading a row. Mutations with malformed JSON are not in
// that mirror, so false does not rule out an unreadable one; selectOriginalOrderMutationRows tests
// for those separately.
bool journalHasMutationOfSource(PosSqlConnection& c, const QString& scopeKey,
                                const QString& sourceKey) {
  return scopeMutationsBy(c, scopeKey, "source_order_operation_key").counts.contains(sourceKey);
}

// Collects the chain of one order: rowids come from the mirrors, the full rows from one query in
// sequence order. No rows and invalidJson unset means an order that was never changed, within the
// given bound.
OriginalOrderMutationRows selectOriginalOrderMutationRows(PosSqlConnection& c,
                                                          const QString& scopeKey,
                                                          const QString& orderNo,
                                                          const QString& createKey,
                                                          std::optional<qint64> throughSequence) {
  OriginalOrderMutationRows found;
  // A malformed row appears under no order number and no source key, so it cannot be told which
  // order it belongs to. One such row therefore stops the read for every order of the scope.
  if (scopeHasInvalidMutation(c, scopeKey)) {
    found.invalidJson = true;
    return found;
  }
  QList<qint64> rowids = scopeMutationsBy(c, scopeKey, "order_no").rowids.value(orderNo);
  // Rows that name this creation are added even when their order number differs. The caller then
  // meets the contradiction and fails on the source identity, instead of replaying a chain with a
  // row left out.
  for (const qint64 rowid :
       scopeMutationsBy(c, scopeKey, "source_order_operation_key").rowids.value(createKey))
    if (!rowids.contains(rowid)) rowids.append(rowid);
  if (rowids.isEmpty()) return found;
  OrderMutationArgs args;
  QString tail = QStringLiteral("WHERE rowid IN (");
  // One placeholder for each rowid, so three of them give "(?, ?, ?)", and args receives the
  // values in the same order.
  for (qsizetype i = 0; i < rowids.size(); ++i) {
    tail += i == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    args.emplace_back(rowids.at(i));
  }
  tail += QLatin1Char(')');
  // The bound is inclusive. Its placeholder follows those of the rowids, so its value has to be
  // appended after them.
  if (throughSequence) {
    tail += QStringLiteral(" AND operation_sequence <= ?");
    args.emplace_back(*throughSequence);
  }
  // The order by sequence is what the replay and the check for increasing sequences depend on. The
  // limit is one above kOrderMutationMaxRows.
  tail += QStringLiteral(" ORDER BY operation_sequence LIMIT 257");
  found.rows = c.selectRows<POSBusinessOperation>(tail, args);
  return found;
}

// ---- The content ----

FiscalOriginalOrderContent::FiscalOriginalOrderContent(POSBusinessOperation createOperation,
                                                       std::vector<POSBusinessOperation> mutations,
                                                       QString chainText,
                                                       FiscalOriginalOrderMutationState state)
    : createOperation_(std::move(createOperation)),
      mutations_(std::make_shared<const std::vector<POSBusinessOperation>>(std::move(mutations))),
      chainText_(std::move(chainText)),
      state_(std::move(state)) {}

// Parses the stored text on every call, so a caller may change the returned value without touching
// the content.
nlohmann::ordered_json FiscalOriginalOrderContent::chain() const {
  return readFiscalJson(chainText_);
}

// The rows are in sequence order, so the last one is the head. An order with nothing but its
// creation has none.
std::optional<QString> FiscalOriginalOrderContent::headOperationKey() const {
  if (mutations_->empty()) return std::nullopt;
  return mutations_->back().operationKey;
}

// Accepts one shape of chain only: any number of discounts and gifts, then a single
// order.void_item whose facts hold a prepaid_consumption_adjustment object. Discount, gift, void
// passes; add_items, void fails. The returned reference points into the shared row vector and is
// valid only while a content that shares it exists.
const POSBusinessOperation& FiscalOriginalOrderContent::prepaidAdjustmentOperation() const {
  const std::vector<POSBusinessOperation>& rows = *mutations_;
  bool complete = !rows.empty() && rows.back().operationType == QLatin1String("order.void_item");
  // Looks at every row except the last. With a single row the loop does not run, so a lone
  // void_item can qualify.
  for (size_t i = 0; complete && i + 1 < rows.size(); ++i) {
    complete = rows[i].operationType == QLatin1String("order.discount") ||
               rows[i].operationType == QLatin1String("order.gift");
  }
  if (complete) {
    // A body that is not readable JSON counts as an incomplete chain, so the caller gets the same
    // state error as for a wrong shape instead of a format error.
    try {
      const OrderMutationJson facts =
          fiscalMemberOrNull(readFiscalJson(rows.back().payloadJson), "facts");
      complete = fiscalMemberOrNull(facts, "prepaid_consumption_adjustment").is_object();
    } catch (const PosFormatError&) {
      complete = false;
    }
  }
  if (!complete) failOrderMutation("Complete initial pricing prefix and unique T2 required");
  return rows.back();
}

// Builds the document that the order's projection row is expected to hold. Everything comes from
// the replayed state except source_order_snapshot, which is taken from the creation. The
// projection check compares its canonical text with the stored draft, so a member added or renamed
// here makes existing rows fail that check.
nlohmann::ordered_json FiscalOriginalOrderContent::projectionSnapshot(
    const nlohmann::ordered_json& createFacts) const {
  // Becomes an explicit null in the snapshot when there is no mutation, so the member is present
  // in either case.
  const std::optional<QString> head = headOperationKey();
  const OrderMutationJson values = state_.values();
  return OrderMutationJson{
      {"facts", state_.facts()},
      {"tax_rule_snapshot", state_.taxRuleSnapshot()},
      {"source_order_snapshot", fiscalMemberOrNull(createFacts, "source_order_snapshot")},
      {"tax_summaries", fiscalMemberOrNull(state_.draft(), "tax_summaries")},
      {"invoice_snapshot", state_.invoiceSnapshot()},
      {"original_order_mutation",
       {{"version", 1},
        {"revision", fiscalMemberOrNull(values, "revision")},
        {"content_sha256", fiscalUtf8(state_.contentDigest())},
        {"head_operation_key",
         head ? OrderMutationJson(fiscalUtf8(*head)) : OrderMutationJson()}}}};
}

// Covers the journal row's identity, order, author, time and full payload. Two rows with the same
// operation key but a change in one of these get different digests, which is how a retained source
// notices that its creation changed.
QString originalMutationOperationDigest(const POSBusinessOperation& row) {
  const OrderMutationJson digest{{"scope_key", fiscalUtf8(row.scopeKey)},
                                 {"operation_key", fiscalUtf8(row.operationKey)},
                                 {"operation_type", fiscalUtf8(row.operationType)},
                                 {"operation_sequence", row.operationSequence},
                                 {"request_fingerprint", fiscalUtf8(row.requestFingerprint)},
                                 {"staff_no", fiscalUtf8(row.staffNo)},
                                 {"occurred_at_millis", row.occurredAtMillis},
                                 {"payload_json", fiscalUtf8(row.payloadJson)}};
  return fiscalSnapshotFingerprint(digest, kOrderMutationDigestBudget);
}

// Rebuilds the state from its stored JSON, so each caller gets a content of its own and the
// retained source is left as it is.
FiscalOriginalOrderContent OriginalMutationDependencySource::copy() const {
  return FiscalOriginalOrderContent(createOperation, mutations, chainJson,
                                    FiscalOriginalOrderMutationState::fromCore(stateJson));
}

// ---- The read ----

QCoro::Task<FiscalOriginalOrderContent> LocalFiscalOrderMutations::readOriginalOrderMutationContent(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction) {
  // No handle is passed, so this variant neither takes a retained source nor leaves one behind.
  auto reading = readOriginalOrderMutationContentIn(std::move(scope), std::move(createOperation),
                                                    throughSequence, verifyProjection, transaction,
                                                    std::nullopt);
  OriginalOrderMutationRead read = co_await reading;
  // Only the content is handed out; the precise adjustment content that may come with it is
  // dropped here.
  co_return std::move(read.content);
}

QCoro::Task<FiscalOriginalOrderContent> LocalFiscalOrderMutations::readOriginalOrderMutationContent(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::optional<qint64> throughSequence, bool verifyProjection, OriginalMutationReadHandle read) {
  // The transaction is left null so that the handle's own transaction carries the statements if it
  // is open.
  auto reading =
      readOriginalOrderMutationContentIn(std::move(scope), std::move(createOperation),
                                         throughSequence, verifyProjection, nullptr, read);
  OriginalOrderMutationRead done = co_await reading;
  co_return std::move(done.content);
}

// Gives the handle's context only if it is still active and belongs to this repository, scope and
// staff number. Otherwise the answer is null and not an error: the read then does its full work
// and shares nothing with the context.
std::shared_ptr<OriginalMutationDependencyRead> LocalFiscalOrderMutations::countedMutationRead(
    const std::optional<OriginalMutationReadHandle>& read, const QString& scopeKey,
    const QString& staffNo) const {
  if (!read || !read->context) return nullptr;
  const std::shared_ptr<OriginalMutationDependencyRead>& context = read->context;
  if (!context->active || context->repository != this || context->scopeFingerprint != scopeKey ||
      context->staffNo != staffNo) {
    return nullptr;
  }
  return context;
}

// Reuses a source already retained in the ambient read, or proves the content from the journal:
// anchor the creation, load the mutations, prove each authority, rebuild the chain, replay it in
// the core and compare the answer with what was recorded. Chains with a prepaid adjustment leave
// halfway to their own reader. The content is returned, and retained where the ambient read asks
// for it, only after every comparison has passed.
QCoro::Task<LocalFiscalOrderMutations::OriginalOrderMutationRead>
LocalFiscalOrderMutations::readOriginalOrderMutationContentIn(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction,
    std::optional<OriginalMutationReadHandle> read) {
  // A handle's transaction carries the statements while its read is open.
  PosTransaction* joined = transaction;
  // A transaction given by the caller takes precedence. Otherwise the pointer refers to the handle
  // stored in this coroutine's frame, so it stays valid across the awaits.
  if (!joined && read && read->transaction.isOpen()) joined = &read->transaction;

  // For a creation at sequence 10, a bound of 9 is refused, 10 gives the creation alone and 12
  // includes mutations at 11 and 12. A bounded read cannot be combined with the projection check,
  // because the projection row is compared with the state after the last mutation.
  if (throughSequence &&
      (verifyProjection || *throughSequence < createOperation.operationSequence ||
       *throughSequence > kOrderMutationMaxSequence)) {
    failOrderMutation("Historical original prefix requires a bounded read-only projection");
  }
  // Taken once and checked again after the awaits further down, so that one read does not span two
  // different staff members.
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  scope.validate();
  const QString scopeKey = scope.scopeKey();

  const std::shared_ptr<OriginalMutationDependencyRead> ambient =
      countedMutationRead(read, scopeKey, staffNo);
  // The flag and the bound are part of the key. A source read without the projection check, or
  // only up to some sequence, is therefore not reused for a request that asked for something else.
  const OriginalMutationDependencyRead::SourceKey retainedKey{createOperation.operationKey,
                                                              verifyProjection, throughSequence};
  if (ambient) {
    const auto found = ambient->sources.find(retainedKey);
    if (found != ambient->sources.end()) {
      // A retained source is handed out only after the ambient read has passed its guard again.
      auto guarding = requirePrepaidConsumptionRead(scope, ambient, *read);
      co_await guarding;
      // The lookup is repeated because the map may have changed while the guard was awaited, which
      // could leave the earlier iterator dangling.
      const auto again = ambient->sources.find(retainedKey);
      // The same operation key is not enough: the creation passed in must match the retained one
      // in every digested column.
      if (again == ambient->sources.end() ||
          originalMutationOperationDigest(createOperation) !=
              originalMutationOperationDigest(again->second.createOperation)) {
        failOrderMutation("Verified original create body changed");
      }
      OriginalOrderMutationRead retained{again->second.copy(), nullptr};
      co_return retained;
    }
  }

  if (createOperation.operationType != QLatin1String("order.create")) {
    failOrderMutation("Shared original mutation replay required");
  }
  const OrderMutationJson body = anchoredOrderCreateBody(scope, createOperation);
  const OrderMutationJson& facts = body.at("facts");
  // The request in the form its fingerprint was made from: scope key, type and facts, without the
  // rest of the body.
  const OrderMutationJson request{
      {"scope", fiscalUtf8(scopeKey)}, {"type", "order.create"}, {"request", facts}};
  const OrderMutationJson snapshot = fiscalMemberOrNull(facts, "source_order_snapshot");
  const OrderMutationJson pricing = fiscalMemberOrNull(snapshot, "pricing_source");
  // Besides proving the fingerprint, this settles the types that later lines depend on: selection,
  // draft_json and catalog_sha256 are read there with at() and get_ref, without another test.
  if (fiscalSnapshotFingerprint(request) != createOperation.requestFingerprint ||
      !snapshot.is_object() || !pricing.is_object() ||
      !fiscalMemberOrNull(pricing, "draft_json").is_string() ||
      !fiscalMemberOrNull(pricing, "catalog_sha256").is_string() ||
      !fiscalMemberOrNull(snapshot, "selection").is_object()) {
    failOrderMutation("Signed immutable create source required");
  }
  const OrderMutationJson orderNoValue = fiscalMemberOrNull(facts, "order_no");
  if (!orderNoValue.is_string()) {
    throw PosFormatError(QStringLiteral("Original order creation has no order number"));
  }
  const QString orderNo = fiscalText(orderNoValue.get_ref<const std::string&>());
  const OrderMutationJson billNo = fiscalMemberOrNull(facts, "bill_no");
  const OrderMutationJson shiftNo = fiscalMemberOrNull(snapshot, "shift_no");
  const FiscalCatalogContext context =
      FiscalCatalogContext::fromJson(fiscalMemberOrNull(pricing, "context"));

  // Everything the query needs is captured by value, so the step does not refer to this
  // coroutine's locals.
  std::function<OriginalOrderMutationRows(PosSqlConnection&)> select =
      [scopeKey, orderNo, createKey = createOperation.operationKey,
       throughSequence](PosSqlConnection& c) {
        return selectOriginalOrderMutationRows(c, scopeKey, orderNo, createKey, throughSequence);
      };
  auto selecting = fiscalDataRun(*database_, joined, std::move(select));
  OriginalOrderMutationRows selected = co_await selecting;
  if (selected.invalidJson) failOrderMutation("Mutation journal contains invalid original JSON");
  // Reaching 257 rows means the query hit its limit and there may be more, so no part of the chain
  // is used.
  if (selected.rows.size() > static_cast<size_t>(kOrderMutationMaxRows)) {
    failOrderMutation("Original mutation chain exceeds bounded protocol");
  }
  std::vector<POSBusinessOperation> rows = std::move(selected.rows);

  // The journal is bounded before anything reaches the core, the creation's grant proof
  // included.
  OrderMutationAuthorities authorities;
  {
    // The creation has to be added before any mutation. That gives it index 1, the value written
    // for it in the chain below.
    auto proving = originalOrderMutationAuthority(scope, createOperation, context, joined);
    OrderMutationJson material = co_await proving;
    authorities.add(fiscalMemberOrNull(body, "authorization_fingerprint"), std::move(material));
  }

  bool adjusted = false;
  // The mere presence of the member in one row counts, whatever its value, and it decides for the
  // whole chain: a mixed history is not split between the two readers.
  for (const POSBusinessOperation& row : rows) {
    const OrderMutationJson rowFacts = fiscalMemberOrNull(readFiscalJson(row.payloadJson), "facts");
    if (rowFacts.is_object() && rowFacts.contains("prepaid_consumption_adjustment"))
      adjusted = true;
  }
  if (adjusted) {
    if (!prepaidAdjustments_) {
      failOrderMutation("Original prepaid consumption adjustment reader unavailable");
    }
    // The adjustment reader gets the same bound, projection flag and handle, because this path
    // returns before the replay and the checks below.
    auto handing = prepaidAdjustments_->readPrepaidConsumptionAdjustmentContentForFinal(
        *this, scope, createOperation, throughSequence, verifyProjection, joined, read);
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise = co_await handing;
    if (!precise) failOrderMutation("Original prepaid consumption adjustment reader unavailable");
    // The ambient read keeps a source only if it was opened for this very creation or is a closing
    // read. Other orders read under the same handle are not retained.
    if (ambient && (ambient->sourceKey == createOperation.operationKey || ambient->closingKey)) {
      auto guarding = requirePrepaidConsumptionRead(scope, ambient, *read);
      co_await guarding;
      auto retaining = retainMutationDependencySource(
          scope, ambient, precise->content(), throughSequence, verifyProjection, read->transaction);
      co_await retaining;
    }
    // The precise content travels with the general one, so a caller that needs the adjustment does
    // not have to read it again.
    OriginalOrderMutationRead handed{precise->content(), precise};
    co_return handed;
  }

  OrderMutationJson history = OrderMutationJson::array();
  std::vector<OrderMutationJson> bodies;
  bodies.reserve(rows.size());
  // Starting from the creation's sequence makes the first mutation come strictly after it. After
  // 10, the sequence 11, 13 is accepted with its gap, while 11, 11 is refused.
  qint64 previous = createOperation.operationSequence;
  for (const POSBusinessOperation& row : rows) {
    OrderMutationJson rowBody = orderMutationBody(row);
    const OrderMutationJson rowFacts = fiscalMemberOrNull(rowBody, "facts");
    const OrderMutationJson command = fiscalMemberOrNull(rowFacts, "command");
    // The key set is tested first, and the short circuit keeps the at() calls after it from
    // meeting a missing member. Order, bill, shift, source key and staff number must all agree
    // with the creation.
    if (!hasExactlyOrderKeys(rowFacts, kOrderMutationFactKeys) ||
        !isSameFiscalOrderValue(rowFacts.at("order_no"), orderNoValue) ||
        !isSameFiscalOrderValue(rowFacts.at("bill_no"), billNo) ||
        !isSameFiscalOrderValue(rowFacts.at("shift_no"), shiftNo) ||
        !isOrderText(rowFacts, "source_order_operation_key", createOperation.operationKey) ||
        !command.is_object() || !rowFacts.at("plan_json").is_string() ||
        row.operationSequence <= previous || row.staffNo != createOperation.staffNo) {
      failOrderMutation("Original mutation source identity differs");
    }
    auto proving = originalOrderMutationAuthority(scope, row, context, joined);
    OrderMutationJson material = co_await proving;
    // Adding the authority yields its position by first use. With the creation under A, mutations
    // under A, B and A get 1, 2 and 1.
    const qint64 index =
        authorities.add(fiscalMemberOrNull(rowBody, "authorization_fingerprint"), material);
    // The command must already carry the index just computed. It is part of what the core replays,
    // so a different numbering here would make it point to the wrong authority. The fingerprint is
    // also recomputed from the facts, tying the command to the journal row.
    if (fiscalStrictInteger(fiscalMemberOrNull(command, "authority_index")) != index ||
        !isOrderText(command, "operation_key", row.operationKey) ||
        !isOrderText(command, "operation_type", row.operationType) ||
        !isSameFiscalOrderValue(fiscalMemberOrNull(command, "occurred_at_utc"),
                                fiscalMemberOrNull(rowBody, "occurred_at_utc")) ||
        originalBusinessRequestFingerprint(scopeKey, row.operationType, rowFacts) !=
            row.requestFingerprint) {
      failOrderMutation("Original mutation request or authority index differs");
    }
    // Only the command goes into the replay; the full body is kept for the plan check. Both grow
    // by one per row, so position k means the same mutation in rows, history and bodies.
    history.push_back(command);
    bodies.push_back(std::move(rowBody));
    previous = row.operationSequence;
  }

  const OrderMutationJson selection = snapshot.at("selection");
  // The chain is put together from values already checked against the creation. From the selection
  // only order_type, lang_code and items are taken over.
  OrderMutationJson chain{{"version", 1},
                          {"order_no", orderNoValue},
                          {"bill_no", billNo},
                          {"shift_no", shiftNo},
                          {"authorities", authorities.list},
                          {"create",
                           {{"operation_key", fiscalUtf8(createOperation.operationKey)},
                            {"occurred_at_utc", body.at("occurred_at_utc")},
                            {"authority_index", 1},
                            {"selection",
                             {{"order_type", fiscalMemberOrNull(selection, "order_type")},
                              {"lang_code", fiscalMemberOrNull(selection, "lang_code")},
                              {"items", fiscalMemberOrNull(selection, "items")}}}}},
                          {"history", history}};
  // Written before the replay, so a chain over the budget fails without reaching the core. The
  // same text is later stored in the content.
  const QString chainText = fiscalCanonicalJson(chain, kOrderMutationLargeBudget);

  auto replaying = fiscalWalkRebuiltOrderState(*core_, chain);
  const FiscalOriginalOrderMutationState state = co_await replaying;
  requireCurrentStaff(staffNo);
  std::optional<FiscalOriginalOrderMutationState> created;
  // The recorded creation facts describe the order before any change, so they cannot be compared
  // with the state after mutations. A second replay with an empty history gives that starting
  // state; without mutations the first replay already is it.
  if (!rows.empty()) {
    OrderMutationJson bare = chain;
    bare["history"] = OrderMutationJson::array();
    auto rebuilding = fiscalWalkRebuiltOrderState(*core_, bare);
    created = co_await rebuilding;
    requireCurrentStaff(staffNo);
  }
  const FiscalOriginalOrderMutationState& creation = created ? *created : state;

  const FiscalCatalogOrderDraft draft = FiscalCatalogOrderDraft::fromCore(
      fiscalText(pricing.at("draft_json").get_ref<const std::string&>()),
      fiscalText(pricing.at("catalog_sha256").get_ref<const std::string&>()));
  // Checks the recorded creation against its signed draft. The comparison that follows does the
  // same against the replay, so draft, record and core have to agree.
  draft.verifySnapshot(
      fiscalMemberOrNull(facts, "invoice_snapshot"), fiscalMemberOrNull(facts, "facts"),
      fiscalMemberOrNull(facts, "tax_summaries"), fiscalMemberOrNull(facts, "tax_rule_snapshot"));
  {
    // Without roots the first root is null and its catalog digest is missing, so it has nothing to
    // match the recorded catalog_sha256 with.
    const OrderMutationJson roots = creation.roots();
    const OrderMutationJson firstRoot =
        roots.is_array() && !roots.empty() ? roots.front() : OrderMutationJson();
    if (!isSameFiscalOrderValue(fiscalMemberOrNull(firstRoot, "catalog_sha256"),
                                pricing.at("catalog_sha256")) ||
        !sameOrderCanonical(creation.facts(), fiscalMemberOrNull(facts, "facts"),
                            kFiscalDefaultBudget) ||
        !sameOrderCanonical(creation.invoiceSnapshot(),
                            fiscalMemberOrNull(facts, "invoice_snapshot"),
                            kOrderMutationLargeBudget) ||
        !sameOrderCanonical(creation.taxRuleSnapshot(),
                            fiscalMemberOrNull(facts, "tax_rule_snapshot"), kFiscalDefaultBudget) ||
        !sameOrderCanonical(fiscalMemberOrNull(creation.draft(), "tax_summaries"),
                            fiscalMemberOrNull(facts, "tax_summaries"), kFiscalDefaultBudget)) {
      failOrderMutation("Immutable create draft differs from its recorded signed source");
    }
  }

  const OrderMutationJson values = state.values();
  const OrderMutationJson digests = state.historyPlanDigests();
  // The replay must have covered exactly this chain. The creation counts as revision 1, so two
  // mutations have to end at revision 3 with two plan digests. The digest count also keeps the
  // index in the loop below within range.
  if (!isSameFiscalOrderValue(fiscalMemberOrNull(values, "order_no"), orderNoValue) ||
      !isSameFiscalOrderValue(fiscalMemberOrNull(values, "bill_no"), billNo) ||
      !isSameFiscalOrderValue(fiscalMemberOrNull(values, "shift_no"), shiftNo) ||
      !isOrderText(values, "source_order_operation_key", createOperation.operationKey) ||
      fiscalStrictInteger(fiscalMemberOrNull(values, "revision")) !=
          static_cast<qint64>(rows.size()) + 1 ||
      digests.size() != rows.size()) {
    failOrderMutation("Original content replay coverage differs");
  }

  // Binds each recorded plan to the replay. The stored text must be canonical, its SHA-256 must be
  // the one the core reports at the same position, and the plan must hold the same command and
  // authorization fingerprint as the journal row.
  for (size_t k = 0; k < rows.size(); ++k) {
    const QString planText =
        fiscalText(bodies[k].at("facts").at("plan_json").get_ref<const std::string&>());
    // The parsed plan is not kept; the call matters only if it refuses the text.
    FiscalOriginalOrderMutationPlan::fromCore(planText);
    const OrderMutationJson plan = readFiscalJson(planText);
    const std::string canonicalPlan = fiscalCanonicalJsonUtf8(plan, kOrderMutationLargeBudget);
    const std::string commandText =
        fiscalCanonicalJsonUtf8(fiscalMemberOrNull(plan, "command"), kOrderMutationRequestBudget);
    const std::string historyText =
        fiscalCanonicalJsonUtf8(history.at(k), kOrderMutationRequestBudget);
    const OrderMutationJson& digest = digests.at(k);
    if (canonicalPlan != fiscalUtf8(planText) ||
        !isOrderText(digest, "operation_key", rows[k].operationKey) ||
        !isFiscalTextMember(digest, "plan_sha256", fiscalUtf8(fiscalSha256Hex(canonicalPlan))) ||
        commandText != historyText ||
        !isSameFiscalOrderValue(fiscalMemberOrNull(plan, "authorization_fingerprint"),
                                fiscalMemberOrNull(bodies[k], "authorization_fingerprint"))) {
      failOrderMutation("Original mutation plan or native digest differs");
    }
  }

  FiscalOriginalOrderContent content(createOperation, rows, chainText, state);

  // An order with no mutations skips this check even when the flag is set.
  if (verifyProjection && !rows.empty()) {
    std::function<std::vector<POSBusinessOrder>(PosSqlConnection&)> step =
        [scopeKey, orderNo](PosSqlConnection& c) {
          return c.selectRows<POSBusinessOrder>(
              QStringLiteral("WHERE scope_key = ? AND order_no = ?"), {scopeKey, orderNo});
        };
    auto finding = fiscalDataRun(*database_, joined, std::move(step));
    const std::vector<POSBusinessOrder> orders = co_await finding;
    // No row and more than one row fail alike, since neither gives a single projection to compare
    // with.
    if (orders.size() != 1) failOrderMutation("Original order projection row is missing");
    const POSBusinessOrder& order = orders.front();
    const OrderMutationJson stateDraft = state.draft();
    const bool cancelled = isFiscalTextMember(values, "status", "cancelled");
    // The whole snapshot is compared as canonical text, then the row's own columns against the
    // replayed draft. The last condition works both ways: a cancelled row needs a cancelled
    // replay, and a cancelled replay needs a cancelled row.
    if (order.fiscalDraftJson !=
            fiscalCanonicalJson(content.projectionSnapshot(facts), kOrderMutationLargeBudget) ||
        fiscalStrictInteger(fiscalMemberOrNull(stateDraft, "total_minor")) != order.totalMinor ||
        fiscalStrictInteger(fiscalMemberOrNull(stateDraft, "tax_minor")) != order.taxMinor ||
        !isOrderText(stateDraft, "currency", order.currency) ||
        (order.status == QLatin1String("cancelled")) != cancelled) {
      failOrderMutation("Original active content projection differs");
    }
  }

  requireCurrentStaff(staffNo);
  // Retaining comes after all checks, so later reads under the same handle find only content that
  // passed them. The guard runs again first because the awaits since the start may have outlasted
  // the ambient read's conditions.
  if (ambient && (ambient->sourceKey == createOperation.operationKey || ambient->closingKey)) {
    auto guarding = requirePrepaidConsumptionRead(scope, ambient, *read);
    co_await guarding;
    auto retaining = retainMutationDependencySource(scope, ambient, content, throughSequence,
                                                    verifyProjection, read->transaction);
    co_await retaining;
  }
  OriginalOrderMutationRead done{std::move(content), nullptr};
  co_return done;
}

// ---- Authority material ----

QCoro::Task<nlohmann::ordered_json> LocalFiscalOrderMutations::originalOrderMutationAuthority(
    LocalFiscalScope scope, POSBusinessOperation operation, FiscalCatalogContext context,
    PosTransaction* transaction) {
  // Proves the operation's grant through the source authority and turns it into the material the
  // core receives. The staff number is checked before and after the awaits, and operations other
  // than a creation or one of the five mutation types are refused before anything is read.
  const QString staffNo = staffNumber_();
  requireCurrentStaff(staffNo);
  const bool creation = operation.operationType == QLatin1String("order.create");
  if (!creation && !isOrderMutationType(operation.operationType)) {
    failOrderMutation("Original content source operation required");
  }
  // A creation and added items depend on the catalog, so their grant must commit to one. Voids,
  // cancellations, discounts and gifts may rest on a grant without a commitment.
  const bool catalogued = creation || operation.operationType == QLatin1String("order.add_items");
  LocalFiscalBusinessSourceAuthority::OriginalBusinessSourceOptions options;
  options.catalogOrderCreate = creation;
  auto proving = sourceAuthority_.verifyOriginalBusinessSource(
      std::move(scope), std::move(operation), false, options, transaction);
  const FiscalVerifiedGrant grant = co_await proving;
  if (catalogued && !grant.catalogCommitment()) {
    failOrderMutation("Original signed catalog source required");
  }
  auto building = orderMutationCatalogMaterial(grant, std::move(context), transaction);
  OrderMutationJson material = co_await building;
  requireCurrentStaff(staffNo);
  co_return material;
}

// Builds the material from an authority the caller already holds, without proving a journal row.
// It shares the builder with the replay, so both describe an authority in the same form.
QCoro::Task<nlohmann::ordered_json> LocalFiscalOrderMutations::currentOrderMutationCatalog(
    LocalBusinessAuthority authority, FiscalCatalogContext context, PosTransaction* transaction) {
  requireCurrentStaff(authority.grant.staffNo());
  auto building = orderMutationCatalogMaterial(authority.grant, std::move(context), transaction);
  OrderMutationJson material = co_await building;
  co_return material;
}

// Finds the archived request behind the grant, restores it, checks that it is the one the grant
// answers, and encodes the verification input. The result has one of two forms, depending on
// whether the grant commits to a catalog.
QCoro::Task<nlohmann::ordered_json> LocalFiscalOrderMutations::orderMutationCatalogMaterial(
    FiscalVerifiedGrant grant, FiscalCatalogContext context, PosTransaction* transaction) {
  const LocalFiscalScope scope = grant.registration().scope();
  const QString scopeKey = scope.scopeKey();
  const QString staffNo = grant.staffNo();
  const QString authorizationNo = grant.authorization().authorizationNo();
  // Two rows are enough to tell a unique match from an ambiguous one, so the query asks for no
  // more.
  std::function<std::vector<POSFiscalAuthorizationRequest>(PosSqlConnection&)> step =
      [scopeKey, staffNo, authorizationNo](PosSqlConnection& c) {
        return fiscalArchiveRows(
            c,
            QStringLiteral("WHERE scope_key = ? AND staff_no = ? AND authorization_no = ? "
                           "LIMIT 2"),
            {scopeKey, staffNo, authorizationNo});
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const std::vector<POSFiscalAuthorizationRequest> rows = co_await reading;
  const std::optional<OrderMutationJson> commitment = grant.catalogCommitment();
  // The envelope is needed in either form, the catalog snapshot only when the grant commits to a
  // catalog. Later dereferences of both rely on this line.
  if (rows.size() != 1 || !rows.front().envelope || (commitment && !rows.front().catalogSnapshot)) {
    failOrderMutation("Original mutation catalog archive is missing");
  }
  const POSFiscalAuthorizationRequest& row = rows.front();
  const FiscalAuthorizationRequest restored =
      SqlFiscalAuthorizationJournal::restore(row, scope, staffNo);
  const FiscalGrantExpectation& expectation = restored.expectation();
  // Scope, staff and authorization number alone do not identify the request. Nonce, boot count and
  // elapsed time must match too, or the expectation encoded below would belong to a different
  // request than the grant.
  if (expectation.requestNonce() != grant.nonce() ||
      expectation.bootCount() != grant.authorization().bootCount() ||
      expectation.elapsedMillis() != grant.authorization().elapsedMillis()) {
    failOrderMutation("Original mutation catalog request anchor differs");
  }
  // Without a commitment there is no catalog to encode, so the material consists of the grant
  // verification and the pricing context.
  if (!commitment) {
    OrderMutationJson material{{"grant", readFiscalJson(encodeFiscalGrantVerification(
                                             *row.envelope, trustedKeys(), expectation))},
                               {"context", context.toJson()}};
    co_return material;
  }
  // The archived row may have its snapshot while the restored request names no catalog; the
  // encoder below needs both.
  if (!restored.catalog()) failOrderMutation("Original mutation catalog archive is missing");
  OrderMutationJson material = readFiscalJson(encodeFiscalCatalogVerification(
      *row.catalogSnapshot, *row.envelope, trustedKeys(), expectation, *restored.catalog()));
  co_return material;
}

}  // namespace pos
