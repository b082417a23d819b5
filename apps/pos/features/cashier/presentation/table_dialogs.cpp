/*
 * Asks the cashier to pick one item from a list: a free table to move to, or one order out of
 * several. Both questions are coroutines that build a styled dialog with a cancel button and one
 * custom-painted button per item, then wait for the dialog to finish. A click stores a copy of its
 * item in a shared optional and accepts the dialog; cancelling leaves the optional empty. Nothing
 * is moved or opened here, so the caller acts on the answer.
 */
#include "apps/pos/features/cashier/presentation/table_dialogs.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/table_status_rules.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/platform/pos_signal_wait.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_styled_dialog.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// A tappable box of two lines: the heavy first over the grey second, and an optional
// right-hand part.
class ChoiceRow : public QAbstractButton {
 public:
  // outlinedTile picks the compact centred box used for tables; without it the button is a wide
  // row with icon, amount and action. The compact form never paints amount or action, so its
  // caller passes them empty.
  ChoiceRow(QString title, QString subtitle, QString amount, QString action, bool outlinedTile,
            QWidget* parent = nullptr)
      : QAbstractButton(parent),
        title_(std::move(title)),
        subtitle_(std::move(subtitle)),
        amount_(std::move(amount)),
        action_(std::move(action)),
        row_(!outlinedTile) {
    setCursor(Qt::PointingHandCursor);
    // The title is only painted and never set as the button's text, so assistive tools need it
    // given here. It reads title_ because the parameter has already been moved from.
    setAccessibleName(title_);
  }
  // A row has a fixed hint. A tile fits its wider line plus 28, the 14 pixel insets used in
  // paintEvent, within 96 to 220: a 100 pixel line gives 128, a 40 pixel one 96, and a 300 pixel
  // one 220, which leaves 192 for the elided text. The fonts measured here must match those
  // painted.
  QSize sizeHint() const override {
    if (row_) return QSize(440, 58);
    const int width = std::max(QFontMetrics(posFont(15, QFont::Black)).horizontalAdvance(title_),
                               QFontMetrics(posFont(11)).horizontalAdvance(subtitle_));
    return QSize(std::clamp(width + 28, 96, 220), 54);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one-pixel outline on whole pixels and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(row_ ? skin.border : skin.primary), 1));
    p.setBrush(row_ ? QColor::fromRgba(skin.softFill) : QColor(Qt::white));
    p.drawRoundedRect(box, 8, 8);
    // left and right bound the space still free for the two text lines; the row form narrows it
    // from both sides before they are drawn.
    int left = 14;
    int right = width() - 14;
    if (row_) {
      const QRectF tile(12, (height() - 34) / 2.0, 34, 34);
      p.setPen(Qt::NoPen);
      p.setBrush(posWithOpacity(skin.primary, 0.10));
      p.drawRoundedRect(tile, 8, 8);
      paintPosIcon(p, PosIcon::receipt, tile.adjusted(8, 8, -8, -8),
                   QColor::fromRgba(skin.primary));
      left = 58;
      // The right-hand parts are laid out from the edge inwards, so the title gets what remains.
      // At width 440, a 40 pixel action spans 386 to 426, a 60 pixel amount 314 to 374, and the
      // text keeps 58 to 302, which is 244 pixels.
      const QFont actionFont = posFont(12, QFont::Black);
      const int actionWidth = QFontMetrics(actionFont).horizontalAdvance(action_);
      p.setFont(actionFont);
      p.setPen(QColor::fromRgba(skin.primaryDeep));
      p.drawText(QRect(right - actionWidth, 0, actionWidth, height()), Qt::AlignVCenter, action_);
      right -= actionWidth + 12;
      const QFont amountFont = posFont(15, QFont::Black);
      const int amountWidth = QFontMetrics(amountFont).horizontalAdvance(amount_);
      p.setFont(amountFont);
      p.drawText(QRect(right - amountWidth, 0, amountWidth, height()), Qt::AlignVCenter, amount_);
      right -= amountWidth + 12;
    }
    const QFont titleFont = posFont(15, QFont::Black);
    const QFont subtitleFont = posFont(row_ ? 12 : 11);
    // A narrow widget can push right past left; the floor of 0 keeps the width from going
    // negative.
    const int textWidth = std::max(0, right - left);
    p.setPen(QColor::fromRgba(skin.ink));
    p.setFont(titleFont);
    p.drawText(QRect(left, 8, textWidth, 22),
               Qt::AlignVCenter | (row_ ? Qt::AlignLeft : Qt::AlignHCenter),
               QFontMetrics(titleFont).elidedText(title_, Qt::ElideRight, textWidth));
    p.setPen(QColor(0x66, 0x70, 0x85));
    p.setFont(subtitleFont);
    p.drawText(QRect(left, 30, textWidth, 18),
               Qt::AlignVCenter | (row_ ? Qt::AlignLeft : Qt::AlignHCenter),
               QFontMetrics(subtitleFont).elidedText(subtitle_, Qt::ElideRight, textWidth));
  }

 private:
  QString title_;
  QString subtitle_;
  QString amount_;
  QString action_;
  bool row_;
};

