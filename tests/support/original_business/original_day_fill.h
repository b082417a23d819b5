// A history made by the terminal's own acts: the runtime's order, fulfilment, cash, refund,
// delivery and shift acts over a journal fixture's file and the fiscal core double, the stock of
// each working day registered by the grant's own installation, a grant renewed each working day.
// No row is written here that an act does not write; what it reads back it reads through the
// runtime's own snapshot.
#pragma once

#include <QString>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "apps/pos/shared/business/application/original_business_runtime.h"
#include "apps/pos/shared/business/application/original_cash_final_prepayment_runtime.h"
#include "apps/pos/shared/business/application/original_cash_refund_operations.h"
#include "apps/pos/shared/business/data/local_business_source_readers.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/business/data/original_cash_prepayment_repository.h"
#include "apps/pos/shared/business/domain/offline_order_selection.h"
#include "apps/pos/shared/business/domain/original_cash_delivery_action.h"
#include "apps/pos/shared/business/domain/original_order_line_selections.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_closure.h"
#include "apps/pos/shared/fiscal/data/seal/local_fiscal_business_seal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_offline_protocol_support.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_registration_world.h"
#include "tests/support/original_business/original_business_runtime_factory.h"

namespace pos::test {

// `prefix` padded with zeros to 26 characters ending in `n`.
inline std::string dayFillNumbered(const char* prefix, int n) {
  const std::string digits = std::to_string(n);
  return prefix + std::string(26 - std::string(prefix).size() - digits.size(), '0') + digits;
}

// The employee's grant of a new working day: the same facts and menu, confirmed at
// `confirmedAtMillis` on this boot, its allocations numbered afresh for it (each `stock` units
// when given), asked for and kept through the authorization journal (the day before's request
// archived) and registered as a renewal, whose registration installs the day's stock.
inline void renewGrant(BusinessJournalFixture& f, int day, qint64 confirmedAtMillis,
                       std::optional<qint64> stock = std::nullopt,
                       std::optional<std::string> staffNo = std::nullopt) {
  FiscalRepositoryWorld& world = f.world();
  FiscalTestGrant next = world.facts;
  if (staffNo) next.staffNo = *staffNo;
  FiscalTestAuthorization& a = next.authorization;
  const qint64 window = a.validUntilMillis - a.confirmedAtMillis;
  a.authorizationNo = dayFillNumbered("01JAQZ00000000000000DAY", day);
  char digits[65];
  std::snprintf(digits, sizeof digits, "d%063x", day);
  a.fingerprint = digits;
  next.nonce = digits;
  a.confirmedAtMillis = confirmedAtMillis;
  a.validUntilMillis = a.confirmedAtMillis + window;
  a.elapsedMillis = world.core->clock().now().elapsedMillis;
  Json data = readFiscalJson(QString::fromStdString(f.orders.catalogue)).at("data");
  int allocation = 0;
  for (Json& entry : data["inventory_allocations"]) {
    entry["allocation_no"] = dayFillNumbered("01JAQZ0000000000STK", day * 100 + ++allocation);
    entry["authorization_no"] = a.authorizationNo;
    if (stock) entry["granted_quantity"] = *stock;
  }
  if (next.offlineProtocols) {
    // A grant that admits offline protocols is installed through the journal's accept, as the
    // authorization coordinator installs it.
    f.orders.catalogue =
        acceptStockCatalog(world, next, data, f.orders.menu,
                           FiscalOfflineProtocolSupport::fromJson(*next.offlineProtocols));
  } else {
    f.orders.catalogue = archiveStockCatalog(world, next, data, f.orders.menu);
    registerFacts(world, next);
  }
  world.facts = next;
}

// A fiscal repository for the seal, over the product's readers of the business rows.
inline std::unique_ptr<SqlLocalFiscalRepository> originalSealRepository(BusinessJournalFixture& f) {
  auto readers = std::make_shared<LocalBusinessSourceReaders>();
  readers->bind(f.fiscal());
  SqlLocalFiscalRepositoryOptions options;
  options.core = f.world().core;
  options.clock = std::shared_ptr<FiscalClock>(f.world().core, &f.world().core->clock());
  options.businessSources = readers;
  return f.world().make(options);
}

// What a seal's reconciliation says of the journal, through the product's readers: "ok" or its
// refusal.
inline QString originalSealReconciliation(BusinessJournalFixture& f) {
  const std::unique_ptr<SqlLocalFiscalRepository> sealing = originalSealRepository(f);
  return repositoryOutcome([&] {
    awaitTask(sealing->businessClosure().requireOriginalBusinessSources(f.scope(), nullptr));
  });
}

// What preparing the seal of the installation's authorization says: "ok" or its refusal.
// `waitMs` bounds the wait: a benchmark's seal over a long history may take minutes.
inline QString originalSealPreparation(BusinessJournalFixture& f, int waitMs = kBoundedWaitMs) {
  const std::unique_ptr<SqlLocalFiscalRepository> sealing = originalSealRepository(f);
  const QString authorizationNo = f.world().installationRow().authorizationNo;
  return repositoryOutcome([&] {
    awaitTaskWithin(sealing->businessSeal().prepareBusinessSeal(f.scope(), authorizationNo),
                    waitMs);
  });
}

// What one sale of the fill left: its order, payment and (when refunded) refund.
struct DayFillSale {
  QString orderNo;
  QString paymentNo;
  QString cashKey;
  QString fiscalKey;
  std::optional<QString> refundKey;
};

// The day's acts through one runtime of the fixture's employee. Each act advances the core's
// clock a second, as a cashier's taps are apart.
class OriginalDayFill {
 public:
  // The fixture's first grant is renewed at once with `stock` units of each allocation: the
  // catalogue's own five run out within a few orders.
  explicit OriginalDayFill(BusinessJournalFixture& journal, qint64 stock = 1000000)
      : journal_(journal), factory_(journal), stock_(stock) {
    renewGrant(journal_, ++day_, trustedMillis() + 1000, stock_);
    runtime_ = factory_.make();
  }

