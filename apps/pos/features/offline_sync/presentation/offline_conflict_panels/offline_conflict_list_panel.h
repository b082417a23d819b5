// The open offline conflicts of this terminal, one page at a time: refresh, paging and the
// selection the detail panel follows. It keeps nothing of its own: everything shown comes from
// the conflict controller's state and the signed-in session, and every action is a call on
// the controller that is started and not awaited.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace pos {

class CenteredMessage;
class InlineError;
class OfflineConflictController;
class OfflineConflictControllerScope;
class PosElidedLabel;
class PosProgressIndicator;
class PosSessionController;

// One conflict of the list; a tap anywhere on it runs `onTap`, also when it is selected.
class ConflictListItem : public QWidget {
  Q_OBJECT
 public:
  explicit ConflictListItem(QWidget* parent = nullptr);
  void setConflict(const OfflineConflictSummary& summary, bool selected,
                   const QString& fallbackCurrency, const PosDateTimePreferences& preferences,
                   std::function<void()> onTap);
  qint64 conflictId() const { return id_; }
  bool isSelected() const { return selected_; }
  // The skin's accent for the selected row, its border colour for the others.
  QColor outlineColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  qint64 id_ = 0;
  bool selected_ = false;
  bool pressed_ = false;
  std::function<void()> onTap_;
  QLabel* type_;
  QLabel* severity_;
  PosElidedLabel* number_;
  QLabel* amount_;
  QLabel* time_;
};

class OfflineConflictListPanel : public OfflineConflictPanel {
  Q_OBJECT
 public:
  // Follows the scope's controller, replaced with each new session identity.
  OfflineConflictListPanel(OfflineConflictControllerScope* conflicts, PosSessionController* session,
                           QWidget* parent = nullptr);

  QList<ConflictListItem*> rows() const { return rows_; }

 private:
  void render() override;
  void renderRows(const QList<OfflineConflictSummary>& items, qint64 selectedId,
                  const QString& currency, const PosDateTimePreferences& preferences);
  void select(qint64 conflictId);

  CenteredMessage* lock_;
  QWidget* content_;
  PosElidedLabel* caption_;
  QToolButton* refresh_;
  PosProgressIndicator* refreshSpinner_;
  InlineError* error_;
  QStackedWidget* body_;
  QWidget* loading_;
  QScrollArea* list_;
  QWidget* listContent_;
  QVBoxLayout* listLayout_;
  CenteredMessage* empty_;
  QWidget* footer_;
  QLabel* counter_;
  QToolButton* previous_;
  QToolButton* next_;
  QList<ConflictListItem*> rows_;
};

}  // namespace pos
