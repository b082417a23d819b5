/*
 * Builds the widgets for the selected order from an OrdersPageState and passes clicks on to the
 * callbacks in OrderDetailActions. render replaces the whole widget tree: fill makes the title and
 * the scroll area, buildBody the item sections and price lines, buildFooter the totals, notices
 * and action buttons. The list row supplies the heading, the money and most action rules; the
 * detail is used where its id matches the row. The handoffs decide which optional parts appear.
 * Callbacks hold copies of the order, so the state need not outlive the call.
 */
#include "apps/pos/features/orders/presentation/order_detail_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/orders/presentation/order_actions_layout.h"
#include "apps/pos/features/orders/presentation/orders_page_texts.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/theme/cashier_panel.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

using orders_text::of;

const QColor kGrey(0xFF6B7785);
const QColor kOrange(0xFFE07B00);
const QColor kBlueGrey(0xFF546E7A);
const QColor kGreen(0xFF2E7D32);
const QColor kRed(0xFFC62828);
const QColor kAmberFill(0xFFFFF4D6);

// The label has no parent yet; it gets one when its layout is installed on a widget. The colour
// goes in through the palette, which leaves the style sheet free for callers that add a pill
// background.
QLabel* textLabel(const QString& text, int size, int weight = QFont::Normal,
                  const QColor& colour = QColor(0xFF182436), const char* name = "") {
  QLabel* label = posPlainLabel(text, name, nullptr);
  label->setFont(posFont(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

// Starts from the label's present font, so size and weight must be set before. Returning the label
// lets it wrap a textLabel call in place.
QLabel* struck(QLabel* label, bool strike) {
  QFont font = label->font();
  font.setStrikeOut(strike);
  label->setFont(font);
  return label;
}

QWidget* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(QStringLiteral("color:#DDE3EA"));
  return line;
}

// The left widget takes the spare width and wraps within it, while the right one keeps its own
// width at the top right. The layout has no parent, so the caller must hand it to addLayout or
// setLayout.
QHBoxLayout* row(QWidget* left, QWidget* right) {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(left, 1);
  if (right) layout->addWidget(right, 0, Qt::AlignRight | Qt::AlignTop);
  return layout;
}

// One item as a heading row with quantity and amount, then its options, then a row per child. The
// cancelled state is worked out once and greys and strikes the heading row; the pill says it in
// words as well.
QWidget* lineWidget(const OrderLine& line, const QString& currency, const QString& lang) {
  auto* box = new QWidget;
  box->setObjectName("order-detail-line");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->setSpacing(2);
  const bool cancelled = line.isCancelled();
  auto* name = new QWidget;
  auto* nameRow = new QHBoxLayout(name);
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRow->addWidget(struck(textLabel(posLocalizedName(line.name, line.nameTranslations, lang), 14,
                                      QFont::DemiBold, cancelled ? kGrey : QColor(0xFF182436)),
                            cancelled),
                     1);
  if (cancelled) {
    QLabel* pill = textLabel(of(lang, "Cancelled", "Cancelado", "已取消"), 11, QFont::DemiBold,
                             Qt::white, "order-line-cancelled");
    pill->setStyleSheet(QStringLiteral("background:#C62828;border-radius:6px;padding:1px 6px"));
    nameRow->addWidget(pill, 0, Qt::AlignTop);
  }
  auto* amount = textLabel(QStringLiteral("x") + line.quantityText + QStringLiteral("   ") +
                               formatMoneyMinor(line.totalMinor, currency),
                           14, QFont::DemiBold, cancelled ? kGrey : QColor(0xFF182436));
  amount->setWordWrap(false);
  amount->setAlignment(Qt::AlignRight | Qt::AlignTop);
  layout->addLayout(row(name, struck(amount, cancelled)));
  if (const QString shown = posLocalizedName(line.optionsText, line.optionsTextTranslations, lang);
      !shown.isEmpty()) {
    QLabel* options = textLabel(shown, 12, QFont::Normal, kGrey);
    options->setWordWrap(false);
    layout->addWidget(options);
  }
  for (const OrderLine& child : line.children) {
    // A child goes down with its parent: it is struck when the parent is cancelled, even if its
    // own status is still active.
    const bool childStruck = cancelled || child.isCancelled();
    const QString group =
        posLocalizedName(child.comboGroupName, child.comboGroupNameTranslations, lang);
    QString text = group.isEmpty() ? QString() : group + ": ";
    text += posLocalizedName(child.name, child.nameTranslations, lang) + QStringLiteral(" × ") +
            child.quantityText;
    QLabel* left = struck(textLabel(text, 12, QFont::Normal, kGrey), childStruck);
    left->setIndent(16);
    // The parent's amount already contains its children's, so these figures explain it and are not
    // added to it: an item of 1000 with a child of 150 shows 1150 above and +150 here, in minor
    // units. A child of 0 reads "Included" rather than a zero price.
    QLabel* right =
        struck(textLabel(child.totalMinor != 0 ? "+" + formatMoneyMinor(child.totalMinor, currency)
                                               : of(lang, "Included", "Incluido", "已包含"),
                         12, QFont::Normal, kGrey),
               childStruck);
    right->setWordWrap(false);
    layout->addLayout(row(left, right));
  }
  return box;
}

// A block of item lines under one title. An empty status makes buildBody draw it as a plain box
// without a pill. withButtons marks a batch listed by the order itself, the kind that can still be
// decided here.
struct BatchSection {
  QString title;
  QString status;
  QString batchNo;
  QList<OrderLine> lines;
  bool withButtons = false;
};

// Draws a section with its status as a tinted box, orange while "submitted" and blue-grey
// otherwise. `index` is the section's position and goes into the object names, so those stay
// distinct within one order. `deciding` says that the decision on this batch is under way.
QWidget* batchWidget(const BatchSection& section, int index, const QString& currency,
                     const QString& lang, bool deciding, const OrderDetailActions& actions,
                     const OrderSummary& rowOrder) {
  const bool submitted = section.status == QLatin1String("submitted");
  const QColor colour = submitted ? kOrange : kBlueGrey;
  auto* box = new PosTintedBox(colour, submitted ? QColor(0xFFFFF6EC) : QColor(0xFFF4F7F9));
  box->setObjectName(QStringLiteral("order-batch-%1").arg(index));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(4);
  auto* head = new QHBoxLayout;
  head->addWidget(textLabel(section.title, 14, QFont::Bold, colour), 1);
  if (!section.status.isEmpty()) {
    QLabel* pill = textLabel(orders_text::batchStatusLabel(lang, section.status), 11,
                             QFont::DemiBold, Qt::white, "order-batch-status");
    pill->setWordWrap(false);
    pill->setStyleSheet(
        QStringLiteral("background:%1;border-radius:6px;padding:1px 6px").arg(colour.name()));
    head->addWidget(pill, 0, Qt::AlignTop);
  }
  layout->addLayout(head);
  // Two passes over the same lines put the cancelled ones last and keep the order within both
  // groups: A, B (cancelled), C is drawn as A, C, B.
  for (bool cancelledPass : {false, true})
    for (const OrderLine& line : section.lines)
      if (line.isCancelled() == cancelledPass) layout->addWidget(lineWidget(line, currency, lang));
  // Both conditions are needed: an earlier addition without a record of its own has no buttons,
  // and a batch that is already decided has nothing left to choose.
  if (section.withButtons && submitted) {
    layout->addWidget(divider());
    auto* buttons = new QHBoxLayout;
    auto* reject = new PosButton(PosButton::Look::outlined,
                                 of(lang, "Reject addition", "Rechazar adición", "拒绝本次加菜"));
    reject->setObjectName(QStringLiteral("order-batch-%1-reject").arg(index));
    // While the decision runs, the label gives way to a centred spinner laid out inside the
    // button, and both buttons are disabled further down so that a second click cannot send
    // another decision.
    auto* accept = new PosButton(
        PosButton::Look::filled,
        deciding ? QString() : of(lang, "Accept and send", "Aceptar y enviar", "接收并发送厨房"));
    accept->setObjectName(QStringLiteral("order-batch-%1-accept").arg(index));
    if (deciding) {
      auto* spinner = new PosProgressIndicator(accept);
      spinner->setObjectName("order-batch-progress");
      auto* centre = new QHBoxLayout(accept);
      centre->setContentsMargins(0, 0, 0, 0);
      centre->addWidget(spinner, 0, Qt::AlignCenter);
    }
    // Qt layouts take an explicit minimum above 0 in place of the size hint. With 1, both buttons
    // can shrink below their label's width and share a narrow panel equally; 0 would count as not
    // set.
    reject->setMinimumWidth(1);
    accept->setMinimumWidth(1);
    reject->setEnabled(!deciding);
    accept->setEnabled(!deciding);
    // The lambdas take copies of the number, the order and the actions, because the references
    // passed in end with this call while the buttons live on. With `box` as context the
    // connections end when the box is destroyed.
    const QString batchNo = section.batchNo;
    QObject::connect(reject, &QAbstractButton::clicked, box, [actions, rowOrder, batchNo] {
      if (actions.decideBatch) actions.decideBatch(rowOrder, batchNo, false);
    });
    QObject::connect(accept, &QAbstractButton::clicked, box, [actions, rowOrder, batchNo] {
      if (actions.decideBatch) actions.decideBatch(rowOrder, batchNo, true);
    });
    buttons->addWidget(reject, 1);
    buttons->addWidget(accept, 1);
    layout->addLayout(buttons);
  }
  return box;
}

// Shows the address kept with the order and the delivery fee. `currency` is the row's, since the
// fee comes as a bare amount in minor units.
QWidget* deliveryCard(const OrderDetailData& detail, const QString& currency, const QString& lang) {
  auto* box = new PosTintedBox(QColor(0xFFB0BEC5), QColor(0xFFF7F9FB));
  box->setObjectName("order-delivery-card");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(2);
  layout->addWidget(textLabel(of(lang, "Delivery details at order time",
                                 "Datos de entrega al realizar el pedido", "下单时的配送信息"),
                              13, QFont::Bold));
  const QStringList lines = detail.deliveryAddressLines();
  // Also reached when an address object exists but holds no usable text. The warning stands in for
  // the lines, and the fee below is shown either way.
  if (lines.isEmpty()) {
    layout->addWidget(textLabel(
        of(lang,
           "Original delivery address unavailable. Check the original order; do not substitute "
           "a later address.",
           "Dirección original no disponible. Comprueba el pedido original; no uses una "
           "dirección modificada después.",
           "原配送地址不可用，请核对原订单记录，勿使用后续修改的地址代替。"),
        12, QFont::Normal, kOrange, "order-delivery-unavailable"));
  }
  for (const QString& line : lines) layout->addWidget(textLabel(line, 13));
  layout->addWidget(textLabel(of(lang, "Delivery fee", "Gastos de envío", "配送费") + ": " +
                                  formatMoneyMinor(detail.deliveryFeeMinor, currency),
                              13, QFont::DemiBold));
  return box;
}

// Has two looks: green with a confirm button when the stage is readyForConfirmation, orange
// without a button for other stages. The caller leaves the card out for notApplicable, so the
// waiting text is not shown for such orders. `confirm` may be empty; a click then does nothing.
QWidget* fulfillmentCard(const OrderFulfillmentState& fulfillment, bool confirming, bool canConfirm,
                         const QString& lang, std::function<void()> confirm) {
  const bool ready = fulfillment.stage == OrderFulfillmentStage::readyForConfirmation;
  const QColor colour = ready ? kGreen : kOrange;
  auto* box = new PosTintedBox(colour, ready ? QColor(0xFFEFF8F0) : QColor(0xFFFFF6EC));
  box->setObjectName("order-fulfillment-card");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(4);
  QString heading, text, button;
  if (!ready) {
    heading = of(lang, "Waiting for kitchen", "Esperando a cocina", "等待厨房完成出品");
    text = of(lang, "Kitchen work is still pending, so handoff cannot be confirmed yet.",
              "Aún hay trabajo pendiente en cocina; no se puede confirmar la entrega.",
              "厨房仍有餐品未完成，暂不能确认交付。");
  } else if (fulfillment.isDelivery) {
    heading = of(lang, "Awaiting delivery confirmation", "Pendiente de confirmar la entrega",
                 "等待确认实际送达");
    text = of(lang,
              "After actual delivery and payment verification, confirm delivery to complete the "
              "order.",
              "Tras entregar la comida y verificar el cobro, confirma la entrega para completar "
              "el pedido.",
              "餐品实际送达且收款已核对后，确认送达以完成订单。");
    button = of(lang, "Confirm delivery and complete", "Confirmar entrega y completar",
                "确认送达并完成");
  } else {
    heading = of(lang, "Ready for pickup", "Listo para recoger", "餐品可交付");
    text = of(lang, "Hand over the food, then confirm pickup to complete the order.",
              "Entrega la comida y confirma la recogida para completar el pedido.",
              "将餐品交给顾客后，确认取餐以完成订单。");
    button =
        of(lang, "Confirm pickup and complete", "Confirmar recogida y completar", "确认取餐并完成");
  }
  // Comes after the texts above on purpose: an open balance replaces the explanation alone, and
  // the heading and button keep the wording for delivery or pickup.
  if (ready && fulfillment.balancePending) {
    text = of(lang,
              "Confirm only after the food has actually been handed over. The balance remains "
              "payable; this does not record payment or release the table.",
              "Confirma solo tras entregar la comida. El saldo sigue pendiente; esto no registra "
              "un pago ni libera la mesa.",
              "仅在餐品已实际交付后确认。欠款仍须收取；此操作不会登记收款或清台。");
  }
  layout->addWidget(textLabel(heading, 14, QFont::Bold, colour));
  layout->addWidget(textLabel(text, 12));
  if (ready) {
    auto* confirmButton = new PosButton(PosButton::Look::filled, button);
    confirmButton->setObjectName("order-fulfillment-confirm");
    // The label stays during confirmation, so the spinner is placed by hand near the left edge
    // instead of being centred over the text as in batchWidget. The check icon is left out
    // meanwhile.
    if (confirming) {
      auto* spinner = new PosProgressIndicator(confirmButton);
      spinner->setObjectName("order-fulfillment-progress");
      spinner->move(10, 8);
    } else {
      confirmButton->setPosIcon(PosIcon::check);
    }
    confirmButton->setMinimumWidth(1);  // the card's width, whatever the label's
    // Disabled while a confirmation runs, against a second click, and also when the caller has no
    // way to carry it out. The card then still tells the state of the order.
    confirmButton->setEnabled(!confirming && canConfirm);
    QObject::connect(confirmButton, &QAbstractButton::clicked, box, [confirm] {
      if (confirm) confirm();
    });
    layout->addWidget(confirmButton);
  }
  return box;
}

}  // namespace

// The handoffs pointer is kept as given and buildFooter follows it without a null check, so it
// must be set and valid at each render for a selected order. The entries inside it may be empty;
// those are tested before use.
OrderDetailPanel::OrderDetailPanel(const OrdersPageHandoffs* handoffs, OrderDetailActions actions,
                                   QWidget* parent)
    : QWidget(parent), handoffs_(handoffs), actions_(std::move(actions)) {
  setObjectName("order-detail");
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
}

// Rebuilds everything instead of updating widgets in place, so scroll position and focus inside
// the old content are lost. `state` is needed just for the duration of the call.
void OrderDetailPanel::render(const OrdersPageState& state, const QString& lang) {
  if (content_) {
    // Hidden at once so that the old and new content never show together, but deleted later:
    // render may be running inside a click handler of a button in the old content, and deleting
    // that button right away would pull it from under its own signal.
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  layout_->addWidget(content_);
  fill(content_, state, lang);
  content_->show();
}

void OrderDetailPanel::fill(QWidget* content, const OrdersPageState& state, const QString& lang) {
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(8);
  // Null without a selected row; the panel then shows its hint and nothing else, and the code
  // below can rely on an order.
  const OrderSummary* selected = state.selectedRow();
  if (!selected) {
    layout->addWidget(textLabel(of(lang, "Select an order", "Selecciona un pedido", "请选择订单"),
                                14, QFont::Normal, kGrey, "order-detail-empty"),
                      0, Qt::AlignCenter);
    return;
  }
  const OrderSummary rowOrder = *selected;
  layout->addWidget(
      textLabel(rowOrder.displayLabel, 22, QFont::Bold, QColor(0xFF182436), "order-detail-title"));
  // Without a place the type stands alone, not followed by a bare " / ".
  QString context = orders_text::typeLabel(lang, rowOrder.orderType, rowOrder.isPlatform());
  if (const QString where = orders_text::contextLabel(lang, rowOrder); !where.isEmpty())
    context += " / " + where;
  layout->addWidget(textLabel(context, 13, QFont::Normal, kGrey, "order-detail-context"));
  // The state may still hold the detail of another order after the selection changes. Comparing
  // the ids keeps that order's note from appearing under this one; buildBody and buildFooter make
  // the same comparison.
  const bool detailOfRow = state.detail && state.detail->summary.id == rowOrder.id;
  if (detailOfRow && !state.detail->customerNote.isEmpty()) {
    auto* note = new PosTintedBox(QColor(0xFFF0B429), kAmberFill);
    auto* noteLayout = new QVBoxLayout(note);
    noteLayout->setContentsMargins(10, 6, 10, 6);
    noteLayout->addWidget(textLabel(
        of(lang, "Order note", "Nota del pedido", "整单备注") + ": " + state.detail->customerNote,
        13, QFont::DemiBold, QColor(0xFF7A4F01), "order-detail-note"));
    layout->addWidget(note);
  }
  layout->addWidget(divider());
  // Lines, totals, notices and actions scroll as one: at 720 high a fixed footer would leave
  // the lines a strip of a few rows.
  auto* scroll = new QScrollArea;
  scroll->setObjectName("order-detail-body");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* inner = new QWidget;
  inner->setAutoFillBackground(false);
  auto* innerLayout = new QVBoxLayout(inner);
  innerLayout->setContentsMargins(0, 0, 4, 0);
  innerLayout->setSpacing(10);
  // The spinner is for a first load; during a reload the detail already held stays visible. The
  // footer is added in both cases, so total and row-based actions are there before the detail
  // arrives.
  if (state.detailLoading && !state.detail) {
    auto* spinner = new PosProgressIndicator;
    spinner->setObjectName("order-detail-progress");
    innerLayout->addWidget(spinner, 0, Qt::AlignCenter);
  } else {
    innerLayout->addWidget(buildBody(state, rowOrder, lang));
  }
  innerLayout->addStretch(1);
  innerLayout->addWidget(buildFooter(state, rowOrder, lang));
  scroll->setWidget(inner);
  inner->setAutoFillBackground(false);  // setWidget turns it on; the panel is white
  layout->addWidget(scroll, 1);
}

// Decides in a fixed order: an error with its retry button, then the "no details" text, then the
// delivery card, the item sections and the price lines. The first two end the body, so nothing is
// drawn below them.
QWidget* OrderDetailPanel::buildBody(const OrdersPageState& state, const OrderSummary& rowOrder,
                                     const QString& lang) {
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  const bool delivery = rowOrder.orderType == QLatin1String("delivery");
  const OrderDetailData* detail =
      state.detail && state.detail->summary.id == rowOrder.id ? &*state.detail : nullptr;
  // The error comes before any detail at hand, so a failed reading is not hidden behind older
  // lines. The retry handler goes through actions_ at the time of the click.
  if (!state.detailError.isEmpty()) {
    layout->addWidget(textLabel(state.detailError, 13, QFont::Normal, kRed, "order-detail-error"));
    auto* retry = new PosButton(PosButton::Look::outlined, of(lang, "Retry", "Reintentar", "重试"));
    retry->setMinimumWidth(1);
    retry->setObjectName("order-detail-retry");
    connect(retry, &QAbstractButton::clicked, this, [this] {
      if (actions_.retry) actions_.retry();
    });
    layout->addWidget(retry, 0, Qt::AlignLeft);
    return body;
  }
  // A delivery order goes on even without lines, because its card must still show the address or
  // the warning that there is none. Without a detail, a delivery order's body stays empty.
  if ((!detail || detail->lines.isEmpty()) && !delivery) {
    layout->addWidget(textLabel(of(lang, "No item details", "Sin líneas", "暂无菜品明细"), 13,
                                QFont::Normal, kGrey, "order-detail-no-lines"));
    return body;
  }
  const QString currency = rowOrder.currency;
  if (delivery && detail) layout->addWidget(deliveryCard(*detail, currency, lang));
  if (detail) {
    // Sections come in three groups: lines without a batch number, the batches the order lists,
    // and batch numbers found on lines alone. With lines "", "B1" and "B9" and a listed batch
    // "B1", the result is the initial order, the addition B1 and a previous addition for B9.
    QList<BatchSection> sections;
    BatchSection initial{
        of(lang, "Initial order", "Pedido inicial", "首次点餐"), {}, {}, {}, false};
    for (const OrderLine& line : detail->lines)
      if (line.addBatchNo.isEmpty()) initial.lines.append(line);
    if (!initial.lines.isEmpty()) sections.append(initial);
    QSet<QString> known;
    // A listed batch gets its section even without lines, so a submitted one can still be decided;
    // the initial section is left out when empty. The number in the title is batchSequence, not
    // the position in the list.
    for (const OrderItemBatch& batch : detail->itemBatches) {
      known.insert(batch.batchNo);
      const QString n = QString::number(batch.batchSequence);
      BatchSection section{
          posAdhocTextForLang(lang, "Addition " + n, "Adición " + n,
                              QStringLiteral("第 ") + n + QStringLiteral(" 次加菜")),
          batch.status,
          batch.batchNo,
          {},
          true};
      for (const OrderLine& line : detail->lines)
        if (!line.addBatchNo.isEmpty() && line.addBatchNo == batch.batchNo)
          section.lines.append(line);
      sections.append(section);
    }
    // Batch numbers that no listed batch claims, without repeats and in the order first seen.
    // Without this group their lines would vanish from the panel while still being part of the
    // total.
    QStringList earlier;
    for (const OrderLine& line : detail->lines)
      if (!line.addBatchNo.isEmpty() && !known.contains(line.addBatchNo) &&
          !earlier.contains(line.addBatchNo))
        earlier.append(line.addBatchNo);
    for (const QString& batchNo : earlier) {
      // Given the status "accepted" and no buttons: there is no batch record here to read a status
      // from, and a non-empty status selects the tinted box.
      BatchSection section{of(lang, "Previous addition", "Adición anterior", "历史加菜"),
                           QStringLiteral("accepted"),
                           batchNo,
                           {},
                           false};
      for (const OrderLine& line : detail->lines)
        if (line.addBatchNo == batchNo) section.lines.append(line);
      sections.append(section);
    }
    for (int i = 0; i < sections.size(); ++i) {
      const BatchSection& section = sections[i];
      // The number must not be empty: when no decision is running and decidingBatchNo is empty, a
      // batch without a number would otherwise match it and show a spinner.
      const bool deciding = section.withButtons && !section.batchNo.isEmpty() &&
                            state.decidingBatchNo == section.batchNo;
      // True of the initial order, and also of a listed batch whose status was sent as an empty
      // text. Lines stay in their received order here, without the move of cancelled ones to the
      // end. The object name uses the same index as batchWidget, so the numbering runs through
      // both kinds.
      if (section.status.isEmpty()) {
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("order-batch-%1").arg(i));
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(0, 0, 0, 0);
        boxLayout->addWidget(textLabel(section.title, 14, QFont::Bold));
        for (const OrderLine& line : section.lines)
          boxLayout->addWidget(lineWidget(line, currency, lang));
        layout->addWidget(box);
      } else {
        layout->addWidget(batchWidget(section, i, currency, lang, deciding, actions_, rowOrder));
      }
    }
    // The row's currency serves lines that carry none. A rate or amount of the wrong type was
    // already caught when OrderDetailData::fromMap ran the same reading, so drawing does not meet
    // it for a detail built there.
    for (const OrderPriceLine& price : detail->priceLines(currency)) {
      const QString label = orders_text::priceLineLabel(lang, price);
      QLabel* amount = textLabel(formatMoneyMinor(price.amountMinor, price.currency), 13);
      amount->setWordWrap(false);
      auto* line = new QWidget;
      line->setObjectName("order-price-line");
      line->setLayout(row(textLabel(label, 13, QFont::Normal, kGrey), amount));
      layout->addWidget(line);
    }
  }
  return body;
}

// Stacks payment state, refund, total, recovery notices, fiscal actions, the fulfilment card and
// the action buttons. It works without a detail: the parts that need one are skipped, the rest
// comes from the row. A handoff that returns null has nothing to show and adds no widget.
QWidget* OrderDetailPanel::buildFooter(const OrdersPageState& state, const OrderSummary& rowOrder,
                                       const QString& lang) {
  auto* footer = new QWidget;
  auto* layout = new QVBoxLayout(footer);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  if (rowOrder.paymentStatus == QLatin1String("partial") ||
      rowOrder.paymentStatus == QLatin1String("partially_paid"))
    layout->addWidget(textLabel(of(lang, "Partially paid", "Pago parcial", "部分付款"), 13,
                                QFont::DemiBold, kOrange, "order-partially-paid"));
  if (rowOrder.isRefunded()) {
    QLabel* refunded = textLabel(formatMoneyMinor(rowOrder.refundedMinor(), rowOrder.currency), 15,
                                 QFont::Bold, QColor(0xFFB42318), "order-refunded-amount");
    refunded->setWordWrap(false);
    auto* line = new QWidget;
    line->setObjectName("order-refunded");
    line->setLayout(row(textLabel(orders_text::paymentStatusLabel(lang, rowOrder.paymentStatus), 13,
                                  QFont::DemiBold, QColor(0xFFB42318), "order-refund-state"),
                        refunded));
    layout->addWidget(line);
  }
  QLabel* totalValue = textLabel(formatMoneyMinor(rowOrder.totalMinor, rowOrder.currency), 22,
                                 QFont::Bold, QColor(0xFF182436), "order-total");
  totalValue->setWordWrap(false);
  layout->addLayout(row(
      textLabel(of(lang, "Order total", "Total del pedido", "订单金额"), 13, QFont::Normal, kGrey),
      totalValue));

  const qint64 orderId = rowOrder.id;
  if (handoffs_->collectionRecoveryNotice) {
    // The callback is kept by the notice, so it captures a copy of the action and the order id
    // rather than the panel. It must return a task in either case: without an action it returns a
    // coroutine that ends at once, which the notice can await like a real one. That inner lambda
    // captures nothing, so it may be gone while its coroutine runs.
    auto recover = actions_.recoverCollection;
    if (QWidget* notice = handoffs_->collectionRecoveryNotice(
            orderId, [recover, orderId](QString scopeKey) -> QCoro::Task<> {
              if (recover) return recover(orderId, std::move(scopeKey));
              return []() -> QCoro::Task<> { co_return; }();
            }))
      layout->addWidget(notice);
  }
  if (handoffs_->billAdjustmentRecoveryNotice)
    if (QWidget* notice = handoffs_->billAdjustmentRecoveryNotice(orderId, lang))
      layout->addWidget(notice);

  const OrderDetailData* detail =
      state.detail && state.detail->summary.id == orderId ? &*state.detail : nullptr;
  if (detail) {
    // Asked once for the order's own document, with an empty bill number, and then once per bill
    // locator. The bill widgets are renamed with the locator's id so that several of them can be
    // told apart.
    if (handoffs_->invoiceReplacement) {
      if (QWidget* action = handoffs_->invoiceReplacement(
              {detail->fiscalDocumentNo, detail->providerInvoiceType, lang, QString()}))
        layout->addWidget(action);
      for (const OrderFiscalBillLocator& locator : detail->billLocators) {
        if (QWidget* action = handoffs_->invoiceReplacement(
                {locator.fiscalDocumentNo, locator.providerInvoiceType, lang, locator.billNo})) {
          action->setObjectName(QStringLiteral("cloud-f3-bill-%1").arg(locator.id));
          layout->addWidget(action);
        }
      }
    }
    const nlohmann::ordered_json& raw = detail->summary.rawJson();
    const auto facts = raw.find("bill_facts");
    // A missing "bill_facts" and an empty list differ here: without the list nothing is offered,
    // while an empty one means a single document for the whole order. With bills in the list, the
    // offer is made per bill that cloudFiscalBills returns. The order must also be completed and
    // in euros.
    if (handoffs_->fiscalCreate && detail->summary.status == QLatin1String("completed") &&
        detail->summary.currency == QLatin1String("EUR") && facts != raw.end() &&
        facts->is_array()) {
      if (facts->empty()) {
        if (QWidget* action = handoffs_->fiscalCreate({"order", lang, QString(), orderId}))
          layout->addWidget(action);
      } else {
        for (const OrderCloudFiscalBill& bill : detail->cloudFiscalBills())
          if (QWidget* action =
                  handoffs_->fiscalCreate({"settlement_bill", lang, bill.billNo, bill.id}))
            layout->addWidget(action);
      }
    }
    if (detail->fulfillment.stage != OrderFulfillmentStage::notApplicable) {
      const bool confirming = state.confirmingOrderId == orderId;
      // Three things must hold before the button works: the confirm handoff, the fulfil action and
      // a stage of readyForConfirmation. The card itself appears without them, since its text is
      // useful alone.
      const bool canConfirm =
          bool(handoffs_->confirm) && bool(actions_.fulfil) &&
          detail->fulfillment.stage == OrderFulfillmentStage::readyForConfirmation;
      auto fulfil = actions_.fulfil;
      layout->addWidget(
          fulfillmentCard(detail->fulfillment, confirming, canConfirm, lang, [fulfil, rowOrder] {
            if (fulfil) fulfil(rowOrder);
          }));
    }
  }

  // The action buttons, each only while its rule holds.
  auto* actions = new QWidget;
  actions->setObjectName("order-actions");
  auto* grid = new OrderActionsLayout(actions);
  // Captures by reference, which is fine because `add` is called just within this function. The
  // click handler outlives it and therefore takes copies of `run` and the order. `run` may be
  // empty, and the returned button lets callers adjust its palette or tooltip.
  auto add = [&](const char* name, const QString& label, PosIcon icon, PosButton::Look look,
                 std::function<void(const OrderSummary&)> run, bool enabled = true) {
    auto* button = new PosButton(look, label);
    button->setObjectName(name);
    button->setPosIcon(icon);
    button->setEnabled(enabled);
    button->setMinimumWidth(1);
    connect(button, &QAbstractButton::clicked, this, [run, rowOrder] {
      if (run) run(rowOrder);
    });
    grid->addWidget(button);
    return button;
  };
  // Left out, not disabled, while a reprint of this same order is running; a reprint of another
  // order does not affect it.
  if (state.receiptReprintEnabled && rowOrder.canReprint() && state.reprintingOrderId != orderId)
    add("order-action-reprint", of(lang, "Reprint receipt", "Reimprimir recibo", "补打小票"),
        PosIcon::print, PosButton::Look::outlined, actions_.reprint);
  // Judged on the usable detail's summary rather than the row, because canCancelUnpaid reads
  // fulfillment_mode and kds_status from the raw object. The null test must come before the calls
  // on `usable`.
  const OrderSummary* usable = state.usableDetailSummary();
  if (handoffs_->confirm && usable && usable->canCancelUnpaid() &&
      state.cancellingOrderId != usable->id) {
    // The detail's summary is copied and passed on in place of the row that `add` supplies, so the
    // action gets the same data the rule was checked against.
    const OrderSummary summary = *usable;
    auto cancel = actions_.cancelUnpaid;
    PosButton* button =
        add("order-action-cancel-unpaid", posT(lang, "payment_gate.cancel_unpaid"), PosIcon::close,
            PosButton::Look::outlined, [cancel, summary](const OrderSummary&) {
              if (cancel) cancel(summary);
            });
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, kRed);
    button->setPalette(palette);
  }
  // Unlike split and settle, which are absent without their handoff, a refund that the rule allows
  // is shown disabled with a tooltip that gives the reason.
  if (rowOrder.canRefund()) {
    PosButton* refund =
        add("order-action-refund", of(lang, "Refund", "Devolver", "退款"), PosIcon::refresh,
            PosButton::Look::outlined, actions_.refund, bool(handoffs_->refund));
    if (!handoffs_->refund)
      refund->setToolTip(of(lang, "Refunds open here once the refund dialog is available.",
                            "Las devoluciones se abrirán aquí cuando el diálogo esté disponible.",
                            "退款对话框可用后将从此处打开。"));
  }
  if (handoffs_->split && rowOrder.canSettle())
    add("order-action-split", posT(lang, "cashier.split_checkout"), PosIcon::receipt,
        PosButton::Look::outlined, actions_.split);
  // The same rule as canSettle above, called directly with the row's three texts; a change to one
  // of the two must keep split and settle in step.
  if (handoffs_->settle &&
      posOrderCanSettle(rowOrder.acceptanceMode, rowOrder.paymentStatus, rowOrder.status))
    add("order-action-settle", posT(lang, "cashier.settlement"), PosIcon::savings,
        PosButton::Look::filled, actions_.settle);
  // Without buttons the container is deleted here, since it has no parent that would free it; the
  // grid goes with it. This also spares the footer an empty widget and the spacing around it.
  if (grid->count() > 0)
    layout->addWidget(actions);
  else
    delete actions;
  return footer;
}

}  // namespace pos

#include "moc_order_detail_panel.cpp"
