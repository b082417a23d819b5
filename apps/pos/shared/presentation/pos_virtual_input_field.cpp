/*
 * Paints an input field by hand, keeps its text in a controller that the caller owns, and collects
 * new text from a dialog or from hardware keys. A tap goes through openKeyboard() to the system
 * input or the built-in keyboard, and the answer comes back later through accept(). Typed and
 * pasted characters go through append(), which filters them by keyboard type and length. Both ways
 * end in setValue(), which updates the controller and then emits textChanged, while the
 * controller's own signal causes the repaint. The form variant follows textChanged and shows its
 * validator's message when validate() is called.
 */
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

// Emits changed() unless both the text and the end caret are already in place, so setting the same
// text again causes no repaint. The caret counts UTF-16 units, not code points.
void PosTextEditingController::setText(const QString& text) {
  if (text == text_ && caret_ == text.size()) return;
  text_ = text;
  caret_ = static_cast<int>(text.size());
  emit changed();
}

PosVirtualInputField::PosVirtualInputField(PosTextEditingController* controller,
                                           PosVirtualInputFieldOptions options, QWidget* parent)
    : QWidget(parent), options_(options) {
  // The filter returns an empty string for a limit of 0 or less, so a field with such a limit
  // could never take a character.
  options_.maxLength = qMax(1, options_.maxLength);
  setObjectName("pos_virtual_input_" + posVirtualKeyboardTypeName(options.keyboardType));
  setFont(posFont(15));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setEnabled(options.enabled);
  setFocusPolicy(options.enabled ? Qt::StrongFocus : Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setController(controller);
}

// The old connection is cut first, otherwise a replaced controller would go on repainting this
// field. Null is allowed: the field then shows as empty and drops input. Swapping controllers does
// not emit textChanged.
void PosVirtualInputField::setController(PosTextEditingController* controller) {
  disconnect(controllerConnection_);
  controller_ = controller;
  if (controller_) {
    controllerConnection_ = connect(controller_, &PosTextEditingController::changed, this, [this] {
      updateAccessibility();
      update();
    });
  }
  updateAccessibility();
  update();
}

void PosVirtualInputField::setDecoration(const PosInputDecoration& decoration) {
  options_.decoration = decoration;
  retitleOpenInput();
  update();
}

// Both pointers are QPointers and turn null once their dialog is deleted, so this can be called at
// any time.
void PosVirtualInputField::retitleOpenInput() {
  if (!keyboard_ && !systemInput_) return;
  const QString title = keyboardTitle();
  if (keyboard_) keyboard_->setTitle(title);
  if (systemInput_) systemInput_->setTitle(title);
}

bool PosVirtualInputField::event(QEvent* event) {
  // The default titles follow the language; a label the owner sets follows its next decoration.
  if (event->type() == PosI18nScope::languageChangeEventType()) retitleOpenInput();
  return QWidget::event(event);
}

QString PosVirtualInputField::shownText() const {
  const QString text = controller_ ? controller_->text() : QString();
  // One bullet per code point, so a character stored as a surrogate pair shows as one bullet, not
  // two.
  return options_.obscureText ? QString(posCodePointCount(text), QChar(0x2022)) : text;
}

QString PosVirtualInputField::keyboardTitle() const {
  const auto& d = options_.decoration;
  // The label wins over the hint. A label that is set but empty does not fall back to the hint; it
  // leads to the default title for the keyboard type.
  const std::optional<QString> chosen = d.labelText ? d.labelText : d.hintText;
  if (chosen && !chosen->isEmpty()) return *chosen;
  using T = PosVirtualKeyboardType;
  switch (options_.keyboardType) {
    case T::decimal:
      return posAdhocText(this, "Enter amount", QString::fromUtf8("Introducir importe"),
                          QStringLiteral("输入金额"), {.zhTW = QStringLiteral("輸入金額")});
    case T::integer:
      return posAdhocText(this, "Enter number", QString::fromUtf8("Introducir número"),
                          QStringLiteral("输入数字"), {.zhTW = QStringLiteral("輸入數字")});
    case T::search:
      return posAdhocText(this, "Search", "Buscar", QStringLiteral("搜索"),
                          {.zhTW = QStringLiteral("搜尋")});
    default:
      return posAdhocText(this, "Enter text", "Introducir texto", QStringLiteral("输入内容"),
                          {.zhTW = QStringLiteral("輸入內容")});
  }
}

// Shrinks one pixel at a time and stops at the first size that fits. From 15 pixels it measures
// 15, 14, 13 and 12, then returns 11 unmeasured, so the caller still has to elide. A face sized in
// points reports pixelSize() as -1, skips the loop and comes back unchanged.
QFont posFittedHintFont(const QFont& face, const QString& hint, int width) {
  constexpr int kSmallestHint = 11;
  QFont fitted = face;
  for (int size = face.pixelSize(); size > kSmallestHint; --size) {
    if (QFontMetrics(fitted).horizontalAdvance(hint) <= width) break;
    fitted.setPixelSize(size - 1);
  }
  return fitted;
}

QSize PosVirtualInputField::sizeHint() const {
  const int lines = qMax(1, options_.maxLines);
  // The same 18 pixels are set aside as errorHeight in paintEvent(); the two must change together.
  // With a line spacing of 20, a single line gives a height of 48, or 66 with an error below it.
  // The vertical policy is Fixed, so layouts use this height as it is.
  const int error = options_.decoration.errorText.isEmpty() ? 0 : 18;
  return {240, 20 + fontMetrics().lineSpacing() * lines + 8 + error};
}

void PosVirtualInputField::updateAccessibility() {
  // Announced read-only; an obscured value is told only by its length.
  const QString text = controller_ ? controller_->text() : QString();
  setAccessibleDescription(options_.obscureText ? QString::number(posCodePointCount(text)) : text);
  setAccessibleName(options_.decoration.labelText.value_or(QString()));
}

void PosVirtualInputField::paintEvent(QPaintEvent*) {
  const CashierSkinTheme skin = CashierSkinTheme::of(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto& d = options_.decoration;
  const int errorHeight = d.errorText.isEmpty() ? 0 : 18;
  // The box starts 7 pixels down so that the 14 pixel high label sits centred on its top border.
  // The half pixel inset puts a one pixel outline on whole pixels instead of blurring it over two.
  const QRectF box =
      QRectF(0, 7, width(), height() - 7 - errorHeight).adjusted(0.5, 0.5, -0.5, -0.5);
  const bool focused = hasFocus();
  QColor outline = QColor::fromRgba(skin.border);
  if (!d.errorText.isEmpty()) outline = QColor(0xFFD92D20);
  // Tested after the error, so a focused field shows the primary colour even while it has an
  // error; the message below stays red.
  if (focused) outline = QColor::fromRgba(skin.primary);
  p.setPen(QPen(outline, focused ? 1.2 : 1));
  p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xFFF5F5F5));
  p.drawRoundedRect(box, 6, 6);
  const QString shown = shownText();
  QRectF textBox = box.adjusted(12, 4, -12, -4);
  if (d.prefixIcon) {
    const qreal side = 18;
    paintPosIcon(p, *d.prefixIcon,
                 QRectF(textBox.left(), textBox.center().y() - side / 2, side, side),
                 QColor(0xFF64748B));
    textBox.setLeft(textBox.left() + side + 8);
  }
  // With a value the label moves up onto the border; without one it is drawn inside the box as the
  // placeholder further down.
  if (d.labelText && !shown.isEmpty()) {
    const QFont small = posFont(11, 600);
    p.setFont(small);
    const QFontMetrics fm(small);
    const QRectF lb(10, 0, qMin<qreal>(fm.horizontalAdvance(*d.labelText) + 6, width() - 20), 14);
    // Covers the piece of border behind the label, which is why this has to come after the rounded
    // box is drawn.
    p.fillRect(lb, isEnabled() ? QColor(Qt::white) : QColor(0xFFF5F5F5));
    p.setPen(focused ? QColor::fromRgba(skin.primary) : QColor(0xFF64748B));
    p.drawText(lb, Qt::AlignCenter, fm.elidedText(*d.labelText, Qt::ElideRight, lb.width()));
  }
  p.setFont(font());
  QString line = d.prefixText + shown;
  QColor ink = isEnabled() ? QColor(0xFF182436) : QColor(0xFF9E9E9E);
  // The placeholder replaces the whole line, so the prefix is not drawn until there is a value.
  if (shown.isEmpty()) {
    line = d.labelText.value_or(d.hintText.value_or(QString()));
    ink = QColor(0xFF94A3B8);
  }
  p.setPen(ink);
  // Several lines are allowed; the last one shown is cut with an ellipsis.
  const int lines = qMax(1, options_.maxLines);
  if (lines == 1) {
    line.replace('\n', ' ');
    // The suffix is drawn over the same rectangle on the right, so its width is taken off first to
    // keep a long value from running into it.
    const int room =
        static_cast<int>(textBox.width()) - fontMetrics().horizontalAdvance(d.suffixText);
    // A hint says what the field is for: a smaller face before any of it is cut.
    if (shown.isEmpty()) p.setFont(posFittedHintFont(font(), line, room));
    const QString drawn = QFontMetrics(p.font()).elidedText(line, Qt::ElideRight, room);
    if (selected_ && focused && !shown.isEmpty()) {
      const QFontMetrics fm(p.font());
      // The tint begins after the prefix, as only the value gets replaced by typing. With a prefix
      // 9 pixels wide and 50 pixels of drawn text, it covers 41 pixels from offset 9. It is filled
      // before the text so that the text stays on top.
      const qreal from = qMin<qreal>(fm.horizontalAdvance(d.prefixText), room);
      const qreal height = fm.height();
      p.fillRect(QRectF(textBox.left() + from, textBox.center().y() - height / 2,
                        fm.horizontalAdvance(drawn) - from, height),
                 posWithOpacity(skin.primary, 0.22));
    }
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, drawn);
    // The hint may have shrunk the painter's font; the suffix below was measured in the normal
    // one.
    p.setFont(font());
  } else {
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, line);
  }
  if (!d.suffixText.isEmpty()) {
    p.setPen(QColor(0xFF64748B));
    p.drawText(textBox, Qt::AlignRight | Qt::AlignVCenter, d.suffixText);
  }
  if (!d.errorText.isEmpty()) {
    p.setFont(posFont(12));
    p.setPen(QColor(0xFFD92D20));
    p.drawText(QRectF(12, height() - errorHeight, width() - 24, errorHeight),
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(posFont(12)).elidedText(d.errorText, Qt::ElideRight, width() - 24));
  }
}

