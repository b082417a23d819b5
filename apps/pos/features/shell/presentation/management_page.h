// The layout the shell's management modules share: a header bar with title, subtitle and
// toolbar, a row of metric cards, and a wide main panel beside a 340-wide side panel. Plain
// display parts: they keep no state and call back only through the actions they are given.
#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>

#include "apps/pos/features/shell/presentation/shell_icons.h"

class QScrollArea;

namespace pos {

class PosElidedLabel;

struct MetricData {
  QString label;
  QString value;
  PosIconPainter icon;
};

class MetricCard : public QWidget {
  Q_OBJECT
 public:
  explicit MetricCard(MetricData data, QWidget* parent = nullptr);
  const MetricData& data() const { return data_; }
  PosElidedLabel* valueLabel() const { return value_; }
  PosElidedLabel* labelLabel() const { return label_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MetricData data_;
  PosElidedLabel* value_;
  PosElidedLabel* label_;
};

class ContentPanel : public QWidget {
  Q_OBJECT
 public:
  // `trailing` (optional) stands at the right end of the header.
  ContentPanel(const QString& title, QWidget* child, QWidget* trailing = nullptr,
               QWidget* parent = nullptr);
  PosElidedLabel* titleLabel() const { return title_; }
  QWidget* child() const { return child_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  PosElidedLabel* title_;
  QWidget* header_;
  QWidget* child_;
};

struct ManagementPageContent {
  QString title;
  QString subtitle;
  QList<QWidget*> toolbar;
  QList<MetricData> metrics;
  ContentPanel* mainPanel = nullptr;
  ContentPanel* sidePanel = nullptr;
};

class ManagementPage : public QWidget {
  Q_OBJECT
 public:
  explicit ManagementPage(ManagementPageContent content, QWidget* parent = nullptr);
  PosElidedLabel* titleLabel() const { return title_; }
  PosElidedLabel* subtitleLabel() const { return subtitle_; }
  QScrollArea* toolbarArea() const { return toolbar_; }
  QWidget* metricsRow() const { return metrics_; }
  QList<MetricCard*> metricCards() const { return cards_; }

 private:
  PosElidedLabel* title_;
  PosElidedLabel* subtitle_;
  QScrollArea* toolbar_;
  QWidget* metrics_;
  QList<MetricCard*> cards_;
};

// A chip of a toolbar. Without `onPressed` a tap does nothing; the chip never looks disabled.
QAbstractButton* filterButton(QWidget* context, const QString& label,
                              std::function<void()> onPressed, bool selected = false);

}  // namespace pos
