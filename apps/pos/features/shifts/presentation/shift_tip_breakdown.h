// The meal and tip breakdown under a payment method of the X report or a payment summary of
// the Z report, and the label-and-value row both reports are made of.
#pragma once

#include <QWidget>
#include <nlohmann/json_fwd.hpp>

class QBoxLayout;
class QLabel;

namespace pos {

// A grey label taking the free width (plain text: it may name a method from the service) and
// its value right-aligned at the right.
class ShiftReportRow : public QWidget {
  Q_OBJECT
 public:
  ShiftReportRow(const QString& label, const QString& value, int valueWeight,
                 QWidget* parent = nullptr, int indent = 0);
  QLabel* labelPart() const { return label_; }
  QLabel* valuePart() const { return value_; }

 private:
  QLabel* label_;
  QLabel* value_;
};

// Six rows (meal and tip paid, refunded and net) when the object carries a tip or a tip
// refund; hidden otherwise. Each amount's label is named after its field.
class ShiftTipBreakdown : public QWidget {
  Q_OBJECT
 public:
  ShiftTipBreakdown(const nlohmann::ordered_json& object, const QString& currency,
                    QWidget* parent = nullptr);
  static bool hasTips(const nlohmann::ordered_json& object);
};

// Adds `widget` to a layout of a widget that may already be on screen, and shows it now
// unless it was hidden on purpose: a layout would show it only on the next turn, so the
// dialog would be measured without it.
void shiftAddShown(QBoxLayout* layout, QWidget* widget);

// Drops the sizes the layouts cached for `changed` and every widget above it up to `top`, so
// that a dialog placed now measures what it shows now.
void shiftRemeasure(QWidget* changed, QWidget* top);

}  // namespace pos
