/*
 * A dialog that edits free text in a standard Qt field, which is a line edit for one line and a
 * plain text edit for more. Each edit runs updateCounter, which enforces the length limit and
 * writes the counter. Done, Enter in the single-line field and the button for the built-in
 * keyboard all end in finish, which sends the text with the chosen action; cancelling goes through
 * done and sends nothing. The labels are filled by retranslate, both at the start and when the
 * language changes.
 */
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_input_dialog_parts.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// A wrapped hint beside a painted icon. The skin is read on each paint, so the box keeps no
// colours of its own except that of the text.
class HintBox : public QWidget {
 public:
  explicit HintBox(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    // The left margin of 44 is the icon's offset of 12, its width of 22 and a gap of 10, as drawn
    // in paintEvent.
    row->setContentsMargins(12 + 22 + 10, 10, 12, 10);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(posFont(14, 600));
    label_->setStyleSheet("color: #445066;");
    row->addWidget(label_, 1);
  }
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(posWithOpacity(skin.primary, 0.08));
    p.drawRoundedRect(rect(), 6, 6);
    paintPosIcon(p, PosIcon::translate, QRectF(12, (height() - 22) / 2.0, 22, 22),
                 QColor::fromRgba(skin.primary));
  }

 private:
  QLabel* label_;
};

// Truncates to a number of code points without splitting one.
QString limitCodePoints(const QString& text, int maxLength) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Tested before the next code point is counted, so a text of exactly maxLength comes back
    // whole. With a limit of 2, "a", a surrogate pair and "b" are cut at index 3, which keeps the
    // "a" and the whole pair.
    if (count == maxLength) return text.left(i);
    // Steps over the second half of a pair, so that both halves count as one. A surrogate without
    // its partner counts as one by itself.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return text;
}

// Enter inserts a line break in the multi-line field; the dialog must not see it.
class MultiLineEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
};

}  // namespace

