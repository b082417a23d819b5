// An order's "order.create" row found and proven again before any later act uses it: its body
// anchored on the row, its fingerprint, its snapshot and delivery address, the order row beside
// it and the priced source it was signed under. Nothing here writes.
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_instant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_catalog.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using SourceJson = nlohmann::ordered_json;

// Limits passed to the canonical JSON writer: 96 x 1024 for a whole stored body, 64 x 1024 for one
// compared part and 8 x 1024 for a delivery address. Text that exceeds its limit is treated as a
// failed check and is not cut short.
constexpr qint64 kSourcePayloadBudget = 98304;
constexpr qint64 kSourcePartBudget = 65536;
constexpr qint64 kSourceAddressBudget = 8192;
const FiscalPattern kSourceCountryPattern(u"[A-Z]{2}");

// requireSourceEvidence compares this message literally when it catches a failure, so the text
// here and the one there have to change together.
[[noreturn]] void failSourceEvidence() {
  throw PosStateError(QStringLiteral("Original order upload evidence requires review"));
}
[[noreturn]] void failSourceSnapshotChanged() {
  throw PosStateError(QStringLiteral("Original order snapshot was changed"));
}
[[noreturn]] void failSourceProvenance() {
  throw PosStateError(QStringLiteral("Original signed pricing provenance requires review"));
}
[[noreturn]] void failSourceMenuIdentity() {
  throw PosStateError(QStringLiteral("Original signed menu identity differs"));
}
[[noreturn]] void failSourceAddress(const char* text) {
  throw PosFormatError(QString::fromLatin1(text));
}

// Canonical texts under a budget; a value the writer refuses has none.
std::optional<std::string> sourceCanonical(const SourceJson& value, qint64 budget) {
  // Only a state error is turned into an absent text. Any other exception passes through to the
  // caller.
  try {
    return fiscalCanonicalJsonUtf8(value, budget);
  } catch (const PosStateError&) {
    return std::nullopt;
  }
}

// Two values are the same when their canonical texts are. If the left one has no canonical text
// the answer is false, even if the right one has none either, so two unwritable values do not pass
// as equal.
bool sameSourceCanonical(const SourceJson& a, const SourceJson& b, qint64 budget) {
  const std::optional<std::string> left = sourceCanonical(a, budget);
  return left && left == sourceCanonical(b, budget);
}

// Integer division in C++ rounds toward zero, so times before the epoch need a correction to round
// down. 1500 microseconds give 1; -1500 give -1 with remainder -500, hence -2; -2000 divide evenly
// and stay -2.
qint64 sourceFloorMillis(const FiscalInstant& instant) {
  const qint64 micros = instant.microsecondsSinceEpoch();
  return micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
}

// Steps 3 to 9: the body is its row's, under this scope.
void requireSourceEvidence(const LocalFiscalScope& scope, const QString& key,
                           const POSBusinessOperation& row, const SourceJson& body,
                           const SourceJson& facts, const QString& currentStaffNo) {
  // The body repeats the row's key, type, employee, sequence and fingerprint, and each copy has to
  // match its column. The employee is the one passed in, which is the recorded one when history is
  // read.
  if (row.operationType != QLatin1String("order.create") || row.staffNo != currentStaffNo ||
      !isOriginalTextValue(originalMember(body, "operation_key"), key) ||
      !isOriginalTextValue(originalMember(body, "operation_type"), row.operationType) ||
      !isOriginalTextValue(originalMember(body, "staff_no"), row.staffNo) ||
      fiscalStrictInteger(originalMember(body, "operation_sequence")) != row.operationSequence ||
      !isOriginalTextValue(originalMember(body, "request_fingerprint"), row.requestFingerprint)) {
    failSourceEvidence();
  }
  // Three values are computed again and not taken on trust: the fingerprint of the stored scope,
  // the canonical text of the whole body, and the request fingerprint over the facts. The text
  // comparison also refuses a payload with the same content written in another form.
  try {
    if (fiscalSnapshotFingerprint(originalMember(body, "scope")) != scope.scopeKey() ||
        fiscalCanonicalJson(body, kSourcePayloadBudget) != row.payloadJson ||
        LocalBusinessFrame::fingerprint(scope, row.operationType, facts) !=
            row.requestFingerprint) {
      failSourceEvidence();
    }
  } catch (const PosStateError& failure) {
    // The catch also receives the failure thrown just above, which goes on unchanged. Other state
    // errors, such as one from the canonical writer, are turned into the same evidence failure, so
    // callers see one message for all of them.
    if (failure.message() == QLatin1String("Original order upload evidence requires review")) {
      throw;
    }
    failSourceEvidence();  // a body no canonical text holds is not the stored one
  }
  const SourceJson& occurred = originalMember(body, "occurred_at_utc");
  // A value that is not a string counts as no time at all. The body's instant may be finer than
  // the row's milliseconds, so it is rounded down first: a time ending in .123456 seconds matches
  // a row ending in 123.
  const std::optional<FiscalInstant> at =
      occurred.is_string() ? readFiscalZonedInstant(originalText(occurred)) : std::nullopt;
  if (!at || sourceFloorMillis(*at) != row.occurredAtMillis) failSourceEvidence();
  // locateSourceOrderIn reads this member and its keys without testing its kind again, so it has
  // to be an object by the time this function returns.
  if (!originalMember(facts, "source_order_snapshot").is_object()) failSourceEvidence();
}

