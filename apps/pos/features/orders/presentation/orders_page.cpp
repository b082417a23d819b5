/*
 * Puts the orders page together and keeps it in step with its controller: the filter bar,
 * counters, order list and detail panel are drawn from the controller's state. Taps and typing go
 * to the controller, whose changed signal queues one render for the next turn of the event loop;
 * that render updates the lasting widgets and rebuilds the rows. Steps that need a dialog
 * (confirm, settle, split, refund) run as coroutines over the handoffs in the options. Each holds
 * the page through a QPointer and tests it again after waiting, since the page may be gone by
 * then. A new realtime refresh tick also reloads the orders.
 */
#include "apps/pos/features/orders/presentation/orders_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/features/orders/presentation/order_detail_panel.h"
#include "apps/pos/features/orders/presentation/orders_page_texts.h"
#include "apps/pos/features/shell/application/pos_shell_neighbours.h"
#include "apps/pos/features/shell/presentation/management_page.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/presentation/pos_virtual_keyboard.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_icons.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

using orders_text::of;

// Shown from left to right in this order. Each value is used three ways: as the filter handed to
// the controller, as the key of its label and as the tail of the button's object name, so a change
// here must match all three.
const char* const kFilters[] = {"all", "dine_in", "delivery", "takeaway", "platform"};

// A one-line plain-text label that keeps its full width.
QLabel* fixedLabel(const QString& text, const char* name, const QFont& font) {
  QLabel* label = posPlainLabel(text, name, nullptr);
  label->setWordWrap(false);
  label->setFont(font);
  label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  // The label lies on top of a row that is itself the button; letting mouse events through makes a
  // tap on the text count as a tap on the row.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// One order of the list: tap to select it.
class OrderRow : public QAbstractButton {
 public:
  // The row takes its texts and its selected flag once, here, and has no way to update them. A new
  // selection shows because the list is rebuilt with fresh rows. When width is short, the kind and
  // context texts are elided, while the order label, total and time keep their full width.
  OrderRow(const OrderSummary& order, bool selected, const QString& lang,
           const PosDateTimePreferences& time, QWidget* parent = nullptr)
      : QAbstractButton(parent), selected_(selected) {
    setObjectName(QStringLiteral("order-row-%1").arg(order.id));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(2);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    QLabel* label = fixedLabel(order.displayLabel, "order-row-label", posFont(15, QFont::Bold));
    head->addWidget(label, 0);
    // A refund outlives the order's own status ("completed"), so the row names it too.
    QString kindText = orders_text::typeLabel(lang, order.orderType, order.isPlatform()) +
                       QStringLiteral(" · ") + orders_text::statusLabel(lang, order.status);
    if (order.isRefunded())
      kindText +=
          QStringLiteral(" · ") + orders_text::paymentStatusLabel(lang, order.paymentStatus);
    auto* kind = new PosElidedLabel(kindText);
    kind->setObjectName("order-row-kind");
    kind->setFont(posFont(12, QFont::DemiBold));
    kind->setColor(QColor(0xFF546E7A));
    // Stretch 1 against the label's 0 hands all spare width to the kind text, so that is the part
    // which gives way in a narrow list.
    head->addWidget(kind, 1);
    left->addLayout(head);
    auto* context = new PosElidedLabel(orders_text::contextLabel(lang, order));
    context->setObjectName("order-row-context");
    context->setFont(posFont(12));
    context->setColor(QColor(0xFF6B7785));
    left->addWidget(context);
    layout->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    QLabel* total = fixedLabel(formatMoneyMinor(order.totalMinor, order.currency),
                               "order-row-total", posFont(15, QFont::Bold));
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    right->addWidget(total);
    QLabel* clock = fixedLabel(order.timeText(time), "order-row-time", posFont(12));
    clock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    clock->setStyleSheet(QStringLiteral("color:#6B7785"));
    right->addWidget(clock);
    layout->addLayout(right, 0);
    // The 8 px margins above and below leave 44 px for the two text lines and the 2 px between
    // them. Every row has this height, whatever its texts hold.
    setFixedHeight(60);
  }

 protected:
  // QAbstractButton leaves painting to its subclasses. This draws just the background and a 1 px
  // line along the bottom edge, at y = 59 for a 60 px row; the texts are child widgets and paint
  // themselves on top.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const CashierSkinTheme skin = CashierSkinTheme::of(this);
    p.fillRect(rect(), selected_ ? QColor::fromRgba(skin.softFill) : QColor(Qt::white));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor(0xFFE6EAEF));
  }

 private:
  bool selected_;
};

