// What both conflict panels share: the following of the scope's controller, a message in the
// middle of an empty space, and a failure with its Retry.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_icons.h"
#include "apps/pos/shared/time/pos_time_formatter.h"

class QLabel;
class QPushButton;

namespace pos {

class OfflineConflictController;
class OfflineConflictControllerScope;
class PosSessionController;

// The session's date and time preferences and its currency; the defaults without a session.
struct OfflineConflictRegional {
  PosDateTimePreferences preferences;
  QString currency;
};

// A panel that shows the scope's current controller: it draws again when the scope replaces
// the controller, when the controller's state or the signed-in staff change, and on a
// language switch.
class OfflineConflictPanel : public QWidget {
 public:
  OfflineConflictPanel(OfflineConflictControllerScope* conflicts, PosSessionController* session,
                       QWidget* parent);

 protected:
  // Called once the panel's parts exist: connects and draws the first time.
  void followConflicts();
  OfflineConflictController* controller() const;
  // As they are now, read again on every rebuild.
  OfflineConflictRegional regionalSettings() const;
  virtual void render() = 0;
  bool event(QEvent* event) override;

  QPointer<OfflineConflictControllerScope> conflicts_;
  QPointer<PosSessionController> session_;

 private:
  void followController();

  QPointer<OfflineConflictController> watched_;
};

// A 36-pixel icon in mid grey above a centred grey text, the pair centred in the space given.
// The text may come from the service: it is laid out as plain text.
class CenteredMessage : public QWidget {
  Q_OBJECT
 public:
  CenteredMessage(OfflineConflictIcon icon, const QString& text, QWidget* parent = nullptr);
  void setMessage(OfflineConflictIcon icon, const QString& text);
  OfflineConflictIcon icon() const { return icon_; }
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal textHeight(qreal width) const;

  OfflineConflictIcon icon_;
  QString text_;
};

// A light red box: an error icon, the message (it wraps) and a Retry text button.
class InlineError : public QWidget {
  Q_OBJECT
 public:
  InlineError(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);
  // Also sets Retry's text in the current language.
  void setMessage(const QString& message);
  QString message() const;
  QPushButton* retryButton() const { return retry_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* message_;
  QPushButton* retry_;
  std::function<void()> onRetry_;
};

}  // namespace pos
