/*
 * Shows the fiscal prints of one order and lets the operator print them, record which copies
 * reached paper, or ask for one more copy. Print actions go through command, which sets busy_ and
 * awaits one controller call; on success load reads the prints and printer profiles again and
 * apply merges them into the dialog's state. render then rebuilds the whole page from that state,
 * so nothing that must survive may live in a page widget. busy_ admits one operation at a time and
 * also holds the dialog open. The view and generation received at construction accompany the
 * controller calls, and current() asks the controller whether they still hold.
 */
#include "apps/pos/features/cashier/presentation/dialogs/original_fiscal_print_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "apps/pos/features/cashier/presentation/cloud_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_plain_label.h"

namespace pos {
namespace {

// One text in its three languages, looked up by key. The literals are read as UTF-8, so this
// source has to stay in that encoding.
struct PrintText {
  const char* key;
  const char* en;
  const char* es;
  const char* zh;
};

// clang-format off
constexpr PrintText kTexts[] = {
    {"title", "Original fiscal tickets", "Tickets fiscales originales", "原始税务小票"},
    {"environment",
     "Fiscal TEST environment. Transmission does not prove paper delivery. This does not issue another invoice or change money.",
     "Entorno fiscal de PRUEBA. La transmisión no demuestra que el papel se haya impreso. Esto no emite otra factura ni cambia dinero.",
     "税务测试环境。传送不代表纸张已打印。此操作不会开具新发票，也不会改变金额。"},
    {"failed",
     "Check the current identity, configuration or original record. Money remains unchanged.",
     "Compruebe la identidad actual, la configuración o el registro original. El dinero no cambia.",
     "请检查当前身份、配置或原始记录。金额保持不变。"},
    {"read", "Read the original again", "Leer de nuevo el original", "重新读取原始记录"},
    {"routes", "Use existing receipt routes", "Usar las rutas de recibo existentes", "使用现有小票路由"},
    {"superseded",
     "The old copy request was superseded by the current confirmed copy. Recovery has stopped.",
     "La solicitud de copia anterior fue sustituida por la copia confirmada actual. La recuperación se ha detenido.",
     "旧的副本请求已被当前确认的副本取代。恢复已停止。"},
    {"printed", "Paper confirmed by operator", "Papel confirmado por el operador", "操作员已确认纸张"},
    {"unknown", "Send attempted; inspect every copy", "Envío intentado; revise cada copia", "已尝试发送；请检查每一份"},
    {"sending", "Sending; do not print again", "Enviando; no imprima de nuevo", "正在发送；请勿再次打印"},
    {"waiting", "Waiting to print", "Esperando impresión", "等待打印"},
    {"stale",
     "Receipt routes could not be refreshed. Prior configuration is retained; check it before printing manually.",
     "No se pudieron actualizar las rutas de recibo. Se conserva la configuración anterior; revísela antes de imprimir manualmente.",
     "无法刷新小票路由。已保留先前配置；手动打印前请检查。"},
    {"preflight",
     "Automatic printing did not run or preflight failed. Check configuration before printing explicitly.",
     "La impresión automática no se ejecutó o falló la comprobación previa. Revise la configuración antes de imprimir explícitamente.",
     "自动打印未运行或预检失败。明确打印前请检查配置。"},
    {"inspect", "Inspect paper", "Revisar papel", "检查纸张"},
    {"choice_printed", "Printed", "Impreso", "已打印"},
    {"choice_not_printed", "Not printed", "No impreso", "未打印"},
    {"leave",
     "Leave uncertain copies unresolved. Only an explicit later command retries copies confirmed not printed.",
     "Deje sin resolver las copias dudosas. Solo una orden explícita posterior reintenta las copias confirmadas como no impresas.",
     "不确定的副本请保持未处理。只有之后的明确指令才会重试已确认未打印的副本。"},
    {"save", "Save inspection of every copy", "Guardar la revisión de cada copia", "保存每一份的检查结果"},
    {"copy", "Print one additional copy", "Imprimir una copia adicional", "打印一份额外副本"},
    {"restore", "Recover this original copy request", "Recuperar esta solicitud de copia original", "恢复此原始副本请求"},
    {"continue", "Continue this saved copy", "Continuar esta copia guardada", "继续此已保存的副本"},
    {"explicit", "Print original explicitly", "Imprimir el original explícitamente", "明确打印原始小票"},
    {"close", "Close", "Cerrar", "关闭"},
    {"confirm_title", "Print an original copy", "Imprimir una copia del original", "打印原始副本"},
    {"confirm_text",
     "Print one additional copy of the confirmed original. Number, amount and tax remain unchanged. Inspect paper after sending.",
     "Imprima una copia adicional del original confirmado. El número, el importe y el impuesto no cambian. Revise el papel después del envío.",
     "打印已确认原始小票的一份额外副本。编号、金额和税额保持不变。发送后请检查纸张。"},
    {"cancel", "Cancel", "Cancelar", "取消"},
    {"confirm", "Confirm one copy", "Confirmar una copia", "确认一份副本"},
};
// clang-format on

QString printText(const QString& lang, const char* key) {
  // A linear scan that stops at the first match, so a second row with the same key would never be
  // shown.
  for (const PrintText& t : kTexts)
    if (std::strcmp(t.key, key) == 0) {
      const QString zh = QString::fromUtf8(t.zh);
      // The one Chinese text is passed a second time as zhTW, so both Chinese variants show the
      // same wording.
      return posAdhocTextForLang(normalizePOSLocale(lang), QString::fromUtf8(t.en),
                                 QString::fromUtf8(t.es), zh, {.zhTW = zh});
    }
  // An unknown key is shown as it is, so a mistyped key appears on screen instead of raising an
  // error.
  return QString::fromLatin1(key);
}

QLabel* printLabel(const QString& text, const QString& name, bool selectable = false) {
  return cloudDialogLabel(text, name, selectable);
}

// A page button keeps the enabled state given here until the next render replaces it. close_ lives
// outside the page, so render updates it in place.
CashierDialogButton* printButton(const QString& label, const QString& name, bool enabled,
                                 const QString& icon = {}) {
  auto* button = new CashierDialogButton(CashierDialogButton::Look::outlined, label);
  button->setObjectName(name);
  button->setEnabled(enabled);
  if (!icon.isEmpty()) button->setIconName(icon);
  return button;
}

// A selector whose list, once open, is named after it, so its entries can be found by name.
QComboBox* printSelector(const QString& name) {
  auto* select = new QComboBox;
  select->setObjectName(name);
  select->view()->setObjectName(name + QStringLiteral("-list"));
  return select;
}

// Turns the empty data of the "existing routes" entry into no printer, which is how the rest of
// the dialog represents that choice.
std::optional<QString> present(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Called inside coroutines, so the exception comes out at the caller's co_await, where load or
// command catches it and shows the failed text.
void requireController(const QPointer<OriginalBusinessController>& controller) {
  if (!controller) throw PosStateError(QStringLiteral("Original fiscal print context changed"));
}

// The parameters are taken by value so that the coroutine owns them across its wait, even when the
// dialog that supplied them has been destroyed meanwhile.
QCoro::Task<> printOriginal(QPointer<OriginalBusinessController> controller,
                            OriginalBusinessOrderView view, qint64 generation, QString printKey,
                            std::optional<QString> printerId) {
  requireController(controller);
  co_await controller->printFiscalOriginal(view, generation, printKey, printerId);
}

// The stored copy sent (again) under its one reference; nothing is sent without one.
QCoro::Task<> reprint(QPointer<OriginalBusinessController> controller,
                      OriginalBusinessOrderView view, qint64 generation, QString printKey,
                      std::optional<OriginalFiscalCopyRequest> request) {
  if (!request) throw PosStateError(QStringLiteral("Original durable copy command is unavailable"));
  requireController(controller);
  // Printer and source attempt come from the stored request, not from the current selection, so a
  // recovery repeats the same request even if the operator has since picked another printer.
  co_await controller->reprintFiscalOriginal(view, generation, printKey, request->sourceAttemptKey,
                                             request->printerId, request->requestReference);
}

}  // namespace

// The dialog's awaited steps; each checks the dialog is still shown after every wait.
struct OriginalFiscalPrintDialogRun {
  static QCoro::Task<> load(QPointer<OriginalFiscalPrintDialog> dialog) {
    // Loading needs a visible dialog, which is why the first load is tied to the first showing and
    // not run directly in the constructor.
    if (!dialog || !dialog->isVisible() || !dialog->controller_) co_return;
    // failed_ is left alone here: after a failure its text stays beside the progress bar during
    // the new read, and apply clears it once both reads succeed.
    dialog->busy_ = true;
    dialog->render();
    QPointer<OriginalBusinessController> controller = dialog->controller_;
    // Local copies keep the view and generation available for the second read without going back
    // through the dialog after a wait.
    const OriginalBusinessOrderView view = dialog->view_;
    const qint64 generation = dialog->generation_;
    try {
      QList<LocalFiscalPrintView> prints = co_await controller->readFiscalPrints(view, generation);
      if (!dialog) co_return;
      // The controller can disappear during the first read, so it is checked again before the
      // second call. The exception lands in the handler below like any other failed read.
      requireController(controller);
      QList<NetworkESCPOSPrinterProfile> profiles =
          co_await controller->fiscalPrintProfiles(view, generation);
      if (!dialog) co_return;
      // Both lists are applied together after both reads succeed. If the profiles cannot be read,
      // the previous prints and profiles stay as they were.
      dialog->apply(prints, profiles);
    } catch (...) {
      if (!dialog) co_return;
      dialog->busy_ = false;
      dialog->failed_ = true;
      dialog->render();
    }
  }