// Equal stretches above and below keep the child in the middle. The child becomes owned by the
// box, and the box has no parent until the caller puts it in a layout.
QWidget* centred(QWidget* child) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->addStretch(1);
  layout->addWidget(child, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return box;
}

// Catches what a slot's work throws: nothing may end the program from here.
template <class F>
void guarded(F&& run) {
  // Covers only what is thrown while run() is executing; work that run() leaves for a later turn
  // of the event loop is outside this try.
  try {
    run();
  } catch (...) {
  }
}

}  // namespace

// The order matters: the controller comes first because the texts need its language, the widgets
// come next because render() touches them all, and start() comes last, when the signals are
// connected and the page has drawn its initial state.
OrdersPage::OrdersPage(OrdersPageOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName("orders-page");
  controller_ = new OrdersPageController(options_.environment, this);
  const QString lang = controller_->langCode();

  // Toolbar: filters, search, refresh, open bills.
  filters_ = new QWidget;
  filters_->setObjectName("orders-filters");
  filterLayout_ = new QHBoxLayout(filters_);
  filterLayout_->setContentsMargins(0, 0, 0, 0);
  filterLayout_->setSpacing(0);
  search_ = new PosTextEditingController(QString(), this);
  PosVirtualInputFieldOptions searchOptions;
  searchOptions.keyboardType = PosVirtualKeyboardType::search;
  searchOptions.maxLength = 200;
  searchField_ = new PosVirtualInputField(search_, searchOptions);
  searchField_->setObjectName("orders-search");
  searchField_->setFixedWidth(230);
  // Typing goes straight to the controller. The flag is set while render() itself writes the
  // field, so that text is not sent back as if the cashier had typed it.
  connect(searchField_, &PosVirtualInputField::textChanged, this, [this](const QString& text) {
    if (!syncingSearch_) controller_->setSearchText(text);
  });
  refresh_ = new QToolButton;
  refresh_->setObjectName("orders-refresh");
  refresh_->setIcon(posIcon(PosIcon::refresh, QColor(0xFF182436)));
  refresh_->setIconSize(QSize(22, 22));
  refresh_->setFixedSize(38, 38);
  refresh_->setAutoRaise(true);
  connect(refresh_, &QToolButton::clicked, this, [this] { refresh(); });
  QList<QWidget*> toolbar{filters_, searchField_, refresh_};
  // Without this handoff the button is not built at all, which is why render() tests openBills_
  // before setting its text.
  if (options_.handoffs.openOrders) {
    auto* open = new PosButton(PosButton::Look::filled, QString());
    open->setObjectName("orders-open-bills");
    openBills_ = open;
    connect(open, &QAbstractButton::clicked, this, [this] {
      guarded([this] { options_.handoffs.openOrders(this, options_.onAppendStarted); });
    });
    toolbar.append(open);
  }

  listProgress_ = new PosProgressIndicator;
  listProgress_->setObjectName("orders-list-progress");
  listProgress_->setFixedSize(18, 18);
  list_ = new QScrollArea;
  list_->setObjectName("orders-list");
  list_->setWidgetResizable(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setAutoFillBackground(false);

  OrderDetailActions actions;
  // The actions are kept by the panel and some start coroutines, so they hold a QPointer and not a
  // bare this: once the page is destroyed it reads null and the action does nothing.
  QPointer<OrdersPage> self(this);
  actions.retry = [self] {
    if (self) self->controller_->loadDetail(self->controller_->state().selectedOrderId);
  };
  actions.fulfil = [self](const OrderSummary& row) {
    if (self) self->confirmFulfillment(row);
  };
  // The task returned by runSettle is dropped on purpose of a plain click: a QCoro task starts at
  // once and runs on without its handle. No scope key is given here, and the list is reloaded at
  // the end.
  actions.settle = [self](const OrderSummary& row) { runSettle(self, row.id, std::nullopt, true); };
  actions.split = [self](const OrderSummary& row) { runSplit(self, row.id); };
  actions.refund = [self](const OrderSummary& row) { runRefund(self, row.id); };
  actions.cancelUnpaid = [self](const OrderSummary& summary) {
    if (self) self->cancelPendingPayment(summary);
  };
  actions.reprint = [self](const OrderSummary& row) {
    if (self) self->controller_->reprintReceipt(row);
  };
  actions.decideBatch = [self](const OrderSummary& row, const QString& batchNo, bool accept) {
    if (self) self->decideItemBatch(row, batchNo, accept);
  };
  // Unlike the settle action, this one hands the task back so that the panel can wait for the
  // settlement to close. It passes the scope key along and asks for no reload of the list.
  actions.recoverCollection = [self](qint64 orderId, QString scopeKey) {
    return runSettle(self, orderId, std::move(scopeKey), false);
  };
  // The panel gets a pointer into options_, not a copy, so options_.handoffs must stay in place
  // for as long as the panel uses it.
  detail_ = new OrderDetailPanel(&options_.handoffs, std::move(actions));

  ManagementPageContent content;
  content.title = posT(lang, "nav.orders");
  content.toolbar = toolbar;
  const PosIconPainter icon = shellIconPainter(ShellIcon::orders);
  // Four placeholder cards with an icon each; render() fills in label and number by position. The
  // icons must therefore stay in the order pending, preparing, unpaid, loaded.
  content.metrics = {{QString(), QStringLiteral("0"), shellIconPainter(ShellIcon::bell)},
                     {QString(), QStringLiteral("0"), shellIconPainter(ShellIcon::hourglass)},
                     {QString(), QStringLiteral("0"), shellIconPainter(ShellIcon::savings)},
                     {QString(), QStringLiteral("0"), icon}};
  content.mainPanel = new ContentPanel(QString(), list_, listProgress_);
  content.sidePanel = new ContentPanel(QString(), detail_);
  page_ = new ManagementPage(std::move(content), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page_);
  snackBars_ = new PosSnackBarMessenger(this);

  // Several changes in one turn lead to a single redraw: the first sets the flag and queues the
  // timer, the others return early. The flag is cleared before render(), so a change raised during
  // the drawing queues another pass and is not lost. The delay also means that a row's click
  // handler has returned before the list replaces that row.
  connect(controller_, &OrdersPageController::changed, this, [this] {
    if (renderQueued_) return;
    renderQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      renderQueued_ = false;
      render();
    });
  });
  connect(controller_, &OrdersPageController::notice, this, [this](const QString& text) {
    snackBars_->showMessage(PosSnackBarMessage::plain(text));
  });
  if (options_.realtime) {
    // Starting from the current tick makes the first reload wait for a real change; the initial
    // load is left to start() below.
    lastRefreshTick_ = options_.realtime->state().refreshTick;
    connect(options_.realtime.data(), &PosShellRealtime::changed, this,
            &OrdersPage::realtimeChanged);
  }
  render();
  controller_->start();
}