// A release outside the field does nothing, so a press can be called off by dragging away.
void PosVirtualInputField::mouseReleaseEvent(QMouseEvent* event) {
  if (!isEnabled() || !rect().contains(event->position().toPoint())) return;
  openKeyboard();
}

// Opens one of the two inputs and returns without waiting; the text arrives in a callback. Focus
// is taken first, so the field is the focused one when the dialog opens.
void PosVirtualInputField::openKeyboard() {
  setFocus(Qt::MouseFocusReason);
  const QString title = keyboardTitle();
  const QString text = controller_ ? controller_->text() : QString();
  // An obscured value stays on the built-in keyboard: the system input shows text in the clear.
  if (offersPosSystemInput(options_.keyboardType) && !options_.obscureText) {
    // The type and limit are copied into the filter, so it does not reach back into a field that
    // may be gone by then.
    const auto type = options_.keyboardType;
    const int maxLength = options_.maxLength;
    // The dialog answers later, and the field may have been destroyed in the meantime; the
    // callback checks this pointer first.
    QPointer<PosVirtualInputField> self(this);
    systemInput_ = showPosSystemTextInputDialog(
        this, text, title, options_.maxLength, options_.maxLines,
        [type, maxLength](QString t) { return sanitizePosVirtualInput(t, type, maxLength); },
        options_.textInputAction,
        [self](std::optional<PosSystemTextInputResult> result) {
          if (!self || !result) return;
          if (result->action == PosSystemTextInputAction::useBuiltIn) {
            // The user switched keyboards: what was typed so far is carried over as the starting
            // text, and the title is asked for again because label or language may have changed.
            self->openBuiltIn(self->keyboardTitle(), result->value);
          } else {
            self->accept(result->value);
          }
        });
    return;
  }
  openBuiltIn(title, text);
}

