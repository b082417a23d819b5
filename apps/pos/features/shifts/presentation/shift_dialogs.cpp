/*
 * Shows the opening and closing reconciliation of a shift and carries the cashier from the loaded
 * balances to the command. A load fills the balances, renderFrame() builds the cards from them,
 * review() checks the counts, and a coroutine asks for confirmation and sends the command.
 * Controller changes, load results and command results all lead back to render(), which shows
 * either the frame or a dialog standing in for it: recovery or the Z report. The coroutines hold
 * the dialog through a QPointer and test it after waiting, because it can be deleted meanwhile.
 * The two functions at the end are the entry points, and opening first refreshes the shift state.
 */
#include "apps/pos/features/shifts/presentation/shift_dialogs.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_await.h"
#include "apps/pos/features/shifts/presentation/shift_dialog_texts.h"
#include "apps/pos/features/shifts/presentation/shift_reconciliation_widgets.h"
#include "apps/pos/features/shifts/presentation/shift_tip_breakdown.h"
#include "apps/pos/features/shifts/presentation/z_report_dialog.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_button.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"
#include "apps/pos/shared/presentation/pos_progress_indicator.h"
#include "apps/pos/shared/presentation/pos_rounded_box.h"
#include "apps/pos/shared/presentation/pos_virtual_input_field.h"
#include "apps/pos/shared/theme/pos_elided_label.h"
#include "apps/pos/shared/theme/pos_theme.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

constexpr int kFrameWidth = 720;
// How long a validation message stays up: 4000 ms is four seconds, counted anew for each message.
constexpr int kMessageMs = 4000;

// The constructor passes an empty number, so the closing title gets its number from renderFrame()
// once the state is known: "42" gives "Close shift 42". Opening ignores the number, as there is no
// shift yet.
QString frameTitle(const QWidget* context, bool opening, const QString& shiftNo) {
  if (opening) return shiftAdhoc(context, "Open shift", "Abrir turno", "确认开班");
  return shiftAdhoc(context, "Close shift", "Cerrar turno", "交班") + QLatin1Char(' ') + shiftNo;
}

QString frameSubtitle(const QWidget* context, bool opening) {
  if (opening)
    return shiftAdhoc(context,
                      "Count this terminal’s opening cash. Transfers and online payments are "
                      "shared store channels and need no duplicated balance.",
                      "Cuenta el efectivo inicial de este terminal. Las transferencias y pagos "
                      "online son canales compartidos y no duplican saldo.",
                      "盘点本机现金期初；转账和在线支付属于门店共享渠道，无需重复填写余额。");
  return shiftAdhoc(context,
                    "Count cash and external card terminals. Shared transfers and online payments "
                    "use system-confirmed shift activity.",
                    "Cuenta el efectivo y datáfonos externos. Las transferencias y pagos online "
                    "usan la actividad confirmada del turno.",
                    "盘点现金和外部刷卡机；共享转账及在线支付由系统按本班经手流水确认。");
}

// The tinted box of the load error with its retry.
class LoadErrorPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    posPaintRoundedBox(p, posHairlineRect(*this), QColor(0xFFFECACA), QColor(0xFFFEF2F2), 10);
  }
};

// The result of one load. The defaults describe a load that got no answer, so loadMethods() can
// return early, and a caught exception can be replaced by a fresh value, without filling anything
// in. No answer, unreadable balances and an empty list of balances stay distinct because loaded()
// words each one differently.
struct MethodsLoad {
  bool answered = false;
  std::optional<std::vector<ShiftPaymentMethodBalance>> balances;  // none: unreadable
  QList<ShiftUnresolvedCollection> unresolved;
  // Keeps a failed read apart from an empty list. Without it, a failure would look like a shift
  // with no unconfirmed payments.
  bool unresolvedUnreadable = false;
  QList<ShiftUnpaidOrder> unpaid;
  bool unpaidUnreadable = false;
};

// One line per payment: the order, the method and the amount.
QString unresolvedLines(const QWidget* context, const QList<ShiftUnresolvedCollection>& payments) {
  QStringList lines;
  for (const ShiftUnresolvedCollection& payment : payments)
    lines << shiftAdhoc(context, "Order %1", "Pedido %1", "订单 %1").arg(payment.orderId) +
                 QStringLiteral(" · ") + payment.methodName + QStringLiteral(" · ") +
                 formatMoneyMinor(payment.amountMinor, payment.currency);
  return lines.join(QLatin1Char('\n'));
}

// One line per order still to be paid: its number, its table and its amount.
QString unpaidLines(const QWidget* context, const QList<ShiftUnpaidOrder>& orders) {
  QStringList lines;
  for (const ShiftUnpaidOrder& order : orders) {
    QString line = shiftAdhoc(context, "Order %1", "Pedido %1", "订单 %1").arg(order.label);
    // An empty context is skipped so that two separators never stand side by side. Label 12 with
    // context "Table 4" starts "Order 12 · Table 4 · ", and without a context "Order 12 · ".
    if (!order.context.isEmpty()) line += QStringLiteral(" · ") + order.context;
    lines << line + QStringLiteral(" · ") + formatMoneyMinor(order.amountMinor, order.currency);
  }
  return lines.join(QLatin1Char('\n'));
}

