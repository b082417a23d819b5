// A fully prepaid order of the business journal and the preparation of its consumption
// adjustment, as the preparation tests and the killed preparation ask for it: an open order of a
// paella (L1, EUR 12.50) and a water (L2, EUR 4.00) on the open shift S-1 paid in full by cash
// advances collected through the advance act, prepared at one trusted instant.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_consumption_adjustment_controls.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/fiscal/fiscal_core_double_prepaid_adjustments.h"
#include "tests/support/test_function.h"

namespace pos::test {

inline const QString kAdjustKey = QStringLiteral("01JAQZ0000000000000000ADJ1");
inline const QString kOtherAdjustKey = QStringLiteral("01JAQZ0000000000000000ADJ2");
inline const QString kLegKey = QStringLiteral("01JAQZ0000000000000000RFK1");
inline const QString kLegRefund = QStringLiteral("01JAQZ0000000000000000RFN1");
inline const QString kLegFiscal = QStringLiteral("01JAQZ0000000000000000CRN1");
inline const QString kSecondLegKey = QStringLiteral("01JAQZ0000000000000000RFK2");
inline const QString kSecondLegRefund = QStringLiteral("01JAQZ0000000000000000RFN2");
inline const QString kSecondLegFiscal = QStringLiteral("01JAQZ0000000000000000CRN2");
inline const QString kFirstAdvance = QStringLiteral("01JAQZ0000000000000000PAY1");
// 2025-01-01T10:05:00.123Z: the trusted instant of every preparation here.
inline constexpr qint64 kPrepareMillis = 1735725900123;

inline QString prepareState(const char* text) { return QStringLiteral("PosStateError: ") + text; }

inline std::string prepareCanon(const Json& value) {
  return fiscalUtf8(fiscalCanonicalJson(value, 1 << 22));
}

inline Json legCommand(const QString& key, const QString& refundNo, const QString& fiscalKey) {
  return Json{{"operation_key", fiscalUtf8(key)},
              {"refund_no", fiscalUtf8(refundNo)},
              {"fiscal_operation_key", fiscalUtf8(fiscalKey)}};
}

// A menu that delivers the paella and a bread (EUR 4.00) for a fixed fee of EUR 4.00, each with
// 10 % tax (a delivered line is always taxed), nothing in stock; the shape of its delivery order.
inline FiscalCatalogContext adjustmentDeliveryContext() {
  return FiscalCatalogContext(QStringLiteral("delivery"), QStringLiteral("es"));
}
inline Json adjustmentDeliveryMenu() {
  return Json{{"currency", "EUR"},
              {"items", Json::array({ordersCatalogItem(3, "Paella", 1250, 1000),
                                     ordersCatalogItem(4, "Pan", 400, 1000)})},
              {"delivery", {{"amount_minor", 400}, {"tax_rate_basis_points", 1000}}}};
}
inline JournalOrderShape adjustmentDeliveryShape() {
  JournalOrderShape shape;
  shape.orderType = "delivery";
  shape.deliveryAddress = journalDeliveryAddress();
  return shape;
}

// What a preparation is asked with; a case changes any member. Empty digest and no bill
// version: the order's.
struct PrepareAsk {
  QString key = kAdjustKey;
  QString legKey = kLegKey;
  QString legRefund = kLegRefund;
  QString legFiscal = kLegFiscal;
  std::optional<Json> identities;
  std::optional<qint64> billVersion;
  qint64 revision = 1;
  QString digest;
  QString reason = QStringLiteral("Guest request");
  Json voidLines;  // null: one paella of the order
  QString paymentNo = kFirstAdvance;
  QString shiftNo = QStringLiteral("S-1");
  QString origin;  // empty: the scope's
  std::function<bool()> refundGuard = [] { return true; };
  std::function<bool()> voidGuard = [] { return true; };

  // The ask of a two-advance reduction: the first leg's identity and a second one.
  static PrepareAsk twoAdvances() {
    PrepareAsk ask;
    ask.identities = Json::array({legCommand(ask.legKey, ask.legRefund, ask.legFiscal),
                                  legCommand(kSecondLegKey, kSecondLegRefund, kSecondLegFiscal)});
    return ask;
  }
};

// Whether the grant admits the two-advance adjustment protocol: listed by the grant and accepted
// through the authorization journal.
enum class PrepareGrant { plain, admittingAdjustments };

// An open order of a paella (L1, EUR 12.50) and a water (L2, EUR 4.00) on the open shift S-1,
// paid in full by advances of `amounts`.
struct PrepareWorld {
  std::unique_ptr<BusinessJournalFixture> owned;
  BusinessJournalFixture& f;
  MutationOrder order;

