// Pictures of the benefits dialog's three tabs, wide and compact, in English and Simplified
// Chinese, saved under the build folder for a look.
#include <QDir>

#include "apps/pos/features/cashier/application/cashier_benefit_parts.h"
#include "apps/pos/features/cashier/application/cashier_discount_policy_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/benefits/cashier_benefits_dialog.h"
#include "tests/apps/pos/features/cashier/dialogs/cashier_dialogs_fixture.h"

namespace pos::cashier_test {
namespace {

class CashierBenefitsScreenshots : public CashierDialogsTest {};

TEST_F(CashierBenefitsScreenshots, EachTabWideAndCompactInTwoLanguages) {
  benefitFactory = cashierBenefitParts;
  signInWith(R"(["order.gift","order.discount","promotion.redeem"])");
  CashierController& c = englishCashier();
  c.addConfiguredItem(*item(12), {});
  c.addConfiguredItem(*item(15), {});
  // The selected line goes back into the order with 100 minor units off, so the pictures show an
  // order where one line already carries a discount.
  c.replaceLine(c.selectedIndex(), c.state().selectedLine()->copyWith({.discountMinor = 100}));
  CashierDiscountPolicyController policy(session.get());
  QDir().mkpath(QStringLiteral(POS_SCREENSHOT_DIR));
  const char* tabs[] = {"item", "order", "promotion"};
  // The environment holds raw pointers to the cashier and the policy controller, so both have to
  // outlive the dialog returned here. The host is its parent.
  const auto openDialog = [&](const char* lang) {
    CashierBenefitsDialogEnvironment env;
    env.cashier = &c;
    env.policy = &policy;
    env.approval = {session.get(), ManagerApprovalService::sourceFor(session.get()),
                    QString::fromLatin1(lang)};
    auto* dialog = new CashierBenefitsDialog(&host, env);
    dialog->open();
    return dialog;
  };
  // The translator is installed on the host before a dialog is opened under it. The table name
  // sits in the state as finished text, so it is translated and published again for each language.
  for (const char* lang : {"en", "zh-CN"}) {
    PosI18nScope::install(&host, QString::fromLatin1(lang));
    c.publish(c.state().copyWith(
        {.tableName = posT(lang, "ticket.no_table"), .langCode = QString::fromLatin1(lang)}));
    for (const QSize size : {QSize(1280, 800), QSize(800, 600)}) {
      host.resize(size);
      CashierBenefitsDialog* dialog = openDialog(lang);
      // A visible dialog is not enough for a picture: the policy has to be in the controller's
      // state as well.
      ASSERT_TRUE(waitFor([&] { return dialog->isVisible() && policy.state().policy; }));
      for (int tab = 0; tab < 3; ++tab) {
        dialog->showTab(tab);
        // The wait runs the event loop, so layout and paint work caused by the tab change is
        // handled before the grab.
        QTest::qWait(120);
        // Tab 0 at 1280x800 in English gives cashier-benefits-item-wide-en.png; a width of 800 is
        // under 1000 and gives "compact".
        const QString file =
            QStringLiteral(POS_SCREENSHOT_DIR "/cashier-benefits-%1-%2-%3.png")
                .arg(QLatin1String(tabs[tab]),
                     size.width() >= 1000 ? QStringLiteral("wide") : QStringLiteral("compact"),
                     QLatin1String(lang));
        EXPECT_TRUE(dialog->grab().save(file)) << file.toStdString();
      }
      dialog->reject();
      delete dialog;
    }
    // The order tab at 1280x720 with 20 % typed: its preset lit.
    host.resize(1280, 720);
    CashierBenefitsDialog* dialog = openDialog(lang);
    ASSERT_TRUE(waitFor([&] { return dialog->isVisible() && policy.state().policy; }));
    dialog->showTab(1);
    QTest::qWait(60);
    // isVisible() is false for a button whose page is hidden, so checkable buttons on the other
    // tabs are left out.
    QList<QAbstractButton*> segments;
    for (auto* b : dialog->findChildren<QAbstractButton*>())
      if (b->isCheckable() && b->isVisible()) segments.append(b);
    ASSERT_GE(segments.size(), 3);
    segments[1]->click();
    QTest::qWait(60);
    auto* twenty = dialog->findChild<QAbstractButton*>("benefits-order-percentage-20");
    ASSERT_NE(twenty, nullptr);
    twenty->click();
    QTest::qWait(120);
    const QString file =
        QStringLiteral(POS_SCREENSHOT_DIR "/cashier-benefits-order-20-percent-1280x720-%1.png")
            .arg(QLatin1String(lang));
    EXPECT_TRUE(dialog->grab().save(file)) << file.toStdString();
    dialog->reject();
    delete dialog;
  }
}

}  // namespace
}  // namespace pos::cashier_test
