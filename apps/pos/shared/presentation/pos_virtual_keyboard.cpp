/*
 * Decides which characters each keyboard type accepts, lays out its keys, and runs the modal
 * on-screen keyboard built from them. Key clicks go to press(), which edits the value or switches
 * the key set; typed characters and pasted text go to append(). Text from outside passes
 * sanitizePosVirtualInput() before it reaches value_, and each change of the value refreshes the
 * display. The result leaves through the completed signal, with the text from finishWith() or with
 * no value from done(). The input field uses the same filter and code point helpers, so both
 * follow one set of rules.
 */
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_input_dialog_parts.h"
#include "apps/pos/shared/presentation/pos_system_text_input_dialog.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

// The names become part of the object names of fields and keyboards, so renaming one also changes
// how those widgets are found.
QString posVirtualKeyboardTypeName(PosVirtualKeyboardType type) {
  switch (type) {
    case PosVirtualKeyboardType::text:
      return "text";
    case PosVirtualKeyboardType::integer:
      return "integer";
    case PosVirtualKeyboardType::decimal:
      return "decimal";
    case PosVirtualKeyboardType::signedDecimal:
      return "signedDecimal";
    case PosVirtualKeyboardType::code:
      return "code";
    case PosVirtualKeyboardType::email:
      return "email";
    case PosVirtualKeyboardType::password:
      return "password";
    case PosVirtualKeyboardType::search:
      return "search";
    case PosVirtualKeyboardType::networkAddress:
      return "networkAddress";
  }
  return "text";
}

// Decides on the number pad, its icon and the narrower card.
bool isNumericPosKeyboardType(PosVirtualKeyboardType type) {
  return type == PosVirtualKeyboardType::integer || type == PosVirtualKeyboardType::decimal ||
         type == PosVirtualKeyboardType::signedDecimal;
}

// Leaves out integer on purpose to the callers: an amount starts selected and shows no length
// counter, while an integer does neither.
bool isPosAmountKeyboardType(PosVirtualKeyboardType type) {
  return type == PosVirtualKeyboardType::decimal || type == PosVirtualKeyboardType::signedDecimal;
}

// Asked by both the field and the keyboard, so they agree on which types may go to the system
// input.
bool offersPosSystemInput(PosVirtualKeyboardType type) {
  return type == PosVirtualKeyboardType::text || type == PosVirtualKeyboardType::search;
}

namespace {

// Plain ASCII, not Unicode letters: an accented letter is refused in codes, email and network
// addresses.
bool asciiAlnum(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool oneOf(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

}  // namespace

// Skips characters that are not allowed and goes on with the rest instead of refusing the whole
// text. As a decimal, "12.3.4" becomes "12.34"; as an integer, "a1b2" becomes "12". A comma is
// kept as a comma, so whoever reads the number has to expect both separators.
QString sanitizePosVirtualInput(const QString& text, PosVirtualKeyboardType type, int maxLength) {
  QString out;
  if (maxLength <= 0) return out;
  int accepted = 0;
  bool separatorSeen = false;
  // Walks code points rather than UTF-16 units, so a surrogate pair counts once towards the limit
  // and is never cut in half.
  for (char32_t c : text.toUcs4()) {
    bool ok = false;
    const bool separator = c == U'.' || c == U',';
    switch (type) {
      case PosVirtualKeyboardType::integer:
        ok = isDigit(c);
        break;
      case PosVirtualKeyboardType::decimal:
        // Point and comma share one flag: after "1.2" a comma is refused as well.
        ok = isDigit(c) || (separator && !separatorSeen);
        break;
      case PosVirtualKeyboardType::signedDecimal:
        // The minus has to be the first accepted character, not the first of the input: " -5"
        // gives "-5" because the dropped space was not counted, while "5-3" gives "53".
        ok = isDigit(c) || (c == U'-' && accepted == 0) || (separator && !separatorSeen);
        break;
      case PosVirtualKeyboardType::email:
        ok = asciiAlnum(c) || oneOf(c, U"@._+-");
        break;
      case PosVirtualKeyboardType::code:
        ok = asciiAlnum(c) || oneOf(c, U"._-/");
        break;
      case PosVirtualKeyboardType::networkAddress:
        ok = asciiAlnum(c) || oneOf(c, U".:-_[]");
        break;
      // Tabs and line breaks are below 32 and drop out, so text pasted from two lines is joined
      // into one.
      case PosVirtualKeyboardType::text:
      case PosVirtualKeyboardType::password:
      case PosVirtualKeyboardType::search:
        // Lone surrogates from broken input are not characters.
        ok = c >= 32 && c != 127 && !(c >= 0xD800 && c <= 0xDFFF);
        break;
    }
    if (!ok) continue;
    // Reached by accepted characters alone, so a refused separator cannot use up the one that is
    // allowed.
    if (separator) separatorSeen = true;
    out.append(QString::fromUcs4(&c, 1));
    if (++accepted == maxLength) break;
  }
  return out;
}

// A proper surrogate pair counts as one and a lone half also as one. A letter followed by an emoji
// stored as a pair has size 3 but counts 2. Bullets, counter and length limit all use this
// measure.
int posCodePointCount(const QString& text) {
  int count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    ++count;
  }
  return count;
}

// Takes both halves of a surrogate pair, as removing one unit would leave a broken character
// behind. Empty text comes back unchanged.
QString posDropLastCodePoint(const QString& text) {
  if (text.isEmpty()) return text;
  qsizetype cut = text.size() - 1;
  if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate()) --cut;
  return text.left(cut);
}