// Has no parent until the caller adds it to a layout installed on the dialog body, which then owns
// it.
QLabel* explanationLabel(const QString& text, const char* name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // Lets the wrapped label shrink with the dialog instead of holding it at the label's own minimum
  // width.
  label->setMinimumWidth(1);
  label->setFont(posFont(14));
  label->setStyleSheet(QStringLiteral("color: #475467;"));
  return label;
}

}  // namespace

// Keeps the incoming order and drops occupied tables as well as entries whose id is below 1.
QList<DiningTable> moveTableCandidates(const QList<DiningTable>& tables) {
  QList<DiningTable> candidates;
  for (const DiningTable& table : tables)
    if (table.tableId >= 1 && !table.occupied) candidates.append(table);
  return candidates;
}

QCoro::Task<std::optional<DiningTable>> showMoveTableDialog(QWidget* context, QString lang,
                                                            DiningTable table,
                                                            QList<DiningTable> tables) {
  if (!context) co_return std::nullopt;
  // Shared by this coroutine and the click handlers, so the result stays valid for whichever lives
  // longer.
  auto chosen = std::make_shared<std::optional<DiningTable>>();
  auto* body = new QWidget;
  // Worked out once on opening: a table that becomes occupied while the dialog is up is still
  // offered.
  const QList<DiningTable> candidates = moveTableCandidates(tables);
  auto* cancel =
      new PosButton(PosButton::Look::outlined, cashierText(lang, u"Cancel", u"Cancelar", u"取消"));
  cancel->setObjectName("move-table-cancel");
  auto* dialog = new PosStyledDialog(
      context, PosIcon::table,
      cashierText(lang, u"Move table · ", u"Cambiar mesa · ", u"换桌 · ") + table.name, body,
      {cancel}, {.maxWidth = 520});
  dialog->setObjectName("move-table-dialog");
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(explanationLabel(
      cashierText(lang, u"Choose an available table. The server will verify the target.",
                  u"Elige una mesa libre. El servidor verificará el destino.",
                  u"请选择空闲桌台，服务器会校验目标桌台。"),
      "move-table-explanation"));
  // With nothing to choose, the dialog still opens and explains why; the result then stays empty.
  if (candidates.isEmpty()) {
    auto* none =
        new QLabel(cashierText(lang, u"No available target table right now.",
                               u"No hay mesa libre para mover ahora.", u"当前没有可换的空闲桌台。"),
                   body);
    none->setObjectName("move-table-none");
    none->setTextFormat(Qt::PlainText);
    none->setWordWrap(true);
    none->setMinimumWidth(1);
    column->addWidget(none);
  } else {
    auto* flow = new CashierFlowLayout(8, 8);
    column->addLayout(flow);
    for (const DiningTable& candidate : candidates) {
      auto* button = new ChoiceRow(candidate.name, candidate.areaName, {}, {}, true, body);
      button->setObjectName(QStringLiteral("move-table-target-%1").arg(candidate.tableId));
      // The candidate is captured by value, as the handler runs long after the loop variable is
      // gone.
      QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, chosen, candidate] {
        *chosen = candidate;
        // Accept comes after the store, so the choice is in place when the dialog finishes.
        dialog->accept();
      });
      flow->addWidget(button);
    }
  }
  co_return co_await cashierRunChoice(dialog, chosen);
}

// Works like showMoveTableDialog, but title, explanation and action label come from the caller,
// which lets one picker serve different actions. Orders appear in the order given, unfiltered; an
// empty list leaves just the explanation and the cancel button.
QCoro::Task<std::optional<DiningTableOrderSummary>> showTableOrderPicker(
    QWidget* context, QString lang, QString title, QString explanation,
    QList<DiningTableOrderSummary> orders, QString actionLabel) {
  if (!context) co_return std::nullopt;
  auto chosen = std::make_shared<std::optional<DiningTableOrderSummary>>();
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* cancel =
      new PosButton(PosButton::Look::outlined, cashierText(lang, u"Cancel", u"Cancelar", u"取消"));
  cancel->setObjectName("table-order-picker-cancel");
  layout->addWidget(explanationLabel(explanation, "table-order-picker-explanation"));
  auto* dialog =
      new PosStyledDialog(context, PosIcon::receipt, title, body, {cancel}, {.maxWidth = 520});
  dialog->setObjectName("table-order-picker-dialog");
  QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
  for (const DiningTableOrderSummary& order : orders) {
    auto* row =
        new ChoiceRow(order.label, paymentStatusLabel(lang, order.paymentStatus),
                      formatMoneyMinor(order.totalMinor, order.currency), actionLabel, false, body);
    // The order id keeps row names distinct even when two orders carry the same label.
    row->setObjectName(QStringLiteral("table-order-picker-row-%1").arg(order.id));
    QObject::connect(row, &QAbstractButton::clicked, dialog, [dialog, chosen, order] {
      *chosen = order;
      dialog->accept();
    });
    layout->addWidget(row);
  }
  co_return co_await cashierRunChoice(dialog, chosen);
}

}  // namespace pos
