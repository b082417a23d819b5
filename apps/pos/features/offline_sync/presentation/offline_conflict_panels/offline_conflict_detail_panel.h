// The conflict selected in the list, laid beside the evidence: its key facts, the three records
// the service sent with it and the three ways to close it. It keeps nothing of its own: every
// rebuild reads the conflict controller and the session again, and no resolution is offered
// while a part of a record is not on screen.
#pragma once

#include <QPointer>
#include <QWidget>

#include "apps/pos/features/offline_sync/domain/offline_conflict_models.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_parts.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_record_text.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTextEdit;
class QToolButton;

namespace pos {

class CenteredMessage;
class InlineError;
class OfflineConflictController;
class OfflineConflictControllerScope;
class PosSessionController;

// A label in a fixed grey column and the value as selectable bold text; "-" for nothing.
class ConflictFactRow : public QWidget {
  Q_OBJECT
 public:
  explicit ConflictFactRow(QWidget* parent = nullptr);
  void setFact(const QString& label, const QString& value);
  QString label() const;
  QString value() const;

 private:
  QLabel* label_;
  QLabel* value_;
};

// A titled record, collapsed until its header is tapped; open, the display-limit notice when
// the record was cut and the indented text, selectable.
class ConflictJsonSection : public QWidget {
  Q_OBJECT
 public:
  explicit ConflictJsonSection(QWidget* parent = nullptr);
  // The record as formatRecord gave it for this rebuild.
  void setRecord(const QString& title, FormattedRecord record, const QString& limitNotice);
  void setExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }
  bool isCut() const { return cut_; }
  QString title() const;
  QString text() const { return text_; }
  QToolButton* header() const { return header_; }

 private:
  QToolButton* header_;
  QWidget* body_;
  QLabel* notice_;
  QTextEdit* view_;
  QString text_;
  bool cut_ = false;
  bool expanded_ = false;
};

class OfflineConflictDetailPanel : public OfflineConflictPanel {
  Q_OBJECT
 public:
  OfflineConflictDetailPanel(OfflineConflictControllerScope* conflicts,
                             PosSessionController* session, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render() override;
  void renderDetail(const OfflineConflictDetail& detail, bool busy, const QString& actionError);

  // The conflict the sections were opened for: another one starts collapsed.
  qint64 shownId_ = 0;

  QStackedWidget* pages_;
  CenteredMessage* lock_;
  QWidget* loading_;
  CenteredMessage* message_;
  QScrollArea* scroll_;
  QWidget* header_;
  QLabel* headerIcon_;
  QLabel* headerType_;
  QLabel* headerHint_;
  InlineError* error_;
  ConflictFactRow* conflictFact_;
  ConflictFactRow* operationFact_;
  ConflictFactRow* statusFact_;
  ConflictFactRow* failureFact_;
  ConflictFactRow* amountFact_;
  ConflictFactRow* occurredFact_;
  QWidget* safetyNotice_;
  QLabel* safetyText_;
  QWidget* blockedNotice_;
  QLabel* blockedText_;
  ConflictJsonSection* localSection_;
  ConflictJsonSection* serverSection_;
  ConflictJsonSection* payloadSection_;
  QLabel* explanation_;
  QPushButton* markReviewed_;
  QPushButton* ignore_;
  QPushButton* reject_;
  QWidget* busyLayer_;
};

}  // namespace pos
