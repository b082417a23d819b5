/*
 * Shows the menu pane as one of four stacked pages (spinner, error, empty notice, or category
 * chips over an item grid) and turns taps on the item cards into calls on the cashier controller.
 * The pages are built once; each render picks one from the given state and, for the menu page,
 * refills the chips and the grid. Render also keeps the controller's state object, which a later
 * tap may use for its decisions while the catalogue is not ready. The tap handlers are static
 * coroutines that can wait on dialogs, so they hold guarded pointers and check them again after
 * waiting, before touching the area or the controller.
 */
#include "apps/pos/features/cashier/presentation/menu_area.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/cashier_catalog_refresh_state.h"
#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_order_context_state.h"
#include "apps/pos/features/cashier/presentation/cashier_chip.h"
#include "apps/pos/features/cashier/presentation/cashier_dialogs.h"
#include "apps/pos/features/cashier/presentation/menu_item_grid.h"
#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {
namespace {

// Equal stretches above and below keep the child in the vertical middle at its own size. The
// layout makes the page the child's parent, so deleting the page deletes both; the page itself has
// no parent until it is added to the stack.
QWidget* centred(QWidget* child) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  layout->addWidget(child, 0, Qt::AlignHCenter);
  layout->addStretch(1);
  return page;
}

PosDateTimePreferences dateTimeOf(const PosSessionState& session) {
  return {session.timezone, session.effectiveDateFormat, session.effectiveTimeFormat};
}

}  // namespace

// The context is held by reference, not copied, so the caller must keep it alive as long as this
// widget. Texts that depend on the language stay unset here, because the language first arrives
// with render.
MenuArea::MenuArea(const CashierWorkspaceContext& context, QWidget* parent)
    : QWidget(parent), context_(context), pages_(new QStackedLayout(this)) {
  setObjectName("cashier-menu-area");
  loading_ = centred(new PosProgressIndicator);
  pages_->addWidget(loading_);

  auto* errorBox = new QWidget;
  auto* errorLayout = new QVBoxLayout(errorBox);
  errorText_ = new QLabel;
  errorText_->setObjectName("cashier-menu-error");
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setWordWrap(true);
  errorText_->setMinimumWidth(1);  // wraps to what the pane gives
  errorText_->setAlignment(Qt::AlignCenter);
  errorText_->setStyleSheet(QStringLiteral("color: #D92D20;"));
  errorText_->setFont(posFont(15, QFont::DemiBold));
  reload_ = new PosButton(PosButton::Look::filled, QString());
  reload_->setObjectName("cashier-menu-reload");
  reload_->setPosIcon(PosIcon::refresh);
  errorLayout->addStretch(1);
  errorLayout->addWidget(errorText_);
  errorLayout->addWidget(reload_, 0, Qt::AlignHCenter);
  errorLayout->addStretch(1);
  error_ = errorBox;
  pages_->addWidget(error_);
  // The click handler captures its own guarded pointer, so a click after the controller has been
  // destroyed does nothing.
  QPointer<CashierController> cashier = context_.cashier;
  connect(reload_, &QAbstractButton::clicked, this, [cashier] {
    if (cashier) cashier->catalogRefresh().loadCatalog(false);
  });

  empty_ = new QLabel;
  empty_->setObjectName("cashier-menu-empty");
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setMinimumWidth(1);
  empty_->setFont(posFont(15, QFont::Medium));
  pages_->addWidget(empty_);

  menu_ = new QWidget;
  auto* menuLayout = new QVBoxLayout(menu_);
  menuLayout->setContentsMargins(0, 0, 0, 0);
  menuLayout->setSpacing(0);
  categories_ = new CashierChipBar("cashier-menu-categories");
  grid_ = new MenuItemGridView;
  menuLayout->addWidget(categories_);
  menuLayout->addWidget(grid_, 1);
  pages_->addWidget(menu_);

  // The row is turned into an item at the moment of the tap, and the handlers take that item by
  // value. Refilling the grid while a dialog is open therefore can't change which item the tap is
  // about.
  QPointer<MenuArea> self(this);
  connect(grid_->cardDelegate(), &MenuItemDelegate::addRequested, this, [self](int row) {
    if (self) handleMenuItemTap(self, self->grid_->menuModel()->item(row));
  });
  connect(grid_->cardDelegate(), &MenuItemDelegate::restoreRequested, this, [self](int row) {
    if (self) restoreItem(self, self->grid_->menuModel()->item(row));
  });
}