  explicit PrepareWorld(const std::vector<qint64>& amounts = {1650},
                        PrepareGrant grant = PrepareGrant::plain, JournalOrderShape shape = {})
      : PrepareWorld(journal(grant), amounts, std::move(shape)) {}
  // The order of `shape` (by default of the paella and the water) in `journal`, as a fixture of
  // `journal(...)` holds it.
  PrepareWorld(std::unique_ptr<BusinessJournalFixture> journal, const std::vector<qint64>& amounts,
               JournalOrderShape shape = {})
      : owned(std::move(journal)), f(*owned) {
    f.openShift();
    if (!shape.items) shape.items = Json::array({ordersLine("L1", 3, 1), ordersLine("L2", 4, 1)});
    if (!shape.facts) shape = f.withRuleReference(std::move(shape));
    order = f.createOrder(shape);
    // The paella off the signed stock, as the creation writer takes it.
    f.world().sql(QStringLiteral("UPDATE pos_offline_inventory_allocations SET consumed_quantity = "
                                 "1 WHERE allocation_no = ?"),
                  {QString::fromStdString(kStockA)});
    for (std::size_t n = 1; n <= amounts.size(); ++n) {
      JournalAdvance advance;
      advance.paymentNo = "01JAQZ0000000000000000PAY" + std::to_string(n);
      advance.fiscalKey = "01JAQZ0000000000000000ADV" + std::to_string(n);
      advance.key = "op-advance-" + std::to_string(n);
      advance.amountMinor = amounts[n - 1];
      f.collectCashPrepayment(order, advance);
    }
  }
  // A journal whose grant carries the advances' issuer address; `scope` in place of the
  // fixture's.
  static std::unique_ptr<BusinessJournalFixture> journal(
      PrepareGrant grant, const std::optional<LocalFiscalScope>& scope = std::nullopt) {
    return std::make_unique<BusinessJournalFixture>(
        [](FiscalTestGrant& facts) { facts.issuerAddressSnapshot = advanceIssuerAddress(); }, scope,
        stockContext(), std::nullopt, std::nullopt,
        grant == PrepareGrant::admittingAdjustments
            ? std::optional(BusinessJournalFixture::adjustmentProtocols())
            : std::nullopt);
  }
  // A journal of the delivery menu; the order of `deliveryShape()` is its delivery order.
  static std::unique_ptr<BusinessJournalFixture> deliveryJournal() {
    return std::make_unique<BusinessJournalFixture>(
        [](FiscalTestGrant& facts) { facts.issuerAddressSnapshot = advanceIssuerAddress(); },
        std::nullopt, adjustmentDeliveryContext(), adjustmentDeliveryMenu());
  }
  static JournalOrderShape deliveryShape() { return adjustmentDeliveryShape(); }
  // The same order in a file a killed child left: found again by its creation and its advance.
  explicit PrepareWorld(BusinessJournalFixture& adopted) : f(adopted) {
    order.orderNo = "O-1";
    order.billNo = "B-1";
    order.shiftNo = "S-1";
    order.createKey = "op-create-O-1";
    order.digest = f.world().text(
        QStringLiteral("SELECT json_extract(payload_json, '$.facts.source_content_sha256') FROM "
                       "pos_business_operations WHERE operation_key = 'op-advance-1'"));
  }

