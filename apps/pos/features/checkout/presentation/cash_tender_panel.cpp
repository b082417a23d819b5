/*
 * Collects the cash received for a payment as typed text and shows whether it covers the amount
 * due. Keypad, keyboard and quick amounts all change the text through accept(), which stores it,
 * redraws and reports it through the changed callback. The owner is expected to answer with
 * setState(), and render() then shows the status found in that state. Text, caret and selection
 * are kept here; the line edit is read-only and just mirrors them. Until a new state arrives, the
 * status card and the checked quick amount still follow the previous one.
 */
#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {
namespace {

// The details and the keypad stand side by side from this panel width on; at 619 they are stacked.
constexpr int kSideBySideWidth = 620;
constexpr int kKeyHeight = 48;

// Colour strings that render() writes into the status card's style sheet.
struct Tone {
  const char* text;
  const char* background;
};
constexpr Tone kError{"#B42318", "#FEF3F2"};
constexpr Tone kSuccess{"#067647", "#ECFDF3"};
constexpr Tone kWarning{"#B54708", "#FFFAEB"};

// Pen and shapes are fractions of the box's width, so one drawing serves every icon size: a box 25
// wide gets a pen of 2. Vertical insets use the width as well, so the box should be square.
void paintMethod(QPainter& p, const QRectF& box, CheckoutPaymentVisual visual,
                 const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = box.width();
  QPen pen(colour, w * 0.08);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A square box of 25 leaves 20 by 14 here, the landscape outline shared by cash and card.
  const QRectF inner = box.adjusted(w * 0.1, w * 0.22, -w * 0.1, -w * 0.22);
  switch (visual) {
    case CheckoutPaymentVisual::cash:
      p.drawRoundedRect(inner, w * 0.06, w * 0.06);
      p.drawEllipse(inner.center(), w * 0.12, w * 0.12);
      break;
    case CheckoutPaymentVisual::card:
      p.drawRoundedRect(inner, w * 0.08, w * 0.08);
      // The brush is set after the outline is drawn, so just the stripe is filled.
      p.setBrush(colour);
      p.drawRect(QRectF(inner.left(), inner.top() + inner.height() * 0.25, inner.width(),
                        inner.height() * 0.18));
      break;
    case CheckoutPaymentVisual::onlineCard: {
      const QRectF globe = box.adjusted(w * 0.14, w * 0.14, -w * 0.14, -w * 0.14);
      p.drawEllipse(globe);
      // Keeps the middle 40% of the globe's width, which reads as a meridian; the line below it is
      // the equator.
      p.drawEllipse(globe.adjusted(globe.width() * 0.3, 0, -globe.width() * 0.3, 0));
      p.drawLine(QPointF(globe.left(), globe.center().y()),
                 QPointF(globe.right(), globe.center().y()));
      break;
    }
    case CheckoutPaymentVisual::qr: {
      // Squares of 0.3 placed at 0.12 and 0.58 end at 0.88, so the margin is 0.12 on both sides.
      const qreal s = w * 0.3;
      for (const QPointF& corner :
           {QPointF(w * 0.12, w * 0.12), QPointF(w * 0.58, w * 0.12), QPointF(w * 0.12, w * 0.58)})
        p.drawRect(QRectF(box.topLeft() + corner, QSizeF(s, s)));
      p.setBrush(colour);
      p.drawRect(QRectF(box.topLeft() + QPointF(w * 0.64, w * 0.64), QSizeF(w * 0.18, w * 0.18)));
      break;
    }
    case CheckoutPaymentVisual::wallet:
      p.drawRoundedRect(box.adjusted(w * 0.1, w * 0.18, -w * 0.1, -w * 0.14), w * 0.08, w * 0.08);
      p.drawRoundedRect(QRectF(box.left() + w * 0.55, box.top() + w * 0.42, w * 0.35, w * 0.2),
                        w * 0.04, w * 0.04);
      break;
  }
}

// Whatever is not a comma becomes a dot, because insert() and fitsShape() know just these two
// signs.
QString decimalSeparatorOf(const QString& language) {
  const QString point = QLocale(language).decimalPoint();
  return point == QLatin1String(",") ? point : QStringLiteral(".");
}

// Accepts what may stand in the field while typing, not just finished amounts: an empty text,
// "12," and ".5" pass, while "1.234" and a tenth integer digit fail. Every insertion is checked,
// so refusing half-typed forms would make "12.50" impossible to enter.
bool fitsShape(const QString& text) {
  // All parts of the pattern are optional, so without the anchors it would match somewhere in any
  // text.
  static const QRegularExpression shape(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{0,9}(?:\\.[0-9]{0,2})?")));
  QString dotted = text;
  dotted.replace(QLatin1Char(','), QLatin1Char('.'));
  return shape.match(dotted).hasMatch();
}

QPushButton* keyButton(const QString& text, const QString& name, QWidget* parent) {
  auto* key = new QPushButton(text, parent);
  key->setObjectName(name);
  // A tapped key must leave the focus on the panel, where keyPressEvent() receives the keyboard.
  key->setFocusPolicy(Qt::NoFocus);
  key->setMinimumSize(qRound(kKeyHeight * 1.8), kKeyHeight);
  key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  key->setStyleSheet(
      QStringLiteral("QPushButton { font-size: 20px; font-weight: 600; border: 1px solid #E3E7F1;"
                     " border-radius: 8px; background: white; color: #1D3975; }"
                     "QPushButton:pressed { background: #DDE6FF; }"));
  return key;
}

}  // namespace

// The lambda copies the visual and the colour, so painting does not depend on `method` outliving
// this call.
QIcon checkoutPaymentMethodIcon(const CheckoutPaymentMethod& method, const QColor& colour,
                                int size) {
  const CheckoutPaymentVisual visual = method.visual();
  return posIconFrom(
      [visual, colour](QPainter& p, const QRectF& box) { paintMethod(p, box, visual, colour); },
      size);
}

CashTenderPanel::CashTenderPanel(CashTenderState state, CashTenderPanelOptions options,
                                 QWidget* parent)
    : QWidget(parent), state_(std::move(state)), options_(std::move(options)) {
  setObjectName(QStringLiteral("cash-tender-panel"));
  // The panel itself takes the keyboard focus; the controls created here refuse it.
  setFocusPolicy(Qt::StrongFocus);
  // Has to be known before the decimal key is built, since it is that key's label.
  separator_ = decimalSeparatorOf(options_.language);
  text_ = state_.inputText;
  caret_ = static_cast<int>(text_.size());
  const QString& lang = options_.language;

  layout_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);

