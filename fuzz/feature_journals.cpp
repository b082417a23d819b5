// The features' own journals read back: the bill adjustment and merge commands, the collection
// request, the shift command, the pairing and activation intents, the session revocation and the
// manual transfer confirmation keys, each as its journal or store decodes the kept text. The
// selector byte picks the decoder. What a kept text is checked against (the command it belongs
// to, the rest of its row) is the input's first line (fuzz_support.h).
#include <nlohmann/json.hpp>

#include "apps/pos/features/auth/domain/pos_activation_intent.h"
#include "apps/pos/features/auth/domain/pos_session_revocation.h"
#include "apps/pos/features/bill_adjustment/domain/bill_merge_command.h"
#include "apps/pos/features/checkout/domain/bill_adjustment_command.h"
#include "apps/pos/features/checkout/domain/collection_command.h"
#include "apps/pos/features/checkout/domain/collection_request.h"
#include "apps/pos/features/manual_transfer/data/manual_transfer_confirm_keys.h"
#include "apps/pos/features/shifts/domain/shift_command.h"
#include "apps/pos/shared/format/pos_json.h"
#include "apps/pos/shared/format/pos_text.h"
#include "fuzz/fuzz_stored_row.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace pos;
using pos::fuzz::contextInteger;
using pos::fuzz::contextMember;
using pos::fuzz::contextText;
using pos::fuzz::UnknownMembers;
using Json = nlohmann::ordered_json;

QString compact(const Json& value) { return fromUtf8String(posCompactJson(value)); }

std::optional<qint64> contextOptionalInteger(const Json& context, const char* key) {
  if (contextMember(context, key).is_null()) return std::nullopt;
  return contextInteger(context, key);
}

// The command a kept collection request belongs to, as its journal row holds it (the fields its
// JSON form writes).
CollectionCommand collectionCommand(const Json& context) {
  CollectionCommand command;
  command.key = contextText(context, "key");
  command.scope = contextText(context, "scope");
  command.orderId = contextInteger(context, "order");
  command.billId = contextInteger(context, "bill");
  command.targetType = context.contains("target_type") ? CollectionTargetType::order
                                                       : CollectionTargetType::settlementBill;
  command.settlementBillPayerId = contextOptionalInteger(context, "payer");
  command.shiftId = contextInteger(context, "shift");
  command.method.id = contextInteger(context, "method");
  command.method.code = contextText(context, "code");
  command.method.name = contextText(context, "name");
  command.method.provider = contextText(context, "provider");
  const Json& online = contextMember(context, "online");
  if (!online.is_boolean()) throw PosFormatError(QStringLiteral("A context flag is not one"));
  command.method.online = online.get<bool>();
  command.amountMinor = contextInteger(context, "amount");
  command.currency = contextText(context, "currency");
  command.receivedAmountMinor = contextOptionalInteger(context, "received");
  command.tipAmountMinor = contextInteger(context, "tip");
  command.moneyContract = contextText(context, "money_contract");
  if (context.contains("sealed_request")) {
    command.sealedRequest = contextText(context, "sealed_request");
  }
  return command;
}

// The merge journal's row read as it reads one: the kept source list, then the command's rules.
QString billMerge(const POSBillMergeCommand& row) {
  const BillMergeCommand command(row.commandKey, row.scopeKey, row.orderId, row.targetBillId,
                                 decodeBillMergeSourcesJson(row.sourceBillIdsJson), row.shiftId,
                                 row.reason);
  validateBillMergeCommand(command);
  pos::fuzz::readField([&] { (void)command.activeOrderSlot(); });
  pos::fuzz::readField([&] { (void)command.activeTargetSlot(); });
  return compact(encodeBillMergeCommand(command)) + billMergeSourcesJson(command);
}

QString billAdjustment(std::string_view text) {
  const std::optional<Json> json = posParseJson(QByteArray(text.data(), qsizetype(text.size())));
  if (!json || !json->is_object())
    throw PosFormatError(QStringLiteral("Invalid original adjustment"));
  const BillAdjustmentCommand command = BillAdjustmentCommand::fromJson(*json);
  pos::fuzz::readField([&] { (void)command.activeOrderSlot(); });
  const QString again = fromUtf8String(command.toCompactJson());
  if (BillAdjustmentCommand::fromJson(command.toJson()).toCompactJson() !=
      command.toCompactJson()) {
    pos::fuzz::finding("a bill adjustment command encodes unstably");
  }
  return again;
}

QString shiftCommand(std::string_view text, const Json& context) {
  const ShiftCommand command =
      ShiftCommand::restore(contextText(context, "action"), contextText(context, "command_key"),
                            contextText(context, "scope_key"), contextInteger(context, "shift_id"),
                            fromUtf8String(std::string(text)));
  pos::fuzz::readField([&] { (void)command.isCashMovement(); });
  return command.requestJson;
}

QString collection(std::string_view text, const Json& context) {
  const CollectionCommand command = collectionCommand(context);
  validateCollectionCommand(command);
  const CollectionRequest request =
      CollectionRequest::restore(command, fromUtf8String(std::string(text)));
  return request.text() + compact(request.body()) + QString::number(request.terminalId());
}

QString keys(const QMap<qint64, QString>& map) {
  QString out;
  for (auto it = map.cbegin(); it != map.cend(); ++it) {
    out += QString::number(it.key()) + QLatin1Char('=') + it.value() + QLatin1Char(';');
  }
  return out;
}

// The decoder the selector names, as text in and kept text out.
QString decode(uint8_t selector, std::string_view text, const Json& context) {
  const QString stored = fromUtf8String(std::string(text));
  switch (selector % 8) {
    case 0:
      return billAdjustment(text);
    case 1:
      return billMerge(
          pos::fuzz::storedRow<POSBillMergeCommand>(Json::parse(text, nullptr, false)));
    case 2:
      return collection(text, context);
    case 3:
      return shiftCommand(text, context);
    case 4:
      return compact(POSPairingIntent::decode(stored).toJson());
    case 5:
      return compact(POSActivationIntent::decode(stored).toJson());
    case 6: {
      const POSSessionRevocation revocation = POSSessionRevocation::restore(stored);
      if (POSSessionRevocation::restore(revocation.snapshot()).snapshot() !=
          revocation.snapshot()) {
        pos::fuzz::finding("a session revocation restores as another");
      }
      return revocation.snapshot() + revocation.key();
    }
    default:
      return keys(ManualTransferConfirmKeys::decode(stored));
  }
}

bool isBound(uint8_t selector) { return selector % 8 == 2 || selector % 8 == 3; }

// The confirmation keys pass over entries they cannot use and a revocation over members of
// another version; a shift command keeps its body as written (only a cash movement's fields
// have rules); every other record is exact.
UnknownMembers unknownMembers(uint8_t selector) {
  switch (selector % 8) {
    case 3:
      return UnknownMembers::kept;
    case 6:
    case 7:
      return UnknownMembers::ignored;
    default:
      return UnknownMembers::refused;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pos::fuzz::FuzzInput input;
  if (!pos::fuzz::splitInput(data, size, input)) return 0;
  // The features read their own records with the general reader (fuzz_support.h).
  pos::fuzz::decodeWithProperties(input, isBound(input.selector), unknownMembers(input.selector),
                                  pos::fuzz::RepeatedKeys::lastKept,
                                  [&](std::string_view text, const Json& context) {
                                    return decode(input.selector, text, context);
                                  });
  return 0;
}

// Mutations that keep the input JSON (fuzz_support.h).
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  return pos::fuzz::mutateJsonInput(data, size, maxSize, seed);
}
