/*
 * Turns a print summary into cashier wording, a painted chip and a yes-or-no guard before a
 * reprint. Status and action wording each switch on the state, and a state that needs attention
 * splits again on whether the result is uncertain. The chip keeps only the summary and derives
 * text, colours and size from it on demand, so a new summary or language needs just a fresh layout
 * and repaint. The guard opens its dialog and suspends until the answer object has recorded the
 * first outcome.
 */
#include "apps/pos/shared/printing/presentation/order_confirmation_print_status.h"

#include <QCoroSignal>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr int kIconSize = 14;
constexpr int kPadX = 8;
constexpr int kPadY = 4;
constexpr int kGap = 4;

// The four texts share one type, so a swapped pair still compiles: keep the order English,
// Spanish, simplified, traditional Chinese.
QString text4(const QWidget* context, const char* en, const char* es, const char* zhCN,
              const char* zhTW) {
  return posAdhocText(context, QString::fromUtf8(en), QString::fromUtf8(es),
                      QString::fromUtf8(zhCN), {.zhTW = QString::fromUtf8(zhTW)});
}

struct ChipStyle {
  PosIcon icon;
  QRgb background;
  QRgb foreground;
};

// The grey style after the switch serves notRequested and also a value outside the enumerators, so
// a style is returned in either case. Colours are written as alpha, red, green, blue.
ChipStyle chipStyle(OrderConfirmationPrintState state) {
  switch (state) {
    case OrderConfirmationPrintState::notRequested:
      break;
    case OrderConfirmationPrintState::pending:
      return {PosIcon::hourglassTop, 0xFFE8F1FF, 0xFF245CB5};
    case OrderConfirmationPrintState::printed:
      return {PosIcon::checkCircle, 0xFFEAF7EE, 0xFF18753A};
    case OrderConfirmationPrintState::attentionRequired:
      return {PosIcon::warning, 0xFFFFF1E8, 0xFFA34200};
  }
  return {PosIcon::printDisabled, 0xFFF3F4F6, 0xFF5F6673};
}

QFont chipFont() { return posFont(11, QFont::ExtraBold); }

// One answer per dialog: the first of its result and its destruction.
class GuardAnswer : public QObject {
  Q_OBJECT
 public:
  void give(bool yes) {
    // Later calls are ignored: a dialog that finished with yes is destroyed afterwards, and that
    // destruction must not turn the answer into no.
    if (answered) return;
    answered = true;
    value = yes;
    emit given();
  }
  bool answered = false;
  bool value = false;

 signals:
  void given();
};

// Needs a non-null `context`, which the caller checks. The dialog's parent is the enclosing
// window, so it is destroyed along with that window.
PosStyledDialog* buildGuardDialog(QWidget* context) {
  QWidget* parent = context->window();
  auto* body = new QLabel(text4(
      context,
      "The last result is uncertain. Check the printer and reprint only if no paper came out, "
      "to avoid duplicate guest documents.",
      "El último resultado es incierto. Revisa la impresora y reimprime solo si no salió "
      "papel, para evitar duplicados.",
      "上一次打印结果无法确认。请先检查打印机；只有确认没有出纸时才重新打印，避免给顾客重复单据。",
      "上一次列印結果無法確認。請先檢查印表機；只有確認沒有出紙時才重新列印，避免給顧客重複單據"
      "。"));
  body->setObjectName("order-confirmation-reprint-message");
  body->setTextFormat(Qt::PlainText);
  body->setWordWrap(true);
  body->setFont(posFont(15, 500));
  auto* cancel = new PosButton(PosButton::Look::outlined,
                               text4(context, "Cancel", "Cancelar", "取消", "取消"));
  cancel->setObjectName("order-confirmation-reprint-cancel");
  auto* reprint =
      new PosButton(PosButton::Look::filled,
                    text4(context, "No paper printed — reprint", "No salió papel — reimprimir",
                          "确认未出纸，重新打印", "確認未出紙，重新列印"));
  reprint->setObjectName("order-confirmation-reprint-confirm");
  reprint->setPosIcon(PosIcon::print);
  auto* dialog = new PosStyledDialog(
      parent, PosIcon::warning,
      text4(context, "Check whether paper was printed", "Comprueba si se imprimió el papel",
            "先确认打印机是否已出纸", "先確認印表機是否已出紙"),
      body, {cancel, reprint}, {.headerColor = QColor::fromRgba(0xFFA34200), .maxWidth = 520});
  dialog->setObjectName("order-confirmation-reprint-dialog");
  // The dialog deletes itself after closing, so nobody else may delete it or use the pointer once
  // it has finished.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  QObject::connect(reprint, &QAbstractButton::clicked, dialog, &QDialog::accept);
  return dialog;
}

}  // namespace

QString orderConfirmationPrintStatusText(const QWidget* context,
                                         const OrderConfirmationPrintSummary& summary) {
  switch (summary.state) {
    case OrderConfirmationPrintState::notRequested:
      return text4(context, "Not printed", "Sin imprimir", "未打印", "未列印");
    case OrderConfirmationPrintState::pending:
      return text4(context, "Printing", "Imprimiendo", "打印中", "列印中");
    case OrderConfirmationPrintState::printed: {
      const QString printed = text4(context, "Printed", "Impreso", "已打印", "已列印");
      // A print without a recorded time shows the bare word; one made at 14:05 local time shows
      // "Printed 14:05".
      if (!summary.lastPrintedAt) return printed;
      return printed + u' ' +
             summary.lastPrintedAt->toLocalTime().toString(QStringLiteral("HH:mm"));
    }
    case OrderConfirmationPrintState::attentionRequired:
      if (summary.isUncertain())
        return text4(context, "Check printer", "Revisar impresora", "打印结果待确认",
                     "列印結果待確認");
      return text4(context, "Print failed", "Error de impresión", "打印失败", "列印失敗");
  }
  return {};
}