  // Runs one action and then reloads. busy_ was set by the caller and stays set between the action
  // and the reload, so no button becomes usable while the page still shows the state from before
  // the action.
  static QCoro::Task<> command(QPointer<OriginalFiscalPrintDialog> dialog,
                               std::function<QCoro::Task<>()> action) {
    try {
      co_await action();
    } catch (...) {
      if (!dialog) co_return;
      // A failed action does not reload. The old list stays on screen and the failure block offers
      // the read button, which fetches the current state.
      dialog->busy_ = false;
      dialog->failed_ = true;
      dialog->render();
      co_return;
    }
    co_await load(dialog);
  }

  // The confirmed targets saved; the print's choices are dropped once they are.
  static QCoro::Task<> resolve(QPointer<OriginalFiscalPrintDialog> dialog,
                               LocalFiscalPrintView print, std::vector<int> confirmed) {
    // A dialog that is already gone gives a null controller, so the next line throws before
    // anything is sent; command then sees the missing dialog and ends quietly.
    QPointer<OriginalBusinessController> controller = dialog ? dialog->controller_ : nullptr;
    requireController(controller);
    const OriginalBusinessOrderView view = dialog->view_;
    co_await controller->resolveFiscalPrint(view, dialog->generation_, print, confirmed);
    // Reached only when the save succeeded. After an exception the choices are still in
    // inspections_, so the operator can save again without inspecting the paper anew.
    if (dialog) dialog->inspections_.remove(print.operationKey);
  }

