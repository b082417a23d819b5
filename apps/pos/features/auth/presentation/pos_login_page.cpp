/*
 * Builds a sign-in page with two stacked views, a login panel with PIN and password forms and a
 * restaurant choice, and passes what the user enters to the session controller. Clicks, keypad
 * taps and hardware keys change the page's own fields and then call refreshPage, which draws from
 * those fields and the controller's state; a change signalled by the controller takes the same
 * path. The nested widgets call back into the page for the number, the PIN and the key target.
 * Saved details are copied in once, after the session leaves its loading phase. The side panel,
 * picker and restaurant tiles are rebuilt only when a key string changes.
 */
#include "apps/pos/features/auth/presentation/pos_login_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>

#include "apps/pos/features/auth/application/pos_login_environment.h"
#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/auth/presentation/pos_auth_shell.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// Below this page height applyCompact picks the smaller sizes. The comparison is strict: 649 is
// compact, 650 is not.
constexpr int kCompactHeight = 650;
// Shared by the login panel and the restaurant choice, so both keep the same width when the page
// switches between them.
constexpr int kPanelMaxWidth = 700;
// The dots, the limit in pressLoginKey and the Enter check in handleHardwareKey use this length.
// The accessible text in PinStatusPanel::refresh has its own literal 6, which must change with it.
constexpr int kPinLength = 6;
// Compared with the width of the PIN form itself, not of the window: from here on the keypad sits
// beside the staff number and dots instead of below them.
constexpr int kWidePinFormWidth = 430;
constexpr QRgb kInk = 0xFF182436;
constexpr QRgb kMuted = 0xFF6B7480;

// Started from clicks: nothing may escape them.
QCoro::Task<> startLogin(QPointer<PosSessionController> controller, QString langCode,
                         QString loginId, PosLoginMethod method, QString secret, bool remember) {
  try {
    // The arguments are taken by value so that the coroutine frame holds its own copies while it
    // is suspended; the page may clear or change its fields meanwhile. A controller destroyed
    // before the start leaves the QPointer null and nothing is called.
    if (controller) co_await controller->login(langCode, loginId, method, secret, remember);
  } catch (...) {
  }
}

QCoro::Task<> startSavedRestaurant(QPointer<PosSessionController> controller,
                                   PosRestaurantAccess access) {
  try {
    // The caller passes an element of the session's saved list. Taking it by value means the list
    // need not stay unchanged until the switch has finished.
    if (controller) co_await controller->selectSavedRestaurant(access);
  } catch (...) {
  }
}

// The controller receives a pointer into pendingRestaurants, so this coroutine holds the shared
// state object until the call has ended. With the bare address alone, nothing here would keep the
// element alive across the wait. An index outside the list starts nothing.
QCoro::Task<> startLoginRestaurant(QPointer<PosSessionController> controller,
                                   std::shared_ptr<const PosSessionState> state, int index) {
  try {
    if (controller && index >= 0 && index < state->pendingRestaurants.size())
      co_await controller->selectLoginRestaurant(&state->pendingRestaurants[index]);
  } catch (...) {
  }
}

// The function is taken by value so that it lives in the coroutine frame. If it is a lambda that
// is itself a coroutine, its captures belong to the lambda object, which has to outlast every
// suspension.
QCoro::Task<> startUnpair(std::function<QCoro::Task<>(QString, QString)> unpair, QString scope,
                          QString langCode) {
  try {
    if (unpair) co_await unpair(scope, langCode);
  } catch (...) {
  }
}

QLabel* plainLabel(const QString& text, int pixelSize, int weight, QRgb colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Without a fixed format QLabel guesses whether a text is rich text; plain text shows angle
  // brackets as they were written.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setFont(posFont(pixelSize, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
  label->setPalette(palette);
  return label;
}

// A small turning arc inside a button while its work runs: at the left, or centred.
void showBusy(QWidget* button, bool busy, bool centred) {
  // The arc is found again by a name derived from the button's, so repeated refreshes reuse one
  // child. The button needs its object name before the first call, and renaming it later would add
  // a second arc.
  const QString name = button->objectName() + QStringLiteral("-progress");
  auto* indicator = button->findChild<PosProgressIndicator*>(name);
  if (!indicator) {
    indicator = new PosProgressIndicator(button);
    indicator->setObjectName(name);
    indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The place is worked out on every call because it depends on the button's current size. On the
  // 50 px high submit button y is (50 - 20) / 2 = 15 and x is 18; centred in a button 200 px wide,
  // x would be 90.
  const int size = 20;
  const int x = centred ? (button->width() - size) / 2 : 18;
  indicator->setGeometry(x, (button->height() - size) / 2, size, size);
  indicator->setVisible(busy);
}

// The card's white shows through the scrolled panels.
void clearBackground(QScrollArea* scroll) {
  // Call this after setWidget: QScrollArea turns on background filling for the widget it is given,
  // so clearing it earlier would be undone.
  scroll->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);
  if (scroll->widget()) scroll->widget()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
}

// A replaced part may be inside its own handler: hidden and nameless now, deleted later.
void retire(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  // The old part stays a child of the same parent until the event loop deletes it. With its name
  // kept, a lookup by object name could return it instead of its replacement; the children are
  // cleared for the same reason.
  widget->setObjectName(QString());
  for (QWidget* child : widget->findChildren<QWidget*>()) child->setObjectName(QString());
  // A tapped RestaurantTile gets here while its own mouseReleaseEvent is still running, so its
  // memory has to stay valid until that call returns.
  widget->deleteLater();
}

QString restaurantNameOf(const QString& langCode, const PosSessionState& s) {
  // Until a name is known the restaurant is shown by its id in a translated text. The side panel
  // and the picker both use this function, so they show the same name.
  if (!s.restaurantName.isEmpty()) return s.restaurantName;
  return posT(langCode, "login.restaurant_number", {{"id", s.restaurantId}});
}

QString terminalNameOf(const QString& langCode, const QString& name) {
  return name.isEmpty() ? posT(langCode, "login.pos_terminal") : name;
}

// A card with a storefront icon, a name and a line below it.
class InfoCard : public QWidget {
 public:
  InfoCard(const QString& name, const QString& detail, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    // The left margin of 14 + 24 + 12 = 50 px keeps the text clear of the icon that paintEvent
    // draws from x = 14 to 38. The icon's size and this margin have to change together.
    column->setContentsMargins(14 + 24 + 12, 10, 14, 10);
    column->setSpacing(2);
    name_ = new PosElidedLabel(name, this);
    name_->setObjectName("pos-login-current-restaurant-name");
    name_->setFont(posFont(16, 800));
    column->addWidget(name_);
    auto* line = new PosElidedLabel(detail, this);
    line->setObjectName("pos-login-current-terminal-name");
    line->setFont(posFont(13));
    line->setColor(QColor::fromRgba(kMuted));
    column->addWidget(line);
  }
  QString name() const { return name_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    posPaintRoundedBox(p, posHairlineRect(*this), QPen(QColor::fromRgba(skin.border), 1), Qt::white,
                       12);
    paintPosIcon(p, PosIcon::storefront, QRectF(14, (height() - 24) / 2.0, 24, 24),
                 QColor::fromRgba(skin.primary));
  }

