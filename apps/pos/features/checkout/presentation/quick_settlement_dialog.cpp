/*
 * Builds a two-panel dialog that shows a table's bill beside a choice of payment method, with cash
 * tendered and change worked out on screen. The bill side is built once from the ticket, while
 * renderPayment() rebuilds the payment side after each choice. method_, receivedMinor_ and
 * printReceipt_ carry the choices between rebuilds; the widgets hold none of them. Confirming
 * closes the dialog and then hands a localized message to the caller's callback. Amounts are in
 * minor units throughout.
 */
#include "apps/pos/features/checkout/presentation/quick_settlement_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "apps/pos/features/checkout/presentation/cash_tender_panel.h"
#include "apps/pos/features/checkout/presentation/settlement_dialog_parts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Used for the cash tile and also for the amount due card, whichever method is selected. It has no
// alpha byte, which is fine because QColor::fromRgb() ignores alpha and gives an opaque colour.
constexpr QRgb kCashRed = 0xD92D20;
// heightForWidth() and place() both use the tile height and gap; if one of them used other values,
// the tiles would no longer fit the height the grid asks for.
constexpr int kTileHeight = 48;
constexpr int kTileGap = 10;

// The method's icon, drawn as the payment cards draw a method of that kind.
QIcon quickMethodIcon(const QString& id, const QColor& colour) {
  // A temporary method with just the two fields set here, so that the icon comes from the same
  // function the payment cards use. The id "external" exists only in this dialog's list and is
  // passed on as "terminal"; other ids go through unchanged.
  CheckoutPaymentMethod method;
  method.code = id == QLatin1String("external") ? QStringLiteral("terminal") : id;
  method.provider = QStringLiteral("manual");
  return checkoutPaymentMethodIcon(method, colour, 20);
}

// Paints itself entirely. The selection is fixed at construction, since choosing a method replaces
// the tiles rather than changing them.
class QuickMethodTile : public QAbstractButton {
 public:
  QuickMethodTile(const QuickSettlementMethod& method, const QString& label, bool selected,
                  QWidget* parent)
      : QAbstractButton(parent), method_(method), selected_(selected) {
    setText(label);
    setObjectName(QStringLiteral("quick-settlement-method-") + method.id);
    setCursor(Qt::PointingHandCursor);
  }
  bool isSelected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QColor::fromRgb(method_.colour);
    // Moved in by half a pixel, so that the one pixel outline falls on whole pixels and is not cut
    // off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(selected_ ? QPen(colour, 1) : QPen(QColor(0xE4, 0xE7, 0xEC), 1));
    p.setBrush(selected_ ? colour : QColor(0xF9, 0xFA, 0xFB));
    p.drawRoundedRect(box, 10, 10);
    const QColor ink = selected_ ? QColor(Qt::white) : QColor(0x10, 0x18, 0x28);
    // The icon is 20 pixels high and centred: in a tile 48 high it starts at 14.
    quickMethodIcon(method_.id, selected_ ? QColor(Qt::white) : colour)
        .paint(&p, QRect(12, (height() - 20) / 2, 20, 20));
    p.setPen(ink);
    p.setFont(posFont(13, QFont::Bold));
    // The text starts at 40, which is the 12 margin, the 20 icon and a gap of 8, and stops 6 short
    // of the right edge. A tile 113 wide leaves 67 for the label, and a longer one ends in an
    // ellipsis.
    const QRect textBox(40, 0, width() - 46, height());
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(text(), Qt::ElideRight, textBox.width()));
  }

 private:
  QuickSettlementMethod method_;
  bool selected_;
};