// Returns the rows from top to bottom, each key with its text and its relative width. Words such
// as "back" or "space" are commands that press() and rebuildKeys() compare by exact spelling, so a
// renamed key must change there too. Number pads ignore the uppercase and symbols flags.
VirtualKeyRows virtualKeyboardRows(PosVirtualKeyboardType type, bool uppercase, bool symbols) {
  // The keys are split at spaces, which is why the space bar needs a word of its own.
  auto chars = [](const QString& keys) {
    std::vector<VirtualKeySpec> row;
    for (const QString& k : keys.split(' ')) row.push_back({k, 1});
    return row;
  };
  if (isNumericPosKeyboardType(type)) {
    std::vector<VirtualKeySpec> bottom;
    // The bottom row grows with the type: integer has just 0, decimal has comma, 0 and point, and
    // signed decimal puts ± in front of these.
    const bool withSeparators = type != PosVirtualKeyboardType::integer;
    if (type == PosVirtualKeyboardType::signedDecimal) bottom.push_back({"±", 1});
    if (withSeparators) bottom.push_back({",", 1});
    bottom.push_back({"0", 2});
    if (withSeparators) bottom.push_back({".", 1});
    return {chars("7 8 9 back"), chars("4 5 6 clear"), chars("1 2 3 00"), bottom};
  }
  if (symbols) {
    return {chars("! @ # $ % ^ & * ( )"),
            chars("+ = [ ] { } < > ? /"),
            chars(": ; ' \" , . \\ | ~ `"),
            {{"letters", 2}, {"-", 1}, {"_", 1}, {"space", 4}, {"clear", 2}, {"back", 2}}};
  }
  auto cased = [uppercase](const char* keys) {
    return uppercase ? QString::fromLatin1(keys).toUpper() : QString::fromLatin1(keys);
  };
  std::vector<VirtualKeySpec> row4{{"shift", 2}};
  for (const auto& k : chars(cased("z x c v b n m"))) row4.push_back(k);
  row4.push_back({"back", 2});
  return {chars("1 2 3 4 5 6 7 8 9 0"),
          chars(cased("q w e r t y u i o p")),
          chars(cased("a s d f g h j k l")),
          row4,
          {{"symbols", 2}, {"@", 1}, {".", 1}, {"-", 1}, {"_", 1}, {"space", 3}, {"clear", 2}}};
}

namespace {

// Gives these keys the action look and the heavier font. The ± key is left out: it looks like a
// character key, although press() treats it as a command.
bool isActionKey(const QString& v) {
  return v == "shift" || v == "symbols" || v == "letters" || v == "space" || v == "clear" ||
         v == "back";
}

}  // namespace