// A list and what becomes of it, in the question before the close.
void addCloseQuestionPart(QVBoxLayout* column, QWidget* body, const char* name, const QString& list,
                          const QString& note) {
  // The joined name is a temporary that lives until the end of this statement, so the pointer from
  // constData() is valid during the call and must not be kept in a variable.
  auto* lines = posPlainLabel(list, (QByteArray(name) + "-list").constData(), body);
  lines->setFont(posFont(15, QFont::Bold));
  column->addWidget(lines);
  auto* what = posPlainLabel(note, (QByteArray(name) + "-note").constData(), body);
  what->setFont(posFont(14));
  column->addWidget(what);
}

// Shared by the panel over the cards and the question before the close, so that both tell the
// cashier the same thing.
QString unpaidOrdersNote(const QWidget* context) {
  return shiftAdhoc(context,
                    "They stay open on the service: settle them from Open bills now, or in the "
                    "next shift.",
                    "Siguen abiertos en el servicio: cóbralos ahora desde Cuentas abiertas o en "
                    "el siguiente turno.",
                    "这些订单仍在服务端保持未结；可现在在“挂单结账”中结账，或在下一个班次结账。");
}

// An amber box over the cards: a title, the list and what to do about it; hidden until filled.
void shiftOpenWorkPanel(QWidget* panel, const char* name, const QString& title, QLabel* list,
                        const QString& hint) {
  // The style sheet below selects the panel by this object name, which keeps the box and its
  // border off the widgets inside. Renaming the panel elsewhere would lose the box.
  panel->setObjectName(QString::fromLatin1(name));
  panel->setStyleSheet(QStringLiteral("#%1 { background: #FFFAEB; border: 1px solid #FEC84B; "
                                      "border-radius: 10px; } QLabel { color: #93370D; border: "
                                      "none; }")
                           .arg(QString::fromLatin1(name)));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  auto* heading = posPlainLabel(title, (QByteArray(name) + "-title").constData(), panel);
  heading->setFont(posFont(15, QFont::Bold));
  column->addWidget(heading);
  list->setFont(posFont(14, QFont::DemiBold));
  column->addWidget(list);
  auto* note = posPlainLabel(hint, (QByteArray(name) + "-hint").constData(), panel);
  note->setFont(posFont(13));
  column->addWidget(note);
  // renderFrame() decides later whether the panel is visible, once a load has filled the list.
  panel->hide();
}

// Names the shift's unconfirmed payments and the orders still to be paid once more, in one
// question: true to close anyway.
QCoro::Task<bool> confirmCloseOverOpenWork(QWidget* context,
                                           QList<ShiftUnresolvedCollection> payments,
                                           QList<ShiftUnpaidOrder> unpaid) {
  // Both lists are parameters by value, so the coroutine owns its copies. The dialog may replace
  // its own lists while the question is open without changing what is being asked.
  auto* body = new QWidget;
  auto* cancel = new PosButton(PosButton::Look::outlined, posText(context, "common.cancel"));
  auto* close =
      new PosButton(PosButton::Look::filled,
                    shiftAdhoc(context, "Close anyway", "Cerrar de todos modos", "仍然交班"));
  // Unconfirmed payments take the title when both kinds of open work exist; the body below still
  // lists both.
  const QString title =
      !payments.isEmpty()
          ? shiftAdhoc(context, "Close with unconfirmed payments?",
                       "¿Cerrar con cobros sin confirmar?", "在有未确认收款的情况下交班？")
          : shiftAdhoc(context, "Close with unpaid orders?", "¿Cerrar con pedidos sin cobrar?",
                       "在有未结账订单的情况下交班？");
  auto* alert = new PosStyledDialog(context, PosIcon::warning, title, body, {cancel, close},
                                    PosStyledDialogOptions{.maxWidth = 520});
  alert->setObjectName("shift-unresolved-alert");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  if (!payments.isEmpty())
    addCloseQuestionPart(
        column, body, "shift-unresolved-alert", unresolvedLines(context, payments),
        shiftAdhoc(context,
                   "They stay on this terminal until they are proven or a manager abandons them.",
                   "Quedan en este terminal hasta que se comprueben o un encargado los abandone.",
                   "这些收款会保留在本终端，直到核实或经理核准放弃。"));
  if (!unpaid.isEmpty())
    addCloseQuestionPart(column, body, "shift-unpaid-alert", unpaidLines(context, unpaid),
                         unpaidOrdersNote(context));
  cancel->setObjectName("shift-unresolved-cancel");
  close->setObjectName("shift-unresolved-close-anyway");
  QObject::connect(cancel, &QAbstractButton::clicked, alert, &QDialog::reject);
  QObject::connect(close, &QAbstractButton::clicked, alert, &QDialog::accept);
  auto waiting = awaitShiftDialog(alert);
  const int result = co_await waiting;
  // Cancelling, or closing the question in some other way than the confirm button, counts as a no.
  co_return result == QDialog::Accepted;
}

