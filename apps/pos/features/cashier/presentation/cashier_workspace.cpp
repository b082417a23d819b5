/*
 * Keeps two layouts ready, a side-by-side row and a phone page, and moves one right panel between
 * them, while the ticket pane is made anew at each switch. Construction and every resize go
 * through chooseLayout(), which calls buildTwoPane() or buildPhone() only when the wanted layout
 * differs from the built one. The controllers' changed signals go to render(), which refreshes
 * texts, the entry button and the right panel and leaves the layout alone. On the phone page a tab
 * press picks the visible pane and, for the menu and the tables, sets the cashier's right mode.
 */
#include "apps/pos/features/cashier/presentation/cashier_workspace.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/right_work_panel.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/theme/cashier_panel.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// The row scrolls sideways only: its panes take the window's height. Sized for the heights its
// wrapping parts would like at its width, the row ran past the window's bottom, and the ticket's
// Submit with it, once a member and a benefit were on the ticket.
class SidewaysRowLayout : public QHBoxLayout {
 public:
  using QHBoxLayout::QHBoxLayout;
  bool hasHeightForWidth() const override { return false; }
};

constexpr int kNavHeight = 62;

// One destination of the phone's bottom bar.
class PhoneDestination : public QAbstractButton {
 public:
  PhoneDestination(QString icon, QWidget* parent)
      : QAbstractButton(parent), icon_(std::move(icon)) {
    // Checkable gives the painted highlight its state, but a click also toggles the button itself;
    // selectPhoneTab() then sets every button again, so pressing the current tab does not switch
    // its highlight off.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return {96, kNavHeight}; }
  QSize minimumSizeHint() const override { return {48, kNavHeight}; }

 protected:
  // The parts are stacked by fixed offsets within the height of 62: highlight from 6 to 36, icon
  // from 10 to 32, label from 38 to 56. Sideways they are centred: at a width of 96 the highlight
  // runs from 16 to 80 and the icon from 37 to 59.
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = isChecked() ? QColor::fromRgba(skin.primaryDeep) : QColor(0x66, 0x70, 0x85);
    if (isChecked()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(skin.canvas));
      p.drawRoundedRect(QRectF(width() / 2.0 - 32, 6, 64, 30), 15, 15);
    }
    paintCashierIcon(p, icon_, QRectF(width() / 2.0 - 11, 10, 22, 22), ink);
    const QFont font = posFont(12, isChecked() ? QFont::Bold : QFont::Medium);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(4, 38, width() - 8, 18), Qt::AlignCenter,
               QFontMetrics(font).elidedText(text(), Qt::ElideRight, width() - 8));
  }

 private:
  QString icon_;
};

}  // namespace

