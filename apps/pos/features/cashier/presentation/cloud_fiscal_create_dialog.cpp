/*
 * Offers a button on an order or bill and, behind it, a dialog that issues a test invoice or
 * follows up a request already saved for that source. The button exists only while the provider
 * yields a workflow. The dialog first reads the saved command: without one it offers to check and
 * issue, with one it offers to query and, after certain statuses, to continue. These actions pass
 * through run(), which sets busy_, redraws and starts a coroutine that clears busy_ and redraws at
 * the end. The coroutines hold the dialog by QPointer, because it can be destroyed during a wait.
 */
#include "apps/pos/features/cashier/presentation/cloud_fiscal_create_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/cashier/presentation/cloud_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_money.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_dialog_task.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

// clang-format off
constexpr CloudDialogText kFiscalCreateTexts[] = {
    {"title", "Tax invoice (TEST)", "Factura fiscal (PRUEBA)", "税务发票（测试）"},
    {"intro",
     "Uses a synchronized, completed cloud order or bill without collecting again. Production fiscal activation is not available.",
     "Usa un pedido o una cuenta de la nube sincronizados y completados sin volver a cobrar. La activación fiscal de producción no está disponible.",
     "使用已同步且已完成的云端订单或账单，不会再次收款。生产环境税务激活不可用。"},
    {"failed",
     "Source checking or invoice handling did not finish. Query a saved original first; do not create another request.",
     "La comprobación del origen o la gestión de la factura no terminó. Consulte primero un original guardado; no cree otra solicitud.",
     "来源检查或发票处理未完成。请先查询已保存的原始请求；不要创建新的请求。"},
    {"retained",
     "Original request retained. Not recorded, processing or failed does not prove that no invoice was issued.",
     "Solicitud original conservada. No registrada, en proceso o fallida no demuestra que no se haya emitido ninguna factura.",
     "原始请求已保留。未记录、处理中或失败并不能证明未开具发票。"},
    {"status", "Original request status", "Estado de la solicitud original", "原始请求状态"},
    {"issued", "Original invoice issued. AEAT submission status:",
     "Factura original emitida. Estado del envío a la AEAT:", "原始发票已开具。AEAT 提交状态："},
    {"unknown", "unknown", "desconocido", "未知"},
    {"close", "Close", "Cerrar", "关闭"},
    {"check", "Check source and invoice details", "Comprobar el origen y los datos de la factura",
     "检查来源和发票信息"},
    {"query", "Query original request", "Consultar la solicitud original", "查询原始请求"},
    {"continue", "Continue original request (same key)",
     "Continuar la solicitud original (misma clave)", "继续原始请求（相同密钥）"},
    {"confirm_title", "Confirm TEST invoice", "Confirmar factura de PRUEBA", "确认测试发票"},
    {"final_consumer", "Final consumer", "Consumidor final", "最终消费者"},
    {"cancel", "Cancel", "Cancelar", "取消"},
    {"issue", "Issue original invoice", "Emitir factura original", "开具原始发票"},
    {"action", "Issue or recover invoice (TEST)", "Emitir o recuperar factura (PRUEBA)",
     "开具或恢复发票（测试）"},
    {"action_bill", "Bill %1: issue or recover invoice (TEST)",
     "Cuenta %1: emitir o recuperar factura (PRUEBA)", "账单 %1：开具或恢复发票（测试）"},
};
// clang-format on

QString fiscalCreateText(const QString& lang, const char* key) {
  return cloudDialogText(kFiscalCreateTexts, lang, key);
}

// A text member of the service's document; anything else shows as nothing.
QString documentText(const Json& document, const char* key) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_string()) return {};
  return QString::fromStdString(found->get<std::string>());
}

// A result can arrive without a document, for instance with only a status. buildPage() uses this
// to choose between the issued invoice and the status line.
bool hasDocument(const std::optional<POSCloudFiscalCreateResult>& result) {
  return result && result->document().is_object();
}

}  // namespace

