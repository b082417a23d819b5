/*
 * Builds the open orders dialog, loads its list and sends each button press on its way. The fixed
 * widgets are made once; render() refills the toolbar and the cards from the loading flag, the
 * error, the rows, the busy ids and the filter, so a change to any of these needs a render() or
 * setError() after it. Work that waits runs in detached coroutines that hold a QPointer and ask
 * isOpen before they touch the dialog again. A generation number lets only the latest load write
 * its result, and busy ids also hold back an ordinary close.
 */
#include "apps/pos/features/cashier/presentation/dialogs/open_orders_dialog.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/application/cashier_controller.h"
#include "apps/pos/features/cashier/application/cashier_member_and_bill_state.h"
#include "apps/pos/features/cashier/presentation/cashier_text.h"
#include "apps/pos/features/cashier/presentation/cashier_workspace_context.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/orders/data/orders_repository.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/i18n/pos_api_error_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_dialog_panel.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"
#include "apps/pos/shared/printing/presentation/order_confirmation_print_status.h"
#include "apps/pos/shared/theme/cashier_skin_theme.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

namespace {

constexpr QRgb kPaidGreen = 0xFF15803D;
constexpr QRgb kOtherAmber = 0xFFB45309;
constexpr QRgb kGrey = 0xFF64748B;
constexpr QRgb kDarkRed = 0xFFB42318;
constexpr int kToolbarWideWidth = 520;

// Children in lines of `spacing`, each line at the start or the end; when `pushLastToEnd` is
// set and everything fits on one line, the last child goes to the line's end.
class WrapRow : public QWidget {
 public:
  // `pushLastToEndFrom` is a width: the last child is pushed from that row width on, and 0 turns
  // this off. The toolbar passes 520, the card rows 0.
  WrapRow(bool endAligned, int pushLastToEndFrom, int spacing)
      : endAligned_(endAligned), pushLastToEndFrom_(pushLastToEndFrom), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Takes the child over. A child added to a parent that is already visible stays hidden until it
  // is shown, hence show().
  void add(QWidget* child) {
    child->setParent(this);
    child->show();
    children_.append(child);
    updateGeometry();
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return place(width, false); }
  QSize sizeHint() const override {
    int width = 0;
    // Children of 100 and 60 with a spacing of 8 add up to 176; the last spacing comes off below,
    // which gives 168.
    for (QWidget* child : children_) width += child->sizeHint().width() + spacing_;
    return {std::max(0, width - spacing_), place(std::max(1, width), false)};
  }
  // One line high: the height at a width comes from heightForWidth. A minimum of every child
  // on its own line made the scroll area round the dialog keep that height and scroll.
  QSize minimumSizeHint() const override {
    int widest = 0, tallest = 0;
    for (QWidget* child : children_) {
      widest = std::max(widest, child->sizeHint().width());
      tallest = std::max(tallest, child->sizeHint().height());
    }
    // The cap of 120 keeps one long child from dictating the dialog's width; place() narrows such
    // a child to the row.
    return {std::min(widest, 120), tallest};
  }

 protected:
  void resizeEvent(QResizeEvent*) override { place(width(), true); }

 private:
  // Measures and, with `apply`, also positions, in a single routine so that the height promised by
  // heightForWidth is the height really used. Lines are filled first and then placed one by one.
  // With a width of 200, a spacing of 8 and children of 90, 90 and 50, the first two take 188; the
  // third would need 246 and starts a second line.
  int place(int width, bool apply) const {
    // Starts with one empty line, so last() is valid from the first child on, and a row without
    // children comes out 0 high.
    QList<QList<QWidget*>> lines{{}};
    int used = 0;
    for (QWidget* child : children_) {
      // A child wider than the row is cut to the row's width.
      const int w = std::min(width, child->sizeHint().width());
      // The first child of a line is taken without asking for room; otherwise a full-width child
      // would leave an empty line before it.
      if (!lines.last().isEmpty() && used + spacing_ + w > width) {
        lines.append(QList<QWidget*>());
        used = 0;
      }
      used += (lines.last().isEmpty() ? 0 : spacing_) + w;
      lines.last().append(child);
    }
    // Pushed only if nothing wrapped, since the last child would otherwise stand apart on a lower
    // line.
    const bool push = pushLastToEndFrom_ > 0 && width >= pushLastToEndFrom_ && lines.size() == 1;
    int y = 0;
    for (const QList<QWidget*>& line : lines) {
      if (line.isEmpty()) continue;
      int lineWidth = 0, lineHeight = 0;
      for (QWidget* child : line) {
        lineWidth += std::min(width, child->sizeHint().width());
        lineHeight = std::max(lineHeight, child->sizeHint().height());
      }
      lineWidth += spacing_ * (int(line.size()) - 1);
      // A line of 180 in a width of 300 starts at 120 when aligned to the end.
      int x = endAligned_ ? std::max(0, width - lineWidth) : 0;
      for (qsizetype i = 0; i < line.size(); ++i) {
        QWidget* child = line[i];
        const int w = std::min(width, child->sizeHint().width());
        const int h = child->sizeHint().height();
        int left = x;
        if (push && i == line.size() - 1) left = width - w;
        // Centred in the line: a child 24 high in a line of 40 sits 8 below its top.
        if (apply) child->setGeometry(left, y + (lineHeight - h) / 2, w, h);
        x += w + spacing_;
      }
      y += lineHeight + spacing_;
    }
    // Each line added a spacing after itself; the last one is taken back, and max covers the row
    // without lines.
    return std::max(0, y - spacing_);
  }

