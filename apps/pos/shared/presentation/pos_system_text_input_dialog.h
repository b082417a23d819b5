// Free text through the platform's own text input and input methods.
#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "apps/pos/shared/presentation/pos_modal_surface.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"

class QLineEdit;
class QPlainTextEdit;
class QLabel;

namespace pos {

class PosButton;
class PosInputDialogHeader;

enum class PosSystemTextInputAction { submit, useBuiltIn };

struct PosSystemTextInputResult {
  PosSystemTextInputAction action;
  QString value;
};

class PosSystemTextInputDialog : public PosModalSurface {
  Q_OBJECT
 public:
  PosSystemTextInputDialog(QWidget* parent, const QString& initialValue, const QString& title,
                           int maxLength, int maxLines, std::function<QString(QString)> sanitize,
                           std::optional<PosTextInputAction> textInputAction = std::nullopt);
  QString text() const;
  bool isMultiLine() const { return multi_ != nullptr; }
  bool isCompact() const { return compact_; }
  void done(int r) override;
  // Height covered by the operating system's on-screen keyboard.
  void setCoveredHeight(int height);
  // The field it was opened from names it anew (its label in another language).
  void setTitle(const QString& title);

 signals:
  void completed(const std::optional<PosSystemTextInputResult>& result);

 protected:
  CardLimits cardLimits(const QSize& window) const override;
  void windowSizeChanged(const QSize& window) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The dialog's own texts in the language of the screen it covers.
  void retranslate();
  void finish(PosSystemTextInputAction action);
  void updateCounter();
  int maxLength_;
  std::function<QString(QString)> sanitize_;
  QLineEdit* single_ = nullptr;
  QPlainTextEdit* multi_ = nullptr;
  QLabel* counter_ = nullptr;
  PosInputDialogHeader* header_ = nullptr;
  PosButton* close_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* fieldLabel_ = nullptr;
  PosButton* builtIn_ = nullptr;
  PosButton* cancel_ = nullptr;
  PosButton* done_ = nullptr;
  bool compact_ = false;
  int covered_ = 0;
};

PosSystemTextInputDialog* showPosSystemTextInputDialog(
    QWidget* context, const QString& initialValue, const QString& title, int maxLength,
    int maxLines, std::function<QString(QString)> sanitize,
    std::optional<PosTextInputAction> textInputAction,
    std::function<void(std::optional<PosSystemTextInputResult>)> onResult = {});

}  // namespace pos