// No recipient means a final consumer and gives an empty object. Otherwise the checkout's names
// are mapped to the service's, such as "identifier" to "customer_tax_identifier".
Json cloudFiscalCustomerFields(const std::optional<CheckoutFiscalRecipient>& recipient) {
  Json fields = Json::object();
  if (!recipient) return fields;
  // Throws before anything is sent; within the dialog the exception reaches run(), which shows the
  // failure line.
  if (!recipient->isCompleteForCountry(QStringLiteral("ES")))
    throw PosFormatError(QStringLiteral("Incomplete Spanish invoice recipient"));
  const Json checkout = recipient->toJson();
  fields["customer_name"] = checkout.at("name");
  fields["customer_tax_identifier_type"] = checkout.at("identifier_type");
  fields["customer_tax_identifier"] = checkout.at("identifier");
  // Country and email may be absent from the checkout's form and are copied only when present; the
  // members read with at() and no check are required, and a missing one throws.
  if (checkout.contains("identifier_country"))
    fields["customer_tax_identifier_country"] = checkout.at("identifier_country");
  if (checkout.contains("email")) fields["customer_email"] = checkout.at("email");
  fields["customer_address"] = checkout.at("address");
  return fields;
}

CheckoutFiscalPolicy cloudFiscalCreatePolicy(qint64 totalMinor) {
  // The limit itself still passes without an identity; one minor unit above it makes the identity
  // required.
  return cloudDialogSpanishPolicy(totalMinor > kFiscalSimplifiedInvoiceMaxMinor);
}

// --- The action.

CloudFiscalCreateOrderAction::CloudFiscalCreateOrderAction(
    CloudFiscalCreateWorkflowProvider provider, QString sourceType, QString language,
    QString billLabel, qint64 sourceId, QWidget* parent)
    : QWidget(parent),
      provider_(std::move(provider)),
      sourceType_(std::move(sourceType)),
      lang_(std::move(language)),
      billLabel_(std::move(billLabel)),
      sourceId_(sourceId) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The provider calls back when its workflow may have changed, so render() must be fit to run any
  // number of times.
  if (provider_.watch) provider_.watch(this, [this] { render(); });
  render();
}

bool CloudFiscalCreateOrderAction::accepts(const QString& sourceType, qint64 sourceId) {
  return sourceId > 0 &&
         (sourceType == QLatin1String("order") || sourceType == QLatin1String("settlement_bill"));
}

