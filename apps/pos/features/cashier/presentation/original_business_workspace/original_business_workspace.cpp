/*
 * Shows a modal dialog that mirrors the state of one OriginalBusinessController and turns clicks
 * into commands on it. The constructor lays out the fixed widgets once; after that, change signals
 * from the controller, the catalog source, the session controller and the cashier all lead to
 * render(), which derives shared facts and hands them with the state to one function per section.
 * Clicks either start a controller command directly or run a flow that opens a dialog first. The
 * flows that then act go on only if the controller's revision is still the one they began with.
 * Buttons, rows and cards that depend on data are rebuilt only when that data differs from what
 * was last shown. dispose() deletes the controller when the dialog finishes, so later code has to
 * expect a null controller_.
 */
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_business_workspace.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <utility>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/original_business_controller.h"
#include "apps/pos/features/cashier/application/original_business_messages.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/cashier_flow_layout.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/item_spec_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/original_shift_amount_dialog.h"
#include "apps/pos/features/cashier/presentation/dialogs/show_original_cash_delivery_dialog.h"
#include "apps/pos/features/cashier/presentation/original_business_workspace/original_order_card_dialogs.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

// The one selection rule the screen can break: a new order or an addition of more lines than
// the order operations take is not offered.
constexpr int kWorkspaceSelectionLineLimit = 100;

// Takes minor units, so 1250 stands for 12.50 euros. The currency is fixed here, and menuFlow()
// passes the same code to the item dialog.
QString workspaceMoney(qint64 minor) { return formatMoneyMinor(minor, QStringLiteral("EUR")); }

// Makes a plain task of a command so that cashierStartDetached() can take it. The bool is dropped
// because render() reads outcomes from the controller's state. The command is a by-value
// parameter, so it lives in this coroutine's frame until it has finished.
QCoro::Task<> workspaceCommand(QCoro::Task<bool> command) { co_await command; }

QCoro::Task<> workspaceRefresh(QCoro::Task<> refreshing) { co_await refreshing; }

QFrame* workspaceDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The archive label of a status text; a key without a status, or with any other text, asks for
// a check.
const char* archiveLabelKey(const std::optional<QString>& status) {
  // An empty optional compares unequal to each of these texts, so it needs no test of its own and
  // falls through to the last return.
  if (status == QLatin1String("stored_original")) return "archive_done";
  if (status == QLatin1String("source_pending")) return "archive_source_pending";
  if (status == QLatin1String("pending_archive")) return "archive_pending";
  if (status == QLatin1String("needs_restore")) return "archive_attachment_missing";
  return "archive_check";
}

}  // namespace

// Facts worked out once per render pass, so that the sections cannot disagree. The defaults are
// the restrictive answers: without a controller derive() returns them untouched, which leaves
// everything blocked and nothing allowed.
struct OriginalBusinessWorkspace::Derived {
  bool blocked = true;
  bool idle = false;
  bool shiftOpen = false;
  bool handoverAllowed = false;
  bool refundAllowed = false;
  bool takeaway = false;
  qint64 generation = 0;
};

// The title is read from the parameter while the base is constructed, before environment_ takes
// the parameter over by move. From then on only environment_ may be read, as openers_ and the
// constructor body do.
OriginalBusinessWorkspace::OriginalBusinessWorkspace(
    QWidget* parent, OriginalBusinessWorkspaceEnvironment environment)
    : PosStyledDialog(
          parent, PosIcon::storefront,
          originalBusinessText(
              environment.cashier ? environment.cashier->state().langCode : environment.language,
              QStringLiteral("title")),
          nullptr, {},
          PosStyledDialogOptions{.maxWidth = 1100, .maxHeight = 800, .contentPadding = 0}),
      environment_(std::move(environment)),
      openers_(originalOrderCardDialogs(environment_.sessionController)) {
  setObjectName(QStringLiteral("original-business-workspace"));
  OriginalBusinessController::Options options;
  options.runtime = environment_.runtime;
  options.catalog = environment_.catalog;
  options.client = environment_.client;
  options.session = environment_.session;
  options.managerCheck = environment_.managerCheck;
  // The dialog is the parent, but dispose() normally deletes the controller earlier, as soon as
  // the dialog finishes.
  controller_ = new OriginalBusinessController(std::move(options), this);
  if (environment_.registerController) environment_.registerController(controller_);
  snackBars_ = new PosSnackBarMessenger(this);
  // Has to come before the connections and the first render(): the render functions use most
  // widgets without testing whether they exist.
  buildFrame();

  connect(controller_, &OriginalBusinessController::changed, this, [this] { render(); });
  if (environment_.catalog)
    connect(environment_.catalog, &FiscalSetupCatalogContextSource::changed, this,
            [this] { render(); });
  if (environment_.sessionController)
    connect(environment_.sessionController, &PosSessionController::changed, this,
            [this] { render(); });
  if (environment_.cashier)
    connect(environment_.cashier, &CashierController::changed, this, [this] { render(); });
  // Finishing ends the controller at once, even though the dialog object itself may live a little
  // longer.
  connect(this, &QDialog::finished, this, [this] { dispose(); });
  render();
}

// Covers a dialog destroyed without ever having finished, for example together with its parent.
OriginalBusinessWorkspace::~OriginalBusinessWorkspace() { dispose(); }