  // Asks for confirmation first and sends afterwards. The attempt key and printer are those
  // captured when the button was pressed, so the question and the request concern the same copy.
  static QCoro::Task<> additionalCopy(QPointer<OriginalFiscalPrintDialog> dialog, QString printKey,
                                      QString attemptKey, QString printerId) {
    PosConfirmDialogOptions options;
    options.title = dialog->text("confirm_title");
    options.icon = PosIcon::print;
    options.message = dialog->text("confirm_text");
    options.cancelLabel = dialog->text("cancel");
    options.confirmLabel = dialog->text("confirm");
    options.objectName = QStringLiteral("original-fiscal-copy");
    const bool confirmed = co_await showPosConfirmDialog(dialog, std::move(options));
    if (!dialog) co_return;
    // busy_ must be cleared before continueCopy, because command returns at once while it is set
    // and the confirmed copy would not be sent.
    dialog->busy_ = false;
    // The context may have changed while the question was open, so a yes counts only if it is
    // still current. Otherwise the page is drawn again with its buttons and no request is stored.
    if (!confirmed || !dialog->current()) {
      dialog->render();
      co_return;
    }
    // The request is stored under a fresh reference before sending. If sending fails, the entry
    // remains and a printed card offers recovery in place of a new copy, so a retry carries the
    // same reference.
    dialog->copyRequests_.insert(
        printKey,
        {createPosIdempotencyKey(QStringLiteral("original-fiscal-copy")), attemptKey, printerId});
    dialog->supersededCopies_.remove(printKey);
    dialog->continueCopy(printKey);
  }
};

// body_ and close_ are assigned while the base constructor's arguments are evaluated. Member
// initializers run after the base constructor, so giving either member one would overwrite the
// pointer set here.
OriginalFiscalPrintDialog::OriginalFiscalPrintDialog(QWidget* parent,
                                                     OriginalBusinessController* controller,
                                                     QString language,
                                                     OriginalBusinessOrderView view,
                                                     qint64 generation)
    : PosStyledDialog(parent, PosIcon::print, printText(language, "title"), body_ = new QWidget,
                      {close_ = printButton(printText(language, "close"),
                                            QStringLiteral("original-fiscal-close"), false)},
                      {.maxWidth = 520}),
      controller_(controller),
      lang_(std::move(language)),
      view_(std::move(view)),
      generation_(generation) {
  setObjectName(QStringLiteral("original-fiscal-print-dialog"));
  setDismissOnBarrierTap(false);
  header()->closeButton()->setObjectName(QStringLiteral("original-fiscal-print-close"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) accept();
  });
  // Draws a first page without prints so that the card has content before it is shown; the prints
  // arrive with the load on the first showing.
  render();
  loadWhenFirstShown([this] { load(); });
}

QString OriginalFiscalPrintDialog::text(const char* key) const { return printText(lang_, key); }

// False when the controller is gone or no longer accepts this view and generation. It is asked
// anew at each use because either can change while the dialog is open.
bool OriginalFiscalPrintDialog::current() const {
  return controller_ && controller_->isFiscalPrintContextCurrent(view_, generation_);
}

// Every QDialog way of finishing, accept and reject included, passes through here, so this one
// test keeps the dialog open during an operation. A dialog that is already hidden may still
// finish.
void OriginalFiscalPrintDialog::done(int result) {
  if (busy_ && isVisible()) return;  // the header's close and Escape too
  PosStyledDialog::done(result);
}

void OriginalFiscalPrintDialog::load() {
  cashierStartDetached(OriginalFiscalPrintDialogRun::load(this));
}

// Merges a fresh read into the state kept between reads: inspection choices, copy requests,
// superseded marks and the selected printer. It ends the busy phase, so it has to run last in a
// load.
void OriginalFiscalPrintDialog::apply(const QList<LocalFiscalPrintView>& prints,
                                      const QList<NetworkESCPOSPrinterProfile>& profiles) {
  for (const LocalFiscalPrintView& print : prints) {
    const QString& key = print.operationKey;
    // Inspection choices belong to one attempt. When the attempt key differs from the one seen
    // last, the target positions refer to other sheets, so the old choices are dropped.
    if (seenAttemptKeys_.value(key) != print.attemptKey) inspections_.remove(key);
    seenAttemptKeys_.insert(key, print.attemptKey);
    if (const auto stored = copyRequests_.constFind(key); stored != copyRequests_.cend()) {
      // All three conditions are needed. With a stored request R2 made from attempt A1, a printed
      // A1 still leaves R2 recoverable, but a printed A3 under reference R9 means another copy
      // took its place: R2 is dropped and the card says so.
      if (print.copyRequestReference != stored->requestReference &&
          print.attemptKey != std::optional<QString>(stored->sourceAttemptKey) &&
          print.state == QLatin1String("printed")) {
        copyRequests_.remove(key);
        supersededCopies_.insert(key);
      }
    }
    // A pending copy reported by the controller with complete details replaces the local entry, so
    // a copy begun before this dialog opened can be continued as well.
    if (print.copyPending && !print.copyRequestReference.isEmpty() &&
        !print.copySourceAttemptKey.isEmpty() && print.copyPrinterId) {
      copyRequests_.insert(
          key, {print.copyRequestReference, print.copySourceAttemptKey, *print.copyPrinterId});
    } else if (const auto stored = copyRequests_.constFind(key);
               stored != copyRequests_.cend() &&
               stored->requestReference == print.copyRequestReference) {
      // The controller reports this same reference and the branch above did not take it as
      // pending, so nothing is left to recover and the card can offer a new copy again.
      copyRequests_.remove(key);
    }
  }
  prints_ = prints;
  profiles_ = profiles;
  // A selected printer missing from the new profiles falls back to the existing routes, which also
  // disables the additional copy until a printer is picked again.
  if (selectedPrinterId_ &&
      std::none_of(profiles_.cbegin(), profiles_.cend(), [&](const NetworkESCPOSPrinterProfile& p) {
        return p.id == *selectedPrinterId_;
      }))
    selectedPrinterId_.reset();
  busy_ = false;
  failed_ = false;
  render();
}

// Does nothing when another operation runs or the context is out of date, so handlers may call it
// without checking first. The action is moved into the coroutine, which keeps it and its captures
// alive until it finishes.
void OriginalFiscalPrintDialog::command(std::function<QCoro::Task<>()> action) {
  if (busy_ || !current()) return;
  busy_ = true;
  failed_ = false;
  render();
  cashierStartDetached(OriginalFiscalPrintDialogRun::command(this, std::move(action)));
}

void OriginalFiscalPrintDialog::explicitPrint(const LocalFiscalPrintView& print) {
  // A print with history goes to its own routes again, whatever is selected.
  const std::optional<QString> printer = print.hasAttempts ? std::nullopt : selectedPrinterId_;
  command([controller = controller_, view = view_, generation = generation_,
           key = print.operationKey,
           printer] { return printOriginal(controller, view, generation, key, printer); });
}

// Passes on the positions marked as printed; those marked not printed are left out. Choices {0:
// printed, 1: not printed, 2: printed} give {0, 2}, in ascending order because QMap iterates by
// key.
void OriginalFiscalPrintDialog::saveInspection(const LocalFiscalPrintView& print) {
  std::vector<int> confirmed;
  const QMap<int, bool> choices = inspections_.value(print.operationKey);
  for (auto it = choices.cbegin(); it != choices.cend(); ++it)
    if (it.value()) confirmed.push_back(it.key());
  // Holds the dialog through a QPointer because the action outlasts this call, and copies the
  // print because a later apply replaces prints_.
  command([dialog = QPointer<OriginalFiscalPrintDialog>(this), print, confirmed] {
    return OriginalFiscalPrintDialogRun::resolve(dialog, print, confirmed);
  });
}

void OriginalFiscalPrintDialog::additionalCopy(const LocalFiscalPrintView& print) {
  // Repeats the button's own conditions, since the page may be older than the state. The
  // dereferences below rely on the printer and attempt key tests here.
  if (busy_ || !current() || !selectedPrinterId_ || !print.attemptKey) return;
  // Set by hand because command starts only after the confirmation. Until then it keeps the cards
  // behind the question inactive.
  busy_ = true;
  render();
  cashierStartDetached(OriginalFiscalPrintDialogRun::additionalCopy(
      this, print.operationKey, *print.attemptKey, *selectedPrinterId_));
}

void OriginalFiscalPrintDialog::continueCopy(const QString& printKey) {
  const auto stored = copyRequests_.constFind(printKey);
  // The request is copied out of the hash, as the entry may be replaced or removed while the send
  // is waiting. A missing entry becomes an empty optional, which reprint rejects.
  const std::optional<OriginalFiscalCopyRequest> request =
      stored == copyRequests_.cend() ? std::nullopt
                                     : std::optional<OriginalFiscalCopyRequest>(*stored);
  command([controller = controller_, view = view_, generation = generation_, printKey, request] {
    return reprint(controller, view, generation, printKey, request);
  });
}

// Called after each state change, in place of updating single widgets. State has to be set before
// the call, because the new page reads it while being built.
void OriginalFiscalPrintDialog::render() {
  QWidget* page = buildPage();
  // render often runs inside a signal of a widget on the old page, such as a selector, so that
  // page is handed over for later disposal and not deleted here.
  if (page_) cashierDiscardLater(page_);
  page_ = page;
  body_->layout()->addWidget(page_);
  close_->setEnabled(!busy_);
  header()->closeButton()->setEnabled(!busy_);
  refitCard(body_);
}

QWidget* OriginalFiscalPrintDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const bool inContext = current();
  column->addWidget(printLabel(text("environment"), QStringLiteral("original-fiscal-environment")));
  if (busy_) {
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("original-fiscal-progress"));
    // An equal minimum and maximum makes the bar show activity without a percentage, as the length
    // of the wait is unknown.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(6);
    column->addWidget(progress);
  }
  if (failed_) {
    column->addWidget(printLabel(text("failed"), QStringLiteral("original-fiscal-failed")));
    if (!busy_) {
      auto* read = printButton(text("read"), QStringLiteral("original-fiscal-read-current"),
                               inContext, QStringLiteral("refresh"));
      connect(read, &QAbstractButton::clicked, this, [this] {
        if (!busy_ && current()) load();
      });
      column->addWidget(read, 0, Qt::AlignLeft);
    }
  }
  QComboBox* select = printSelector(QStringLiteral("original-fiscal-printer-select"));
  // This entry carries empty data, which present turns into no selection.
  select->addItem(text("routes"), QString());
  for (const NetworkESCPOSPrinterProfile& profile : profiles_)
    select->addItem(profile.name, profile.id);
  // findData gives -1 for an id that is not in the list, and the max turns that into 0, the routes
  // entry.
  if (selectedPrinterId_)
    select->setCurrentIndex(std::max(0, select->findData(*selectedPrinterId_)));
  // Out of context only Close is left to the operator.
  select->setEnabled(!busy_ && inContext);
  // activated reports the operator's choice and not a change made by code, so setting the current
  // entry while building a page does not start another render.
  connect(select, &QComboBox::activated, this, [this, select](int index) {
    selectedPrinterId_ = present(select->itemData(index).toString());
    render();
  });
  column->addWidget(select);
  for (const LocalFiscalPrintView& print : prints_) column->addWidget(buildPrint(print));
  return page;
}

