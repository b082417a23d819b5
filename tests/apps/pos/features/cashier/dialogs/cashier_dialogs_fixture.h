// A signed-in cashier against the service double with a shown window over which the order
// dialogs open; buttons are found and pressed by their element keys.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "tests/apps/pos/features/cashier/application/cashier_double_fixture.h"

namespace pos::cashier_test {

// Gives dialog tests a visible host window and finders that look up widgets by object name among
// that window's descendants. Tests open a dialog over the host, press its buttons through
// waitShown, and hand it the callbacks from services, which record snack texts and unauthorised
// scopes in lists a test can read. Those callbacks capture this fixture, so a dialog holding them
// must not outlive it.
class CashierDialogsTest : public CashierDoubleTest {
 protected:
  void SetUp() override {
    CashierDoubleTest::SetUp();
    PosI18nScope::install(&host, u"en");
    host.resize(1024, 768);
    // Qt reports a child of a hidden window as not visible, so shown would miss anything embedded
    // in a host that was never shown.
    host.show();
  }

  // The shown widget of that name over the window, if any.
  template <class T = QWidget>
  T* shown(const QString& name) {
    for (T* widget : host.findChildren<T*>(name))
      if (widget->isVisible()) return widget;
    return nullptr;
  }
  template <class T = QWidget>
  T* waitShown(const QString& name) {
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a timeout the
    // caller gets null and must check it.
    EXPECT_TRUE(waitFor([&] { return shown<T>(name) != nullptr; })) << name.toStdString();
    return shown<T>(name);
  }
  bool gone(const QString& name) {
    return waitFor([&] { return shown(name) == nullptr; });
  }
  void press(const QString& name) {
    auto* button = waitShown<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    button->click();
  }
  QString labelText(const QString& name) {
    auto* label = shown<QLabel>(name);
    // A missing label and an empty one both give an empty string.
    return label ? label->text() : QString();
  }

  // The session again, its staff member holding `permissions`.
  void signInWith(const char* permissionsJson) {
    session.reset();
    await(home.prefs->setString(pos_session_keys::pref("staff_permissions"),
                                QString::fromLatin1(permissionsJson)));
    session = std::make_unique<PosSessionController>(home.options());
    session->build();
    ASSERT_TRUE(test::SessionHome::settle(*session));
  }

  // Ready, in English.
  CashierController& englishCashier() {
    CashierController& c = readyCashier();
    c.publish(c.state().copyWith(
        {.tableName = posT("en", "ticket.no_table"), .langCode = QStringLiteral("en")}));
    return c;
  }

  OpenOrdersDialogServices services() {
    OpenOrdersDialogServices out;
    out.cashier = cashier.get();
    // Reads the flag and the session at each call, so noRepository and signInWith also affect
    // services handed out earlier.
    out.orders = [this]() -> std::shared_ptr<OrdersRepository> {
      return noRepository ? nullptr : posOrdersRepositoryFor(session->apiClient());
    };
    out.handleUnauthorized = [this](const std::optional<QString>& scope) {
      unauthorized.append(scope.value_or(QString()));
      session->handleUnauthorized(scope);
    };
    out.sessionCurrency = [] { return QStringLiteral("EUR"); };
    out.showSnackBar = [this](QWidget*, PosSnackBarMessage message) {
      snacks.append(message.text);
    };
    return out;
  }

  QWidget host;
  QStringList snacks;
  QStringList unauthorized;
  bool noRepository = false;
};

}  // namespace pos::cashier_test
