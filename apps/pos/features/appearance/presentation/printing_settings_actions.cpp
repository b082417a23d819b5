/*
 * Turns the session's services into the callbacks that the printers pane calls for saving, test
 * prints, taking over a printer and the two search dialogs. The save, test and take-over callbacks
 * share one const copy of the sources, and a callback is set only if its source is there. These
 * actions run as coroutines on a card that may be destroyed meanwhile: they read what they need
 * from it first, await the work and check the card again before they show a result.
 */
#include "apps/pos/features/appearance/presentation/printing_settings_actions.h"

#include <algorithm>

#include "apps/pos/features/appearance/application/pos_printer_operation_text.h"
#include "apps/pos/features/appearance/application/pos_printer_test_prints.h"
#include "apps/pos/features/appearance/presentation/printer_profile_form.h"
#include "apps/pos/features/appearance/presentation/printer_takeover_dialog.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"

namespace pos {

namespace {

using Card = PrintingSettingsEnvironment::Card;
using ActionSources = std::shared_ptr<const PrintingSettingsSources>;
using Profile = NetworkESCPOSPrinterProfile;

// The text goes to the card's status box and to the dialog's message. The message needs an
// AppearanceDialog among the card's parents; without one only the box shows it.
void reportOnCard(const Card& card, const QString& text, bool isError, quint32 snackColour) {
  card->setStatus(text, isError);
  showPrintingSettingsSnack(card, text, snackColour);
}

// Whether a run ends here: the card went (nothing is shown), or its failure is shown.
bool runEnded(const Card& card, const QString& lang, std::exception_ptr failure,
              const Profile* profile = nullptr) {
  // The card is checked before the failure, since reporting dereferences it; a failure that
  // arrives after the card went is dropped.
  if (!card) return true;
  if (!failure) return false;
  reportOnCard(card, posPrinterOperationErrorMessage(lang, failure, profile), true,
               kPosPrinterFailureColor);
  return true;
}

// Every test print stores the forms first, as a save would, without the service.
QCoro::Task<NetworkESCPOSPrinterSettings> storeFormsLocally(ActionSources s, Card card) {
  // The card must be alive on entry. Scope and profiles are read before the wait, so edits made
  // during the store are not in it, and the card is not touched afterwards.
  auto storing = posSavePrinterFormsLocally(s->preferences, card->scope(), card->formProfiles());
  NetworkESCPOSPrinterSettings stored = co_await storing;
  if (s->settingsStored) s->settingsStored();
  co_return stored;
}

QCoro::Task<> savePrinters(ActionSources s, Card card) {
  if (!card) co_return;
  // Built fresh from the forms, not from what is stored: a field not set here goes to the service
  // with its default value.
  NetworkESCPOSPrinterSettings settings;
  settings.profiles = posPrinterProfilesForSave(card->formProfiles());
  settings.timeoutMs = 8000;
  settings.scope = card->scope();
  settings.unassignedLegacy = false;
  std::optional<POSPrinterBindingSaveResult> result;
  std::exception_ptr failure;
  try {
    // The pane refuses before this without a scope; checked again all the same.
    if (!settings.scope)
      throw POSPrinterSettingsPersistenceException(
          QStringLiteral("Reopen printer settings after verifying the restaurant."));
    // Held by name, so the service lives until its save has been awaited.
    const POSPrinterBindingService service = s->bindingService();
    auto saving = service.save(std::move(settings));
    result = co_await saving;
  } catch (...) {
    failure = std::current_exception();
  }
  // Past this line result holds a value: the await either filled it or threw, and a throw ends the
  // run here.
  if (runEnded(card, s->langCode, failure)) co_return;
  if (s->settingsStored) s->settingsStored();
  // The card shows what is stored now, in display order.
  card->replaceProfiles(
      NetworkPrinterConfigCard::initialProfilesForSettings(result->settings, s->langCode));
  const POSPrinterBindingSaveStatusPresentation shown =
      posPrinterBindingSaveStatusMessage(s->langCode, *result);
  reportOnCard(card, shown.message, shown.isError, shown.color);
}

QCoro::Task<> testPrintForm(ActionSources s, Card card, QString formId) {
  if (!card) co_return;
  const auto& forms = card->forms();
  const auto found =
      std::find_if(forms.cbegin(), forms.cend(),
                   [&formId](const PrinterProfileForm* f) { return f->id == formId; });
  // An id that no longer belongs to a form ends the run with nothing stored, printed or shown.
  if (found == forms.cend()) co_return;
  // Copied now, because the form can be deleted during the waits below while the print and the
  // failure text still need the profile.
  const Profile profile = (*found)->toProfile();
  std::exception_ptr failure;
  try {
    // Storing comes first, and if it throws, no page is printed.
    auto storing = storeFormsLocally(s, card);
    co_await storing;
    // The print works through a reference to this adapter, so its owner stays in scope until the
    // print has been awaited.
    const std::unique_ptr<POSPrintAdapter> adapter = s->testPrintAdapter();
    auto printing = posPrintPrinterTestPage(*adapter, profile);
    co_await printing;
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed meanwhile: the ticket may still print, nothing is shown.
  if (runEnded(card, s->langCode, failure, &profile)) co_return;
  card->setStatus(posTestTicketSentStatus(s->langCode));
  showPrintingSettingsSnack(card, posTestTicketSentSnack(s->langCode), 0);
}

QCoro::Task<> testPrintRoutes(ActionSources s, Card card) {
  if (!card) co_return;
  QStringList sent;
  std::exception_ptr failure;
  try {
    auto storing = storeFormsLocally(s, card);
    // The routes are tested with the settings the store gave back, not with the live forms, which
    // can change while tickets print.
    const NetworkESCPOSPrinterSettings stored = co_await storing;
    const std::unique_ptr<POSPrintAdapter> adapter = s->testPrintAdapter();
    auto printing = posPrintRouteTests(*adapter, stored, s->langCode);
    sent = co_await printing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (runEnded(card, s->langCode, failure)) co_return;
  reportOnCard(card, posRouteTestsSentText(s->langCode, sent), false, 0);
}

QCoro::Task<> takeOverPrinter(ActionSources s, Card card, POSPrinterBindingIssue issue) {
  if (!card) co_return;
  // The pane clears the row's spinner once the issues are read again.
  const std::function<void(qint64)> busy = [card](qint64 printerId) {
    // runPrinterTakeOver calls this with the printer's id and later with 0. The 0 is ignored, so
    // the row stays marked until NetworkPrinterConfigCard::takeOverPrinter resets it at the end.
    if (card && printerId != 0) card->setTakingOverPrinterId(printerId);
  };
  const POSPrinterBindingService service = s->bindingService();
  auto moving = runPrinterTakeOver(card.data(), service, issue, s->langCode, busy);
  const PrinterTakeOverOutcome outcome = co_await moving;
  if (!card || !outcome.confirmed) co_return;
  // A failed move carries no settings: the forms stay as they are and only the error text is shown
  // below.
  if (outcome.settings) {
    if (s->settingsStored) s->settingsStored();
    card->replaceProfiles(
        NetworkPrinterConfigCard::initialProfilesForSettings(*outcome.settings, s->langCode));
    // The list of issues is read again after the move. A failed read keeps the old list, and the
    // move's own status is still shown.
    auto reading = card->loadBindingIssues();
    co_await reading;
    if (!card) co_return;
  }
  card->setStatus(outcome.status, outcome.isError);
}

QCoro::Task<QList<DiscoveredESCPOSPrinter>> discoverWith(
    std::shared_ptr<PrinterDiscoveryService> service, QList<PrinterDiscoveryTarget> targets) {
  // A local of the coroutine, so it lives until the search is over; a plain function returning the
  // task could destroy it while the search still runs.
  NetworkESCPOSPrinterDiscovery discovery(std::move(service));
  auto finding = discovery.discover(std::move(targets));
  QList<DiscoveredESCPOSPrinter> found = co_await finding;
  co_return found;
}

QCoro::Task<QList<PairedBluetoothPrinterEndpoint>> pairedWith(
    std::shared_ptr<PrinterDiscoveryService> service) {
  // The service is taken by value, so this coroutine keeps it alive for the whole read.
  auto reading = service->pairedBluetoothPrinters();
  QList<PairedBluetoothPrinterEndpoint> paired = co_await reading;
  co_return paired;
}

}  // namespace

PrintingSettingsEnvironment posPrintingSettingsEnvironment(PrintingSettingsSources sources) {
  PrintingSettingsEnvironment environment;
  environment.langCode = sources.langCode;
  environment.preferences = sources.preferences;
  environment.discovery = sources.discovery;
  // The sources are moved from here on, so the copies above have to come first and later code
  // reads them through s.
  const ActionSources s = std::make_shared<const PrintingSettingsSources>(std::move(sources));
  // Without a binding service these four hooks stay empty: the pane disables its save button,
  // skips the read of issues and offers no take-over.
  if (s->bindingService) {
    environment.save = [s](Card card) { return savePrinters(s, std::move(card)); };
    environment.loadBindingIssues = [s] { return s->bindingService().loadIssues(); };
    environment.takeOver = [s](Card card, POSPrinterBindingIssue issue) {
      return takeOverPrinter(s, std::move(card), std::move(issue));
    };
    // Moving printers needs the right to change the restaurant's printers.
    environment.mayTakeOver = [s] { return s->bindingService().canUpdatePrinterSettings(); };
  }
  if (s->testPrintAdapter) {
    environment.testPrint = [s](Card card, QString formId) {
      return testPrintForm(s, std::move(card), std::move(formId));
    };
    environment.testRouting = [s](Card card) { return testPrintRoutes(s, std::move(card)); };
  }
  // The dialog hooks capture only the language and the discovery service, not the whole of the
  // sources.
  if (const std::shared_ptr<PrinterDiscoveryService> discovery = s->discovery) {
    const QString lang = s->langCode;
    // A callable rather than a running task, because the dialog can repeat its search: each call
    // starts a new one with its own targets.
    const PrinterDiscoveryDialog::Discover discover =
        [discovery](QList<PrinterDiscoveryTarget> targets) {
          return discoverWith(discovery, std::move(targets));
        };
    environment.discoverPrinters = [lang, discover](QWidget* context,
                                                    QList<POSPrinterFormEndpoint> forms) {
      return showPrinterDiscoveryDialog(context, lang, std::move(forms), discover);
    };
    const BluetoothPrinterDialog::PairedPrinters paired = [discovery] {
      return pairedWith(discovery);
    };
    environment.pickBluetoothPrinter = [lang, paired](QWidget* context,
                                                      QList<POSPrinterFormEndpoint> forms) {
      return showBluetoothPrinterDialog(context, lang, std::move(forms),
                                        posT(lang, "printer.bluetooth_pair_first_title"),
                                        posT(lang, "printer.bluetooth_pair_first_body"), paired);
    };
  }
  return environment;
}

}  // namespace pos