void PosVirtualInputField::openBuiltIn(const QString& title, const QString& text) {
  QPointer<PosVirtualInputField> self(this);
  keyboard_ = showPosVirtualKeyboard(
      this, text, title, options_.maxLength, options_.maxLines, options_.keyboardType,
      {.obscureText = options_.obscureText, .textInputAction = options_.textInputAction},
      [self](std::optional<QString> value) {
        if (self) self->accept(value);
      });
}

// No value means the input was cancelled: nothing is changed or submitted. Confirming an unchanged
// value still submits it, though textChanged stays silent.
void PosVirtualInputField::accept(const std::optional<QString>& value) {
  if (!value) return;
  setValue(*value);
  submit(*value);
  // The keyboard is still closing: take the focus back on the next turn.
  QPointer<PosVirtualInputField> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->activateWindow();
    self->setFocus(Qt::OtherFocusReason);
  });
}

// The controller is updated before the signal, so a listener that reads it sees the new text. Text
// set directly on the controller repaints the field but does not pass here, so textChanged reports
// just the edits made through the field.
void PosVirtualInputField::setValue(const QString& text) {
  if (!controller_ || text == controller_->text()) return;
  controller_->setText(text);
  emit textChanged(text);
}

void PosVirtualInputField::submit(const QString& text) {
  emit editingComplete();
  emit submitted(text);
}