// Can run twice, from finished and from the destructor; the null test makes the second run do
// nothing. The registration is taken back before the delete, so whoever was given the controller
// hears of its end while the object still exists.
void OriginalBusinessWorkspace::dispose() {
  if (!controller_) return;
  if (environment_.registerController) environment_.registerController(nullptr);
  // Its generation moves on as it goes: an answer still under way is dropped.
  delete controller_.data();
  controller_ = nullptr;
}

// Goes by cardOrder_ because cards_ is sorted by order number, which need not be the order of the
// page.
QList<OriginalOrderCard*> OriginalBusinessWorkspace::cards() const {
  QList<OriginalOrderCard*> out;
  for (const QString& no : cardOrder_) out.append(cards_.value(no));
  return out;
}

// With a window 700 high and an edge of 20 the height is min(800, 660) = 660; with a window 1000
// high it is min(800, 960) = 800. The other limits stay as the base class computed them.
PosModalSurface::CardLimits OriginalBusinessWorkspace::cardLimits(const QSize& window) const {
  CardLimits limits = PosStyledDialog::cardLimits(window);
  // At most 1100 by 800, and never more than the window leaves.
  limits.maxHeight = qMin(800, window.height() - 2 * limits.edge);
  return limits;
}

void OriginalBusinessWorkspace::windowSizeChanged(const QSize& window) {
  PosStyledDialog::windowSizeChanged(window);
  // A steady frame of the whole height it may take: the column scrolls inside it whatever its
  // content, so the header never moves.
  if (!body_ || !top_) return;
  // The header block is taken off the limit: with a limit of 660 and a block 60 high the body is
  // at least 600 high. In a very low window the difference can fall below zero, hence the lower
  // bound in the next statement.
  const int height = cardLimits(window).maxHeight - top_->sizeHint().height();
  body_->setMinimumHeight(qMax(0, height));
}

// QDialog sends both the Escape key and a window close through here, so neither can end the dialog
// while a command is busy. render() disables the close button under the same condition. Once the
// controller is gone nothing holds the dialog back.
void OriginalBusinessWorkspace::reject() {
  if (controller_ && controller_->state().busy) return;
  PosStyledDialog::reject();
}

// Read afresh on each call, so a language change in the cashier shows at the next render. The
// language of the environment counts only when there is no cashier.
QString OriginalBusinessWorkspace::language() const {
  return environment_.cashier ? environment_.cashier->state().langCode : environment_.language;
}

QString OriginalBusinessWorkspace::text(const char* key) const {
  return originalBusinessText(language(), QString::fromLatin1(key));
}

// Reads the controller, session, client and catalog once and condenses them into the facts that
// the render functions share. Each source may be absent, and an absent one makes the facts that
// depend on it false.
OriginalBusinessWorkspace::Derived OriginalBusinessWorkspace::derive() const {
  Derived d;
  if (!controller_) return d;
  const OriginalBusinessState& s = controller_->state();
  d.generation = controller_->revision();
  // Wider than the opposite of idle: a page failure, a blocked recovery or any hand-over status
  // also blocks. After a page failure with nothing running, both blocked and idle are true, so the
  // shift and order actions are off while refresh and the filter chips still work.
  d.blocked = s.loading || s.busy || s.pageLoading || s.pageFailure || s.recoveryBlocked ||
              s.handoverStatus.has_value();
  d.idle = !s.loading && !s.busy && !s.pageLoading;
  // True only when there is a snapshot with a shift whose status is exactly "open". renderShift()
  // and cardFlags() rely on this to read the shift without testing for it again.
  d.shiftOpen =
      s.snapshot && s.snapshot->shift() && s.snapshot->shift()->status == QLatin1String("open");
  // Without a session function the list is empty, which rules out both hand-over and refund.
  const QStringList permissions =
      environment_.session ? environment_.session().permissions : QStringList();
  // Two things can be missing: the function itself and the client it returns.
  const bool client = environment_.client && environment_.client() != nullptr;
  // Both permissions are needed, and a client as well; either permission alone leaves the
  // hand-over button disabled.
  d.handoverAllowed = client && permissions.contains(QStringLiteral("bill.checkout")) &&
                      permissions.contains(QStringLiteral("offline_sync.upload"));
  d.refundAllowed = s.canQuoteCashRefund && permissions.contains(QStringLiteral("payment.refund"));
  d.takeaway = environment_.catalog &&
               environment_.catalog->context().orderType() == QLatin1String("takeaway");
  return d;
}

// The label's parent is the widget that owns the layout, so `column` must already be set on a
// widget. The text stays empty until a render function fills it.
QLabel* OriginalBusinessWorkspace::addLabel(QVBoxLayout* column, const QString& name,
                                            bool heading) {
  QLabel* label = posPlainLabel(QString(), "", column->parentWidget());
  label->setObjectName(name);
  label->setWordWrap(true);
  if (heading) label->setFont(posFont(16, QFont::Bold));
  column->addWidget(label);
  return label;
}

// Only creates and names the button. The caller places it in a layout, and a render function sets
// its text in most cases.
CashierDialogButton* OriginalBusinessWorkspace::addButton(const QString& name, bool tonal,
                                                          QWidget* parent) {
  auto* b = new CashierDialogButton(CashierDialogButton::Look::outlined, QString(), parent);
  b->setObjectName(name);
  if (tonal) {
    b->setAccent(QColor(0xFF0B6E69));
    b->setBorder(QColor(0xFF8CC7C3));
  }
  return b;
}