// Brings the button in line with the provider: it is made when a workflow appears, kept while
// there is one, and dropped when there is none. A source that accepts() refuses is treated like a
// missing workflow, and so is a provider that throws.
void CloudFiscalCreateOrderAction::render() {
  std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow;
  try {
    if (accepts(sourceType_, sourceId_) && provider_.read) workflow = provider_.read();
  } catch (...) {
    workflow.reset();  // no workflow: nothing to offer
  }
  // Kept in the member because the click handler reads it when pressed, so an existing button
  // opens the dialog with the latest workflow.
  workflow_ = workflow;
  if (!workflow_) {
    if (button_) cashierDiscardLater(button_);
    button_ = nullptr;
    setFixedSize(0, 0);  // an empty box: the detail's layout gives it no room
    return;
  }
  if (!button_) {
    const QString label = billLabel_.isEmpty()
                              ? fiscalCreateText(lang_, "action")
                              : fiscalCreateText(lang_, "action_bill").arg(billLabel_);
    // The object name carries the source, so several actions in one detail stay distinct: order 42
    // gives "cloud-fiscal-create-order-42".
    button_ = cloudDialogButton(
        label, QStringLiteral("cloud-fiscal-create-%1-%2").arg(sourceType_).arg(sourceId_), true,
        QStringLiteral("description"));
    layout()->addWidget(button_);
    connect(button_, &QAbstractButton::clicked, this, [this] {
      // A discarded button can outlive this render for a moment, so the click checks that there is
      // still a workflow.
      if (!workflow_) return;
      cashierStartDetached(
          showCloudFiscalCreateDialog(this, workflow_, sourceType_, lang_, sourceId_));
    });
  }
  // Undoes the fixed size of zero set when there was no workflow. That call set both minimum and
  // maximum, so both must be lifted or a new button would have no room.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// --- The dialog's awaited steps; each checks the dialog is still shown after every wait.

struct CloudFiscalCreateDialogRun {
  using Dialog = CloudFiscalCreateDialog;

  // Loads the saved command when the dialog first appears. What the wait needs is copied out
  // beforehand, so the dialog is not touched again until the check after it.
  static QCoro::Task<> read(QPointer<Dialog> dialog) {
    if (!dialog) co_return;
    const std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow = dialog->workflow_;
    const QString type = dialog->sourceType_;
    const qint64 id = dialog->sourceId_;
    std::optional<POSCloudFiscalCreateCommand> command;
    bool failed = false;
    try {
      auto reading = workflow->read(type, id);
      command = co_await reading;
    } catch (...) {
      failed = true;
    }
    if (!dialog) co_return;
    if (failed)
      dialog->failed_ = true;
    else
      dialog->command_ = command;
    // Once the dialog is no longer shown busy_ stays set, and run() then refuses further actions.
    if (dialog->shown()) dialog->busy_ = false;
    dialog->render();
  }

  // Wraps each of the three actions: it waits for the action, turns an exception into the failure
  // line, and ends the busy state. An action that simply returns early, as after a cancelled
  // question, counts as success and leaves the page as it was.
  static QCoro::Task<> run(QPointer<Dialog> dialog, Dialog::Action action) {
    auto acting = posTaskFailed(action(dialog));
    const bool failed = co_await acting;
    if (!dialog) co_return;
    if (failed) {
      dialog->failed_ = true;
      // An action can fail after its command was saved. Reading again finds that command, so the
      // page offers to query it instead of starting a new request.
      const std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow = dialog->workflow_;
      const QString type = dialog->sourceType_;
      const qint64 id = dialog->sourceId_;
      std::optional<POSCloudFiscalCreateCommand> again;
      bool read = false;
      try {
        auto reading = workflow->read(type, id);
        again = co_await reading;
        read = true;
      } catch (...) {
        read = false;  // the failure line already tells; the earlier command stays
      }
      if (!dialog) co_return;
      // A successful read replaces the command even when it found none; a failed one leaves the
      // earlier command in place.
      if (read) dialog->command_ = again;
    }
    if (dialog->shown()) dialog->busy_ = false;
    dialog->render();
  }

  // Goes through prepare, recipient, confirmation and issue in that order. Leaving either question
  // ends it with nothing issued, and so does closing the dialog before the issue call. Exceptions
  // are left to run().
  static QCoro::Task<> prepareAndIssue(QPointer<Dialog> dialog) {
    // A QCoro task starts running at once, so the dialog is still there up to the first wait and
    // needs no check here.
    const std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow = dialog->workflow_;
    const QString type = dialog->sourceType_;
    const qint64 id = dialog->sourceId_;
    const QString lang = dialog->lang_;
    auto preparing = workflow->prepare(type, id);
    const POSCloudFiscalCreateTarget target = co_await preparing;
    if (!dialog || !dialog->shown()) co_return;
    // The total comes from the target just prepared, and it decides whether the recipient dialog
    // insists on an identity.
    const CheckoutFiscalPolicy policy = cloudFiscalCreatePolicy(target.totalMinor());
    const std::optional<CheckoutFiscalRecipient> none;
    auto choosing = showFiscalRecipientDialog(dialog, lang, policy, none);
    const FiscalRecipientSelection selection = co_await choosing;
    // Confirmed without a recipient is a valid answer, the final consumer; a dismissed dialog is
    // told apart by confirmed being false.
    if (!dialog || !dialog->shown() || !selection.confirmed) co_return;
    PosConfirmDialogOptions confirm;
    confirm.title = dialog->text("confirm_title");
    confirm.icon = PosIcon::receipt;
    confirm.message = target.sourceType() + QLatin1Char(' ') + QString::number(target.sourceId()) +
                      QLatin1Char('\n') + formatMoney(target.totalMinor()) + QStringLiteral(" · ") +
                      (selection.recipient ? selection.recipient->name.trimmed()
                                           : dialog->text("final_consumer"));
    confirm.cancelLabel = dialog->text("cancel");
    confirm.confirmLabel = dialog->text("issue");
    confirm.objectName = QStringLiteral("cloud-fiscal-dialog-confirm");
    // A stray tap beside the card must not count as an answer to this question.
    confirm.dismissOnOutsideTap = false;
    auto asking = showPosConfirmDialog(dialog, std::move(confirm));
    const bool yes = co_await asking;
    if (!yes || !dialog || !dialog->shown()) co_return;
    // Checked before anything is saved.
    const Json fields = cloudFiscalCustomerFields(selection.recipient);
    // Gets the same target whose total and source the operator has just confirmed.
    auto issuing = workflow->issue(fields, id, type, target);
    POSCloudFiscalCreateResult result = co_await issuing;
    // Only the dialog's existence matters from here on, not whether it is shown: the issue call is
    // over and its result is worth keeping.
    if (!dialog) co_return;
    // Stored before the next read, so if that read throws, run() redraws with the failure line and
    // the result together.
    dialog->result_ = std::move(result);
    auto reading = workflow->read(type, id);
    std::optional<POSCloudFiscalCreateCommand> saved = co_await reading;
    if (dialog) dialog->command_ = std::move(saved);
  }

  // Serves both follow-ups of a saved request: lookup() when resend is false, continueOriginal()
  // when it is true. Both work on the saved command, and neither makes a new one here.
  static QCoro::Task<> send(QPointer<Dialog> dialog, bool resend) {
    const std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow = dialog->workflow_;
    if (!dialog->command_)
      throw PosStateError(QStringLiteral("Accurate original fiscal command is unavailable"));
    // A copy, since the wait below can outlast the dialog that holds the original.
    const POSCloudFiscalCreateCommand saved = *dialog->command_;
    auto sending = resend ? workflow->continueOriginal(saved) : workflow->lookup(saved);
    POSCloudFiscalCreateResult result = co_await sending;
    if (dialog) dialog->result_ = std::move(result);
  }
};

// body_ and close_ are assigned while the base class's arguments are worked out, before the
// members are initialised. A default initialiser on either in the class would run afterwards and
// overwrite the pointer. The base also comes before lang_, so language is read there before it is
// moved from.
CloudFiscalCreateDialog::CloudFiscalCreateDialog(
    QWidget* parent, std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow, QString sourceType,
    QString language, qint64 sourceId)
    : PosStyledDialog(
          parent, PosIcon::receipt, fiscalCreateText(language, "title"), body_ = new QWidget,
          {close_ = cloudDialogButton(fiscalCreateText(language, "close"),
                                      QStringLiteral("cloud-fiscal-dialog-close"), false)},
          {.maxWidth = 580}),
      workflow_(std::move(workflow)),
      sourceType_(std::move(sourceType)),
      lang_(std::move(language)),
      sourceId_(sourceId) {
  setObjectName(QStringLiteral("cloud-fiscal-create-dialog"));
  setDismissOnBarrierTap(false);
  header()->closeButton()->setObjectName(QStringLiteral("cloud-fiscal-dialog-dismiss"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) accept();
  });
  render();
  // The read waits for the dialog to be shown, because it ends the busy state only if shown()
  // holds when it returns.
  loadWhenFirstShown([this] { read(); });
}

