/*
 * Runs one print request per press for the guest check of a bill. press() checks the options,
 * locks the button and starts pressSteps() as a detached coroutine, which awaits the repository
 * and turns the result into a notice or a sign-out. The coroutine holds copies of the options and
 * a guarded pointer to the button, so it can outlive the button. printing_ and the enabled state
 * change together, and the coroutine unlocks the button on each path where it still exists.
 */
#include "apps/pos/features/checkout/presentation/guest_check_print_button.h"

#include <QPointer>

#include "apps/pos/features/checkout/application/guest_check_print_service.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"

namespace pos {
namespace {

// A free function cannot reach printing_, so press() passes in setPrinting, a lambda with access
// to the private members. The parameters are taken by value because references would dangle once
// press() returns.
QCoro::Task<> pressSteps(QPointer<GuestCheckPrintButton> button,
                         std::shared_ptr<CheckoutRepository> repository, qint64 billId,
                         GuestCheckPrintButtonOptions options,
                         std::function<void(GuestCheckPrintButton*, bool)> setPrinting) {
  auto printing = repository->printGuestCheck(billId);
  std::optional<CheckoutResult<qint64>> result;
  try {
    result = co_await std::move(printing);
  } catch (...) {
    // Unlock before rethrowing, or a failed request would leave the button disabled for good.
    if (button) setPrinting(button.data(), false);
    throw;
  }
  // With the button gone, no notice is shown and no callback runs.
  if (!button) co_return;
  const QString& lang = options.langCode;
  if (result->isSuccess()) {
    // A positive value means a new print was queued, so 3 gives "print_queued" and 0 gives
    // "already_queued".
    if (options.notice)
      options.notice(posT(
          lang, result->value() > 0 ? "guest_check.print_queued" : "guest_check.already_queued"));
  } else if (result->failure()->kind() == CheckoutFailureKind::unauthenticated) {
    if (options.handleUnauthorized) options.handleUnauthorized(result->failure()->sessionScope());
    setPrinting(button.data(), false);
    // The last step, as closing the screen may take the button with it.
    if (options.closeScreen) options.closeScreen();
    co_return;
  } else if (options.notice) {
    options.notice(guestCheckFailureText(lang, *result->failure()));
  }
  // Checked again because the notice callback may have destroyed the button.
  if (button) setPrinting(button.data(), false);
}

}  // namespace

GuestCheckPrintButton::GuestCheckPrintButton(GuestCheckPrintButtonOptions options, QWidget* parent)
    : PosButton(Look::outlined, posT(options.langCode, "guest_check.print"), parent),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("settlement-print-guest-check"));
  setPosIcon(PosIcon::receipt);
  connect(this, &QAbstractButton::clicked, this, &GuestCheckPrintButton::press);
}

void GuestCheckPrintButton::press() {
  // press() is public, so a disabled button alone would not stop a second call; printing_ does.
  if (printing_ || options_.billId <= 0 || !options_.repository) return;
  auto repository = options_.repository();
  if (!repository) return;
  printing_ = true;
  setEnabled(false);
  setPosIcon(PosIcon::hourglassTop);
  cashierStartDetached(
      pressSteps(QPointer<GuestCheckPrintButton>(this), repository, options_.billId, options_,
                 [](GuestCheckPrintButton* button, bool on) {
                   button->printing_ = on;
                   button->setEnabled(!on);
                   button->setPosIcon(on ? PosIcon::hourglassTop : PosIcon::receipt);
                 }));
}

}  // namespace pos

#include "moc_guest_check_print_button.cpp"