// Opening needs one preview call. Closing asks for the payment methods, then the X report, and
// then looks up the open work. The controller is tested again after the closing calls because it
// can be deleted while they are awaited. An early return leaves answered false, which loaded()
// reports as a failed load.
QCoro::Task<MethodsLoad> loadMethods(QPointer<ShiftController> controller, bool opening,
                                     QString currency, ShiftUnresolvedCollections collections,
                                     ShiftUnpaidOrders unpaidOrders) {
  MethodsLoad load;
  if (!controller) co_return load;
  if (opening) {
    auto asking = controller->loadOpeningPreview();
    const std::optional<ordered_json> preview = co_await asking;
    if (!preview) co_return load;
    // Set as soon as the service has replied, before the reply is interpreted. Balances that then
    // come out as none mean an unreadable answer and not a missing one.
    load.answered = true;
    load.balances = shiftOpeningBalances(*preview, currency);
    co_return load;
  }
  auto askingMethods = controller->loadPaymentMethods();
  const std::optional<ordered_json> methods = co_await askingMethods;
  if (!methods || !controller) co_return load;
  auto askingReport = controller->loadXReport();
  const std::optional<ordered_json> report = co_await askingReport;
  if (!report || !controller) co_return load;
  load.answered = true;
  load.balances = shiftClosingBalances(*methods, *report, currency);
  // Read after both calls, so it is the shift the controller holds at this point. Without a
  // positive id there is no shift to look payments up for, and the list stays empty.
  const qint64 shiftId = controller->state().shiftId();
  if (collections && shiftId > 0) {
    try {
      auto finding = collections(shiftId);
      load.unresolved = co_await finding;
    } catch (...) {
      // The failure is recorded instead of passed on, so the unpaid orders are still asked for.
      // runShiftReconciliationLoad() turns the flag into a load error that blocks the close.
      load.unresolvedUnreadable = true;
    }
  }
  if (unpaidOrders) {
    try {
      auto listing = unpaidOrders();
      load.unpaid = co_await listing;
    } catch (...) {
      load.unpaidUnreadable = true;
    }
  }
  co_return load;
}

}  // namespace

// Widgets that the PosStyledDialog base takes as constructor arguments. They have to exist before
// the base is built, at a time when no member of this class can hold them yet, so they travel in
// this struct.
struct ShiftReconciliationDialog::Parts {
  QWidget* body = new QWidget;
  PosButton* cancel = new PosButton(PosButton::Look::outlined, QString());
  PosButton* primary = new PosButton(PosButton::Look::filled, QString());
};

// Delegates with a new Parts so that the base and the members can both be initialised from the
// same widgets. The other constructor takes over the struct.
ShiftReconciliationDialog::ShiftReconciliationDialog(QWidget* parent, ShiftScreenServices services,
                                                     bool opening)
    : ShiftReconciliationDialog(parent, std::move(services), opening, new Parts) {}

