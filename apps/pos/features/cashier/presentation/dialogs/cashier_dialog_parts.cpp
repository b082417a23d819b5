/*
 * Builds two things for the cashier's dialogs: a notice panel painted with QPainter, and a yes/no
 * alert that a coroutine awaits. The alert makes its label and buttons, hands them to a
 * CashierDismissibleDialog and lets cashierRunChoice open it and wait. The confirm button and the
 * waiting coroutine share one optional, written before the dialog closes and read afterwards.
 * Closing in another way leaves that optional empty, which the alert turns into false.
 */
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "apps/pos/features/cashier/presentation/cashier_icons.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

class NoticeIcon : public QWidget {
 public:
  NoticeIcon(QString name, QColor colour) : name_(std::move(name)), colour_(std::move(colour)) {
    setFixedSize(22, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintCashierIcon(p, name_, QRectF(rect()), colour_);
  }

 private:
  QString name_;
  QColor colour_;
};

class NoticePanel : public QWidget {
 public:
  NoticePanel(QColor background, QColor border)
      : background_(std::move(background)), border_(std::move(border)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, 1));
    p.setBrush(background_);
    // The half-pixel inset keeps the 1-pixel stroke inside the widget: in a panel 100 wide the
    // path runs from 0.5 to 99.5, so the pen covers 0 to 100.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

 private:
  QColor background_;
  QColor border_;
};

}  // namespace

QWidget* cashierNoticePanel(const QString& iconName, const QColor& iconColour, const QString& text,
                            const QColor& background, const QColor& border, QLabel** message) {
  auto* panel = new NoticePanel(background, border);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(12);
  row->addWidget(new NoticeIcon(iconName, iconColour), 0, Qt::AlignTop);
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // An explicit minimum of 1 overrides the label's own minimum size hint, so a long word cannot
  // force the panel wider.
  label->setMinimumWidth(1);
  label->setFont(posFont(15, QFont::ExtraBold));
  label->setStyleSheet(QStringLiteral("color: #182436;"));
  row->addWidget(label, 1);
  if (message) *message = label;
  return panel;
}

QCoro::Task<bool> cashierAskPlainAlert(QWidget* context, CashierPlainAlert alert) {
  if (!context) co_return false;
  auto chosen = std::make_shared<std::optional<bool>>();
  auto* body = new QLabel(alert.message);
  body->setObjectName(alert.objectName + QStringLiteral("-message"));
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setMinimumWidth(1);
  body->setFont(posFont(15, QFont::Medium));
  auto* cancel = new CashierDialogButton(CashierDialogButton::Look::text, alert.cancelLabel);
  cancel->setObjectName(alert.objectName + QStringLiteral("-cancel"));
  auto* confirm = new CashierDialogButton(CashierDialogButton::Look::filled, alert.confirmLabel);
  confirm->setObjectName(alert.objectName + QStringLiteral("-confirm"));
  auto* dialog = new CashierDismissibleDialog(context->window(), PosIcon::warning, alert.title,
                                              body, {cancel, confirm}, {.maxWidth = 480});
  dialog->setObjectName(alert.objectName);
  if (alert.title.isEmpty()) dialog->header()->hide();
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  // The value is stored before accept(), because accept() emits finished and cashierRunChoice
  // reads the optional once that signal arrives. The lambda holds its own shared reference, so the
  // optional lives at least as long as the connection.
  QObject::connect(confirm, &QAbstractButton::clicked, dialog, [dialog, chosen] {
    *chosen = true;
    dialog->accept();
  });
  QCoro::Task<std::optional<bool>> choosing = cashierRunChoice(dialog, chosen);
  const std::optional<bool> answer = co_await std::move(choosing);
  co_return answer.value_or(false);
}

}  // namespace pos

#include "moc_cashier_dialog_parts.cpp"
