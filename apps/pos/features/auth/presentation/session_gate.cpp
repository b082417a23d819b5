/*
 * Maps the controller's session state to one full-screen page and swaps the page when that choice
 * changes. The controller's changed signal and outside callers both go through refresh(), which
 * picks the screen, has makePage() build it when needed and replaces the old one. page_, screen_
 * and pageLanguage_ describe the page on show and are updated together. The stack holds one page
 * at a time, so a page's own state is lost when it is replaced.
 */
#include "apps/pos/features/auth/presentation/session_gate.h"

#include <QCoroTask>
#include <QGridLayout>
#include <QPointer>
#include <QStackedLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_identity_recovery_page.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"

namespace pos {

namespace {

QWidget* loadingPage() {
  auto* page = new QWidget;
  page->setObjectName("session-gate-loading");
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  // A dark window colour with autoFillBackground makes the page paint its whole area.
  palette.setColor(QPalette::Window, QColor(0x12, 0x12, 0x12));
  page->setPalette(palette);
  auto* layout = new QGridLayout(page);
  auto* indicator = new PosProgressIndicator(page);
  indicator->setObjectName("pos-loading-indicator");
  layout->addWidget(indicator, 0, 0, Qt::AlignCenter);
  return page;
}

// Where a page of a flow that is not part of this build would go: an empty frame.
QWidget* emptySlot(const char* name) {
  auto* page = new QWidget;
  page->setObjectName(QString::fromLatin1(name));
  return page;
}

// Started from a click: nothing may escape it. A failed retry shows the page again.
QCoro::Task<> retryRestore(QPointer<PosSessionController> controller) {
  // The controller may be gone by the time this runs, hence the null check. An exception is
  // dropped here, since no caller awaits the task.
  try {
    if (controller) co_await controller->retrySessionRestore();
  } catch (...) {
  }
}

}  // namespace

SessionGate::SessionGate(PosSessionController* controller, std::function<QString()> language,
                         std::function<void(QString)> setLanguage, PosSessionGatePages pages,
                         QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      language_(std::move(language)),
      setLanguage_(std::move(setLanguage)),
      pages_(std::move(pages)),
      stack_(new QStackedLayout(this)) {
  setObjectName("session-gate");
  stack_->setContentsMargins(0, 0, 0, 0);
  connect(controller_, &PosSessionController::changed, this, &SessionGate::refresh);
  // screen_ starts as none, which no state maps to, so this first call builds a page in every
  // case.
  refresh();
}

void SessionGate::refresh() {
  const PosSessionState& state = controller_->state();
  Screen screen = Screen::loading;
  // A failed restore outranks the phase: even with phase locked the recovery page is shown, not
  // the login.
  if (state.restoreFailed) {
    screen = Screen::recovery;
  } else {
    switch (state.phase) {
      case PosSessionPhase::loading:
        screen = Screen::loading;
        break;
      case PosSessionPhase::unpaired:
        screen = Screen::activation;
        break;
      case PosSessionPhase::locked:
      case PosSessionPhase::selectingRestaurant:
        screen = Screen::login;
        break;
      case PosSessionPhase::authenticated:
      case PosSessionPhase::demo:
        screen = Screen::shell;
        break;
    }
  }
  const QString language = language_ ? language_() : QString();
  const bool languagePage = screen == Screen::activation || screen == Screen::login;
  // Activation and login receive the language when they are built, so a new language means a new
  // page. A change from "en" to "es" rebuilds the login page but leaves the shell as it is.
  if (screen != screen_ || (languagePage && language != pageLanguage_)) {
    QWidget* next = makePage(screen, language);
    stack_->addWidget(next);
    stack_->setCurrentWidget(next);
    // The new page is already current when the old one leaves, so the stack never shows an empty
    // frame. deleteLater is needed because the call may come from a signal of the old page, such
    // as its language choice.
    if (page_) {
      stack_->removeWidget(page_);
      page_->deleteLater();
    }
    page_ = next;
    screen_ = screen;
    pageLanguage_ = language;
  }
  if (screen == Screen::recovery) {
    // The cast holds because makePage() returns this type for recovery, and page_ and screen_
    // change together. The retry is set again on every refresh: it is taken away while the
    // controller is busy.
    auto* recovery = static_cast<POSIdentityRecoveryPage*>(page_);
    if (state.busy) {
      recovery->setRetry({});
    } else {
      QPointer<PosSessionController> controller(controller_);
      recovery->setRetry([controller] {
        if (!controller) return;
        retryRestore(controller);
      });
    }
  }
}

QWidget* SessionGate::makePage(Screen screen, const QString& language) {
  switch (screen) {
    case Screen::recovery:
      return new POSIdentityRecoveryPage({});
    case Screen::activation:
      return pages_.activationPage ? pages_.activationPage(language, setLanguage_)
                                   : emptySlot("session-gate-activation-slot");
    case Screen::login:
      return pages_.loginPage ? pages_.loginPage(language, setLanguage_)
                              : emptySlot("session-gate-login-slot");
    case Screen::shell:
      return pages_.shell ? pages_.shell() : emptySlot("session-gate-shell-slot");
    case Screen::none:
    case Screen::loading:
      break;
  }
  // Reached for loading, and also for none, so the function returns a page for every value.
  return loadingPage();
}

}  // namespace pos

#include "moc_session_gate.cpp"