  Json paellaVoid() const {
    return Json::array(
        {Json{{"source_operation_key", order.createKey}, {"line_key", "L1"}, {"quantity", 1}}});
  }
  OriginalBusinessOnlineScope online(const QString& origin = {}) const {
    return OriginalBusinessOnlineScope(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b')),
                                       origin.isEmpty() ? f.scope().serverOrigin() : origin, 11,
                                       22);
  }
  qint64 billVersion() {
    return f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = 'B-1'")).front().version;
  }
  QCoro::Task<OriginalPrepaidConsumptionAdjustmentIntent> prepareAct(
      LocalBusinessRepository& business, const PrepareAsk& ask) {
    return business.prepaidAdjustmentControls().preparePrepaidConsumptionAdjustmentIntent(
        f.scope(), ask.key, ask.legFiscal, ask.billVersion.value_or(billVersion()), ask.revision,
        ask.digest.isEmpty() ? order.digest : ask.digest, ask.refundGuard, ask.voidGuard,
        online(ask.origin), ask.paymentNo, ask.reason, ask.identities, ask.legRefund, ask.legKey,
        ask.voidLines.is_null() ? paellaVoid() : ask.voidLines, ask.shiftNo,
        QString::fromStdString(order.createKey));
  }
  // The intent, or the failure; the trusted time is the same at every preparation.
  QString prepare(const PrepareAsk& ask = {},
                  std::optional<OriginalPrepaidConsumptionAdjustmentIntent>* out = nullptr) {
    f.trustAt(kPrepareMillis);
    return repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      OriginalPrepaidConsumptionAdjustmentIntent intent = awaitBounded(prepareAct(business, ask));
      if (out) out->emplace(std::move(intent));
    });
  }
  // The failure, after which no row differs and nothing was written and rolled back but the
  // trusted time's floor.
  QString refusedWith(const PrepareAsk& ask = {}) {
    f.trustAt(kPrepareMillis);
    const QString before = f.world().rows();
    const QString outcome = prepare(ask);
    EXPECT_EQ(f.world().rows(), before) << outcome.toStdString();
    return outcome;
  }
  // The journal rows, refunds, fiscal records and queue rows, in this order.
  QString journalCounts() {
    return f.world().text(QStringLiteral(
        "SELECT (SELECT count(*) FROM pos_business_operations) || ' ' || (SELECT count(*) "
        "FROM pos_business_refunds) || ' ' || (SELECT count(*) FROM pos_fiscal_records) "
        "|| ' ' || (SELECT count(*) FROM pos_local_queue_items)"));
  }
  // The same inputs again: the retained intent, without the core, writing nothing.
  void expectRetainedAgain(const PrepareAsk& ask,
                           const OriginalPrepaidConsumptionAdjustmentIntent& intent) {
    f.trustAt(kPrepareMillis);
    const QString before = f.world().rows();
    const std::size_t planned = plans();
    std::optional<OriginalPrepaidConsumptionAdjustmentIntent> again;
    ASSERT_EQ(prepare(ask, &again), QStringLiteral("ok"));
    EXPECT_EQ(again->encode(), intent.encode());
    EXPECT_EQ(plans(), planned);
    EXPECT_EQ(f.world().rows(), before);
  }
  std::size_t plans() {
    return f.world().core->callsOf(FiscalCoreOp::preparePrepaidConsumptionAdjustment).size();
  }
  // The core's answer to the next preparation of `ask`: the double's own plan, edited.
  void cannedPlan(const PrepareAsk& ask, const pos::test::TestFunction<void(Json&)>& edit) {
    f.world().core->script(FiscalCoreOp::preparePrepaidConsumptionAdjustment,
                           FiscalCoreScript::fail(FiscalFailureKind::state, "planned aside"));
    EXPECT_EQ(prepare(ask), prepareState("planned aside"));
    const Json request = readFiscalJson(
        fiscalText(f.world()
                       .core->callsOf(FiscalCoreOp::preparePrepaidConsumptionAdjustment)
                       .back()
                       .arguments.at(0)
                       .get<std::string>()));
    const FiscalPrepaidConsumptionAdjustmentSnapshot snapshot(request.at("advances"),
                                                              request.at("mutation"));
    Json plan = readFiscalJson(
        fiscalDoublePrepaidConsumptionAdjustment(snapshot, f.world().core->orderMutationPlanner));
    edit(plan);
    f.world().core->script(FiscalCoreOp::preparePrepaidConsumptionAdjustment,
                           FiscalCoreScript::canned(fiscalCanonicalJson(plan, 1 << 22)));
  }
  QString controlRows() {
    return f.world().text(
        QStringLiteral("SELECT ifnull(group_concat(status || ' ' || last_error, ','), '') FROM "
                       "pos_local_queue_items "
                       "WHERE "
                       "queue_type = 'prepaid-consumption-adjustment.v1'"));
  }
  // Another order on the shift, paid in full: the journal head moves on.
  void anotherSale() {
    f.world().core->clock().advance(1000);
    f.collectCash(f.createOrder(JournalOrderShape::numbered("O-2")));
  }
  OriginalPrepaidAdjustmentStranding stranding(
      const OriginalPrepaidConsumptionAdjustmentIntent& of) {
    LocalBusinessRepository business = f.business();
    return awaitBounded(
        business.prepaidAdjustmentControls().prepaidAdjustmentStranding(f.scope(), of));
  }
  QString abandon(const QString& key = kAdjustKey, const QString& manager = QStringLiteral("M-9")) {
    const QString before = f.world().rows();
    const QString outcome = repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      awaitBounded(business.prepaidAdjustmentControls().abandonPrepaidConsumptionAdjustment(
          f.scope(), key, manager));
    });
    if (outcome != QLatin1String("ok")) {
      EXPECT_EQ(f.world().rows(), before) << outcome.toStdString();
    }
    return outcome;
  }
  QString read(const QString& key = kAdjustKey) {
    return repositoryOutcome([&] {
      LocalBusinessRepository business = f.business();
      awaitBounded(business.prepaidAdjustmentControls().readPrepaidConsumptionAdjustmentIntent(
          f.scope(), key));
    });
  }
};

}  // namespace pos::test