  auto* details = new QWidget(this);
  auto* detailsLayout = new QVBoxLayout(details);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  detailsLayout->setSpacing(10);
  auto* caption = new QLabel(posT(lang, "settlement.cash_received"), details);
  caption->setTextFormat(Qt::PlainText);
  caption->setStyleSheet(QStringLiteral("color: #667085; font-weight: 600;"));
  detailsLayout->addWidget(caption);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->setSpacing(6);
  received_ = new QLineEdit(details);
  received_->setObjectName(QStringLiteral("cash-received-input"));
  received_->setReadOnly(true);
  received_->setFocusPolicy(Qt::NoFocus);
  received_->setAccessibleName(posT(lang, "settlement.cash_received"));
  received_->setStyleSheet(QStringLiteral(
      "QLineEdit { font-size: 28px; font-weight: 700; border: 1px solid #E3E7F1;"
      " border-radius: 8px; padding: 4px 8px; color: #1D3975; background: white; }"));
  // The filter turns a press on the field into selectAll().
  received_->installEventFilter(this);
  fieldRow->addWidget(received_, 1);
  auto* suffix = new QLabel(normalizeCurrencyCode(options_.currency), details);
  suffix->setTextFormat(Qt::PlainText);
  suffix->setStyleSheet(QStringLiteral("color: #667085; font-weight: 600;"));
  fieldRow->addWidget(suffix);
  auto* clearKey = new QToolButton(details);
  clearKey->setObjectName(QStringLiteral("cash-key-clear"));
  clearKey->setFocusPolicy(Qt::NoFocus);
  clearKey->setIcon(posIcon(PosIcon::clearAll, QColor(0x66, 0x70, 0x85)));
  clearKey->setToolTip(posT(lang, "settlement.clear_input"));
  clearKey->setAutoRaise(true);
  connect(clearKey, &QToolButton::clicked, this, [this] { clear(); });
  fieldRow->addWidget(clearKey);
  detailsLayout->addLayout(fieldRow);