QString CloudFiscalCreateDialog::text(const char* key) const {
  return fiscalCreateText(lang_, key);
}

void CloudFiscalCreateDialog::done(int result) {
  // QDialog's accept() and reject() both come through done(), so this one check holds the dialog
  // open during an action. A dialog that is already hidden may still finish.
  if (busy_ && isVisible()) return;  // the header's close and Escape too
  PosStyledDialog::done(result);
}

void CloudFiscalCreateDialog::read() {
  cashierStartDetached(CloudFiscalCreateDialogRun::read(this));
}

// Lets one action run at a time; a second press while busy is dropped. The last result stays on
// the page during the new action, while the failure line of the previous one goes.
void CloudFiscalCreateDialog::run(Action action) {
  if (busy_) return;
  busy_ = true;
  failed_ = false;
  // Drawn before the coroutine starts, as that may finish without waiting, and its own redraw has
  // to come last.
  render();
  cashierStartDetached(CloudFiscalCreateDialogRun::run(this, std::move(action)));
}

void CloudFiscalCreateDialog::prepareAndIssue() {
  run([](QPointer<CloudFiscalCreateDialog> d) {
    return CloudFiscalCreateDialogRun::prepareAndIssue(std::move(d));
  });
}

void CloudFiscalCreateDialog::query() {
  run([](QPointer<CloudFiscalCreateDialog> d) {
    return CloudFiscalCreateDialogRun::send(std::move(d), false);
  });
}

void CloudFiscalCreateDialog::continueOriginal() {
  run([](QPointer<CloudFiscalCreateDialog> d) {
    return CloudFiscalCreateDialogRun::send(std::move(d), true);
  });
}

