// The notice panel's entry for transfers still waiting for review after new transfers were
// closed; nothing at all without a waiting request.
#pragma once

#include <QAbstractButton>
#include <functional>

namespace pos {

struct ManualTransferPendingTexts {
  QString title;
  QString subtitle;
};
ManualTransferPendingTexts manualTransferPendingTexts(QStringView langCode, qint64 count);

class ManualTransferPendingEntry : public QAbstractButton {
  Q_OBJECT
 public:
  ManualTransferPendingEntry(qint64 count, const QString& langCode, std::function<void()> onTap,
                             QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The subtitle wraps: the entry is as tall as its width needs.
  bool hasHeightForWidth() const override { return count_ >= 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qint64 count_;
  ManualTransferPendingTexts texts_;
};

}  // namespace pos
