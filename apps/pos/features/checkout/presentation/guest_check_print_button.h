// The settlement dialog's button that asks the service for the guest check of the bill shown.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/shared/presentation/pos_button.h"

namespace pos {

class CheckoutRepository;

struct GuestCheckPrintButtonOptions {
  qint64 billId = 0;
  QString langCode;
  std::function<std::shared_ptr<CheckoutRepository>()> repository;  // none: a press does nothing
  std::function<bool(const std::optional<QString>&)> handleUnauthorized;
  std::function<void(const QString&)> notice;  // a short message
  std::function<void()> closeScreen;           // the screen on top, after a sign-out
};

class GuestCheckPrintButton : public PosButton {
  Q_OBJECT
 public:
  explicit GuestCheckPrintButton(GuestCheckPrintButtonOptions options, QWidget* parent = nullptr);
  bool isPrinting() const { return printing_; }
  void press();

 private:
  GuestCheckPrintButtonOptions options_;
  bool printing_ = false;
};

}  // namespace pos