 private:
  PosElidedLabel* name_;
};

// One offered restaurant of the choice after a login.
class RestaurantTile : public QWidget {
 public:
  // A tile does not change its own selection: selected is fixed here, and a tap only calls onTap.
  // The page then stores the new choice and renderRestaurants builds new tiles to show it.
  RestaurantTile(const QString& langCode, const PosRestaurantAccess& access, bool selected,
                 std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), selected_(selected), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("pos-login-restaurant-tile-%1").arg(access.restaurantId));
    setProperty("selected", selected);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    // The right margin of 38 px holds the check mark, which starts 36 px from the edge and is 22
    // px wide. It is reserved on unselected tiles too, so names are cut at the same place when the
    // choice moves.
    column->setContentsMargins(14 + 24 + 12, 10, 14 + 24, 10);
    column->setSpacing(2);
    auto* name = new PosElidedLabel(access.displayName(), this);
    name->setFont(posFont(16, 800));
    column->addWidget(name);
    auto* line = new PosElidedLabel(
        terminalNameOf(langCode, access.terminalName) + QStringLiteral(" · ") + access.currency,
        this);
    line->setFont(posFont(13));
    line->setColor(QColor::fromRgba(kMuted));
    column->addWidget(line);
    setAccessibleName(access.displayName());
  }
  void setTappable(bool tappable) { tappable_ = tappable; }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override {
    // The callback can retire this tile, so no code that counts on it still being shown belongs
    // after the call.
    if (tappable_ && onTap_) onTap_();
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const QColor accent = QColor::fromRgba(skin.primary);
    p.setPen(QPen(selected_ ? accent : QColor::fromRgba(skin.border), selected_ ? 2 : 1));
    p.setBrush(selected_ ? posWithOpacity(skin.primary, 0.06) : QColor(Qt::white));
    // The outline is inset by 1 px because a 2 px pen is centred on the path and would otherwise
    // lose its outer half at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    paintPosIcon(p, PosIcon::storefront, QRectF(14, (height() - 24) / 2.0, 24, 24), accent);
    if (selected_)
      paintPosIcon(p, PosIcon::check, QRectF(width() - 14 - 22, (height() - 22) / 2.0, 22, 22),
                   accent);
  }

 private:
  bool selected_;
  bool tappable_ = true;
  std::function<void()> onTap_;
};

// Two segments, exactly one selected.
PosButton* segment(const QString& text, PosIcon icon, QWidget* parent) {
  // The two buttons are checkable but not grouped, so a click flips the one it hits, even if that
  // was already selected. refreshPage then sets both from mode_, and this is what keeps exactly
  // one checked.
  auto* button = new PosButton(PosButton::Look::outlined, text, parent);
  button->setPosIcon(icon);
  button->setCheckable(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setMinimumHeight(44);
  return button;
}

}  // namespace

// --- The staff number field: a read-only display that opens the keypad.

