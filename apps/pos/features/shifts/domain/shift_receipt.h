// What proves an answer of the service to be about this terminal's shift: the current shift
// fact, and the receipt of exactly one shift command. JSON values are compared as values, so a
// number is equal to the same number written another way.
#pragma once

#include <QString>
#include <nlohmann/json_fwd.hpp>

namespace pos {

struct ShiftCommand;

// Who asks for the current shift: the terminal and restaurant of an authenticated session.
struct ShiftFactSubject {
  bool authenticated = false;
  qint64 terminalId = 0;
  qint64 restaurantId = 0;
};

// Throws PosFormatError "Missing current shift fact" when the answer has no "shift" member and
// does not prove that this terminal is active and has none, and "Invalid current shift fact"
// for a shift that is neither null nor an object with an id above 0 and a known status.
void checkCurrentShiftAnswer(const nlohmann::ordered_json& answer, const ShiftFactSubject& subject);

// Throws PosFormatError "Invalid original shift receipt" (open, close) or "Invalid original cash
// movement receipt" (cash in, cash out) unless `answer` is the receipt of `command`, whose body
// is `body`.
void checkShiftCommandReceipt(const ShiftCommand& command, const nlohmann::ordered_json& body,
                              const nlohmann::ordered_json& answer);

// The shift's "id" as an integer (a whole number written as a decimal included); 0 otherwise.
qint64 shiftIdOf(const nlohmann::ordered_json& shift);

}  // namespace pos
