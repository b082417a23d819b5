#include "apps/pos/shared/presentation/pos_confirm_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

class ConfirmMessageBox : public QWidget {
 public:
  ConfirmMessageBox(PosIcon icon, QColor accent, const QString& text, QWidget* extra)
      : icon_(icon), accent_(accent) {
    setObjectName("pos-confirm-dialog-message-box");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14 + 26 + 12, 14, 14, 14);
    auto* label = new QLabel(text, this);
    label->setObjectName("pos-confirm-dialog-message");
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(posFont(15, QFont::Medium));
    label->setStyleSheet("color: #182436;");
    column->addWidget(label);
    if (extra) column->addWidget(extra);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(skin.border), 1));
    p.setBrush(QColor::fromRgba(skin.softFill));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    paintPosIcon(p, icon_, QRectF(14, 14, 26, 26), accent_);
  }

 private:
  PosIcon icon_;
  QColor accent_;
};

}  // namespace

QPushButton* posToneButton(const QString& text, QColor colour, bool filled, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setMinimumHeight(40);
  button->setCursor(Qt::PointingHandCursor);
  button->setFont(posFont(14, QFont::DemiBold));
  const QString c = colour.name();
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
  cancel->setObjectName("pos-confirm-dialog-cancel");
  auto* confirm = posToneButton(options.confirmLabel, accent, true);
  confirm->setObjectName("pos-confirm-dialog-confirm");
  if (options.confirmIcon) confirm->setIcon(posIcon(*options.confirmIcon, Qt::white, 18));
  auto* body = new ConfirmMessageBox(options.icon, accent, options.message, options.extraContent);
  PosStyledDialogOptions chrome;
  chrome.subtitle = options.subtitle;
  chrome.maxWidth = 520;
  if (options.destructive) chrome.headerColor = accent;
  auto* dialog =
      new PosStyledDialog(context, options.icon, options.title, body, {cancel, confirm}, chrome);
  dialog->setObjectName("pos-confirm-dialog");
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

QCoro::Task<int> posDialogFinished(QDialog* dialog) {
  QPointer<QDialog> guard(dialog);
  if (!guard) co_return QDialog::Rejected;
  // A day stands for "until it closes": a dialog left open that long answers no.
  const auto result =
      co_await posSignalOrTimeout(dialog, &QDialog::finished, std::chrono::hours(24));
  if (!result) co_return QDialog::Rejected;
  co_return std::get<0>(*result);
}

QCoro::Task<bool> showPosConfirmDialog(QWidget* context, PosConfirmDialogOptions options) {
  PosStyledDialog* dialog = createPosConfirmDialog(context, options);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  const int result = co_await posDialogFinished(dialog);
  co_return result == QDialog::Accepted;
}

}  // namespace pos
