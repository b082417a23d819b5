// The controller over a refunded sale: the sale O-1 with a tip of EUR 3.00, EUR 1.00 of it
// refunded in cash by the workspace on a real file with the fiscal core double, so that its cash
// delivery waits to be started. Shared by the controller's delivery tests and the dialog's.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/shared/business/data/refund/original_cash_refund_synchronization.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/business/data/original_cash_refund_world.h"
#include "tests/support/original_business/original_business_controller_world.h"
#include "tests/support/original_cash_refund_receipts.h"

namespace pos::test {

// The refund world's sale under the menu the controller's catalogue context names, so that the
// workspace holds a catalogue as a start needs; `baseUrl` the origin of the scope's service.
struct DeliveryJournal {
  BusinessJournalFixture f;
  explicit DeliveryJournal(const QString& baseUrl = QStringLiteral("https://api.example.test"))
      : f(
            [&baseUrl](FiscalTestGrant& grant) {
              cashRefundGrant(grant);
              grant.systemIdentity["installation_number"] =
                  fiscalUtf8(originalRuntimeScope(baseUrl).installationNo());
            },
            originalRuntimeScope(baseUrl), controllerMenu()) {
    makeReplacementSale(f, ReplacementSale::pickedUp, 300, controllerMenu());
  }
};

struct DeliveryWorld : ControllerOver<DeliveryJournal> {
  // `refunded` false: the sale as it was before its refund.
  explicit DeliveryWorld(const ControllerSetup& setup = {.catalogContext = true},
                         bool refunded = true) {
    open(setup);
    if (refunded) refundTip();
  }
  // At the service `at` names, paired to its restaurant and terminal, the session's client
  // `client`; `before` runs once the journal exists and before the controller opens.
  DeliveryWorld(const ControllerSession& at, std::shared_ptr<const PosApiClient> client,
                const std::function<void(DeliveryWorld&)>& before)
      : ControllerOver<DeliveryJournal>(std::in_place, at, at.baseUrl) {
    useClient(std::move(client));
    before(*this);
    open({.catalogContext = true, .client = true});
    refundTip();
  }

  void refundTip() {
    ASSERT_TRUE(state().snapshot && !state().snapshot->views().isEmpty());
    const OriginalBusinessOrderView shown = state().snapshot->views().front();
    const std::optional<OriginalCashRefundQuote> quoted = awaitBounded(controller->quoteRefundCash(
        shown, Json::array(), generation(), QStringLiteral("S-1"), 100));
    ASSERT_TRUE(quoted.has_value());
    ASSERT_TRUE(awaitBounded(controller->refundCash(shown, *quoted, QStringLiteral("Cold soup"))));
    ASSERT_TRUE(controller->lastRefundKey().has_value());
    key = *controller->lastRefundKey();
  }

  qint64 generation() const { return controller->revision(); }
  std::optional<OriginalCashDeliveryView> read() {
    return awaitBounded(controller->readCashDelivery(key, generation()));
  }
  std::optional<OriginalCashDeliveryView> begin(const OriginalCashDeliveryView& view) {
    return awaitBounded(controller->beginCashDelivery(view, generation()));
  }
  std::optional<OriginalCashDeliveryView> confirm(const OriginalCashDeliveryView& view) {
    return awaitBounded(controller->confirmCashDelivery(view, generation()));
  }
  // The delivery row as the journal stored it: state, revision and attempt key.
  QString row() {
    return journal.f.world().text(QStringLiteral(
        "SELECT group_concat(state || ' ' || revision || ' ' || coalesce(active_attempt_key, "
        "'none'), '|') FROM pos_cash_delivery_actions"));
  }
  // The service's final receipt of the tip refund, stored as its upload leaves it; its sale and
  // shift accepted first, as the refund's upload needs them.
  void refundAccepted() {
    BusinessJournalFixture& f = journal.f;
    Json binding = BusinessJournalFixture::saleBinding();
    binding["restaurant_id"] = session.restaurantId;
    binding["terminal_id"] = session.terminalId;
    f.acceptSale(binding);
    f.importShift(f.row(QStringLiteral("op-open-S-1")), session.restaurantId, session.terminalId);
    LocalBusinessRepository frame = f.business();
    const OriginalCashRefundSyncCommand command =
        awaitBounded(frame.cashRefundSynchronization().cashRefundCommand(
            f.scope(), f.row(key), session.restaurantId, session.terminalId,
            QStringLiteral("1.0.0")));
    f.capture(key, command.canonicalJson());
    const Json answer = originalCashRefundAnswer(f, command, key);
    f.storeReceipt(key, OfflineOriginalCashRefundReceipt::fromResponse(answer).canonicalJson(),
                   QStringLiteral("ingested"));
  }
  // The refund as the card's row of the shown order holds it.
  std::optional<OriginalBusinessRefundView> refundRow() const {
    return controller->cashRefundView(key);
  }

  QString key;
};

}  // namespace pos::test
