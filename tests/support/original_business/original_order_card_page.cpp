/*
 * Lays the card of one order over a whole window and reports in a label whether its parts fit. The
 * controller's changed signal drives render(), which hands the card a new view or refreshes just
 * its flags, depending on the snapshot and revision shown last. A timer runs measure() separately,
 * so the label also follows layout changes that no controller signal announces. The flags come
 * from the controller's state, with the refund added from the session's permissions.
 */
#include "tests/support/original_business/original_order_card_page.h"

#include <QAbstractButton>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card_dialogs.h"
#include "apps/pos/features/fiscal/application/fiscal_setup_session_port.h"
#include "apps/pos/shared/business/data/original_business_read_model.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"

namespace pos::test {

// The window becomes the parent and so owns the page until Close ends it. With no snapshot yet the
// page still opens, empty, and a later changed signal fills it once the order is there.
OriginalOrderCardPage::OriginalOrderCardPage(QPointer<OriginalBusinessController> controller,
                                             QPointer<PosSessionController> session,
                                             QString language, QString orderNo, QWidget* window)
    : QWidget(window),
      controller_(std::move(controller)),
      session_(std::move(session)),
      language_(std::move(language)),
      orderNo_(std::move(orderNo)) {
  setObjectName(QStringLiteral("test-order-card-page"));
  setAutoFillBackground(true);
  auto* page = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  auto* title = new QLabel(QStringLiteral("Order card ") + orderNo_, this);
  title->setObjectName(QStringLiteral("test-order-card-title"));
  top->addWidget(title, 1);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("test-order-card-close"));
  // Deferred, because the button whose click is being handled is itself a child of the page.
  connect(close, &QPushButton::clicked, this, [this] { deleteLater(); });
  top->addWidget(close);
  page->addLayout(top);

  // Sideways scrolling is left possible, so that a card wider than its column shows a bar a
  // test can see instead of being cut.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("test-order-card-scroll"));
  scroll_->setWidgetResizable(true);
  scroll_->horizontalScrollBar()->setObjectName(QStringLiteral("test-order-card-sideways"));
  auto* inside = new QWidget(scroll_);
  auto* centred = new QHBoxLayout(inside);
  auto* column = new QWidget(inside);
  column->setObjectName(QStringLiteral("test-order-card-column"));
  // The side stretches have factor 0 and the column 1, so the column takes the width first. In an
  // area 1400 wide it stops at 1100 and the stretches share the rest, which centres it.
  column->setMaximumWidth(1100);
  column_ = new QVBoxLayout(column);
  column_->setContentsMargins(0, 0, 0, 0);
  // Takes the spare height below the card, which render() inserts before it at index 0.
  column_->addStretch(1);
  centred->addStretch(0);
  centred->addWidget(column, 1);
  centred->addStretch(0);
  scroll_->setWidget(inside);
  page->addWidget(scroll_, 1);
  // Says whether every part of the card lies whole across its place, as a test reads it.
  fit_ = new QLabel(this);
  fit_->setObjectName(QStringLiteral("test-order-card-fit"));
  page->addWidget(fit_);
  auto* measuring = new QTimer(this);
  connect(measuring, &QTimer::timeout, this, [this] { measure(); });
  measuring->start(200);
  // The card's reduction notice goes to the first messenger it finds around it.
  new PosSnackBarMessenger(this);

  if (controller_)
    connect(controller_, &OriginalBusinessController::changed, this, [this] { render(); });
  if (window) {
    // The page lies in no layout of the window, so nothing else would resize it along with the
    // window.
    window->installEventFilter(this);
    setGeometry(window->rect());
  }
  render();
  show();
  raise();
}

OriginalOrderCardPage::~OriginalOrderCardPage() = default;

// Watches without consuming: the event goes on to the window after the page has taken its new
// size.
bool OriginalOrderCardPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize)
    setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

OriginalOrderCardFlags originalOrderCardFlagsBesidesRefund(const OriginalBusinessState& s) {
  OriginalOrderCardFlags g = originalOrderCardStateFlags(s);
  // Any one of these conditions blocks the card, even when a snapshot is there to show.
  g.blocked = s.loading || s.busy || s.pageLoading || s.pageFailure || s.recoveryBlocked ||
              s.handoverStatus.has_value();
  // Set for an open shift alone; with a closed shift or no snapshot the value from
  // originalOrderCardStateFlags stands.
  if (s.snapshot && s.snapshot->shift() && s.snapshot->shift()->status == QLatin1String("open"))
    g.activeShiftNo = s.snapshot->shift()->shiftNo;
  return g;
}

