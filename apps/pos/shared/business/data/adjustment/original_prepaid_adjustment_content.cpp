// The reduced content is never taken from the order row: it is rebuilt from what the intent
// planned and what the journal holds, so a row, a leg or a control edited behind the journal's
// back is refused rather than settled.
#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content.h"

#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_application.h"
#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_applications.h"
#include "apps/pos/shared/business/data/final/original_cash_final_prepayment_sources.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/original_business_rows.h"
#include "apps/pos/shared/business/data/original_located_operations.h"
#include "apps/pos/shared/business/domain/original_prepaid_consumption_adjustment_intent.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_grant_walk.h"
#include "apps/pos/shared/fiscal/data/local_fiscal_repository.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_business_source_authority.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/fiscal_core_service.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

using ContentJson = nlohmann::ordered_json;

// Highest sequence a bounded read accepts; the number equals 2^53 - 1.
constexpr qint64 kContentMaxSequence = 9007199254740991;
constexpr int kContentMutationLimit = 256;
constexpr qint64 kContentStateBudget = 4194304;
constexpr qint64 kContentPayloadBudget = 8388608;

[[noreturn]] void failAdjustedContent(const char* text) {
  throw PosStateError(QString::fromLatin1(text));
}

// Takes upper-case base 32 without I, L, O and U. The first character stops at 7 because 26
// characters of five bits make 130 bits, while a ULID has 128.
bool isContentUlid(const QString& key) {
  static const QRegularExpression ulid(QStringLiteral("^[0-7][0-9A-HJKMNP-TV-Z]{25}$"));
  return ulid.match(key).hasMatch();
}

// Compares canonical texts rather than the values, because == on ordered_json also depends on the
// order in which members were inserted.
bool sameContentCanonical(const ContentJson& one, const ContentJson& other, qint64 budget) {
  return fiscalCanonicalJson(one, budget) == fiscalCanonicalJson(other, budget);
}

// The marker's six keys, in their order.
const QStringList& contentMarkerKeys() {
  static const QStringList keys{QStringLiteral("version"),
                                QStringLiteral("intent_json"),
                                QStringLiteral("intent_payload_sha256"),
                                QStringLiteral("adjustment_source_fingerprint"),
                                QStringLiteral("mutation_plan_json"),
                                QStringLiteral("cash_delivery_action_json")};
  return keys;
}

// Equal size plus the presence of each listed key rules out extra members, as long as `keys` has
// no duplicates: a marker with the six keys and a seventh fails on size. The order of the members
// is not compared here.
bool hasContentKeys(const ContentJson& object, const QStringList& keys) {
  if (!object.is_object() || object.size() != static_cast<size_t>(keys.size())) return false;
  for (const QString& key : keys) {
    if (!object.contains(key.toStdString())) return false;
  }
  return true;
}

// The application's facts as the application writes them: the request, then the marker.
ContentJson expectedApplicationFacts(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                                     const QString& actions) {
  // Builds the facts from the intent and the delivery actions alone, never from the journalled
  // payload, so that readIn can compare the two. The marker repeats the request's
  // `intent_payload_sha256`, which ties both parts to one intent.
  ContentJson facts =
      OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentApplyRequest(intent);
  ContentJson marker = ContentJson::object();
  marker["version"] = 1;
  marker["intent_json"] = fiscalUtf8(intent.intentJson());
  marker["intent_payload_sha256"] = facts.at("intent_payload_sha256");
  marker["adjustment_source_fingerprint"] = fiscalUtf8(intent.plan().sourceFingerprint());
  // The plan text is parsed and written again in canonical form, so the expected string does not
  // depend on how the plan spaced or ordered its own text.
  marker["mutation_plan_json"] = fiscalCanonicalJsonUtf8(
      readFiscalJson(intent.plan().mutation().planText()), kContentStateBudget);
  marker["cash_delivery_action_json"] = fiscalUtf8(actions);
  // readIn accepts exactly nine facts that equal this object, so the request has to bring eight
  // and the marker is the ninth.
  facts["prepaid_consumption_adjustment"] = std::move(marker);
  return facts;
}