  OriginalBusinessRuntimeFactory& factory() { return factory_; }
  // The client the advance and final settlement acts hand the runtime: one of a service that
  // cannot be reached unless another is given (a journal whose scope names that service).
  PosApiClient client() const { return client_.value_or(originalRuntimeClient()); }
  void useClient(PosApiClient client) { client_ = std::move(client); }
  const std::shared_ptr<OriginalBusinessRuntime>& runtime() const { return runtime_; }
  const QString& shiftNo() const { return shiftNo_; }
  int workingDay() const { return day_; }
  // How long each act may take: a test's bound by default; a benchmark's first act over a long
  // history, which proves it whole, may take minutes.
  void waitAtMost(int milliseconds) { waitMs_ = milliseconds; }

  // The trusted instant of the installation's clock now.
  qint64 trustedMillis() {
    const POSFiscalInstallation row = journal_.world().installationRow();
    return row.confirmedAtMillis + journal_.world().core->clock().now().elapsedMillis -
           row.authorizationElapsedMillis;
  }

  // A new working day's grant, taken between shifts; the runtime is made again over it.
  void nextWorkingDay() {
    tick();
    renewGrant(journal_, ++day_, trustedMillis(), stock_);
    runtime_ = factory_.make();
  }
  // Another employee signs in at the terminal and takes a grant of their own; the runtime is
  // theirs from now on.
  void signIn(const QString& staffNo) {
    tick();
    FiscalRepositoryWorld& world = journal_.world();
    world.staffReader = [staffNo] { return staffNo; };
    renewGrant(journal_, ++day_, trustedMillis(), stock_, staffNo.toStdString());
    factory_.session.switchStaff(staffNo);
    runtime_ = factory_.make();
  }

  void openShift(qint64 openingMinor = 5000) {
    tick();
    shiftNo_ = QStringLiteral("S-%1").arg(++shifts_);
    bounded(runtime_->openShift(openingMinor, QStringLiteral("open-") + shiftNo_, shiftNo_));
  }
  void closeShift() {
    tick();
    bounded(
        runtime_->closeShift(drawerMinor_ + 5000, QStringLiteral("close-") + shiftNo_, shiftNo_));
    drawerMinor_ = 0;
  }

