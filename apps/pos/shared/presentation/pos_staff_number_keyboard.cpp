/*
 * Checks and normalizes staff numbers and builds the keypad dialog that enters one. Clicked keys
 * and typed keys both go through press, which edits value_ and lets refresh bring the display and
 * the Done button into line. Done, Enter and Tab hand over a non-empty value through finishWith,
 * while the ways of cancelling go through done and report no value. The free function at the end
 * creates the dialog, connects the caller's callback and opens it.
 */
#include "apps/pos/shared/presentation/pos_staff_number_keyboard.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_input_dialog_parts.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

// The length is tested after upper-casing, so "a" passes as "A", while an empty string, a longer
// one or "ß", which becomes "SS", is refused.
bool isPosStaffNumberCharacter(const QString& character) {
  const QString upper = character.toUpper();
  if (upper.size() != 1) return false;
  const QChar c = upper.at(0);
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

QString normalizePosStaffNumber(const QString& text) {
  const QString upper = posTrim(text).toUpper();
  QString out;
  for (const QChar c : upper) {
    // Counts the characters kept, not those read: dropped ones use up no room. For example " a0_1
    // " gives "A01", which is 3 of the 32.
    if (out.size() == kPosStaffNumberMaxLength) break;
    if (isPosStaffNumberCharacter(QString(c))) out.append(c);
  }
  return out;
}

PosStaffNumberKeyboardDialog::PosStaffNumberKeyboardDialog(QWidget* parent,
                                                           const QString& initialValue,
                                                           const QString& title)
    : PosModalSurface(parent), value_(normalizePosStaffNumber(initialValue)) {
  setObjectName("pos-staff-number-keyboard");
  card()->setObjectName("pos-staff-number-keyboard-visual");
  auto* layout = contentLayout();
  auto* header = new PosInputDialogHeader(PosIcon::badge, title, this);
  connect(
      header->addCloseButton("pos-staff-number-keyboard-close", posText(parent, "common.cancel")),
      &QAbstractButton::clicked, this, &QDialog::reject);
  layout->addWidget(header);

  display_ = new PosValueDisplay(title, this);
  display_->setObjectName("pos-staff-number-keyboard-display");
  display_->setHint("001 / A01");
  display_->setLeadingIcon(PosIcon::keyboard);
  display_->setValueFont(posFont(20, 900), 1);
  layout->addWidget(display_);

  auto* rows = new QWidget(this);
  // Keeps the keys in keyboard order even when the rest of the screen is laid out from right to
  // left.
  rows->setLayoutDirection(Qt::LeftToRight);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  // Each token is at once the key's label, the end of its object name and the argument of press.
  // "clear" and "back" cannot be mistaken for characters because a character token is one letter,
  // digit or "-".
  const QStringList rowTexts = {"1 2 3 4 5 6 7 8 9 0", "Q W E R T Y U I O P", "A S D F G H J K L -",
                                "Z X C V B N M clear back"};
  for (const QString& rowText : rowTexts) {
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    for (const QString& k : rowText.split(' ')) {
      const bool action = k == "clear" || k == "back";
      auto* key = new PosButton(action ? PosButton::Look::actionKey : PosButton::Look::characterKey,
                                action ? QString() : k, rows);
      key->setObjectName("pos-staff-key-" + k);
      if (k == "clear") {
        key->setPosIcon(PosIcon::clearAll);
        key->setToolTip(posAdhocText(parent, "Clear staff number", "Borrar número de empleado",
                                     QStringLiteral("清空工号"),
                                     {.zhTW = QStringLiteral("清除工號")}));
      } else if (k == "back") {
        key->setPosIcon(PosIcon::backspace);
      }
      // Typed keys stay with the keypad: a focused key would take the next Enter itself.
      key->setFocusPolicy(Qt::NoFocus);
      // k is captured by value, since the loop's string is gone by the time of a click.
      connect(key, &QAbstractButton::clicked, this, [this, k] { press(k); });
      row->addWidget(key, 1);
      keys_ << key;
    }
    column->addLayout(row);
  }
  layout->addWidget(rows);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  auto* cancel = new PosButton(PosButton::Look::outlined, posText(parent, "common.cancel"), this);
  cancel->setObjectName("pos-staff-number-keyboard-cancel");
  cancel->setFixedHeight(46);
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  done_ = new PosButton(PosButton::Look::filled, posText(parent, "common.done"), this);
  done_->setObjectName("pos-staff-number-keyboard-done");
  done_->setPosIcon(PosIcon::check);
  done_->setFixedHeight(46);
  connect(done_, &QAbstractButton::clicked, this, [this] {
    if (!value_.isEmpty()) finishWith(value_);
  });
  actions->addWidget(cancel, 1);
  actions->addWidget(done_, 1);
  layout->addLayout(actions);
  // Has to follow the loop above, because it sets the height of the keys collected in keys_.
  // refresh likewise needs display_ and done_ to exist.
  windowSizeChanged(size());
  refresh();
}

PosModalSurface::CardLimits PosStaffNumberKeyboardDialog::cardLimits(const QSize&) const {
  CardLimits limits;
  limits.edge = 20;
  limits.maxWidth = 760;
  return limits;
}

void PosStaffNumberKeyboardDialog::windowSizeChanged(const QSize& window) {
  // At a window height of 559 the keys are 39 high with margins of 16; at 560 they are 44 high
  // with margins of 20.
  compact_ = window.height() < 560;
  const int margin = compact_ ? 16 : 20;
  contentLayout()->setContentsMargins(margin, margin, margin, margin);
  contentLayout()->setSpacing(compact_ ? 10 : 14);
  for (PosButton* key : keys_) key->setFixedHeight(compact_ ? 39 : 44);
}

// Call this after each change of value_, or the counter and the Done button show the old state.
// With "A01" the counter reads 3/32.
void PosStaffNumberKeyboardDialog::refresh() {
  display_->setValue(value_, QString("%1/%2").arg(value_.size()).arg(kPosStaffNumberMaxLength));
  done_->setEnabled(!value_.isEmpty());
}

void PosStaffNumberKeyboardDialog::press(const QString& key) {
  // Brings the focus back to the dialog, so that keys typed after a click still reach
  // keyPressEvent.
  setFocus(Qt::OtherFocusReason);
  if (key == "clear") {
    value_.clear();
  } else if (key == "back") {
    if (value_.isEmpty()) return;
    // Allowed characters take one QChar each, so removing one never splits a character.
    value_.chop(1);
  } else {
    if (value_.size() >= kPosStaffNumberMaxLength) return;
    // Appended without a check. The layout's tokens and the test in keyPressEvent keep value_
    // valid, so another caller must pass a capital, a digit or "-".
    value_ += key;
  }
  refresh();
}

void PosStaffNumberKeyboardDialog::keyPressEvent(QKeyEvent* event) {
  const auto enter = [this] {
    if (!value_.isEmpty()) finishWith(value_);
  };
  // keypadKey gets the first look at the event; what it declines is tested as a character below.
  // Enter on an empty value leaves the dialog open.
  if (keypadKey(event, enter, [this](const QString& key) { press(key); })) return;
  const QString upper = event->text().toUpper();
  if (isPosStaffNumberCharacter(upper)) {
    press(upper);
    return;
  }
  event->ignore();
}

bool PosStaffNumberKeyboardDialog::event(QEvent* event) {
  // Tab ends the staff number as Enter does, for the field that follows it (the PIN): moving
  // the focus onto a key sent the PIN typed next into the staff number.
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      if (!value_.isEmpty()) finishWith(value_);
      // Reported as handled even when the value is empty, so the base class never moves the focus.
      // Tab must be caught here, since QWidget::event deals with it before keyPressEvent would see
      // it.
      return true;
    }
  }
  return PosModalSurface::event(event);
}

void PosStaffNumberKeyboardDialog::finishWith(std::optional<QString> value) {
  // The lambda refers to the parameter, so it must run before this method returns.
  finishOnce(value ? Accepted : Rejected, [&] { emit completed(value); });
}

void PosStaffNumberKeyboardDialog::done(int r) {
  // Escape, Cancel and close arrive here through reject(): no value.
  doneOnce(r, [this] { emit completed(std::nullopt); });
}

PosStaffNumberKeyboardDialog* showPosStaffNumberKeyboard(
    QWidget* context, const QString& initialValue, const QString& title,
    std::function<void(std::optional<QString>)> onResult) {
  auto* dialog = new PosStaffNumberKeyboardDialog(context, initialValue, title);
  // An empty std::function throws when called, so it is not connected. The connection is made
  // before open(), so no result can be missed, and it ends with the dialog.
  if (onResult) {
    QObject::connect(dialog, &PosStaffNumberKeyboardDialog::completed, dialog,
                     [onResult](const std::optional<QString>& v) { onResult(v); });
  }
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_pos_staff_number_keyboard.cpp"
