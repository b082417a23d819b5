// What a person sees of the application update and drives it by: the names of its phases and
// failures, and the block of progress, notices and buttons placed wherever the update is
// offered (the update prompt, the settings dialog's update pane, the sync page). They read the
// controller's state and call its operations; they keep no state of their own.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "apps/pos/features/update/application/pos_update_controller.h"

class QAbstractButton;
class QColor;
class QLabel;
class QPainter;
class QRectF;

namespace pos {

// "Up to date", "New version 2.4.0", "Update required 2.4.0", ...
QString posUpdatePhaseText(QStringView langCode, const PosUpdateState& state);
// The text of a failure; empty for none.
QString posUpdateFailureText(QStringView langCode, POSUpdateFailureCode code);

struct POSUpdateControlsOptions {
  // Only the update prompt offers "Remind later".
  bool showRemindLater = false;
  // Runs once "Remind later" has been handled.
  std::function<void()> onRemindLater = nullptr;
  // The texts' language; empty: the language of the screen the controls are on.
  QString langCode = QString();
};

class POSUpdateControls : public QWidget {
  Q_OBJECT
 public:
  // Below this width the buttons stack, the primary one last.
  static constexpr int kStackBelowWidth = 420;

  POSUpdateControls(PosUpdateController* controller, POSUpdateControlsOptions options = {},
                    QWidget* parent = nullptr);

  // Each part, shown or not; the primary button is "pos-update-primary-action".
  QAbstractButton* primaryButton() const;
  QAbstractButton* remindLaterButton() const;
  QAbstractButton* manualDownloadButton() const;
  QAbstractButton* cancelButton() const;
  QAbstractButton* storeButton() const;
  QLabel* progressLabel() const { return progressLabel_; }
  QWidget* progressBar() const;
  QWidget* permissionNotice() const;
  QWidget* errorNotice() const;
  // The bar's value 0..1, or none while it runs without one.
  std::optional<double> progressValue() const;
  // The texts of the shown notices, top to bottom.
  QStringList noticeTexts() const;

 protected:
  bool event(QEvent* event) override;

 private:
  enum class Glyph {
    refresh,
    downloadForOffline,
    installOnDevice,
    openInNew,
    openInBrowser,
    adminSettings,
    error,
  };
  // On a 24-unit grid scaled to `box`.
  static void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour);

  class UpdateNotice;
  class UpdateButton;
  class UpdateProgressBar;
  class ButtonsLayout;

  void render();
  QString lang() const;
  void primaryPressed();

  QPointer<PosUpdateController> controller_;
  POSUpdateControlsOptions options_;
  UpdateButton* store_;
  QWidget* progressBlock_;
  UpdateProgressBar* bar_;
  QLabel* progressLabel_;
  UpdateButton* cancel_;
  UpdateNotice* permissionNotice_;
  UpdateNotice* errorNotice_;
  UpdateButton* remind_;
  UpdateButton* manual_;
  UpdateButton* primary_;
  QString renderedLang_;
};

}  // namespace pos