QString orderConfirmationPrintActionText(const QWidget* context,
                                         const OrderConfirmationPrintSummary& summary) {
  switch (summary.state) {
    case OrderConfirmationPrintState::notRequested:
      // This label is looked up by key, while the other action labels are written inline.
      return posText(context, "payment_gate.print_confirmation");
    case OrderConfirmationPrintState::pending:
      return text4(context, "Printing…", "Imprimiendo…", "打印中…", "列印中…");
    case OrderConfirmationPrintState::printed:
      return text4(context, "Reprint order confirmation", "Reimprimir confirmación",
                   "再次打印点单确认单", "再次列印點單確認單");
    case OrderConfirmationPrintState::attentionRequired:
      if (summary.isUncertain())
        return text4(context, "Check and reprint", "Revisar y reimprimir", "检查后重新打印",
                     "檢查後重新列印");
      return text4(context, "Retry order confirmation", "Reintentar confirmación",
                   "重新打印点单确认单", "重新列印點單確認單");
  }
  return {};
}

OrderConfirmationPrintStatusChip::OrderConfirmationPrintStatusChip(
    const OrderConfirmationPrintSummary& summary, QWidget* parent)
    : QWidget(parent), summary_(summary) {
  setObjectName("order-confirmation-print-status-chip");
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void OrderConfirmationPrintStatusChip::setSummary(const OrderConfirmationPrintSummary& summary) {
  // An equal summary causes no layout or repaint, so callers may set it repeatedly at little cost.
  if (summary == summary_) return;
  summary_ = summary;
  // The size hint depends on the text, for instance when "Printed" gains a time, so the layout has
  // to ask again.
  updateGeometry();
  update();
}

QString OrderConfirmationPrintStatusChip::text() const {
  return orderConfirmationPrintStatusText(this, summary_);
}

QColor OrderConfirmationPrintStatusChip::background() const {
  return QColor::fromRgba(chipStyle(summary_.state).background);
}

QColor OrderConfirmationPrintStatusChip::foreground() const {
  return QColor::fromRgba(chipStyle(summary_.state).foreground);
}

QString OrderConfirmationPrintStatusChip::shownText() const {
  // What is left for text after both side paddings, the icon and the gap: a width of 95 leaves 95
  // - 16 - 14 - 4 = 61. A narrower chip than 34 would make this negative, hence the clamp to 0
  // below.
  const int room = width() - 2 * kPadX - kIconSize - kGap;
  return QFontMetrics(chipFont()).elidedText(text(), Qt::ElideRight, std::max(0, room));
}

QSize OrderConfirmationPrintStatusChip::sizeHint() const {
  const QFontMetrics metrics(chipFont());
  const int height = std::max(kIconSize, metrics.height()) + 2 * kPadY;
  // The extra pixel is slack against eliding at the preferred width: a text 60 wide asks for 16 +
  // 14 + 4 + 60 + 1 = 95, which leaves shownText 61.
  return {2 * kPadX + kIconSize + kGap + metrics.horizontalAdvance(text()) + 1, height};
}

// The horizontal policy lets a layout shrink the chip to this width of 30, where the icon and its
// padding remain and the text has no room.
QSize OrderConfirmationPrintStatusChip::minimumSizeHint() const {
  return {2 * kPadX + kIconSize, sizeHint().height()};
}

bool OrderConfirmationPrintStatusChip::event(QEvent* event) {
  // No text is cached, so measuring and painting again is enough to pick up the new language. The
  // event still goes on to the base class.
  if (event->type() == PosI18nScope::languageChangeEventType()) {
    updateGeometry();
    update();
  }
  return QWidget::event(event);
}

void OrderConfirmationPrintStatusChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const ChipStyle style = chipStyle(summary_.state);
  // The half-pixel inset keeps the smoothed edge inside the widget. A chip of 100 by 22 gives a
  // box of 99 by 21, and the radius of 10.5 makes the ends full half circles.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath pill;
  pill.addRoundedRect(box, box.height() / 2, box.height() / 2);
  p.fillPath(pill, QColor::fromRgba(style.background));
  const QColor ink = QColor::fromRgba(style.foreground);
  paintPosIcon(p, style.icon, QRectF(kPadX, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
               ink);
  p.setPen(ink);
  p.setFont(chipFont());
  // The same width that shownText elides to; change both together, or the text is cut off or
  // shortened too early.
  const QRect textBox(kPadX + kIconSize + kGap, 0, width() - 2 * kPadX - kIconSize - kGap,
                      height());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

QCoro::Task<bool> confirmOrderConfirmationPrintIfUncertain(QWidget* context,
                                                           OrderConfirmationPrintSummary summary) {
  // Tested before the context, so a certain result is approved even without a widget. An uncertain
  // one that cannot be asked about counts as no.
  if (!summary.isUncertain()) co_return true;
  if (!context) co_return false;
  auto* dialog = buildGuardDialog(context);
  GuardAnswer answer;
  QObject::connect(dialog, &QDialog::finished, &answer,
                   [&answer](int result) { answer.give(result == QDialog::Accepted); });
  // Covers a dialog destroyed without finishing, such as when its window goes away; otherwise the
  // coroutine would wait forever.
  QObject::connect(dialog, &QObject::destroyed, &answer, [&answer] { answer.give(false); });
  dialog->open();
  // An answer given before this point has already emitted its signal, and waiting for another
  // would not end.
  if (!answer.answered) co_await qCoro(&answer, &GuardAnswer::given);
  co_return answer.value;
}

}  // namespace pos

#include "order_confirmation_print_status.moc"

#include "moc_order_confirmation_print_status.cpp"
