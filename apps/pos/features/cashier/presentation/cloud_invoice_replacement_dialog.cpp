/*
 * Lets a cashier replace a simplified cloud invoice with a full one, through an action widget on
 * the order detail and a modal dialog that walks one saved request forward. The dialog runs either
 * on a workflow, which can change things, or on a history reader, which can only read and look up.
 * Clicks go through run(), which allows one action at a time, marks the dialog busy and starts a
 * coroutine; the coroutine stores its outcome in application_ or recovery_, and render() rebuilds
 * the page from that state. Each step names the request by document number, command key and
 * digest, and a failed step is followed by a fresh read of the saved request. The dialog can
 * vanish during any wait, so the coroutines hold it by QPointer and test it before touching it
 * again.
 */
#include "apps/pos/features/cashier/presentation/cloud_invoice_replacement_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/presentation/pos_manager_check_dialog.h"
#include "apps/pos/features/cashier/presentation/cloud_dialog_parts.h"
#include "apps/pos/features/cashier/presentation/dialogs/cashier_dialog_button.h"
#include "apps/pos/features/cashier/presentation/dialogs/fiscal_recipient_dialog.h"
#include "apps/pos/shared/business/application/cloud_invoice_replacement_source_history_reader.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_cash_invoice.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"
#include "apps/pos/shared/presentation/cashier_ui_task.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_dialog_task.h"
#include "apps/pos/shared/presentation/ticket_flow_layout.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;
using Application = CloudInvoiceReplacementApplication;
using Dialog = CloudInvoiceReplacementDialog;

// clang-format off
constexpr CloudDialogText kCloudReplacementTexts[] = {
    {"title_replace", "Replace cloud simplified invoice", "Sustituir factura simplificada de la nube", "替换云端简化发票"},
    {"title_history", "Original request status", "Estado de la solicitud original", "原始请求状态"},
    {"retained",
     "The original sale and payment are retained. Replacement does not imply AEAT acceptance.",
     "La venta y el pago originales se conservan. La sustitución no implica la aceptación de la AEAT.",
     "原始销售和付款均予保留。替换不代表 AEAT 已接受。"},
    {"issued", "Issued locally; retain the original for sync verification.",
     "Emitida localmente; conserve el original para verificar la sincronización.",
     "已在本地开具；请保留原始记录以便同步核验。"},
    {"accepted", "Cloud ingestion receipt obtained; AEAT status must be checked separately.",
     "Se obtuvo el recibo de ingesta en la nube; el estado de la AEAT debe comprobarse por separado.",
     "已获得云端接收回执；AEAT 状态需另行核查。"},
    {"failed", "Operation unconfirmed. Read or look up the original before continuing; do not reissue.",
     "Operación sin confirmar. Lea o consulte el original antes de continuar; no vuelva a emitir.",
     "操作未确认。继续前请读取或查询原始记录；请勿重新开具。"},
    {"qualified",
     "The service reports the original as qualified. This terminal verifies it when the local issuance is prepared.",
     "El servicio informa de que el original está cualificado. Este terminal lo verifica al preparar la emisión local.",
     "服务端报告原始发票已符合条件。本终端将在准备本地开具时进行核验。"},
    {"abandoned", "Abandoned with a manager's approval; the record is kept.",
     "Abandonada con la aprobación de un encargado; el registro se conserva.",
     "已经经理批准放弃；记录予以保留。"},
    {"read", "Read local record", "Leer el registro local", "读取本地记录"},
    {"lookup", "Look up original", "Consultar original", "查询原始记录"},
    {"prepare", "Recipient and request", "Destinatario y solicitud", "收件人和请求"},
    {"resume", "Continue original request", "Continuar la solicitud original", "继续原始请求"},
    {"qualify", "Confirm eligibility", "Confirmar la elegibilidad", "确认资格"},
    {"stop", "Stop original request", "Detener la solicitud original", "停止原始请求"},
    {"local", "Prepare local issuance", "Preparar la emisión local", "准备本地开具"},
    {"issue", "Issue full replacement", "Emitir la sustitución completa", "开具完整替换发票"},
    {"sync_lookup", "Look up sync result", "Consultar el resultado de la sincronización", "查询同步结果"},
    {"sync", "Continue original sync", "Continuar la sincronización original", "继续原始同步"},
    {"abandon", "Abandon with manager approval", "Abandonar con la aprobación de un encargado",
     "经经理批准后放弃"},
    {"abandon_reason",
     "Abandon the retained original source request. The service is not asked; the record is kept.",
     "Abandonar la solicitud de origen original conservada. No se consulta al servicio; el registro se conserva.",
     "放弃已保留的原始来源请求。不会询问服务端；记录予以保留。"},
    {"close", "Close", "Cerrar", "关闭"},
    {"confirm_text", "Continue the saved original request. No further payment or automatic print.",
     "Continúe la solicitud original guardada. Sin más pagos ni impresión automática.",
     "继续已保存的原始请求。不会再次付款，也不会自动打印。"},
    {"back", "Back", "Volver", "返回"},
    {"confirm", "Confirm", "Confirmar", "确认"},
    {"confirm_action", "Confirm action", "Confirmar acción", "确认操作"},
    {"confirm_issue", "Confirm full invoice replacement", "Confirmar la sustitución por factura completa",
     "确认完整发票替换"},
    {"confirm_sync", "Continue original invoice sync", "Continuar la sincronización de la factura original",
     "继续原始发票同步"},
    {"action_replace", "Replace simplified invoice", "Sustituir factura simplificada", "替换简化发票"},
    {"action_history", "Look up original", "Consultar original", "查询原始记录"},
};
// clang-format on

