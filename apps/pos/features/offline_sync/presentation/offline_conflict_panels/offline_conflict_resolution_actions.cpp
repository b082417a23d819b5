/*
 * Runs the flows that close an offline conflict: a confirmation for marking or ignoring, a manager
 * approval for rejecting, and a repeated rejection that asks nothing. All three end in
 * resolveAndThank, which looks up the scope's current controller, awaits its answer and shows the
 * snack bar only when the resolution was accepted. The context travels by value through the
 * coroutines, and the panel in it is tested again after a wait, because a dialog can outlast the
 * panel that opened it. startOfflineConflictAction lets a caller launch a flow without awaiting
 * it, with exceptions ending in the log.
 */
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_resolution_actions.h"

#include <QLoggingCategory>
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"
#include "apps/pos/features/offline_sync/application/offline_conflict_controller.h"
#include "apps/pos/features/offline_sync/presentation/offline_conflict_panels/offline_conflict_panel_text.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/i18n/pos_i18n_scope.h"
#include "apps/pos/shared/presentation/pos_confirm_dialog.h"
#include "apps/pos/shared/presentation/pos_snack_bar.h"

namespace pos {

namespace {

Q_LOGGING_CATEGORY(lcConflictActions, "quorvane.pos.offline_conflicts.actions")

const OfflineConflictPanelText kMarkTitle{u"Mark as reviewed?",      u"¿Marcar revisado?",
                                          u"确认已人工核对？",       u"Marquer comme vérifié ?",
                                          u"Als geprüft markieren?", u"Segnare come verificato?",
                                          u"Marcar como revisto?"};
// This text and kIgnoreText promise that nothing is replayed or changed, so they must stay true of
// what the controller's resolve leads to.
const OfflineConflictPanelText kMarkText{
    u"The item will be closed without replaying the operation or changing business facts. Use "
    u"this only after manual reconciliation.",
    u"Se cerrará sin repetir la operación ni cambiar datos. Úsalo solo después de revisarlo "
    u"manualmente.",
    u"该冲突将标记为已解决，但不会重放离线操作，也不会修改任何订单或资金事实。请仅在已通过其他方式"
    u"核对并处理后使用。",
    u"L’élément sera fermé sans répéter l’opération ni modifier les données. Utilisez cette "
    u"option uniquement après un rapprochement manuel.",
    u"Der Eintrag wird geschlossen, ohne den Vorgang erneut auszuführen oder Geschäftsdaten zu "
    u"ändern. Nur nach manueller Prüfung verwenden.",
    u"L’elemento verrà chiuso senza ripetere l’operazione né modificare i dati. Usalo solo dopo "
    u"una verifica manuale.",
    u"O item será fechado sem repetir a operação nem alterar dados. Utilize apenas depois de uma "
    u"verificação manual."};
const OfflineConflictPanelText kIgnoreTitle{u"Ignore as false positive?",
                                            u"¿Ignorar como falso positivo?",
                                            u"确认忽略误报？",
                                            u"Ignorer comme faux positif ?",
                                            u"Als Fehlalarm ignorieren?",
                                            u"Ignorare come falso positivo?",
                                            u"Ignorar como falso positivo?"};
const OfflineConflictPanelText kIgnoreText{
    u"The item will leave the queue without replaying the operation or changing business facts. "
    u"Use this only for a confirmed false positive.",
    u"Se cerrará sin repetir la operación ni cambiar datos. Úsalo solo si confirmaste que es un "
    u"falso positivo.",
    u"该冲突将从待办中关闭，但不会重放离线操作，也不会修改任何订单或资金事实。仅在确认是误报时使用"
    u"。",
    u"L’élément sera fermé sans répéter l’opération ni modifier les données. Utilisez cette "
    u"option uniquement après avoir confirmé un faux positif.",
    u"Der Eintrag wird geschlossen, ohne den Vorgang erneut auszuführen oder Geschäftsdaten zu "
    u"ändern. Nur bei bestätigtem Fehlalarm verwenden.",
    u"L’elemento verrà chiuso senza ripetere l’operazione né modificare i dati. Usalo solo dopo "
    u"aver confermato un falso positivo.",
    u"O item será fechado sem repetir a operação nem alterar dados. Utilize apenas depois de "
    u"confirmar um falso positivo."};
// Cancel and Confirm serve both confirmations; only the title and the message differ by action.
const OfflineConflictPanelText kCancel{u"Cancel",    u"Cancelar", u"取消",    u"Annuler",
                                       u"Abbrechen", u"Annulla",  u"Cancelar"};
const OfflineConflictPanelText kConfirm{u"Confirm",    u"Confirmar", u"确认",     u"Confirmer",
                                        u"Bestätigen", u"Conferma",  u"Confirmar"};
const OfflineConflictPanelText kApprovalTitle{u"Reject offline operation",
                                              u"Rechazar operación sin conexión",
                                              u"拒绝离线操作",
                                              u"Rejeter l’opération hors ligne",
                                              u"Offline-Vorgang ablehnen",
                                              u"Rifiuta operazione offline",
                                              u"Rejeitar operação offline"};
const OfflineConflictPanelText kApprovalExplanation{
    u"This marks the queued operation failed without overwriting business facts. The requester "
    u"cannot self-approve.",
    u"Marca la operación como fallida sin sobrescribir datos. El solicitante no puede "
    u"autoaprobar.",
    u"此操作会把待回放操作标记为失败，不会覆盖订单或资金事实。申请人不能自行批准。",
    u"Cette action marque l’opération en attente comme échouée sans remplacer les données "
    u"métier. Le demandeur ne peut pas s’auto-approuver.",
    u"Dadurch wird der vorgemerkte Vorgang als fehlgeschlagen markiert, ohne Geschäftsdaten zu "
    u"überschreiben. Der Antragsteller darf nicht selbst genehmigen.",
    u"L’operazione in coda viene segnata come non riuscita senza sovrascrivere dati aziendali. "
    u"Il richiedente non può auto-approvarsi.",
    u"A operação em fila é marcada como falhada sem substituir dados comerciais. O requerente "
    u"não pode aprovar o próprio pedido."};
// One text for all three flows, so it must not name a particular action.
const OfflineConflictPanelText kResolved{u"The offline conflict was closed safely.",
                                         u"El conflicto se cerró de forma segura.",
                                         u"离线冲突已安全关闭。",
                                         u"Le conflit hors ligne a été fermé en toute sécurité.",
                                         u"Der Offline-Konflikt wurde sicher geschlossen.",
                                         u"Il conflitto offline è stato chiuso in sicurezza.",
                                         u"O conflito offline foi fechado em segurança."};

// Looked up at the moment of use instead of being kept from the start of a flow, because the scope
// may replace its controller while a dialog is open. Null when there is no scope or no controller.
OfflineConflictController* controllerOf(const OfflineConflictActionContext& context) {
  return context.conflicts ? context.conflicts->controller() : nullptr;
}

// Exceptions stop here: an unawaited task has no caller to receive them. They are logged and
// nothing is shown to the operator. The flow is taken by value, so it lives in this coroutine
// until it has finished.
QCoro::Task<> runConflictActionLogged(QCoro::Task<> flow) {
  try {
    co_await flow;
  } catch (const std::exception& error) {
    qCWarning(lcConflictActions, "An offline conflict action failed: %s", error.what());
  } catch (...) {
    qCWarning(lcConflictActions, "An offline conflict action failed");
  }
}

// Awaits the controller's resolution and thanks the operator when the service took it.
QCoro::Task<> resolveAndThank(OfflineConflictActionContext context,
                              OfflineConflictResolutionAction action, QString approvalToken) {
  // Without a controller or a panel the flow ends quietly and nothing is sent.
  OfflineConflictController* controller = controllerOf(context);
  if (!controller || !context.panel) co_return;
  QCoro::Task<bool> resolving = controller->resolve(action, std::move(approvalToken));
  const bool accepted = co_await std::move(resolving);
  // The panel is tested a second time because it may have gone during the request. A refused
  // resolution shows no message from here.
  if (accepted && context.panel) showResolvedMessage(context.panel);
}

}  // namespace

// QCoro tasks start when they are called, so the flow has already run to its first wait before it
// arrives here. Dropping the returned task does not stop it; an exception from that first stretch
// is kept in the task and surfaces at the co_await in the logging wrapper.
void startOfflineConflictAction(QCoro::Task<> flow) { runConflictActionLogged(std::move(flow)); }

// Builds the compact JSON that ties an approval to one conflict and its operation. Each inner pair
// starts with a string, so the library makes an object, and ordered_json keeps the keys as written
// here: for conflict 7 the bytes begin {"conflict_id":7,"offline_operation_id":. Renaming or
// reordering keys changes the bytes handed to the approval.
QByteArray offlineConflictRejectContext(const OfflineConflictDetail& detail) {
  const nlohmann::ordered_json context{
      {"conflict_id", detail.summary.id},
      {"offline_operation_id", detail.summary.offlineOperationId},
      {"conflict_type", detail.summary.conflictType.toStdString()},
      {"operation_type", detail.operation.operationType.toStdString()}};
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
  return QByteArray::fromStdString(
      context.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Asks first and resolves only after a yes; a refusal or a vanished panel ends the flow with
// nothing sent. The parameters are copies held in the coroutine, so the caller's own objects need
// not outlive the dialog.
QCoro::Task<> confirmResolution(OfflineConflictActionContext context,
                                OfflineConflictResolutionAction action) {
  if (!context.panel) co_return;
  const QString lang = posLangCodeOf(context.panel);
  // Any action other than markResolved gets the ignore wording, so a further action needs its own
  // texts here. rejectOperation does not belong here, as this path passes no approval token.
  const bool marking = action == OfflineConflictResolutionAction::markResolved;
  PosConfirmDialogOptions options;
  options.title = offlineConflictPanelText(lang, marking ? kMarkTitle : kIgnoreTitle);
  options.message = offlineConflictPanelText(lang, marking ? kMarkText : kIgnoreText);
  options.cancelLabel = offlineConflictPanelText(lang, kCancel);
  options.confirmLabel = offlineConflictPanelText(lang, kConfirm);
  options.objectName = QStringLiteral("offline-conflict-confirm");
  QCoro::Task<bool> asking = showPosConfirmDialog(context.panel, std::move(options));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !context.panel) co_return;
  // Neither of these two actions needs a manager, so the token is left empty.
  QCoro::Task<> resolving = resolveAndThank(context, action, QString());
  co_await std::move(resolving);
}

// Works on its own copy of the detail, so the target id and the approval context describe the same
// conflict even if the panel moves on to another while the manager is being asked. The session is
// required besides the panel, because the approval is requested through it.
QCoro::Task<> rejectOperation(OfflineConflictActionContext context, OfflineConflictDetail shown) {
  if (!context.panel || !context.session) co_return;
  const QString lang = posLangCodeOf(context.panel);
  ManagerApprovalInputs inputs;
  // These codes are fixed identifiers, unlike the label and the explanation, which follow the
  // panel's language; do not translate them.
  inputs.approvalType = QStringLiteral("offline_conflict_reject");
  inputs.targetType = QStringLiteral("offline_conflict");
  inputs.targetId = shown.summary.id;
  inputs.actionLabel = offlineConflictPanelText(lang, kApprovalTitle);
  inputs.reasonText = QStringLiteral("reject_offline_operation");
  inputs.explanation = offlineConflictPanelText(lang, kApprovalExplanation);
  inputs.approvalContext = offlineConflictRejectContext(shown);
  ManagerApprovalEnvironment environment{context.session,
                                         ManagerApprovalService::sourceFor(context.session), lang};
  QCoro::Task<std::optional<QString>> asking =
      requestManagerApproval(context.panel, std::move(environment), std::move(inputs));
  const std::optional<QString> token = co_await std::move(asking);
  // No token means no approval was given, and a token of spaces alone counts the same. Trimming
  // serves only this test: " abc " passes and is handed on with its spaces.
  if (!token || posTrim(*token).isEmpty() || !context.panel) co_return;
  QCoro::Task<> resolving =
      resolveAndThank(context, OfflineConflictResolutionAction::rejectOperation, *token);
  co_await std::move(resolving);
}

// Opens no dialog and makes no checks of its own; resolveAndThank tests the controller and the
// panel. The empty token marks the difference from a first rejection, which always carries one.
QCoro::Task<> retryRejectOperation(OfflineConflictActionContext context) {
  // The controller sends the kept approval under the kept key.
  QCoro::Task<> resolving =
      resolveAndThank(context, OfflineConflictResolutionAction::rejectOperation, QString());
  co_await std::move(resolving);
}

// Reads the language anew, so a switch made while a dialog was open shows in the message.
void showResolvedMessage(QWidget* context) {
  if (!context) return;
  const QString text = offlineConflictPanelText(posLangCodeOf(context), kResolved);
  // Climbs from the widget itself towards the window and uses the first messenger found, so the
  // nearest one wins. Only direct children are searched at each step; a deep search could pick a
  // messenger inside an unrelated branch. For a panel in a page in a window whose messenger is the
  // window's child, the third step finds it. If none is found, the message is dropped silently.
  for (QWidget* w = context; w; w = w->parentWidget()) {
    if (auto* messenger =
            w->findChild<PosSnackBarMessenger*>(QString(), Qt::FindDirectChildrenOnly)) {
      messenger->showMessage(PosSnackBarMessage::plain(text));
      return;
    }
  }
}

}  // namespace pos
