// Requests to the core that name their environment, and reads of the core's answers that have no
// strict decoder of their own: such an answer is kept as its canonical text, and a member a getter
// needs that is missing or of another kind is a PosTypeError.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace pos {

// The canonical text (within `budget`, its state errors first) of {environment, `member`: value,
// version 1}; then PosFormatError `environmentError` unless the environment is "test" or
// "production".
QString fiscalEnvironmentRequestText(const QString& environment, const char* member,
                                     const nlohmann::ordered_json& value, qint64 budget,
                                     const char* environmentError);

// The canonical text of an answer that must be an object: PosTypeError for another kind, then the
// canonical writer's errors within `budget`.
QString fiscalCoreAnswerText(const nlohmann::ordered_json& answer, qint64 budget);

// The member of an object; PosTypeError when the value is no object or has no such member.
const nlohmann::ordered_json& fiscalAnswerMember(const nlohmann::ordered_json& object,
                                                 std::string_view key);
// The member as an object, a list, a text, a 64-bit integer or a boolean; PosTypeError otherwise.
const nlohmann::ordered_json& fiscalAnswerObject(const nlohmann::ordered_json& object,
                                                 std::string_view key);
const nlohmann::ordered_json& fiscalAnswerList(const nlohmann::ordered_json& object,
                                               std::string_view key);
QString fiscalAnswerString(const nlohmann::ordered_json& object, std::string_view key);
qint64 fiscalAnswerInteger(const nlohmann::ordered_json& object, std::string_view key);
bool fiscalAnswerBoolean(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace pos
