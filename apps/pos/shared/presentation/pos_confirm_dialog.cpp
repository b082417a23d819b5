/*
 * Builds a question out of a styled dialog, a bordered message and two toned buttons, and turns
 * its closing into an awaited answer. The buttons are wired to reject and accept, so the dialog's
 * result code alone carries the decision: posDialogFinished waits for it and showPosConfirmDialog
 * compares it with Accepted. The accent is settled from the context widget's skin before the
 * dialog is built, and header, message icon and confirm button share it.
 */
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The statement in a bordered panel beside its icon, in extra-bold type.
class ConfirmMessageBox : public QWidget {
 public:
  ConfirmMessageBox(PosIcon icon, PosConfirmIconPainter painter, QColor accent, const QString& text,
                    const QString& name)
      : icon_(icon), painter_(std::move(painter)), accent_(accent) {
    setObjectName(name + QStringLiteral("-message-box"));
    auto* column = new QVBoxLayout(this);
    // The left margin keeps the text clear of the painted icon: 14 inset, 22 icon and 12 gap make
    // 48.
    column->setContentsMargins(14 + 22 + 12, 14, 14, 14);
    auto* label = new QLabel(this);
    label->setObjectName(name + QStringLiteral("-message"));
    // By default QLabel guesses the format, and a message that looks like HTML would be rendered
    // as such.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // An explicit minimum replaces the label's own minimum size hint, so the wrapped text can
    // follow a narrow dialog.
    label->setMinimumWidth(1);
    label->setFont(posFont(15, QFont::ExtraBold));
    label->setStyleSheet("color: #182436;");
    label->setText(text);
    column->addWidget(label);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this), QPen(QColor::fromRgba(skin.border), 1),
                       QColor::fromRgba(skin.softFill), 12);
    const QRectF box(14, 14, 22, 22);
    // An empty painter means the caller set none, and calling it would throw.
    if (painter_)
      painter_(p, box, accent_);
    else
      paintPosIcon(p, icon_, box, accent_);
  }

 private:
  PosIcon icon_;
  PosConfirmIconPainter painter_;
  QColor accent_;
};

}  // namespace

QPushButton* posToneButton(const QString& text, QColor colour, bool filled, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setMinimumHeight(40);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(posFont(14, QFont::DemiBold));
  const QString c = colour.name();
  // The disabled colour is written with its alpha (#AARRGGBB), since the plain name() form used
  // for the normal colour would drop the 0.45 opacity.
  const QString faded = posWithOpacity(colour.rgba(), 0.45).name(QColor::HexArgb);
  button->setStyleSheet(
      filled ? QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:8px;"
                              "padding:0 14px;}QPushButton:disabled{background:%2;}")
                   .arg(c, faded)
             : QStringLiteral("QPushButton{background:white;color:%1;border:1px solid %1;"
                              "border-radius:8px;padding:0 14px;}"
                              "QPushButton:disabled{color:%2;border-color:%2;}")
                   .arg(c, faded));
  return button;
}

PosStyledDialog* createPosConfirmDialog(QWidget* context, const PosConfirmDialogOptions& options) {
  const CashierSkinTheme skin = CashierSkinTheme::of(context);
  const QColor accent =
      options.destructive ? QColor::fromRgba(kPosDestructiveRed) : QColor::fromRgba(skin.primary);
  auto* cancel = posToneButton(options.cancelLabel, QColor(0x31, 0x41, 0x5F), false);
  // The parts derive their object names from this one, so it is settled before they are named.
  const QString name =
      options.objectName.isEmpty() ? QStringLiteral("pos-confirm-dialog") : options.objectName;
  cancel->setObjectName(name + QStringLiteral("-cancel"));
  auto* confirm = posToneButton(options.confirmLabel, accent, true);
  confirm->setObjectName(name + QStringLiteral("-confirm"));
  if (options.confirmIconPainter) {
    // The lambda carries its own copy, so it does not depend on the options outliving this call.
    const PosConfirmIconPainter paint = options.confirmIconPainter;
    confirm->setIcon(
        posIconFrom([paint](QPainter& p, const QRectF& box) { paint(p, box, Qt::white); }, 18));
  } else {
    confirm->setIcon(posIcon(options.confirmIcon.value_or(PosIcon::checkCircle), Qt::white, 18));
  }
  confirm->setIconSize(QSize(18, 18));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new ConfirmMessageBox(options.icon, options.messageIconPainter, accent,
                                          options.message, name));
  if (options.extraContent) column->addWidget(options.extraContent);
  PosStyledDialogOptions chrome;
  chrome.subtitle = options.subtitle;
  chrome.maxWidth = 520;
  chrome.headerColor = accent;
  auto* dialog =
      new PosStyledDialog(context, options.icon, options.title, body, {cancel, confirm}, chrome);
  dialog->setObjectName(name);
  dialog->setDismissOnBarrierTap(options.dismissOnOutsideTap);
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

QCoro::Task<int> posDialogFinished(QDialog* dialog) {
  // Checked before anything is awaited: a null dialog answers Rejected at once and no signal is
  // waited for.
  QPointer<QDialog> guard(dialog);
  if (!guard) co_return QDialog::Rejected;
  // A day stands for "until it closes": a dialog left open that long answers no.
  const auto result =
      co_await posSignalOrTimeout(dialog, &QDialog::finished, std::chrono::hours(24));
  if (!result) co_return QDialog::Rejected;
  // The finished signal carries one int, the result code, as the first element of the tuple.
  co_return std::get<0>(*result);
}

QCoro::Task<bool> showPosConfirmDialog(QWidget* context, PosConfirmDialogOptions options) {
  PosStyledDialog* dialog = createPosConfirmDialog(context, options);
  // The dialog deletes itself after closing, so the answer comes from the awaited result and the
  // pointer is not touched after the wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once, unlike exec(), which would run a nested event loop. The wait starts
  // before control goes back to the event loop, so a tap cannot close the dialog unnoticed.
  dialog->open();
  const int result = co_await posDialogFinished(dialog);
  co_return result == QDialog::Accepted;
}

}  // namespace pos
