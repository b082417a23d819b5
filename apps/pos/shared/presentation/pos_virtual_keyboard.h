// On-screen keyboard: one layout and one filter per kind of input.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "apps/pos/shared/presentation/pos_modal_surface.h"

namespace pos {

class PosButton;
class PosValueDisplay;
class PosInputDialogHeader;

enum class PosVirtualKeyboardType {
  text,
  integer,
  decimal,
  signedDecimal,
  code,
  email,
  password,
  search,
  networkAddress,
};

// Passed on to the system input only.
enum class PosTextInputAction { done, go, next, search, send, newline };

QString posVirtualKeyboardTypeName(PosVirtualKeyboardType type);
bool isNumericPosKeyboardType(PosVirtualKeyboardType type);
// An amount of money: its field selects the value it shows, so typing replaces it.
bool isPosAmountKeyboardType(PosVirtualKeyboardType type);
bool offersPosSystemInput(PosVirtualKeyboardType type);

// Keeps only what the kind accepts, at most `maxLength` code points.
QString sanitizePosVirtualInput(const QString& text, PosVirtualKeyboardType type, int maxLength);

// Code point helpers: lengths and "back" never split a character.
int posCodePointCount(const QString& text);
QString posDropLastCodePoint(const QString& text);

struct VirtualKeySpec {
  QString value;
  int flex = 1;
};
using VirtualKeyRows = std::vector<std::vector<VirtualKeySpec>>;
VirtualKeyRows virtualKeyboardRows(PosVirtualKeyboardType type, bool uppercase, bool symbols);

struct PosVirtualKeyboardOptions {
  bool obscureText = false;
  std::optional<PosTextInputAction> textInputAction = std::nullopt;
};

class PosVirtualKeyboardDialog : public PosModalSurface {
  Q_OBJECT
 public:
  PosVirtualKeyboardDialog(QWidget* parent, const QString& initialValue, const QString& title,
                           int maxLength, int maxLines, PosVirtualKeyboardType type,
                           PosVirtualKeyboardOptions options = {});

  const QString& value() const { return value_; }
  bool uppercase() const { return uppercase_; }
  bool symbolMode() const { return symbols_; }
  bool isCompact() const { return compact_; }
  // True while the value it opened with is selected: the next key replaces it.
  bool valueSelected() const { return selected_; }
  void press(const QString& key);
  void paste();
  void done(int r) override;
  // The field it was opened from names it anew (its label in another language).
  void setTitle(const QString& title);

 signals:
  // Once: the text on Done, nothing on Cancel, the close button or Escape.
  void completed(const std::optional<QString>& value);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The keyboard's own texts in the language of the screen it covers.
  void retranslate();
  void append(const QString& text);
  void setValue(const QString& value);
  // Ends the selection; true when there was one.
  bool dropSelection();
  void rebuildKeys();
  void refreshDisplay();
  void finishWith(std::optional<QString> value);
  void openSystemInput();

  QString title_;
  int maxLength_;
  int maxLines_;
  PosVirtualKeyboardType type_;
  PosVirtualKeyboardOptions options_;
  QString value_;
  bool uppercase_;
  bool symbols_ = false;
  bool compact_ = false;
  bool selected_ = false;
  PosInputDialogHeader* header_ = nullptr;
  PosValueDisplay* display_ = nullptr;
  QWidget* keys_ = nullptr;
  PosButton* paste_ = nullptr;
  PosButton* close_ = nullptr;
  PosButton* systemInput_ = nullptr;
  PosButton* cancel_ = nullptr;
  PosButton* done_ = nullptr;
};

// Opens the keyboard modally; `onResult` gets the text, or nothing when cancelled.
PosVirtualKeyboardDialog* showPosVirtualKeyboard(
    QWidget* context, const QString& initialValue, const QString& title, int maxLength,
    int maxLines, PosVirtualKeyboardType type, PosVirtualKeyboardOptions options = {},
    std::function<void(std::optional<QString>)> onResult = {});

}  // namespace pos
