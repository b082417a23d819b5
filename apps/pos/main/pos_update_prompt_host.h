// Shows the application's home and offers a newer version once per version in a run: the
// update dialog opens after the next frame while the host is still shown.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace pos {

class PosStyledDialog;
class PosUpdateController;

class POSUpdatePromptHost : public QWidget {
  Q_OBJECT
 public:
  // `update` may be none (no update module on this build): the host only shows `child`.
  // `langCode` gives the language of the dialog's texts when it opens.
  POSUpdatePromptHost(PosUpdateController* update, QWidget* child,
                      std::function<QString()> langCode, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  PosUpdateController* update() const;
  // The version the dialog last opened for; empty before the first prompt.
  const QString& lastPromptedVersion() const { return lastPrompted_; }
  PosStyledDialog* dialog() const;

 private:
  void updateChanged();
  void openDialog();

  QPointer<PosUpdateController> update_;
  QWidget* child_;
  std::function<QString()> langCode_;
  QString lastPrompted_;
  QPointer<PosStyledDialog> dialog_;
};

// The update dialog over `parent`; it refuses to close while the update may not be left.
PosStyledDialog* createPosUpdateDialog(QWidget* parent, PosUpdateController& update,
                                       const QString& langCode);

}  // namespace pos