  // Stays empty until rebuildQuickAmounts() at the end of the constructor.
  quickRow_ = new QHBoxLayout;
  quickRow_->setSpacing(8);
  detailsLayout->addLayout(quickRow_);

  status_ = new QFrame(details);
  auto* statusLayout = new QHBoxLayout(status_);
  statusLayout->setContentsMargins(12, 10, 12, 10);
  statusLabel_ = new QLabel(status_);
  statusLabel_->setTextFormat(Qt::PlainText);
  statusAmount_ = new QLabel(status_);
  statusAmount_->setTextFormat(Qt::PlainText);
  statusAmount_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  statusLayout->addWidget(statusLabel_, 1);
  statusLayout->addWidget(statusAmount_);
  detailsLayout->addWidget(status_);
  detailsLayout->addStretch(1);

  auto* keypad = new QWidget(this);
  keypad->setAccessibleName(posT(lang, "settlement.cash_keypad"));
  auto* grid = new QGridLayout(keypad);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(8);
  // Row by row from the top: index 3, the "4", lands in row 1, column 0.
  const char* digits[] = {"7", "8", "9", "4", "5", "6", "1", "2", "3"};
  for (int i = 0; i < 9; ++i) {
    const QString digit = QString::fromLatin1(digits[i]);
    auto* key = keyButton(digit, QStringLiteral("cash-key-") + digit, keypad);
    connect(key, &QPushButton::clicked, this, [this, digit] { insert(digit); });
    grid->addWidget(key, i / 3, i % 3);
  }
  decimalKey_ = keyButton(separator_, QStringLiteral("cash-key-decimal"), keypad);
  connect(decimalKey_, &QPushButton::clicked, this, [this] { insert(separator_); });
  grid->addWidget(decimalKey_, 3, 0);
  auto* zero = keyButton(QStringLiteral("0"), QStringLiteral("cash-key-0"), keypad);
  connect(zero, &QPushButton::clicked, this, [this] { insert(QStringLiteral("0")); });
  grid->addWidget(zero, 3, 1);
  auto* back = keyButton(QString(), QStringLiteral("cash-key-backspace"), keypad);
  back->setIcon(posIcon(PosIcon::backspace, QColor(0x1D, 0x39, 0x75)));
  back->setToolTip(posT(lang, "settlement.backspace"));
  connect(back, &QPushButton::clicked, this, [this] { backspace(); });
  grid->addWidget(back, 3, 2);

  // The order counts: resizeEvent() addresses the details as item 0 and the keypad as item 1.
  layout_->addWidget(details, 5, Qt::AlignTop);
  layout_->addWidget(keypad, 4, Qt::AlignTop);
  // The buttons must exist before render() can check the one that matches.
  rebuildQuickAmounts();
  render();
}

// Does not call the changed callback, so an owner may call it from inside that callback without
// starting a loop. When the text equals the one shown, caret and selection stay; otherwise each
// answer to an edit in the middle would throw the caret to the end.
void CashTenderPanel::setState(const CashTenderState& state) {
  // Compared before state_ is overwritten, or the difference would be lost.
  const bool dueChanged = state.dueMinor != state_.dueMinor;
  state_ = state;
  if (state.inputText != text_) {
    text_ = state.inputText;
    caret_ = static_cast<int>(text_.size());
    selectionStart_ = -1;
    selectionLength_ = 0;
  }
  // With an unchanged due amount the buttons survive, so the answer to a quick button's click does
  // not delete that button while its handler is running.
  if (dueChanged) rebuildQuickAmounts();
  render();
}

// An empty function is allowed and makes Enter do nothing.
void CashTenderPanel::setSubmit(std::function<void()> submit) {
  options_.submit = std::move(submit);
}