void OrdersPage::refresh() { controller_->loadOrders(true); }

// The signal may come for other changes in the shell's state, so only a different tick reloads.
// With 7 remembered, another signal carrying 7 does nothing, while 8 is stored and causes one
// refresh. Storing it before refreshing keeps the same tick from being handled twice.
void OrdersPage::realtimeChanged() {
  if (!options_.realtime) return;
  const qint64 tick = options_.realtime->state().refreshTick;
  if (tick == lastRefreshTick_) return;
  lastRefreshTick_ = tick;
  refresh();
}

// Brings the whole page in line with the controller's state and language. Titles, cards and the
// search field are changed in place, the filter bar is rebuilt only when its own inputs differ,
// and the list content is replaced each time. It needs every widget from the constructor to exist.
void OrdersPage::render() {
  const OrdersPageState& state = controller_->state();
  const QString lang = controller_->langCode();
  page_->titleLabel()->setText(posT(lang, "nav.orders"));
  page_->subtitleLabel()->setText(state.hasPlatformOrders()
                                      ? of(lang, "Dine-in / delivery / pickup / third-party",
                                           "Mesa / entrega / recogida / terceros",
                                           "堂食 / 外卖 / 自取 / 第三方平台")
                                      : of(lang, "Dine-in / delivery / pickup",
                                           "Mesa / entrega / recogida", "堂食 / 外卖 / 自取"));
  const OrdersPageState::Counters counted = state.counters();
  const QString labels[] = {
      of(lang, "Pending", "Pendientes", "待处理"), of(lang, "Preparing", "En cocina", "制作中"),
      of(lang, "Unpaid", "Pendiente", "待收款"), of(lang, "Loaded", "Cargados", "当前列表")};
  // Index i here belongs to labels[i] above and to card i of the page; a new counter has to be
  // added at the same position in all three.
  const int values[] = {counted.pending, counted.preparing, counted.unpaid, counted.loaded};
  const QList<MetricCard*> cards = page_->metricCards();
  for (int i = 0; i < cards.size() && i < 4; ++i) {
    cards[i]->labelLabel()->setText(labels[i]);
    cards[i]->valueLabel()->setText(QString::number(values[i]));
    cards[i]->setObjectName(QStringLiteral("orders-metric-%1").arg(i));
  }
  // The page holds no pointers to the two content panels, so they are told apart by the widget
  // they contain.
  for (ContentPanel* panel : page_->findChildren<ContentPanel*>()) {
    if (panel->child() == list_)
      panel->titleLabel()->setText(of(lang, "Order list", "Lista de pedidos", "订单列表"));
    else if (panel->child() == detail_)
      panel->titleLabel()->setText(of(lang, "Order details", "Detalle del pedido", "订单详情"));
  }
  listProgress_->setVisible(state.listLoading);
  refresh_->setEnabled(!state.listLoading);
  refresh_->setToolTip(posT(lang, "common.refresh"));
  searchField_->setDecoration(
      {std::nullopt,
       of(lang, "Short no. / table / status", "Nº corto / mesa / estado", "短单号 / 桌台 / 状态")});
  // Writes the field only when it differs from the state, so ordinary typing, which has already
  // reached the controller, leaves the field alone. The flag protects only signals sent during
  // setText itself.
  if (search_->text() != state.searchText) {
    syncingSearch_ = true;
    search_->setText(state.searchText);
    syncingSearch_ = false;
  }
  if (openBills_)
    openBills_->setText(
        of(lang, "Open bills / refunds", "Cuentas abiertas / devoluciones", "挂单结账 / 退款"));
  renderToolbar();
  renderList();
  detail_->render(state, lang);
}

