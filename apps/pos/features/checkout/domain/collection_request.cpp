/*
 * Builds the JSON text of a payment request and checks such a text against its command. A new
 * request is written by original and then passed through restore, so both ways to a
 * CollectionRequest end in the same checks. Those run from the outside in: size, envelope,
 * context, fiscal recipient, and last a comparison with a body rebuilt from the command. As
 * requestBody serves both writing and checking, a change to the body's shape makes texts stored in
 * the earlier shape fail.
 */
#include "apps/pos/features/checkout/domain/collection_request.h"

#include <nlohmann/json.hpp>

#include "apps/pos/features/checkout/domain/checkout_bill.h"
#include "apps/pos/features/checkout/domain/checkout_json.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kMaxRequestBytes = 8192;

[[noreturn]] void refuseRequest(const char* message) {
  throw PosFormatError(QString::fromLatin1(message));
}

// A null recipient leaves the "fiscal_recipient" key out altogether.
Json requestBody(const CollectionCommand& command, qint64 terminalId, const Json* recipient) {
  Json body = Json::object();
  body["payment_method_id"] = command.method.id;
  body["amount_minor"] = command.amountMinor;
  // The contract and the tip go in together, so a command without a contract sends no tip key,
  // while one with a contract sends the tip even when it is 0.
  if (!command.moneyContract.isEmpty()) {
    body["money_contract"] = toUtf8String(command.moneyContract);
    body["tip_amount_minor"] = command.tipAmountMinor;
  }
  if (command.receivedAmountMinor) body["received_amount_minor"] = *command.receivedAmountMinor;
  if (recipient) body["fiscal_recipient"] = *recipient;
  Json allocation = Json::object();
  allocation["target_type"] = toUtf8String(command.allocationType());
  allocation["target_id"] = command.allocationId();
  // The allocation carries the meal part only: an amount of 1200 with a tip of 200 sends 1200
  // above and allocates 1000.
  allocation["amount_minor"] = command.amountMinor - command.tipAmountMinor;
  if (command.settlementBillPayerId)
    allocation["settlement_bill_payer_id"] = *command.settlementBillPayerId;
  body["allocations"] = Json::array({allocation});
  Json context = Json::object();
  context["terminal_id"] = terminalId;
  context["shift_id"] = command.shiftId;
  context["currency"] = toUtf8String(command.currency);
  body["collection_context"] = std::move(context);
  return body;
}

bool isNonBlankText(const Json& object, const char* key) {
  const auto text = checkoutStrictText(object, key);
  return text && !posTrim(*text).isEmpty();
}

// The command holds no recipient to compare with, so these checks alone decide which recipient a
// stored text may carry.
void checkFiscalRecipient(const Json& recipient) {
  if (!recipient.is_object()) refuseRequest("Unsupported original fiscal request");
  static const char* const kAllowed[] = {
      "invoice_requested",  "name",  "identifier_type", "identifier",
      "identifier_country", "email", "address",         "language"};
  // Any key outside the list refuses the whole request instead of being skipped, since the text is
  // sent as it stands. A new recipient field must be added to the list before it can be used.
  for (auto it = recipient.begin(); it != recipient.end(); ++it) {
    bool known = false;
    for (const char* allowed : kAllowed) known = known || it.key() == allowed;
    if (!known) refuseRequest("Unsupported original fiscal request");
  }
  const Json* invoice = checkoutMember(recipient, "invoice_requested");
  // A recipient is accepted only with "invoice_requested" set to true; false or a missing value is
  // refused.
  if (!invoice || !invoice->is_boolean() || !invoice->get<bool>())
    refuseRequest("Unsupported original fiscal request");
  if (!isNonBlankText(recipient, "name") || !isNonBlankText(recipient, "identifier_type") ||
      !isNonBlankText(recipient, "identifier"))
    refuseRequest("Incomplete original fiscal request");
  for (const char* key : {"email", "language"}) {
    const Json* value = checkoutMember(recipient, key);
    if (value && !value->is_string()) refuseRequest("Invalid original fiscal field");
  }
  if (const Json* address = checkoutMember(recipient, "address")) {
    if (!address->is_object() || !checkoutStrictText(*address, "address_line1"))
      refuseRequest("Unsupported original fiscal address");
  }
}

}  // namespace