// Keeps quickAmounts_ and quickButtons_ parallel: render() compares the amount at an index with
// the button at the same index.
void CashTenderPanel::rebuildQuickAmounts() {
  // Deleting a widget also takes it out of its layout, so quickRow_ needs no clearing.
  for (QPushButton* button : quickButtons_) delete button;
  quickButtons_.clear();
  quickAmounts_ = cashTenderQuickAmounts(state_.dueMinor, options_.currency);
  for (qint64 amount : quickAmounts_) {
    // The amount equal to the due one is labelled as exact instead of by its figure.
    const QString label = amount == state_.dueMinor ? posT(options_.language, "settlement.exact")
                                                    : formatMoneyMinor(amount, options_.currency);
    auto* button = new QPushButton(label, this);
    button->setObjectName(QStringLiteral("cash-quick-%1").arg(amount));
    button->setFocusPolicy(Qt::NoFocus);
    // A click toggles the check by itself; render(), reached through chooseQuick(), puts it back
    // to what state_ says.
    button->setCheckable(true);
    button->setMinimumHeight(36);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #E3E7F1; border-radius: 8px; padding: 4px 10px;"
        " background: white; color: #1D3975; font-weight: 600; }"
        "QPushButton:checked { border-color: #6681F1; background: #DDE6FF; color: #4F6FE8; }"));
    connect(button, &QPushButton::clicked, this, [this, amount] { chooseQuick(amount); });
    quickRow_->addWidget(button);
    quickButtons_.append(button);
  }
}

void CashTenderPanel::render() {
  // setText() drops the selection and moves the cursor to the end, so both are restored after it.
  received_->setText(text_);
  if (selectionStart_ >= 0 && selectionLength_ > 0)
    received_->setSelection(selectionStart_, selectionLength_);
  else
    received_->setCursorPosition(caret_);
  // Without a received amount no button is checked.
  for (int i = 0; i < quickButtons_.size(); ++i)
    quickButtons_[i]->setChecked(state_.receivedMinor && *state_.receivedMinor == quickAmounts_[i]);
  const QString& lang = options_.language;
  // These defaults are the invalid case: the whole due amount is shown as missing, and a negative
  // one as 0. The insufficient case keeps the label and the tone and changes the name and the
  // amount.
  const char* name = "cash-status-invalid";
  const char* label = "settlement.cash_shortfall";
  qint64 amount = qMax<qint64>(state_.dueMinor, 0);
  Tone tone = kError;
  switch (state_.status) {
    case CashTenderStatus::invalid:
      break;
    case CashTenderStatus::insufficient:
      name = "cash-status-insufficient";
      amount = state_.shortfallMinor();
      break;
    case CashTenderStatus::exact:
      name = "cash-status-exact";
      label = "settlement.no_change";
      amount = 0;
      tone = kSuccess;
      break;
    case CashTenderStatus::changeDue:
      name = "cash-status-change";
      label = "settlement.change";
      amount = state_.changeMinor();
      tone = kWarning;
      break;
  }
  status_->setObjectName(QString::fromLatin1(name));
  // A QLabel is also a QFrame, so the first rule reaches the labels too; the second makes their
  // background transparent again.
  status_->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 8px; }"
                                        "QLabel { color: %2; background: transparent; }")
                             .arg(QLatin1String(tone.background), QLatin1String(tone.text)));
  statusLabel_->setText(posT(lang, label));
  statusLabel_->setStyleSheet(QStringLiteral("font-weight: 600;"));
  statusAmount_->setText(formatMoneyMinor(amount, options_.currency));
  statusAmount_->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 800;"));
}

// Expects a text that has already been checked. The selection arguments default to none, so an
// ordinary edit ends the previous selection.
void CashTenderPanel::accept(const QString& text, int caret, int selectionStart,
                             int selectionLength) {
  text_ = text;
  caret_ = caret;
  selectionStart_ = selectionStart;
  selectionLength_ = selectionLength;
  render();
  setFocus(Qt::OtherFocusReason);
  // Comes last because the owner may call setState() from here, which must find the new text_ in
  // place to keep the caret.
  if (options_.changed) options_.changed(text_);
}