// Runs once, from the constructor. It creates the widgets that stay for the dialog's lifetime and
// connects their clicks; texts, visibility and enabled states are left to render().
void OriginalBusinessWorkspace::buildFrame() {
  // The header row gets the refresh beside the close; a thin progress bar sits under it, and
  // both stay in view while the column scrolls.
  if (auto* row = qobject_cast<QHBoxLayout*>(header()->layout())) {
    // Created only if the header's layout is a horizontal box, which is why render() tests
    // refresh_ before using it.
    refresh_ = new PosButton(PosButton::Look::headerIconOnAccent, {}, header());
    refresh_->setObjectName(QStringLiteral("original-refresh"));
    refresh_->setPosIcon(PosIcon::refresh);
    // Inserting at count() - 1 puts the button before the row's last item: in a row of three it
    // takes index 2 and the last item moves to 3.
    row->insertWidget(row->count() - 1, refresh_);
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
      if (controller_) cashierStartDetached(workspaceRefresh(controller_->refresh()));
    });
  }
  // A widget belongs in one layout at a time, so the header leaves the card's layout before
  // topColumn takes it and makes it a child of `top`.
  card()->layout()->removeWidget(header());
  auto* top = new QWidget(this);
  top_ = top;
  auto* topColumn = new QVBoxLayout(top);
  topColumn->setContentsMargins(0, 0, 0, 0);
  topColumn->setSpacing(0);
  topColumn->addWidget(header());
  progress_ = new QProgressBar(top);
  progress_->setObjectName(QStringLiteral("original-progress"));
  // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a percentage, since
  // there is no measure of progress here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  // The bar is hidden and shown inside a slot of fixed height. Without the slot the header block
  // would grow and shrink by 4 pixels each time work starts or ends, and the column below would
  // jump.
  auto* progressSlot = new QWidget(top);
  progressSlot->setFixedHeight(4);
  auto* slotLayout = new QVBoxLayout(progressSlot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  slotLayout->addWidget(progress_);
  topColumn->addWidget(progressSlot);
  setFixedChrome(top, nullptr);

  body_ = new QWidget(this);
  body_->setObjectName(QStringLiteral("original-workspace-column"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(18, 14, 18, 18);
  column->setSpacing(8);
  contentLayout()->addWidget(body_);

  // 1. Scope and notices.
  addLabel(column, QStringLiteral("original-scope"));
  archiveCheck_ = addLabel(column, QStringLiteral("original-archive-check"));
  archiveTitle_ = addLabel(column, QStringLiteral("original-archive-title"), true);
  archiveBox_ = new QWidget(body_);
  archiveRow_ = new CashierFlowLayout(8, 8, archiveBox_);
  column->addWidget(archiveBox_);
  deliveryPending_ = addLabel(column, QStringLiteral("original-cash-delivery-blocked"));
  failure_ = addLabel(column, QStringLiteral("original-failure"));
  context_ = addLabel(column, QStringLiteral("original-context"));

  // 2. Shift.
  shiftLine_ = addLabel(column, QStringLiteral("original-shift-line"));
  // Close and open share one place in the column: renderShift() shows exactly one of them,
  // depending on whether a shift is open.
  closeShift_ = addButton(QStringLiteral("original-shift-close"), true, body_);
  openShift_ = addButton(QStringLiteral("original-shift-open"), true, body_);
  column->addWidget(closeShift_, 0, Qt::AlignLeft);
  column->addWidget(openShift_, 0, Qt::AlignLeft);
  connect(closeShift_, &QAbstractButton::clicked, this,
          [this] { start([this] { return shiftFlow(true); }); });
  connect(openShift_, &QAbstractButton::clicked, this,
          [this] { start([this] { return shiftFlow(false); }); });
  shiftSync_ = addLabel(column, QStringLiteral("original-shift-sync"));

  // 3. Hand-over.
  handoverStatus_ = addLabel(column, QStringLiteral("original-handover-status"));
  archiveHandover_ = addLabel(column, QStringLiteral("original-cash-archive-handover-blocked"));
  handover_ = addButton(QStringLiteral("original-cloud-handover"), true, body_);
  handover_->setPosIcon(PosIcon::send);
  column->addWidget(handover_, 0, Qt::AlignLeft);
  connect(handover_, &QAbstractButton::clicked, this,
          [this] { start([this] { return handoverFlow(); }); });

  // 4. Authorised menu.
  column->addWidget(workspaceDivider(body_));
  menuTitle_ = addLabel(column, QStringLiteral("original-menu-title"), true);
  menuBox_ = new QWidget(body_);
  menuRow_ = new CashierFlowLayout(8, 8, menuBox_);
  column->addWidget(menuBox_);

  // 5. Selection.
  selectionBox_ = new QWidget(body_);
  auto* selection = new QVBoxLayout(selectionBox_);
  selection->setContentsMargins(0, 0, 0, 0);
  selection->setSpacing(6);
  selectionTitle_ = addLabel(selection, QStringLiteral("original-selection-title"), true);
  selectionList_ = new QWidget(selectionBox_);
  selectionRows_ = new QVBoxLayout(selectionList_);
  selectionRows_->setContentsMargins(0, 0, 0, 0);
  selectionRows_->setSpacing(4);
  selection->addWidget(selectionList_);
  createOrder_ =
      new CashierDialogButton(CashierDialogButton::Look::filled, QString(), selectionBox_);
  createOrder_->setObjectName(QStringLiteral("original-order-create"));
  selection->addWidget(createOrder_, 0, Qt::AlignLeft);
  // Creating an order asks nothing first, so the command starts directly instead of through
  // start() and a flow.
  connect(createOrder_, &QAbstractButton::clicked, this, [this] {
    if (controller_) cashierStartDetached(workspaceCommand(controller_->createOrder()));
  });
  column->addWidget(selectionBox_);

  // 6. Order list.
  orderList_ = new QWidget(body_);
  // One container for the counts, chips, paging and page notices, so that renderOrders() can hide
  // them together while there is no snapshot.
  auto* list = new QVBoxLayout(orderList_);
  list->setContentsMargins(0, 0, 0, 0);
  list->setSpacing(6);
  list->addWidget(workspaceDivider(orderList_));
  counts_ = addLabel(list, QStringLiteral("original-order-counts"), true);
  recordHint_ = addLabel(list, QStringLiteral("original-record-hint"));
  pageChanged_ = addLabel(list, QStringLiteral("original-page-changed"));
  pageFailure_ = addLabel(list, QStringLiteral("original-page-failure"));
  auto* chips = new QWidget(orderList_);
  auto* chipRow = new CashierFlowLayout(8, 8, chips);
  allChip_ = new CashierChip(QString(), false, chips);
  allChip_->setObjectName(QStringLiteral("original-orders-all"));
  unpaidChip_ = new CashierChip(QString(), false, chips);
  unpaidChip_->setObjectName(QStringLiteral("original-orders-unpaid"));
  deliveryChip_ = new CashierChip(QString(), false, chips);
  deliveryChip_->setObjectName(QStringLiteral("original-orders-cash-pending"));
  // The chips ask for (false, false), (true, false) and (false, true); none asks for both filters
  // at once. Each connection below copies this lambda, which holds only `this`, so it stays usable
  // after buildFrame() returns.
  const auto filter = [this](bool unpaidOnly, bool pendingDeliveryOnly) {
    if (!controller_) return;
    cashierStartDetached(
        workspaceCommand(controller_->filterOrderPages(unpaidOnly, pendingDeliveryOnly)));
  };
  connect(allChip_, &QAbstractButton::clicked, this, [filter] { filter(false, false); });
  connect(unpaidChip_, &QAbstractButton::clicked, this, [filter] { filter(true, false); });
  connect(deliveryChip_, &QAbstractButton::clicked, this, [filter] { filter(false, true); });
  chipRow->addWidget(allChip_);
  chipRow->addWidget(unpaidChip_);
  chipRow->addWidget(deliveryChip_);
  list->addWidget(chips);
  auto* paging = new QWidget(orderList_);
  auto* pagingRow = new QHBoxLayout(paging);
  pagingRow->setContentsMargins(0, 0, 0, 0);
  pagingRow->setSpacing(12);
  previous_ = addButton(QStringLiteral("original-orders-previous"), false, paging);
  pageNumber_ = posPlainLabel(QString(), "", paging);
  pageNumber_->setObjectName(QStringLiteral("original-order-page"));
  next_ = addButton(QStringLiteral("original-orders-next"), false, paging);
  pagingRow->addWidget(previous_);
  pagingRow->addWidget(pageNumber_);
  pagingRow->addWidget(next_);
  pagingRow->addStretch();
  connect(previous_, &QAbstractButton::clicked, this, [this] {
    if (controller_) cashierStartDetached(workspaceCommand(controller_->previousOrderPage()));
  });
  connect(next_, &QAbstractButton::clicked, this, [this] {
    if (controller_) cashierStartDetached(workspaceCommand(controller_->nextOrderPage()));
  });
  list->addWidget(paging);
  column->addWidget(orderList_);

  // 7. and 8.
  empty_ = addLabel(column, QStringLiteral("original-empty"));
  // The cards get a layout of their own, so that an index in it is a card's place on the page.
  // renderCards() depends on that when it puts cards in order.
  cardColumn_ = new QVBoxLayout;
  cardColumn_->setSpacing(10);
  column->addLayout(cardColumn_);
  // Takes up the height left over by the body's minimum height, so that a short content stays at
  // the top instead of spreading out.
  column->addStretch();
}

// Runs a flow detached and counts it in running_ until it ends. The count goes up before flow() is
// called because a QCoro task starts running at the call and may end without ever waiting. The
// lambdas passed in are not coroutines themselves: they only call a member coroutine, which keeps
// its own copies of the arguments, so they may be destroyed while the flow waits.
void OriginalBusinessWorkspace::start(std::function<QCoro::Task<>()> flow) {
  ++running_;
  cashierStartDetached(originalFlowCaught(flow(), QPointer<QObject>(this), [this] { --running_; }));
}

// One state reference and one Derived serve the whole pass. After dispose() the other sources can
// still signal until the dialog is deleted; the null test turns those calls into nothing.
void OriginalBusinessWorkspace::render() {
  if (!controller_) return;
  const OriginalBusinessState& s = controller_->state();
  const Derived d = derive();
  header()->titleLabel()->setText(text("title"));
  if (refresh_) {
    refresh_->setToolTip(text("refresh"));
    refresh_->setEnabled(d.idle);
  }
  header()->closeButton()->setToolTip(posT(language(), "common.close"));
  // Matches reject(), which refuses to close while busy.
  header()->closeButton()->setEnabled(!s.busy);
  progress_->setVisible(s.loading || s.busy || s.pageLoading);
  renderNotices(s, d);
  renderShift(s, d);
  renderHandover(s, d);
  renderMenu(s, d);
  renderSelection(s, d);
  renderOrders(s, d);
  renderCards(s, d);
}

void OriginalBusinessWorkspace::renderNotices(const OriginalBusinessState& s, const Derived& d) {
  // The scope label has no member and is looked up by its object name, so this name and the one in
  // buildFrame() must stay equal.
  body_->findChild<QLabel*>(QStringLiteral("original-scope"))->setText(text("scope"));
  archiveCheck_->setText(text("archive_check"));
  archiveCheck_->setVisible(s.cashArchiveHistoryFailed);
  const bool archives = !s.cashArchiveKeys.isEmpty();
  archiveTitle_->setText(text("archive_title"));
  archiveTitle_->setVisible(archives);
  archiveBox_->setVisible(archives);
  QStringList labels;
  for (const QString& key : s.cashArchiveKeys) {
    // A key that has no entry in the status map becomes an empty optional, which archiveLabelKey()
    // turns into the check label.
    const auto found = s.cashArchiveStatuses.constFind(key);
    const std::optional<QString> status =
        found == s.cashArchiveStatuses.constEnd() ? std::nullopt : std::optional(found->status());
    labels.append(key + QStringLiteral(" · ") + text(archiveLabelKey(status)));
  }
  // A label contains the key, the status text and, through text(), the language, so this one
  // comparison notices a change in any of them. If a key moves from pending to stored, its label
  // differs and the row is built again.
  if (labels != shownArchiveLabels_) {
    shownArchiveLabels_ = labels;
    for (CashierDialogButton* b : std::as_const(archiveButtons_)) cashierDiscardLater(b);
    // Emptied together with the discarded buttons, so the enabling loop below cannot reach one of
    // them.
    archiveButtons_.clear();
    for (int i = 0; i < s.cashArchiveKeys.size(); ++i) {
      const QString key = s.cashArchiveKeys.at(i);
      auto* b =
          addButton(QStringLiteral("original-cash-archive-source-") + key, false, archiveBox_);
      b->setPosIcon(PosIcon::receipt);
      // A refund's key and its archive status are read whole.
      b->setWrapsText(true);
      // `labels` was filled in the order of cashArchiveKeys, so index i means the same key in both
      // lists.
      b->setText(labels.at(i));
      connect(b, &QAbstractButton::clicked, this,
              [this, key] { start([this, key] { return archiveFlow(key); }); });
      archiveRow_->addWidget(b);
      archiveButtons_.insert(key, b);
    }
  }
  // Runs on every pass, also when the buttons were kept: idle, the page failure and the
  // controller's revision can change while the labels stay the same.
  for (auto it = archiveButtons_.cbegin(); it != archiveButtons_.cend(); ++it) {
    it.value()->setEnabled(d.idle && !s.pageFailure &&
                           controller_->isCashArchiveContextCurrent(it.key(), d.generation));
  }
  deliveryPending_->setText(text("delivery_pending"));
  deliveryPending_->setVisible(s.snapshot && s.snapshot->pendingCashDeliveries() > 0);
  if (s.failure) {
    // The fallback: a failure other than the two tested below is shown as one to review.
    const char* key = "review";
    if (*s.failure == OriginalBusinessFailure::unavailable) key = "unavailable";
    if (*s.failure == OriginalBusinessFailure::pendingOnline) key = "online_pending";
    failure_->setText(text(key));
  }
  failure_->setVisible(s.failure.has_value());
  context_->setText(text("context"));
  // Shown on the same fact that keeps the new-order button disabled, so the notice accompanies the
  // disabled button.
  context_->setVisible(!d.takeaway);
}

void OriginalBusinessWorkspace::renderShift(const OriginalBusinessState& s, const Derived& d) {
  const std::optional<POSBusinessShift> shift =
      s.snapshot ? s.snapshot->shift() : std::optional<POSBusinessShift>();
  // Three cases: an open shift shows its number and opening float, any other shift shows the
  // closed text with the counted cash, and no shift hides the line. `shiftOpen` implies that
  // `shift` holds a value.
  if (d.shiftOpen) {
    shiftLine_->setText(shift->shiftNo + QStringLiteral(" · ") +
                        workspaceMoney(shift->openingFloatMinor));
  } else if (shift) {
    // A shift without a counted amount shows as zero.
    shiftLine_->setText(text("closed") + QStringLiteral(" · ") +
                        workspaceMoney(shift->countedCashMinor.value_or(0)));
  }
  shiftLine_->setVisible(shift.has_value());
  closeShift_->setText(text("close_shift"));
  closeShift_->setVisible(d.shiftOpen);
  // Looks at the cash deliveries pending for the shift, while the hand-over button looks at
  // pendingCashDeliveries(), the count behind the delivery notice.
  closeShift_->setEnabled(!d.blocked && s.snapshot &&
                          s.snapshot->pendingShiftCashDeliveries() == 0);
  openShift_->setText(text("open"));
  openShift_->setVisible(!d.shiftOpen);
  openShift_->setEnabled(!d.blocked && s.catalog != nullptr);
  if (shift) shiftSync_->setText(text(s.snapshot->shiftSyncPending() ? "pending" : "synced"));
  shiftSync_->setVisible(shift.has_value());
}

void OriginalBusinessWorkspace::renderHandover(const OriginalBusinessState& s, const Derived& d) {
  // An empty status compares unequal to the text, so no status counts as not released. Any status
  // other than "released" is shown as pending.
  const bool released = s.handoverStatus == QStringLiteral("released");
  if (s.handoverStatus)
    handoverStatus_->setText(text(released ? "handover_released" : "handover_pending"));
  handoverStatus_->setVisible(s.handoverStatus.has_value());
  // Needs a shift that exists and is not open. With no shift at all this is false, so the
  // hand-over button stays hidden.
  const bool closed = s.snapshot && s.snapshot->shift() && !d.shiftOpen;
  bool archivePending = false;
  // One pending archive among all statuses is enough.
  for (const CashDeliveryArchiveStatus& status : s.cashArchiveStatuses)
    archivePending = archivePending || status.status() == QLatin1String("pending_archive");
  archiveHandover_->setText(text("archive_handover_pending"));
  archiveHandover_->setVisible(archivePending && closed);
  handover_->setText(text("handover"));
  handover_->setVisible(closed && !released);
  // Blocked does not disable it: an interrupted hand-over can be resumed.
  handover_->setEnabled(d.idle && !s.pageFailure && s.snapshot &&
                        s.snapshot->pendingCashDeliveries() == 0 && d.handoverAllowed);
}

void OriginalBusinessWorkspace::renderMenu(const OriginalBusinessState& s, const Derived& d) {
  menuTitle_->setText(text("menu"));
  // Catalogues are compared by pointer, so a newly loaded one rebuilds the buttons even if its
  // items are the same. The language is compared as well, so a switch of language also rebuilds
  // them.
  if (s.catalog != shownCatalog_ || language() != menuLanguage_) {
    shownCatalog_ = s.catalog;
    menuLanguage_ = language();
    for (const auto& [b, index] : menuButtons_) cashierDiscardLater(b);
    menuButtons_.clear();
    if (s.catalog) {
      for (int i = 0; i < s.catalog->items.size(); ++i) {
        const MenuItem& item = s.catalog->items.at(i);
        auto* b = addButton(QStringLiteral("original-menu-") + item.id, false, menuBox_);
        b->setText(item.name + QStringLiteral(" · ") + workspaceMoney(item.priceMinor));
        // The click keeps the catalogue together with the index, so the pair always means the item
        // on the button, even if the state has moved on to another catalogue. menuFlow() then
        // decides whether it still counts.
        const std::shared_ptr<const CashierCatalog> catalog = s.catalog;
        connect(b, &QAbstractButton::clicked, this,
                [this, catalog, i] { start([this, catalog, i] { return menuFlow(catalog, i); }); });
        menuRow_->addWidget(b);
        menuButtons_.emplace_back(b, i);
      }
    }
  }
  // menuButtons_ has entries only when they were built from a catalogue, so shownCatalog_ is not
  // null inside this loop. Sold-out items keep their button but cannot be pressed.
  for (const auto& [b, index] : menuButtons_)
    b->setEnabled(!d.blocked && !shownCatalog_->items.at(index).isSoldOut && d.shiftOpen);
}

void OriginalBusinessWorkspace::renderSelection(const OriginalBusinessState& s, const Derived& d) {
  selectionBox_->setVisible(!s.lines.isEmpty());
  selectionTitle_->setText(text("selection"));
  // Lines are compared by value, so a changed quantity also rebuilds the rows. The plus and minus
  // buttons rely on this, because each keeps the quantity it was built with.
  if (s.lines != shownLines_) {
    shownLines_ = s.lines;
    // The list points into the old rows, so it is emptied before they are discarded; the enabling
    // loop below would otherwise touch them.
    selectionButtons_.clear();
    // The pressed button may be in the old rows.
    cashierDiscardLater(selectionList_);
    selectionList_ = new QWidget(selectionBox_);
    selectionRows_ = new QVBoxLayout(selectionList_);
    selectionRows_->setContentsMargins(0, 0, 0, 0);
    selectionRows_->setSpacing(4);
    // Index 1 is the place right after the title, where buildFrame() put the first list, and keeps
    // the rows above the new-order button.
    qobject_cast<QVBoxLayout*>(selectionBox_->layout())->insertWidget(1, selectionList_);
    for (const TicketLine& l : s.lines) {
      auto* row = new QWidget(selectionList_);
      auto* cells = new QHBoxLayout(row);
      cells->setContentsMargins(0, 0, 0, 0);
      cells->setSpacing(8);
      QString name = l.name;
      const QString options = l.displaySpecText();
      if (!options.isEmpty()) name += u' ' + options;
      QLabel* label = posPlainLabel(name, "", row);
      label->setObjectName(QStringLiteral("original-line-") + l.id);
      label->setWordWrap(true);
      auto* minus = addButton(QStringLiteral("original-minus-") + l.id, false, row);
      minus->setText(QStringLiteral("−"));
      QLabel* quantity = posPlainLabel(QString::number(l.quantity), "", row);
      quantity->setObjectName(QStringLiteral("original-quantity-") + l.id);
      auto* plus = addButton(QStringLiteral("original-plus-") + l.id, false, row);
      plus->setText(QStringLiteral("+"));
      const QString id = l.id;
      const qint64 q = l.quantity;
      // Sends the new total, not a step: for a line of 3 the two buttons send 2 and 4. At 1 the
      // minus button sends 0 and leaves the meaning of that to the controller.
      connect(minus, &QAbstractButton::clicked, this, [this, id, q] {
        if (controller_) controller_->quantity(id, q - 1);
      });
      connect(plus, &QAbstractButton::clicked, this, [this, id, q] {
        if (controller_) controller_->quantity(id, q + 1);
      });
      cells->addWidget(label, 1);
      cells->addWidget(minus);
      cells->addWidget(quantity);
      cells->addWidget(plus);
      selectionRows_->addWidget(row);
      // The second value is what the enabling loop compares with 99. Minus is stored with 0, so
      // the limit never disables it, while plus carries the real quantity: at 98 it is still
      // enabled, at 99 it is not.
      selectionButtons_.emplace_back(minus, 0);
      selectionButtons_.emplace_back(plus, q);
    }
  }
  for (const auto& [b, q] : selectionButtons_) b->setEnabled(!d.blocked && q < 99);
  createOrder_->setText(text("new_order"));
  // Exactly 100 lines are still accepted, 101 are not. An empty selection needs no test here,
  // because the whole box is hidden then.
  createOrder_->setEnabled(!d.blocked && d.takeaway && d.shiftOpen && s.catalog != nullptr &&
                           s.lines.size() <= kWorkspaceSelectionLineLimit);
}

void OriginalBusinessWorkspace::renderOrders(const OriginalBusinessState& s, const Derived& d) {
  orderList_->setVisible(s.snapshot != nullptr);
  // Covers both a missing snapshot and a page without orders. The empty text sits outside
  // orderList_, so it can show while the list is hidden.
  const bool none = !s.snapshot || s.snapshot->views().isEmpty();
  empty_->setText(text("empty"));
  empty_->setVisible(none);
  // Everything below reads the page of the snapshot.
  if (!s.snapshot) return;
  const OriginalBusinessOrderPage& page = s.snapshot->page();
  counts_->setText(text("local_records") + u' ' + QString::number(page.totalCount) +
                   QStringLiteral(" · ") + text("unpaid") + u' ' +
                   QString::number(page.unpaidCount) + QStringLiteral(" · ") +
                   text("record_review") + u' ' + QString::number(page.reviewCount));
  recordHint_->setText(text("record_hint"));
  pageChanged_->setText(text("page_changed"));
  pageChanged_->setVisible(s.pageChanged);
  pageFailure_->setText(text("page_failure"));
  pageFailure_->setVisible(s.pageFailure);
  // The chips follow the cursor of the page in the snapshot rather than the last click, so they
  // describe the rows on screen.
  const bool hidePaid = page.cursor.hidePaid;
  const bool pending = page.cursor.pendingDeliveryOnly;
  allChip_->setText(text("all_records"));
  allChip_->setSelected(!hidePaid && !pending);
  unpaidChip_->setText(text("unpaid"));
  unpaidChip_->setSelected(hidePaid);
  deliveryChip_->setText(text("delivery_filter"));
  deliveryChip_->setSelected(pending);
  for (CashierChip* chip : {allChip_, unpaidChip_, deliveryChip_}) chip->setEnabled(d.idle);
  previous_->setText(text("previous_page"));
  previous_->setEnabled(d.idle && s.orderPageNumber > 1);
  pageNumber_->setText(text("page") + u' ' + QString::number(s.orderPageNumber));
  next_->setText(text("next_page"));
  // There is no page total to compare with: a next page is offered when the page carries a cursor
  // for it, while the previous button goes by the page number.
  next_->setEnabled(d.idle && page.nextCursor.has_value());
}

// Starts from the flags that follow from the state alone and overwrites those that also depend on
// derived facts.
OriginalOrderCardFlags OriginalBusinessWorkspace::cardFlags(const OriginalBusinessState& s,
                                                            const Derived& d) const {
  OriginalOrderCardFlags g = originalOrderCardStateFlags(s);
  g.blocked = d.blocked;
  // Reading the shift without a test is allowed here because shiftOpen implies a snapshot with a
  // shift. Without an open shift the value from the state flags stays.
  if (d.shiftOpen) g.activeShiftNo = s.snapshot->shift()->shiftNo;
  g.refundAllowed = d.refundAllowed;
  // The same selection rule as the new order: more lines than an order takes add nothing.
  g.canAddItems = s.canAddItems && s.lines.size() <= kWorkspaceSelectionLineLimit;
  return g;
}

void OriginalBusinessWorkspace::renderCards(const OriginalBusinessState& s, const Derived& d) {
  const OriginalOrderCardFlags flags = cardFlags(s, d);
  // The snapshot is compared by pointer. The revision counts too, because each card is given the
  // generation it belongs to; a card kept with an old one would act on a revision that has passed.
  if (s.snapshot == shownSnapshot_ && d.generation == shownGeneration_ &&
      language() == cardLanguage_) {
    // Only the flags moved: the same cards, shown and enabled anew.
    ++flagUpdates_;
    for (OriginalOrderCard* card : std::as_const(cards_)) card->setFlags(flags);
    return;
  }
  ++cardRebuilds_;
  shownSnapshot_ = s.snapshot;
  shownGeneration_ = d.generation;
  cardLanguage_ = language();
  const QList<OriginalBusinessOrderView> views =
      s.snapshot ? s.snapshot->views() : QList<OriginalBusinessOrderView>();
  QMap<QString, OriginalOrderCard*> kept;
  QStringList order;
  for (const OriginalBusinessOrderView& view : views) {
    OriginalOrderCardInputs inputs{.view = view,
                                   .language = language(),
                                   .controller = controller_,
                                   .generation = d.generation,
                                   .flags = flags,
                                   .openers = openers_,
                                   .session = environment_.sessionController,
                                   .snackBars = snackBars_};
    // take() removes the card from cards_, so whatever is left after the loop has gone from the
    // page. If A and B are shown and the new page has B and C, B is taken and updated, C is
    // created, and A remains and is discarded. `kept` then holds B and C.
    OriginalOrderCard* card = cards_.take(view.orderNo());
    if (card) {
      card->update(std::move(inputs));
    } else {
      card = new OriginalOrderCard(std::move(inputs), body_);
    }
    kept.insert(view.orderNo(), card);
    order.append(view.orderNo());
  }
  for (OriginalOrderCard* gone : std::as_const(cards_)) cashierDiscardLater(gone);
  cards_ = kept;
  cardOrder_ = order;
  // Walks from the front, so the places before i are already right. If the column holds A, B, C
  // and the order is C, A, B, C moves to index 0 and the other two then match without being moved.
  // A new card has index -1 and is always inserted.
  for (int i = 0; i < order.size(); ++i) {
    OriginalOrderCard* card = cards_.value(order.at(i));
    if (cardColumn_->indexOf(card) == i) continue;
    cardColumn_->removeWidget(card);
    cardColumn_->insertWidget(i, card);
  }
}

// Asks for the amount, then opens or closes the shift. The revision is noted before the question,
// so an amount entered for an earlier state is not applied to a later one.
QCoro::Task<> OriginalBusinessWorkspace::shiftFlow(bool closing) {
  // The dialog or its controller can be destroyed while the question is open. After the wait only
  // locals and these guarded pointers are used, not members.
  const QPointer<OriginalBusinessWorkspace> self(this);
  const QPointer<OriginalBusinessController> c = controller_;
  if (!c) co_return;
  const qint64 generation = c->revision();
  auto asking = showOriginalShiftAmount(this, closing, language());
  const std::optional<qint64> amount = co_await asking;
  // Ends without a command if the dialog is gone, the question was cancelled, the controller is
  // gone or its revision has moved on. `self` and `c` are separate tests because dispose() deletes
  // the controller before the dialog.
  if (!self || !amount || !c || !c->isRevisionCurrent(generation)) co_return;
  QCoro::Task<bool> running = closing ? c->closeShift(*amount) : c->openShift(*amount);
  co_await running;
}

// Follows the pattern of shiftFlow(), with a yes-or-no question in place of an amount. All texts
// are fetched before the wait, while the members can still be used.
QCoro::Task<> OriginalBusinessWorkspace::handoverFlow() {
  const QPointer<OriginalBusinessWorkspace> self(this);
  const QPointer<OriginalBusinessController> c = controller_;
  if (!c) co_return;
  const qint64 generation = c->revision();
  PosConfirmDialogOptions options;
  options.title = text("handover");
  options.message = text("handover_question");
  options.cancelLabel = posT(language(), "common.cancel");
  options.confirmLabel = posT(language(), "common.confirm");
  options.objectName = QStringLiteral("original-cloud-handover");
  auto asking = showPosConfirmDialog(this, std::move(options));
  const bool yes = co_await asking;
  if (!self || !yes || !c || !c->isRevisionCurrent(generation)) co_return;
  auto handing = c->handOverToCloud();
  co_await handing;
}

// Holds its own share of the catalogue, so the item stays alive while its dialog is open even if
// the state drops that catalogue meanwhile.
QCoro::Task<> OriginalBusinessWorkspace::menuFlow(std::shared_ptr<const CashierCatalog> catalog,
                                                  int index) {
  const QPointer<OriginalBusinessWorkspace> self(this);
  const QPointer<OriginalBusinessController> c = controller_;
  // The index is checked before the item is read with at().
  if (!c || !catalog || index >= catalog->items.size()) co_return;
  const qint64 generation = c->revision();
  auto asking =
      showItemSpecDialog(this, catalog->items.at(index), QStringLiteral("EUR"), language());
  const std::optional<ItemConfiguration> configuration = co_await asking;
  if (!self || !configuration || !c || !c->isRevisionCurrent(generation)) co_return;
  // Only the shown catalogue's own item objects make a selection line.
  if (c->state().catalog != catalog) co_return;
  c->add(catalog->items.at(index), *configuration);
}

// The key is taken by value because the button that supplied it may be discarded by a render while
// the archive dialog is open.
QCoro::Task<> OriginalBusinessWorkspace::archiveFlow(QString key) {
  const QPointer<OriginalBusinessController> c = controller_;
  if (!c) co_return;
  const qint64 generation = c->revision();
  // The button was enabled by the last render; this tests again at the moment of the click. The
  // same generation goes on to the archive dialog.
  if (!c->isCashArchiveContextCurrent(key, generation)) co_return;
  auto showing = showOriginalCashArchiveDialog(
      this, c.data(), environment_.sessionController.data(), language(), key, generation);
  // Nothing is read after this wait, so no guard for the dialog is needed as in the other flows.
  co_await showing;
}

// Opens the workspace over the top-level window of `context`, or without a parent when that is
// null, and returns without waiting for it to finish.
OriginalBusinessWorkspace* openOriginalBusinessWorkspace(
    QWidget* context, OriginalBusinessWorkspaceEnvironment environment) {
  auto* workspace =
      new OriginalBusinessWorkspace(context ? context->window() : nullptr, std::move(environment));
  // A press outside the card does not close the workspace.
  workspace->setDismissOnBarrierTap(false);
  // The dialog deletes itself once it is closed, so a caller that keeps the returned pointer
  // should hold it in a QPointer.
  workspace->setAttribute(Qt::WA_DeleteOnClose);
  workspace->open();
  return workspace;
}

}  // namespace pos

#include "moc_original_business_workspace.cpp"
