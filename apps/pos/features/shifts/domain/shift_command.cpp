/*
 * Turns shift operations into the exact text that is stored and sent, and turns stored fields back
 * into a command only after checking them. The body builders fix the key order, restore accepts a
 * body only in its compact form and sameIntent compares it as text, so the three depend on one way
 * of writing JSON. Scope keys are written as a JSON array by one function and taken apart again by
 * another to find other staff on the same terminal. No call changes what a later one sees. A bad
 * row or summary throws, while a scope function answers with an empty string.
 */
#include "apps/pos/features/shifts/domain/shift_command.h"

#include <QRegularExpression>
#include <QUrl>
#include <limits>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {

using nlohmann::ordered_json;

namespace {

const QString& invalidOperation() {
  static const QString text = QStringLiteral("Invalid original shift operation");
  return text;
}

const QString& invalidCashMovement() {
  static const QString text = QStringLiteral("Invalid original cash movement");
  return text;
}

// An integer member above 0; an unsigned value beyond qint64 is not one.
bool positiveIntegerMember(const ordered_json& body, const char* name) {
  // The JSON parser holds a non-negative integer as unsigned, so ordinary amounts take the
  // unsigned branch, where 9223372036854775808 is refused instead of turning negative as a qint64.
  // A parsed -5 is signed and fails the last test; 5.0 is a float and fails the first.
  auto it = body.find(name);
  if (it == body.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>() > 0 &&
           it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max());
  return it->get<qint64>() > 0;
}

// The pattern is anchored at both ends: "EUR" passes, while "eur", "EURO" and "EUR " fail.
bool isCurrencyCode(const QString& text) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern("[A-Z]{3}"));
  return pattern.match(text).hasMatch();
}