// Exactly selection, shift_no and app_version, with pricing_source and delivery_address at most.
void requireSourceSnapshotKeys(const SourceJson& snapshot) {
  static constexpr std::array<std::string_view, 3> required = {"selection", "shift_no",
                                                               "app_version"};
  static constexpr std::array<std::string_view, 2> optional = {"pricing_source",
                                                               "delivery_address"};
  // The size and the presence of the known keys together rule out unknown ones. A snapshot with
  // the three required keys and pricing_source must have size 4; one further unknown key makes it
  // 5 and fails.
  size_t expected = required.size();
  for (const std::string_view key : optional) expected += snapshot.contains(key) ? 1 : 0;
  bool exact = snapshot.size() == expected;
  for (const std::string_view key : required) exact = exact && snapshot.contains(key);
  if (!exact) throw PosFormatError(QStringLiteral("Invalid original order source snapshot"));
}

// The signed catalogue the order was priced from agrees with the order row and the selection.
void requireSourcePricing(const SourceJson& pricing, const POSBusinessOrder& order,
                          const SourceJson& selection, const SourceJson& reference) {
  static constexpr std::array<std::string_view, 7> keys = {
      "version", "command_fingerprint", "authorization_no", "catalog_sha256", "catalog_version",
      "context", "draft_json"};
  bool exact = pricing.is_object() && pricing.size() == keys.size();
  for (const std::string_view key : keys) exact = exact && pricing.contains(key);
  // The test for the exact keys stands first because at() throws on a missing key; with it in
  // front, a missing member ends in the provenance failure like a wrong one does.
  if (!exact || fiscalStrictInteger(pricing.at("version")) != 1 ||
      !pricing.at("authorization_no").is_string() || !pricing.at("draft_json").is_string() ||
      !pricing.at("catalog_sha256").is_string() || !pricing.at("command_fingerprint").is_string() ||
      !isFiscalFingerprint(originalText(pricing.at("command_fingerprint")))) {
    failSourceProvenance();
  }
  const FiscalCatalogContext context = FiscalCatalogContext::fromJson(pricing.at("context"));
  const QString catalogSha256 = originalText(pricing.at("catalog_sha256"));
  // The draft is rebuilt from its stored text together with the catalogue hash named beside it,
  // and the comparisons below use the rebuilt quote.
  const FiscalCatalogOrderDraft draft =
      FiscalCatalogOrderDraft::fromCore(originalText(pricing.at("draft_json")), catalogSha256);
  // Order type, language, catalogue version and rule reference each tie the signed pricing to this
  // order. For a catalogue hash of abc the order row has to carry exactly catalog-v1:abc as its
  // rule reference.
  if (context.orderType() != order.orderType ||
      !isOriginalTextValue(originalMember(selection, "lang_code"), context.langCode()) ||
      !isSameFiscalOrderValue(originalMember(draft.quote(), "catalog_version"),
                              pricing.at("catalog_version")) ||
      order.ruleSnapshotReference != QStringLiteral("catalog-v1:") + catalogSha256) {
    failSourceMenuIdentity();
  }
  // Neither result is used, so a disagreement can stop the order only by an exception. The
  // selection is checked by itself, then the invoice, amounts and taxes of whichever record the
  // caller chose as reference.
  draft.verifySelection(selection);
  draft.verifySnapshot(
      originalMember(reference, "invoice_snapshot"), originalMember(reference, "facts"),
      originalMember(reference, "tax_summaries"), originalMember(reference, "tax_rule_snapshot"));
}

