/*
 * Turns a failed service call into a single exception type holding the status, a code, a readable
 * message, the raw details and what is known about the request's fate. A transport failure enters
 * through fromTransportError: an attached answer is decoded and handed to fromResponse, and
 * anything else becomes NETWORK_ERROR with status 0. fromResponse builds the message from the body
 * and its first detail, then lets a fixed text replace it for known codes. forSession later
 * derives a copy tied to a session, sharing the same details object.
 */
#include "apps/pos/shared/data/api/pos_api_exception.h"

#include <nlohmann/json.hpp>

#include "apps/pos/shared/data/api/pos_http_client.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

const char kPosNetworkErrorMessage[] =
    "Cannot connect to the server. Check the network and server address.";

namespace {

// The decoding expects texts or absence; anything else counts as absent.
std::optional<QString> textMember(const nlohmann::ordered_json& object, const char* name) {
  // On a value that is not an object, find() returns end(), so such a value also yields nullopt.
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return posTextFromUtf8(it->get_ref<const std::string&>());
}

// Codes are compared exactly, case included. A hit discards the passed message along with any
// reason and suggestion joined to it; those remain readable through details(). An unlisted code
// keeps the message as it is.
QString friendlyMessageForCode(const QString& code, const QString& message) {
  struct Row {
    const char* code;
    const char* message;
  };
  static const Row rows[] = {
      {"ORDER_NOT_ACCEPTED", "The order has not been accepted yet. Accept it before settlement."},
      {"ORDER_STATUS_INVALID",
       "This order status cannot continue. Refresh the order and try again."},
      {"BILL_NOT_PAYABLE",
       "This bill cannot be paid in its current state. Refresh the ticket or check it in Orders "
       "if it is already paid or closed."},
      {"ORDER_CANCELLATION_NOT_ALLOWED",
       "This order can no longer be cancelled as unpaid. Refresh it and check its payment "
       "status."},
      {"ORDER_CANCELLATION_PAYMENT_IN_PROGRESS",
       "A payment is still in progress. Cancel or finish the payment before cancelling the "
       "order."},
      {"BILL_PARTY_REQUIRED",
       "This table has multiple dining groups. Select one group before creating the bill."},
      {"PERMISSION_DENIED",
       "This staff role is missing the required permission. Ask the manager to adjust the role."},
      {"FORBIDDEN",
       "This staff role is missing the required permission. Ask the manager to adjust the role."},
  };
  for (const Row& row : rows) {
    if (code == QLatin1String(row.code)) return QString::fromUtf8(row.message);
  }
  return message;
}

}  // namespace

QString posTransportFailureText(PosTransportFailure failure) {
  switch (failure) {
    case PosTransportFailure::none:
      return QStringLiteral("PosTransportFailure.none");
    case PosTransportFailure::connectionNotEstablished:
      return QStringLiteral("PosTransportFailure.connectionNotEstablished");
    case PosTransportFailure::requestOutcomeUnknown:
      return QStringLiteral("PosTransportFailure.requestOutcomeUnknown");
  }
  // Reached only by a value outside the enumerators, since each of them returns inside the switch.
  return QStringLiteral("PosTransportFailure.none");
}

// what_ is encoded from the member message_, because the parameter has already been moved from.
// This relies on message_ being declared before what_, as members are initialised in declaration
// order. Storing the bytes lets what() return a pointer that lives as long as the exception.
PosApiException::PosApiException(int statusCode, QString code, QString message,
                                 std::shared_ptr<const nlohmann::ordered_json> details,
                                 std::optional<QString> sessionScope,
                                 PosTransportFailure transportFailure)
    : statusCode_(statusCode),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)),
      sessionScope_(std::move(sessionScope)),
      transportFailure_(transportFailure),
      what_(message_.toUtf8()) {}