// The base class handles the event first and its answer is returned unchanged; the redraw is an
// addition. It runs at once here, without the queue used for controller changes.
bool OrdersPage::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The page lives as long as the shell: a language switch redraws it in the new language.
  if (event->type() == PosI18nScope::languageChangeEventType()) render();
  return handled;
}

void OrdersPage::renderToolbar() {
  const OrdersPageState& state = controller_->state();
  const QString lang = controller_->langCode();
  // Joins everything the buttons depend on into one key: filter "all" with platform orders in
  // language "en" gives "all+pen". While the key stays the same, the buttons are left standing
  // through the many renders caused by loading or searching. Anything new that alters the buttons
  // must become part of this key, or the bar will keep its old look.
  const QString shown = state.typeFilter + (state.hasPlatformOrders() ? "+p" : "") + lang;
  if (shown == shownFilters_) return;
  shownFilters_ = shown;
  // takeAt hands over the layout item but not its widget, which is still a child of filters_, so
  // the two are disposed of separately. The widget is hidden now and deleted later, in case one of
  // its own events is still being handled.
  while (QLayoutItem* item = filterLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  QPointer<OrdersPage> self(this);
  for (const char* value : kFilters) {
    const QString filter = QString::fromLatin1(value);
    // The platform button appears only while platform orders are present; the key above contains
    // that fact, so their arrival or departure rebuilds the bar.
    if (filter == QLatin1String("platform") && !state.hasPlatformOrders()) continue;
    QAbstractButton* button = filterButton(
        filters_, orders_text::filterLabel(lang, filter),
        [self, filter] {
          if (self) self->controller_->setTypeFilter(filter);
        },
        state.typeFilter == filter);
    button->setObjectName("orders-filter-" + filter);
    filterLayout_->addWidget(button);
  }
  filters_->adjustSize();
}

// Builds a complete new content widget and swaps it in. Rows take precedence: the spinner, the
// error and the empty text are considered only when no order passes the filter. During a reload,
// or after one that failed, with 12 matching orders in the state, those 12 stay on screen.
void OrdersPage::renderList() {
  const OrdersPageState& state = controller_->state();
  const QString lang = controller_->langCode();
  const QList<OrderSummary> rows = state.filteredOrders();
  auto* content = new QWidget;
  content->setObjectName("orders-list-content");
  content->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Loading is tested before the error, so a retry shows the spinner even if the state still holds
  // the earlier message.
  if (rows.isEmpty() && state.listLoading) {
    auto* spinner = new PosProgressIndicator;
    spinner->setObjectName("orders-list-loading");
    layout->addWidget(centred(spinner), 1);
  } else if (rows.isEmpty() && !state.listError.isEmpty()) {
    auto* box = new QWidget;
    auto* boxLayout = new QVBoxLayout(box);
    auto* icon = new QLabel;
    icon->setPixmap(posIcon(PosIcon::warning, QColor(0xFF90A4AE), 40).pixmap(40, 40));
    boxLayout->addWidget(icon, 0, Qt::AlignCenter);
    QLabel* text = posPlainLabel(state.listError, "orders-list-error", nullptr);
    text->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(text);
    auto* retry = new PosButton(PosButton::Look::outlined, posT(lang, "common.retry"));
    retry->setObjectName("orders-list-retry");
    connect(retry, &QAbstractButton::clicked, this, [this] { refresh(); });
    boxLayout->addWidget(retry, 0, Qt::AlignCenter);
    layout->addWidget(centred(box), 1);
  } else if (rows.isEmpty()) {
    QLabel* text =
        posPlainLabel(of(lang, "No matching orders", "No hay pedidos", "没有符合条件的订单"),
                      "orders-list-empty", nullptr);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(centred(text), 1);
  } else {
    // The preferences callback is optional; without it the times are formatted with default
    // preferences. It is asked once per render, so all rows share one format.
    const PosDateTimePreferences time = options_.environment.dateTimePreferences
                                            ? options_.environment.dateTimePreferences()
                                            : PosDateTimePreferences{};
    QPointer<OrdersPage> self(this);
    for (const OrderSummary& order : rows) {
      auto* rowWidget = new OrderRow(order, order.id == state.selectedOrderId, lang, time);
      // Copied because order refers to an element of the local rows list, which is gone by the
      // time the row is clicked.
      const qint64 id = order.id;
      connect(rowWidget, &QAbstractButton::clicked, this, [self, id] {
        if (self) self->controller_->selectOrder(id);
      });
      layout->addWidget(rowWidget);
    }
    // Takes up the height left below a short list, so the rows stay together at the top.
    layout->addStretch(1);
  }
  // Read before the swap, because changing the content can move the scroll bar. Put back at the
  // end, it is limited to the new range: a list that has become shorter ends up at its bottom.
  const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
  // Taking the old content out first matters: setWidget would delete it on the spot, together with
  // any row still in the middle of an event. This way it is hidden now and deleted from the event
  // loop.
  if (QWidget* old = list_->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  list_->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turns it on; the panel is white
  list_->verticalScrollBar()->setValue(scroll);
}

// Starts the coroutine and returns at once; the question and the sending go on after this call.
void OrdersPage::confirmFulfillment(const OrderSummary& row) {
  runConfirmFulfillment(QPointer<OrdersPage>(this), row);
}

void OrdersPage::cancelPendingPayment(const OrderSummary& summary) {
  runCancel(QPointer<OrdersPage>(this), summary);
}

// One decision at a time: while the state names a batch being decided, a further tap is ignored.
// Accepting is sent immediately with an empty reason, whereas rejecting first asks for one on the
// virtual keyboard.
void OrdersPage::decideItemBatch(const OrderSummary& row, const QString& batchNo, bool accept) {
  if (!controller_->state().decidingBatchNo.isEmpty()) return;
  if (accept) {
    controller_->decideItemBatch(row, batchNo, true, QString());
    return;
  }
  QPointer<OrdersPage> self(this);
  const QString lang = controller_->langCode();
  showPosVirtualKeyboard(this, QString(),
                         of(lang, "Reason for rejecting this addition",
                            "Motivo para rechazar esta adición", "拒绝本次加菜的原因"),
                         200, 3, PosVirtualKeyboardType::text, {},
                         [self, row, batchNo](std::optional<QString> typed) {
                           // No value means the keyboard was closed without an entry, and a text
                           // of nothing but spaces trims to empty. In both cases nothing is sent
                           // and the batch remains undecided; otherwise the trimmed reason goes
                           // out.
                           if (!self || !typed) return;
                           const QString reason = posTrim(*typed);
                           if (reason.isEmpty()) return;
                           self->controller_->decideItemBatch(row, batchNo, false, reason);
                         });
}

// The page pointer and the order are taken by value so that copies live in the coroutine's frame;
// a reference to the caller's row could be dangling after the first wait. Without a confirm
// handoff nothing happens, so an order is not completed unasked.
QCoro::Task<> OrdersPage::runConfirmFulfillment(QPointer<OrdersPage> self, OrderSummary row) {
  if (!self || !self->options_.handoffs.confirm) co_return;
  try {
    // Fetched before the question and passed on with the answer, so the controller receives the
    // repository that was in use when the cashier was asked, even if it has since moved to
    // another. The shared pointer keeps it alive meanwhile.
    const std::shared_ptr<OrdersRepository> askedWith = self->controller_->repository();
    const QString lang = self->controller_->langCode();
    // Decides the wording only. Every type other than "delivery" gets the pickup text, and both
    // answers lead to the same controller call.
    const bool delivery = row.orderType == QLatin1String("delivery");
    OrdersConfirmRequest request;
    request.subtitle = row.displayLabel;
    request.cancelLabel = posT(lang, "common.cancel");
    if (delivery) {
      request.title = of(lang, "Confirm delivery?", "¿Confirmar la entrega?", "确认已送达顾客？");
      request.message = of(lang,
                           "Confirm only after the food has reached the customer and payment has "
                           "been checked. Kitchen completion does not mean delivery.",
                           "Confirma solo tras entregar la comida al cliente y comprobar el "
                           "cobro. Terminar en cocina no significa entregar.",
                           "请仅在餐品已送达顾客、收款已核对后确认。厨房出餐不代表送达。");
      request.confirmLabel = of(lang, "Confirm delivery", "Confirmar entrega", "确认送达并完成");
    } else {
      request.title =
          of(lang, "Confirm customer pickup?", "¿Confirmar la recogida?", "确认顾客已取餐？");
      request.message = of(lang,
                           "The order will be completed. Confirm only after handing the food to "
                           "the customer.",
                           "El pedido se completará. Confirma solo después de entregar la comida "
                           "al cliente.",
                           "确认后订单将标记为已完成。请仅在餐品已交给顾客后操作。");
      request.confirmLabel = of(lang, "Confirm pickup", "Confirmar recogida", "确认取餐并完成");
    }
    QCoro::Task<bool> asking = self->options_.handoffs.confirm(self.data(), request);
    const bool confirmed = co_await asking;
    // The page may have been destroyed while the question was open, so self is tested before it is
    // used again. A declined question ends here too.
    if (!self || !confirmed) co_return;
    QCoro::Task<> confirming = self->controller_->confirmFulfillment(row, askedWith);
    co_await confirming;
  } catch (...) {
    // The question's own failure: nothing was sent.
  }
}

// Asks before cancelling, and without a confirm handoff does nothing. The order's status changes
// only the texts: "accepted" shows the order's label and the conditions for cancelling, any other
// status shows the general payment notice. The controller call afterwards is the same.
QCoro::Task<> OrdersPage::runCancel(QPointer<OrdersPage> self, OrderSummary summary) {
  if (!self || !self->options_.handoffs.confirm) co_return;
  try {
    const QString lang = self->controller_->langCode();
    const bool accepted = summary.status == QLatin1String("accepted");
    OrdersConfirmRequest request;
    request.destructive = true;
    request.title = posT(lang, "payment_gate.cancel_title");
    request.subtitle = accepted ? summary.displayLabel : posT(lang, "payment_gate.notice_title");
    request.message =
        accepted ? of(lang,
                      "Only before payment, pending payment, preparation or dispatch. Cancel all "
                      "items and the delivery fee, keeping the original quote and cancellation "
                      "record.",
                      "Solo sin cobros ni pagos pendientes y antes de preparar o despachar. Se "
                      "cancelan los platos y el cargo de entrega, conservando el presupuesto y el "
                      "registro de cancelación.",
                      "仅限未收款、没有未决支付、厨房未制作且未派送的订单。取消菜品及配送费，保留原"
                      "报价和取消记录。")
                 : posT(lang, "payment_gate.cancel_message");
    request.confirmLabel = posT(lang, "payment_gate.cancel_confirm");
    request.cancelLabel = posT(lang, "common.cancel");
    QCoro::Task<bool> asking = self->options_.handoffs.confirm(self.data(), request);
    const bool confirmed = co_await asking;
    if (!self || !confirmed) co_return;
    QCoro::Task<> cancelling = self->controller_->cancelPendingPayment(summary);
    co_await cancelling;
  } catch (...) {
  }
}

// Serves both the settle button and the recovery of a collection, which differ in the scope key
// and in the reload. If the handoff is missing it returns at once, without a reload.
QCoro::Task<> OrdersPage::runSettle(QPointer<OrdersPage> self, qint64 orderId,
                                    std::optional<QString> scopeKey, bool reload) {
  if (!self || !self->options_.handoffs.settle) co_return;
  try {
    QCoro::Task<> settling = self->options_.handoffs.settle(self.data(), orderId, scopeKey);
    co_await settling;
  } catch (...) {
    // The settlement dialog reports its own failures.
  }
  // Reached after a throw as well: the settlement may have changed the order before it failed, so
  // the list is fetched again whatever the outcome.
  if (self && reload) self->controller_->loadOrders(true);
}

// Works like the settlement with a reload: the list is fetched again after the split returns or
// throws, as there is no result to tell whether the order changed.
QCoro::Task<> OrdersPage::runSplit(QPointer<OrdersPage> self, qint64 orderId) {
  if (!self || !self->options_.handoffs.split) co_return;
  try {
    QCoro::Task<> splitting = self->options_.handoffs.split(self.data(), orderId);
    co_await splitting;
  } catch (...) {
  }
  if (self) self->controller_->loadOrders(true);
}

// Here the handoff does report a result, and only true reloads the list. False, no value and an
// exception, which leaves result unset, all count as nothing refunded.
QCoro::Task<> OrdersPage::runRefund(QPointer<OrdersPage> self, qint64 orderId) {
  if (!self || !self->options_.handoffs.refund) co_return;
  std::optional<bool> result;
  try {
    QCoro::Task<std::optional<bool>> refunding =
        self->options_.handoffs.refund(self.data(), orderId);
    result = co_await refunding;
  } catch (...) {
  }
  if (self && result.value_or(false)) self->controller_->loadOrders(true);
}

}  // namespace pos

#include "moc_orders_page.cpp"