// Null counts as no summaries and gives an empty list. The members of each element are copied in
// their order and their values are not checked.
ordered_json copiedSummaries(const ordered_json& summaries) {
  ordered_json out = ordered_json::array();
  if (summaries.is_null()) return out;
  if (!summaries.is_array())
    throw PosArgumentError(QStringLiteral("Payment summaries must be a list"));
  for (const auto& element : summaries) {
    if (!element.is_object())
      throw PosArgumentError(QStringLiteral("A payment summary must be an object"));
    ordered_json copy = ordered_json::object();
    for (auto it = element.begin(); it != element.end(); ++it) copy[it.key()] = it.value();
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace

bool isShiftAction(const QString& action) {
  return action == QLatin1String(shift_action::kOpen) ||
         action == QLatin1String(shift_action::kClose) ||
         action == QLatin1String(shift_action::kCashIn) ||
         action == QLatin1String(shift_action::kCashOut);
}

bool ShiftCommand::isCashMovement() const {
  return action == QLatin1String(shift_action::kCashIn) ||
         action == QLatin1String(shift_action::kCashOut);
}

// The bodies are compared as text, so {"a":1,"b":2} and {"b":2,"a":1} are different intents.
// Changing the key order in a body builder would make a repeated operation look new beside one
// already stored.
bool ShiftCommand::sameIntent(const ShiftCommand& other) const {
  return scopeKey == other.scopeKey && action == other.action && shiftId == other.shiftId &&
         requestJson == other.requestJson;
}

ShiftCommand ShiftCommand::restore(const QString& action, const QString& commandKey,
                                   const QString& scopeKey, qint64 shiftId,
                                   const QString& requestJson) {
  const PosAcceptedNote acceptedInput("ShiftCommand.restore", requestJson, [&] {
    return nlohmann::ordered_json{{"action", action.toStdString()},
                                  {"command_key", commandKey.toStdString()},
                                  {"scope_key", scopeKey.toStdString()},
                                  {"shift_id", shiftId}};
  });
  // Only an open may have a shift id of 0 or below. The length is counted in UTF-16 units, not
  // bytes, and is tested before parsing, so an overlong body is never parsed.
  if (commandKey.isEmpty() || scopeKey.isEmpty() || !isShiftAction(action) ||
      (action != QLatin1String(shift_action::kOpen) && shiftId <= 0) ||
      requestJson.size() > kShiftCommandMaxRequestLength)
    throw PosFormatError(invalidOperation());
  const QByteArray utf8 = requestJson.toUtf8();
  // The parsed body must write back to the very same bytes. {"a": 1} fails because of its space,
  // and {"a":1,"a":2} fails because one key is lost. The ordered JSON type matters here: sorting
  // the keys would refuse valid bodies.
  const auto body = posParseJson(utf8);
  if (!body) throw PosFormatError(QStringLiteral("Invalid original shift operation JSON"));
  if (!body->is_object())
    throw ShiftCommandTypeError(QStringLiteral("Original shift operation is not an object"));
  // The body is sent as it was written, compact; a key written twice reads as its last value
  // here and maybe otherwise at the service.
  if (posCompactJson(*body) != utf8.toStdString())
    throw PosFormatError(QStringLiteral("Invalid original shift operation JSON"));
  // Open and close bodies are accepted at this point without a look at their members; only cash
  // movements are checked further.
  ShiftCommand command{commandKey, scopeKey, action, shiftId, requestJson};
  if (!command.isCashMovement()) return command;
  if (!positiveIntegerMember(*body, "amount_minor") ||
      !positiveIntegerMember(*body, "restaurant_id") ||
      !positiveIntegerMember(*body, "terminal_id"))
    throw PosFormatError(invalidCashMovement());
  // The reason must be present as text but may be empty. Its limit counts UTF-16 units after
  // conversion, so 255 two-byte letters still pass.
  auto reason = body->find("reason");
  if (reason == body->end() || !reason->is_string() ||
      fromUtf8String(reason->get<std::string>()).size() > kShiftCashReasonMaxLength)
    throw PosFormatError(invalidCashMovement());
  auto currency = body->find("currency");
  if (currency == body->end() || !currency->is_string() ||
      !isCurrencyCode(fromUtf8String(currency->get<std::string>())))
    throw PosFormatError(invalidCashMovement());
  return command;
}

// Copies the fields without checking them, so the result equals the stored row only if every
// column, the body text included, is the same.
StoredShiftCommandRow StoredShiftCommandRow::of(const ShiftCommand& command) {
  return {command.scopeKey, command.commandKey, command.action, command.shiftId,
          command.requestJson};
}

ordered_json shiftOpenBody(qint64 openingCashMinor, const ordered_json& openingPaymentSummaries) {
  ordered_json body = ordered_json::object();
  body["opening_cash_minor"] = openingCashMinor;
  // An empty list is left out of an open body, while a close body always carries its list. With
  // 5000 and null summaries, open gives {"opening_cash_minor":5000} and close gives
  // {"counted_cash_minor":5000,"payment_summaries":[]}.
  ordered_json summaries = copiedSummaries(openingPaymentSummaries);
  if (!summaries.empty()) body["opening_payment_summaries"] = std::move(summaries);
  return body;
}

ordered_json shiftCloseBody(qint64 countedCashMinor, const ordered_json& paymentSummaries) {
  ordered_json body = ordered_json::object();
  body["counted_cash_minor"] = countedCashMinor;
  body["payment_summaries"] = copiedSummaries(paymentSummaries);
  return body;
}

// Nothing is checked here. An amount of 0 or a lower-case currency is written as given, and
// restore then refuses the text.
ordered_json shiftCashMovementBody(qint64 amountMinor, const QString& reason,
                                   const QString& currency, qint64 restaurantId,
                                   qint64 terminalId) {
  ordered_json body = ordered_json::object();
  body["amount_minor"] = amountMinor;
  body["reason"] = toUtf8String(reason);
  body["currency"] = toUtf8String(currency);
  body["restaurant_id"] = restaurantId;
  body["terminal_id"] = terminalId;
  return body;
}

QString shiftServerOrigin(const QString& baseUrl) {
  const QUrl url(posTrim(baseUrl), QUrl::StrictMode);
  // A URL with a user name or password gives no origin, so credentials never become part of a
  // scope key. Path and query are simply dropped.
  if (!url.isValid() || !url.userInfo().isEmpty()) return {};
  const QString scheme = url.scheme().toLower();
  int defaultPort = 0;
  if (scheme == u"https") {
    defaultPort = 443;
  } else if (scheme == u"http") {
    defaultPort = 80;
  } else {
    return {};
  }
  const QString host = url.host(QUrl::FullyEncoded);
  if (host.isEmpty()) return {};
  QString origin = scheme + QStringLiteral("://");
  // QUrl gives an IPv6 host without its brackets. They are put back so that a port added after it
  // can be told from the address.
  origin += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  const int port = url.port(-1);
  // Port 443 on https or 80 on http is dropped, so writing the default port or leaving it out
  // gives the same scope key; 8443 is kept.
  if (port != -1 && port != defaultPort) origin += QLatin1Char(':') + QString::number(port);
  return origin;
}

QString shiftCommandScopeKey(const QString& baseUrl, qint64 restaurantId, qint64 terminalId,
                             const QString& staffNo) {
  // The staff number is trimmed only for the blank test and goes into the key as given, so "7" and
  // " 7" are two scopes.
  const QString origin = shiftServerOrigin(baseUrl);
  if (origin.isEmpty() || restaurantId <= 0 || terminalId <= 0 || posTrim(staffNo).isEmpty())
    return {};
  const ordered_json scope =
      ordered_json::array({toUtf8String(origin), restaurantId, terminalId, toUtf8String(staffNo)});
  return fromUtf8String(posCompactJson(scope));
}

namespace {

// [origin, restaurant id, terminal id, staff number] with ids above 0 and a staff number.
std::optional<ordered_json> scopeArray(const QString& key) {
  // The key may come from storage in any form, so its shape is proved before an element is read.
  // The origin only has to be text; it is not parsed again.
  auto parsed = posParseJson(key.toUtf8());
  if (!parsed || !parsed->is_array() || parsed->size() != 4) return std::nullopt;
  const ordered_json& a = *parsed;
  if (!a[0].is_string() || !a[3].is_string()) return std::nullopt;
  for (int i : {1, 2})
    if (!a[i].is_number_integer() || a[i].get<qint64>() <= 0) return std::nullopt;
  if (posTrim(fromUtf8String(a[3].get<std::string>())).isEmpty()) return std::nullopt;
  return parsed;
}

}  // namespace

QString shiftScopeOtherStaffOnTerminal(const QString& own, const QString& other) {
  const auto mine = scopeArray(own);
  const auto theirs = scopeArray(other);
  if (!mine || !theirs) return {};
  // With the same origin and ids 4 and 2, an own staff number "17" and another of "23" give "23".
  // A different terminal, the same staff number or an unreadable key gives an empty string.
  for (int i : {0, 1, 2})
    if ((*mine)[i] != (*theirs)[i]) return {};
  if ((*mine)[3] == (*theirs)[3]) return {};
  return fromUtf8String((*theirs)[3].get<std::string>());
}

}  // namespace pos