// Shows the state it was built with and never flips on_ itself. The dialog owns the real value and
// replaces this widget when it is clicked.
class PrintToggle : public QAbstractButton {
 public:
  PrintToggle(const QString& label, bool on, QWidget* parent) : QAbstractButton(parent), on_(on) {
    setText(label);
    setObjectName(QStringLiteral("quick-settlement-print-toggle"));
    setMinimumHeight(44);
  }
  QSize sizeHint() const override { return {240, 44}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    // Read on each paint, so a repaint after a skin change picks up the new primary colour.
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(on_ ? QPen(QColor::fromRgb(skin.primary), 1) : QPen(QColor(0xE4, 0xE7, 0xEC), 1));
    p.setBrush(on_ ? posWithOpacity(skin.primary, 0.08) : QColor(Qt::white));
    p.drawRoundedRect(box, 10, 10);
    const QRect mark(12, (height() - 20) / 2, 20, 20);
    if (on_) {
      posIcon(PosIcon::checkCircle, QColor::fromRgb(skin.primary), 20).paint(&p, mark);
    } else {
      p.setPen(QPen(QColor(0x98, 0xA2, 0xB3), 1.6));
      p.setBrush(Qt::NoBrush);
      // The ring is drawn 2 pixels inside the 20 pixel mark, 16 across, and the text does not
      // shift between the two states.
      p.drawEllipse(QRectF(mark).adjusted(2, 2, -2, -2));
    }
    p.setPen(QColor(0x10, 0x18, 0x28));
    p.setFont(posFont(13, QFont::DemiBold));
    p.drawText(QRect(40, 0, width() - 48, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  }

 private:
  bool on_;
};

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order here is the order of the tiles, and finishSettlement() accepts only ids found
// in this list. A new entry also needs a label below, unless its id can be shown as it is.
const QList<QuickSettlementMethod>& quickSettlementMethods() {
  static const QList<QuickSettlementMethod> methods{
      {QStringLiteral("cash"), kCashRed},   {QStringLiteral("card"), 0x1570EF},
      {QStringLiteral("bizum"), 0x0E9384},  {QStringLiteral("redsys"), 0x7A5AF8},
      {QStringLiteral("stripe"), 0x444CE7}, {QStringLiteral("external"), 0x475467},
  };
  return methods;
}

// Texts are passed in the order English, Spanish, Chinese. Ids without their own text come back
// unchanged, so "bizum" is labelled "bizum" in every language.
QString quickSettlementMethodLabel(const QString& lang, const QString& id) {
  if (id == QLatin1String("cash"))
    return posAdhocTextForLang(lang, QStringLiteral("Cash"), QStringLiteral("Efectivo"),
                               QStringLiteral("现金"));
  if (id == QLatin1String("card"))
    return posAdhocTextForLang(lang, QStringLiteral("Card"), QStringLiteral("Tarjeta"),
                               QStringLiteral("银行卡"));
  if (id == QLatin1String("external"))
    return posAdhocTextForLang(lang, QStringLiteral("External terminal"),
                               QStringLiteral("Terminal externo"), QStringLiteral("外部终端"));
  return id;
}

QuickSettlementTileGrid::QuickSettlementTileGrid(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("quick-settlement-methods"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Takes over the tile as a child, so it is deleted with the grid. The tiles are positioned by
// hand, so the new one needs place() now, and updateGeometry() tells the surrounding layout that
// the wanted height may have grown.
void QuickSettlementTileGrid::addTile(QWidget* tile) {
  tile->setParent(this);
  tiles_.append(tile);
  place();
  updateGeometry();
}

// Rounds the number of rows up. Six tiles in three columns give (6 + 2) / 3 = 2 rows and 2 * 48 +
// 10 = 106 pixels; seven tiles would take a third row. No tiles give no rows and a height of 0.
// columnsFor() must return at least 1, as it is the divisor here and in place().
int QuickSettlementTileGrid::heightForWidth(int width) const {
  const int columns = columnsFor(width);
  const int rows = (int(tiles_.size()) + columns - 1) / columns;
  return rows > 0 ? rows * kTileHeight + (rows - 1) * kTileGap : 0;
}

// The hint assumes a width of 360; the real width decides the columns when place() runs.
QSize QuickSettlementTileGrid::sizeHint() const { return {360, heightForWidth(360)}; }

void QuickSettlementTileGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

// Fills row by row. At 360 wide with three columns a tile is (360 - 20) / 3 = 113 wide, so the
// columns start at 0, 123 and 246 and the second row at 58. The division drops the remainder,
// which leaves up to columns - 1 pixels free at the right.
void QuickSettlementTileGrid::place() {
  const int columns = columnsFor(width());
  const int tileWidth = (width() - kTileGap * (columns - 1)) / columns;
  for (int i = 0; i < tiles_.size(); ++i) {
    const int row = i / columns;
    const int column = i % columns;
    tiles_[i]->setGeometry(column * (tileWidth + kTileGap), row * (kTileHeight + kTileGap),
                           tileWidth, kTileHeight);
  }
}

// The base is initialised first, so the title and subtitle read state before it is moved into
// state_. From there on only state_ may be used. receivedMinor_ is taken from state_ and therefore
// has to be declared after it in the class. The amount received starts at the amount due, which
// means no change.
QuickSettlementDialog::QuickSettlementDialog(QWidget* parent, SettlementTicket state,
                                             std::function<void(const QString&)> showMessage)
    : PosStyledDialog(parent, PosIcon::savings,
                      posAdhocTextForLang(state.langCode, QStringLiteral("Settle"),
                                          QStringLiteral("Cobrar"), QStringLiteral("结算")),
                      settlementDialogBody(), {},
                      PosStyledDialogOptions{
                          .subtitle = state.tableName + QStringLiteral(" · ") + state.ticketLabel,
                          .maxWidth = 920}),
      state_(std::move(state)),
      showMessage_(std::move(showMessage)),
      receivedMinor_(state_.dueMinor) {
  setObjectName(QStringLiteral("quick-settlement-dialog"));
  // Found by the object name that the shared body widget carries; the two have to stay the same,
  // or there is no body to lay out.
  auto* body = findChild<QWidget*>(QStringLiteral("settlement-body"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* panels = new QHBoxLayout;
  panels->setSpacing(14);
  // The stretch factors share the width as 11 to 10, so the bill is slightly wider than the
  // payment side.
  panels->addWidget(buildBillSummary(), 11);
  panels->addWidget(buildPaymentPanel(), 10);
  column->addLayout(panels, 1);
  auto* footer = new QHBoxLayout;
  footer->setSpacing(10);
  auto* cancel = new PosButton(PosButton::Look::outlined, text("Cancel", "Cancelar", "取消"), body);
  cancel->setObjectName(QStringLiteral("quick-settlement-cancel"));
  connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
  auto* confirm = new PosButton(PosButton::Look::filled,
                                text("Confirm settlement", "Confirmar cobro", "确认结算"), body);
  confirm->setObjectName(QStringLiteral("quick-settlement-confirm"));
  confirm->setPosIcon(PosIcon::savings);
  confirm->setMinimumHeight(52);
  confirm->setStyleSheet(QString());
  // With nothing due, or a negative amount, there is nothing to confirm and only Cancel works.
  confirm->setEnabled(state_.dueMinor > 0);
  connect(confirm, &QAbstractButton::clicked, this, &QuickSettlementDialog::finishSettlement);
  footer->addWidget(cancel, 1);
  footer->addWidget(confirm, 2);
  column->addLayout(footer);
}

// The literals are narrow strings, so they have to be decoded as UTF-8 for the accents and the
// Chinese text to come out right.
QString QuickSettlementDialog::text(const char* en, const char* es, const char* zh) const {
  return posAdhocTextForLang(state_.langCode, QString::fromUtf8(en), QString::fromUtf8(es),
                             QString::fromUtf8(zh));
}

// Only cash gives change. With 2350 due and 2850 received it is 500; a received amount below the
// due one gives 0 rather than a negative value.
qint64 QuickSettlementDialog::changeMinor() const {
  if (method_ != QLatin1String("cash")) return 0;
  return qMax<qint64>(0, receivedMinor_ - state_.dueMinor);
}

// Lays out the scrolling ticket lines above fixed totals, so a long bill never pushes the amount
// due out of the panel. It runs once, from the constructor, and nothing refreshes it later.
QWidget* QuickSettlementDialog::buildBillSummary() {
  const QString currency = state_.currency;
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 6, 0);
  rows->setSpacing(0);
  bool first = true;
  for (const SettlementTicketLine& line : state_.lines) {
    // The divider goes before each line except the first, so there is none at the top or after the
    // last.
    if (!first) {
      auto* divider = new QFrame(list);
      divider->setFrameShape(QFrame::HLine);
      divider->setStyleSheet(QStringLiteral("color: #EAECF0;"));
      rows->addWidget(divider);
    }
    first = false;
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("quick-settlement-line"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    // The name takes the spare width and is shortened when it is too long, which leaves the amount
    // beside it readable.
    auto* name =
        new PosElidedLabel(line.name + QStringLiteral(" x") + QString::number(line.quantity), row);
    name->setFont(posFont(14, QFont::Bold));
    h->addWidget(name, 1);
    auto* value = new QLabel(row);
    value->setTextFormat(Qt::PlainText);
    // A gift shows the word in place of a price, whatever dueMinor holds.
    if (line.isGift) {
      value->setText(text("Gift", "Invitado", "赠品"));
      value->setStyleSheet(QStringLiteral("color: #D92D20; font-weight: 700;"));
    } else {
      value->setText(formatMoneyMinor(line.dueMinor, currency));
    }
    h->addWidget(value);
    rows->addWidget(row);
  }
  // Keeps a short list at the top instead of spreading its lines over the free height.
  rows->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("quick-settlement-lines"));
  scroll->setWidget(list);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumHeight(120);
  layout->addWidget(scroll, 1);
  auto* divider = new QFrame(content);
  divider->setFrameShape(QFrame::HLine);
  divider->setStyleSheet(QStringLiteral("color: #EAECF0;"));
  layout->addWidget(divider);
  const auto money = [&currency](qint64 minor) { return formatMoneyMinor(minor, currency); };
  layout->addWidget(
      new PosDialogTotalRow(text("Amount", "Importe", "金额"), money(state_.subtotalMinor), false));
  // The bill adjustment has its own row: the discount row leaves it out.
  const qint64 discount =
      qMax<qint64>(0, state_.ticketDiscountMinor - qMax<qint64>(0, state_.billAdjustmentMinor));
  // With a ticket discount of 500 and an adjustment of 200 this row shows 300 and the next one
  // 200, so the reduction is not listed twice. A negative adjustment counts as 0, and an
  // adjustment above the ticket discount leaves 0 here. The row stays even when it is 0, unlike
  // the adjustment row.
  auto* discountRow = new PosDialogTotalRow(text("Discount", "Descuento", "优惠"),
                                            QStringLiteral("-") + money(discount), false);
  discountRow->setObjectName(QStringLiteral("quick-settlement-discount"));
  layout->addWidget(discountRow);
  if (state_.billAdjustmentMinor > 0) {
    // A missing reason and an empty one are treated alike: both fall back to the general label.
    const QString reason = state_.billAdjustmentReason.value_or(QString());
    auto* adjustment = new PosDialogTotalRow(
        reason.isEmpty() ? text("On-site discount", "Descuento en caja", "现场减免") : reason,
        QStringLiteral("-") + money(state_.billAdjustmentMinor), false);
    adjustment->setObjectName(QStringLiteral("quick-settlement-bill-adjustment"));
    layout->addWidget(adjustment);
  }
  layout->addWidget(new PosDialogTotalRow(text("Paid", "Pagado", "已收"), money(0), false));
  auto* due = new PosDialogTotalRow(text("Due", "Pendiente", "待收"), money(state_.dueMinor), true);
  due->setObjectName(QStringLiteral("quick-settlement-due"));
  layout->addWidget(due);
  auto* panel =
      new PosDialogPanel(text("Table bill", "Cuenta de la mesa", "整桌账单"),
                         text("Standard settlement handles one bill; use split bill for groups",
                              "El cobro normal gestiona una cuenta; usa división para grupos",
                              "标准结算处理一张账单；多人请使用分单"),
                         content);
  panel->setObjectName(QStringLiteral("quick-settlement-bill"));
  return panel;
}

// paymentBody_ is the fixed frame and paymentView_ its replaceable content. The frame and its
// layout must exist before renderPayment(), which adds the view to that layout.
QWidget* QuickSettlementDialog::buildPaymentPanel() {
  paymentBody_ = new QWidget;
  auto* layout = new QVBoxLayout(paymentBody_);
  layout->setContentsMargins(0, 0, 0, 0);
  renderPayment();
  auto* panel = new PosDialogPanel(
      text("Payment", "Pago", "收款"),
      text("Payment methods follow Kelvorn admin settings",
           "Los métodos siguen la configuración de la tienda", "收款方式遵循 Kelvorn 后台设置"),
      paymentBody_);
  panel->setObjectName(QStringLiteral("quick-settlement-payment"));
  return panel;
}

void QuickSettlementDialog::renderPayment() {
  // Usually reached from a click on a widget inside the old view. Deleting that view at once would
  // destroy the button, and the captured values of its handler, while the click is still being
  // handled.
  if (paymentView_) cashierDiscardLater(paymentView_);
  const QString currency = state_.currency;
  const qint64 due = state_.dueMinor;
  paymentView_ = new QWidget(paymentBody_);
  auto* layout = new QVBoxLayout(paymentView_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new DialogPreviewAmountCard(text("Amount due", "Importe pendiente", "待收金额"),
                                                formatMoneyMinor(due, currency),
                                                QColor::fromRgb(kCashRed), paymentView_));
  auto* grid = new QuickSettlementTileGrid(paymentView_);
  for (const QuickSettlementMethod& method : quickSettlementMethods()) {
    auto* tile = new QuickMethodTile(method, quickSettlementMethodLabel(state_.langCode, method.id),
                                     method.id == method_, grid);
    // The handler owns a copy of the id. selectMethod() receives a reference to that copy, which
    // stays valid during the call because the old tiles are only discarded later.
    const QString id = method.id;
    connect(tile, &QAbstractButton::clicked, this, [this, id] { selectMethod(id); });
    grid->addTile(tile);
  }
  layout->addWidget(grid);
  // The quick amounts, the received row and the change row exist for cash alone; other methods
  // leave only the tiles and the print toggle.
  if (method_ == QLatin1String("cash")) {
    auto* quick = new QHBoxLayout;
    quick->setSpacing(6);
    auto* exact = new DialogQuickChoice(text("Exact", "Exacto", "刚好"),
                                        [this] { setReceived(state_.dueMinor); });
    exact->setObjectName(QStringLiteral("quick-settlement-exact"));
    quick->addWidget(exact);
    // Each amount is added to what is due, not to what was received before, so pressing one twice
    // changes nothing. With 2350 due the three choices set 2850, 3350 and 4350.
    for (const qint64 extra : {500, 1000, 2000}) {
      auto* choice = new DialogQuickChoice(QStringLiteral("+ ") + formatMoneyMinor(extra, currency),
                                           [this, extra] { setReceived(state_.dueMinor + extra); });
      choice->setObjectName(QStringLiteral("quick-settlement-plus-%1").arg(extra));
      quick->addWidget(choice);
    }
    layout->addLayout(quick);
    auto* received =
        new DialogCheckoutRow(text("Cash received", "Efectivo recibido", "现金实收"),
                              formatMoneyMinor(receivedMinor_, currency), paymentView_);
    received->setObjectName(QStringLiteral("quick-settlement-received"));
    layout->addWidget(received);
    auto* change = new DialogCheckoutRow(text("Change", "Cambio", "找零"),
                                         formatMoneyMinor(changeMinor(), currency), paymentView_);
    change->setObjectName(QStringLiteral("quick-settlement-change"));
    layout->addWidget(change);
  }
  auto* toggle = new PrintToggle(
      text("Print receipt after payment", "Imprimir ticket tras el pago", "支付完成后打印小票"),
      printReceipt_, paymentView_);
  // The toggle cannot change its own look, so the flag is flipped here and the view rebuilt from
  // it.
  connect(toggle, &QAbstractButton::clicked, this, [this] {
    printReceipt_ = !printReceipt_;
    renderPayment();
  });
  layout->addWidget(toggle);
  layout->addStretch(1);
  paymentBody_->layout()->addWidget(paymentView_);
  // Cash rows come and go, so the card's size changes with the method. The first call comes from
  // the constructor, before the dialog is shown, and skips this.
  if (isVisible()) placeCard();
}

// Leaving cash sets the received amount back to the amount due, so a later return to cash starts
// at the exact amount and no change. Choosing cash again while it is selected keeps the amount.
void QuickSettlementDialog::selectMethod(const QString& methodId) {
  method_ = methodId;
  if (methodId != QLatin1String("cash")) receivedMinor_ = state_.dueMinor;
  renderPayment();
}

// Stores the amount unchecked; the buttons here pass the amount due or more. The change row
// follows because it is worked out anew in renderPayment().
void QuickSettlementDialog::setReceived(qint64 amountMinor) {
  receivedMinor_ = amountMinor;
  renderPayment();
}

void QuickSettlementDialog::finishSettlement() {
  QString id = method_;
  bool known = false;
  // An id that is not in the method list is reported as cash, so the message always has a proper
  // label.
  for (const QuickSettlementMethod& method : quickSettlementMethods()) known |= method.id == id;
  if (!known) id = QStringLiteral("cash");
  const QString label = quickSettlementMethodLabel(state_.langCode, id);
  const QString amount = formatMoneyMinor(state_.dueMinor, state_.currency);
  const QString message =
      posAdhocTextForLang(state_.langCode, QStringLiteral("Settlement completed: "),
                          QStringLiteral("Cobro completado: "), QStringLiteral("结算完成：")) +
      label + QLatin1Char(' ') + amount;
  // The message is built and the callback copied before accept(), because the dialog is set to
  // delete itself on close and its members should not be read after that. The callback runs last,
  // once the dialog has closed, and may be empty. Cancelling never calls it.
  auto show = showMessage_;
  accept();
  if (show) show(message);
}

// Returns at once with the dialog still open, as open() does not wait. The dialog keeps its own
// copy of the ticket, so the caller's may change or go away. It deletes itself on close, so a
// caller that keeps the pointer needs a guarded one such as QPointer.
QuickSettlementDialog* showSettlementDialog(QWidget* context, const SettlementTicket& state,
                                            std::function<void(const QString&)> showMessage) {
  auto* dialog = new QuickSettlementDialog(context, state, std::move(showMessage));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

}  // namespace pos

#include "moc_quick_settlement_dialog.cpp"