// What one database step brings back: the order row and whether the journal holds mutations of it.
struct SourceOrderRead {
  POSBusinessOrder order;
  // Also false when the journal was not asked, because the row's draft already showed a mutation.
  // It has to be read together with the draft.
  bool journalMutation = false;
};

}  // namespace

// Accepts an address that is already in its normal form and throws otherwise; nothing is repaired.
// The order lookup below calls it for that check and does not use the object it returns.
OriginalDeliveryAddress OriginalDeliveryAddress::parse(const SourceJson& value) {
  // The maximum counts code points, and required means not empty. An optional field must still be
  // present as a string: an empty postal_code passes, a missing one fails.
  struct Field {
    const char* key;
    qsizetype maximum;
    bool required;
  };
  static constexpr std::array<Field, 9> fields = {{{"recipient_name", 80, true},
                                                   {"phone", 80, true},
                                                   {"country_code", 2, true},
                                                   {"region", 120, false},
                                                   {"city", 120, true},
                                                   {"postal_code", 32, false},
                                                   {"address_line1", 200, true},
                                                   {"address_line2", 200, false},
                                                   {"note", 255, false}}};
  bool exact = value.is_object() && value.size() == fields.size();
  for (const Field& field : fields) exact = exact && value.contains(field.key);
  if (!exact) failSourceAddress("Exact original delivery address fields required");
  SourceJson normalised = SourceJson::object();
  for (const Field& field : fields) {
    const SourceJson& member = value.at(field.key);
    if (!member.is_string()) failSourceAddress("Original delivery address must contain strings");
    const QString text = originalText(member);
    const bool country = std::string_view(field.key) == "country_code";
    // The form the text should already have. Since it has to equal the stored text, a city with a
    // leading space or a country code in small letters is refused, not corrected.
    const QString form = country ? posTrim(text).toUpper() : posTrim(text);
    if (form != text || textCodePoints(text) > field.maximum ||
        (field.required && text.isEmpty()) || (country && !kSourceCountryPattern.matches(text))) {
      failSourceAddress("Original delivery address requires review");
    }
    normalised[field.key] = member;
  }
  // The text itself is dropped. The call is made because the writer throws on an address it
  // refuses or that exceeds the limit.
  fiscalCanonicalJson(normalised, kSourceAddressBudget);
  return OriginalDeliveryAddress();
}

// Passes no recorded employee, so the create row has to belong to the one signed in now.
QCoro::Task<OriginalSourceOrderLocation> OriginalOrderSynchronization::locateSourceOrderOperation(
    LocalFiscalScope scope, QString sourceOrderOperationKey,
    std::optional<qint64> historicalThroughSequence, PosTransaction* transaction) {
  return locateSourceOrderIn(std::move(scope), std::move(sourceOrderOperationKey), std::nullopt,
                             historicalThroughSequence, transaction);
}

QCoro::Task<OriginalSourceOrderLocation> OriginalOrderSynchronization::locateSourceOrderOperationOf(
    LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
    std::optional<qint64> historicalThroughSequence, PosTransaction* transaction) {
  return locateSourceOrderIn(std::move(scope), std::move(sourceOrderOperationKey),
                             std::move(recordedStaffNo), historicalThroughSequence, transaction);
}