QString replacementText(const QString& lang, const char* key) {
  return cloudDialogText(kCloudReplacementTexts, lang, key);
}

// The source request body of a recipient complete for Spain.
Json replacementSourceBody(const LocalFiscalScope& scope,
                           const CheckoutFiscalRecipient& recipient) {
  // The customer fields are taken from the converted recipient, not from the checkout value
  // directly, so the body carries the names and address form that the conversion produces. The
  // caller checks completeness for Spain first.
  const FiscalCashInvoiceRecipient converted =
      FiscalCashInvoiceRecipient::fromCheckoutJson(recipient.toJson());
  const Json fields = converted.fields();
  Json body = Json::object();
  body["installation_no"] = scope.installationNo().toStdString();
  body["installation_generation"] = scope.installationGeneration().toStdString();
  body["customer_name"] = fields.at("name");
  body["customer_tax_identifier_type"] = fields.at("identifier_type");
  body["customer_tax_identifier"] = fields.at("identifier");
  body["customer_tax_identifier_country"] = fields.at("identifier_country");
  body["customer_address"] = fields.at("address_snapshot");
  // The e-mail is the one customer field read from the checkout recipient itself. It is trimmed,
  // and a blank one leaves the key out altogether: "  " yields a body without customer_email, not
  // one with an empty string.
  const QString email = recipient.email.trimmed();
  if (!email.isEmpty()) body["customer_email"] = email.toStdString();
  return body;
}

// Called while the page is being built, so an exception here would stop the whole page from
// rendering; an empty name costs only one label.
QString recipientName(const LocalCloudInvoiceReplacementSourceState& source) {
  try {
    return source.request().recipient().name();
  } catch (...) {
    return {};  // a stored request that no longer reads shows no name
  }
}

// Turns a check that throws into a yes or no for the page: no exception means the source may be
// abandoned with a manager's approval. An application that already holds a prepared command is
// refused before the check is asked.
bool needsSupervision(const Application& application) {
  if (application.command) return false;
  try {
    LocalCloudInvoiceReplacementSourceJournal::requireSupervisedAbandonable(application.source);
    return true;
  } catch (...) {
    return false;  // ended, complete, or still stoppable at the service
  }
}

}  // namespace

// --- The action.

CloudInvoiceReplacementOrderAction::CloudInvoiceReplacementOrderAction(
    CloudInvoiceReplacementProviders providers, QString documentNo, QString invoiceType,
    QString language, QString billLabel, QWidget* parent)
    : QWidget(parent),
      providers_(std::move(providers)),
      documentNo_(std::move(documentNo)),
      invoiceType_(std::move(invoiceType)),
      lang_(std::move(language)),
      billLabel_(std::move(billLabel)) {
  // The layout stays for the widget's life and holds at most one child, content_, which render()
  // swaps. The watch may be absent; then the first render decides what is shown for good.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  if (providers_.watch) providers_.watch(this, [this] { render(); });
  render();
}

// Both conditions must hold, and the type comparison is case-sensitive: "F2" with a valid ULID
// passes, while "f2" or "F1" with the same number does not. A refused document makes render() skip
// both providers.
bool CloudInvoiceReplacementOrderAction::accepts(const QString& documentNo,
                                                 const QString& invoiceType) {
  return invoiceType == QLatin1String("F2") && isFiscalUlid(documentNo);
}