// Whether `key` is one of the intent's own identities.
bool isIntentIdentity(const OriginalPrepaidConsumptionAdjustmentIntent& intent,
                      const QString& key) {
  // readIn uses this to refuse an application whose operation key repeats a key or number the
  // intent already uses. For refund identities each member's value is compared, whatever its name,
  // and an entry that is not an object is passed over.
  const ContentJson request = intent.request();
  if (key == intent.operationKey() || key == intent.orderNo() || key == intent.billNo() ||
      key == intent.shiftNo() ||
      isOriginalTextValue(originalMember(request, "source_order_operation_key"), key)) {
    return true;
  }
  for (const ContentJson& identity : intent.refundIdentities()) {
    if (!identity.is_object()) continue;
    for (const auto& [name, value] : identity.items()) {
      if (isOriginalTextValue(value, key)) return true;
    }
  }
  return false;
}

}  // namespace

QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
OriginalPrepaidAdjustmentContent::readPrepaidConsumptionAdjustmentContentForFinal(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction,
    std::optional<OriginalMutationReadHandle> read) {
  // A given read handle wins over `transaction`, so the content is read on the same transaction as
  // the handle's own reads. With neither, `joined` is null and the database is asked to run the
  // body without an outer transaction.
  PosTransaction* joined = read ? &read->transaction : transaction;
  // The arguments are captured by value, so the body has its own copies while it runs. Only `this`
  // is held as a pointer, and it must stay alive until the await below ends.
  std::function<QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>(
      PosTransaction&)>
      body = [this, scope, createOperation, throughSequence, verifyProjection,
              read](PosTransaction& inner) {
        return readIn(inner, scope, createOperation, throughSequence, verifyProjection, read);
      };
  auto running = database_->transaction(joined, std::move(body));
  std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> content = co_await running;
  co_return content;
}

QCoro::Task<FiscalOriginalOrderContent>
OriginalPrepaidAdjustmentContent::readPrepaidConsumptionAdjustmentContent(
    LocalFiscalScope scope, POSBusinessOperation createOperation,
    std::optional<qint64> throughSequence, bool verifyProjection, PosTransaction* transaction,
    std::optional<OriginalMutationReadHandle> read) {
  auto reading = readPrepaidConsumptionAdjustmentContentForFinal(
      std::move(scope), std::move(createOperation), throughSequence, verifyProjection, transaction,
      std::move(read));
  const std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> held = co_await reading;
  // A refusal arrives as an exception from the await, and readIn returns nothing but a freshly
  // made object, so no null test is needed before the content is taken out.
  co_return held->content();
}

QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
OriginalPrepaidAdjustmentContent::readIn(PosTransaction& transaction, LocalFiscalScope scope,
                                         POSBusinessOperation createOperation,
                                         std::optional<qint64> throughSequence,
                                         bool verifyProjection,
                                         std::optional<OriginalMutationReadHandle> read) {
  // The order's rows and its advances rest on the same few grants: each is verified once.
  const FiscalGrantWalk grants;
  // The parameter hides the member function of the same name, hence the explicit `this->`.
  this->scope(scope);
  // The order row shows the present state, so it cannot prove a read that stops at an earlier
  // sequence; the two requests exclude each other. The bound must also lie between the create
  // operation and the maximum: for a create operation at sequence 40, a bound of 39 is refused and
  // 40 passes this test.
  if (throughSequence &&
      (verifyProjection || *throughSequence < createOperation.operationSequence ||
       *throughSequence > kContentMaxSequence)) {
    failAdjustedContent("A bounded historical reduction read is required");
  }

  // The order's mutations through the connection's locator, bounded one past the protocol's.
  OriginalOperationLookup lookup{
      {QStringLiteral("order.add_items"), QStringLiteral("order.void_item"),
       QStringLiteral("order.cancel_unpaid"), QStringLiteral("order.discount"),
       QStringLiteral("order.gift")},
      QStringLiteral("source_order_operation_key"),
      createOperation.operationKey,
      kContentMutationLimit + 1,
      {},
      {}};
  // The bound is inclusive. An application journalled after it is not located, and the read then
  // fails in the checks below instead of returning the content from before the reduction.
  if (throughSequence) {
    lookup.also = QStringLiteral("operation_sequence <= ?");
    lookup.alsoArgs = {*throughSequence};
  }
  auto locating =
      locatedOriginalOperations(*database_, &transaction, scope.scopeKey(), std::move(lookup));
  const std::vector<POSBusinessOperation> rows = co_await locating;
  // The lookup asks for 257 rows, so an order with more than 256 mutations is refused here instead
  // of being read as a shortened list. No rows at all means that nothing was applied.
  if (rows.empty() || rows.size() > static_cast<size_t>(kContentMutationLimit)) {
    failAdjustedContent("One actual finite reduction application required");
  }

  // Taking the last row as the application relies on rows in sequence order. The prefix comparison
  // and the sequence test further down refuse the read if some other mutation stands last.
  const POSBusinessOperation& application = rows.back();
  const ContentJson payload = readFiscalJson(application.payloadJson);
  const ContentJson& facts = originalMember(payload, "facts");
  const ContentJson& marker = originalMember(facts, "prepaid_consumption_adjustment");
  // Fixes the outer shape before any member is used: nine facts, six marker keys and the integer
  // version 1. The contents are proven later against the facts rebuilt from the intent.
  if (!facts.is_object() || facts.size() != 9 || !hasContentKeys(marker, contentMarkerKeys()) ||
      !isOriginalInteger(originalMember(marker, "version"), 1, 1)) {
    failAdjustedContent("Exact signed T2 marker9/6 required");
  }

  const ContentJson& adjustmentKey = originalMember(facts, "adjustment_operation_key");
  if (!adjustmentKey.is_string()) failAdjustedContent("Actual T2 lost its original T0 intent");
  // The intent is looked up by the key the application names, together with the application's own
  // staff number.
  auto intending = readers_->readPrepaidConsumptionAdjustmentIntentOf(
      repository(), scope, originalText(adjustmentKey), application.staffNo, &transaction);
  const std::optional<OriginalPrepaidConsumptionAdjustmentIntent> found = co_await intending;
  // Three links bind the application to this intent: the full intent text, a hash computed again
  // from the retained text, and the fingerprint of the plan's source. Computing the hash from the
  // retained intent means that a marker which merely agrees with itself does not pass.
  if (!found || !isOriginalTextValue(originalMember(marker, "intent_json"), found->intentJson()) ||
      !isOriginalTextValue(originalMember(marker, "intent_payload_sha256"),
                           fiscalSnapshotFingerprint(readFiscalJson(found->intentJson()),
                                                     kOriginalPrepaidAdjustmentIntentBudget)) ||
      !isOriginalTextValue(originalMember(marker, "adjustment_source_fingerprint"),
                           found->plan().sourceFingerprint())) {
    failAdjustedContent("Actual T2 lost its original T0 intent");
  }
  // Held by shared pointer because the returned content keeps the intent after this coroutine
  // ends. `plan` refers into it and is valid only while it lives.
  const auto intent = std::make_shared<const OriginalPrepaidConsumptionAdjustmentIntent>(*found);
  const FiscalPrepaidConsumptionAdjustmentPlan& plan = intent->plan();

  // The content the intent was planned over, and only its pricing before the application.
  const qint64 upper = intent->sourceSequenceUpper();
  std::optional<FiscalOriginalOrderContent> before;
  if (read) {
    auto replaying = fiscal_.orderMutations().readOriginalOrderMutationContent(
        scope, createOperation, upper, false, *read);
    before.emplace(co_await replaying);
  } else {
    auto replaying = fiscal_.orderMutations().readOriginalOrderMutationContent(
        scope, createOperation, upper, false, &transaction);
    before.emplace(co_await replaying);
  }
  OriginalPrepaidConsumptionAdjustmentApplication::requireInitialPrepaidPricingPrefix(*before);
  const std::vector<POSBusinessOperation>& prefix = before->mutations();
  const FiscalOriginalOrderMutationState& planned = plan.before().state();
  // The application must be the only mutation beyond the planned prefix: with three earlier
  // mutations there must be exactly four rows. A mutation that slipped in after planning, or one
  // that followed the application, changes the count and is refused. The replayed state must also
  // match the planned one in both digest and values.
  if (rows.size() != prefix.size() + 1 ||
      before->state().contentDigest() != planned.contentDigest() ||
      !sameContentCanonical(before->state().values(), planned.values(), kContentStateBudget)) {
    failAdjustedContent("Exact original pricing prefix before T2 changed");
  }
  // The replay and the lookup read the journal separately, so their shared rows are matched by key
  // and exact payload text. The count test above keeps `rows[k]` within range.
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (prefix[k].operationKey != rows[k].operationKey ||
        prefix[k].payloadJson != rows[k].payloadJson) {
      failAdjustedContent("Actual T2 does not preserve its complete pricing prefix");
    }
  }

  // The delivered legs: the group's for two advances, read directly otherwise.
  std::shared_ptr<const OriginalPrepaidAdjustmentDeliveredGroup> group;
  // `group` stays null unless the protocol version is 2, and it is returned in that form. A
  // version 2 intent whose group has no delivered legs also goes on to the direct read.
  std::vector<OriginalPrepaidAdjustmentRefundMember> delivered;
  if (intent->protocolVersion() == 2) {
    auto grouping =
        readers_->prepaidAdjustmentDeliveredRefundGroup(repository(), scope, *intent, &transaction);
    group = std::make_shared<const OriginalPrepaidAdjustmentDeliveredGroup>(co_await grouping);
    delivered = group->delivered;
  }
  if (delivered.empty()) {
    auto delivering =
        readers_->prepaidAdjustmentDeliveredRefunds(repository(), scope, *intent, &transaction);
    delivered = co_await delivering;
  }
  // The actions come from the legs as delivered now, so a leg that changed after the application
  // yields another `cash_delivery_action_json` and fails the facts comparison.
  const ContentJson expected = expectedApplicationFacts(
      *intent, OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentActions(
                   *intent, delivered));
  // The request without the marker is needed as well, because the operation's fingerprint is
  // checked over the request alone.
  const ContentJson request =
      OriginalPrepaidConsumptionAdjustmentApplication::prepaidAdjustmentApplyRequest(*intent);

  // The application row and its body exactly as the application journals them.
  const qint64 legs = static_cast<qint64>(intent->refundIdentities().size());
  // Only the presence of this value is used below, as the test that the stored payload text is
  // acceptable as it stands.
  const std::optional<ContentJson> canonicalPayload =
      canonicalOriginalObject(application.payloadJson, kContentPayloadBudget);
  // The journal has to run from the planned source through the refund legs to the application
  // without a gap: with an upper sequence of 12 and two refunds, the application must be number
  // 15, and its predecessor is the last delivered leg. The test for an empty `delivered` must stay
  // ahead of `delivered.back()`, which is undefined on an empty vector. The remaining terms hold
  // the row's columns equal to their copies in the payload.
  bool exact =
      isContentUlid(application.operationKey) &&
      !isIntentIdentity(*intent, application.operationKey) &&
      application.operationType == QLatin1String("order.void_item") &&
      application.staffNo == intent->staffNo() &&
      application.operationSequence == upper + legs + 1 && !delivered.empty() &&
      isOriginalTextValue(originalMember(payload, "previous_operation_key"),
                          delivered.back().operation.operationKey) &&
      isOriginalTextValue(originalMember(payload, "operation_key"), application.operationKey) &&
      isOriginalTextValue(originalMember(payload, "operation_type"), application.operationType) &&
      isOriginalInteger(originalMember(payload, "operation_sequence"),
                        application.operationSequence, application.operationSequence) &&
      isOriginalTextValue(originalMember(payload, "staff_no"), application.staffNo) &&
      !payload.contains("issue_time_snapshot") &&
      application.requestFingerprint ==
          fingerprint(scope, QStringLiteral("order.void_item"), request) &&
      isOriginalTextValue(originalMember(payload, "request_fingerprint"),
                          application.requestFingerprint) &&
      originalStoredMillis(originalMember(payload, "occurred_at_utc")) ==
          application.occurredAtMillis &&
      canonicalPayload.has_value() &&
      sameContentCanonical(originalMember(payload, "scope"), scope.toJson(),
                           kContentPayloadBudget) &&
      sameContentCanonical(facts, expected, kContentPayloadBudget);
  // No leg may have been updated after the application that relies on it. The same millisecond is
  // allowed; a leg at 5000 with an application at 4999 is refused.
  for (const OriginalPrepaidAdjustmentRefundMember& leg : delivered) {
    exact = exact && leg.action.updatedAtMillis() <= application.occurredAtMillis;
  }
  if (!exact) failAdjustedContent("Actual T2 command/source/delivery changed");

  auto authorizing = fiscal_.sourceAuthority().verifyOriginalBusinessSourceAuthority(
      scope, application, &transaction);
  const FiscalVerifiedGrant grant = co_await authorizing;
  // A verified grant is not enough by itself: it must also carry the capability for the operation
  // type that was journalled.
  if (!grant.businessCapabilities().contains(QStringLiteral("order.void_item"))) {
    failAdjustedContent("Actual T2 did not hold reduction capability");
  }

  // The intent's control completed by this application, in the application's second.
  const QString dedupe = OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
      scope, intent->operationKey());
  std::function<std::vector<PosResultRow>(PosSqlConnection&)> controlling =
      [dedupe](PosSqlConnection& c) {
        // LIMIT 2 lets a duplicate show up as a second row, which the size tests below refuse;
        // LIMIT 1 would hide it.
        return c.select(QStringLiteral("SELECT status, updated_at FROM pos_local_queue_items "
                                       "WHERE dedupe_key = ? LIMIT 2"),
                        {dedupe});
      };
  auto reading = transaction.run(std::move(controlling));
  const std::vector<PosResultRow> control = co_await reading;
  // Rounds down to the whole second for negative times too, where C++ division rounds toward zero:
  // 1500 gives 1, while -1500 gives -1 from the division and -2 after the correction.
  const qint64 second =
      application.occurredAtMillis / 1000 - (application.occurredAtMillis % 1000 < 0 ? 1 : 0);
  // `get_if` gives null for a column of another type, so no row, two rows or an unexpected type
  // all end in the refusal below. Both pointers refer into `control`, which must outlive them.
  const QString* status =
      control.size() == 1 ? std::get_if<QString>(&control.front().at(0)) : nullptr;
  const qint64* updated =
      control.size() == 1 ? std::get_if<qint64>(&control.front().at(1)) : nullptr;
  if (!status || *status != QLatin1String("succeeded") || !updated || *updated != second) {
    failAdjustedContent("Actual T2 control completion changed");
  }

  // The planned command replayed over the intent's chain must give the planned after state.
  ContentJson chain = originalMember(
      originalMember(readFiscalJson(intent->snapshot().encode()), "mutation"), "chain");
  const ContentJson mutationPlan = readFiscalJson(plan.mutation().planText());
  if (!chain.is_object() || !chain.contains("history") || !chain.at("history").is_array()) {
    failAdjustedContent("Real after source is not the sole original plan");
  }
  // Appended last, because the command applies to the state the earlier history produces. The
  // extended chain then serves twice: for the rebuild and as the chain text of the returned
  // content.
  chain["history"].push_back(originalMember(mutationPlan, "command"));
  auto rebuilding = fiscalWalkRebuiltOrderState(*fiscal_.core(), chain);
  const FiscalOriginalOrderMutationState rebuilt = co_await rebuilding;
  const FiscalOriginalOrderMutationState& afterState = plan.after().state();
  // The plan's after state is not accepted on its own word. It must equal, in digest and in
  // values, what the fiscal core derives from the history plus the command.
  if (rebuilt.contentDigest() != afterState.contentDigest() ||
      !sameContentCanonical(rebuilt.values(), afterState.values(), kContentStateBudget)) {
    failAdjustedContent("Real after source is not the sole original plan");
  }

  // Built with all located rows, so the application appears as the content's last mutation, in
  // step with the command just added to the chain.
  FiscalOriginalOrderContent after(createOperation, rows,
                                   fiscalCanonicalJson(chain, kContentStateBudget), rebuilt);
  // Has to run before `after` is moved into the result below.
  if (verifyProjection) {
    auto projecting = requireAfterProjection(transaction, scope, after, *intent, application);
    co_await projecting;
  }
  std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> held =
      std::make_shared<const OriginalPrepaidAdjustmentFinalContent>(std::move(after), intent,
                                                                    std::move(group));
  co_return held;
}