  // A catalogue order of `quantity` units of menu item 3 (Paella, EUR 12.50, 10 % tax) and,
  // when given, a second line of `water` units of item 4 (Agua, EUR 4.00, untaxed).
  OriginalBusinessOrderView order(int n, qint64 quantity = 1, qint64 water = 0) {
    tick();
    const QString key = QStringLiteral("fill-order-%1").arg(n);
    const auto line = [&key](const char* name, qint64 item, qint64 units) {
      return Json{{"line_key", fiscalUtf8(key + QLatin1String(name))},
                  {"menu_id", 1},
                  {"category_id", 2},
                  {"menu_item_id", item},
                  {"quantity", units}};
    };
    Json items = Json::array({line("-line", 3, quantity)});
    if (water > 0) items.push_back(line("-water", 4, water));
    const Json selection{
        {"version", 1}, {"order_type", "takeaway"}, {"lang_code", "es"}, {"items", items}};
    bounded(runtime_->createOrder(QStringLiteral("1.0.0"), key + QStringLiteral("-bill"),
                                  journal_.orders.menu, key, key + QStringLiteral("-order"),
                                  OfflineOrderSelection(selection), shiftNo_));
    return newest();
  }

  // The order's last line voided whole.
  OriginalBusinessOrderView voidLastLine(const OriginalBusinessOrderView& view) {
    tick();
    const OriginalBusinessOrderViewFields& f = view.fields();
    const OriginalOrderMutationLineView& line = f.mutationLines.back();
    bounded(runtime_->voidItems(
        f.billNo, f.revision.value_or(0), f.contentSha256.value_or(QString()),
        QStringLiteral("void-") + f.orderNo, f.orderNo, QStringLiteral("Not wanted"),
        {OriginalOrderVoidSelection(line.sourceOperationKey(), line.lineKey(),
                                    line.activeQuantity())},
        shiftNo_, f.sourceOperationKey));
    return newest();
  }

  // A discount of `amountMinor` on the whole order.
  OriginalBusinessOrderView discount(const OriginalBusinessOrderView& view, qint64 amountMinor) {
    tick();
    const OriginalBusinessOrderViewFields& f = view.fields();
    bounded(runtime_->discountOrder(
        f.billNo,
        OriginalOrderDiscountSelection(QStringLiteral("fixed"), amountMinor, 0, std::nullopt),
        f.revision.value_or(0), f.contentSha256.value_or(QString()),
        QStringLiteral("discount-") + f.orderNo, f.orderNo, QStringLiteral("Regular guest"),
        shiftNo_, f.sourceOperationKey));
    return newest();
  }

  // The order made ready and picked up, then paid in cash with the exact amount, invoiced to
  // `recipient` when given.
  DayFillSale payInCash(const OriginalBusinessOrderView& view,
                        std::optional<FiscalCashInvoiceRecipient> recipient = std::nullopt) {
    const QString source = view.fields().sourceOperationKey;
    tick();
    const POSBusinessOperation ready =
        bounded(runtime_->markReady(QStringLiteral("ready-") + view.orderNo(), source));
    tick();
    bounded(runtime_->completePickup(QStringLiteral("pickup-") + view.orderNo(), ready.operationKey,
                                     source));
    const OriginalBusinessOrderView picked = newest();
    const OriginalBusinessOrderViewFields& f = picked.fields();
    DayFillSale sale{
        f.orderNo, QStringLiteral("P-") + f.orderNo, QStringLiteral("cash-") + f.orderNo,
        QString::fromStdString(dayFillNumbered("01JAQZ0000000000S", ++fiscalKeys_)), std::nullopt};
    tick();
    bounded(runtime_->collectCash(f.billNo, 0, f.cashExpectedVersion.value_or(f.billVersion),
                                  sale.fiscalKey, std::move(recipient), sale.cashKey, f.orderNo,
                                  sale.paymentNo, shiftNo_, f.totalMinor, 0));
    drawerMinor_ += f.totalMinor;
    return sale;
  }

