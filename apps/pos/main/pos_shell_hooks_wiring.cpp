/*
 * Turns a shell approval request into the manager approval dialog and hands back the token it
 * yields. The returned hook looks up the language at each call, then starts a coroutine that
 * converts the request and awaits the dialog. A gone session, a null widget or a target id that is
 * not a number ends in no token before any dialog is asked for.
 */
#include "apps/pos/main/pos_shell_hooks_wiring.h"

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "apps/pos/features/cashier/application/manager_approval_service.h"
#include "apps/pos/features/cashier/presentation/dialogs/manager_approval_dialog.h"

namespace pos {
namespace {

QCoro::Task<std::optional<QString>> askManagerFromShell(QPointer<PosSessionController> session,
                                                        QString langCode, QWidget* context,
                                                        PosManagerApprovalRequest request) {
  if (!session || !context) co_return std::nullopt;
  bool numeric = false;
  const qint64 targetId = request.targetId.toLongLong(&numeric);
  // The approval inputs take a number: "482" passes as 482, while "" or "48x" gives up here.
  if (!numeric) co_return std::nullopt;
  ManagerApprovalInputs inputs;
  inputs.approvalType = request.approvalType;
  inputs.targetType = request.targetType;
  inputs.targetId = targetId;
  inputs.actionLabel = request.title;
  inputs.reasonText = request.reason;
  ManagerApprovalEnvironment environment{session, ManagerApprovalService::sourceFor(session),
                                         langCode};
  QCoro::Task<std::optional<QString>> asking =
      requestManagerApproval(context, std::move(environment), std::move(inputs));
  std::optional<QString> token = co_await std::move(asking);
  co_return token;
}

}  // namespace

PosManagerApproval posShellManagerApproval(QPointer<PosSessionController> session,
                                           std::function<QString()> langCode) {
  // A plain lambda over a free coroutine: session and language are copied into the coroutine's own
  // parameters, so the pending approval does not depend on the hook staying alive.
  return [session, langCode](QWidget* context, PosManagerApprovalRequest request) {
    const QString lang = langCode ? langCode() : QStringLiteral("en");
    return askManagerFromShell(session, lang, context, std::move(request));
  };
}

}  // namespace pos