// The starting text is filtered like typed text, so value_ obeys the type and limit from the
// beginning. Codes start in upper case. The selection reads value_, so that member has to be
// declared, and therefore initialised, before selected_.
PosVirtualKeyboardDialog::PosVirtualKeyboardDialog(QWidget* parent, const QString& initialValue,
                                                   const QString& title, int maxLength,
                                                   int maxLines, PosVirtualKeyboardType type,
                                                   PosVirtualKeyboardOptions options)
    : PosModalSurface(parent),
      title_(title),
      maxLength_(qMax(1, maxLength)),
      maxLines_(maxLines),
      type_(type),
      options_(options),
      value_(sanitizePosVirtualInput(initialValue, type, qMax(1, maxLength))),
      uppercase_(type == PosVirtualKeyboardType::code),
      selected_(isPosAmountKeyboardType(type) && !value_.isEmpty()) {
  setObjectName("pos-virtual-keyboard-" + posVirtualKeyboardTypeName(type));
  // Set before the first size pass, so that windowSizeChanged() below finds no change and the keys
  // are built once, by the explicit call.
  compact_ = size().height() < 650 || size().width() < 900;
  auto* layout = contentLayout();

  header_ = new PosInputDialogHeader(
      isNumericPosKeyboardType(type) ? PosIcon::dialpad : PosIcon::keyboard, title, this);
  paste_ = new PosButton(PosButton::Look::headerIcon, {}, header_);
  paste_->setObjectName("pos-virtual-keyboard-paste");
  paste_->setPosIcon(PosIcon::paste);
  connect(paste_, &QAbstractButton::clicked, this, &PosVirtualKeyboardDialog::paste);
  header_->addButton(paste_);
  close_ = header_->addCloseButton("pos-virtual-keyboard-close", QString());
  connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
  layout->addWidget(header_);

  display_ = new PosValueDisplay(title, this);
  display_->setObjectName("pos-virtual-keyboard-display");
  display_->setValueFont(posFont(18, 800), 2);
  layout->addWidget(display_);

  // An obscured value never goes to the system input, where it would show in the clear.
  if (offersPosSystemInput(type) && !options.obscureText) {
    systemInput_ = new PosButton(PosButton::Look::outlined, QString(), this);
    systemInput_->setObjectName("pos-virtual-keyboard-system-input");
    systemInput_->setPosIcon(PosIcon::language);
    systemInput_->setFixedHeight(44);
    connect(systemInput_, &QAbstractButton::clicked, this,
            &PosVirtualKeyboardDialog::openSystemInput);
    layout->addWidget(systemInput_);
  }

  keys_ = new QWidget(this);
  // Keeps digits and letters in their usual order when the application runs right to left.
  keys_->setLayoutDirection(Qt::LeftToRight);
  new QVBoxLayout(keys_);
  keys_->layout()->setContentsMargins(0, 0, 0, 0);
  keys_->layout()->setSpacing(6);
  layout->addWidget(keys_);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  cancel_ = new PosButton(PosButton::Look::outlined, QString(), this);
  cancel_->setObjectName("pos-virtual-keyboard-cancel");
  cancel_->setFixedHeight(46);
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  done_ = new PosButton(PosButton::Look::filled, QString(), this);
  done_->setObjectName("pos-virtual-keyboard-done");
  done_->setPosIcon(PosIcon::check);
  done_->setFixedHeight(46);
  // Reads value_ at the time of the click, not as it was when the button was made.
  connect(done_, &QAbstractButton::clicked, this, [this] { finishWith(value_); });
  actions->addWidget(cancel_, 1);
  actions->addWidget(done_, 1);
  layout->addLayout(actions);
  // The buttons were created without text and get it here, so this has to follow the creation of
  // all of them.
  retranslate();

  windowSizeChanged(size());
  rebuildKeys();
  refreshDisplay();
}

// Renews the keyboard's own labels after a language change. The title belongs to whoever opened
// the keyboard and is updated through setTitle().
void PosVirtualKeyboardDialog::retranslate() {
  paste_->setToolTip(posText(this, "keyboard.paste"));
  close_->setToolTip(posText(this, "common.cancel"));
  if (systemInput_) systemInput_->setText(posText(this, "keyboard.system_input"));
  cancel_->setText(posText(this, "common.cancel"));
  done_->setText(posText(this, "common.done"));
}

void PosVirtualKeyboardDialog::setTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  header_->setTitle(title);
  display_->setLabel(title);
}

bool PosVirtualKeyboardDialog::event(QEvent* event) {
  if (event->type() == PosI18nScope::languageChangeEventType()) retranslate();
  return PosModalSurface::event(event);
}

PosModalSurface::CardLimits PosVirtualKeyboardDialog::cardLimits(const QSize& window) const {
  // Worked out from the given window, not from compact_, so the result does not depend on whether
  // windowSizeChanged() has run. The same limits of 650 and 900 stand in the constructor and in
  // windowSizeChanged() and must stay equal. A window of 1024 by 600 is compact because of its
  // height: edge 10, card at most 580 high.
  const bool compact = window.height() < 650 || window.width() < 900;
  CardLimits limits;
  limits.edge = compact ? 10 : 20;
  limits.maxWidth = isNumericPosKeyboardType(type_) ? 470 : 920;
  limits.maxHeight = window.height() - (compact ? 20 : 40);
  return limits;
}