  // One unit of the sale's line refunded in cash, the cash handed out and confirmed unless
  // `handOutCash` is false.
  void refundOneUnit(DayFillSale& sale, bool handOutCash = true) {
    refundQuoted(sale, quoteOneUnit(sale), handOutCash);
  }

  // The quote of one unit of the sale's line refunded in cash; the sale's order is the newest.
  OriginalCashRefundQuote quoteOneUnit(const DayFillSale& sale) {
    const OriginalBusinessOrderView view = newest();
    const OriginalBusinessOrderViewFields& f = view.fields();
    const Json selections = Json::array(
        {{{"line_key", fiscalUtf8(f.refundLines.front().lineKey)}, {"quantity", "1.0000"}}});
    tick();
    return bounded(
        runtime_->quoteCashRefund(f.billVersion, sale.paymentNo, selections, shiftNo_, 0));
  }

  // The sale refunded in cash on `quote`, the cash handed out and confirmed unless `handOutCash`
  // is false.
  void refundQuoted(DayFillSale& sale, const OriginalCashRefundQuote& quote,
                    bool handOutCash = true) {
    const QString reason = QStringLiteral("Cold dish");
    const QString key = originalCashRefundOperationKey(journal_.scope().scopeKey(), sale.cashKey,
                                                       sale.paymentNo, quote, reason);
    const OriginalRefundKeyValues values = originalRefundKeyValues(key, quote.requiresCorrection());
    tick();
    bounded(runtime_->refundCash(quote.quoteFingerprint(), quote.expectedVersion(),
                                 values.correctionKey, quote.mealAmountMinor(), key, sale.paymentNo,
                                 reason, values.refundNo, quote.selections(), shiftNo_, 0));
    drawerMinor_ -= quote.mealAmountMinor();
    sale.refundKey = key;
    if (handOutCash) handOut(key);
  }

  // A cash advance of `amountMinor` on the open order, tendered exactly; the service cannot be
  // reached, so it is written under the grant's admission of the offline advance protocol.
  DayFillSale payAdvance(const OriginalBusinessOrderView& view, qint64 amountMinor) {
    const OriginalBusinessOrderViewFields& f = view.fields();
    const QString key = QStringLiteral("advance-%1-%2").arg(f.orderNo).arg(++advances_);
    DayFillSale advance{
        f.orderNo, QString::fromStdString(dayFillNumbered("01JAQZ0000000000AP", advances_)), key,
        QString::fromStdString(dayFillNumbered("01JAQZ0000000000S", ++fiscalKeys_)), std::nullopt};
    tick();
    bounded(runtime_->collectCashPrepayment(
        amountMinor, f.billNo, 0, client(), f.billVersion, f.revision.value_or(0),
        advance.fiscalKey, std::nullopt, key, f.orderNo, advance.paymentNo, shiftNo_,
        f.contentSha256.value_or(QString()), f.sourceOperationKey, amountMinor, 0));
    drawerMinor_ += amountMinor;
    return advance;
  }

  // `mealMinor` of the advance refunded in cash, the cash handed out and confirmed.
  void refundAdvance(DayFillSale& advance, qint64 mealMinor) {
    const OriginalBusinessOrderViewFields f = newest().fields();
    const QString content = f.contentSha256.value_or(QString());
    tick();
    const OriginalCashPrepaymentRefundQuote quote = bounded(runtime_->quoteCashPrepaymentRefund(
        f.billVersion, mealMinor, advance.paymentNo, shiftNo_, content, 0));
    const QString reason = QStringLiteral("Party cancelled");
    const QString key =
        originalAdvanceRefundOperationKey(journal_.scope().scopeKey(), quote, reason);
    const OriginalRefundKeyValues values = originalRefundKeyValues(key, quote.requiresCorrection());
    tick();
    bounded(runtime_->refundCashPrepayment(client(), quote.quoteFingerprint(),
                                           quote.expectedVersion(), values.correctionKey,
                                           quote.mealAmountMinor(), key, advance.paymentNo, reason,
                                           values.refundNo, shiftNo_, content, 0));
    drawerMinor_ -= quote.mealAmountMinor();
    advance.refundKey = key;
    handOut(key);
  }