// Asks the providers again on each call and rebuilds only on a difference. The two are asked in
// separate try blocks, so a session that cannot supply a workflow can still offer the history
// button, and the other way round.
void CloudInvoiceReplacementOrderAction::render() {
  std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow;
  std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader;
  if (accepts(documentNo_, invoiceType_)) {
    try {
      if (providers_.workflow) workflow = providers_.workflow();
    } catch (...) {
      workflow.reset();  // the session cannot replace now
    }
    try {
      if (providers_.history) reader = providers_.history();
    } catch (...) {
      reader.reset();
    }
  }
  // Identity of the two shared pointers decides: if neither object changed, the existing buttons
  // stay as they are. Without content there is nothing to keep, so the code goes on even when both
  // are still null.
  if (content_ && workflow == workflow_ && reader == reader_) return;
  workflow_ = workflow;
  reader_ = reader;
  // replace_ and history_ point into content_, so all three are cleared together; otherwise they
  // would be left pointing at widgets already given up for deletion.
  if (content_) cashierDiscardLater(content_);
  content_ = nullptr;
  replace_ = nullptr;
  history_ = nullptr;
  if (!workflow_ && !reader_) {
    setFixedSize(0, 0);  // an empty box: the detail's layout gives it no room
    return;
  }
  content_ = new QWidget;
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  if (!billLabel_.isEmpty())
    column->addWidget(cloudDialogLabel(billLabel_ + QStringLiteral(" · ") + documentNo_,
                                       QStringLiteral("cloud-f3-bill-line-") + documentNo_, true));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  if (workflow_) {
    replace_ = cloudDialogButton(replacementText(lang_, "action_replace"),
                                 QStringLiteral("cloud-f3-order-") + documentNo_, true,
                                 QStringLiteral("receipt_long"));
    // The handler reads workflow_ at the moment of the click. The dialog receives its own copy of
    // the shared pointer, so a later render() that drops workflow_ does not take it away from an
    // open dialog.
    connect(replace_, &QAbstractButton::clicked, this, [this] {
      if (workflow_)
        cashierStartDetached(showCloudInvoiceReplacementDialog(
            this, workflow_, nullptr, documentNo_, lang_, providers_.managerCheck));
    });
    row->addWidget(replace_);
  }
  if (reader_) {
    history_ = cloudDialogButton(replacementText(lang_, "action_history"),
                                 QStringLiteral("cloud-f3-history-") + documentNo_, true,
                                 QStringLiteral("history"));
    // The history dialog gets no workflow and no manager check, which leaves it with reading and
    // lookup. It does get the watch, because its reader can stop being current while the dialog is
    // open.
    connect(history_, &QAbstractButton::clicked, this, [this] {
      if (reader_)
        cashierStartDetached(showCloudInvoiceReplacementDialog(this, nullptr, reader_, documentNo_,
                                                               lang_, nullptr, providers_.watch));
    });
    row->addWidget(history_);
  }
  row->addStretch(1);
  column->addLayout(row);
  layout()->addWidget(content_);
  // setFixedSize(0, 0) in the empty case sets both the minimum and the maximum, so both have to be
  // undone here; lifting only one of them would keep the widget from taking its natural size
  // again.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// --- The dialog's awaited steps; each checks the dialog is still shown after every wait.

struct CloudReplacementDialogRun {
  // The workflow wins when both are given; with neither, it throws. The parameters are taken by
  // value so that the coroutine frame keeps the workflow or reader alive even if the dialog is
  // destroyed during the read.
  static QCoro::Task<std::optional<Application>> readOriginal(
      std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow,
      std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader, QString documentNo) {
    if (workflow) {
      auto reading = workflow->read(documentNo);
      std::optional<Application> application = co_await reading;
      co_return application;
    }
    if (!reader) throw PosStateError(QStringLiteral("Original source lookup only"));
    auto reading = reader->read(documentNo);
    std::optional<LocalCloudInvoiceReplacementSourceState> state = co_await reading;
    if (!state) co_return std::nullopt;
    // A source found through the reader comes with an empty command, and that is what keeps the
    // issue step out of reach in history mode.
    co_return Application{std::move(*state), std::nullopt};
  }

  // Reads the saved request; ends busy only when no Run action is in flight.
  static QCoro::Task<> read(QPointer<Dialog> dialog) {
    if (!dialog) co_return;
    // A count, not a flag, and separate from busy_: a read started from the button leaves the
    // other actions enabled and blocks only a second read.
    ++dialog->reads_;
    dialog->render();
    auto reading = readOriginal(dialog->workflow_, dialog->reader_, dialog->documentNo_);
    std::optional<Application> application;
    bool failed = false;
    try {
      application = co_await reading;
    } catch (...) {
      failed = true;
    }
    if (!dialog) co_return;
    --dialog->reads_;
    // A failed read keeps the last application_ on display and adds the failure line. A successful
    // one replaces it even with nothing, so a document without a saved request ends up with no
    // source and no failure.
    if (failed) {
      dialog->failed_ = true;
    } else {
      dialog->application_ = std::move(application);
      dialog->failed_ = false;
    }
    // An action may have been started while this read was waiting. In that case busy_ belongs to
    // the action, and run() clears it at its own end; clearing it here would unlock the buttons
    // halfway through that action.
    if (dialog->shown() && !dialog->running_) dialog->busy_ = false;
    dialog->render();
  }

  // Wraps an action so that its exception becomes a flag instead of leaving the detached task.
  // After a failure the saved request is read again, since the step may have moved it on before it
  // threw.
  static QCoro::Task<> run(QPointer<Dialog> dialog, Dialog::Action action) {
    auto acting = posTaskFailed(action(dialog));
    const bool failed = co_await acting;
    if (!dialog) co_return;
    if (failed) {
      auto reading = readOriginal(dialog->workflow_, dialog->reader_, dialog->documentNo_);
      std::optional<Application> again;
      bool read = false;
      try {
        again = co_await reading;
        read = true;
      } catch (...) {
        read = false;  // the failure line tells; the last state read stays
      }
      if (!dialog) co_return;
      if (read) dialog->application_ = std::move(again);
      // Set even when the second read succeeded: the reread state is shown, but the outcome of the
      // action is still unconfirmed. While it is set, buildPage() withholds the prepare and issue
      // buttons; a successful read clears it, and so does the start of another action.
      dialog->failed_ = true;
    }
    dialog->running_ = false;
    if (dialog->shown()) dialog->busy_ = false;
    dialog->render();
  }

  // Answers true only if the cashier agreed and the dialog is still there and visible, so callers
  // can act on a true result without testing the dialog themselves. After a false one they return
  // normally, which counts as no failure.
  static QCoro::Task<bool> confirm(QPointer<Dialog> dialog, const char* title, const char* name) {
    PosConfirmDialogOptions options;
    options.title = dialog->text(title);
    options.icon = PosIcon::receipt;
    options.message = dialog->text("confirm_text");
    options.cancelLabel = dialog->text("back");
    options.confirmLabel = dialog->text("confirm");
    options.objectName = QString::fromLatin1(name);
    options.dismissOnOutsideTap = false;
    auto asking = showPosConfirmDialog(dialog, std::move(options));
    const bool yes = co_await asking;
    co_return yes&& dialog && dialog->shown();
  }

  // Precondition of the steps that work on an existing request. It returns a reference into
  // application_, which a read finishing during a wait may replace, so callers copy the state
  // before their first co_await. Its exception reaches run() and shows as a failure.
  static const LocalCloudInvoiceReplacementSourceState& saved(const QPointer<Dialog>& dialog) {
    if (!dialog->application_ || !dialog->current())
      throw PosStateError(QStringLiteral("Exact original cloud source request required"));
    return dialog->application_->source;
  }

  static QCoro::Task<> recipientAndPrepare(QPointer<Dialog> dialog) {
    // An ended request no longer blocks a new one; any other saved request must be continued
    // instead, because a second request for the same document would get a different key.
    if (dialog->application_ && !dialog->application_->source.ended())
      throw PosStateError(QStringLiteral("Original source already retained"));
    // Copied out before the recipient dialog opens, because the cloud dialog and its members may
    // be gone when that wait ends.
    const std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow = dialog->workflow_;
    const QString documentNo = dialog->documentNo_;
    const std::optional<CheckoutFiscalRecipient> initial = dialog->recipient_;
    const CheckoutFiscalPolicy policy = cloudDialogSpanishPolicy(true);
    auto choosing = showFiscalRecipientDialog(dialog, dialog->lang_, policy, initial);
    const FiscalRecipientSelection selection = co_await choosing;
    if (!dialog || !dialog->shown() || !selection.confirmed || !selection.recipient) co_return;
    // Stored before the completeness check, so a recipient refused as incomplete is offered again
    // as the starting value of the next attempt instead of having to be typed anew.
    dialog->recipient_ = selection.recipient;
    if (!selection.recipient->isCompleteForCountry(QStringLiteral("ES")))
      throw PosStateError(QStringLiteral("Complete invoice recipient required"));
    // This is the one place that creates a command key. The later steps reuse the key and digest
    // stored with the request, so continuing refers to this same request and does not start
    // another.
    const CloudInvoiceReplacementSourceRequest request =
        CloudInvoiceReplacementSourceRequest::fromBody(
            replacementSourceBody(workflow->scope(), *selection.recipient), documentNo,
            workflow->scope(), createPosIdempotencyKey(QStringLiteral("cloud-f3-source")),
            workflow->staffNo());
    auto preparing = workflow->prepare(request, cloudDialogNowMillis());
    Application application = co_await preparing;
    if (dialog) dialog->application_ = std::move(application);
  }

  static QCoro::Task<> source(QPointer<Dialog> dialog, QString action) {
    // A copy, with the three identifiers taken from it before any wait: a read that finishes while
    // the confirmation is open cannot change which request the step is sent for.
    const LocalCloudInvoiceReplacementSourceState state = saved(dialog);
    const QString documentNo = state.request().originalDocumentNo();
    const QString key = state.request().serverCommandKey();
    const QString digest = state.request().requestDigest();
    // Without a workflow only "lookup" is allowed, and it goes to the reader. Any other action
    // throws here, before a confirmation is asked.
    if (!dialog->workflow_) {
      if (action != QLatin1String("lookup"))
        throw PosStateError(QStringLiteral("Original source lookup only"));
      const std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader = dialog->reader_;
      auto looking = reader->lookup(documentNo, key, digest);
      LocalCloudInvoiceReplacementSourceState found = co_await looking;
      if (dialog) dialog->application_ = Application{std::move(found), std::nullopt};
      co_return;
    }
    const std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow = dialog->workflow_;
    // Looking up needs no confirmation; every other action does. The question must come before the
    // calls below, as a QCoro task starts running as soon as its function is called, not when it
    // is awaited.
    if (action != QLatin1String("lookup")) {
      auto asking = confirm(dialog, "confirm_action", "cloud-f3-confirm-action");
      if (!co_await asking) co_return;
    }
    // The optional lets the branches choose the call while one shared await and one shared
    // assignment follow. "stop" and "resumeStop" both map to abandon() and differ only in the last
    // argument, false for a first attempt and true for continuing one.
    std::optional<QCoro::Task<Application>> step;
    if (action == QLatin1String("lookup"))
      step.emplace(workflow->lookup(documentNo, key, digest));
    else if (action == QLatin1String("prepare"))
      step.emplace(workflow->resumePrepare(documentNo, key, digest));
    else if (action == QLatin1String("qualify"))
      step.emplace(workflow->qualify(documentNo, key, digest));
    else if (action == QLatin1String("stop"))
      step.emplace(workflow->abandon(documentNo, key, digest, false));
    else if (action == QLatin1String("resumeStop"))
      step.emplace(workflow->abandon(documentNo, key, digest, true));
    else if (action == QLatin1String("local"))
      step.emplace(workflow->prepareIssuance(documentNo, key, digest));
    else
      throw PosStateError(QStringLiteral("Unknown source action"));
    Application application = co_await std::move(*step);
    if (dialog) dialog->application_ = std::move(application);
  }

  static QCoro::Task<> issue(QPointer<Dialog> dialog) {
    const LocalCloudInvoiceReplacementSourceState state = saved(dialog);
    // History mode ends here at the latest, since the reader's applications carry no command; the
    // workflow_ used below is therefore set.
    if (!dialog->application_->command)
      throw PosStateError(QStringLiteral("Exact prepared cloud F3 confirmation required"));
    // Taken before the question is asked and passed along with the request's identifiers, so
    // issue() is told which prepared command the cashier confirmed, even if application_ has been
    // replaced in the meantime.
    const QString fingerprint = dialog->application_->command->requestFingerprint();
    const std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow = dialog->workflow_;
    auto asking = confirm(dialog, "confirm_issue", "cloud-f3-confirm-issue");
    if (!co_await asking) co_return;
    auto issuing =
        workflow->issue(state.request().originalDocumentNo(), state.request().serverCommandKey(),
                        state.request().requestDigest(), fingerprint);
    Application application = co_await issuing;
    if (dialog) dialog->application_ = std::move(application);
  }

  // With lookup true it only asks for the sync result. Otherwise it confirms, continues the sync
  // and then asks as well, so both ways end by refreshing recovery_. If sync() throws, the lookup
  // is skipped and the earlier recovery_ stays.
  static QCoro::Task<> synchronize(QPointer<Dialog> dialog, bool lookup) {
    const LocalCloudInvoiceReplacementSourceState state = saved(dialog);
    const QString documentNo = state.request().originalDocumentNo();
    const QString key = state.request().serverCommandKey();
    const QString digest = state.request().requestDigest();
    const std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow = dialog->workflow_;
    if (!lookup) {
      // Only a lookup that found the capture unsent or sent names the capture to resume.
      std::optional<QString> capture;
      const std::optional<CloudInvoiceReplacementRecovery>& last = dialog->recovery_;
      if (last && last->captureFingerprint() &&
          (last->status() == CloudInvoiceReplacementRecoveryStatus::notRecorded ||
           last->status() == CloudInvoiceReplacementRecoveryStatus::uploaded))
        capture = last->captureFingerprint();
      auto asking = confirm(dialog, "confirm_sync", "cloud-f3-confirm-sync");
      if (!co_await asking) co_return;
      auto syncing = workflow->sync(documentNo, key, digest, capture);
      co_await syncing;
      if (!dialog || !dialog->shown()) co_return;
    }
    auto looking = workflow->lookupSync(documentNo, key, digest);
    CloudInvoiceReplacementRecovery recovery = co_await looking;
    if (dialog) dialog->recovery_ = std::move(recovery);
  }

  static QCoro::Task<> abandonUnderSupervision(QPointer<Dialog> dialog) {
    const LocalCloudInvoiceReplacementSourceState state = saved(dialog);
    const std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow = dialog->workflow_;
    if (!workflow || !dialog->managerCheck_)
      throw PosStateError(QStringLiteral("Manager approval is unavailable on this terminal"));
    // Shared between this coroutine and the callback, so the callback has a valid place to write
    // to whichever of them ends first. It stays empty if the check closes without a verified
    // manager.
    auto answer = std::make_shared<std::optional<PosVerifiedManager>>();
    PosManagerCheckDialog* check = showPosManagerCheckDialog(
        dialog, dialog->managerCheck_, QString::fromLatin1(kCloudSourceAbandonPermission),
        dialog->text("abandon_reason"),
        [answer](std::optional<PosVerifiedManager> manager) { *answer = std::move(manager); });
    auto closing = posDialogFinished(check);
    co_await closing;
    // The answer is read only once the check dialog has closed. An empty one means no approval,
    // and the step ends quietly without a failure line.
    if (!dialog || !dialog->shown() || !*answer) co_return;
    auto abandoning = workflow->abandonApproved(
        state.request().originalDocumentNo(), state.request().serverCommandKey(),
        state.request().requestDigest(), **answer, cloudDialogNowMillis());
    Application application = co_await abandoning;
    if (dialog) dialog->application_ = std::move(application);
  }
};

CloudInvoiceReplacementDialog::CloudInvoiceReplacementDialog(
    QWidget* parent, std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow,
    std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader, QString documentNo,
    QString language, std::shared_ptr<PosSupervisedAbandonCheck> managerCheck)
    : PosStyledDialog(parent, PosIcon::receipt,
                      replacementText(language, workflow ? "title_replace" : "title_history"),
                      body_ = new QWidget,
                      {close_ = cloudDialogButton(replacementText(language, "close"),
                                                  QStringLiteral("cloud-f3-close"), false)},
                      {.maxWidth = 560}),
      workflow_(std::move(workflow)),
      reader_(workflow_ ? nullptr : std::move(reader)),
      documentNo_(std::move(documentNo)),
      lang_(std::move(language)),
      managerCheck_(std::move(managerCheck)) {
  // body_ and close_ are assigned inside the base class arguments, before the members are
  // initialised, so a default initialiser on either would overwrite the pointer. In the same way,
  // reader_ depends on workflow_ being declared before it: when a workflow is given, the reader is
  // dropped.
  setObjectName(workflow_ ? documentNo_ : QStringLiteral("cloud-f3-history-dialog"));
  setDismissOnBarrierTap(false);
  header()->closeButton()->setObjectName(QStringLiteral("cloud-f3-dismiss"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  connect(close_, &QAbstractButton::clicked, this, [this] {
    if (!busy_) accept();
  });
  render();
  // The first read waits until the dialog is visible, because read() clears busy_ only for a shown
  // dialog; a read that finished earlier would leave it locked.
  loadWhenFirstShown([this] { cashierStartDetached(CloudReplacementDialogRun::read(this)); });
}

QString CloudInvoiceReplacementDialog::text(const char* key) const {
  return replacementText(lang_, key);
}

// A workflow counts as current for as long as the dialog lives, while a reader is asked each time.
// When this turns false, readLocal() and run() do nothing and buildPage() hides the source and
// shows the failure line.
bool CloudInvoiceReplacementDialog::current() const {
  if (workflow_) return true;
  return reader_ && reader_->isCurrentReader();
}

// accept() and reject() both end up here, so this one test covers each way of closing. A dialog
// that is not visible may finish even while busy.
void CloudInvoiceReplacementDialog::done(int result) {
  if (busy_ && isVisible()) return;  // the header's close and Escape too
  PosStyledDialog::done(result);
}

// Unlike run(), this leaves busy_ alone, so the page stays usable while the saved record is read.
void CloudInvoiceReplacementDialog::readLocal() {
  if (busy_ || reads_ > 0 || !current()) return;
  cashierStartDetached(CloudReplacementDialogRun::read(this));
}

// The flags are set before the coroutine starts, as it may run some way before its first wait.
// busy_ then turns away a second click, and running_ tells a read still under way not to clear
// busy_.
void CloudInvoiceReplacementDialog::run(Action action) {
  if (busy_ || !current()) return;
  busy_ = true;
  running_ = true;
  failed_ = false;
  render();
  cashierStartDetached(CloudReplacementDialogRun::run(this, std::move(action)));
}

void CloudInvoiceReplacementDialog::recipientAndPrepare() {
  // Returns before run(), so a call in history mode changes nothing and shows no failure.
  if (!workflow_) return;
  run([](QPointer<Dialog> d) { return CloudReplacementDialogRun::recipientAndPrepare(d); });
}

void CloudInvoiceReplacementDialog::source(const QString& action) {
  // The lambda keeps its own copy of the action, since callers pass a temporary string that is
  // gone before the coroutine finishes.
  run([action](QPointer<Dialog> d) { return CloudReplacementDialogRun::source(d, action); });
}

void CloudInvoiceReplacementDialog::issue() {
  run([](QPointer<Dialog> d) { return CloudReplacementDialogRun::issue(d); });
}

void CloudInvoiceReplacementDialog::synchronize(bool lookup) {
  run([lookup](QPointer<Dialog> d) { return CloudReplacementDialogRun::synchronize(d, lookup); });
}

void CloudInvoiceReplacementDialog::abandonUnderSupervision() {
  run([](QPointer<Dialog> d) { return CloudReplacementDialogRun::abandonUnderSupervision(d); });
}

// Called after each state change. The page is rebuilt as a whole instead of being patched, so the
// labels and buttons cannot drift from the fields; the two close buttons are disabled under the
// same condition by which done() refuses.
void CloudInvoiceReplacementDialog::render() {
  cloudDialogShowPage(body_, page_, buildPage());
  close_->setEnabled(!busy_);
  header()->closeButton()->setEnabled(!busy_);
  refitCard(body_);
}

QWidget* CloudInvoiceReplacementDialog::buildPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  const bool isCurrent = current();
  // Null when nothing is saved and also when the reader is no longer current, so a record from an
  // earlier session disappears from the page although application_ still holds it.
  const LocalCloudInvoiceReplacementSourceState* source =
      isCurrent && application_ ? &application_->source : nullptr;
  const std::optional<CloudInvoiceReplacementSourceReceipt> receipt =
      source ? source->receipt() : std::nullopt;
  const QString state = receipt ? receipt->state() : QString();
  const bool issued = application_ && application_->issued();
  // Ended covers a request abandoned here with a manager's approval as well as a stopped one.
  const bool ended = source && source->ended();
  // Stopping at the service is offered only while nothing signed exists and qualifying has not
  // been tried. For example, a "preparing" request can be stopped, but after one attempt to
  // qualify it cannot, even if the state still reads "preparing".
  const bool canStop =
      source && receipt &&
      (state == QLatin1String("preparing") || state == QLatin1String("not_recorded")) &&
      !receipt->hasSignedSource() && !source->qualifyAttempted() && !ended;
  const bool accepted =
      recovery_ && recovery_->status() == CloudInvoiceReplacementRecoveryStatus::accepted;

  column->addWidget(cloudDialogLabel(documentNo_, QStringLiteral("cloud-f3-document"), true));
  column->addWidget(cloudDialogLabel(text("retained"), QStringLiteral("cloud-f3-retained")));
  if (source)
    column->addWidget(
        cloudDialogLabel(recipientName(*source), QStringLiteral("cloud-f3-recipient"), true));
  // The service's word only: the core verifies the claim when the local issuance is prepared.
  if (source && state == QLatin1String("qualified") && !issued)
    column->addWidget(cloudDialogLabel(text("qualified"), QStringLiteral("cloud-f3-qualified")));
  if (source && source->supervisedAbandon())
    column->addWidget(cloudDialogLabel(text("abandoned"), QStringLiteral("cloud-f3-abandoned")));
  if (issued)
    column->addWidget(cloudDialogLabel(text("issued"), QStringLiteral("cloud-f3-issued")));
  if (accepted)
    column->addWidget(cloudDialogLabel(text("accepted"), QStringLiteral("cloud-f3-accepted")));
  if (failed_ || !isCurrent)
    column->addWidget(cloudDialogLabel(text("failed"), QStringLiteral("cloud-f3-failed")));
  if (busy_) column->addWidget(cloudDialogProgress(QStringLiteral("cloud-f3-progress")));

  auto* actions = new QWidget;
  actions->setObjectName(QStringLiteral("cloud-f3-actions"));
  auto* flow = new TicketFlowLayout(actions, 8);
  const bool ready = !busy_ && isCurrent;
  // The conditions below decide whether a button exists; `enabled` only greys it out. While an
  // action runs, the same buttons therefore stay in place, disabled.
  const auto add = [&](const char* key, const char* name, const char* icon, bool enabled,
                       std::function<void()> act) {
    auto* button =
        cloudDialogButton(text(key), QString::fromLatin1(name), enabled, QString::fromLatin1(icon));
    connect(button, &QAbstractButton::clicked, this, [act] { act(); });
    flow->addWidget(button);
  };
  add("read", "cloud-f3-read", "refresh", ready && reads_ == 0, [this] { readLocal(); });
  if (!workflow_) {
    if (source)
      add("lookup", "cloud-f3-lookup", "search", ready, [this] { this->source("lookup"); });
  } else {
    // Withheld after a failure, because a missing source then does not prove that nothing was
    // saved. If the very first read fails, for instance, only the read button appears until a read
    // succeeds.
    if ((!source || ended) && !failed_)
      add("prepare", "cloud-f3-prepare", "badge", ready, [this] { recipientAndPrepare(); });
    // The usual path through these conditions: "preparing" offers qualify; "qualified" without a
    // command offers local; once a command exists, issue takes the place of local; after issuing,
    // this block disappears and the sync buttons follow. Lookup is offered until then.
    if (source && !ended && !issued) {
      add("lookup", "cloud-f3-lookup", "search", ready, [this] { this->source("lookup"); });
      // Once a stop has been attempted, the ways forward (resume, qualify and local) are withheld,
      // so a request that may already be stopped is not pushed on. What can remain is the stop
      // button itself, now sent as "resumeStop".
      if (!source->abandonAttempted()) {
        if (!receipt || state == QLatin1String("not_recorded"))
          add("resume", "cloud-f3-resume", "sync_problem", ready,
              [this] { this->source("prepare"); });
        if (state == QLatin1String("preparing"))
          add("qualify", "cloud-f3-qualify", "check_circle", ready,
              [this] { this->source("qualify"); });
      }
      if (canStop) {
        const bool resume = source->abandonAttempted();
        add("stop", "cloud-f3-stop", "close", ready,
            [this, resume] { this->source(resume ? "resumeStop" : "stop"); });
      }
      if (!source->abandonAttempted() && state == QLatin1String("qualified") &&
          !application_->command)
        add("local", "cloud-f3-local", "task_alt", ready, [this] { this->source("local"); });
      if (application_->command && !failed_)
        add("issue", "cloud-f3-issue", "receipt_long", ready, [this] { issue(); });
      if (managerCheck_ && needsSupervision(*application_))
        add("abandon", "cloud-f3-abandon", "badge", ready, [this] { abandonUnderSupervision(); });
    }
    // The sync can be continued until a lookup reports it accepted; looking it up stays possible
    // afterwards. recovery_ starts out empty for a newly opened dialog, so the sync button is back
    // until the next lookup.
    if (issued) {
      add("sync_lookup", "cloud-f3-sync-lookup", "search", ready, [this] { synchronize(true); });
      if (!accepted)
        add("sync", "cloud-f3-sync", "sync_problem", ready, [this] { synchronize(false); });
    }
  }
  column->addWidget(actions);
  return page;
}

QCoro::Task<> showCloudInvoiceReplacementDialog(
    QWidget* context, std::shared_ptr<CloudInvoiceReplacementWorkflow> workflow,
    std::shared_ptr<CloudInvoiceReplacementSourceHistoryReader> reader, QString documentNo,
    QString language, std::shared_ptr<PosSupervisedAbandonCheck> managerCheck,
    std::function<void(QObject*, std::function<void()>)> watch) {
  // Without a widget to attach to, or with neither a workflow nor a reader, the task completes at
  // once and no dialog appears.
  if (!context || (!workflow && !reader)) co_return;
  auto* dialog = new CloudInvoiceReplacementDialog(context->window(), std::move(workflow),
                                                   std::move(reader), std::move(documentNo),
                                                   std::move(language), std::move(managerCheck));
  // Closing deletes the dialog, which turns the QPointers held by running steps null; their tests
  // after each wait rely on that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The reader's currency follows the session and its client: shown at once.
  if (watch && dialog->historyMode()) {
    // Only history mode needs the watch, as current() cannot change for a workflow. The pointer is
    // guarded because the callback might still be called once the dialog is gone.
    QPointer<CloudInvoiceReplacementDialog> shown(dialog);
    watch(dialog, [shown] {
      if (shown) shown->refresh();
    });
  }
  // open() returns immediately, so the task waits for the dialog to finish without blocking the
  // event loop.
  dialog->open();
  co_await posDialogFinished(dialog);
}

}  // namespace pos

#include "moc_cloud_invoice_replacement_dialog.cpp"