// Proves the create row in stages: its body and fingerprints, the sequence bound, the shape of the
// snapshot and address, then the order row beside it, and last the selection or signed pricing.
// Each stage throws on a mismatch, and the later ones read members that the earlier ones have
// checked.
QCoro::Task<OriginalSourceOrderLocation> OriginalOrderSynchronization::locateSourceOrderIn(
    LocalFiscalScope scope, QString sourceOrderOperationKey, std::optional<QString> recordedStaffNo,
    std::optional<qint64> historicalThroughSequence, PosTransaction* transaction) {
  historyScope(scope);
  const QString scopeKey = scope.scopeKey();
  auto finding =
      originalBusinessOperationRow(*database_, transaction, scopeKey, sourceOrderOperationKey);
  const POSBusinessOperation row = co_await finding;
  const SourceJson body = readFiscalJson(row.payloadJson);
  if (!body.is_object()) throw PosTypeError();
  const SourceJson facts = originalMember(body, "facts");
  if (!facts.is_object()) throw PosTypeError();
  // Has to come before the snapshot is used below, since it is what proves that the snapshot is an
  // object and that the facts belong to the stored fingerprint.
  requireSourceEvidence(scope, sourceOrderOperationKey, row, body, facts,
                        recordedStaffNo.value_or(fiscal_.currentStaffNo()));

  // A history bound has to include the create operation itself. For a create at sequence 40, a
  // bound of 39 is refused and 40 is accepted. A bound above the largest permitted integer is
  // refused too, and no bound skips the test.
  if (historicalThroughSequence && (*historicalThroughSequence < row.operationSequence ||
                                    *historicalThroughSequence > kOriginalSafeIntegerMax)) {
    throw PosStateError(QStringLiteral("A bounded original create source is required"));
  }
  // A reference into facts, which is a local of this coroutine and so stays valid across the await
  // below.
  const SourceJson& snapshot = facts.at("source_order_snapshot");
  requireSourceSnapshotKeys(snapshot);
  const QString orderType = originalText(originalMember(facts, "order_type"));
  // An address is allowed on delivery orders priced from a signed catalogue and nowhere else. A
  // delivery order without an address passes here, as nothing at this point demands one.
  if (snapshot.contains("delivery_address")) {
    if (orderType != QLatin1String("delivery") || !snapshot.contains("pricing_source")) {
      throw PosFormatError(QStringLiteral("Original address is outside delivery catalog scope"));
    }
    OriginalDeliveryAddress::parse(snapshot.at("delivery_address"));
  }

  const QString orderNo = originalText(originalMember(facts, "order_no"));
  // The order row and the journal question share one step, and with it one connection. The
  // captured values are copies, so the step stands on its own.
  std::function<SourceOrderRead(PosSqlConnection&)> step =
      [scopeKey, orderNo, sourceOrderOperationKey](PosSqlConnection& c) {
        // Two rows are enough to tell a unique match from a duplicate without fetching more. No
        // row and two rows both fail the size test.
        const std::vector<POSBusinessOrder> orders = c.selectRows<POSBusinessOrder>(
            QStringLiteral("WHERE scope_key = ? AND order_no = ? LIMIT 2"), {scopeKey, orderNo});
        if (orders.size() != 1) {
          throw PosStateError(QStringLiteral("Exact local business row required"));
        }
        SourceOrderRead read{orders.front(), false};
        // The journal is asked only when the row's draft does not already say so.
        if (!readFiscalJson(read.order.fiscalDraftJson).contains("original_order_mutation")) {
          read.journalMutation = journalHasMutationOfSource(c, scopeKey, sourceOrderOperationKey);
        }
        return read;
      };
  auto reading = fiscalDataRun(*database_, transaction, std::move(step));
  const SourceOrderRead read = co_await reading;
  const POSBusinessOrder& order = read.order;
  const SourceJson draft = readFiscalJson(order.fiscalDraftJson);
  if (!draft.is_object()) throw PosTypeError();
  // Either sign is enough: the marker in the order's draft or a mutation row in the journal. An
  // order whose draft lacks the marker is therefore still treated as changed if the journal knows
  // a mutation.
  const bool hasMutations = draft.contains("original_order_mutation") || read.journalMutation;

  // A changed order's draft may rightly differ from what was created, so the create facts take its
  // place as reference. The loop below then compares the facts with themselves, which still fails
  // for a part that has no canonical text. For an unchanged order the draft itself has to match
  // the facts.
  const SourceJson& reference = hasMutations ? facts : draft;
  // These three do not depend on mutations: employee, order type and creation time of the order
  // row have to agree with the create operation in both cases.
  bool same = order.staffNo == row.staffNo && order.orderType == orderType &&
              order.createdAtMillis == row.occurredAtMillis;
  for (const char* key : {"source_order_snapshot", "invoice_snapshot", "facts", "tax_rule_snapshot",
                          "tax_summaries"}) {
    same = same && sameSourceCanonical(originalMember(reference, key), originalMember(facts, key),
                                       kSourcePartBudget);
  }
  // The row's total and tax are held to the created amounts only while the order is unchanged,
  // because a later mutation can alter them. The replay of the chain is left to the callers.
  if (same && !hasMutations) {
    const SourceJson& amounts = originalMember(reference, "facts");
    same = fiscalStrictInteger(originalMember(amounts, "total_minor")) == order.totalMinor &&
           fiscalStrictInteger(originalMember(amounts, "tax_minor")) == order.taxMinor;
  }
  if (!same) failSourceSnapshotChanged();

  const OfflineOrderSelection selection(SourceJson(snapshot.at("selection")));
  // With signed pricing, the order is checked against the catalogue draft stored in the snapshot.
  // Without it, the selection is checked directly against the invoice for the order's type.
  if (snapshot.contains("pricing_source")) {
    requireSourcePricing(snapshot.at("pricing_source"), order, selection.values(), reference);
  } else {
    selection.verifyInvoice(order.orderType,
                            SourceJson(originalMember(reference, "invoice_snapshot")));
  }
  // For a changed order the comparison above did not look at the draft, so this one makes sure the
  // draft still carries the snapshot of the create operation. An unchanged order has already been
  // compared.
  if (hasMutations && !sameSourceCanonical(originalMember(draft, "source_order_snapshot"), snapshot,
                                           kSourcePartBudget)) {
    throw PosStateError(QStringLiteral("Original create source was replaced"));
  }
  // The mutation flag travels with the row, so callers can decide whether a replay is needed
  // without asking the draft and the journal again.
  OriginalSourceOrderLocation located{hasMutations, row};
  co_return located;
}