QWidget* OriginalFiscalPrintDialog::buildPrint(const LocalFiscalPrintView& print) {
  const QString& key = print.operationKey;
  // Shared by the buttons and selectors of this card; changes to busy_ take effect through the
  // next render.
  const bool ready = !busy_ && current();
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("original-fiscal-print-") + key);
  card->setFrameShape(QFrame::StyledPanel);
  auto* column = new QVBoxLayout(card);
  column->setSpacing(6);
  auto* heading = new QHBoxLayout;
  QLabel* number =
      printLabel(print.invoiceNumber, QStringLiteral("original-fiscal-number-") + key, true);
  QFont bold = number->font();
  bold.setBold(true);
  number->setFont(bold);
  heading->addWidget(number, 1);
  if (print.hasCopy)
    heading->addWidget(
        printLabel(QStringLiteral("COPIA"), QStringLiteral("original-fiscal-copia-") + key));
  column->addLayout(heading);
  if (supersededCopies_.contains(key))
    column->addWidget(
        printLabel(text("superseded"), QStringLiteral("original-fiscal-superseded-") + key));
  const QString& state = print.state;
  // Any state other than the three named ones, queued included, reads as waiting.
  const char* status = state == QLatin1String("printed")   ? "printed"
                       : state == QLatin1String("unknown") ? "unknown"
                       : state == QLatin1String("sending") ? "sending"
                                                           : "waiting";
  column->addWidget(printLabel(text(status), QStringLiteral("original-fiscal-status-") + key));
  if (print.routesStale)
    column->addWidget(printLabel(text("stale"), QStringLiteral("original-fiscal-stale-") + key));
  if (!print.issue.isEmpty() && state == QLatin1String("queued"))
    column->addWidget(
        printLabel(text("preflight"), QStringLiteral("original-fiscal-preflight-") + key));
  // Inspection rows appear only for an unknown outcome, where somebody has to look at the paper
  // before the print can go on.
  if (state == QLatin1String("unknown")) {
    const nlohmann::ordered_json targets = print.targets();
    const QMap<int, bool> choices = inspections_.value(key);
    int index = 0;
    for (const nlohmann::ordered_json& target : targets) {
      auto* row = new QHBoxLayout;
      // For printer_name "Bar", copy_index 1 and copy_count 2 the line reads "Bar · 1/2". Absent
      // fields fall back to an empty name and 0.
      const QString line = QString::fromStdString(target.value("printer_name", std::string())) +
                           QStringLiteral(" · ") + QString::number(target.value("copy_index", 0)) +
                           QStringLiteral("/") + QString::number(target.value("copy_count", 0));
      row->addWidget(
          printLabel(line, QStringLiteral("original-fiscal-target-%1-%2").arg(key).arg(index)), 1);
      QComboBox* choice =
          printSelector(QStringLiteral("original-fiscal-inspect-%1-%2").arg(key).arg(index));
      choice->setPlaceholderText(text("inspect"));
      choice->addItem(text("choice_printed"), true);
      choice->addItem(text("choice_not_printed"), false);
      // Entry 0 is printed and entry 1 is not printed, the order the handler below relies on with
      // entry == 0. Without a choice, -1 shows the placeholder, so an unanswered target is not
      // mistaken for either answer.
      choice->setCurrentIndex(choices.contains(index) ? (choices.value(index) ? 0 : 1) : -1);
      choice->setEnabled(ready);
      connect(choice, &QComboBox::activated, this, [this, key, index](int entry) {
        // The target's position in targets() is the key here and also the number later sent to the
        // controller, so rows must not be sorted or filtered.
        inspections_[key].insert(index, entry == 0);
        render();
      });
      row->addWidget(choice);
      column->addLayout(row);
      ++index;
    }
    column->addWidget(printLabel(text("leave"), QStringLiteral("original-fiscal-leave-") + key));
    // Saving needs an answer for each target. With two targets and one answer, 1 differs from 2
    // and the button stays disabled; with no targets, index 0 keeps it disabled too.
    const bool everyChoice = index > 0 && choices.size() == index;
    auto* save = printButton(text("save"), QStringLiteral("original-fiscal-save-") + key,
                             ready && everyChoice, QStringLiteral("check_circle"));
    connect(save, &QAbstractButton::clicked, this, [this, print] {
      if (!busy_) saveInspection(print);
    });
    column->addWidget(save, 0, Qt::AlignLeft);
  }
  // Decides between recovery and a new copy for a printed card. While a request is stored, the
  // button for another copy is not offered, so a second reference cannot be created beside the
  // first from this card.
  const bool stored = copyRequests_.contains(key);
  // At most one action per card. Sending and unknown prints get none: the first is still under way
  // and the second must be inspected before it can be printed again.
  QAbstractButton* act = nullptr;
  if (state == QLatin1String("printed") && !stored) {
    act = printButton(text("copy"), QStringLiteral("original-fiscal-copy-") + key,
                      ready && selectedPrinterId_ && print.attemptKey,
                      QStringLiteral("content_copy"));
    connect(act, &QAbstractButton::clicked, this, [this, print] { additionalCopy(print); });
  } else if (state == QLatin1String("printed")) {
    act = printButton(text("restore"), QStringLiteral("original-fiscal-copy-restore-") + key, ready,
                      QStringLiteral("restore"));
    // Captures the key alone, because continueCopy looks up the stored request at the time of the
    // click.
    connect(act, &QAbstractButton::clicked, this, [this, key] { continueCopy(key); });
  } else if (state == QLatin1String("queued") && print.copyPending) {
    act = printButton(text("continue"), QStringLiteral("original-fiscal-copy-continue-") + key,
                      ready, QStringLiteral("print"));
    connect(act, &QAbstractButton::clicked, this, [this, key] { continueCopy(key); });
  } else if (state == QLatin1String("queued")) {
    act = printButton(text("explicit"), QStringLiteral("original-fiscal-print-explicit-") + key,
                      ready, QStringLiteral("print"));
    connect(act, &QAbstractButton::clicked, this, [this, print] { explicitPrint(print); });
  }
  if (act) column->addWidget(act, 0, Qt::AlignLeft);
  return card;
}

// Completes when the dialog finishes, or at once without a context widget. The dialog is opened on
// the context's window, so it covers the whole window and not just that widget.
QCoro::Task<> showOriginalFiscalPrintDialog(QWidget* context,
                                            OriginalBusinessController* controller,
                                            QString language, OriginalBusinessOrderView view,
                                            qint64 generation) {
  if (!context) co_return;
  auto* dialog = new OriginalFiscalPrintDialog(context->window(), controller, std::move(language),
                                               std::move(view), generation);
  // The dialog deletes itself on closing, which is why the awaited steps hold it through QPointer
  // and test it after their waits.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  co_await posDialogFinished(dialog);
}

}  // namespace pos

#include "moc_original_fiscal_print_dialog.cpp"
