// How a failure is written into a queue row and a processor's result.
#pragma once

#include <QString>
#include <exception>

namespace pos {

// An error with a text of its own gives that text; an API failure or a print
// preflight failure gives a generic text naming its type.
QString posQueueErrorText(std::exception_ptr error);

}  // namespace pos