class PosLoginPage::StaffNumberField : public QWidget {
 public:
  // The field holds no number of its own. It reads the page's controller when it paints, so a
  // change of the text needs refresh() to repaint it and to update the accessible description.
  StaffNumberField(PosLoginPage* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("pos-login-staff-number");
    setMinimumHeight(64);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  void setFocused(bool focused) {
    focused_ = focused;
    update();
  }
  QString value() const { return page_->staffNumber()->text(); }
  void refresh() {
    setAccessibleName(posT(page_->langCode_, "login.staff_no"));
    setAccessibleDescription(value());
    update();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { page_->openStaffNumberKeyboard(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const QColor accent = QColor::fromRgba(skin.primary);
    p.setPen(QPen(focused_ ? accent : QColor::fromRgba(skin.border), focused_ ? 2 : 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    paintPosIcon(p, PosIcon::badge, QRectF(14, (height() - 22) / 2.0, 22, 22), accent);
    paintPosIcon(p, PosIcon::keyboard, QRectF(width() - 14 - 22, (height() - 22) / 2.0, 22, 22),
                 QColor::fromRgba(kMuted));
    // Leaves 14 + 22 + 12 = 48 px on each side for the two icons. At the minimum height of 64 px
    // the area is 48 px high, with the caption at its top and the number at its bottom.
    const QRect text(14 + 22 + 12, 8, width() - 2 * (14 + 22 + 12), height() - 16);
    p.setFont(posFont(12, 600));
    p.setPen(focused_ ? accent : QColor::fromRgba(kMuted));
    p.drawText(text, Qt::AlignTop | Qt::AlignLeft | Qt::TextSingleLine,
               posT(page_->langCode_, "login.staff_no"));
    // The sample text below is only drawn, not stored: value() stays empty while it shows, so it
    // cannot be sent as a staff number.
    const QString shown = value();
    p.setFont(posFont(20, 800));
    const QString line = p.fontMetrics().elidedText(
        shown.isEmpty() ? QStringLiteral("001 / A01") : shown, Qt::ElideRight, text.width());
    QColor ink = shown.isEmpty() ? QColor::fromRgba(0xFFB0B6BE) : QColor::fromRgba(kInk);
    if (!shown.isEmpty() && page_->staffNumberSelected()) {
      // Selected as in a text field: what is typed next replaces it.
      const QRect drawn = p.fontMetrics().boundingRect(
          text, Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine, line);
      p.fillRect(drawn.adjusted(-2, 0, 2, 0), posWithOpacity(skin.primary, 0.22));
      ink = accent.darker(140);
    }
    p.setPen(ink);
    p.drawText(text, Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine, line);
  }

 private:
  PosLoginPage* page_;
  bool focused_ = false;
};

// --- The PIN status: the prompt over six dots.

class PosLoginPage::PinStatusPanel : public QWidget {
 public:
  PinStatusPanel(PosLoginPage* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("pos-login-pin-target");
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
  }
  void setCompact(bool compact) { setMinimumHeight(compact ? 78 : 86); }
  void refresh() {
    setAccessibleName(posT(page_->langCode_, "login.pin_prompt"));
    // Assistive software is told how many digits are entered, for example 3/6, and not which ones.
    setAccessibleDescription(QString::number(page_->pin().size()) + QStringLiteral("/6"));
    update();
  }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { page_->changePinInputTarget(PinTarget::pin); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    const QColor accent = QColor::fromRgba(skin.primary);
    const bool active = page_->pinTarget() == PinTarget::pin;
    p.setPen(QPen(active ? accent : QColor::fromRgba(skin.border), active ? 2 : 1));
    p.setBrush(active ? posWithOpacity(skin.primary, 0.05) : QColor(Qt::white));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    p.setFont(posFont(13, 600));
    p.setPen(QColor::fromRgba(kMuted));
    p.drawText(QRect(0, 10, width(), 20), Qt::AlignHCenter | Qt::TextSingleLine,
               posT(page_->langCode_, "login.pin_prompt"));
    // The panel reads only the length of the PIN, so the digits themselves are not drawn.
    const int filled = static_cast<int>(page_->pin().size());
    const qreal d = 14, gap = 14;
    // Six dots and five gaps of 14 px make 84 + 70 = 154 px. In a panel 300 px wide the first dot
    // starts at (300 - 154) / 2 = 73.
    const qreal total = kPinLength * d + (kPinLength - 1) * gap;
    qreal x = (width() - total) / 2;
    // Centres the dots between the end of the prompt at y = 30 and the bottom of the panel. At a
    // height of 86 that is 30 + (86 - 44) / 2 = 51, and at the compact height of 78 it is 47.
    const qreal y = 10 + 20 + (height() - 10 - 20 - d) / 2;
    for (int i = 0; i < kPinLength; ++i) {
      p.setPen(QPen(i < filled ? accent : QColor::fromRgba(skin.border), 2));
      p.setBrush(i < filled ? accent : QColor(Qt::white));
      p.drawEllipse(QRectF(x, y, d, d));
      x += d + gap;
    }
  }

 private:
  PosLoginPage* page_;
};

// --- The PIN form: owns the PIN input focus and passes keys to the page.

class PosLoginPage::PinForm : public QWidget {
 public:
  PinForm(PosLoginPage* page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("pin-login-form");
    // The form itself holds the focus during PIN entry. The keypad buttons take none, so hardware
    // keys still arrive here after a tap.
    setFocusPolicy(Qt::StrongFocus);
  }
  // Set by the page after construction; resizes before that are ignored. The left part must be
  // item 0 and the keypad item 1, because resizeEvent sets the stretch factors by index.
  QBoxLayout* row = nullptr;

 protected:
  // event() is overridden rather than keyPressEvent because QWidget::event uses Tab to move the
  // focus before keyPressEvent would see it. Keys the page does not use go on to the normal
  // handling.
  bool event(QEvent* event) override {
    // Tab belongs to the form, not to the focus chain.
    if (event->type() == QEvent::KeyPress &&
        page_->handleHardwareKey(static_cast<QKeyEvent*>(event)))
      return true;
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (!row) return;
    const bool wide = width() >= kWidePinFormWidth;
    row->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Side by side, the two parts share the width 5 to 4. When stacked, the same factors would
    // share out the height instead, so both return to 0.
    row->setStretch(0, wide ? 5 : 0);
    row->setStretch(1, wide ? 4 : 0);
  }

 private:
  PosLoginPage* page_;
};

// --- The page

PosLoginPage::PosLoginPage(QString langCode, std::function<void(QString)> setLanguage,
                           PosLoginPageOptions options, QWidget* parent)
    : QWidget(parent),
      langCode_(std::move(langCode)),
      options_(std::move(options)),
      controller_(options_.controller),
      staffNumber_(new PosTextEditingController(QString(), this)),
      account_(new PosTextEditingController(QString(), this)),
      password_(new PosTextEditingController(QString(), this)) {
  // The order of construction matters: refreshPage comes last because it touches the widgets of
  // both views, the side panel and shell_, all of which must exist by then.
  setObjectName("pos-login-page");
  // Filling in the default here lets refreshPage call watch() without testing for null.
  if (!options_.environment) options_.environment = &posLoginEnvironmentProvider();
  const QString& lang = langCode_;

  // Side panel: rebuilt when the restaurant or terminal changes.
  sidePanel_ = new QWidget;
  sidePanel_->setObjectName("pos-login-operations-panel");
  auto* sideLayout = new QVBoxLayout(sidePanel_);
  sideLayout->setContentsMargins(0, 0, 0, 0);

  // Main area: the banner above the content.
  auto* main = new QWidget;
  main->setObjectName("pos-login-main");
  auto* mainLayout = new QVBoxLayout(main);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  if (options_.logoutBanner) {
    // The function may return null, and then the content starts at the top of the main area.
    if (QWidget* banner = options_.logoutBanner(lang)) mainLayout->addWidget(banner);
  }
  content_ = new QStackedWidget(main);
  mainLayout->addWidget(content_, 1);

  // --- Login panel
  loginScroll_ = new QScrollArea(content_);
  loginScroll_->setObjectName("pos-login-panel");
  loginScroll_->setWidgetResizable(true);
  loginScroll_->setFrameShape(QFrame::NoFrame);
  auto* loginOuter = new QWidget;
  loginOuter->setAutoFillBackground(false);
  auto* outerRow = new QHBoxLayout(loginOuter);
  auto* panel = new QWidget(loginOuter);
  panel->setMaximumWidth(kPanelMaxWidth);
  outerRow->addStretch();
  // Stretch 100 against 0 gives the panel the width first. Once it reaches its maximum of 700 px,
  // the spacers share what is left and centre it: in a 900 px row, about 100 px on each side.
  outerRow->addWidget(panel, 100);
  outerRow->addStretch();
  auto* column = new QVBoxLayout(panel);
  column->setSpacing(14);
  title_ = plainLabel(posT(lang, "login.title"), 28, 900, kInk, panel);
  title_->setObjectName("pos-login-title");
  column->addWidget(title_);
  // Holds a place in the column for renderPicker, which can then swap the content without
  // disturbing the order of the parts around it.
  pickerSlot_ = new QWidget(panel);
  auto* pickerLayout = new QVBoxLayout(pickerSlot_);
  pickerLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(pickerSlot_);

  modeSelector_ = new QWidget(panel);
  modeSelector_->setObjectName("pos-login-mode-selector");
  auto* modeRow = new QHBoxLayout(modeSelector_);
  modeRow->setContentsMargins(0, 0, 0, 0);
  modeRow->setSpacing(8);
  modePin_ = segment(posT(lang, "login.mode_pin"), PosIcon::dialpad, modeSelector_);
  modePin_->setObjectName("pos-login-mode-pin");
  modePassword_ = segment(posT(lang, "login.mode_password"), PosIcon::keyboard, modeSelector_);
  modePassword_->setObjectName("pos-login-mode-password");
  modeRow->addWidget(modePin_);
  modeRow->addWidget(modePassword_);
  connect(modePin_, &QAbstractButton::clicked, this, [this] { changeMode(Mode::pin); });
  connect(modePassword_, &QAbstractButton::clicked, this, [this] { changeMode(Mode::password); });
  column->addWidget(modeSelector_);

  forms_ = new QStackedWidget(panel);
  // PIN form
  pinForm_ = new PinForm(this, forms_);
  auto* pinRow = new QBoxLayout(QBoxLayout::LeftToRight, pinForm_);
  pinRow->setContentsMargins(0, 0, 0, 0);
  pinRow->setSpacing(14);
  pinForm_->row = pinRow;
  auto* pinLeft = new QWidget(pinForm_);
  auto* pinLeftColumn = new QVBoxLayout(pinLeft);
  pinLeftColumn->setContentsMargins(0, 0, 0, 0);
  pinLeftColumn->setSpacing(10);
  staffField_ = new StaffNumberField(this, pinLeft);
  pinLeftColumn->addWidget(staffField_);
  pinStatus_ = new PinStatusPanel(this, pinLeft);
  pinLeftColumn->addWidget(pinStatus_);
  pinLeftColumn->addStretch();
  pinRow->addWidget(pinLeft);
  auto* keypad = new QWidget(pinForm_);
  keypad->setObjectName("pos-login-keypad");
  auto* grid = new QGridLayout(keypad);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(8);
  // The order is that of the grid in rows of three: index 10, the zero, lands in row 3, column 1,
  // below the 8. The strings are also the values pressLoginKey compares, so "clear" and "back"
  // must be spelled the same in both places.
  const char* names[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "clear", "0", "back"};
  for (int i = 0; i < 12; ++i) {
    const QString name = QString::fromLatin1(names[i]);
    const bool action = name == u"clear" || name == u"back";
    auto* key = new PosButton(action ? PosButton::Look::actionKey : PosButton::Look::characterKey,
                              action ? QString() : name, keypad);
    key->setObjectName(QStringLiteral("pos-pin-key-") + name);
    key->setFocusPolicy(Qt::NoFocus);
    if (name == u"back") key->setPosIcon(PosIcon::backspace);
    if (name == u"clear") {
      key->setPosIcon(PosIcon::clearAll);
      key->setToolTip(posT(lang, "login.pin_clear"));
      key->setAccessibleName(posT(lang, "login.pin_clear"));
    }
    // The focus goes to the form before the key is applied, so typing on a hardware keyboard can
    // go on after a tap. name is captured by value because it is local to one pass of the loop.
    connect(key, &QAbstractButton::clicked, this, [this, name] {
      focusPinInput();
      pressLoginKey(name);
    });
    grid->addWidget(key, i / 3, i % 3);
    keys_.append(key);
  }
  pinRow->addWidget(keypad);
  forms_->addWidget(pinForm_);

  // Password form
  passwordForm_ = new QWidget(forms_);
  passwordForm_->setObjectName("password-login-form");
  auto* passwordColumn = new QVBoxLayout(passwordForm_);
  passwordColumn->setContentsMargins(0, 0, 0, 0);
  passwordColumn->setSpacing(10);
  accountField_ =
      new PosVirtualInputField(account_,
                               {.keyboardType = PosVirtualKeyboardType::email,
                                .decoration = {.labelText = posT(lang, "login.account")},
                                .maxLength = 200,
                                .maxLines = 1,
                                .textInputAction = PosTextInputAction::next},
                               passwordForm_);
  accountField_->setObjectName("pos-login-account");
  accountField_->installEventFilter(this);
  // passwordField_ is read when the signal arrives rather than captured, because
  // rebuildPasswordField replaces the widget.
  connect(accountField_, &PosVirtualInputField::submitted, this, [this] {
    if (passwordField_) passwordField_->setFocus();
  });
  passwordColumn->addWidget(accountField_);
  auto* secretRow = new QHBoxLayout;
  secretRow->setSpacing(8);
  // The slot keeps the field's place beside the reveal button while the field itself is deleted
  // and built again.
  passwordSlot_ = new QWidget(passwordForm_);
  auto* slotLayout = new QVBoxLayout(passwordSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  secretRow->addWidget(passwordSlot_, 1);
  reveal_ = new PosButton(PosButton::Look::outlined, QString(), passwordForm_);
  reveal_->setObjectName("pos-login-password-visibility");
  reveal_->setPosIcon(PosIcon::check);
  reveal_->setFocusPolicy(Qt::NoFocus);
  connect(reveal_, &QAbstractButton::clicked, this, [this] {
    // The button is also disabled in this state; the test here keeps a restored password hidden
    // even if a click gets through before the next refresh.
    if (passwordRestored_) return;
    showPassword_ = !showPassword_;
    rebuildPasswordField();
    refreshPage();
  });
  secretRow->addWidget(reveal_);
  passwordColumn->addLayout(secretRow);
  remember_ = new QCheckBox(posT(lang, "login.save_password"), passwordForm_);
  remember_->setObjectName("pos-login-remember-password");
  connect(remember_, &QCheckBox::toggled, this, [this](bool on) {
    rememberPassword_ = on;
    Q_EMIT pageChanged();
  });
  passwordColumn->addWidget(remember_);
  passwordColumn->addStretch();
  // A click on the empty area gives the form itself the focus. The event filter then sends Tab or
  // Enter from there to the account field.
  passwordForm_->setFocusPolicy(Qt::ClickFocus);
  passwordForm_->installEventFilter(this);
  forms_->addWidget(passwordForm_);
  column->addWidget(forms_);
  connect(password_, &PosTextEditingController::changed, this, [this] {
    // Only a password typed from empty may be revealed.
    if (passwordRestored_ && password_->text().isEmpty()) {
      passwordRestored_ = false;
      refreshPage();
    }
  });

  error_ = new POSAuthErrorMessage(QString(), panel);
  error_->setObjectName("pos-login-error");
  column->addWidget(error_);
  submit_ = new PosButton(PosButton::Look::filled, posT(lang, "login.enter"), panel);
  submit_->setObjectName("pos-login-submit");
  submit_->setPosIcon(PosIcon::check);
  submit_->setFixedHeight(50);
  submit_->setFocusPolicy(Qt::NoFocus);
  connect(submit_, &QAbstractButton::clicked, this, [this] { submit(); });
  column->addWidget(submit_);
  management_ =
      new PosButton(PosButton::Look::quickChoice, posT(lang, "login.terminal_management"), panel);
  management_->setObjectName("pos-login-terminal-management");
  management_->setFocusPolicy(Qt::NoFocus);
  connect(management_, &QAbstractButton::clicked, this, [this] { confirmUnpair(); });
  column->addWidget(management_, 0, Qt::AlignHCenter);
  column->addStretch();
  loginScroll_->setWidget(loginOuter);
  clearBackground(loginScroll_);
  content_->addWidget(loginScroll_);

  // --- Restaurant choice
  selectScroll_ = new QScrollArea(content_);
  selectScroll_->setObjectName("pos-login-restaurant-select");
  selectScroll_->setWidgetResizable(true);
  selectScroll_->setFrameShape(QFrame::NoFrame);
  auto* selectOuter = new QWidget;
  auto* selectRow = new QHBoxLayout(selectOuter);
  auto* selectPanel = new QWidget(selectOuter);
  selectPanel->setMaximumWidth(kPanelMaxWidth);
  selectRow->addStretch();
  selectRow->addWidget(selectPanel, 100);
  selectRow->addStretch();
  auto* selectColumn = new QVBoxLayout(selectPanel);
  selectColumn->setSpacing(12);
  selectTitle_ =
      plainLabel(posT(lang, "login.select_restaurant_title"), 28, 900, kInk, selectPanel);
  selectColumn->addWidget(selectTitle_);
  selectColumn->addWidget(
      plainLabel(posT(lang, "login.select_restaurant_subtitle"), 14, 400, kMuted, selectPanel));
  restaurantList_ = new QWidget(selectPanel);
  restaurantList_->setObjectName("pos-login-restaurant-list");
  restaurantLayout_ = new QVBoxLayout(restaurantList_);
  restaurantLayout_->setContentsMargins(0, 0, 0, 0);
  restaurantLayout_->setSpacing(8);
  selectColumn->addWidget(restaurantList_);
  selectError_ = new POSAuthErrorMessage(QString(), selectPanel);
  selectError_->setObjectName("pos-login-select-error");
  selectColumn->addWidget(selectError_);
  auto* buttons = new QHBoxLayout;
  back_ = new PosButton(PosButton::Look::outlined, posT(lang, "login.back"), selectPanel);
  back_->setObjectName("pos-login-back");
  back_->setFixedHeight(50);
  enterRestaurant_ =
      new PosButton(PosButton::Look::filled, posT(lang, "login.enter_restaurant"), selectPanel);
  enterRestaurant_->setObjectName("pos-login-enter-restaurant");
  enterRestaurant_->setFixedHeight(50);
  buttons->addWidget(back_);
  buttons->addWidget(enterRestaurant_);
  selectColumn->addLayout(buttons);
  selectColumn->addStretch();
  connect(back_, &QAbstractButton::clicked, this, [this] {
    if (!controller_) return;
    try {
      controller_->signOut();
    } catch (const std::exception&) {
      // A session that cannot be recorded for revocation is refused before anything
      // changes; the choice stays on screen rather than the program ending in a slot.
    }
  });
  connect(enterRestaurant_, &QAbstractButton::clicked, this, [this] {
    if (!controller_ || !selectedRestaurantId_) return;
    // One state object is searched and then passed on, so the index found here belongs to the same
    // list the coroutine reads, even if the controller moves on to a new state. An id that is no
    // longer offered starts nothing.
    auto state = controller_->stateObject();
    for (int i = 0; i < state->pendingRestaurants.size(); ++i) {
      if (state->pendingRestaurants[i].restaurantId == *selectedRestaurantId_) {
        startLoginRestaurant(QPointer<PosSessionController>(controller_), state, i);
        return;
      }
    }
  });
  selectScroll_->setWidget(selectOuter);
  clearBackground(selectScroll_);
  content_->addWidget(selectScroll_);

  // The shell begins with a loading environment; the refreshPage call at the end of this
  // constructor gives it the one to follow.
  shell_ = new POSAuthShell(lang, POSLoginEnvironmentValue::loading(), std::move(setLanguage),
                            sidePanel_, main, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell_);

  rebuildPasswordField();
  // A page without a controller still draws itself, from the initial state that state() supplies.
  if (controller_)
    connect(controller_, &PosSessionController::changed, this, [this] { refreshPage(); });
  refreshPage();
}

PosLoginPage::~PosLoginPage() = default;

// Without a controller this returns a shared initial state, so callers need no null test. Lambdas
// that run later call it again instead of keeping the reference, because the session may have
// changed by then.
const PosSessionState& PosLoginPage::state() const {
  static const PosSessionState kNone = PosSessionState::initial(QString());
  return controller_ ? controller_->state() : kNone;
}

// A restored password stays obscured whatever the user chose with the reveal button; the choice
// counts again once the field has been emptied.
bool PosLoginPage::isPasswordShown() const { return showPassword_ && !passwordRestored_; }

void PosLoginPage::hydrateFromSession() {
  const PosSessionState& s = state();
  // While the session is loading this returns without marking itself done, so a later change
  // signal tries again. After one success it does nothing more, and session changes cannot
  // overwrite what the user has typed.
  if (hydrated_ || s.phase == PosSessionPhase::loading) return;
  staffNumber_->setText(s.savedLoginId);
  account_->setText(s.savedLoginId);
  password_->setText(s.savedPassword);
  passwordRestored_ = !s.savedPassword.isEmpty();
  rememberPassword_ = s.rememberPassword;
  // Password mode is chosen only when there is a stored password to offer. With just a saved login
  // id the mode stays as it was and the keys go straight to the PIN.
  if (s.rememberPassword && !s.savedPassword.isEmpty()) mode_ = Mode::password;
  pinTarget_ = s.savedLoginId.isEmpty() ? PinTarget::staffNumber : PinTarget::pin;
  // The last cashier's number is offered, selected: the next cashier types over it.
  staffNumberSelected_ = !s.savedLoginId.isEmpty();
  hydrated_ = true;
}

void PosLoginPage::refreshPage() {
  hydrateFromSession();
  const PosSessionState& s = state();
  const QString& lang = langCode_;

  // The environment of the state's endpoint.
  if (!environment_ || environmentBaseUrl_ != s.baseUrl) {
    // The endpoint is remembered so that the many refreshes during typing do not start a new watch
    // each time. This comes before renderSidePanel, which takes its starting value from the
    // shell's environment.
    environmentBaseUrl_ = s.baseUrl;
    environment_ = options_.environment->watch(s.baseUrl);
    shell_->followEnvironment(environment_);
  }
  renderSidePanel();

  const bool selecting = s.phase == PosSessionPhase::selectingRestaurant;
  content_->setCurrentWidget(selecting ? static_cast<QWidget*>(selectScroll_) : loginScroll_);
  // The login panel is not updated while a restaurant is being chosen. The refresh that follows
  // the next phase change brings it up to date.
  if (selecting) {
    renderRestaurants();
    return;
  }
  renderPicker();
  modePin_->setChecked(mode_ == Mode::pin);
  modePassword_->setChecked(mode_ == Mode::password);
  modeSelector_->setEnabled(!s.busy);
  forms_->setCurrentWidget(mode_ == Mode::pin ? static_cast<QWidget*>(pinForm_) : passwordForm_);
  staffField_->setFocused(pinTarget_ == PinTarget::staffNumber);
  staffField_->refresh();
  pinStatus_->refresh();
  {
    // setChecked would emit toggled, whose handler emits pageChanged; the blocker keeps a mere
    // redraw from being reported as a change by the user.
    const QSignalBlocker block(remember_);
    remember_->setChecked(rememberPassword_);
  }
  reveal_->setEnabled(!passwordRestored_);
  const QString revealTip =
      posT(lang, isPasswordShown() ? "login.hide_password" : "login.show_password");
  reveal_->setToolTip(revealTip);
  reveal_->setAccessibleName(revealTip);
  error_->setMessage(s.error);
  error_->setVisible(!s.error.isEmpty());
  submit_->setEnabled(!s.busy);
  submit_->setText(posT(lang, s.busy ? "login.signing_in" : "login.enter"));
  submit_->setPosIcon(s.busy ? std::nullopt : std::optional<PosIcon>(PosIcon::check));
  showBusy(submit_, s.busy, false);
  // Unpairing needs an action from the options. Without one the button stays disabled, and
  // confirmUnpair tests for it again.
  management_->setEnabled(!s.busy && bool(options_.unpair));
}

void PosLoginPage::renderSidePanel() {
  const PosSessionState& s = state();
  const QString name = restaurantNameOf(langCode_, s);
  const QString terminal = terminalNameOf(langCode_, s.terminalName);
  // The null character keeps the two parts apart: "A" with "BC" and "AB" with "C" would otherwise
  // give the same key and leave the old panel standing.
  const QString key = name + QChar(0) + terminal;
  if (visual_ && key == sideKey_) return;
  sideKey_ = key;
  retire(visual_);
  environmentFact_ = new POSAuthEnvironmentFact(
      langCode_, shell_ ? shell_->environment() : POSLoginEnvironmentValue());
  auto* terminalFact = new POSAuthFactRow(posAuthIcon(POSAuthGlyph::pointOfSale),
                                          posT(langCode_, "login.terminal"), terminal);
  terminalFact->setObjectName("pos-login-terminal-fact");
  visual_ = new POSAuthVisualPanel(posT(langCode_, "login.current_restaurant"), name,
                                   "pos-login-restaurant-visual", {terminalFact, environmentFact_},
                                   sidePanel_);
  sidePanel_->layout()->addWidget(visual_);
  if (shell_) {
    // Each rebuild connects its new fact row. Because the row is the context of the connection,
    // the link ends when that row is destroyed, and links to replaced rows do not pile up.
    QPointer<POSAuthEnvironmentFact> fact(environmentFact_);
    connect(shell_, &POSAuthShell::environmentChanged, fact, [this, fact] {
      if (fact) fact->setEnvironment(shell_->environment());
    });
  }
}

void PosLoginPage::renderPicker() {
  const PosSessionState& s = state();
  // Rebuilt only when what it shows changes.
  QString key =
      QString::number(s.terminalId) + u'|' + restaurantNameOf(langCode_, s) + u'|' + s.terminalName;
  // With terminal 3, restaurant Mar and terminal name Till as the only saved entry, the key is
  // 3|Mar|Till|3:Mar:Till. A new name or another order of the entries changes it as well as a new
  // id.
  for (const auto& access : s.savedRestaurants)
    key += u'|' + QString::number(access.terminalId) + u':' + access.restaurantName + u':' +
           access.terminalName;
  // Refreshes caused by typing end here, so a combo box the user has open is not torn down.
  if (key == pickerKey_) return;
  pickerKey_ = key;
  auto* layout = pickerSlot_->layout();
  // takeAt hands over only the layout item. The widget remains a child of the slot and would stay
  // visible, so it is retired separately.
  while (auto* item = layout->takeAt(0)) {
    retire(item->widget());
    delete item;
  }
  // With a single saved restaurant there is nothing to choose, so a plain card takes the place of
  // the combo box.
  if (s.savedRestaurants.size() > 1) {
    auto* box = new QWidget(pickerSlot_);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(0, 0, 0, 0);
    boxColumn->setSpacing(4);
    boxColumn->addWidget(
        plainLabel(posT(langCode_, "login.recent_restaurants"), 13, 600, kMuted, box));
    auto* picker = new QComboBox(box);
    picker->setObjectName("pos-login-restaurant-picker");
    picker->setMinimumHeight(48);
    // If no saved entry belongs to the current terminal, the box shows entry 0. Picking that entry
    // still starts a switch, because the handler compares terminal ids and not positions.
    int selected = 0;
    for (int i = 0; i < s.savedRestaurants.size(); ++i) {
      const auto& access = s.savedRestaurants[i];
      QString text = access.displayName();
      if (!access.terminalName.isEmpty()) text += QStringLiteral(" — ") + access.terminalName;
      picker->addItem(posIcon(PosIcon::storefront, QColor::fromRgba(kMuted), 20), text,
                      QVariant::fromValue(access.terminalId));
      if (access.terminalId == s.terminalId && selected == 0) selected = i;
    }
    picker->setCurrentIndex(selected);
    // activated is emitted only for a choice by the user, so filling the box or setting its index
    // starts no switch. The entry is looked up by id in the present state, since the saved list
    // may have changed after the box was filled; an id that is gone does nothing.
    connect(picker, &QComboBox::activated, this, [this, picker](int index) {
      const qint64 terminalId = picker->itemData(index).toLongLong();
      const PosSessionState& now = state();
      if (terminalId == now.terminalId) return;
      for (const auto& access : now.savedRestaurants) {
        if (access.terminalId == terminalId) {
          startSavedRestaurant(QPointer<PosSessionController>(controller_), access);
          return;
        }
      }
    });
    boxColumn->addWidget(picker);
    layout->addWidget(box);
  } else {
    auto* card = new InfoCard(restaurantNameOf(langCode_, s),
                              terminalNameOf(langCode_, s.terminalName), pickerSlot_);
    card->setObjectName("pos-login-current-restaurant");
    card->setMinimumHeight(64);
    layout->addWidget(card);
  }
}

void PosLoginPage::renderRestaurants() {
  const PosSessionState& s = state();
  const auto& offered = s.pendingRestaurants;
  // The choice is kept by id, so it survives a change in the order of the offers. If its id is
  // gone, the first restaurant is chosen, or none when the list is empty, which disables the enter
  // button below.
  bool kept = false;
  for (const auto& access : offered)
    kept = kept || (selectedRestaurantId_ && access.restaurantId == *selectedRestaurantId_);
  if (!kept)
    selectedRestaurantId_ =
        offered.isEmpty() ? std::nullopt : std::optional<qint64>(offered.first().restaurantId);
  // With restaurant 7 chosen out of 7 and 9 the key is 7i|7|9 when idle and 7b|7|9 when busy. The
  // busy letter makes the tiles be rebuilt, which is how they stop and start being tappable.
  QString key = QString::number(selectedRestaurantId_.value_or(-1)) + (s.busy ? u'b' : u'i');
  for (const auto& access : offered) key += u'|' + QString::number(access.restaurantId);
  if (key != restaurantsKey_) {
    restaurantsKey_ = key;
    while (auto* item = restaurantLayout_->takeAt(0)) {
      retire(item->widget());
      delete item;
    }
    for (const auto& access : offered) {
      const qint64 id = access.restaurantId;
      auto* tile = new RestaurantTile(
          langCode_, access, selectedRestaurantId_ == id,
          [this, id] {
            // The state is read at the time of the tap, not when the tile was built, so the choice
            // cannot move while work is running.
            if (state().busy) return;
            selectedRestaurantId_ = id;
            refreshPage();
          },
          restaurantList_);
      tile->setTappable(!s.busy);
      tile->setMinimumHeight(64);
      restaurantLayout_->addWidget(tile);
    }
  }
  selectError_->setMessage(s.error);
  selectError_->setVisible(!s.error.isEmpty());
  back_->setEnabled(!s.busy);
  enterRestaurant_->setEnabled(!s.busy && selectedRestaurantId_.has_value());
  enterRestaurant_->setText(s.busy ? QStringLiteral("…")
                                   : posT(langCode_, "login.enter_restaurant"));
}

// The text lives in password_, which belongs to the page, so a new field shows the same input.
// Whether it is obscured is given when the field is built, so changing the visibility means
// building another one.
void PosLoginPage::rebuildPasswordField() {
  // Not from its own handlers: it can go at once.
  delete passwordField_;
  passwordField_ =
      new PosVirtualInputField(password_,
                               {.keyboardType = PosVirtualKeyboardType::password,
                                .decoration = {.labelText = posT(langCode_, "login.password")},
                                .obscureText = !isPasswordShown(),
                                .maxLength = 200,
                                .maxLines = 1,
                                .textInputAction = PosTextInputAction::done},
                               passwordSlot_);
  passwordField_->setObjectName("pos-login-password");
  // The event filter and the submitted connection belonged to the deleted widget and have to be
  // attached again each time.
  passwordField_->installEventFilter(this);
  connect(passwordField_, &PosVirtualInputField::submitted, this, [this] { submit(); });
  passwordSlot_->layout()->addWidget(passwordField_);
}

void PosLoginPage::focusPinInput() {
  // Does nothing in password mode, so callers need not check the mode and cannot take the focus
  // away from the account or password field.
  if (mode_ == Mode::pin && pinForm_) pinForm_->setFocus(Qt::OtherFocusReason);
}

void PosLoginPage::changeMode(Mode mode) {
  // Choosing the mode already shown skips the fade but still runs the rest, which clears the PIN
  // and checks the clicked segment again.
  if (mode != mode_) {
    // The new form fades in over 160 ms.
    auto* effect = new QGraphicsOpacityEffect(forms_);
    forms_->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", forms_);
    fade->setDuration(160);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QPointer<QStackedWidget> forms(forms_);
    // Setting the effect to null deletes it, so the forms paint directly again and not through an
    // effect that has done its work.
    connect(fade, &QPropertyAnimation::finished, forms_, [forms] {
      if (forms) forms->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  mode_ = mode;
  // A partly entered PIN does not survive this call, while the staff number, account and password
  // do. Whether a staff number is present then decides where the next keys go.
  pin_.clear();
  pinTarget_ = posTrim(staffNumber_->text()).isEmpty() ? PinTarget::staffNumber : PinTarget::pin;
  refreshPage();
  Q_EMIT pageChanged();
  QPointer<PosLoginPage> self(this);
  // The focus is set on the next turn of the event loop, after the present click has been handled.
  // By then the page may be gone or hidden, hence the two tests.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible()) return;
    if (self->mode_ == Mode::pin) {
      self->focusPinInput();
    } else {
      self->accountField_->setFocus(Qt::OtherFocusReason);
    }
  });
}

// An empty field has nothing to replace, so it is not marked as selected.
void PosLoginPage::selectStaffNumber() { staffNumberSelected_ = !staffNumber_->text().isEmpty(); }

void PosLoginPage::changePinInputTarget(PinTarget target) {
  // Coming back to the staff number selects it, as a text field selects its text.
  if (target == PinTarget::staffNumber && pinTarget_ != target) selectStaffNumber();
  // Assigned only after the comparison above, which needs the old target. Choosing the staff
  // number while it is already the target leaves a partly typed number unselected, so the next key
  // extends it.
  pinTarget_ = target;
  focusPinInput();
  refreshPage();
  Q_EMIT pageChanged();
}

// A PIN belongs to the number it was typed for, so a new number empties it and makes it the next
// thing to enter. With the selection dropped, a letter typed afterwards is refused and does not
// begin yet another number.
void PosLoginPage::replaceStaffNumber(const QString& text) {
  staffNumberSelected_ = false;
  staffNumber_->setText(normalizePosStaffNumber(text));
  pin_.clear();
  pinTarget_ = PinTarget::pin;
  focusPinInput();
  refreshPage();
  Q_EMIT pageChanged();
}

// Both the keypad and the hardware keys end here. The key is "back", "clear" or one character, and
// pinTarget_ decides which text it changes.
void PosLoginPage::pressLoginKey(const QString& key) {
  if (pinTarget_ == PinTarget::staffNumber) {
    const QString current = normalizePosStaffNumber(staffNumber_->text());
    // A selected number goes as a whole: a key replaces it, "back" and "clear" empty it.
    QString next = staffNumberSelected_ ? QString() : current;
    // Any key ends the selection, so the second character typed is added to the first instead of
    // replacing it.
    staffNumberSelected_ = false;
    if (key == u"back") {
      if (!next.isEmpty()) next.chop(1);
    } else if (key == u"clear") {
      next.clear();
    } else if (isPosStaffNumberCharacter(key) && next.size() < kPosStaffNumberMaxLength) {
      next += key.toUpper();
    }
    // The PIN is emptied only if the number really changes. If 001 is selected, key 2 gives 2; if
    // it is not selected, "back" gives 00; both empty the PIN. "back" on an empty number changes
    // nothing and keeps it.
    if (next != current) {
      staffNumber_->setText(next);
      pin_.clear();
    }
  } else {
    if (key == u"back") {
      if (!pin_.isEmpty()) pin_.chop(1);
    } else if (key == u"clear") {
      pin_.clear();
    } else if (pin_.size() < kPinLength) {
      // A seventh digit is dropped. This branch does not check that the key is a digit: the keypad
      // offers only digits here, and handleHardwareKey refuses other characters first.
      pin_ += key;
    }
  }
  refreshPage();
  Q_EMIT pageChanged();
}

// Returns true when the key was used, which stops PinForm from handling it further. False hands it
// back to the normal processing.
bool PosLoginPage::handleHardwareKey(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  // Select all means the staff number, since the PIN has no selection. It is selected directly
  // because changePinInputTarget would do so only when the target changes.
  if (event->matches(QKeySequence::SelectAll)) {
    pinTarget_ = PinTarget::staffNumber;
    selectStaffNumber();
    focusPinInput();
    refreshPage();
    Q_EMIT pageChanged();
    return true;
  }
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      changePinInputTarget(pinTarget_ == PinTarget::staffNumber ? PinTarget::pin
                                                                : PinTarget::staffNumber);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter on the staff number moves on to the PIN. On the PIN it submits only with all six
      // digits; with fewer it does nothing but is still used up.
      if (pinTarget_ == PinTarget::staffNumber) {
        changePinInputTarget(PinTarget::pin);
      } else if (pin_.size() == kPinLength) {
        submit();
      }
      return true;
    case Qt::Key_Backspace:
      pressLoginKey(QStringLiteral("back"));
      return true;
    case Qt::Key_Escape:
      pressLoginKey(QStringLiteral("clear"));
      return true;
    default:
      break;
  }
  // Upper case comes first, so a and A count as the same staff number character. Keys without
  // text, such as the arrows, are not digits and cannot reach the PIN.
  const QString character = event->text().toUpper();
  const bool digit = character.size() == 1 && character.at(0) >= u'0' && character.at(0) <= u'9';
  // A letter cannot begin a PIN: over the offered number it begins another staff number.
  if (pinTarget_ == PinTarget::pin && !digit && staffNumberSelected_ && pin_.isEmpty() &&
      isPosStaffNumberCharacter(character))
    pinTarget_ = PinTarget::staffNumber;
  // Say 001 is offered and selected, the PIN is empty and is the target. Digit 4 becomes the first
  // PIN digit. Letter A, if staff numbers accept it, has just moved the target and now replaces
  // 001. After one PIN digit, the same letter is refused.
  if (pinTarget_ == PinTarget::staffNumber) {
    if (!isPosStaffNumberCharacter(character)) return false;
  } else if (!digit) {
    return false;
  }
  pressLoginKey(character);
  return true;
}

void PosLoginPage::submit() {
  if (!controller_) return;
  QPointer<PosSessionController> controller(controller_);
  if (mode_ == Mode::pin) {
    // The PIN is copied and then cleared before the login starts, so the dots are empty at once
    // and another attempt begins from nothing. The controller pointer was taken earlier because
    // pageChanged runs foreign handlers in between.
    const QString pin = pin_;
    pin_.clear();
    refreshPage();
    Q_EMIT pageChanged();
    startLogin(controller, langCode_, staffNumber_->text(), PosLoginMethod::pin, pin, false);
  } else {
    // Unlike the PIN, the password stays in its field, so a refused attempt can be corrected. Only
    // this path passes on the choice to remember it; the PIN path passes false.
    startLogin(controller, langCode_, account_->text(), PosLoginMethod::password, password_->text(),
               rememberPassword_);
  }
}

void PosLoginPage::openStaffNumberKeyboard() {
  // The staff number becomes the target before the keypad opens, so the field behind it is drawn
  // as active.
  pinTarget_ = PinTarget::staffNumber;
  focusPinInput();
  refreshPage();
  QPointer<PosLoginPage> self(this);
  showPosStaffNumberKeyboard(this, staffNumber_->text(), posT(langCode_, "login.staff_no"),
                             [self](std::optional<QString> value) {
                               if (!self) return;
                               // Without a value the number and the PIN stay as they were. With
                               // one, replaceStaffNumber empties the PIN and moves on to it.
                               if (value) self->replaceStaffNumber(*value);
                               self->focusPinInput();
                             });
}

void PosLoginPage::confirmUnpair() {
  if (!options_.unpair) return;
  const QString lang = langCode_;
  QString scope;
  try {
    // The scope is read before the question is shown, so the answer applies to the session that
    // was current when the user asked, even if it changes while the dialog is open.
    if (controller_) scope = controller_->buildClient().requestSessionScope();
  } catch (...) {
    // A session without a usable endpoint has no scope of its own.
  }
  // lang is captured by reference, which holds because this helper is used only before the
  // function returns. The finished handler below runs later and takes copies.
  auto text = [&lang](const char* en, const char* es, const char* zh) {
    return posAdhocTextForLang(lang, QString::fromUtf8(en), QString::fromUtf8(es),
                               QString::fromUtf8(zh));
  };
  PosConfirmDialogOptions question;
  question.title = text("Unpair this terminal?", "¿Desvincular este terminal?", "解绑当前终端？");
  question.subtitle = text("Terminal binding", "Vinculación del terminal", "终端绑定");
  question.icon = PosIcon::close;
  question.message = text(
      "This removes the terminal from recent stores. An admin must activate it again "
      "before use.",
      "Se quitará de tiendas recientes. Un administrador deberá activarlo de nuevo.",
      "解绑后会从最近门店中移除当前终端；如需再次使用，需要由管理员重新激活本设备。");
  question.cancelLabel = posT(lang, "common.cancel");
  question.confirmLabel = text("Unpair", "Desvincular", "确认解绑");
  question.confirmIcon = PosIcon::close;
  question.destructive = true;
  question.objectName = QStringLiteral("pos-login-unpair");
  PosStyledDialog* dialog = createPosConfirmDialog(this, question);
  dialog->setObjectName("pos-login-unpair-dialog");
  auto unpair = options_.unpair;
  // open() returns at once, so the answer arrives through finished. Any result but Accepted ends
  // without unpairing, and with the page as context nothing runs once it has been destroyed.
  connect(dialog, &QDialog::finished, this, [unpair, scope, lang](int result) {
    if (result == QDialog::Accepted) startUnpair(unpair, scope, lang);
  });
  dialog->open();
}

void PosLoginPage::applyCompact() {
  compact_ = height() < kCompactHeight;
  title_->setFont(posFont(compact_ ? 24 : 28, 900));
  selectTitle_->setFont(posFont(compact_ ? 24 : 28, 900));
  pinStatus_->setCompact(compact_);
  // Four rows with three 8 px gaps need 4 * 47 + 24 = 212 px, and 196 px with the compact keys.
  for (auto* key : keys_) key->setFixedHeight(compact_ ? 43 : 47);
}

bool PosLoginPage::eventFilter(QObject* watched, QEvent* event) {
  // Watches the account field, the password field and the form around them. Tab and Enter are
  // taken over here; other keys and events pass through unchanged.
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const int key = static_cast<QKeyEvent*>(event)->key();
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  const bool tab = key == Qt::Key_Tab || key == Qt::Key_Backtab;
  if (!enter && !tab) return QWidget::eventFilter(watched, event);
  if (watched == accountField_) {
    // Tab and Shift+Tab are treated alike: with two fields, either one leads to the other.
    if (passwordField_) passwordField_->setFocus(Qt::TabFocusReason);
  } else if (watched == passwordField_) {
    // In the password field Enter signs in, while Tab goes back to the account and closes the
    // circle.
    if (enter) {
      submit();
    } else {
      accountField_->setFocus(Qt::TabFocusReason);
    }
  } else if (watched == passwordForm_) {
    accountField_->setFocus(Qt::TabFocusReason);
  } else {
    return QWidget::eventFilter(watched, event);
  }
  // The key is used up here, so the field does not get it as well and Enter cannot start a second
  // login through its submitted signal.
  return true;
}

// The form takes the focus when shown, so a cashier's first key press reaches it.
void PosLoginPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Whoever comes to the counter next types a number of their own over the last one.
  selectStaffNumber();
  // The selection changes only how the number is drawn and replaced. The key target stays, so with
  // the PIN as target a digit still goes to the PIN.
  staffField_->refresh();
  QPointer<PosLoginPage> self(this);
  // The focus waits until the show event has been handled, and is skipped if the page has been
  // hidden or destroyed by then. In password mode the account field gets it instead of the PIN
  // form.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible()) return;
    if (self->mode_ == Mode::pin)
      self->focusPinInput();
    else if (self->accountField_)
      self->accountField_->setFocus(Qt::OtherFocusReason);
  });
}

void PosLoginPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The sizes follow the page's own height, so they are chosen again on every resize, including
  // one that crosses the limit while the page is in use.
  applyCompact();
}

}  // namespace pos

#include "moc_pos_login_page.cpp"
