// The form field that never opens the platform's text editing: a tap opens the
// system input (free text, search) or the on-screen keyboard (every other kind).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "apps/pos/shared/theme/pos_icons.h"

namespace pos {

class PosSystemTextInputDialog;

// Holds the text of a field; owned by the caller, never by the field.
class PosTextEditingController : public QObject {
  Q_OBJECT
 public:
  explicit PosTextEditingController(const QString& text = {}, QObject* parent = nullptr)
      : QObject(parent), text_(text), caret_(static_cast<int>(text.size())) {}
  const QString& text() const { return text_; }
  int caret() const { return caret_; }
  // The caret collapses at the end of the new text.
  void setText(const QString& text);

 signals:
  void changed();

 private:
  QString text_;
  int caret_;
};

struct PosInputDecoration {
  std::optional<QString> labelText = std::nullopt;
  std::optional<QString> hintText = std::nullopt;
  QString prefixText = {};
  QString suffixText = {};
  QString errorText = {};
  std::optional<PosIcon> prefixIcon = std::nullopt;  // drawn in front of the text
};

struct PosVirtualInputFieldOptions {
  PosVirtualKeyboardType keyboardType = PosVirtualKeyboardType::text;
  PosInputDecoration decoration = {};
  bool autofocus = false;
  bool obscureText = false;
  bool enabled = true;
  int maxLength = 200;
  int maxLines = 1;
  std::optional<PosTextInputAction> textInputAction = std::nullopt;
};

// `face`, or a smaller size of it down to 11 pixels, in which `hint` fits `width` if any does.
QFont posFittedHintFont(const QFont& face, const QString& hint, int width);

class PosVirtualInputField : public QWidget {
  Q_OBJECT
 public:
  PosVirtualInputField(PosTextEditingController* controller, PosVirtualInputFieldOptions options,
                       QWidget* parent = nullptr);
  void setController(PosTextEditingController* controller);
  PosTextEditingController* controller() const { return controller_; }
  void setDecoration(const PosInputDecoration& decoration);
  // The text as drawn: bullets when obscured.
  QString shownText() const;
  // The title a keyboard opened from here gets.
  QString keyboardTitle() const;
  QSize sizeHint() const override;
  // True while an amount's value is selected (it took the focus): typing replaces it.
  bool valueSelected() const { return selected_; }

 signals:
  void textChanged(const QString& text);
  void editingComplete();
  void submitted(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // An input dialog opened from here takes the field's current title.
  void retitleOpenInput();
  void openKeyboard();
  void openBuiltIn(const QString& title, const QString& text);
  void accept(const std::optional<QString>& value);
  void setValue(const QString& text);
  void submit(const QString& text);
  void append(const QString& text);
  // Ends the selection; true when there was one.
  bool dropSelection();
  void paste();
  void updateAccessibility();

  QPointer<PosTextEditingController> controller_;
  QMetaObject::Connection controllerConnection_;
  PosVirtualInputFieldOptions options_;
  bool autofocusDone_ = false;
  bool selected_ = false;
  QPointer<PosVirtualKeyboardDialog> keyboard_;
  QPointer<PosSystemTextInputDialog> systemInput_;
};

// A text field for forms that validate: kind text, at most 200 code points, 3 lines.
// It is checked only when the form asks (validate()); the validator's text shows as the error.
class PosVirtualFormField : public PosVirtualInputField {
  Q_OBJECT
 public:
  using Validator = std::function<std::optional<QString>(const QString&)>;
  PosVirtualFormField(PosTextEditingController* controller, PosInputDecoration decoration,
                      Validator validator, QWidget* parent = nullptr);
  // True when the validator finds nothing wrong.
  bool validate();
  const QString& value() const { return value_; }
  const QString& errorText() const { return error_; }

 signals:
  // The enclosing form is told that a field changed.
  void fieldChanged(const QString& value);

 private:
  PosInputDecoration decoration_;
  Validator validator_;
  QString value_;
  QString error_;
};

}  // namespace pos
