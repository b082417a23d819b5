/*
 * Builds canonical request texts and picks typed members out of parsed answers. The typed getters
 * go through fiscalAnswerMember, which checks for an object and for the key, and then add one kind
 * check of their own. No state is kept between calls. The getters that return a reference point
 * into the caller's JSON value, which must outlive what they return.
 */
#include "apps/pos/shared/fiscal/domain/fiscal_core_exchange.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json_values.h"
#include "apps/pos/shared/fiscal/domain/local_fiscal_models.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos {

QString fiscalEnvironmentRequestText(const QString& environment, const char* member,
                                     const nlohmann::ordered_json& value, qint64 budget,
                                     const char* environmentError) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["environment"] = fiscalUtf8(environment);
  request[member] = value;
  request["version"] = 1;
  // Encoding comes before the environment check on purpose: when the value cannot be written and
  // the environment is wrong too, the caller gets the writer's error. Swapping the two steps
  // changes which error is reported.
  QString encoded = fiscalCanonicalJson(request, budget);
  if (environment != QLatin1String("test") && environment != QLatin1String("production"))
    throw PosFormatError(QString::fromLatin1(environmentError));
  return encoded;
}

QString fiscalCoreAnswerText(const nlohmann::ordered_json& answer, qint64 budget) {
  if (!answer.is_object()) throw PosTypeError();
  return fiscalCanonicalJson(answer, budget);
}

const nlohmann::ordered_json& fiscalAnswerMember(const nlohmann::ordered_json& object,
                                                 std::string_view key) {
  if (!object.is_object()) throw PosTypeError();
  // A lookup with find, because operator[] on a const JSON object has no defined result for a
  // missing key.
  const auto found = object.find(key);
  if (found == object.end()) throw PosTypeError();
  return *found;
}

const nlohmann::ordered_json& fiscalAnswerObject(const nlohmann::ordered_json& object,
                                                 std::string_view key) {
  const nlohmann::ordered_json& member = fiscalAnswerMember(object, key);
  if (!member.is_object()) throw PosTypeError();
  return member;
}

const nlohmann::ordered_json& fiscalAnswerList(const nlohmann::ordered_json& object,
                                               std::string_view key) {
  const nlohmann::ordered_json& member = fiscalAnswerMember(object, key);
  if (!member.is_array()) throw PosTypeError();
  return member;
}

QString fiscalAnswerString(const nlohmann::ordered_json& object, std::string_view key) {
  const nlohmann::ordered_json& member = fiscalAnswerMember(object, key);
  if (!member.is_string()) throw PosTypeError();
  return fiscalText(member.get_ref<const std::string&>());
}

qint64 fiscalAnswerInteger(const nlohmann::ordered_json& object, std::string_view key) {
  const std::optional<qint64> number = fiscalStrictInteger(fiscalAnswerMember(object, key));
  // The optional is tested, not the number, so an answer of 0 passes.
  if (!number) throw PosTypeError();
  return *number;
}

bool fiscalAnswerBoolean(const nlohmann::ordered_json& object, std::string_view key) {
  const nlohmann::ordered_json& member = fiscalAnswerMember(object, key);
  // No coercion: 0, 1 and "true" are refused here. Without the check get<bool> would raise the
  // JSON library's own exception instead of PosTypeError.
  if (!member.is_boolean()) throw PosTypeError();
  return member.get<bool>();
}

}  // namespace pos
