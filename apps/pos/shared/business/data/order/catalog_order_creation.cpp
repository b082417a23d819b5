// Creating an order offline from the signed catalogue: the core prices the selection, the signed
// stock it needs is taken, and the order row, its bill, its "order.create" operation and the
// order's source sync action are written in one business transaction, or none of them. The same
// key with the same request answers from the stored rows without asking the core again.
#include "apps/pos/shared/business/data/order/catalog_order_creation.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "apps/pos/shared/business/data/local_business_internal.h"
#include "apps/pos/shared/business/data/order/original_order_synchronization.h"
#include "apps/pos/shared/business/data/original_business_sync_actions.h"
#include "apps/pos/shared/business/domain/original_record_rules.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_catalog_orders.h"
#include "apps/pos/shared/fiscal/data/catalog/local_fiscal_inventory.h"
#include "apps/pos/shared/fiscal/data/chain/local_fiscal_business_transaction.h"
#include "apps/pos/shared/fiscal/data/fiscal_data_statements.h"
#include "apps/pos/shared/fiscal/domain/fiscal_catalog_order_draft.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/local_queue/data/pos_local_queue_repository.h"

namespace pos {
namespace {

using CatalogJson = nlohmann::ordered_json;

// Bounds the canonical JSON saved in the order row's fiscal_draft_json. That JSON holds the core's
// draft text as a nested string beside the invoice facts and lines, so this budget is separate
// from kFiscalOrderDraftMaxBytes, which bounds the draft text alone.
constexpr qint64 kCatalogDraftBudget = 98304;
// Inclusive: a snapshot of 200 lines passes, one of 201 is refused, and so is an empty one.
constexpr size_t kCatalogMaxInvoiceLines = 200;

[[noreturn]] void failCatalog(const char* text) { throw PosStateError(QString::fromLatin1(text)); }

void requireCatalogReference(const QString& reference) {
  if (!isFiscalReference(reference)) failCatalog("Invalid local fiscal reference");
}

// 1 to 40 characters with no white space at either end.
bool isCatalogAppVersion(const QString& version) {
  // The trim is only compared, never applied: "1.4.0 " is refused instead of being stored as
  // "1.4.0", so the text that enters the fingerprints is exactly the one the caller gave.
  const qsizetype length = textCodePoints(version);
  return length >= 1 && length <= 40 && posTrim(version) == version;
}

// The type is tested first because get_ref throws on a value that is not a string; this way a null
// or a number is simply a mismatch.
bool isCatalogText(const CatalogJson& value, const char* text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The rows a repeated tap finds: the same numbers, no address and the pricing of this request.
bool isSameCatalogRequest(const CatalogJson& facts, const QString& commandFingerprint,
                          const QString& orderNo, const QString& billNo) {
  // These paths must match the facts persistOrderSnapshot writes: the command fingerprint sits at
  // source_order_snapshot.pricing_source.command_fingerprint. Renaming a key on one side alone
  // would make repeats of already stored orders fail as different facts.
  const CatalogJson& snapshot = originalMember(facts, "source_order_snapshot");
  const CatalogJson& pricing = originalMember(snapshot, "pricing_source");
  return pricing.is_object() &&
         isOriginalTextValue(originalMember(pricing, "command_fingerprint"), commandFingerprint) &&
         isOriginalTextValue(originalMember(facts, "order_no"), orderNo) &&
         isOriginalTextValue(originalMember(facts, "bill_no"), billNo) &&
         originalMember(snapshot, "delivery_address").is_null();
}

}  // namespace

// Copies one entry per consumption in the draft's order, without merging entries that share an
// allocation number. A draft that consumes nothing gives a claim holding only the digest.
LocalFiscalCatalogInventoryClaim catalogInventoryClaim(const FiscalCatalogOrderDraft& draft) {
  LocalFiscalCatalogInventoryClaim claim;
  claim.catalogSha256 = originalText(originalMember(draft.quote(), "catalog_sha256"));
  for (const FiscalInventoryConsumption& consumption : draft.inventoryConsumptions()) {
    claim.consumptions.push_back({consumption.allocationNo(), consumption.quantity()});
  }
  return claim;
}

// Not a coroutine itself: it returns the task at once and its own parameters are gone by then. The
// lambda therefore captures by value, and createOrderFromCatalogIn takes its scope and request by
// value so that its frame owns them across each suspension.
QCoro::Task<POSBusinessOrder> CatalogOrderCreation::createOrderFromCatalog(
    LocalFiscalScope scope, QString appVersion, QString billNo, FiscalCatalogContext context,
    QString operationKey, QString orderNo, OfflineOrderSelection selection, QString shiftNo,
    PosTransaction* transaction) {
  std::function<QCoro::Task<POSBusinessOrder>(PosTransaction&)> body =
      [this, scope, appVersion, billNo, context, operationKey, orderNo, selection,
       shiftNo](PosTransaction& joined) {
        // Aggregate initialisation follows the declaration order of CatalogOrderRequest. Five of
        // the seven members are QString, so swapping two of them, such as billNo and orderNo,
        // would still compile.
        const CatalogOrderRequest request{appVersion, billNo,    context, operationKey,
                                          orderNo,    selection, shiftNo};
        return createOrderFromCatalogIn(joined, scope, request);
      };
  return database_->transaction(transaction, std::move(body));
}

// Runs from cheap to costly: check the request, fingerprint it, look for a stored operation under
// the key, and only then start the business transaction that prices and writes.
QCoro::Task<POSBusinessOrder> CatalogOrderCreation::createOrderFromCatalogIn(
    PosTransaction& transaction, LocalFiscalScope scope, CatalogOrderRequest request) {
  // The parameter hides the inherited scope method, so the call needs this->.
  this->scope(scope);
  for (const QString* reference :
       {&request.operationKey, &request.orderNo, &request.billNo, &request.shiftNo}) {
    requireCatalogReference(*reference);
  }
  request.context.validate();
  const CatalogJson chosen = request.selection.values();
  // The order type and language are given twice, in the selection and in the context, and both
  // copies go on to be fingerprinted and stored. A "takeaway" selection with a "dine_in" context
  // stops here, before the database is read.
  if (!isOriginalTextValue(originalMember(chosen, "order_type"), request.context.orderType()) ||
      !isOriginalTextValue(originalMember(chosen, "lang_code"), request.context.langCode()) ||
      !isCatalogAppVersion(request.appVersion)) {
    failCatalog("Original priced order prerequisites differ");
  }
  // Covers what the caller asked for, not what the core answered, so it can be computed before
  // pricing and compared on a repeat without it. Every input counts: the same key and selection
  // sent with app version 1.4.1 instead of 1.4.0 gives another fingerprint and is refused as
  // different facts.
  const QString commandFingerprint =
      fiscalSnapshotFingerprint(CatalogJson{{"scope", scope.toJson()},
                                            {"operation_key", fiscalUtf8(request.operationKey)},
                                            {"order_no", fiscalUtf8(request.orderNo)},
                                            {"bill_no", fiscalUtf8(request.billNo)},
                                            {"selection", chosen},
                                            {"context", request.context.toJson()},
                                            {"shift_no", fiscalUtf8(request.shiftNo)},
                                            {"app_version", fiscalUtf8(request.appVersion)}});

  const QString scopeKey = scope.scopeKey();
  const QString operationKey = request.operationKey;
  auto finding = hasOriginalBusinessOperation(transaction, scopeKey, operationKey);
  // A repeat is answered here, before the shift and the signed menu context are looked at, so it
  // does not depend on either still being current.
  if (co_await finding) {
    auto sourcing =
        orderSynchronization_.sourceOrderOperation(scope, operationKey, std::nullopt, &transaction);
    const POSBusinessOperation stored = co_await sourcing;
    const CatalogJson facts = originalMember(originalOperationBody(stored), "facts");
    if (!isSameCatalogRequest(facts, commandFingerprint, request.orderNo, request.billNo)) {
      failCatalog("Original priced order belongs to different facts");
    }
    // The order number was matched against the stored facts just above, so this reads the row that
    // belongs to the operation and not merely one with the requested number.
    auto reading = originalBusinessOrderRow(*database_, &transaction, scopeKey, request.orderNo);
    POSBusinessOrder replayed = co_await reading;
    co_return replayed;
  }
  // Placed after the repeat check, so a key that is already stored is judged by its facts and only
  // a new order is refused for being a delivery.
  if (request.context.orderType() == QLatin1String("delivery")) {
    failCatalog("A new delivery requires its exact original address");
  }

  // The request and its fingerprint are captured by value, while the transaction and the authority
  // arrive from withBusinessTransaction, so the body works under the authority of this very act.
  std::function<QCoro::Task<POSBusinessOrder>(PosTransaction&, LocalBusinessAuthority&)> act =
      [this, scope, request, commandFingerprint](PosTransaction& joined,
                                                 LocalBusinessAuthority& authority) {
        return createOrderFromCatalogBody(joined, authority, scope, request, commandFingerprint);
      };
  auto creating = fiscal_.businessTransaction().withBusinessTransaction(
      scope, QSet<QString>{QStringLiteral("order.create")}, std::move(act), &transaction);
  POSBusinessOrder created = co_await creating;
  co_return created;
}

QCoro::Task<POSBusinessOrder> CatalogOrderCreation::createOrderFromCatalogBody(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    CatalogOrderRequest request, QString commandFingerprint) {
  // The catalogue is tested for presence before it is dereferenced. Its context must equal the
  // requested one, otherwise the order would be priced from a menu other than the one it was
  // chosen from.
  if (!authority.catalog || !(authority.catalog->context() == request.context)) {
    failCatalog("Original signed menu context is unavailable");
  }
  // The result is dropped; the call matters only for what it refuses. It comes before pricing, so
  // the core is not asked for a shift that fails.
  auto shifting = shift(scope, request.shiftNo, true, &transaction);
  co_await shifting;
  auto pricing = fiscal_.catalogOrders().prepareCatalogOrder(authority, request.selection.values(),
                                                             &transaction);
  const FiscalCatalogOrderDraft draft = co_await pricing;
  const CatalogJson quote = draft.quote();
  // This object travels as text to persistOrderSnapshot and is stored in the order's snapshot. The
  // fingerprint in it is what a later repeat is compared with, and the canonical draft text and
  // digest are what the draft is rebuilt from.
  const CatalogJson pricingSource{
      {"version", 1},
      {"command_fingerprint", fiscalUtf8(commandFingerprint)},
      {"authorization_no", fiscalUtf8(authority.grant.authorization().authorizationNo())},
      {"catalog_sha256", originalMember(quote, "catalog_sha256")},
      {"catalog_version", originalMember(quote, "catalog_version")},
      {"context", request.context.toJson()},
      {"draft_json", fiscalUtf8(fiscalCanonicalJson(readFiscalJson(draft.draftText()),
                                                    kFiscalOrderDraftMaxBytes))}};

  // The authority is captured by reference, which holds because this coroutine awaits the
  // inventory step before it ends. The write runs inside that step, on the transaction it is
  // handed, so the stock taken and the order saved belong together.
  std::function<QCoro::Task<POSBusinessOrder>(PosTransaction&)> write =
      [this, &authority, scope, request, draft, pricingSource](PosTransaction& joined) {
        const QString catalogSha256 = originalText(pricingSource.at("catalog_sha256"));
        const LocalFiscalCommand command(draft.facts(), draft.invoiceSnapshot(),
                                         request.operationKey, request.orderNo,
                                         draft.taxSummaries());
        // The mode and engine below are bound by reference to members of this value, so it has to
        // remain a named local while they are used.
        const CatalogJson taxRule = draft.taxRuleSnapshot();
        const CatalogJson& mode = originalMember(taxRule, "price_tax_mode");
        const CatalogJson& engine = originalMember(taxRule, "engine_version");
        if (!mode.is_string() || !engine.is_string()) {
          throw PosFormatError(QStringLiteral("Complete original tax rule snapshot required"));
        }
        // The rule reference is the prefix followed by the catalogue digest, and
        // persistOrderSnapshot requires the whole string to pass as a fiscal reference, so a
        // change to the prefix must keep to that form.
        const CatalogOrderPricing priced{fiscalCanonicalJson(pricingSource),
                                         QStringLiteral("catalog-v1:") + catalogSha256,
                                         originalText(engine), originalText(mode)};
        return persistOrderSnapshot(joined, authority, scope, request, command, priced);
      };
  auto consuming = fiscal_.inventory().withCatalogInventoryConsumption(
      authority, catalogInventoryClaim(draft), std::move(write), &transaction);
  POSBusinessOrder created = co_await consuming;
  co_return created;
}

// Takes nothing from the pricing step on faith: it rebuilds the draft from the very text about to
// be stored and checks selection, invoice and tax rule against it before any row is written.
QCoro::Task<POSBusinessOrder> CatalogOrderCreation::persistOrderSnapshot(
    PosTransaction& transaction, LocalBusinessAuthority& authority, LocalFiscalScope scope,
    CatalogOrderRequest request, LocalFiscalCommand command, CatalogOrderPricing pricing) {
  this->scope(scope);
  for (const QString* reference :
       {&request.orderNo, &request.billNo, &pricing.ruleSnapshotReference}) {
    requireCatalogReference(*reference);
  }
  const qsizetype engineLength = textCodePoints(pricing.engineVersion);
  if ((pricing.priceTaxMode != QLatin1String("inclusive") &&
       pricing.priceTaxMode != QLatin1String("exclusive")) ||
      engineLength < 1 || engineLength > 160 ||
      posTrim(pricing.engineVersion) != pricing.engineVersion) {
    throw PosFormatError(QStringLiteral("Complete original tax rule snapshot required"));
  }
  validateFiscalReference(request.shiftNo);
  if (!isFiscalReference(request.operationKey) || !isCatalogAppVersion(request.appVersion)) {
    failCatalog("Complete original order source prerequisites required");
  }
  // Rebuilt from the two texts alone, then compared with the draft through verifySnapshot, so the
  // rule that is stored is the one the draft was checked against.
  const CatalogJson taxRule = fiscalOrderTaxRuleSnapshot(fiscalUtf8(pricing.priceTaxMode),
                                                         fiscalUtf8(pricing.engineVersion));
  const CatalogJson source = readFiscalJson(pricing.sourceJson);
  const FiscalCatalogOrderDraft draft =
      FiscalCatalogOrderDraft::fromCore(originalText(originalMember(source, "draft_json")),
                                        originalText(originalMember(source, "catalog_sha256")));
  const CatalogJson chosen = request.selection.values();
  const CatalogJson invoiceFacts = command.facts();
  const CatalogJson invoiceSnapshot = command.invoiceSnapshot();
  const CatalogJson taxSummaries = command.taxSummaries();
  draft.verifySelection(chosen);
  draft.verifySnapshot(invoiceSnapshot, invoiceFacts, taxSummaries, taxRule);

  const qint64 total = money(originalMember(invoiceFacts, "total_minor"), true);
  const qint64 tax = money(originalMember(invoiceFacts, "tax_minor"));
  const QString orderType = request.context.orderType();
  const CatalogJson& lines = originalMember(invoiceSnapshot, "lines");
  // The amounts must add up exactly in minor units: a subtotal of 1000 and tax of 210 need a total
  // of 1210, and 1211 is refused. The issuer address is tested by key, so even a null member
  // refuses the snapshot. The array test precedes the size tests because a non-array has no line
  // count to judge.
  const bool complete =
      (orderType == QLatin1String("dine_in") || orderType == QLatin1String("takeaway") ||
       orderType == QLatin1String("delivery")) &&
      isCatalogText(originalMember(invoiceFacts, "document_type"), "receipt") &&
      isCatalogText(originalMember(invoiceFacts, "currency"), "EUR") &&
      total == tax + money(originalMember(invoiceFacts, "subtotal_minor")) &&
      fiscalStrictInteger(originalMember(invoiceSnapshot, "version")) == 1 && lines.is_array() &&
      !lines.empty() && lines.size() <= kCatalogMaxInvoiceLines &&
      !invoiceSnapshot.contains("issuer_address_snapshot");
  if (!complete) failCatalog("Complete original ordinary line/tax snapshot is required");

  const CatalogJson sourceSnapshot{{"selection", chosen},
                                   {"shift_no", fiscalUtf8(request.shiftNo)},
                                   {"app_version", fiscalUtf8(request.appVersion)},
                                   {"pricing_source", source}};
  // These facts are both fingerprinted and appended as the operation's body, so any added or
  // renamed member changes the fingerprint of an otherwise equal order.
  const CatalogJson facts{{"order_no", fiscalUtf8(request.orderNo)},
                          {"bill_no", fiscalUtf8(request.billNo)},
                          {"order_type", fiscalUtf8(orderType)},
                          {"rule_snapshot_reference", fiscalUtf8(pricing.ruleSnapshotReference)},
                          {"tax_rule_snapshot", taxRule},
                          {"source_order_snapshot", sourceSnapshot},
                          {"facts", invoiceFacts},
                          {"tax_summaries", taxSummaries},
                          {"invoice_snapshot", invoiceSnapshot}};
  // Unlike the command fingerprint, this one covers the priced result: invoice facts, tax
  // summaries and snapshot. It identifies the stored operation and is repeated in the sync action.
  const QString requestFingerprint = fingerprint(scope, QStringLiteral("order.create"), facts);
  auto recovering = recover(scope, request.operationKey, QStringLiteral("order.create"),
                            requestFingerprint, &transaction);
  const std::optional<POSBusinessOperation> stored = co_await recovering;
  // When recover finds the operation, all writes are skipped and only the order row is read back,
  // so one key cannot insert a second order, bill or sync action.
  if (!stored) {
    if (orderType == QLatin1String("delivery")) {
      failCatalog("A new delivery requires its exact original address");
    }
    auto shifting = shift(scope, request.shiftNo, true, &transaction);
    co_await shifting;
    // Serialised before the inserts, so a snapshot over the budget fails with no order row
    // written.
    const QString draftJson =
        fiscalCanonicalJson(CatalogJson{{"facts", invoiceFacts},
                                        {"tax_rule_snapshot", taxRule},
                                        {"source_order_snapshot", sourceSnapshot},
                                        {"tax_summaries", taxSummaries},
                                        {"invoice_snapshot", invoiceSnapshot}},
                            kCatalogDraftBudget);
    const QString scopeKey = scope.scopeKey();
    // The values follow the placeholders by position. The currency is a literal in the SQL, so
    // nine values serve ten columns, with the total coming right after the draft. Staff number and
    // time come from the authority, not from the request.
    const std::vector<PosSqlValue> order{scopeKey,
                                         request.orderNo,
                                         authority.grant.staffNo(),
                                         orderType,
                                         pricing.ruleSnapshotReference,
                                         draftJson,
                                         total,
                                         tax,
                                         occurrenceMillis(authority.occurredAt)};
    const std::vector<PosSqlValue> bill{scopeKey, request.billNo, request.orderNo, total};
    // Both rows go in through one run call, and the value lists are captured by copy so the
    // function does not depend on this frame's locals.
    std::function<void(PosSqlConnection&)> inserting = [order, bill](PosSqlConnection& c) {
      c.execute(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                               "order_type, rule_snapshot_reference, fiscal_draft_json, currency, "
                               "total_minor, tax_minor, created_at_millis) VALUES (?, ?, ?, ?, ?, "
                               "?, 'EUR', ?, ?, ?)"),
                order);
      c.execute(QStringLiteral("INSERT INTO pos_business_bills (scope_key, bill_no, order_no, "
                               "currency, total_minor) VALUES (?, ?, ?, 'EUR', ?)"),
                bill);
    };
    auto writing = transaction.run(std::move(inserting));
    co_await writing;
    auto appending = append(scope, request.operationKey, QStringLiteral("order.create"),
                            requestFingerprint, authority, facts, transaction);
    co_await appending;
    // Carries only the operation key and request fingerprint, not the facts, so it points at the
    // operation appended just before and must use the same fingerprint.
    const POSLocalQueueSyncAction action = originalBusinessSyncAction(
        QStringLiteral("fiscal.order.source"), scope,
        CatalogJson{{"operation_key", fiscalUtf8(request.operationKey)},
                    {"request_fingerprint", fiscalUtf8(requestFingerprint)}});
    SqlPOSLocalQueueRepository queue(*database_);
    auto queuing = queue.enqueueSyncAction(transaction, action);
    co_await queuing;
  }
  // Reached by new and recovered orders alike, so both answer with the row as stored and not with
  // values assembled in memory.
  auto reading =
      originalBusinessOrderRow(*database_, &transaction, scope.scopeKey(), request.orderNo);
  POSBusinessOrder created = co_await reading;
  co_return created;
}

}  // namespace pos