// Rebuilds the whole page from the dialog's fields instead of updating its parts, so each change
// of state needs only a call here. The card is refitted last, since the new page can have another
// height.
void CloudFiscalCreateDialog::render() {
  cloudDialogShowPage(body_, page_, buildPage());
  close_->setEnabled(!busy_);
  header()->closeButton()->setEnabled(!busy_);
  refitCard(body_);
}

// Chooses the lines from busy_, failed_, command_ and result_. An issued document takes the place
// of both the retained notice and the status line; the failure line can stand beside any of them.
QWidget* CloudFiscalCreateDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(cloudDialogLabel(text("intro"), QStringLiteral("cloud-fiscal-dialog-intro")));
  if (busy_) column->addWidget(cloudDialogProgress(QStringLiteral("cloud-fiscal-dialog-progress")));
  if (failed_)
    column->addWidget(
        cloudDialogLabel(text("failed"), QStringLiteral("cloud-fiscal-dialog-failed")));
  const bool document = hasDocument(result_);
  if (command_ && !document)
    column->addWidget(
        cloudDialogLabel(text("retained"), QStringLiteral("cloud-fiscal-dialog-retained")));
  if (result_ && !document)
    column->addWidget(cloudDialogLabel(text("status") + QStringLiteral(": ") + result_->status(),
                                       QStringLiteral("cloud-fiscal-dialog-status"), true));
  if (document) {
    const Json shown = result_->document();
    column->addWidget(cloudDialogLabel(documentText(shown, "document_number_text") +
                                           QStringLiteral(" · ") +
                                           documentText(shown, "fiscal_document_no"),
                                       QStringLiteral("cloud-fiscal-dialog-document"), true));
    column->addWidget(
        cloudDialogLabel(text("issued"), QStringLiteral("cloud-fiscal-dialog-issued")));
    // A missing or non-text status comes back empty and is shown as unknown, so the line under
    // "issued" is not left blank.
    const QString submission = documentText(shown, "submission_status");
    column->addWidget(cloudDialogLabel(submission.isEmpty() ? text("unknown") : submission,
                                       QStringLiteral("cloud-fiscal-dialog-submission"), true));
  }
  auto* actions = new QVBoxLayout;
  actions->setSpacing(8);
  // Takes the action as a member pointer, so one helper serves all three buttons. They are made
  // disabled while busy, and the redraw after the action makes enabled ones.
  const auto add = [&](const char* key, const char* name, const char* icon,
                       void (CloudFiscalCreateDialog::*act)()) {
    auto* button =
        cloudDialogButton(text(key), QString::fromLatin1(name), !busy_, QString::fromLatin1(icon));
    connect(button, &QAbstractButton::clicked, this, [this, act] { (this->*act)(); });
    actions->addWidget(button, 0, Qt::AlignLeft);
  };
  // With a saved command the page offers no way to prepare another request for the same source; it
  // can only follow up the saved one.
  if (!command_) {
    add("check", "cloud-fiscal-dialog-check", "description",
        &CloudFiscalCreateDialog::prepareAndIssue);
  } else {
    add("query", "cloud-fiscal-dialog-query", "refresh", &CloudFiscalCreateDialog::query);
    const QString status = result_ ? result_->status() : QString();
    // Continuing needs a result that says so. A dialog just opened on a saved command has no
    // result, hence an empty status, and shows only the query; if that answers "not_recorded", the
    // next redraw adds this button.
    if (status == QLatin1String("not_recorded") || status == QLatin1String("failed"))
      add("continue", "cloud-fiscal-dialog-continue", "sync_problem",
          &CloudFiscalCreateDialog::continueOriginal);
  }
  column->addLayout(actions);
  return page;
}

QCoro::Task<> showCloudFiscalCreateDialog(QWidget* context,
                                          std::shared_ptr<POSCloudFiscalCreateWorkflow> workflow,
                                          QString sourceType, QString language, qint64 sourceId) {
  // Without a widget or a workflow nothing opens and the task ends at once.
  if (!context || !workflow) co_return;
  auto* dialog = new CloudFiscalCreateDialog(context->window(), std::move(workflow),
                                             std::move(sourceType), std::move(language), sourceId);
  // The dialog deletes itself on closing, which is why the steps above check their QPointer after
  // each wait.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  // open() returns at once; this wait keeps the task unfinished until the dialog is closed, so a
  // caller can await the whole visit.
  co_await posDialogFinished(dialog);
}

}  // namespace pos

#include "moc_cloud_fiscal_create_dialog.cpp"