// Proves the stored order row against the rebuilt content. A paid order must first show the final
// application that settled this very content, which also raises the version expected of the row.
QCoro::Task<void> OriginalPrepaidAdjustmentContent::requireAfterProjection(
    PosTransaction& transaction, LocalFiscalScope scope, const FiscalOriginalOrderContent& after,
    const OriginalPrepaidConsumptionAdjustmentIntent& intent,
    const POSBusinessOperation& application) {
  auto ordering = originalBusinessRow<POSBusinessOrder>(
      *database_, &transaction, QStringLiteral("WHERE scope_key = ? AND order_no = ?"),
      {scope.scopeKey(), intent.orderNo()});
  const POSBusinessOrder order = co_await ordering;
  const ContentJson values = after.state().values();
  const ContentJson draft = after.state().draft();
  const ContentJson& revision = originalMember(values, "revision");
  // `get` would silently cut a fractional number to an integer, so the type is tested first.
  if (!revision.is_number_integer()) failAdjustedContent("Actual after order projection changed");
  qint64 expectedVersion = revision.get<qint64>();

  if (order.status == QLatin1String("paid")) {
    const qint64 remaining = intent.plan().remainingMinor();
    OriginalCashFinalPrepaymentApplications& applications =
        repository().cashFinalPrepaymentApplications();
    auto finding = applications.cashFinalApplicationForOrder(scope, order.orderNo, transaction);
    const std::optional<POSBusinessOperation> final = co_await finding;
    // The amount still due decides which operation may have closed the order: with 0 remaining it
    // must be `prepayment.apply`, and with 350 remaining it must be `payment.cash` for exactly
    // 350.
    if (!final || final->operationType != (remaining == 0 ? QLatin1String("prepayment.apply")
                                                          : QLatin1String("payment.cash"))) {
      failAdjustedContent("Paid after content needs its actual zero application");
    }
    auto evidencing = applications.cashFinalAppliedEvidence(scope, *final, transaction);
    const OriginalCashFinalAppliedEvidence evidence = co_await evidencing;
    const OriginalCashFinalPrepaymentIntentRequest& request = evidence.request();
    const ContentJson requested = request.values();
    // Ties the final application to this content by create operation, content digest and revision,
    // and requires it to come later in the journal than the reduction. The revision compared here
    // is the one before payment, so it is matched before the expected version is raised.
    if (request.zeroBalance() != (remaining == 0) || request.amountMinor() != remaining ||
        request.sourceOrderOperationKey() != after.createOperation().operationKey ||
        !isOriginalTextValue(originalMember(requested, "source_content_sha256"),
                             after.state().contentDigest()) ||
        originalMember(requested, "expected_version") != revision ||
        application.operationSequence >= final->operationSequence) {
      failAdjustedContent("True zero journal does not own this after source");
    }
    // A paid row stands one version above the content: revision 4 calls for row version 5 when
    // paid and version 4 otherwise.
    expectedVersion += 1;
  }

  const ContentJson createFacts =
      originalMember(readFiscalJson(after.createOperation().payloadJson), "facts");
  // The stored draft is compared as text, so the row must hold exactly this canonical form; equal
  // JSON with other spacing is refused.
  const QString projection =
      fiscalCanonicalJson(after.projectionSnapshot(createFacts), kContentStateBudget);
  // Passing the row's amount as both lower and upper limit makes each range test an equality: a
  // row total of 1850 needs an integer `total_minor` of 1850 in the draft.
  if (order.version != expectedVersion ||
      !isOriginalInteger(originalMember(draft, "total_minor"), order.totalMinor,
                         order.totalMinor) ||
      !isOriginalInteger(originalMember(draft, "tax_minor"), order.taxMinor, order.taxMinor) ||
      order.currency != QLatin1String("EUR") || order.status == QLatin1String("cancelled") ||
      order.fiscalDraftJson != projection) {
    failAdjustedContent("Actual after order projection changed");
  }
}

}  // namespace pos
