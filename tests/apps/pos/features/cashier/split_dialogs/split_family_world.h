// A split dialog over the real checkout repository and journals against the service double,
// with bills whose items a guest ordered by QR or a waiter entered.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/data/bill_merge_command_journal.h"
#include "apps/pos/features/cashier/presentation/cashier_settlement_ticket.h"
#include "apps/pos/features/cashier/presentation/dialogs/real_split_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "tests/apps/pos/features/checkout/application/settlement_rig.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

// One bill item; a positive `guest` makes it a QR guest's, else a waiter's.
struct SplitItem {
  // The trailing arguments default to a waiter's item, so {1111, "Soup", "3.000", 900} is enough
  // for one.
  SplitItem(qint64 id, QString name, QString quantity, qint64 amountMinor, qint64 guest = 0,
            QString guestName = {}, QString status = {})
      : id(id),
        name(std::move(name)),
        quantity(std::move(quantity)),
        amountMinor(amountMinor),
        guest(guest),
        guestName(std::move(guestName)),
        status(std::move(status)) {}
  qint64 id;
  QString name;
  QString quantity;  // as the service writes it, "3.000"
  // The amount of the whole line, not of one unit: the bill total adds it without multiplying by
  // the quantity.
  qint64 amountMinor;
  qint64 guest;
  QString guestName;
  // Written only for a guest's item, and only when not empty.
  QString status;
};

// Builds the item as the bill carries it. The guest fields are left out entirely for a waiter's
// item, not written as null or zero.
inline nlohmann::ordered_json splitItemJson(const SplitItem& item) {
  nlohmann::ordered_json out{{"id", item.id},
                             {"name_snapshot", item.name.toStdString()},
                             {"quantity", item.quantity.toStdString()},
                             {"amount_minor", item.amountMinor}};
  if (item.guest > 0) {
    out["ordered_by_actor_type"] = "guest_identity";
    // Keeps the participant id apart from the guest identity id: guest 7 becomes participant 507,
    // so code that mixes the two up finds no match.
    out["ordered_by_participant_id"] = item.guest + 500;
    out["ordered_by_guest_identity_id"] = item.guest;
    out["ordered_by_name"] = item.guestName.toStdString();
    if (!item.status.isEmpty()) out["participant_status"] = item.status.toStdString();
  } else {
    out["ordered_by_actor_type"] = "staff";
  }
  return out;
}

// Puts an order (dine-in with a table party when `party` > 0) and its one open bill.
inline void putSplitOrder(PosServiceDouble& service, qint64 orderId, qint64 billId,
                          const QList<SplitItem>& items, qint64 party = 9) {
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  // The bill and the order get this same sum, for example 900 + 600 = 1500, so the two agree.
  qint64 total = 0;
  for (const SplitItem& item : items) {
    lines.push_back(splitItemJson(item));
    total += item.amountMinor;
  }
  // A fresh bill: open, unsplit, nothing paid and no parent. The total is derived from the items,
  // so callers cannot pass one that contradicts them.
  const nlohmann::ordered_json bill{{"id", billId},
                                    {"bill_no", "B-" + std::to_string(billId)},
                                    {"currency", "EUR"},
                                    {"status", "open"},
                                    {"split_mode", "none"},
                                    {"order_ids", {orderId}},
                                    {"total_minor", total},
                                    {"paid_minor", 0},
                                    {"parent_bill_id", 0},
                                    {"items", lines},
                                    {"payers", nlohmann::ordered_json::array()},
                                    {"adjustments", nlohmann::ordered_json::array()}};
  service.putBill(QByteArray::fromStdString(bill.dump()));
  // Starts with a comma because the fragment continues the members of the order's JSON object.
  const QString extra =
      QStringLiteral(R"(,"settlement_bills":[{"id":%1,"status":"open"}])").arg(billId);
  // The temporary byte array lives until the end of this statement, so its pointer stays valid for
  // the whole call.
  service.putOrder(settlementOrderJson(orderId, total, party, extra.toUtf8().constData()));
}

// The lookup and the dialog's own merges share one journal, so a command the dialog writes is the
// one a later lookup finds. Both hold the shared pointer and keep the journal alive.
inline RealSplitDialogServices splitServices(SettlementRig& rig,
                                             std::shared_ptr<BillMergeCommandJournal> merges) {
  RealSplitDialogServices out;
  out.settlement.controller = rig.options();
  out.settlement.cashierWhenAbsent =
      settlementTicketOf(CashierState::initial(QStringLiteral("en")));
  out.pendingMerge = [merges](qint64 orderId, QString scope, QList<qint64> targets) {
    return merges->findUnresolved(orderId, std::move(scope), std::move(targets));
  };
  out.merges = merges;
  return out;
}

// Opens the dialog over `host` and waits until preparation has ended.
inline RealSplitDialog* openSplit(QWidget& host, RealSplitDialogServices services, qint64 orderId,
                                  std::optional<QCoro::Task<>>& running) {
  // A test may open a second dialog over the same host while the first is still its child.
  // Comparing with the earlier list picks out the new one.
  const QList<RealSplitDialog*> before = host.findChildren<RealSplitDialog*>();
  // The caller owns the task; opening again with the same variable replaces the earlier one.
  running.emplace(showRealSplitDialog(&host, std::move(services), orderId));
  RealSplitDialog* dialog = nullptr;
  for (RealSplitDialog* found : host.findChildren<RealSplitDialog*>())
    if (!before.contains(found)) dialog = found;
  // Null means that the call created no dialog under the host. A timeout of the wait below is not
  // reported, so the phase may still be preparing after 5 seconds.
  if (!dialog) return nullptr;
  (void)pos::test::waitUntil(
      [dialog] { return dialog->state().phase != RealSplitPhase::preparing; }, 5000);
  return dialog;
}

// The button of the view on screen (replaced views are hidden before they go).
inline QAbstractButton* shownButton(QWidget* dialog, const QString& name) {
  // Polls for up to a second and returns null if nothing visible turns up. While views are
  // swapped, two buttons can share the name, and the visibility check skips the hidden one.
  QAbstractButton* out = nullptr;
  (void)pos::test::waitUntil(
      [&] {
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>(name))
          if (button->isVisible()) out = button;
        return out != nullptr;
      },
      1000);
  return out;
}

}  // namespace pos::test
