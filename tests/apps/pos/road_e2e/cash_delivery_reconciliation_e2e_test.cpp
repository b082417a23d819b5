// The supervisor's cash delivery reconciliation over history the terminal made itself: a cashier
// of the double, registered in her chosen language, sells in cash in the local workspace, refunds
// the sale and starts handing the cash back but never confirms it; a supervisor, another
// employee signed in after her, finds the delivery pending, reviews it, obtains the dedicated
// authorization, attests and confirms it with a reason, and finds it among the reconciled records
// awaiting the refund's sync and the archive; the refund's upload from there waits for the sale's
// own acceptance, which this terminal never uploads, and so do the archive and its restore.
// Every step at 1280×720 and 1920×1080, in English and in Traditional Chinese; the dialog's card
// lies inside the window and each control tapped is wheeled into it first.
#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"

namespace pos::road {
namespace {

struct Reconciliation {
  QSize size;
  const char* language;  // as the language list shows it
  const char* tag;       // in the shots' names
};

std::string reconciliationName(const ::testing::TestParamInfo<Reconciliation>& info) {
  std::string tag = info.param.tag;
  std::erase(tag, '-');
  return fiscalTerminalSizeName({info.param.size, info.index}) + "_" + tag;
}

class CashDeliveryReconciliation : public FiscalTerminalSteps,
                                   public ::testing::WithParamInterface<Reconciliation> {
 protected:
  QSize screenSize() const override { return GetParam().size; }
  QString tag() const { return QString::fromLatin1(GetParam().tag); }
  QString languageCode() const { return tag(); }

  // The opening words of the refund upload's wait on the sale's own evidence.
  QString missingEvidenceText() const {
    return tag() == QLatin1String("en") ? QStringLiteral("The original payment, invoice or shift")
                                        : QStringLiteral("原始付款、發票或班次");
  }

  // A button of the dialog wheeled until it shows whole, clear of the edges of the scrolled
  // content (a control's rectangle is the part its parents leave visible), or as far as the
  // content scrolls; and whether it is enabled.
  void expectOffered(TerminalScreen& screen, const QString& name, bool enabled) {
    const ControlQuery content{"pos-modal-content", "supervisor-cash-delivery-dialog"};
    std::optional<ScreenControl> button;
    QRect before;
    for (int attempt = 0; attempt < 20; ++attempt) {
      button = scrolledInto(screen, {name, "supervisor-cash-delivery-dialog"}, kReconciliationCard,
                            false);
      const auto view = screen.await(content);
      ASSERT_TRUE(button && view) << name.toStdString() << "\n"
                                  << screen.reportText().toStdString();
      const QRect inner = view->rect.adjusted(0, 2, 0, -2);
      if (inner.contains(button->rect) || button->rect == before) break;
      before = button->rect;
      wheel(view->rect.center(), button->rect.bottom() >= inner.bottom() ? 1 : -1);
    }
    EXPECT_EQ(button->enabled, enabled) << name.toStdString();
  }

  void step(TerminalScreen& screen, const QString& name) {
    QTest::qWait(500);  // laid out before it is grabbed
    shoot(screen, name);
  }
};

TEST_P(CashDeliveryReconciliation, ASupervisorReconcilesACashiersUnconfirmedDelivery) {
  makeTheCashierSellInTheWorkspace();
  ASSERT_NO_FATAL_FAILURE(grantTheLocalSale());
  auto terminal = startTerminal();
  ASSERT_TRUE(terminal);
  TerminalScreen& screen = *terminal;
  // The cashier chooses the language; the installation's grant, hers, is authorised for the
  // takeaway menu she sells from.
  ASSERT_NO_FATAL_FAILURE(pairAndSignInAsCashier(screen, QString::fromUtf8(GetParam().language)));
  ASSERT_NO_FATAL_FAILURE(chooseTakeaway(screen));
  ASSERT_NO_FATAL_FAILURE(registerThroughFiscalSetup(screen, setupConfirmedText(languageCode())));

  // Her sale, its refund and a hand-over she starts and leaves unconfirmed.
  ASSERT_NO_FATAL_FAILURE(openLocalWorkspace(screen));
  ASSERT_NO_FATAL_FAILURE(openLocalShift(screen, "50"));
  const QString orderNo = sellInCash(screen);
  ASSERT_FALSE(orderNo.isEmpty());
  ASSERT_NO_FATAL_FAILURE(refundAndStartHandingBack(screen, orderNo));
  step(screen, "01-cashier-left-the-delivery");
  ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
  ASSERT_NO_FATAL_FAILURE(signOut(screen));

  // The supervisor, another employee.
  makeTheManagerASupervisor();
  service_.confirmCashRecoveryAtServiceTime(true);
  ASSERT_NO_FATAL_FAILURE(
      signInAs(screen, PosServiceDouble::kManagerStaffNo, PosServiceDouble::kManagerPin));
  ASSERT_NO_FATAL_FAILURE(showProfile(screen));
  AWAIT(screen, "profile-toolbar-cash-recovery");
  step(screen, "02-profile-entry");
  ASSERT_NO_FATAL_FAILURE(openCashDeliveryRecovery(screen));
  // The cashier's refund, pending: her staff number and its amount.
  const auto pending = screen.await(
      {"supervisor-recovery-source-title-*", "supervisor-cash-delivery-dialog"}, 30000);
  ASSERT_TRUE(pending) << screen.reportText().toStdString();
  const QString key = pending->name.mid(QStringLiteral("supervisor-recovery-source-title-").size());
  AWAIT(screen, "supervisor-recovery-source-line-" + key, "supervisor-cash-delivery-dialog",
        PosServiceDouble::kStaffNo);
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "03-pending");

  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-source-" + key));
  AWAIT(screen, "supervisor-recovery-refund", "supervisor-cash-delivery-dialog");
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "04-selected");

  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-authorize"));
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return service_.actedCount("/v2/pos/cash-delivery-recovery-authorizations") == 1; },
      30000))
      << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-recovery-reason", {}, true));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "05-authorized");

  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-reason"));
  ASSERT_TRUE(screen.type("Counted back at the till"));
  ASSERT_NO_FATAL_FAILURE(
      seeInReconciliation(screen, "supervisor-recovery-reason", "Counted back at the till"));
  // A tap while the dialog redraws is lost: ticked until the confirmation is offered.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // On its box: a check box takes no tap beside its text.
    const auto box =
        scrolledInto(screen, {"supervisor-recovery-attestation", "supervisor-cash-delivery-dialog"},
                     kReconciliationCard);
    ASSERT_TRUE(box) << screen.reportText().toStdString();
    ASSERT_TRUE(screen.clickAt(QPoint(box->rect.left() + 10, box->rect.center().y())));
    QTest::qWait(500);
    const auto confirm =
        scrolledInto(screen, {"supervisor-recovery-confirm", "supervisor-cash-delivery-dialog"},
                     kReconciliationCard, false);
    ASSERT_TRUE(confirm) << screen.reportText().toStdString();
    if (confirm->enabled) break;
  }
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-recovery-confirm", {}, true));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "06-attested");
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-recovery-confirm"));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-source-" + key));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "07-archive-pending");

  // The reconciled record offers the refund's upload; the archive waits for its receipt.
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-archive-source-" + key));
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-refund-sync", {}, true));
  ASSERT_NO_FATAL_FAILURE(expectOffered(screen, "supervisor-archive-upload", false));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "08-refund-sync-offered");

  // The carrier runs from the dialog, but the sale it refunds was never accepted by the service
  // (this terminal uploads no cash sale): it stops before the batch and the dialog says which
  // evidence is missing, the refund and its delivery kept.
  ASSERT_NO_FATAL_FAILURE(tapInReconciliation(screen, "supervisor-refund-sync"));
  ASSERT_NO_FATAL_FAILURE(
      seeInReconciliation(screen, "supervisor-refund-sync-issue", missingEvidenceText()));
  EXPECT_TRUE(service_.requestsTo("/v2/pos/offline-sync-batches").isEmpty())
      << requestLog().toStdString();
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-recovery-refund"));
  ASSERT_NO_FATAL_FAILURE(expectOffered(screen, "supervisor-archive-upload", false));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "09-refund-sync-waits-for-the-sale");

  // The record's archive restore is listed, and waits for the refund's booking as well.
  ASSERT_NO_FATAL_FAILURE(seeInReconciliation(screen, "supervisor-archive-history"));
  ASSERT_NO_FATAL_FAILURE(expectOffered(screen, "supervisor-archive-restore", false));
  ASSERT_NO_FATAL_FAILURE(expectReconciliationInWindow(screen));
  step(screen, "10-restore-waits-for-the-refund");
}

INSTANTIATE_TEST_SUITE_P(Screens, CashDeliveryReconciliation,
                         ::testing::Values(Reconciliation{{1280, 720}, "English", "en"},
                                           Reconciliation{{1920, 1080}, "English", "en"},
                                           Reconciliation{{1280, 720}, "繁體中文", "zh-TW"},
                                           Reconciliation{{1920, 1080}, "繁體中文", "zh-TW"}),
                         reconciliationName);

}  // namespace
}  // namespace pos::road