// The order of the checks matters: an error replaces the menu even when categories are still held,
// while loading does so only when there are none. The early returns leave the grid and the cached
// item list as they were.
void MenuArea::render(const CashierState& state) {
  // Sharing ownership keeps this state readable after the controller has moved on to another one.
  if (context_.cashier) drawnFrom_ = context_.cashier->stateObject();
  lang_ = state.langCode;
  // A reload for another context (a table elsewhere, take-away, after a submission) keeps
  // the catalogue on screen; only a screen with nothing to show waits on the spinner.
  if (state.catalogStatus == CatalogStatus::loading && state.categories.isEmpty()) {
    pages_->setCurrentWidget(loading_);
    return;
  }
  if (state.catalogStatus == CatalogStatus::error) {
    errorText_->setText(state.catalogError.isEmpty() ? posT(lang_, "cashier.menu_load_failed")
                                                     : state.catalogError);
    reload_->setText(posT(lang_, "cashier.reload_menu"));
    pages_->setCurrentWidget(error_);
    return;
  }
  if (state.categories.isEmpty()) {
    empty_->setText(posT(lang_, "cashier.no_menu"));
    pages_->setCurrentWidget(empty_);
    return;
  }
  QStringList labels;
  // Stays -1 when no category has the selected id.
  int selected = -1;
  for (int i = 0; i < state.categories.size(); ++i) {
    labels << state.categories[i].name;
    if (state.categories[i].id == state.selectedCategoryId) selected = i;
  }
  QPointer<CashierController> cashier = context_.cashier;
  // The ids are captured in the order the chips are drawn, so an index means the category that was
  // on screen even if the controller's list has changed since. With ids a, b, c, index 1 selects
  // b; an index outside 0 to 2 is ignored.
  QStringList keys;
  for (const MenuCategory& category : state.categories) keys << category.id;
  categories_->setChips(labels, selected, [cashier, keys](int index) {
    if (cashier && index >= 0 && index < keys.size()) cashier->selectCategory(keys[index]);
  });
  // Without a session the permissions stay empty.
  MenuGridFacts facts;
  facts.quantities = menuItemTicketQuantities(state.lines);
  facts.langCode = state.langCode;
  facts.currency = state.currency;
  facts.orderLoaded = state.appendOrderId > 0;
  facts.submitting = state.submitting;
  if (context_.session) {
    facts.permissions = context_.session->state().permissions;
    facts.dateTime = dateTimeOf(context_.session->state());
  }
  // Works on the local copy of the permissions: with no restore callback the grid is not told of
  // this one, and the session keeps it.
  if (!context_.restoreMenuItem) facts.permissions.removeAll(QStringLiteral("order.void_item"));
  grid_->cardDelegate()->setAnimated(cashierAnimationsEnabled(context_));
  // Shared item data is the same menu: a tap that changes the ticket filters nothing again.
  if (!visible_.known || state.items.constData() != visible_.from.constData() ||
      state.items.size() != visible_.from.size() || state.menuSearchQuery != visible_.query ||
      state.selectedCategoryId != visible_.category) {
    // Keeping the source list holds a reference to its shared buffer, so that address can't be
    // reused by another list, and a change made elsewhere detaches into a new buffer. This is what
    // lets the pointer comparison above stand in for comparing the items.
    visible_ = {true, state.items, state.menuSearchQuery, state.selectedCategoryId,
                state.visibleItems()};
  }
  // Runs even when the cached list is reused, because quantities, permissions and the submitting
  // flag may differ. The facts are moved from here and must not be read afterwards.
  grid_->menuModel()->setItems(visible_.items, std::move(facts));
  pages_->setCurrentWidget(menu_);
}