// Members are initialised in the order the class declares them, not the order written here. Each
// panel, and commandRow_, must therefore be declared before the label or button that is created
// inside it.
ShiftReconciliationDialog::ShiftReconciliationDialog(QWidget* parent, ShiftScreenServices services,
                                                     bool opening, Parts* parts)
    : PosStyledDialog(parent, opening ? PosIcon::playCircle : PosIcon::stopCircle,
                      frameTitle(parent, opening, QString()), parts->body,
                      {parts->cancel, parts->primary},
                      PosStyledDialogOptions{.maxWidth = kFrameWidth}),
      services_(std::move(services)),
      opening_(opening),
      body_(parts->body),
      unresolvedPanel_(new QFrame(parts->body)),
      unresolvedList_(posPlainLabel(QString(), "shift-unresolved-list", unresolvedPanel_)),
      unpaidPanel_(new QFrame(parts->body)),
      unpaidList_(posPlainLabel(QString(), "shift-unpaid-list", unpaidPanel_)),
      progress_(new PosProgressIndicator(parts->body)),
      loadErrorPanel_(new LoadErrorPanel(parts->body)),
      loadErrorText_(posPlainLabel(QString(), "shift-load-error-text", loadErrorPanel_)),
      cards_(new QWidget(parts->body)),
      commandRow_(new QWidget(parts->body)),
      commandText_(posPlainLabel(QString(), "shift-command-error", commandRow_)),
      reloadAmounts_(new PosButton(PosButton::Look::quickChoice, QString(), commandRow_)),
      message_(posPlainLabel(QString(), "shift-reconciliation-message", parts->body)),
      messageTimer_(new QTimer(this)),
      cancel_(parts->cancel),
      primary_(parts->primary) {
  // Frees the struct when the constructor ends. It holds plain pointers, so its widgets live on,
  // and the initialisers above have already copied what they need.
  const std::unique_ptr<Parts> owned(parts);
  setObjectName(opening ? "pos-open-shift-dialog" : "pos-close-shift-dialog");
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  // The subtitle is long in every language: it wraps here rather than being cut in the header.
  auto* subtitle =
      posPlainLabel(frameSubtitle(this, opening), "shift-reconciliation-subtitle", body_);
  subtitle->setFont(posFont(13));
  subtitle->setStyleSheet("color: #475569;");
  column->addWidget(subtitle);

  shiftOpenWorkPanel(unresolvedPanel_, "shift-unresolved-collections",
                     shiftAdhoc(this, "Payments of this shift are not confirmed",
                                "Hay cobros de este turno sin confirmar", "本班次有未确认的收款"),
                     unresolvedList_,
                     shiftAdhoc(this,
                                "Settle each one from its order first: check it again, send it "
                                "again, or have a manager abandon it. Closing now leaves them to "
                                "be proven after the shift.",
                                "Resuelve cada uno desde su pedido: vuelve a comprobarlo, "
                                "reenvíalo o pide a un encargado que lo abandone. Si cierras "
                                "ahora, quedarán por comprobar después del turno.",
                                "请先在对应订单中逐笔处理：重新核对、重新发送或由经理核准放弃。"
                                "现在交班，这些收款将留待交班后核实。"));
  column->addWidget(unresolvedPanel_);
  shiftOpenWorkPanel(
      unpaidPanel_, "shift-unpaid-orders",
      shiftAdhoc(this, "Orders are still unpaid", "Hay pedidos sin cobrar", "还有未结账的订单"),
      unpaidList_, unpaidOrdersNote(this));
  column->addWidget(unpaidPanel_);

  progress_->setObjectName("shift-reconciliation-progress");
  column->addWidget(progress_, 0, Qt::AlignHCenter);

  loadErrorPanel_->setObjectName("shift-load-error");
  auto* panel = new QVBoxLayout(loadErrorPanel_);
  panel->setContentsMargins(16, 16, 16, 16);
  panel->setSpacing(12);
  loadErrorText_->setFont(posFont(15, QFont::Bold));
  loadErrorText_->setAlignment(Qt::AlignCenter);
  loadErrorText_->setStyleSheet("color: #991B1B;");
  panel->addWidget(loadErrorText_);
  auto* retry = new PosButton(PosButton::Look::outlined,
                              shiftAdhoc(this, "Retry", "Reintentar", "重新加载"), loadErrorPanel_);
  retry->setObjectName("shift-load-retry");
  retry->setPosIcon(PosIcon::refresh);
  connect(retry, &QAbstractButton::clicked, this, &ShiftReconciliationDialog::reload);
  panel->addWidget(retry, 0, Qt::AlignHCenter);
  column->addWidget(loadErrorPanel_);

  cards_->setObjectName("shift-payment-cards");
  auto* cardColumn = new QVBoxLayout(cards_);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->setSpacing(10);
  column->addWidget(cards_);

  commandRow_->setObjectName("shift-command-row");
  auto* commandLine = new QHBoxLayout(commandRow_);
  commandLine->setContentsMargins(0, 0, 0, 0);
  commandLine->setSpacing(8);
  commandText_->setFont(posFont(14, QFont::Bold));
  commandText_->setStyleSheet("color: #B91C1C;");
  commandLine->addWidget(commandText_, 1);
  reloadAmounts_->setObjectName("shift-reload-amounts");
  reloadAmounts_->setPosIcon(PosIcon::refresh);
  reloadAmounts_->setText(shiftAdhoc(this, "Reload amounts", "Recargar importes", "刷新金额"));
  connect(reloadAmounts_, &QAbstractButton::clicked, this, &ShiftReconciliationDialog::reload);
  commandLine->addWidget(reloadAmounts_, 0, Qt::AlignTop);
  column->addWidget(commandRow_);

  // A short message bar for validation, gone after a few seconds.
  message_->setFont(posFont(14, QFont::Bold));
  message_->setStyleSheet(
      "color: white; background: #1E293B; border-radius: 6px; padding: 10px 14px;");
  message_->hide();
  column->addWidget(message_);
  messageTimer_->setSingleShot(true);
  // Hiding the bar changes the height of the content, so the dialog is fitted again.
  connect(messageTimer_, &QTimer::timeout, this, [this] {
    message_->hide();
    refit();
  });

  cancel_->setObjectName("shift-reconciliation-cancel");
  cancel_->setText(posText(this, "common.cancel"));
  primary_->setObjectName("review-shift-reconciliation");
  connect(cancel_, &QAbstractButton::clicked, this, &QDialog::reject);
  connect(primary_, &QAbstractButton::clicked, this, &ShiftReconciliationDialog::review);
  // With this dialog as the receiver, Qt drops the connection when the dialog is destroyed, so a
  // later change of the controller cannot reach a dead object.
  if (services_.controller)
    connect(services_.controller, &ShiftController::changed, this,
            &ShiftReconciliationDialog::render);
  // Sets the first texts and visibilities. If the state already calls for recovery, that dialog is
  // opened here; this one is not visible yet, so there is nothing to hide.
  render();
  // A zero timer starts the load from the event loop, after the constructor has returned.
  QTimer::singleShot(0, this, &ShiftReconciliationDialog::reload);
}

ShiftReconciliationDialog::~ShiftReconciliationDialog() = default;

// Null for a method without inputs. The pointer is good until the next successful load, since
// replaceInputs() deletes the old inputs.
PosTextEditingController* ShiftReconciliationDialog::amountInput(qint64 methodId) const {
  auto it = inputsByMethod_.find(methodId);
  return it == inputsByMethod_.end() ? nullptr : it->second.amount;
}

PosTextEditingController* ShiftReconciliationDialog::noteInput(qint64 methodId) const {
  auto it = inputsByMethod_.find(methodId);
  return it == inputsByMethod_.end() ? nullptr : it->second.note;
}

// Finds the card by its object name among the direct children. The result is null until
// renderFrame() has built the cards, and a pointer kept from before a reload is dangling.
ShiftPaymentBalanceInputCard* ShiftReconciliationDialog::card(qint64 methodId) const {
  return cards_->findChild<ShiftPaymentBalanceInputCard*>(
      QStringLiteral("shift-payment-balance-%1").arg(methodId), Qt::FindDirectChildrenOnly);
}

QString ShiftReconciliationDialog::currency() const {
  return services_.controller ? services_.controller->session().currency : QStringLiteral("EUR");
}

bool ShiftReconciliationDialog::isBusy() const {
  return services_.controller && services_.controller->state().busy;
}

QString ShiftReconciliationDialog::stateErrorText() const {
  const QString text =
      services_.controller ? shiftErrorText(this, services_.controller->state()) : QString();
  // A command the controller declined without a word (no shift to close, the session gone):
  // the cashier still learns that nothing happened.
  return text.isEmpty() ? shiftText(this, ShiftText::loginExpired) : text;
}

