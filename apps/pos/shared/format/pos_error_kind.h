// What a log line may say of a failure: the name of its type, never its text, which can carry
// a service's answer or a stored value.
#pragma once

#include <QString>
#include <exception>

namespace pos {

// The failure's type as written in the code ("pos::PosApiException", "std::runtime_error").
QString posErrorKind(const std::exception& error);

}  // namespace pos