// The target, terminal and shift are checked before any text is built. The finished text then goes
// through restore, so a fault in building it shows before anything is sealed or sent.
CollectionRequest CollectionRequest::original(
    const CollectionCommand& command, const std::optional<CheckoutFiscalRecipient>& recipient,
    qint64 terminalId) {
  if (!command.hasValidTarget() || terminalId < 1 || terminalId > kCheckoutSafeInteger ||
      command.shiftId <= 0)
    refuseRequest("Original collection context unavailable");
  const Json recipientJson = recipient ? recipient->toJson() : Json();
  Json envelope = Json::object();
  envelope["version"] = 1;
  envelope["body"] = requestBody(command, terminalId, recipient ? &recipientJson : nullptr);
  return restore(command, fromUtf8String(posCompactJson(envelope)));
}

// The steps build on each other: the terminal id read from the context is needed to rebuild the
// expected body, and the recipient is checked before it is copied into that body.
CollectionRequest CollectionRequest::restore(const CollectionCommand& command,
                                             const QString& text) {
  const PosAcceptedNote acceptedInput("CollectionRequest.restore", text,
                                      [&] { return encodeCollectionCommand(command); });
  if (!command.hasValidTarget()) refuseRequest("Invalid original collection source");
  const QByteArray utf8 = text.toUtf8();
  // The limit counts UTF-8 bytes, not characters, and is applied before parsing so that an
  // oversized text is never decoded.
  if (utf8.size() > kMaxRequestBytes) refuseRequest("Original request exceeds storage limit");
  const auto decoded = posParseJson(utf8);
  const Json* version = decoded ? checkoutMember(*decoded, "version") : nullptr;
  // Exactly two members are allowed; "version" is one, and the lookup below requires "body" to be
  // the other.
  if (!decoded || !decoded->is_object() || decoded->size() != 2 || !version ||
      checkoutStrictInteger(*version, 1, 1) != 1)
    refuseRequest("Unsupported original request");
  // The text is sealed and sent as written, compact; a key written twice reads as its last value
  // here and maybe otherwise at the service.
  if (posCompactJson(*decoded) != utf8.toStdString()) refuseRequest("Unsupported original request");
  const Json* body = checkoutMember(*decoded, "body");
  if (!body || !body->is_object()) refuseRequest("Unsupported original request");

  const Json* context = checkoutMember(*body, "collection_context");
  const auto terminalId =
      context ? checkoutStrictInteger(*context, "terminal_id", 1, kCheckoutSafeInteger)
              : std::nullopt;
  // Read over the full integer range because the rule is equality with the command's shift, not a
  // range of its own.
  const auto shiftId =
      context ? checkoutStrictInteger(*context, "shift_id", std::numeric_limits<qint64>::min(),
                                      std::numeric_limits<qint64>::max())
              : std::nullopt;
  const auto currency = context ? checkoutStrictText(*context, "currency") : std::nullopt;
  if (!context || !context->is_object() || context->size() != 3 || !terminalId ||
      shiftId != command.shiftId || currency != command.currency)
    refuseRequest("Original request context mismatch");

  const Json* recipient = checkoutMember(*body, "fiscal_recipient");
  if (recipient) checkFiscalRecipient(*recipient);
  // The terminal id and the recipient come from the text itself, as the command has neither. All
  // else in the expected body comes from the command, so a changed method, amount, tip or
  // allocation, or an additional key, is found by the comparison.
  const Json expected = requestBody(command, *terminalId, recipient);
  const auto found = posCanonicalJson(*body);
  // The test of found matters: without it, two results that are both empty would count as equal.
  if (!found || found != posCanonicalJson(expected))
    refuseRequest("Original request money mismatch");
  return CollectionRequest(command, *terminalId, text);
}

// Parses the text again on each call and returns a copy. The result is used unchecked because the
// constructor is private and restore has already parsed this text and found its body.
Json CollectionRequest::body() const {
  const auto decoded = posParseJson(text_.toUtf8());
  return (*decoded)["body"];
}

}  // namespace pos