// A free function that holds a QPointer, because the dialog can be destroyed while the service is
// being asked. A member coroutine would resume on a deleted object.
QCoro::Task<> runShiftReconciliationLoad(QPointer<ShiftReconciliationDialog> dialog) {
  if (!dialog) co_return;
  // Numbers the loads so that the latest one wins. If a second reload starts while the first is
  // waiting, loadRun_ is 2 when run 1 returns, and run 1 is dropped below without touching the
  // dialog.
  const qint64 run = ++dialog->loadRun_;
  MethodsLoad load;
  try {
    auto loading =
        loadMethods(dialog->services_.controller, dialog->opening_, dialog->currency(),
                    dialog->services_.unresolvedCollections, dialog->services_.unpaidOrders);
    load = co_await loading;
  } catch (...) {
    // An exception is treated like a service that did not answer, and anything half read is
    // discarded.
    load = MethodsLoad{};
  }
  if (!dialog || dialog->loadRun_ != run) co_return;
  dialog->unresolved_ = load.unresolved;
  dialog->unpaid_ = load.unpaid;
  // Unreadable open work stops the load even when the balances arrived. loaded() is then not
  // called, so the earlier balances and inputs stay as they were, and the load error keeps the
  // review button disabled. When both reads fail, this message is the one shown.
  if (load.unpaidUnreadable) {
    // Closing without being able to name the open orders would close over them silently.
    dialog->loadingMethods_ = false;
    dialog->loadError_ =
        shiftAdhoc(dialog, "The unpaid orders could not be read. Retry before closing.",
                   "No se pudieron leer los pedidos sin cobrar. Reintenta antes de cerrar.",
                   "无法读取未结账的订单，请重试后再交班。");
    dialog->render();
    co_return;
  }
  if (load.unresolvedUnreadable) {
    // Closing over payments nobody could read would close over them silently.
    dialog->loadingMethods_ = false;
    dialog->loadError_ = shiftAdhoc(
        dialog,
        "The unconfirmed payments of this shift could not be read on this terminal. "
        "Retry before closing.",
        "No se pudieron leer en este terminal los cobros sin confirmar del turno. Reintenta "
        "antes de cerrar.",
        "无法在本终端读取本班次未确认的收款，请重试后再交班。");
    dialog->render();
    co_return;
  }
  dialog->loaded(std::move(load.balances), load.answered);
}

// The inputs survive while the load runs and also when it fails. A successful load replaces them,
// and typed counts and notes are lost with them.
void ShiftReconciliationDialog::reload() {
  if (hasCloseResult()) return;
  loadingMethods_ = true;
  loadError_.clear();
  render();
  // A QCoro task starts running at once, and dropping the returned object does not stop it. Its
  // result comes back through loaded() or a load error.
  runShiftReconciliationLoad(QPointer<ShiftReconciliationDialog>(this));
}

// The order of the tests matters: an unanswered load also has no balances, so it must be
// recognised first. An empty list is an error too, since there would be nothing to reconcile. The
// last branch alone touches balances_ and the inputs.
void ShiftReconciliationDialog::loaded(
    std::optional<std::vector<ShiftPaymentMethodBalance>> balances, bool answered) {
  loadingMethods_ = false;
  if (!answered) {
    loadError_ = stateErrorText();
  } else if (!balances) {
    loadError_ = shiftAdhoc(this, "The service's answer could not be read. Retry.",
                            "No se pudo leer la respuesta del servicio. Reintenta.",
                            "无法读取服务返回的数据，请重试。");
  } else if (balances->empty()) {
    loadError_ =
        opening_
            ? shiftAdhoc(this,
                         "No payment methods are available. Enable at least one method in "
                         "Kelvorn first.",
                         "No hay formas de pago disponibles. Activa al menos una en Kelvorn.",
                         "没有可核对的收款方式，请先在商户后台启用至少一种支付方式。")
            : shiftAdhoc(this, "Shift payment methods could not be loaded. Retry before closing.",
                         "No se pudieron cargar las formas de pago del turno. Reintenta antes de "
                         "cerrar.",
                         "无法取得本班次收款方式，请重试后再交班。");
  } else {
    balances_ = std::move(*balances);
    loadError_.clear();
    replaceInputs();
  }
  render();
}