// Dereferences the controller, so callers check it first, as render() does. Without a session the
// permissions are empty and the refund stays off, whatever the state allows.
OriginalOrderCardFlags OriginalOrderCardPage::flags() const {
  // As the workspace derives them from the same state and the signed-in staff's permissions.
  const OriginalBusinessState& s = controller_->state();
  OriginalOrderCardFlags g = originalOrderCardFlagsBesidesRefund(s);
  const QStringList permissions =
      session_ ? fiscalSetupSessionPort(session_.data()).read().permissions : QStringList();
  g.refundAllowed = s.canQuoteCashRefund && permissions.contains(QStringLiteral("payment.refund"));
  return g;
}

bool OriginalOrderCardPage::inDialog(const QWidget* part) const {
  // The card's flows open their dialogs over it; those are not the card.
  for (const QWidget* up = part; up && up != card_; up = up->parentWidget())
    if (up->isWindow() || qobject_cast<const QDialog*>(up)) return true;
  return false;
}

// Stops at the first part that is cut, beginning with the card itself. Hidden parts and those in
// dialogs are passed over, and each part is measured against its direct parent, not against the
// card.
void OriginalOrderCardPage::measure() {
  QString cut;
  if (card_ && card_->minimumSizeHint().width() > card_->width()) cut = card_->objectName();
  const QList<QWidget*> parts = card_ ? card_->findChildren<QWidget*>() : QList<QWidget*>();
  for (const QWidget* part : parts) {
    if (!cut.isEmpty()) break;
    if (!part->isVisibleTo(card_) || !part->parentWidget() || inDialog(part)) continue;
    const QRect place = part->geometry();
    // QRect::right() is left + width - 1: a part at 0 and 100 wide ends at 99 and fits a parent
    // 100 wide, while the same part at 1 ends at 100 and is cut.
    const bool across = place.left() >= 0 && place.right() < part->parentWidget()->width();
    // A one-line text and a button's label are shortened once narrower than they need.
    const auto* label = qobject_cast<const QLabel*>(part);
    const bool oneLine =
        (label && !label->wordWrap()) || qobject_cast<const QAbstractButton*>(part) != nullptr;
    const bool whole = !oneLine || part->sizeHint().width() <= place.width();
    if (!across || !whole)
      cut = part->objectName().isEmpty() ? QString::fromLatin1(part->metaObject()->className())
                                         : part->objectName();
  }
  fit_->setText(!card_          ? QStringLiteral("No card")
                : cut.isEmpty() ? QStringLiteral("Fits")
                                : QStringLiteral("Cut: ") + cut);
}

// Snapshots are compared by pointer, so a new one with equal content still rebuilds the view. If
// the order is not among the new views, the card and the shown marks stay as they were and the
// next change searches again.
void OriginalOrderCardPage::render() {
  if (!controller_) return;
  const OriginalBusinessState& s = controller_->state();
  const qint64 generation = controller_->revision();
  if (card_ && s.snapshot == shownSnapshot_ && generation == shownGeneration_) {
    card_->setFlags(flags());
    return;
  }
  if (!s.snapshot) return;
  for (const OriginalBusinessOrderView& view : s.snapshot->views()) {
    if (view.orderNo() != orderNo_) continue;
    OriginalOrderCardInputs inputs{.view = view,
                                   .language = language_,
                                   .controller = controller_,
                                   .generation = generation,
                                   .flags = flags(),
                                   .openers = originalOrderCardDialogs(session_),
                                   .session = session_,
                                   .snackBars = {}};
    // An existing card is updated in place, so the pointer given out by card() stays the same
    // across snapshots.
    if (card_) {
      card_->update(std::move(inputs));
    } else {
      card_ = new OriginalOrderCard(std::move(inputs), column_->parentWidget());
      column_->insertWidget(0, card_);
    }
    // Marked after the card has its view. Holding the shared pointer also keeps the old snapshot
    // alive, so a new one cannot reuse its address and pass for it.
    shownSnapshot_ = s.snapshot;
    shownGeneration_ = generation;
    return;
  }
}

}  // namespace pos::test