// Runs as a chain of gates: submission, loaded order, channel, table, configuration, then the add.
// Leaving at any gate adds nothing. The parameters are by value so that the coroutine frame owns
// them across each wait.
QCoro::Task<> MenuArea::handleMenuItemTap(QPointer<MenuArea> area, MenuItem item) {
  try {
    if (!area || !area->context_.cashier) co_return;
    const CashierWorkspaceContext& context = area->context_;
    QPointer<CashierController> cashier = context.cashier;
    const std::shared_ptr<const CashierState> fresh = cashier->stateObject();
    // Tested on the live state, since the drawn one may predate the submission.
    if (fresh->submitting) co_return;
    // With a ready catalogue the live state decides; during a reload or after an error the drawn
    // state does, if there is one. The shared pointer also keeps the reference below valid while
    // dialogs are open.
    const std::shared_ptr<const CashierState> decideOn =
        fresh->catalogStatus == CatalogStatus::ready || !area->drawnFrom_ ? fresh
                                                                          : area->drawnFrom_;
    const CashierState& state = *decideOn;
    const QString lang = state.langCode;
    const bool demo = context.session && context.session->state().phase == PosSessionPhase::demo;
    const QStringList permissions =
        context.session ? context.session->state().permissions : QStringList();

    // A loaded order outside append mode: a notice, nothing added.
    if (state.appendOrderId > 0 && !state.appendModeActive) {
      // Starting a new ticket for the same table needs an open channel for the order type as well
      // as permission; the other continuations skip the channel test. A closed channel with
      // newSameTable therefore ends in the permission message, without an action.
      const OrderContinuation continuation = state.orderContinuation();
      const bool mayContinue = (continuation != OrderContinuation::newSameTable ||
                                context.channelEnabled(state.orderType)) &&
                               canContinueOrder(continuation, permissions, demo);
      const char* key =
          mayContinue
              ? (continuation == OrderContinuation::newSameTable ? "ticket.new_same_table_confirm"
                                                                 : "ticket.enter_append_hint")
              : (continuation == OrderContinuation::blocked ? "ticket.append_context_unavailable"
                                                            : "ticket.append_permission_required");
      cashierHideSnackBar(context, area);
      PosSnackBarMessage message = PosSnackBarMessage::plain(posT(lang, key));
      if (mayContinue) {
        // The notice that carries an action stays up for a day, so it does not run out while the
        // cashier decides; the plain one keeps its default duration.
        message.duration = std::chrono::hours(24);
        message.actionLabel =
            posT(lang, continuation == OrderContinuation::newSameTable ? "ticket.new_same_table"
                                                                       : "ticket.start_append");
        // Only the id is captured, so the action can later tell whether the same order is still
        // loaded.
        const qint64 orderId = state.appendOrderId;
        message.action = [area, orderId] { continueFromNotice(area, orderId); };
      }
      cashierShowSnackBar(context, area, std::move(message));
      co_return;
    }

    // The channel of the ticket's order type must be open, unless appending to an order.
    const bool appending = state.appendOrderId > 0 && state.appendModeActive;
    if (!appending) {
      const POSFeatureState channel = context.channel(state.orderType);
      if (channel != POSFeatureState::enabled) {
        cashierShowSnackBar(
            context, area, PosSnackBarMessage::plain(posChannelAvailabilityMessage(lang, channel)));
        co_return;
      }
    }

    // Stays empty when no table is needed. An empty optional equals neither choice below, so the
    // item then goes straight to the ticket.
    std::optional<OrderContextResolution> resolution;
    if (state.needsTable()) {
      if (!context.dialogs) co_return;
      resolution = co_await context.dialogs->resolveOrderContext(
          area, context.channelEnabled(QStringLiteral("dine_in")),
          context.channelEnabled(QStringLiteral("takeaway")), lang);
      if (!resolution || !area) co_return;
    }

    ItemConfiguration configuration;
    if (item.hasConfiguration()) {
      if (!context.itemSpecDialog) co_return;
      // An empty result ends the tap with nothing added; an item without configuration skips this
      // and uses the default one.
      std::optional<ItemConfiguration> chosen =
          co_await context.itemSpecDialog(area, item, state.currency, lang);
      if (!chosen || !area) co_return;
      configuration = std::move(*chosen);
    }

    // The dialogs may have been open for a while, so the controller and its submitting flag are
    // read again, live rather than from the state decided on.
    if (!cashier || cashier->state().submitting) co_return;
    if (resolution == OrderContextResolution::selectTable) {
      // The item is not added here: it is handed over with its configuration to the table
      // selection.
      cashier->orderContext().beginTableSelectionForNewTicket(item, configuration);
    } else if (resolution == OrderContextResolution::takeaway) {
      co_await cashier->orderContext().addItemAsTakeaway(item, configuration);
    } else {
      cashier->addConfiguredItem(item, configuration);
    }
  } catch (...) {
    // The engine reports its refusals in the state; nothing may leave the tap.
  }
}

QCoro::Task<> MenuArea::continueFromNotice(QPointer<MenuArea> area, qint64 orderId) {
  try {
    if (!area || !area->context_.cashier || !area->context_.dialogs) co_return;
    // If the notice was raised for order 41 and order 42 is loaded by the time it is pressed,
    // nothing happens.
    if (area->context_.cashier->state().appendOrderId != orderId) co_return;
    const bool continued = co_await area->context_.dialogs->continueCurrentTicket(area);
    if (continued || !area || !area->context_.cashier) co_return;
    // Read after the wait, so it is the controller's current error; when it is empty no message is
    // shown.
    const QString error = area->context_.cashier->state().submitError;
    if (!error.isEmpty())
      cashierShowSnackBar(area->context_, area, PosSnackBarMessage::plain(error));
  } catch (...) {
    // The continuation reports its refusals in the state.
  }
}

// Asks for confirmation before calling the restore callback. The callback and the dialogs are both
// optional in the context, and without either nothing is asked or restored.
QCoro::Task<> MenuArea::restoreItem(QPointer<MenuArea> area, MenuItem item) {
  try {
    if (!area || !area->context_.cashier || !area->context_.restoreMenuItem) co_return;
    const CashierWorkspaceContext& context = area->context_;
    const QString lang = context.cashier->state().langCode;
    if (!context.dialogs) co_return;
    CashierConfirmRequest request;
    request.title = posT(lang, "ticket.restore_sale_title");
    request.message = posT(lang, "ticket.restore_sale_confirm", {PosTextArg("item", item.name)});
    request.cancelLabel = posT(lang, "common.cancel");
    request.confirmLabel = posT(lang, "ticket.restore_sale");
    request.icon = QStringLiteral("refresh");
    request.confirmIcon = QStringLiteral("refresh");
    const bool yes = co_await context.dialogs->confirm(area, request);
    // A submission may have begun while the question was open, so a yes counts only if none is
    // running now.
    if (!yes || !area || !area->context_.cashier || area->context_.cashier->state().submitting)
      co_return;
    co_await area->context_.restoreMenuItem(item);
  } catch (...) {
    // The engine reports failures in `submitError`.
  }
}

}  // namespace pos

#include "moc_menu_area.cpp"