// The filter runs over the kept and the new text together, because the single separator and the
// length limit apply to the whole value. In a decimal field, "12.5" plus "." stays "12.5" and
// nothing is emitted. If the value was selected, typing 7 over "12.50" gives "7".
void PosVirtualInputField::append(const QString& text) {
  if (!controller_) return;
  const QString kept = dropSelection() ? QString() : controller_->text();
  setValue(sanitizePosVirtualInput(kept + text, options_.keyboardType, options_.maxLength));
}

bool PosVirtualInputField::dropSelection() {
  if (!selected_) return false;
  selected_ = false;
  update();
  return true;
}

void PosVirtualInputField::paste() {
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty() && isVisible()) append(text);
}

void PosVirtualInputField::keyPressEvent(QKeyEvent* event) {
  const QString text = controller_ ? controller_->text() : QString();
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      QWidget::keyPressEvent(event);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      submit(text);
      return;
    // The event stays accepted, so Escape here leaves the field and does not travel on to a
    // surrounding dialog.
    case Qt::Key_Escape:
      clearFocus();
      return;
    case Qt::Key_Backspace:
      // A selected amount goes as a whole; otherwise one code point is removed, and an empty field
      // is left alone.
      if (dropSelection())
        setValue({});
      else if (!text.isEmpty())
        setValue(posDropLastCodePoint(text));
      return;
    // There is no caret to delete after, so Delete empties the whole field.
    case Qt::Key_Delete:
      dropSelection();
      setValue({});
      return;
    default:
      break;
  }
  const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (event->key() == Qt::Key_V && command) {
    paste();
    return;
  }
  // Control characters lie below 32, and keys held with Ctrl or Meta are shortcuts, so neither is
  // typed. Whether a printable character fits the keyboard type is decided in append().
  if (!command && !event->text().isEmpty() && event->text().at(0).unicode() >= 32) {
    append(event->text());
    return;
  }
  event->ignore();
}

// Applies to decimal and signed decimal fields; an integer is not selected, so typing adds to it.
void PosVirtualInputField::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // A prefilled amount is a suggestion: the first key typed replaces it.
  selected_ = isPosAmountKeyboardType(options_.keyboardType) && controller_ &&
              !controller_->text().isEmpty();
  update();
}

void PosVirtualInputField::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  selected_ = false;
  update();
}

void PosVirtualInputField::changeEvent(QEvent* event) {
  // Also arrives when a parent is enabled or disabled. The focus policy follows, so that Tab
  // passes over a disabled field.
  if (event->type() == QEvent::EnabledChange) {
    setFocusPolicy(isEnabled() ? Qt::StrongFocus : Qt::NoFocus);
    options_.enabled = isEnabled();
  }
  QWidget::changeEvent(event);
}

void PosVirtualInputField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Done once, so showing the field again does not pull the focus away. A field first shown while
  // disabled keeps its turn for a later show.
  if (options_.autofocus && !autofocusDone_ && isEnabled()) {
    autofocusDone_ = true;
    setFocus(Qt::OtherFocusReason);
  }
}

PosVirtualFormField::PosVirtualFormField(PosTextEditingController* controller,
                                         PosInputDecoration decoration, Validator validator,
                                         QWidget* parent)
    : PosVirtualInputField(controller,
                           {.keyboardType = PosVirtualKeyboardType::text,
                            .decoration = decoration,
                            .maxLength = 200,
                            .maxLines = 3},
                           parent),
      decoration_(decoration),
      validator_(std::move(validator)),
      value_(controller ? controller->text() : QString()) {
  // The value is stored before the form is told, so a listener may call value() or validate() at
  // once and get the new text.
  connect(this, &PosVirtualInputField::textChanged, this, [this](const QString& text) {
    value_ = text;
    emit fieldChanged(text);
  });
}

// Starts again from the original decoration, so an earlier message is replaced or removed. Without
// a validator the field passes, and a validator that returns an empty string counts as having
// found nothing.
bool PosVirtualFormField::validate() {
  error_ = validator_ ? validator_(value_).value_or(QString()) : QString();
  PosInputDecoration shown = decoration_;
  shown.errorText = error_;
  setDecoration(shown);
  // The error line changes sizeHint() by 18 pixels; setDecoration() just repaints, so the layout
  // has to be told here.
  updateGeometry();
  return error_.isEmpty();
}

}  // namespace pos

#include "moc_pos_virtual_input_field.cpp"
