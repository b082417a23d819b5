#include "apps/pos/features/shifts/application/cash_drawer_opener.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/shifts/application/shift_controller.h"
#include "apps/pos/features/shifts/data/cash_drawer_open_journal.h"
#include "apps/pos/features/shifts/domain/shift_refusals.h"
#include "apps/pos/shared/data/api/pos_api_client.h"
#include "apps/pos/shared/format/pos_text.h"
#include "apps/pos/shared/i18n/pos_i18n.h"
#include "apps/pos/shared/idempotency/pos_idempotency_key.h"

namespace pos {
namespace {

constexpr char kEventType[] = "drawer_open";
constexpr char kReason[] = "manual_pos_cash_drawer_open";
// Sends of one press while the answer is lost, the first included.
constexpr int kSendsPerPress = 3;

enum class Outcome { recorded, refused, unknown };

struct Sent {
  Outcome outcome = Outcome::unknown;
  std::optional<PosApiException> failure;
};

// A refusal the service will not change its mind about; everything else leaves the outcome
// open.
bool definiteRefusal(const PosApiException& error) {
  return posRefusedForGood(error.statusCode(), error.code(), kCashDrawerRefusals);
}

// The event the service answers with: an id and the kind that was asked for.
bool isReceipt(const nlohmann::ordered_json& answer) {
  if (!answer.is_object()) return false;
  const auto id = answer.find("id");
  const auto type = answer.find("event_type");
  return id != answer.end() && id->is_number_integer() && id->get<qint64>() > 0 &&
         type != answer.end() && type->is_string() && type->get<std::string>() == kEventType;
}

QCoro::Task<Sent> sendOnce(std::shared_ptr<const PosApiClient> client,
                           CashDrawerOpenCommand command, QString approvalToken) {
  Sent sent;
  try {
    const QString eventType = QString::fromLatin1(kEventType);
    const QString reason = QString::fromLatin1(kReason);
    const PosOptionalKey key = command.commandKey;
    PosApiTask sending =
        client->createCashDrawerEvent(eventType, reason, 0, approvalToken, std::nullopt, key);
    const nlohmann::ordered_json answer = co_await std::move(sending);
    sent.outcome = isReceipt(answer) ? Outcome::recorded : Outcome::unknown;
  } catch (const PosApiException& error) {
    sent.failure = error;
    sent.outcome = definiteRefusal(error) ? Outcome::refused : Outcome::unknown;
  }
  co_return sent;
}

// Sends the command until its outcome is known or the sends of this press are used up, then
// settles its row. The failure of the last send, when the opening was not recorded.
QCoro::Task<Sent> settle(const CashDrawerOpenRequest& request, CashDrawerOpenCommand command,
                         QString approvalToken) {
  Sent sent;
  for (int attempt = 0; attempt < kSendsPerPress; ++attempt) {
    QCoro::Task<Sent> sending = sendOnce(request.client, command, approvalToken);
    sent = co_await std::move(sending);
    if (sent.outcome != Outcome::unknown) break;
    // A 401 ends the staff session: nothing more is sent under it.
    if (sent.failure && sent.failure->statusCode() == 401) break;
  }
  // A row that cannot be settled now stays open: the next press sends it again and the
  // service answers as it did.
  try {
    if (sent.outcome == Outcome::recorded) {
      QCoro::Task<> acknowledging = request.journal->acknowledge(command);
      co_await std::move(acknowledging);
    } else if (sent.outcome == Outcome::refused) {
      const QString code = sent.failure ? sent.failure->code() : QString();
      const QString message = sent.failure ? sent.failure->message() : QString();
      QCoro::Task<> refusing = request.journal->refuse(command, code, message);
      co_await std::move(refusing);
    }
  } catch (...) {
  }
  co_return sent;
}

QString failureText(const Sent& sent, const QString& langCode) {
  if (sent.failure) return sent.failure->message();
  // An answer that is not the opening's event: the service may or may not have recorded it.
  return posAdhocTextForLang(
      langCode, QStringLiteral("The cash drawer opening is not confirmed. Try again."),
      QStringLiteral("La apertura del cajón no está confirmada. Inténtalo de nuevo."),
      QStringLiteral("开钱箱未确认，请重试。"), {.zhTW = QStringLiteral("開錢箱未確認，請重試。")});
}

}  // namespace

QString cashDrawerOpenNotSavedText(const QString& langCode) {
  return posAdhocTextForLang(
      langCode,
      QStringLiteral("The cash drawer opening was not saved on this terminal; nothing was sent."),
      QStringLiteral("La apertura del cajón no se guardó en este terminal; no se envió nada."),
      QStringLiteral("开钱箱未能保存在本终端，未发送任何请求。"),
      {.zhTW = QStringLiteral("開錢箱未能儲存在本終端，未傳送任何請求。")});
}

QCoro::Task<std::optional<QString>> openCashDrawerCommand(CashDrawerOpenRequest request) {
  if (!request.client || !request.scopeKey || request.scopeKey->isEmpty())
    co_return QString::fromLatin1(shift_error::kClientNotReady);
  // Without an approval the request could only be refused; it is not sent.
  if (posTrim(request.approvalToken).isEmpty())
    co_return QString::fromLatin1(shift_error::kDrawerApprovalMissing);
  if (!request.journal) co_return cashDrawerOpenNotSavedText(request.langCode);

  // Earlier presses whose answer was lost: the same key and body again, without a token.
  QList<CashDrawerOpenCommand> earlier;
  try {
    QCoro::Task<QList<CashDrawerOpenCommand>> reading =
        request.journal->unresolved(*request.scopeKey);
    earlier = co_await std::move(reading);
  } catch (...) {
    co_return cashDrawerOpenNotSavedText(request.langCode);
  }
  for (const CashDrawerOpenCommand& command : earlier) {
    QCoro::Task<Sent> settling = settle(request, command, QString());
    const Sent resent = co_await std::move(settling);
    if (resent.failure && resent.failure->statusCode() == 401) {
      if (request.handleUnauthorized) request.handleUnauthorized(resent.failure->sessionScope());
      co_return resent.failure->message();
    }
    if (resent.outcome == Outcome::unknown) break;
  }

  // This press: prepared before it is sent.
  CashDrawerOpenCommand command;
  command.commandKey =
      request.newKey ? request.newKey() : createPosIdempotencyKey(QStringLiteral("cash-drawer"));
  command.scopeKey = *request.scopeKey;
  command.shiftId = request.shiftId;
  try {
    QCoro::Task<CashDrawerOpenCommand> preparing = request.journal->prepare(command);
    command = co_await std::move(preparing);
  } catch (...) {
    co_return cashDrawerOpenNotSavedText(request.langCode);
  }
  QCoro::Task<Sent> settling = settle(request, command, request.approvalToken);
  const Sent sent = co_await std::move(settling);
  if (sent.outcome == Outcome::recorded) co_return std::nullopt;
  if (sent.failure && sent.failure->statusCode() == 401 && request.handleUnauthorized)
    request.handleUnauthorized(sent.failure->sessionScope());
  co_return failureText(sent, request.langCode);
}

}  // namespace pos