PosApiException PosApiException::fromTransportError(const PosHttpFailure& failure) {
  if (failure.response()) {
    const PosHttpResponse& response = *failure.response();
    // The result is empty for a non-JSON content type, an empty body or text that does not parse.
    // Only a refused strict answer takes the recursive call, which ends after one step: the new
    // failure has no response, so a 422 answer becomes NETWORK_ERROR with status 0 and
    // requestOutcomeUnknown.
    const auto body = response.decodedJson();
    // A fiscal error answer its strict reader refuses is malformed: its outcome is unknown.
    if (!body && response.strictJson && response.hasJsonContentType() && !response.body.isEmpty())
      return fromTransportError(PosHttpFailure(PosHttpFailureKind::undecodableAnswer));
    // The pointer refers to the local `body`, so fromResponse must copy whatever it keeps.
    return fromResponse(response.statusCode, body ? &*body : nullptr);
  }
  return PosApiException(0, QStringLiteral("NETWORK_ERROR"),
                         QString::fromUtf8(kPosNetworkErrorMessage), nullptr, std::nullopt,
                         posTransportFailureFor(failure.kind()));
}

PosApiException PosApiException::fromResponse(std::optional<int> statusCode,
                                              const nlohmann::ordered_json* body) {
  const int status = statusCode.value_or(0);
  // A JSON array, string or null counts the same as no body. A 502 with an HTML page gives
  // "Request failed (HTTP 502)", while a missing status falls back to 0 and the network text.
  if (body == nullptr || !body->is_object()) {
    return PosApiException(status, QStringLiteral("UNKNOWN_ERROR"),
                           status != 0 ? QStringLiteral("Request failed (HTTP %1)").arg(status)
                                       : QString::fromUtf8(kPosNetworkErrorMessage));
  }
  // The lambda captures locals by reference, so the note has to be declared after `status` in
  // order to be destroyed before it.
  const PosAcceptedNote acceptedInput("PosApiException.fromResponse", *body, [&] {
    return nlohmann::ordered_json{{"status_code", status}};
  });
  QString message = textMember(*body, "message").value_or(QStringLiteral("Request failed"));
  std::shared_ptr<const nlohmann::ordered_json> details;
  if (auto it = body->find("details"); it != body->end()) {
    // The member is copied whatever its type, since the body belongs to the caller. An explicit
    // JSON null therefore gives a non-null pointer to a null value, and only a missing member
    // leaves the pointer null.
    details = std::make_shared<const nlohmann::ordered_json>(*it);
    // Only the first entry feeds the message; hasDetailReason looks through all of them. An empty
    // reason or suggestion adds no punctuation either.
    if (it->is_array() && !it->empty() && it->front().is_object()) {
      const auto& first = it->front();
      const QString reason = textMember(first, "reason").value_or(QString());
      const QString suggestion = textMember(first, "suggestion").value_or(QString());
      if (!reason.isEmpty()) message += QChar(0xFF1A) + reason;
      if (!suggestion.isEmpty()) message += QChar(0xFF08) + suggestion + QChar(0xFF09);
    }
  }
  const QString code = textMember(*body, "code").value_or(QStringLiteral("UNKNOWN_ERROR"));
  return PosApiException(status, code, friendlyMessageForCode(code, message), std::move(details));
}

// The details pointer is shared, not deep-copied, which works because the value behind it is
// const.
PosApiException PosApiException::forSession(const QString& scope) const {
  return PosApiException(statusCode_, code_, message_, details_, scope, transportFailure_);
}

bool PosApiException::isTerminalUnavailable() const {
  return code_ == QLatin1String("POS_TERMINAL_UNAVAILABLE");
}

bool PosApiException::hasDetailReason(const QString& reason) const {
  if (!details_ || !details_->is_array()) return false;
  for (const auto& item : *details_) {
    if (!item.is_object()) continue;
    // An entry without a reason is skipped, but an explicit null is compared as the text "null".
    auto it = item.find("reason");
    if (it == item.end()) continue;
    // "written as text": a number or flag compares by its JSON text.
    const QString text = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                         : QString::fromStdString(it->dump());
    if (text == reason) return true;
  }
  return false;
}

}  // namespace pos
