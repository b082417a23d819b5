// The entry and the page of the original business dialogs in the running fiscal test terminal.
#include "tests/support/original_business/original_dialogs_entry.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/main/pos_app_root.h"
#include "apps/pos/main/pos_session_scope.h"
#include "tests/support/original_business/original_dialog_opener.h"

namespace pos::test {
namespace {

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
    OriginalDialogOpener* opener = mountOriginalDialogOpener(
        page_, *root_->sessionScope(), root_->session(), language.isEmpty() ? "en" : language);
    column->addWidget(opener->makeOrderSteps(page_));
    column->addWidget(opener, 1);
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

void addOriginalDialogsEntryOnceBuilt() {
  // The root under construction has built by the event loop's next turn.
  QTimer::singleShot(0, qApp, [] {
    for (QWidget* widget : QApplication::allWidgets())
      if (auto* root = qobject_cast<PosAppRoot*>(widget)) new OriginalDialogsEntry(*root);
  });
}

}  // namespace pos::test