void ShiftReconciliationDialog::replaceInputs() {
  // The cards go first: they hold the inputs.
  QLayout* column = cards_->layout();
  // takeAt() hands the layout item to the caller, and deleting an item does not delete its widget,
  // so both are deleted here.
  while (QLayoutItem* item = column->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (auto& [id, inputs] : inputsByMethod_) {
    delete inputs.amount;
    delete inputs.note;
  }
  inputsByMethod_.clear();
  // The map keeps one pair of inputs per method id, and the cards and review() find them by that
  // id. The balances are expected to have distinct ids; two with the same id would share the pair
  // created last.
  for (const ShiftPaymentMethodBalance& balance : balances_) {
    // The amount starts at the system's figure: 12500 minor units of a two-decimal currency start
    // as 125.00. A field left untouched therefore parses back to the same amount and needs no
    // reason.
    inputsByMethod_[balance.methodId] =
        Inputs{new PosTextEditingController(
                   minorToMajorString(balance.systemAmountMinor, balance.currencyCode), this),
               new PosTextEditingController(QString(), this)};
  }
  // The cards are built later by renderFrame(), when they can be shown. A new set of inputs
  // without this flag would leave the card area empty.
  cardsStale_ = true;
}

void ShiftReconciliationDialog::render() {
  const ShiftController* controller = services_.controller;
  const ShiftState state = controller ? controller->state() : ShiftState::idle();
  QWidget* standIn = nullptr;
  if (closeResult_) {
    if (!zReport_) {
      // Created as a sibling of this dialog and not its child, since this one is hidden while the
      // report is open. However the report is finished, the shift is closed, so this dialog is
      // accepted.
      zReport_ = new ZReportDialog(parentWidget(), *closeResult_, currency());
      connect(zReport_, &QDialog::finished, this, [this](int) { accept(); });
      zReport_->open();
    }
    standIn = zReport_;
  } else {
    // A pending command makes recovery stick: it stays up even if the state briefly stops being
    // pending, until commandEnded() lowers the flag. The other three conditions count only while
    // the state reports them.
    if (state.pending) recoveryShown_ = true;
    if (recoveryShown_ || state.recoveryBlocked || state.damaged || state.foreign) {
      if (!recovery_) {
        recovery_ = new ShiftRecoveryDialog(parentWidget(), services_);
        connect(recovery_, &ShiftRecoveryDialog::routeClosed, this, &QDialog::reject);
        recovery_->open();
      }
      standIn = recovery_;
    }
  }
  if (recovery_ && standIn != recovery_ && !recovery_->isRetrying()) {
    ShiftRecoveryDialog* leaving = recovery_;
    recovery_ = nullptr;
    leaving->dismiss();
  }
  if (standIn) {
    // The flag is set only when a visible dialog is hidden here, so that the code below knows the
    // hiding was its own.
    if (isVisible()) {
      hiddenForStandIn_ = true;
      hide();
    }
    return;
  }
  renderFrame(state);
  if (hiddenForStandIn_) {
    hiddenForStandIn_ = false;
    show();
  }
}

void ShiftReconciliationDialog::renderFrame(const ShiftState& state) {
  header()->titleLabel()->setText(frameTitle(this, opening_, state.shiftNo()));
  const bool busy = state.busy;
  progress_->setVisible(loadingMethods_);
  loadErrorPanel_->setVisible(!loadingMethods_ && !loadError_.isEmpty());
  loadErrorText_->setText(loadError_);
  const bool showCards = !loadingMethods_ && loadError_.isEmpty();
  // The cards are rebuilt only after a load has replaced the inputs. Rebuilding them on each
  // render would take the field away from a cashier who is typing whenever the controller changes.
  if (showCards && cardsStale_) {
    auto* column = static_cast<QVBoxLayout*>(cards_->layout());
    bool first = true;
    for (const ShiftPaymentMethodBalance& balance : balances_) {
      // replaceInputs() has made an entry for each balance, so at() finds one; it would throw if
      // the two ever got out of step.
      const Inputs& inputs = inputsByMethod_.at(balance.methodId);
      auto* card = new ShiftPaymentBalanceInputCard({.balance = balance,
                                                     .amountInput = inputs.amount,
                                                     .noteInput = inputs.note,
                                                     .onChanged = [this] { refit(); },
                                                     .first = first,
                                                     .opening = opening_,
                                                     .editable = balance.countRequired(opening_)},
                                                    cards_);
      shiftAddShown(column, card);
      first = false;
    }
    cardsStale_ = false;
  }
  cards_->setVisible(showCards);
  unresolvedList_->setText(unresolvedLines(this, unresolved_));
  unresolvedPanel_->setVisible(showCards && !unresolved_.isEmpty());
  unpaidList_->setText(unpaidLines(this, unpaid_));
  unpaidPanel_->setVisible(showCards && !unpaid_.isEmpty());
  // A failed command and a failed reload can have the same cause and the same text, which is then
  // shown once, in the load error panel.
  const bool showCommand = !commandError_.isEmpty() && commandError_ != loadError_;
  commandRow_->setVisible(showCommand);
  commandText_->setText(commandError_);
  reloadAmounts_->setEnabled(!busy);
  cancel_->setEnabled(!busy);
  primary_->setText(
      busy ? (opening_ ? shiftAdhoc(this, "Opening...", "Abriendo...", "开班中…")
                       : shiftAdhoc(this, "Closing...", "Cerrando...", "交班中…"))
           : shiftAdhoc(this, "Review and continue", "Revisar y continuar", "核对并继续"));
  // A refresh under way would make the controller decline the command without a word.
  primary_->setEnabled(!busy && !state.loading && !loadingMethods_ && loadError_.isEmpty() &&
                       !reviewing_);
  refit();
}

// Sizes are measured only while the dialog is visible; changes made before that are caught up by
// showEvent().
void ShiftReconciliationDialog::refit() {
  if (!isVisible()) return;
  shiftRemeasure(cards_, this);
  placeCard();
}

void ShiftReconciliationDialog::showEvent(QShowEvent* event) {
  PosStyledDialog::showEvent(event);
  refit();
}

void ShiftReconciliationDialog::showValidation(const QString& message) {
  validation_ = message;
  message_->setText(message);
  message_->show();
  // Starting a running timer restarts it, so a second message gets its full time instead of the
  // rest of the first one's.
  messageTimer_->start(kMessageMs);
  refit();
}

// Turns the inputs into entries and stops at the first method that fails. One message covers all
// failures and nothing is sent. The guard repeats the conditions of the button, so a call that
// arrives by another way does not start a second review.
void ShiftReconciliationDialog::review() {
  if (reviewing_ || isBusy() || loadingMethods_ || !loadError_.isEmpty() || hasCloseResult())
    return;
  std::vector<ShiftPaymentReconciliationEntry> entries;
  bool valid = !balances_.empty();
  for (const ShiftPaymentMethodBalance& balance : balances_) {
    auto it = inputsByMethod_.find(balance.methodId);
    if (it == inputsByMethod_.end()) {
      valid = false;
      break;
    }
    // A method that needs no count is entered with the system's own amount, whatever its field
    // contains.
    qint64 counted = balance.systemAmountMinor;
    if (balance.countRequired(opening_)) {
      // A negative count is accepted only when closing, and only for methods that allow it; an
      // opening amount cannot be below zero.
      const bool allowNegative = !opening_ && balance.allowsNegativeClosingAmount();
      const auto parsed =
          tryParseMajorToMinor(it->second.amount->text(), balance.currencyCode, allowNegative);
      if (!parsed) {
        valid = false;
        break;
      }
      counted = *parsed;
      // A difference needs a reason: with 10000 expected and 9500 counted, an empty note makes the
      // review invalid. The note is trimmed for this test, so spaces alone do not pass.
      if (counted != balance.systemAmountMinor && posTrim(it->second.note->text()).isEmpty()) {
        valid = false;
        break;
      }
    }
    entries.push_back({balance, counted, it->second.note->text()});
  }
  if (!valid) {
    showValidation(
        opening_ ? shiftAdhoc(this,
                              "Check every counted amount and enter a reason wherever "
                              "amounts differ.",
                              "Revisa cada importe contado e indica un motivo cuando haya "
                              "diferencias.",
                              "请检查每种收款方式的实点金额；金额不一致时必须填写差异原因。")
                 : shiftAdhoc(this, "Reconcile every counted amount and explain each difference.",
                              "Concilia todos los importes y explica cada diferencia.",
                              "请核对全部实点金额；有差额的收款方式必须填写原因。"));
    return;
  }
  // Raised before the coroutine starts and lowered when it gives up or the command ends. It covers
  // the time the questions are open, when the controller is not busy yet, and render() disables
  // the button with it.
  reviewing_ = true;
  render();
  runShiftReconciliationCommand(QPointer<ShiftReconciliationDialog>(this), std::move(entries));
}

// Asks up to two questions and then sends the command. The entries are owned by the coroutine, so
// what is sent is what the cashier confirmed, even if the inputs change in the meantime.
QCoro::Task<> runShiftReconciliationCommand(QPointer<ShiftReconciliationDialog> dialog,
                                            std::vector<ShiftPaymentReconciliationEntry> entries) {
  if (!dialog) co_return;
  const bool opening = dialog->opening_;
  bool confirmed = false;
  try {
    confirmed = true;
    // Open work is asked about only when closing, and before the amounts. A no here skips the
    // second question.
    if (!opening && (!dialog->unresolved_.isEmpty() || !dialog->unpaid_.isEmpty())) {
      auto naming = confirmCloseOverOpenWork(dialog, dialog->unresolved_, dialog->unpaid_);
      confirmed = co_await naming;
    }
    if (confirmed && dialog) {
      auto confirming = showShiftAmountConfirmationDialog(dialog, entries, opening);
      confirmed = co_await confirming;
    }
  } catch (...) {
    // A question that failed counts as a no, so nothing is sent without an explicit yes.
    confirmed = false;
  }
  if (!dialog) co_return;
  QPointer<ShiftController> controller = dialog->services_.controller;
  if (!confirmed || !controller) {
    // Without this reset, the review button would stay disabled after a cancelled question.
    dialog->reviewing_ = false;
    dialog->render();
    co_return;
  }
  // Cleared only once a new command is really about to be sent. An earlier refusal thus stays
  // readable through a reload or a cancelled question.
  dialog->commandError_.clear();
  // The command takes the cash count as a separate argument: the first cash method's amount, or 0
  // when no method is cash.
  qint64 cash = 0;
  for (const ShiftPaymentReconciliationEntry& entry : entries) {
    if (entry.methodBalance.isCash()) {
      cash = entry.countedMinor;
      break;
    }
  }
  ordered_json summaries = ordered_json::array();
  // Only methods that had to be counted are sent as summaries; the others were merely filled in
  // with the system's figure.
  for (const ShiftPaymentReconciliationEntry& entry : entries)
    if (entry.methodBalance.countRequired(opening)) summaries.push_back(entry.toPayload());

  bool done = false;
  std::optional<ordered_json> answer;
  try {
    if (opening) {
      auto sending = controller->openShift(cash, std::move(summaries));
      done = co_await sending;
    } else {
      auto closing = controller->closeShift(cash, std::move(summaries));
      answer = co_await closing;
      // Opening reports success as a bool, while closing succeeds by returning an answer. The
      // answer is kept because the Z report is made from it.
      done = answer.has_value();
    }
  } catch (...) {
    done = false;
    answer.reset();
  }
  if (!dialog) co_return;
  dialog->commandEnded(done, std::move(answer));
}

// A successful opening closes the dialog, a successful close stores its answer for the Z report,
// and everything else is shown as a command error over the inputs the cashier already filled in.
void ShiftReconciliationDialog::commandEnded(bool done, std::optional<ordered_json> closeAnswer) {
  reviewing_ = false;
  if (done && opening_) {
    // Recovery may have come up while the command was pending. It must go before accept(), which
    // ends this dialog and would leave the recovery dialog behind it.
    if (recovery_) {
      ShiftRecoveryDialog* leaving = recovery_;
      recovery_ = nullptr;
      leaving->dismiss();
    }
    accept();
    return;
  }
  if (done && closeAnswer) {
    // Once this is set, render() shows the Z report in place of the frame and of recovery.
    closeResult_ = std::make_unique<ordered_json>(std::move(*closeAnswer));
    render();
    return;
  }
  commandError_ = stateErrorText();
  // A refusal ends the command and clears it from the state: the cards come back with their
  // inputs. A command still pending stays with the recovery dialog.
  const ShiftController* controller = services_.controller;
  if (controller && !controller->state().needsRecovery()) recoveryShown_ = false;
  render();
}

// The extra test of reviewing_ covers the confirmation questions, during which the controller is
// not busy yet.
void ShiftReconciliationDialog::barrierTapped() {
  if (!isBusy() && !reviewing_) reject();
}

// Only a rejection of the visible dialog is held back. When it is hidden behind recovery, closing
// recovery can still reject it through routeClosed, even while the controller is busy; an accept
// always passes.
void ShiftReconciliationDialog::done(int result) {
  // Nothing closes the dialog while its command is on the wire.
  if (result == Rejected && isBusy() && isVisible()) return;
  PosStyledDialog::done(result);
}

namespace {

// The alert shown when the shift could not be verified: false for close, true for retry.
QCoro::Task<bool> showShiftStatusAlert(QWidget* context, const QString& text) {
  auto* body = new QWidget;
  auto* close = new PosButton(PosButton::Look::outlined, posText(context, "common.close"));
  auto* retry = new PosButton(PosButton::Look::filled, posText(context, "common.retry"));
  auto* alert =
      new PosStyledDialog(context, PosIcon::warning, posText(context, "top.shift_loading"), body,
                          {close, retry}, PosStyledDialogOptions{.maxWidth = 480});
  alert->setObjectName("shift-status-alert");
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  auto* label = posPlainLabel(text, "shift-status-alert-text", body);
  label->setFont(posFont(15));
  column->addWidget(label);
  close->setObjectName("shift-status-alert-close");
  retry->setObjectName("shift-status-alert-retry");
  QObject::connect(close, &QAbstractButton::clicked, alert, &QDialog::reject);
  QObject::connect(retry, &QAbstractButton::clicked, alert, &QDialog::accept);
  auto waiting = awaitShiftDialog(alert);
  const int result = co_await waiting;
  co_return result == QDialog::Accepted;
}

QCoro::Task<> awaitReconciliationDialog(QWidget* context, ShiftScreenServices services,
                                        bool opening) {
  // The close path arrives here without having filled the factory in; the opening path has already
  // done so.
  if (!services.zReport) services.zReport = shiftZReportDialogFactory();
  auto* dialog = new ShiftReconciliationDialog(context, std::move(services), opening);
  QPointer<ShiftReconciliationDialog> guard(dialog);
  auto waiting = awaitShiftDialog(dialog, [guard] {
    if (guard) guard->render();
  });
  co_await waiting;
}

}  // namespace

// Refreshes the state and then takes one path: stop if a command or load is running, recover an
// unfinished command, report an unverified state, or open a shift. Only a retry in the alert goes
// round the loop again. If the state already has a shift, it ends without showing anything.
QCoro::Task<> showOpenShiftDialog(QWidget* context, ShiftScreenServices services) {
  QPointer<QWidget> where(context);
  // Filled in here too, because the recovery dialog below receives these services directly and not
  // through awaitReconciliationDialog().
  if (!services.zReport) services.zReport = shiftZReportDialogFactory();
  try {
    for (;;) {
      QPointer<ShiftController> controller = services.controller;
      if (!where || !controller) co_return;
      // Remembers who is signed in before the refresh. If the identity differs afterwards, the
      // request belonged to the earlier session and is dropped silently.
      const std::optional<PosSessionIdentity> before =
          services.sessionIdentity ? std::optional(services.sessionIdentity()) : std::nullopt;
      auto refreshing = controller->refresh();
      co_await refreshing;
      if (!where || !controller) co_return;
      if (before && services.sessionIdentity() != *before) co_return;
      const ShiftState state = controller->state();
      if (state.busy || state.loading) co_return;
      // Tested before the error and the missing shift: an unfinished command has to be settled
      // before another opening is offered.
      if (state.needsRecovery()) {
        auto* recovery = new ShiftRecoveryDialog(where, services);
        auto waiting = awaitShiftDialog(recovery);
        co_await waiting;
        co_return;
      }
      // The state can be unverified without an error text. The alert then falls back to the
      // general shift text so that it is not empty.
      if (!state.error.isEmpty() || !state.statusVerified) {
        const QString error = shiftErrorText(where, state);
        const QString text = error.isEmpty() ? posText(where, "top.shift_loading") : error;
        auto asking = showShiftStatusAlert(where, text);
        const bool retry = co_await asking;
        if (retry && where) continue;
        co_return;
      }
      if (!state.shift || state.shift->is_null()) {
        auto showing = awaitReconciliationDialog(where, services, true);
        co_await showing;
      }
      co_return;
    }
  } catch (...) {
  }
}

// Unlike opening, this does not refresh first: the dialog loads its own figures and render()
// brings up recovery if the state asks for it.
QCoro::Task<> showCloseShiftDialog(QWidget* context, ShiftScreenServices services) {
  if (!context) co_return;
  try {
    auto showing = awaitReconciliationDialog(context, std::move(services), false);
    co_await showing;
  } catch (...) {
  }
}

}  // namespace pos

#include "moc_shift_dialogs.cpp"