QCoro::Task<POSBusinessOperation> OriginalOrderSynchronization::sourceOrderOperation(
    LocalFiscalScope scope, QString sourceOrderOperationKey,
    std::optional<qint64> historicalThroughSequence, PosTransaction* transaction) {
  return sourceOrderIn(std::move(scope), std::move(sourceOrderOperationKey), std::nullopt,
                       historicalThroughSequence, transaction);
}

QCoro::Task<POSBusinessOperation> OriginalOrderSynchronization::sourceOrderOperationOf(
    LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
    std::optional<qint64> historicalThroughSequence, PosTransaction* transaction) {
  return sourceOrderIn(std::move(scope), std::move(sourceOrderOperationKey),
                       std::move(recordedStaffNo), historicalThroughSequence, transaction);
}

// Returns the proven create row, but for an order with mutations only after its chain has been
// replayed. An order without mutations costs no content read here.
QCoro::Task<POSBusinessOperation> OriginalOrderSynchronization::sourceOrderIn(
    LocalFiscalScope scope, QString sourceOrderOperationKey, std::optional<QString> recordedStaffNo,
    std::optional<qint64> historicalThroughSequence, PosTransaction* transaction) {
  auto locating =
      locateSourceOrderIn(scope, std::move(sourceOrderOperationKey), std::move(recordedStaffNo),
                          historicalThroughSequence, transaction);
  const OriginalSourceOrderLocation located = co_await locating;
  // The content is dropped; the await is there for its exceptions. A history bound is passed on to
  // the replay, so mutations are read up to the same point for which the create row was located.
  if (located.hasMutations) {
    // Only readable: a chain that no longer replays stops the read.
    auto reading = fiscal_.orderMutations().readOriginalOrderMutationContent(
        scope, located.row, historicalThroughSequence, !historicalThroughSequence, transaction);
    co_await reading;
  }
  POSBusinessOperation row = located.row;
  co_return row;
}

namespace {

// Turns the handle given by reference into the pointer that the body takes. As a coroutine it
// keeps its own copy of the body until the body's task has finished; the handle is not copied and
// has to stay alive that long.
QCoro::Task<void> sourceFinalCashRead(
    OriginalOrderSynchronization::SourceOrderFinalContentBody body,
    const OriginalMutationReadHandle& read, FiscalOriginalOrderContent content,
    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise) {
  auto running = body(&read, std::move(content), std::move(precise));
  co_await running;
}

}  // namespace

// Uses the caller's transaction, or none, and passes no read handle. The body then receives a null
// handle if the order has no mutations.
QCoro::Task<void> OriginalOrderSynchronization::withSourceOrderFinalContent(
    LocalFiscalScope scope, QString sourceOrderOperationKey, SourceOrderFinalContentBody body,
    PosTransaction* transaction) {
  return withSourceOrderFinalContentIn(std::move(scope), std::move(sourceOrderOperationKey),
                                       std::move(body), transaction, std::nullopt, std::nullopt);
}