// Works on a copy, so a refused piece leaves text, caret and selection as they were: "7" at the
// end of "12.50" would give "12.507" and is dropped without a callback.
void CashTenderPanel::insert(const QString& piece) {
  QString text = text_;
  int at = caret_ < 0 || caret_ > text.size() ? static_cast<int>(text.size()) : caret_;
  if (selectionStart_ >= 0 && selectionLength_ > 0) {
    text.remove(selectionStart_, selectionLength_);
    // The new piece takes the place of the removed selection, wherever the caret was.
    at = selectionStart_;
  }
  QString inserted = piece;
  // Either sign is accepted and replaced by separator_, so the language decides which one appears.
  const bool separator = piece == QLatin1String(".") || piece == QLatin1String(",");
  if (separator) {
    // Checked after the selection is removed, so a separator typed over a fully selected "12.50"
    // is still accepted.
    if (text.contains(QLatin1Char('.')) || text.contains(QLatin1Char(','))) return;
    // In an empty text the separator becomes "0." or "0,", with the caret after both characters.
    inserted = text.isEmpty() ? QStringLiteral("0") + separator_ : separator_;
  }
  text.insert(at, inserted);
  if (!fitsShape(text)) return;
  accept(text, at + static_cast<int>(inserted.size()));
}

void CashTenderPanel::backspace() {
  if (selectionStart_ >= 0 && selectionLength_ > 0) {
    QString text = text_;
    text.remove(selectionStart_, selectionLength_);
    accept(text, selectionStart_);
    return;
  }
  // Nothing stands before the caret, so there is no change to report.
  if (caret_ <= 0 || text_.isEmpty()) return;
  QString text = text_;
  // "12.5" with the caret at 4 becomes "12." with the caret at 3.
  text.remove(caret_ - 1, 1);
  accept(text, caret_ - 1);
}

// Reports the empty text even when the field was already empty.
void CashTenderPanel::clear() { accept(QString(), 0); }

void CashTenderPanel::chooseQuick(qint64 amountMinor) {
  const QString text = formatCashTenderInput(amountMinor, options_.currency, separator_);
  // The whole amount is selected, so the next digit replaces it instead of being appended.
  accept(text, static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
}

// Moves only the selection, the caret and the focus; the text is the same, so the owner is not
// called. An empty text gets -1, the mark for no selection.
void CashTenderPanel::selectAll() {
  selectionStart_ = text_.isEmpty() ? -1 : 0;
  selectionLength_ = static_cast<int>(text_.size());
  caret_ = static_cast<int>(text_.size());
  render();
  setFocus(Qt::OtherFocusReason);
}

void CashTenderPanel::keyPressEvent(QKeyEvent* event) {
  // Repeats of a held key are swallowed, so holding Enter submits once and holding a digit enters
  // it once.
  if (event->isAutoRepeat()) {
    event->accept();
    return;
  }
  const int key = event->key();
  if (key == Qt::Key_Escape) {
    if (options_.cancel) options_.cancel();
  } else if (key == Qt::Key_Enter || key == Qt::Key_Return) {
    if (options_.submit) options_.submit();
  } else if (key == Qt::Key_Backspace) {
    backspace();
  } else if (key == Qt::Key_Delete) {
    // Delete empties the field, whatever the caret position or selection.
    clear();
  } else if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    // The digit key codes are consecutive, so the distance from Key_0 is the digit: Key_7 gives
    // "7".
    insert(QString(QChar(u'0' + (key - Qt::Key_0))));
  } else if (key == Qt::Key_Period || key == Qt::Key_Comma) {  // also the keypad's key
    insert(separator_);
  } else {
    QWidget::keyPressEvent(event);
    return;
  }
  // Handled keys stop here even if their callback is empty, so Enter and Escape do not travel on
  // to a parent such as a dialog.
  event->accept();
}

void CashTenderPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool sideBySide = width() >= kSideBySideWidth;
  layout_->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // Stacked, the details keep their height and the keypad follows right under them.
  layout_->setStretch(0, sideBySide ? 5 : 0);
  // Side by side at a width of 912, 12 go to the spacing and the rest is shared 5 to 4, 500 and
  // 400, as far as the size hints allow. Stacked, the spare height goes to the keypad's item.
  layout_->setStretch(1, sideBySide ? 4 : 1);
}

void CashTenderPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QPointer<CashTenderPanel> self(this);
  // Waits for the event loop so that selection and focus are set after the show event is finished.
  // The panel may be hidden again by then, hence the check. With the amount selected, the first
  // digit typed replaces it.
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) self->selectAll();
  });
}

bool CashTenderPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == received_ && event->type() == QEvent::MouseButtonPress) {
    selectAll();
    // The press is consumed, or the line edit would place its own cursor and differ from caret_.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pos

#include "moc_cash_tender_panel.cpp"
