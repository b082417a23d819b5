// The manual opening of the cash drawer from the shell, after a manager approved it: one
// journalled command per press, sent under its own key. Openings of earlier presses whose
// answer was lost go out again first, same key and body, so that the service records each
// press once; the approval token is never stored, so such a resend carries none.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace pos {

class CashDrawerOpenJournal;
class PosApiClient;

// A fixed text of the terminal's own, in the cashier's language: nothing was stored, so
// nothing was sent.
QString cashDrawerOpenNotSavedText(const QString& langCode);

struct CashDrawerOpenRequest {
  std::shared_ptr<const PosApiClient> client;      // none: "POS client is not ready"
  std::shared_ptr<CashDrawerOpenJournal> journal;  // required
  std::optional<QString> scopeKey;                 // the staff scope; none: not ready either
  qint64 shiftId = 0;
  QString approvalToken;
  QString langCode;
  // The session controller's handling of a 401.
  std::function<void(const std::optional<QString>& sessionScope)> handleUnauthorized;
  // The key of a new command; createPosIdempotencyKey("cash-drawer") when empty.
  std::function<QString()> newKey;
};

// None once the service recorded the opening; otherwise the text to show.
QCoro::Task<std::optional<QString>> openCashDrawerCommand(CashDrawerOpenRequest request);

}  // namespace pos