// Creates exactly one of single_ and multi_, and the other stays null; the other methods choose
// their branch by that. A maxLength below 1 is raised to 1.
PosSystemTextInputDialog::PosSystemTextInputDialog(
    QWidget* parent, const QString& initialValue, const QString& title, int maxLength, int maxLines,
    std::function<QString(QString)> sanitize, std::optional<PosTextInputAction> textInputAction)
    : PosModalSurface(parent), maxLength_(qMax(1, maxLength)), sanitize_(std::move(sanitize)) {
  setObjectName("pos-system-text-input-dialog");
  Q_UNUSED(textInputAction);
  auto* layout = contentLayout();
  header_ = new PosInputDialogHeader(PosIcon::language, title, this);
  close_ = header_->addCloseButton("pos-system-text-input-close", QString());
  connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
  layout->addWidget(header_);
  auto* hint = new HintBox(this);
  hint_ = hint->label();
  layout->addWidget(hint);

  fieldLabel_ = new QLabel(this);
  fieldLabel_->setTextFormat(Qt::PlainText);
  fieldLabel_->setText(title);
  fieldLabel_->setFont(posFont(12, 700));
  fieldLabel_->setStyleSheet("color: #445066;");
  layout->addWidget(fieldLabel_);

  // Zero or a negative number of lines means a single line.
  const int lines = maxLines > 0 ? maxLines : 1;
  const QString initial = limitCodePoints(initialValue, maxLength_);
  QWidget* field = nullptr;
  if (lines == 1) {
    single_ = new QLineEdit(this);
    // Set before textChanged is connected: updateCounter writes to counter_, which does not exist
    // yet. The same holds for the multi-line field.
    single_->setText(initial);
    single_->setFont(posFont(16, 600));
    single_->setMinimumHeight(44);
    // Enter completes only when at most one line is allowed; QLineEdit is that case.
    connect(single_, &QLineEdit::returnPressed, this,
            [this] { finish(PosSystemTextInputAction::submit); });
    connect(single_, &QLineEdit::textChanged, this, &PosSystemTextInputDialog::updateCounter);
    field = single_;
  } else {
    multi_ = new MultiLineEdit(this);
    multi_->setPlainText(initial);
    multi_->setFont(posFont(16, 600));
    // Tab moves on to the next control instead of being typed into the text.
    multi_->setTabChangesFocus(true);
    // The field may grow from one line to the given number. With a line spacing of 20 and 4 lines
    // it is between 46 and 106 high.
    const int lineHeight = multi_->fontMetrics().lineSpacing();
    multi_->setMinimumHeight(lineHeight + 26);
    multi_->setMaximumHeight(lineHeight * lines + 26);
    connect(multi_, &QPlainTextEdit::textChanged, this, &PosSystemTextInputDialog::updateCounter);
    field = multi_;
  }
  field->setObjectName("pos-system-text-input-field");
  field->setAccessibleName(title);
  layout->addWidget(field);
  counter_ = new QLabel(this);
  counter_->setObjectName("pos-system-text-input-counter");
  counter_->setAlignment(Qt::AlignRight);
  counter_->setStyleSheet("color: #64748B;");
  layout->addWidget(counter_);

  builtIn_ = new PosButton(PosButton::Look::outlined, QString(), this);
  builtIn_->setObjectName("pos-system-text-input-use-built-in");
  builtIn_->setPosIcon(PosIcon::keyboard);
  builtIn_->setFixedHeight(44);
  connect(builtIn_, &QAbstractButton::clicked, this,
          [this] { finish(PosSystemTextInputAction::useBuiltIn); });
  layout->addWidget(builtIn_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  cancel_ = new PosButton(PosButton::Look::outlined, QString(), this);
  cancel_->setObjectName("pos-system-text-input-cancel");
  cancel_->setFixedHeight(46);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  done_ = new PosButton(PosButton::Look::filled, QString(), this);
  done_->setObjectName("pos-system-text-input-done");
  done_->setPosIcon(PosIcon::check);
  done_->setFixedHeight(46);
  connect(done_, &QAbstractButton::clicked, this,
          [this] { finish(PosSystemTextInputAction::submit); });
  actions->addWidget(cancel_, 1);
  actions->addWidget(done_, 1);
  layout->addLayout(actions);
  // Focus given to the dialog itself goes on to the field.
  setFocusProxy(field);
  // These calls come last because they use the buttons, hint and counter made above. The buttons
  // were created with empty texts and get their words here.
  retranslate();
  updateCounter();
  windowSizeChanged(size());
}

void PosSystemTextInputDialog::retranslate() {
  close_->setToolTip(posText(this, "common.cancel"));
  hint_->setText(posText(this, "keyboard.system_input_hint"));
  builtIn_->setText(posText(this, "keyboard.built_in_input"));
  cancel_->setText(posText(this, "common.cancel"));
  done_->setText(posText(this, "common.done"));
}

void PosSystemTextInputDialog::setTitle(const QString& title) {
  header_->setTitle(title);
  fieldLabel_->setText(title);
  // Both pointers are converted to QWidget so that one call can name whichever field exists for
  // screen readers.
  if (QWidget* field = single_ ? static_cast<QWidget*>(single_) : multi_)
    field->setAccessibleName(title);
}

bool PosSystemTextInputDialog::event(QEvent* event) {
  // The event still goes on to the base class afterwards, so the dialog only adds its own
  // reaction.
  if (event->type() == PosI18nScope::languageChangeEventType()) retranslate();
  return PosModalSurface::event(event);
}

QString PosSystemTextInputDialog::text() const {
  return single_ ? single_->text() : multi_->toPlainText();
}

void PosSystemTextInputDialog::updateCounter() {
  const QString current = text();
  const QString limited = limitCodePoints(current, maxLength_);
  if (limited != current) {
    // Keep the limit the way the counter shows it: in code points.
    if (single_) {
      single_->setText(limited);
    } else {
      multi_->setPlainText(limited);
      // setPlainText puts the cursor at the start, and typing would go on in front of the text
      // without this.
      multi_->moveCursor(QTextCursor::End);
    }
    // Setting the shortened text emits textChanged and runs this method again, and that inner call
    // writes the counter. With a limit of 5, "abcdef" becomes "abcde" and the inner call shows
    // 5/5. The second pass finds nothing to cut, so it goes no deeper.
    return;
  }
  counter_->setText(QString("%1/%2").arg(posCodePointCount(current)).arg(maxLength_));
}

void PosSystemTextInputDialog::showEvent(QShowEvent* event) {
  PosModalSurface::showEvent(event);
  // Typing continues after the text already there, never replaces it.
  if (single_) {
    single_->setFocus(Qt::OtherFocusReason);
    // Any selection must go, because the next key typed would replace it. The false passed to
    // end() moves the cursor without selecting.
    single_->deselect();
    single_->end(false);
  } else {
    multi_->setFocus(Qt::OtherFocusReason);
    multi_->moveCursor(QTextCursor::End);
  }
}

void PosSystemTextInputDialog::setCoveredHeight(int height) {
  // A negative height counts as nothing covered. placeCard follows because cardLimits depends on
  // this value.
  covered_ = qMax(0, height);
  placeCard();
}

PosModalSurface::CardLimits PosSystemTextInputDialog::cardLimits(const QSize& window) const {
  CardLimits limits;
  limits.edge = 12;
  limits.maxWidth = 720;
  // A window 800 high with 400 covered leaves 376. With 600 and 400 only 176 would be left, so 240
  // is used, which keeps the maximum from falling below the minimum height.
  limits.maxHeight = qMax(240, window.height() - covered_ - 24);
  limits.minHeight = 240;
  return limits;
}

void PosSystemTextInputDialog::windowSizeChanged(const QSize& window) {
  // Height counts only as far as it is uncovered: a window of 1000 by 800 is roomy, but with 300
  // covered the remaining 500 make it compact.
  compact_ = window.width() < 700 || window.height() - covered_ < 520;
  const int margin = compact_ ? 14 : 20;
  contentLayout()->setContentsMargins(margin, margin, margin, margin);
  contentLayout()->setSpacing(compact_ ? 8 : 10);
}

// Both actions close with Accepted and carry the text, so the receiver must look at the action to
// tell them apart. An empty text is sent too. sanitize_ is applied only here, so the field and its
// counter show the text as typed.
void PosSystemTextInputDialog::finish(PosSystemTextInputAction action) {
  finishOnce(Accepted, [&] {
    emit completed(PosSystemTextInputResult{action, sanitize_ ? sanitize_(text()) : text()});
  });
}

void PosSystemTextInputDialog::done(int r) {
  // The empty result tells the receiver that the dialog was cancelled, which differs from an empty
  // text that was submitted.
  doneOnce(r, [this] { emit completed(std::nullopt); });
}

PosSystemTextInputDialog* showPosSystemTextInputDialog(
    QWidget* context, const QString& initialValue, const QString& title, int maxLength,
    int maxLines, std::function<QString(QString)> sanitize,
    std::optional<PosTextInputAction> textInputAction,
    std::function<void(std::optional<PosSystemTextInputResult>)> onResult) {
  auto* dialog = new PosSystemTextInputDialog(context, initialValue, title, maxLength, maxLines,
                                              std::move(sanitize), textInputAction);
  // Connected before open(), with the dialog as context, so the callback is dropped together with
  // the dialog.
  if (onResult) {
    QObject::connect(dialog, &PosSystemTextInputDialog::completed, dialog,
                     [onResult](const std::optional<PosSystemTextInputResult>& r) { onResult(r); });
  }
  dialog->open();
  // Reaches the text field through the focus proxy set in the constructor.
  dialog->setFocus(Qt::OtherFocusReason);
  return dialog;
}

}  // namespace pos

#include "moc_pos_system_text_input_dialog.cpp"