void PosVirtualKeyboardDialog::windowSizeChanged(const QSize& window) {
  const bool compact = window.height() < 650 || window.width() < 900;
  const bool changed = compact != compact_;
  compact_ = compact;
  const int margin = compact ? 14 : 20;
  contentLayout()->setContentsMargins(margin, margin, margin, margin);
  contentLayout()->setSpacing(compact ? 10 : 14);
  // Key height depends on the compact state alone, so other size changes need no new keys.
  if (changed && keys_) rebuildKeys();
}

// Throws away all keys and builds them again from the current type, case and symbol state. Called
// whenever one of the inputs to the layout or the key height changes.
void PosVirtualKeyboardDialog::rebuildKeys() {
  auto* column = static_cast<QVBoxLayout*>(keys_->layout());
  // Qt hands over ownership with takeAt(), and a layout does not own its widgets, so each button
  // and its item are deleted by hand. For a row the item is the row layout itself, which is why it
  // goes last, after its keys.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QLayout* row = item->layout()) {
      while (QLayoutItem* key = row->takeAt(0)) {
        delete key->widget();
        delete key;
      }
    }
    delete item;
  }
  const int keyHeight = compact_ ? 40 : 46;
  for (const auto& row : virtualKeyboardRows(type_, uppercase_, symbols_)) {
    auto* line = new QHBoxLayout;
    line->setSpacing(3);
    for (const VirtualKeySpec& spec : row) {
      const bool action = isActionKey(spec.value);
      auto* key = new PosButton(action ? PosButton::Look::actionKey : PosButton::Look::characterKey,
                                {}, keys_);
      key->setObjectName("pos-virtual-key-" + spec.value);
      key->setFixedHeight(keyHeight);
      if (spec.value == "shift") {
        key->setPosIcon(PosIcon::capsLock);
      } else if (spec.value == "space") {
        key->setPosIcon(PosIcon::spaceBar);
      } else if (spec.value == "clear") {
        key->setPosIcon(PosIcon::clearAll);
      } else if (spec.value == "back") {
        key->setPosIcon(PosIcon::backspace);
      } else if (spec.value == "symbols") {
        key->setText("#+=");
      } else if (spec.value == "letters") {
        key->setText("ABC");
      } else {
        key->setText(spec.value);
      }
      if (action) key->setFont(posFont(15, 800));
      // The click handler outlives this loop, so it needs its own copy of the text, not a
      // reference to the row.
      const QString value = spec.value;
      connect(key, &QAbstractButton::clicked, this, [this, value] { press(value); });
      // The width factor becomes the stretch: in the letter layout the space bar, with 3, gets
      // three times the share of the "@" key.
      line->addWidget(key, spec.flex);
    }
    column->addLayout(line);
  }
  if (isVisible()) placeCard();
  // Deleted keys leave their layouts on the next turn; measure again then.
  QTimer::singleShot(0, this, [this] { placeCard(); });
}

// The counter shows code points against the limit, such as "3/200", and counts the real value even
// when bullets are shown.
void PosVirtualKeyboardDialog::refreshDisplay() {
  QString shown = value_;
  if (options_.obscureText) shown = QString(posCodePointCount(value_), QChar(0x2022));
  // An amount is read as money, not as text against a length limit: no counter beside it.
  const bool amount = isPosAmountKeyboardType(type_);
  display_->setSelected(selected_);
  display_->setValue(
      shown, amount ? QString() : QString("%1/%2").arg(posCodePointCount(value_)).arg(maxLength_));
}

// Stores without filtering. Callers pass text that is already filtered, shortened, empty, or has
// had its sign changed within the limit.
void PosVirtualKeyboardDialog::setValue(const QString& value) {
  value_ = value;
  refreshDisplay();
}

// Tells the caller whether the whole value was selected, and so whether the next input replaces it
// or adds to it.
bool PosVirtualKeyboardDialog::dropSelection() {
  if (!selected_) return false;
  selected_ = false;
  refreshDisplay();
  return true;
}

// Filters old and new text as one, so the rules hold for the whole value. With an integer limit of
// 4, "123" and the 00 key give "1230": the second zero no longer fits.
void PosVirtualKeyboardDialog::append(const QString& text) {
  const QString kept = dropSelection() ? QString() : value_;
  setValue(sanitizePosVirtualInput(kept + text, type_, maxLength_));
}

