// The printers pane over a real preferences file in a 1280 x 720 window, with the platform's
// printer discovery over the engine's messenger (the host's channel when a test installs it).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "apps/pos/features/appearance/presentation/appearance_dialog.h"
#include "apps/pos/features/appearance/presentation/printer_profile_form.h"
#include "apps/pos/features/appearance/presentation/printing_settings_pane.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "apps/pos/shared/theme/pos_theme.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"

namespace pos::test {

using Profile = NetworkESCPOSPrinterProfile;

inline Profile storedPrinter(const char* id, const char* name, POSPrinterPurpose purpose,
                             const char* host, bool enabled, bool isDefault) {
  return printerProfile(id, name, purpose, host, 9100, enabled, isDefault);
}

inline QCoro::Task<> finishedTask() { co_return; }

// Lets queued work and deferred deletes run, so that rebuilt cards are the ones found.
inline void flushEvents() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

// Find the widget after a flush: a flush deletes the cards a rebuild replaced.
inline void press(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  flushEvents();
}

struct PrintersPaneHost {
  PrintersPaneHost() { home.pair(kBase, 7, 3); }

  void store(QList<Profile> profiles) { home.save(settingsOf(std::move(profiles))); }

  // Opens the pane and waits for its settings and the spooler list; its preferences are the
  // home's unless the environment names others.
  NetworkPrinterConfigCard* open(PrintingSettingsEnvironment environment = {}) {
    if (!environment.preferences) environment.preferences = home.prefs;
    if (!environment.discovery) environment.discovery = io.discovery;
    window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    applyPOSTheme(window.get(), buildPOSTheme(QStringLiteral("classic_blue")));
    auto* column = new QVBoxLayout(window.get());
    pane = new PrintingSettingsPane(std::move(environment), window.get());
    column->addWidget(pane);
    window->show();
    NetworkPrinterConfigCard* card = pane->printerCard();
    settle(card);
    return card;
  }

  // The settings dialog on the Printing tab over a 1280 x 720 window, the pane loaded; `pane`
  // is the dialog's.
  AppearanceDialog* openInDialog(PrintingSettingsEnvironment environment = {}) {
    if (!environment.preferences) environment.preferences = home.prefs;
    if (!environment.discovery) environment.discovery = io.discovery;
    dialogWindow = std::make_unique<QWidget>();
    dialogWindow->resize(1280, 720);
    applyPOSTheme(dialogWindow.get(), buildPOSTheme(QStringLiteral("classic_blue")));
    dialogWindow->show();
    AppearanceDialogEnvironment settings;
    settings.preferences = environment.preferences;
    settings.printingPane = [environment](QWidget* parent) -> QWidget* {
      return new PrintingSettingsPane(environment, parent);
    };
    AppearanceDialog* dialog = showAppearanceDialog(dialogWindow.get(), settings, true);
    [[maybe_unused]] const bool shown = QTest::qWaitForWindowExposed(dialog);
    pane = dialog->findChild<PrintingSettingsPane*>();
    settle(pane->printerCard());
    return dialog;
  }

  static void settle(NetworkPrinterConfigCard* card) {
    EXPECT_TRUE(pos::test::waitUntil(
        [card] {
          return !card->loading() && !card->bindingIssuesLoading() &&
                 !card->systemPrinters().loading;
        },
        10000));
    flushEvents();
  }

  PrinterProfileForm* form(int index) const { return pane->printerCard()->forms().value(index); }
  PrinterProfileCard* cardAt(int index) const { return pane->printerCard()->cardOf(form(index)); }
  template <typename T>
  T* in(int index, const char* name) const {
    return cardAt(index)->findChild<T*>(QString::fromLatin1(name));
  }
  // Types into a field of a card as hardware keys do; an empty text clears it.
  void type(int index, const char* field, const QString& text) {
    auto* input = in<PosVirtualInputField>(index, field);
    QTest::keyClick(input, Qt::Key_Delete);
    if (!text.isEmpty()) QTest::keyClicks(input, text);
    flushEvents();
  }

  PrinterHome home;
  BinaryMessenger messenger;
  POSPrinterIo io = posMakePrinterIo(&messenger);
  std::unique_ptr<QWidget> window;
  std::unique_ptr<QWidget> dialogWindow;
  PrintingSettingsPane* pane = nullptr;
};

}  // namespace pos::test
