/*
 * Turns the service's registration answer into a RegisteredFiscalScope, or throws before any such
 * object exists. The two document helpers test shape and size first, so the later lookups can rely
 * on the keys being there. The fields are then copied out, compared with the generation and server
 * origin the caller passed in, and handed to LocalFiscalScope, whose own validation runs last. The
 * order of the steps decides which error text a document with several faults gets.
 */
#include "apps/pos/shared/fiscal/domain/registered_fiscal_scope.h"

#include <array>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_pairing_context.h"
#include "apps/pos/shared/fiscal/domain/fiscal_patterns.h"
#include "apps/pos/shared/format/pos_accepted_input.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {
namespace {

using Json = nlohmann::ordered_json;

constexpr qint64 kRegisteredScopeMaxBytes = 4096;
constexpr qint64 kRegisteredMaxSequence = 9007199254740991;  // 2^53 - 1

// The order is a contract with the structured binding in fromResponse, which names the fields by
// position. Swapping "merchant_no" and "restaurant_no" here alone would exchange two values that
// both pass the ULID check, so no error would show it.
constexpr std::array<const char*, 8> kRegisteredScopeKeys = {
    "server_origin",           "merchant_no",     "restaurant_no",         "terminal_no",
    "installation_generation", "installation_no", "issuer_tax_identifier", "environment"};

[[noreturn]] void failRegisteredScope() {
  throw PosFormatError(QStringLiteral("Invalid current registered fiscal scope"));
}

// The caller must have checked that the value is a string; get_ref throws the JSON library's type
// error for any other kind.
QString registeredText(const Json& value) {
  return fiscalText(value.get_ref<const std::string&>());
}

}  // namespace

bool fiscalDocumentHasKeys(const nlohmann::ordered_json& document,
                           std::initializer_list<const char*> keys) {
  // Equal size plus the presence of each key proves an exact match, provided `keys` holds no
  // repeats. For keys a and b, an object with a, b, c fails on size and one with a, c fails on the
  // lookup.
  if (!document.is_object() || document.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!document.contains(key)) return false;
  }
  return true;
}

bool fiscalDocumentWithin(const nlohmann::ordered_json& document, qint64 maxBytes) {
  try {
    return static_cast<qint64>(posCompactJson(document).size()) <= maxBytes;
  } catch (const nlohmann::json::exception&) {
    return false;  // a text that is not UTF-8
  }
}

RegisteredFiscalScope RegisteredFiscalScope::fromResponse(const nlohmann::ordered_json& document,
                                                          const QString& generation,
                                                          const QString& serverOrigin) {
  // Named so that it lives until the method returns or throws; an unnamed temporary would end with
  // this statement.
  const PosAcceptedNote acceptedInput("RegisteredFiscalScope.fromResponse", document, [&] {
    return Json{{"generation", fiscalUtf8(generation)},
                {"server_origin", fiscalUtf8(serverOrigin)}};
  });
  const std::optional<FiscalHttpsAddress> service = fiscalHttpsAddress(serverOrigin);
  // Only a bare origin is accepted: an empty path or "/" passes, "/api" is refused.
  if (!service || (!service->path.isEmpty() && service->path != QLatin1String("/"))) {
    failRegisteredScope();
  }
  if (!fiscalDocumentHasKeys(document, {"scope", "status", "last_record_sequence"}) ||
      !fiscalDocumentWithin(document, kRegisteredScopeMaxBytes)) {
    failRegisteredScope();
  }
  const Json& scopeJson = document.at("scope");
  if (!scopeJson.is_object() || scopeJson.size() != kRegisteredScopeKeys.size()) {
    failRegisteredScope();
  }
  std::array<QString, kRegisteredScopeKeys.size()> fields;
  for (size_t i = 0; i < kRegisteredScopeKeys.size(); ++i) {
    const auto found = scopeJson.find(kRegisteredScopeKeys[i]);
    if (found == scopeJson.end() || !found->is_string()) failRegisteredScope();
    fields[i] = registeredText(*found);
  }
  const auto& [origin, merchantNo, restaurantNo, terminalNo, installationGeneration, installationNo,
               issuerTaxIdentifier, environment] = fields;

  const Json& statusJson = document.at("status");
  // A status that is not a string becomes an empty text, which matches none of the three names and
  // so is refused below.
  const QString status = statusJson.is_string() ? registeredText(statusJson) : QString();
  if (status != QLatin1String("active") && status != QLatin1String("suspended") &&
      status != QLatin1String("retired")) {
    failRegisteredScope();
  }
  const Json& sequenceJson = document.at("last_record_sequence");
  // -1 marks "no usable number" and stays for a float, a text or an unsigned value over the limit:
  // 9007199254740992 is refused, as is 5.0. The limit is tested before the cast, so a huge
  // unsigned value cannot wrap into a negative one. Signed values are taken as they are and
  // bounded by the check after the branches.
  qint64 sequence = -1;
  if (sequenceJson.is_number_unsigned()) {
    const auto value = sequenceJson.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(kRegisteredMaxSequence)) {
      sequence = static_cast<qint64>(value);
    }
  } else if (sequenceJson.is_number_integer()) {
    sequence = sequenceJson.get<std::int64_t>();
  }
  if (sequence < 0 || sequence > kRegisteredMaxSequence) failRegisteredScope();

  // The answer must belong to the generation and origin that were asked about. A malformed
  // generation is met here first and so gets the general text, not the business identity one.
  if (!isFiscalUlid(generation) || installationGeneration != generation ||
      origin != service->origin ||
      (environment != QLatin1String("test") && environment != QLatin1String("production"))) {
    failRegisteredScope();
  }
  for (const QString* number :
       {&merchantNo, &restaurantNo, &installationGeneration, &installationNo}) {
    if (!isFiscalUlid(*number)) {
      throw PosFormatError(QStringLiteral("Invalid registered fiscal business identity"));
    }
  }
  LocalFiscalScope scope(origin, merchantNo, restaurantNo, terminalNo, installationGeneration,
                         installationNo, issuerTaxIdentifier, environment);
  // Must come before the move in the next line, which gives the scope's contents away.
  scope.validate();
  return RegisteredFiscalScope(std::move(scope), status, sequence);
}

}  // namespace pos