void PosVirtualKeyboardDialog::press(const QString& key) {
  // Clicking a key may have moved the focus; the dialog takes it back so that hardware keys go on
  // reaching keyPressEvent().
  setFocus(Qt::OtherFocusReason);
  if (key == "±") {
    if (type_ != PosVirtualKeyboardType::signedDecimal) return;
    // The result is ignored because changing the sign keeps the amount: a selected "12.50" becomes
    // "-12.50" and is not replaced.
    dropSelection();
    if (value_.startsWith('-')) {
      setValue(value_.mid(1));
    } else if (posCodePointCount(value_) < maxLength_) {
      setValue("-" + value_);
    }
  } else if (key == "shift") {
    // Works as a lock, not for one letter: upper case stays until the key is pressed again, also
    // across a visit to the symbols.
    uppercase_ = !uppercase_;
    rebuildKeys();
  } else if (key == "symbols" || key == "letters") {
    symbols_ = key == "symbols";
    rebuildKeys();
  } else if (key == "space") {
    // Passes the filter like any character, so a space has no effect in types that refuse it,
    // unless it replaces a selected value.
    append(" ");
  } else if (key == "clear") {
    dropSelection();
    setValue({});
  } else if (key == "back") {
    // A selected amount is cleared as a whole, otherwise one code point goes.
    setValue(dropSelection() ? QString() : posDropLastCodePoint(value_));
  } else {
    append(key);
  }
}

void PosVirtualKeyboardDialog::paste() {
  setFocus(Qt::OtherFocusReason);
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) append(text);
}

void PosVirtualKeyboardDialog::keyPressEvent(QKeyEvent* event) {
  // The callbacks lead to the same finishWith() and press() as the on-screen buttons. When
  // keypadKey() claims the event, it must not also be typed below.
  if (keypadKey(
          event, [this] { finishWith(value_); }, [this](const QString& key) { press(key); }))
    return;
  if (event->key() == Qt::Key_V &&
      (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
    paste();
    return;
  }
  const QString text = event->text();
  // Shortcuts and control characters are not text; what remains is still filtered in append().
  if (!text.isEmpty() && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
      text.at(0).unicode() >= 32) {
    append(text);
    return;
  }
  event->ignore();
}

// Hands the current text to the system input and leaves this keyboard open underneath. A submitted
// answer finishes both, a switch back brings the text into value_, and a cancelled one leaves
// value_ as it was.
void PosVirtualKeyboardDialog::openSystemInput() {
  const auto type = type_;
  const int maxLength = maxLength_;
  // The answer comes later, when this dialog may already be deleted.
  QPointer<PosVirtualKeyboardDialog> self(this);
  showPosSystemTextInputDialog(
      this, value_, title_, maxLength_, maxLines_,
      [type, maxLength](QString text) { return sanitizePosVirtualInput(text, type, maxLength); },
      options_.textInputAction,
      [self](std::optional<PosSystemTextInputResult> result) {
        if (!self) return;
        if (result) {
          // Filtered again here, so value_ keeps its rules whatever the other dialog hands back.
          const QString text =
              sanitizePosVirtualInput(result->value, self->type_, self->maxLength_);
          if (result->action == PosSystemTextInputAction::submit) {
            self->finishWith(text);
            return;
          }
          self->setValue(text);
        }
        self->activateWindow();
        self->setFocus(Qt::OtherFocusReason);
      });
}

// A value closes the dialog as accepted, none as rejected. The callback borrows the value by
// reference, so it has to run before finishOnce() returns.
void PosVirtualKeyboardDialog::finishWith(std::optional<QString> value) {
  finishOnce(value ? Accepted : Rejected, [&] { emit completed(value); });
}

void PosVirtualKeyboardDialog::done(int r) {
  // Escape, Cancel and close arrive here through reject(): no value.
  doneOnce(r, [this] { emit completed(std::nullopt); });
}

// Returns at once, as open() does not wait; the result goes to onResult, with no value when the
// user cancels. The callback may be empty. The returned pointer is the caller's way to change the
// title later; the input field keeps it in a QPointer because the dialog can disappear.
PosVirtualKeyboardDialog* showPosVirtualKeyboard(
    QWidget* context, const QString& initialValue, const QString& title, int maxLength,
    int maxLines, PosVirtualKeyboardType type, PosVirtualKeyboardOptions options,
    std::function<void(std::optional<QString>)> onResult) {
  auto* dialog = new PosVirtualKeyboardDialog(context, initialValue, title, maxLength, maxLines,
                                              type, options);
  if (onResult) {
    // Connected before the dialog opens, so no result can be missed. The dialog is the context
    // object, so the connection ends with it, but whatever the callback captures must guard its
    // own lifetime.
    QObject::connect(dialog, &PosVirtualKeyboardDialog::completed, dialog,
                     [onResult](const std::optional<QString>& v) { onResult(v); });
  }
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_pos_virtual_keyboard.cpp"