// Here the transaction argument stays null because the handle brings its own, which the shared
// body picks out.
QCoro::Task<void> OriginalOrderSynchronization::withSourceOrderFinalContent(
    LocalFiscalScope scope, QString sourceOrderOperationKey, SourceOrderFinalContentBody body,
    OriginalMutationReadHandle read) {
  return withSourceOrderFinalContentIn(std::move(scope), std::move(sourceOrderOperationKey),
                                       std::move(body), nullptr, std::move(read), std::nullopt);
}

// Reads under an existing handle and proves the create row against the recorded employee, whoever
// is signed in.
QCoro::Task<void> OriginalOrderSynchronization::withSourceOrderFinalContentOf(
    LocalFiscalScope scope, QString sourceOrderOperationKey, QString recordedStaffNo,
    SourceOrderFinalContentBody body, OriginalMutationReadHandle read) {
  return withSourceOrderFinalContentIn(std::move(scope), std::move(sourceOrderOperationKey),
                                       std::move(body), nullptr, std::move(read),
                                       std::move(recordedStaffNo));
}

QCoro::Task<void> OriginalOrderSynchronization::withSourceOrderFinalContentAs(
    LocalFiscalScope scope, QString sourceOrderOperationKey, std::optional<QString> recordedStaffNo,
    SourceOrderFinalContentBody body, OriginalMutationReadHandle read) {
  return withSourceOrderFinalContentIn(std::move(scope), std::move(sourceOrderOperationKey),
                                       std::move(body), nullptr, std::move(read),
                                       std::move(recordedStaffNo));
}

// Locates the order and gives its content to the body in one of two ways. With mutations, the
// fiscal side runs the body around its own read; without them, the content is read here and the
// body is called directly, with no precise adjustment content.
QCoro::Task<void> OriginalOrderSynchronization::withSourceOrderFinalContentIn(
    LocalFiscalScope scope, QString sourceOrderOperationKey, SourceOrderFinalContentBody body,
    PosTransaction* transaction, std::optional<OriginalMutationReadHandle> read,
    std::optional<QString> recordedStaffNo) {
  // A handle takes precedence over the transaction argument, so the lookup runs in the same
  // transaction as the read it belongs to. The handle is a by-value parameter of this coroutine,
  // which keeps the pointer valid until the end.
  PosTransaction* joined = read ? &read->transaction : transaction;
  auto locating = locateSourceOrderIn(scope, std::move(sourceOrderOperationKey),
                                      std::move(recordedStaffNo), std::nullopt, joined);
  const OriginalSourceOrderLocation located = co_await locating;
  if (located.hasMutations) {
    // The body is captured by copy, so the callback stays usable for as long as the fiscal read
    // holds it.
    std::function<QCoro::Task<void>(const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
                                    std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>)>
        handed = [body](const OriginalMutationReadHandle& handle,
                        FiscalOriginalOrderContent content,
                        std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise) {
          return sourceFinalCashRead(body, handle, std::move(content), std::move(precise));
        };
    // Both calls hand over the same row and callback. They differ in whether the fiscal read
    // continues under the given handle or starts from a transaction that may be null.
    if (read) {
      auto reading = fiscal_.orderMutations().withOriginalOrderMutationContentForCashFinal(
          scope, located.row, handed, *read);
      co_await reading;
    } else {
      auto reading = fiscal_.orderMutations().withOriginalOrderMutationContentForCashFinal(
          scope, located.row, handed, transaction);
      co_await reading;
    }
    // Without this return the order would go on to the direct path below and the body would be
    // called from there as well.
    co_return;
  }
  auto reading = fiscal_.orderMutations().readOriginalOrderMutationContent(
      scope, located.row, std::nullopt, true, joined);
  FiscalOriginalOrderContent content = co_await reading;
  // The body gets the address of the handle held here, or null when the caller gave none, so it
  // has to test the pointer. The address is good until the awaited task ends and must not be kept
  // beyond it.
  auto running = body(read ? &*read : nullptr, std::move(content), nullptr);
  co_await running;
}

}  // namespace pos
