// The quick reasons above a discount form's reason field: a chip per reason that writes the
// reason's text, in the cashier's language, into the field. Keeps no state of its own.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

namespace pos {

class PosTextEditingController;

struct CashierDiscountReasonPreset {
  const char* code;
  const char* textKey;
};

// In display order; "rounding" only with `includeRounding`.
std::vector<CashierDiscountReasonPreset> cashierDiscountReasonPresets(bool includeRounding);

class CashierDiscountReasonPresets : public QWidget {
  Q_OBJECT
 public:
  // `reasonField` is owned by the caller; texts are looked up in `langCode`, not the screen's
  // locale. Chips stay visible but cannot be pressed unless `enabled`.
  CashierDiscountReasonPresets(PosTextEditingController* reasonField, const QString& langCode,
                               bool enabled, bool includeRounding, QWidget* parent = nullptr);

 private:
  void select(const QString& text);

  QPointer<PosTextEditingController> reasonField_;
};

}  // namespace pos
