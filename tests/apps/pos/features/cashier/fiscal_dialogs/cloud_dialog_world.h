// What the cloud fiscal dialog tests share: a shown 1280x720 window (or 1920x1080), the widgets
// found by name as a person sees them, taps, the invoice recipient typed into the real recipient
// dialog, a confirmation answered, and screenshots that must show no scroll bar or a button
// outside the window.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "tests/apps/pos/features/cashier/fiscal_dialogs/dialog_host.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/dialog_screenshot.h"

namespace pos::test {

// The recipient of the tests: Spanish, every field filled as long as a real one gets.
struct CloudDialogRecipient {
  QString name = QStringLiteral("Restauración y Eventos García Fernández de la Torre S.L.");
  QString identifier = QStringLiteral("B12345674");
  QString email = QStringLiteral("facturacion.eventos@garcia-fernandez.example.es");
  QString address = QStringLiteral("Calle de Alcalá 123, 4º izquierda, puerta B");
  QString city = QStringLiteral("Madrid");
  QString country = QStringLiteral("ES");
  QString postal = QStringLiteral("28009");
};

struct CloudDialogWindow : DialogHost {
  explicit CloudDialogWindow(QSize size = {1280, 720}) : DialogHost(size) {}

  // The confirmation named `name`: its message, then its answer.
  QString answer(const QString& name, bool yes) {
    EXPECT_TRUE(
        pos::test::waitUntil([&] { return shows(name + QStringLiteral("-confirm")); }, 20000))
        << name.toStdString();
    // Only its buttons answer it: a tap outside leaves it open.
    if (QWidget* question = host.findChild<QWidget*>(name)) {
      QTest::mouseClick(question, Qt::LeftButton, {}, QPoint(4, 4));
      QApplication::processEvents();
    }
    EXPECT_TRUE(shows(name + QStringLiteral("-confirm"))) << name.toStdString();
    const QString message = label(name + QStringLiteral("-message"));
    press(name + (yes ? QStringLiteral("-confirm") : QStringLiteral("-cancel")));
    EXPECT_TRUE(pos::test::waitUntil([&] { return !shows(name + QStringLiteral("-confirm")); }));
    return message;
  }
  FiscalRecipientDialog* recipientDialog() {
    EXPECT_TRUE(pos::test::waitUntil(
        [&] { return host.findChild<FiscalRecipientDialog*>() != nullptr; }, 20000));
    return host.findChild<FiscalRecipientDialog*>();
  }
  // Types a named recipient into the open recipient dialog and confirms it.
  void enterRecipient(const CloudDialogRecipient& r = {}) {
    FiscalRecipientDialog* dialog = recipientDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->setNamedInvoice(true);
    dialog->chooseIdentifierType(QStringLiteral("cif"));
    const auto type = [&](const char* field, const QString& text) {
      PosTextEditingController* controller = dialog->field(QString::fromLatin1(field));
      ASSERT_NE(controller, nullptr) << field;
      controller->setText(text);
    };
    type("name", r.name);
    type("identifier", r.identifier);
    type("email", r.email);
    type("address", r.address);
    type("fiscal_spain.city", r.city);
    type("fiscal_spain.address_country", r.country);
    type("fiscal_spain.postal", r.postal);
    dialog->confirm();
    EXPECT_TRUE(pos::test::waitUntil([&] {
      return host.findChild<FiscalRecipientDialog*>() == nullptr;
    })) << dialog->errorText().toStdString();
  }
  // The window with `dialog` over it, saved under the screenshot folder; no scroll bar may show.
  void shoot(QWidget* dialog, const QString& file) {
    QApplication::processEvents();
    QTest::qWait(50);
    ASSERT_NE(dialog, nullptr) << file.toStdString();
    for (QScrollBar* bar : dialog->findChildren<QScrollBar*>())
      EXPECT_FALSE(bar->isVisible()) << file.toStdString();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (!button->isVisible()) continue;
      const QRect box(button->mapTo(&host, QPoint(0, 0)), button->size());
      EXPECT_TRUE(host.rect().contains(box))
          << file.toStdString() << " " << button->objectName().toStdString();
    }
    const QDir dir(QStringLiteral(POS_SCREENSHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    EXPECT_TRUE(renderWithDialog(host, dialog).save(dir.filePath(file))) << file.toStdString();
  }
};

}  // namespace pos::test