  bool endAligned_;
  int pushLastToEndFrom_;
  int spacing_;
  QList<QWidget*> children_;
};

class OrderCard : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this),
                       QPen(QColor::fromRgba(CashierSkinTheme::of(this).border), 1), Qt::white, 12);
  }
};

// A small label in `colour` on a faint tint of the same colour, alpha 26 of 255. For kPaidGreen
// the text is #15803d and the background rgba(21,128,61,26). The text can come from the record as
// it is, so it is set as plain text and never read as markup.
QLabel* tag(const QString& text, QRgb colour, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setFont(posFont(11, QFont::ExtraBold));
  const QColor c = QColor::fromRgba(colour);
  label->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2,%3,%4,26); border-radius: "
                                      "6px; padding: 2px 6px;")
                           .arg(c.name())
                           .arg(c.red())
                           .arg(c.green())
                           .arg(c.blue()));
  return label;
}

// Amber is the answer for all the rest, unknown statuses included, so that only paid and refunded
// look settled.
QRgb paymentTagColour(const QString& paymentStatus) {
  if (paymentStatus == QLatin1String("paid")) return kPaidGreen;
  if (paymentStatus == QLatin1String("refunded")) return kGrey;
  return kOtherAmber;
}

// The payment status sent with the list request; `all` gives an empty string.
QString filterKey(OpenOrdersDialog::Filter filter) {
  switch (filter) {
    case OpenOrdersDialog::Filter::unpaid:
      return QStringLiteral("unpaid");
    case OpenOrdersDialog::Filter::paid:
      return QStringLiteral("paid");
    case OpenOrdersDialog::Filter::all:
      break;
  }
  return QString();
}

QString notConnectedText(const QString& lang) {
  return cashierText(lang, u"This terminal is not connected. Check network or log in first.",
                     u"Este terminal no está conectado. Revisa la red o inicia sesión primero.",
                     u"此终端未连接。请先检查网络或登录。");
}

// Used when the answer came but its items are no list; the text promises that the rows are
// unchanged, so the caller must leave them alone.
QString unreadableListText(const QString& lang) {
  return cashierText(lang,
                     u"The order list could not be read. The list shown has not changed. Refresh "
                     u"and try again.",
                     u"No se pudo leer la lista de pedidos. La lista mostrada no ha cambiado. "
                     u"Actualiza e inténtalo de nuevo.",
                     u"无法读取订单列表，当前列表未更改。请刷新后重试。");
}

}  // namespace

// Carries the widgets past the base class constructor, which needs the finished body before any
// member of the dialog exists.
struct OpenOrdersDialog::Parts {
  QWidget* body;
  QWidget* toolbar;
  QLabel* errorLine;
  PosProgressIndicator* progress;
  QLabel* empty;
  QWidget* list;
  QVBoxLayout* listLayout;
};

