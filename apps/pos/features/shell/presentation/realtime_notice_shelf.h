// The two surfaces of the realtime notices: the shelf floating at the top right while popups
// are on (the five newest waiting notices not snoozed, with "Snooze all"), and the message
// side panel with every active notice and the transfer summary's entries. Cards are kept per
// notice, so an action's card outlives the changes its own action causes.
#pragma once

#include <QWidget>
#include <map>

#include "apps/pos/features/shell/presentation/realtime_notice_card.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace pos {

// Keeps one card per notice of a list, in the list's order.
class PosNoticeCardColumn : public QWidget {
  Q_OBJECT
 public:
  PosNoticeCardColumn(const PosNoticeSurfaceContext& context, int spacing,
                      QWidget* parent = nullptr);
  void setNotices(const QList<PosRealtimeNotice>& notices, const PosRealtimeState& state);
  QList<PosRealtimeNoticeCard*> cards() const;

 private:
  PosNoticeSurfaceContext context_;
  QVBoxLayout* layout_;
  std::map<qint64, QPointer<PosRealtimeNoticeCard>> cards_;
};

// The notices the shelf shows: active, not snoozed, the first five.
QList<PosRealtimeNotice> posPopupNotices(const PosRealtimeState& state);
QList<PosRealtimeNotice> posActiveNotices(const PosRealtimeState& state);

class PosRealtimeNoticeShelf : public QWidget {
  Q_OBJECT
 public:
  explicit PosRealtimeNoticeShelf(const PosNoticeSurfaceContext& context,
                                  QWidget* parent = nullptr);
  QList<PosRealtimeNoticeCard*> cards() const { return column_->cards(); }
  void refresh();
  // Empty (no height) while it has nothing to show.
  QSize sizeHint() const override;

 private:
  PosNoticeSurfaceContext context_;
  QWidget* header_;
  QScrollArea* scroll_;
  PosNoticeCardColumn* column_;
  bool empty_ = true;
};

class PosRealtimeMessageSidePanel : public QWidget {
  Q_OBJECT
 public:
  PosRealtimeMessageSidePanel(const PosNoticeSurfaceContext& context, std::function<void()> close,
                              QWidget* parent = nullptr);
  QList<PosRealtimeNoticeCard*> cards() const { return column_->cards(); }
  QString pillText() const;
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PosNoticeSurfaceContext context_;
  std::function<void()> close_;
  QLabel* title_;
  QLabel* pill_;
  QWidget* unconfirmed_;
  QWidget* pendingEntry_;  // holds the entry while transfers wait for review
  qint64 pendingCount_ = 0;
  QString pendingLang_;
  QScrollArea* scroll_;
  PosNoticeCardColumn* column_;
  QLabel* empty_;
};

}  // namespace pos
