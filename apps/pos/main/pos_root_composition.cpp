// What a build composes into the root. The product's adds nothing: the platform's fiscal core,
// clock and identity store, and every fiscal gate as this build sets it. The fiscal test terminal
// (built with QUORVANE_FISCAL_TEST_TERMINAL, never installed) brings the fiscal doubles and opens
// the gates, so its screens run against them.
#include "apps/pos/main/pos_app_root.h"

#ifndef QUORVANE_FISCAL_TEST_TERMINAL
#define QUORVANE_FISCAL_TEST_TERMINAL 0
#endif

#if QUORVANE_FISCAL_TEST_TERMINAL
#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/main/pos_session_scope.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/fiscal/fiscal_core_double_identity.h"
#include "tests/support/original_business/original_dialog_opener.h"
#endif

namespace pos {

#if QUORVANE_FISCAL_TEST_TERMINAL

namespace {

// The doubles the root works over, as long as it lives.
struct FiscalTestTerminalParts {
  std::shared_ptr<test::FiscalCoreDouble> core = std::make_shared<test::FiscalCoreDouble>();
  BinaryMessenger messenger;
  test::FiscalIdentityChannelDouble identity{messenger};
};

// The page of the original business dialogs, whose screens the product reaches only from the
// workspace: an entry on the profile's toolbar while a staff member is signed in opens it over the
// whole window, made anew over the scope of that moment in the cashier's language. The profile
// draws its toolbar again on every change, so the entry is put back whenever it is missing.
class OriginalDialogsEntry : public QObject {
 public:
  explicit OriginalDialogsEntry(PosAppRoot& root) : QObject(&root), root_(&root) {
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] { place(); });
    timer->start(200);
    place();
  }

 private:
  bool signedIn() const {
    return root_ && root_->session() && root_->sessionScope() &&
           root_->session()->state().phase == PosSessionPhase::authenticated;
  }

  void place() {
    if (!root_) return;
    if (!signedIn() && page_) closePage();
    if (page_) page_->setGeometry(root_->rect());
    auto* toolbar = root_->findChild<QWidget*>(QStringLiteral("profile-toolbar"));
    auto* row = toolbar ? qobject_cast<QBoxLayout*>(toolbar->layout()) : nullptr;
    if (!row || !signedIn() || toolbar->findChild<QPushButton*>(kEntryName)) return;
    auto* entry = new QPushButton(QStringLiteral("Original dialogs"), toolbar);
    entry->setObjectName(kEntryName);
    // Drawn as the toolbar's own refresh button.
    if (auto* refresh = toolbar->findChild<QWidget*>(QStringLiteral("profile-toolbar-refresh"))) {
      entry->setStyleSheet(refresh->styleSheet());
      entry->setFont(refresh->font());
      entry->setMinimumHeight(refresh->sizeHint().height());
    }
    connect(entry, &QPushButton::clicked, this, [this] { openPage(); });
    row->insertWidget(0, entry);
  }

  void openPage() {
    if (!signedIn() || page_) return;
    const QString language = root_->cashier() ? root_->cashier()->language() : QString();
    page_ = new QWidget(root_);
    page_->setObjectName(QStringLiteral("test-terminal-original-dialogs-page"));
    page_->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(page_);
    auto* close = new QPushButton(QStringLiteral("Close"), page_);
    close->setObjectName(QStringLiteral("test-terminal-original-dialogs-close"));
    column->addWidget(close, 0, Qt::AlignRight);
    column->addWidget(
        test::mountOriginalDialogOpener(page_, *root_->sessionScope(), root_->session(),
                                        language.isEmpty() ? "en" : language),
        1);
    connect(close, &QPushButton::clicked, this, [this] { closePage(); });
    page_->setGeometry(root_->rect());
    page_->show();
    page_->raise();
  }

  void closePage() {
    if (page_) page_->deleteLater();
    page_ = nullptr;
  }

  inline static const QString kEntryName = QStringLiteral("test-terminal-original-dialogs");
  QPointer<PosAppRoot> root_;
  QPointer<QWidget> page_;
};

}  // namespace

void posComposeRoot(PosAppOverrides& overrides) {
  // Once the root under construction has built, which the event loop's next turn follows.
  QTimer::singleShot(0, qApp, [] {
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* root = qobject_cast<PosAppRoot*>(widget)) new OriginalDialogsEntry(*root);
  });
  auto parts = std::make_shared<FiscalTestTerminalParts>();
  overrides.fiscalCore = parts->core;
  overrides.fiscalClock = std::shared_ptr<FiscalClock>(parts->core, &parts->core->clock());
  overrides.fiscalIdentity = &parts->messenger;
  overrides.originalBusinessEnabled = true;
  overrides.cashRecoveryEnabled = true;
  overrides.fiscalSetupEnabled = true;
  // The service double's authority, which the test that starts this terminal names.
  QFile authority(qEnvironmentVariable("QUORVANE_FISCAL_TEST_CA"));
  if (authority.open(QIODevice::ReadOnly))
    overrides.testCaCertificates = QSslCertificate::fromData(authority.readAll(), QSsl::Pem);
  overrides.keep = std::move(parts);
}

#else

void posComposeRoot(PosAppOverrides&) {}

#endif

}  // namespace pos