  // The prepaid order made ready and picked up, then settled with its final cash, tendered
  // exactly; the quote it was settled on.
  OriginalCashFinalPrepaymentQuote settleFinally(const OriginalBusinessOrderView& view) {
    const OriginalCashFinalPrepaymentRuntime final(runtime_);
    const QString source = view.fields().sourceOperationKey;
    tick();
    const POSBusinessOperation ready =
        bounded(runtime_->markReady(QStringLiteral("ready-") + view.orderNo(), source));
    tick();
    bounded(final.completePrepaidPickup(client(), QStringLiteral("pickup-") + view.orderNo(),
                                        ready.operationKey, source));
    tick();
    const OriginalCashFinalPrepaymentQuote quote =
        bounded(final.quoteCashFinalPrepayment(shiftNo_, source));
    const int n = ++finals_;
    const QString key = QString::fromStdString(dayFillNumbered("01JAQZ0000000000QF", n));
    const std::optional<qint64> cash =
        quote.amountMinor() > 0 ? std::optional<qint64>(quote.amountMinor()) : std::nullopt;
    const std::optional<QString> paymentNo = cash ? std::optional<QString>(QString::fromStdString(
                                                        dayFillNumbered("01JAQZ0000000000PF", n)))
                                                  : std::nullopt;
    const std::optional<QString> fiscalKey =
        cash ? std::optional<QString>(
                   QString::fromStdString(dayFillNumbered("01JAQZ0000000000S", ++fiscalKeys_)))
             : std::nullopt;
    tick();
    bounded(final.prepareCashFinalPrepaymentIntent(client(), fiscalKey, std::nullopt, key,
                                                   paymentNo, quote));
    tick();
    const std::optional<qint64> none = cash ? std::optional<qint64>(0) : std::nullopt;
    bounded(final.applyCashFinalPrepaymentIntent(key, cash, none, none));
    drawerMinor_ += quote.amountMinor();
    return quote;
  }

  // The newest order as the runtime's own snapshot shows it.
  OriginalBusinessOrderView newest() const {
    OriginalBusinessPageRequest request;
    request.pageSize = 1;
    const size_t before = journal_.world().core->calls().size();
    const OriginalBusinessSnapshot snapshot = bounded(runtime_->readSnapshotPage(request));
    pageReadCalls_ += journal_.world().core->calls().size() - before;
    return snapshot.views().front();
  }

  void tick() { journal_.world().core->clock().advance(1000); }

  // The refund's cash handed out and confirmed.
  void handOut(const QString& refundKey) { confirmDelivery(refundKey, beginDelivery(refundKey)); }
  // The refund's cash delivery started, one attempt, and confirmed as handed out.
  OriginalCashDeliveryView beginDelivery(const QString& refundKey) {
    tick();
    return bounded(runtime_->beginCashDelivery(QStringLiteral("hand-") + refundKey, 1, refundKey));
  }
  void confirmDelivery(const QString& refundKey, const OriginalCashDeliveryView& started) {
    tick();
    bounded(runtime_->confirmCashDelivery(QStringLiteral("hand-") + refundKey,
                                          started.action()->revision(), refundKey));
  }

  // The core calls the fill's own page reads made so far, apart from those of the acts.
  size_t pageReadCalls() const { return pageReadCalls_; }

 private:
  template <typename T>
  T bounded(QCoro::Task<T> task) const {
    return awaitTaskWithin(std::move(task), waitMs_);
  }

  BusinessJournalFixture& journal_;
  OriginalBusinessRuntimeFactory factory_;
  std::shared_ptr<OriginalBusinessRuntime> runtime_;
  qint64 stock_;
  int day_ = 0;
  int shifts_ = 0;
  int fiscalKeys_ = 0;
  int advances_ = 0;
  int finals_ = 0;
  qint64 drawerMinor_ = 0;
  mutable size_t pageReadCalls_ = 0;
  int waitMs_ = kBoundedWaitMs;
  QString shiftNo_;
  std::optional<PosApiClient> client_;
};

}  // namespace pos::test