namespace {

// The caller owns the returned struct. The widgets in it hang on `body`, which goes to the base
// class.
OpenOrdersDialog::Parts* buildParts(const QString& lang) {
  auto* parts = new OpenOrdersDialog::Parts;
  parts->body = new QWidget;
  auto* column = new QVBoxLayout(parts->body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  parts->toolbar = new QWidget;
  parts->toolbar->setObjectName("open-orders-toolbar");
  auto* toolbarLayout = new QVBoxLayout(parts->toolbar);
  toolbarLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(parts->toolbar);
  parts->errorLine = new QLabel;
  parts->errorLine->setObjectName("open-orders-error");
  parts->errorLine->setTextFormat(Qt::PlainText);
  parts->errorLine->setWordWrap(true);
  // A wrapping label otherwise asks for the width of its longest word, and one long word in an
  // error could widen the card.
  parts->errorLine->setMinimumWidth(1);
  parts->errorLine->setFont(posFont(14, QFont::Bold));
  parts->errorLine->setStyleSheet(QStringLiteral("color: #B42318;"));
  parts->errorLine->hide();
  column->addWidget(parts->errorLine);
  parts->progress = new PosProgressIndicator;
  parts->progress->setObjectName("open-orders-loading");
  column->addWidget(parts->progress, 0, Qt::AlignHCenter);
  parts->empty = new QLabel(
      cashierText(lang, u"No matching tickets", u"No hay tickets", u"没有符合条件的单据"));
  parts->empty->setObjectName("open-orders-empty");
  parts->empty->setTextFormat(Qt::PlainText);
  parts->empty->setAlignment(Qt::AlignCenter);
  parts->empty->setFont(posFont(15, QFont::Medium));
  parts->empty->setStyleSheet(QStringLiteral("color: #64748B; padding: 24px;"));
  column->addWidget(parts->empty);
  parts->list = new QWidget;
  parts->list->setObjectName("open-orders-list");
  parts->listLayout = new QVBoxLayout(parts->list);
  parts->listLayout->setContentsMargins(0, 0, 0, 0);
  parts->listLayout->setSpacing(8);
  column->addWidget(parts->list);
  // Takes up spare height, so that a short list stays at the top with cards of their own height.
  column->addStretch(1);
  return parts;
}

// A session id under 1 means no table: the dialog is then a search over orders, and the table
// label is not used.
QString dialogTitle(const QString& lang, qint64 tableSessionId, const QString& tableLabel) {
  if (tableSessionId < 1) return cashierText(lang, u"Order search", u"Buscar pedidos", u"订单查询");
  return cashierText(lang, u"Table tickets ", u"Tickets de mesa ", u"桌台单据 ") + tableLabel;
}

// Falls back to English without a cashier or a language. The dialog asks once, on construction,
// and keeps the answer.
QString cashierLanguage(const OpenOrdersDialogServices& services) {
  const QString lang = services.cashier ? services.cashier->state().langCode : QString();
  return lang.isEmpty() ? QStringLiteral("en") : lang;
}

}  // namespace

// Builds the parts before the real constructor runs. `services` is copied, not moved, because
// buildParts reads it in the same argument list and the order in which arguments are evaluated is
// not fixed.
OpenOrdersDialog::OpenOrdersDialog(QWidget* parent, OpenOrdersDialogServices services,
                                   qint64 tableSessionId, QString tableLabel,
                                   std::function<void()> onAppendStarted)
    : OpenOrdersDialog(parent, services, tableSessionId, tableLabel, std::move(onAppendStarted),
                       buildParts(cashierLanguage(services))) {}

// The base class reads `services` before it is moved into services_; language_ has to read
// services_ instead, and so relies on services_ being declared before it. With a table the dialog
// starts on all orders, without one on the unpaid ones.
OpenOrdersDialog::OpenOrdersDialog(QWidget* parent, OpenOrdersDialogServices services,
                                   qint64 tableSessionId, QString tableLabel,
                                   std::function<void()> onAppendStarted, Parts* parts)
    : PosStyledDialog(
          parent, PosIcon::receipt,
          dialogTitle(cashierLanguage(services), tableSessionId, tableLabel), parts->body, {},
          {.subtitle =
               cashierText(cashierLanguage(services), u"Open bills / refunds, including QR orders",
                           u"Cuentas abiertas / reembolsos, incluidos pedidos QR",
                           u"未结账单 / 退款，含扫码订单"),
           .maxWidth = 760}),
      services_(std::move(services)),
      tableSessionId_(tableSessionId),
      onAppendStarted_(std::move(onAppendStarted)),
      language_(cashierLanguage(services_)),
      filter_(tableSessionId > 0 ? Filter::all : Filter::unpaid),
      toolbar_(parts->toolbar),
      errorLine_(parts->errorLine),
      progress_(parts->progress),
      empty_(parts->empty),
      list_(parts->list),
      listLayout_(parts->listLayout) {
  // Frees the struct at the end of the constructor; the widgets live on in the dialog.
  std::unique_ptr<Parts> owned(parts);
  setObjectName("open-orders-dialog");
  // The header's close button closes whatever runs; the other ways out wait for the rows.
  disconnect(header(), &PosDialogHeader::closeRequested, this, &QDialog::reject);
  connect(header(), &PosDialogHeader::closeRequested, this, &OpenOrdersDialog::closeForced);
  // Draws the empty state only. The first load is started by showOpenOrdersDialog.
  render();
}

OpenOrdersDialog::~OpenOrdersDialog() {
  // A load into the ticket still running must not land after the dialog is gone.
  if (!busy_.isEmpty() && heldCashier_) heldCashier_->memberAndBill().cancelOrderLoad();
}

// The one gate for closing, which reject() passes through too. A second close is ignored, and a
// rejection while a row is busy is refused unless closeForced or handOff has set forcedClose_.
void OpenOrdersDialog::done(int result) {
  if (closed_) return;
  if (result == QDialog::Rejected && !forcedClose_ && !busy_.isEmpty()) return;
  closed_ = true;
  PosStyledDialog::done(result);
}

PosModalSurface::CardLimits OpenOrdersDialog::cardLimits(const QSize& window) const {
  CardLimits limits = PosStyledDialog::cardLimits(window);
  // Whichever is smaller: 84% of the window or all but 48 pixels. A window 1000 high gives 840,
  // one 200 high gives 152; the two meet at 300.
  limits.maxHeight = std::min(static_cast<int>(window.height() * 0.84), window.height() - 48);
  return limits;
}

void OpenOrdersDialog::barrierTapped() {
  if (busy_.isEmpty()) reject();
}

// For ways out that must not wait for busy rows: the header's close button, a 401, and a ticket
// that was taken over.
void OpenOrdersDialog::closeForced() {
  forcedClose_ = true;
  reject();
}

// The pills are redrawn by the render() inside the load, so the new filter has to be stored first.
void OpenOrdersDialog::setFilter(Filter filter) {
  filter_ = filter;
  reload();
}

void OpenOrdersDialog::reload() { cashierStartDetached(runOpenOrdersLoad(this)); }

// Renders before it raises the alert, so that the error line already carries the text and is
// visible when assistive software reads it. An empty text clears the line without an alert.
void OpenOrdersDialog::setError(const QString& text) {
  error_ = text;
  render();
  if (!text.isEmpty()) {
    QAccessibleEvent event(errorLine_, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
  }
}

void OpenOrdersDialog::snack(const QString& text) {
  // The parent is preferred, because a message placed on the dialog would go away with it.
  QWidget* screen = parentWidget() ? parentWidget() : this;
  if (services_.showSnackBar) {
    services_.showSnackBar(screen, PosSnackBarMessage::plain(text));
    return;
  }
  cashierShowSnackBar(CashierWorkspaceContext{}, screen, PosSnackBarMessage::plain(text));
}

// Loads the list for the current filter and table. Several loads can overlap, as the filter pills
// stay active during one; each takes a new generation, and an answer whose generation is no longer
// the latest is dropped. If load 4 for unpaid answers after load 5 for paid has begun, it changes
// nothing, not even loading_, which by then belongs to load 5.
QCoro::Task<> runOpenOrdersLoad(QPointer<OpenOrdersDialog> self) {
  if (!OpenOrdersDialog::isOpen(self)) co_return;
  const std::shared_ptr<OrdersRepository> orders =
      self->services_.orders ? self->services_.orders() : nullptr;
  // Raised before the connection test, so that a load still running cannot fill the list again
  // after it was cleared below.
  const quint64 generation = ++self->loadGeneration_;
  if (!orders) {
    self->loading_ = false;
    // Without a connection the rows are dropped; a failed request, by contrast, keeps the earlier
    // ones.
    self->rows_.clear();
    self->setError(notConnectedText(self->language_));
    co_return;
  }
  self->loading_ = true;
  self->error_.clear();
  self->render();
  // Read before the wait, so that the request and the rows built from it agree on one filter and
  // one table.
  const QString paymentStatus = filterKey(self->filter_);
  const qint64 tableSessionId = self->tableSessionId_;
  // Has to be asked after the wait and before any write: the dialog may be gone or a newer load
  // under way.
  const auto current = [&self, generation] {
    return OpenOrdersDialog::isOpen(self) && self->loadGeneration_ == generation;
  };
  nlohmann::ordered_json answer;
  try {
    QCoro::Task<nlohmann::ordered_json> listing =
        orders->list(1, 50, QString(), paymentStatus, tableSessionId);
    answer = co_await std::move(listing);
  } catch (const OrdersFailure& failure) {
    if (!current()) co_return;
    if (failure.unauthorized()) {
      if (self->services_.handleUnauthorized)
        self->services_.handleUnauthorized(failure.sessionScope());
      // The handler may already have destroyed the dialog, so the pointer is tested again.
      if (self) self->closeForced();
      co_return;
    }
    self->loading_ = false;
    // The failure's own message comes first; its code is translated only when that message is
    // empty.
    self->setError(failure.message().isEmpty()
                       ? posApiErrorText(self->language_, failure.code(), failure.message())
                       : failure.message());
    co_return;
  } catch (...) {
    if (!current()) co_return;
    self->loading_ = false;
    self->setError(posApiErrorText(self->language_, QStringLiteral("UNKNOWN_ERROR"), QString()));
    co_return;
  }
  if (!current()) co_return;
  const auto items = answer.is_object() ? answer.find("items") : answer.end();
  // Missing or null items mean an empty list. Items of another type are an error, and the rows
  // stay.
  if (items != answer.end() && !items->is_array() && !items->is_null()) {
    self->loading_ = false;
    self->setError(unreadableListText(self->language_));
    co_return;
  }
  std::vector<OpenOrderRow> rows;
  const QString currency =
      self->services_.sessionCurrency ? self->services_.sessionCurrency() : QString();
  if (items != answer.end() && items->is_array()) {
    for (const auto& record : *items) {
      // Entries that are no objects are skipped one by one, so a single odd entry does not cost
      // the whole list. Cancelled orders are left out under every filter; a record without a
      // status stays in.
      if (!record.is_object()) continue;
      const auto status = record.find("status");
      if (status != record.end() && status->is_string() &&
          status->get<std::string>() == "cancelled")
        continue;
      rows.push_back(OpenOrderRow::fromRecord(record, tableSessionId, currency));
    }
  }
  self->rows_ = std::move(rows);
  self->loading_ = false;
  self->error_.clear();
  self->render();
}

// Brings all widgets in line with the state. Progress, the empty text and the list exclude one
// another: while loading only the progress shows, and afterwards it depends on whether there are
// rows.
void OpenOrdersDialog::render() {
  renderToolbar();
  errorLine_->setText(error_);
  errorLine_->setVisible(!error_.isEmpty());
  progress_->setVisible(loading_);
  empty_->setVisible(!loading_ && rows_.empty());
  list_->setVisible(!loading_ && !rows_.empty());
  renderList();
  // The content may have changed its height, so a visible card is measured again. This has to come
  // last, after the new rows are in.
  if (isVisible()) placeCard();
}

void OpenOrdersDialog::renderToolbar() {
  QLayout* layout = toolbar_->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    // The old button may be the sender of the click that led here, and deleting it inside its own
    // signal would crash; deleteLater waits for the event loop. The layout item does not own the
    // widget and is deleted separately.
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  auto* row = new WrapRow(false, kToolbarWideWidth, 8);
  auto* merge =
      new CashierDialogButton(CashierDialogButton::Look::outlined, posT(language_, "merge.title"));
  merge->setObjectName("open-orders-merge");
  merge->setIconName(QStringLiteral("call_merge"));
  const bool mergeAvailable = bool(services_.entries.billMergeDialog);
  // Merging waits for the list and for every row, since it reloads the list afterwards.
  merge->setEnabled(mergeAvailable && !loading_ && busy_.isEmpty());
  if (!mergeAvailable) merge->setToolTip(cashierCommandUnavailableText(language_));
  QPointer<OpenOrdersDialog> self(this);
  connect(merge, &QAbstractButton::clicked, this,
          [self] { cashierStartDetached(runOpenOrdersMerge(self)); });
  row->add(merge);
  struct PillSpec {
    Filter filter;
    QString label;
    PosIcon icon;
    const char* name;
  };
  const QList<PillSpec> pills = {
      {Filter::unpaid, cashierText(language_, u"Open", u"Abiertos", u"未结"), PosIcon::hourglassTop,
       "open-orders-filter-unpaid"},
      {Filter::paid, cashierText(language_, u"Paid", u"Pagados", u"已付"), PosIcon::checkCircle,
       "open-orders-filter-paid"},
      {Filter::all, posT(language_, "cashier.all"), PosIcon::receipt, "open-orders-filter-all"},
  };
  for (const PillSpec& spec : pills) {
    const Filter filter = spec.filter;
    // Not disabled while loading: a press starts a newer load, and the older answer is dropped.
    auto* pill = new DialogModePill(spec.label, spec.icon, filter_ == filter, [self, filter] {
      if (self) self->setFilter(filter);
    });
    pill->setObjectName(spec.name);
    row->add(pill);
  }
  auto* refresh = new CashierDialogButton(CashierDialogButton::Look::outlined, QString());
  refresh->setObjectName("open-orders-refresh");
  refresh->setPosIcon(PosIcon::refresh);
  refresh->setToolTip(posT(language_, "common.refresh"));
  refresh->setAccessibleName(posT(language_, "common.refresh"));
  refresh->setEnabled(!loading_);
  connect(refresh, &QAbstractButton::clicked, this, [self] {
    if (self) self->reload();
  });
  row->add(refresh);
  layout->addWidget(row);
  // The toolbar is usually visible by now, and a child added late stays hidden, and so unmeasured,
  // until it is shown.
  row->show();
}

void OpenOrdersDialog::renderList() {
  while (QLayoutItem* item = listLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // rows_ still holds the earlier rows during a load, but they are not drawn, so nobody can press
  // a button on an outdated card.
  if (loading_) return;
  for (const OpenOrderRow& row : rows_) {
    QWidget* card = buildRow(row);
    listLayout_->addWidget(card);
    card->show();  // measured by placeCard() at once, not on the next turn
  }
}

// Builds one card: the label with its tags, the status line and the total, and below them the
// actions that openOrderActions picks. The object names end in the order id, which keeps them
// apart between cards.
QWidget* OpenOrdersDialog::buildRow(const OpenOrderRow& row) {
  auto* card = new OrderCard;
  card->setObjectName(QStringLiteral("open-orders-row-%1").arg(row.id));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  auto* facts = new QVBoxLayout;
  facts->setSpacing(4);
  auto* firstLine = new WrapRow(false, 0, 6);
  auto* label = new PosElidedLabel(row.label);
  label->setObjectName(QStringLiteral("open-orders-label-%1").arg(row.id));
  label->setFont(posFont(16, QFont::ExtraBold));
  // Caps a long label, so that the tags have a chance to stay on its line.
  label->setMaximumWidth(320);
  firstLine->add(label);
  firstLine->add(tag(openOrderSourceLabel(language_, row.orderSource), kGrey,
                     QStringLiteral("open-orders-source-%1").arg(row.id)));
  firstLine->add(tag(openOrderPaymentStatusLabel(language_, row.paymentStatus),
                     paymentTagColour(row.paymentStatus),
                     QStringLiteral("open-orders-payment-%1").arg(row.id)));
  if (row.awaitingAcceptance) firstLine->add(new OrderConfirmationPrintStatusChip(row.print));
  facts->addWidget(firstLine);
  auto* secondLine =
      new QLabel(openOrderStatusLabel(language_, row.status) + QStringLiteral(" · ") +
                 row.itemCount + u' ' + cashierText(language_, u"items", u"artículos", u"件"));
  secondLine->setObjectName(QStringLiteral("open-orders-status-%1").arg(row.id));
  secondLine->setTextFormat(Qt::PlainText);
  secondLine->setFont(posFont(13));
  secondLine->setStyleSheet(QStringLiteral("color: #64748B;"));
  facts->addWidget(secondLine);
  // The stretch gives the spare width to the facts and keeps the total at the right edge.
  top->addLayout(facts, 1);
  auto* total = new QLabel(formatMoneyMinor(row.totalMinor, row.currency));
  total->setObjectName(QStringLiteral("open-orders-total-%1").arg(row.id));
  total->setTextFormat(Qt::PlainText);
  total->setFont(posFont(20, QFont::ExtraBold));
  top->addWidget(total, 0, Qt::AlignTop | Qt::AlignRight);
  column->addLayout(top);

  const QList<OpenOrderAction> actions = openOrderActions(row);
  if (actions.isEmpty()) return card;
  // Relies on the order that openOrderActions returns. An ordinary waiting row is print, reject,
  // accept; a gated one is print, collect, cancel. Slots 1 and 2 are therefore swapped for the
  // gated row, so that cancelling lands in the refusing place and collecting in the accepting one.
  // A change of order there has to be made here too.
  if (row.awaitingAcceptance && actions.size() >= 3) {
    QWidget* print = buildAction(row, actions[0]);
    QWidget* refusing = buildAction(row, row.paymentGated ? actions[2] : actions[1]);
    QWidget* accepting = buildAction(row, row.paymentGated ? actions[1] : actions[2]);
    column->addWidget(new PosDecisionActionLayout(nullptr, print, refusing, accepting, 720, 6));
    return card;
  }
  auto* buttons = new WrapRow(true, 0, 6);
  for (OpenOrderAction action : actions) buttons->add(buildAction(row, action));
  column->addWidget(buttons);
  return card;
}

// Builds the button in three steps: the spec gives its look, text and conditions, a second switch
// adds icon or colours, and the state of the row then decides whether it can be pressed.
QWidget* OpenOrdersDialog::buildAction(const OpenOrderRow& row, OpenOrderAction action) {
  using A = OpenOrderAction;
  using Look = CashierDialogButton::Look;
  // Busy is counted per order, so a request on one card leaves the buttons of the others usable.
  const bool busy = busy_.contains(row.id);
  const QColor darkRed = QColor::fromRgba(kDarkRed);
  struct Spec {
    Look look = Look::outlined;
    QString label;
    const char* name = nullptr;  // the element key's prefix; none: no key
    // The specs below are filled by position. These three are all bool, so swapping them would
    // still compile and quietly change the buttons.
    bool needsIdle = true;
    bool available = true;
    // Set for reject and addItems only; other buttons of a busy row do not spin.
    bool busySpinner = false;
  } spec;
  const OpenOrdersEntryPoints& entries = services_.entries;
  switch (action) {
    case A::printOrderConfirmation:
      spec = {Look::outlined, orderConfirmationPrintActionText(this, row.print),
              "open-orders-print-order-confirmation-"};
      break;
    case A::collectPayment:
      spec = {Look::filled, posT(language_, "payment_gate.collect_payment"),
              "open-orders-collect-payment-", true, bool(entries.settlementDialog)};
      break;
    case A::cancelUnpaid:
      spec = {Look::outlined, posT(language_, "payment_gate.cancel_unpaid"),
              "open-orders-cancel-payment-gated-"};
      break;
    case A::reject:
      spec = {Look::outlined,
              cashierText(language_, u"Reject", u"Rechazar", u"拒单"),
              "open-orders-reject-",
              true,
              true,
              true};
      break;
    case A::accept:
      spec = {Look::filled, cashierText(language_, u"Accept", u"Aceptar", u"接单"),
              "open-orders-accept-"};
      break;
    case A::addItems:
      // The text depends on the payment: an unpaid order is added to, a partly paid one reads as a
      // new ticket for the same table. Both lead to the same coroutine.
      spec = {
          Look::outlined,
          posT(language_, row.paymentStatus == QLatin1String("unpaid") ? "ticket.start_append"
                                                                       : "ticket.new_same_table"),
          "open-orders-add-items-",
          true,
          true,
          true};
      break;
    case A::splitBill:
      spec = {Look::outlined, posT(language_, "cashier.split_checkout"), nullptr, false,
              bool(entries.splitDialog)};
      break;
    case A::printGuestCheck:
      spec = {Look::outlined, posT(language_, "guest_check.print"),
              "open-orders-print-guest-check-", true, bool(entries.printGuestCheck)};
      break;
    case A::settle:
      spec = {Look::filled, posT(language_, "cashier.settlement"), nullptr, false,
              bool(entries.settlementDialog)};
      break;
    case A::refund:
      spec = {Look::outlined, cashierText(language_, u"Refund", u"Reembolsar", u"退款"),
              "open-orders-refund-", false, bool(entries.refundDialog)};
      break;
    case A::newSameTable:
      spec = {Look::outlined, posT(language_, "ticket.new_same_table"),
              "open-orders-new-same-table-"};
      break;
  }
  auto* button = new CashierDialogButton(spec.look, spec.label);
  if (spec.name) button->setObjectName(QString::fromLatin1(spec.name) + QString::number(row.id));
  switch (action) {
    case A::printOrderConfirmation:
      button->setPosIcon(PosIcon::print);
      break;
    case A::collectPayment:
      button->setIconName(QStringLiteral("payments"));
      break;
    case A::cancelUnpaid:
      button->setAccent(darkRed);
      break;
    case A::reject:
      button->setAccent(darkRed);
      button->setBorder(QColor(0xFFFDA29B));
      break;
    case A::printGuestCheck:
      button->setPosIcon(PosIcon::receipt);
      break;
    default:
      break;
  }
  // On a busy row, reject needs idle and goes off, while settle does not and stays on as long as
  // its entry point exists.
  bool enabled = spec.available && !(spec.needsIdle && busy);
  // The print summary has a say of its own, even when the row is idle.
  if (action == A::printOrderConfirmation && !row.print.canRequestPrint()) enabled = false;
  button->setEnabled(enabled);
  if (!spec.available) button->setToolTip(cashierCommandUnavailableText(language_));
  if (spec.busySpinner && busy) button->setBusy(true);
  QPointer<OpenOrdersDialog> self(this);
  // A copy, because `row` refers into rows_, which the next load replaces while this button may
  // still exist.
  const OpenOrderRow pressed = row;
  connect(button, &QAbstractButton::clicked, this, [self, pressed, action] {
    if (self) self->press(pressed, action);
  });
  return button;
}

// Closes this dialog and opens another in its place. The entry is taken by value, so that it does
// not depend on the services of a dialog that is going away.
void OpenOrdersDialog::handOff(std::function<QCoro::Task<>(QWidget*, qint64)> entry,
                               qint64 orderId) {
  // closed_ stops a second press from opening a second dialog. Without an entry nothing happens,
  // and this dialog stays.
  if (!entry || closed_) return;
  // The next dialog opens on the screen this one was shown over, once this one has gone.
  const QPointer<QWidget> screen = parentWidget();
  // Needed because a busy row would otherwise make done() refuse, and both dialogs would be open.
  forcedClose_ = true;
  reject();
  if (screen) cashierStartDetached(entry(screen, orderId));
}

// Sorts the actions into three kinds: settlement and split replace this dialog, a refund opens
// over it, and the rest run while it stays open. There is no default, so a compiler that warns
// about unhandled enum values points here when an action is added.
void OpenOrdersDialog::press(const OpenOrderRow& row, OpenOrderAction action) {
  using A = OpenOrderAction;
  switch (action) {
    case A::collectPayment:
    case A::settle:
      handOff(services_.entries.settlementDialog, row.id);
      return;
    case A::splitBill:
      handOff(services_.entries.splitDialog, row.id);
      return;
    case A::refund:
      cashierStartDetached(runOpenOrdersRefund(this, row.id));
      return;
    case A::addItems:
    case A::newSameTable:
      cashierStartDetached(runContinueOpenOrder(this, row));
      return;
    case A::printOrderConfirmation:
    case A::cancelUnpaid:
    case A::reject:
    case A::accept:
    case A::printGuestCheck:
      cashierStartDetached(runOpenOrderAction(this, action, row));
      return;
  }
}

// The dialog stays open under the refund. The list is loaded again only when the entry reports a
// refund, so backing out costs no request.
QCoro::Task<> runOpenOrdersRefund(QPointer<OpenOrdersDialog> self, qint64 orderId) {
  if (!OpenOrdersDialog::isOpen(self) || orderId < 1 || !self->services_.entries.refundDialog)
    co_return;
  QCoro::Task<bool> refunding = self->services_.entries.refundDialog(self.data(), orderId);
  const bool refunded = co_await std::move(refunding);
  if (!refunded || !OpenOrdersDialog::isOpen(self)) co_return;
  QCoro::Task<> reloading = runOpenOrdersLoad(self);
  co_await std::move(reloading);
}

// The merge entry returns no result, so the list is loaded again however it ended, provided this
// dialog is still open.
QCoro::Task<> runOpenOrdersMerge(QPointer<OpenOrdersDialog> self) {
  if (!OpenOrdersDialog::isOpen(self) || !self->services_.entries.billMergeDialog) co_return;
  QCoro::Task<> merging = self->services_.entries.billMergeDialog(self.data());
  co_await std::move(merging);
  if (!OpenOrdersDialog::isOpen(self)) co_return;
  QCoro::Task<> reloading = runOpenOrdersLoad(self);
  co_await std::move(reloading);
}

// Returns null without a context. Otherwise the dialog deletes itself after closing, so a caller
// that keeps the pointer should hold it in a QPointer.
OpenOrdersDialog* showOpenOrdersDialog(QWidget* context, OpenOrdersDialogServices services,
                                       qint64 tableSessionId, QString tableLabel,
                                       std::function<void()> onAppendStarted) {
  if (!context) return nullptr;
  auto* dialog = new OpenOrdersDialog(context->window(), std::move(services), tableSessionId,
                                      std::move(tableLabel), std::move(onAppendStarted));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Returns at once, unlike exec(); the caller goes on while the dialog is shown.
  dialog->open();
  const QPointer<OpenOrdersDialog> guard(dialog);
  // The first load starts on the next turn of the event loop, when the dialog is already open.
  // With the dialog as the timer's context, the call is dropped if the dialog is destroyed before
  // then.
  QTimer::singleShot(0, dialog, [guard] {
    if (guard) guard->reload();
  });
  return dialog;
}

}  // namespace pos

#include "moc_open_orders_dialog.cpp"