CashierWorkspace::CashierWorkspace(CashierWorkspaceContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), outer_(new QVBoxLayout(this)) {
  // The connects and the first render() below rely on both. The context holds them as QPointers,
  // so either can still become null later, which render() checks for itself.
  if (!context_.cashier || !context_.session)
    throw PosArgumentError(QStringLiteral("The cashier workspace needs its cashier and session"));
  setObjectName("cashier-workspace");
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(6);

  entry_ = new PosButton(PosButton::Look::quickChoice, QString(), this);
  entry_->setObjectName("original-business-entry");
  entry_->setPosIcon(PosIcon::storefront);
  entry_->hide();
  outer_->addWidget(entry_, 0, Qt::AlignRight);
  // Points at this object's own member, and the connection has this object as its context, so the
  // lambda cannot run after what it reads is gone.
  const CashierWorkspaceContext* ctx = &context_;
  connect(entry_, &QAbstractButton::clicked, this, [this, ctx] {
    if (ctx->openOriginalBusiness) ctx->openOriginalBusiness(this);
  });

  auto* pagesHolder = new QWidget(this);
  pages_ = new QStackedLayout(pagesHolder);
  outer_->addWidget(pagesHolder, 1);

  // Two panes in a row that scrolls sideways below its least width.
  scroll_ = new QScrollArea;
  scroll_->setObjectName("cashier-workspace-scroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  row_ = new QWidget;
  row_->setObjectName("cashier-workspace-row");
  // The scroll area stretches the row to the viewport but not below this minimum. In a viewport
  // 1400 wide the right pane gets 1400 - 380 - 10 = 1010; in one 1000 wide the row stays at 1120
  // and 120 of it is reached by scrolling.
  row_->setMinimumWidth(kMinRowWidth);
  rowLayout_ = new SidewaysRowLayout(row_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(kGap);
  scroll_->setWidget(row_);
  pages_->addWidget(scroll_);

  // Made once and shared by both layouts, so a switch moves the same panel instead of building
  // another. It sits in neither layout until chooseLayout() places it.
  right_ = new RightWorkPanel(context_);
  rightHolder_ = new CashierPanel(right_);
  rightHolder_->setObjectName("cashier-right-pane");

  // The phone layout: one pane and the bottom bar.
  phonePage_ = new QWidget;
  auto* phoneLayout = new QVBoxLayout(phonePage_);
  phoneLayout->setContentsMargins(0, 0, 0, 0);
  phoneLayout->setSpacing(0);
  auto* phoneBodyHolder = new QWidget;
  phoneBody_ = new QStackedLayout(phoneBodyHolder);
  phoneLayout->addWidget(phoneBodyHolder, 1);
  phoneNav_ = new QWidget;
  phoneNav_->setObjectName("cashier-phone-navigation");
  phoneNav_->setFixedHeight(kNavHeight);
  phoneNav_->setAutoFillBackground(true);
  QPalette navPalette = phoneNav_->palette();
  navPalette.setColor(QPalette::Window, Qt::white);
  phoneNav_->setPalette(navPalette);
  auto* navLayout = new QHBoxLayout(phoneNav_);
  navLayout->setContentsMargins(0, 0, 0, 0);
  navLayout->setSpacing(0);
  const char* names[] = {"cashier-phone-tab-ticket", "cashier-phone-tab-menu",
                         "cashier-phone-tab-tables"};
  const QString icons[] = {QStringLiteral("receipt_long"), QStringLiteral("restaurant_menu"),
                           QStringLiteral("table_restaurant")};
  // The index is the tab number of selectPhoneTab(), so the order of names, icons and the labels
  // in render() must stay ticket, menu, tables.
  for (int tab = 0; tab < 3; ++tab) {
    auto* button = new PhoneDestination(icons[tab], phoneNav_);
    button->setObjectName(names[tab]);
    connect(button, &QAbstractButton::clicked, this, [this, tab] { selectPhoneTab(tab); });
    navLayout->addWidget(button, 1);
    phoneButtons_.append(button);
  }
  phoneLayout->addWidget(phoneNav_);
  pages_->addWidget(phonePage_);

  connect(context_.cashier, &CashierController::changed, this, &CashierWorkspace::render);
  connect(context_.session, &PosSessionController::changed, this, &CashierWorkspace::render);
  // Decides on the width the widget has before its parent has laid it out; resizeEvent() decides
  // again once the real width is known.
  chooseLayout();
  render();
}

CashierWorkspace::~CashierWorkspace() = default;

QWidget* CashierWorkspace::originalBusinessEntry() const { return entry_; }

// Returns a pane in every case: without a factory, or when the factory gives null, an empty panel
// takes its place, so the callers can use the result unchecked.
QWidget* CashierWorkspace::makeTicketPane(bool compact) {
  QWidget* panel = context_.ticketPanel ? context_.ticketPanel(compact) : nullptr;
  if (!panel) {
    panel = new CashierPanel(new QWidget);
    panel->setObjectName("cashier-ticket-pane-empty");
  }
  return panel;
}

void CashierWorkspace::buildTwoPane() {
  // The old pane was built for the other form, compact or not, and cannot be reused. Deleting it
  // also takes it out of the layout it was in; on the first build it is null and nothing happens.
  delete ticket_;
  ticket_ = makeTicketPane(false);
  ticket_->setFixedWidth(kTicketWidth);
  rowLayout_->addWidget(ticket_);
  // Adding the holder here takes it out of the phone stack, as a widget sits in one layout at a
  // time.
  rowLayout_->addWidget(rightHolder_, 1);
  // The phone stack hides the page that is not current, and the widget stays hidden when it moves.
  // Without this the right pane would be missing after a switch made from the ticket tab.
  rightHolder_->show();
  pages_->setCurrentWidget(scroll_);
}

void CashierWorkspace::buildPhone() {
  delete ticket_;
  ticket_ = makeTicketPane(true);
  phoneTab_ = 0;
  while (phoneBody_->count() > 0) phoneBody_->removeWidget(phoneBody_->widget(0));
  // The stack is empty by now, so a holder left from an earlier build is not entered twice.
  phoneBody_->addWidget(ticket_);
  phoneBody_->addWidget(rightHolder_);
  pages_->setCurrentWidget(phonePage_);
  selectPhoneTab(0);
}

void CashierWorkspace::chooseLayout() {
  const POSDeviceClass device = context_.deviceClass
                                    ? context_.deviceClass(this)
                                    : POSDeviceCapabilities::fromContext(this).deviceClass();
  // Both conditions must hold: a phone 699 wide gets the phone page, one 700 wide gets the row,
  // and so does a narrow window on another class of device.
  const bool phone = device == POSDeviceClass::phone && width() < kPhoneBelow;
  // Resizes come in long runs, and a rebuild throws the ticket pane away, so only a real change
  // goes on. built_ is needed because phone_ starts as false, which would otherwise pass for a
  // finished two-pane layout.
  if (built_ && phone == phone_) return;
  built_ = true;
  // Set before building, since buildPhone() ends in selectPhoneTab(), which stops early while
  // phone_ is false.
  phone_ = phone;
  if (phone)
    buildPhone();
  else
    buildTwoPane();
}

void CashierWorkspace::selectPhoneTab(int tab) {
  if (tab < 0 || tab > 2) return;
  phoneTab_ = tab;
  for (int i = 0; i < phoneButtons_.size(); ++i) phoneButtons_[i]->setChecked(i == tab);
  // In the two-pane layout the tab is only noted; buildPhone() starts again at the ticket.
  if (!phone_) return;
  // Tabs 1 and 2 show the same pane; what differs is the right mode set below. Tab 0 leaves that
  // mode as it was.
  phoneBody_->setCurrentWidget(tab == 0 ? ticket_ : rightHolder_);
  if (tab == 1 && context_.cashier) context_.cashier->setRightMode(CashierRightMode::menu);
  if (tab == 2 && context_.cashier) context_.cashier->setRightMode(CashierRightMode::tables);
}

void CashierWorkspace::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  chooseLayout();
}

void CashierWorkspace::render() {
  if (!context_.cashier || !context_.session) return;
  const CashierState& state = context_.cashier->state();
  const PosSessionState& session = context_.session->state();
  const QString& lang = state.langCode;
  // The entry needs all five: the setup flag, something to open, a signed-in session and both
  // permissions. Any change in the session comes back here through its changed signal.
  const bool entry = context_.fiscalSetupEnabled && context_.openOriginalBusiness &&
                     session.phase == PosSessionPhase::authenticated &&
                     session.permissions.contains(QStringLiteral("order.read")) &&
                     session.permissions.contains(QStringLiteral("cashier.shift.read"));
  entry_->setVisible(entry);
  if (entry) entry_->setText(originalBusinessText(lang, QStringLiteral("entry")));
  const char* labels[] = {"ticket.title", "cashier.menu_mode", "cashier.table_mode"};
  for (int i = 0; i < phoneButtons_.size(); ++i) phoneButtons_[i]->setText(posT(lang, labels[i]));
  right_->render(state);
}

}  // namespace pos

#include "moc_cashier_workspace.cpp"
