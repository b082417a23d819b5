// The application's side of the host's printer channel "quorvane_pos/printer": the
// spooler's printers and raw jobs on them.
#pragma once

#include <QCoroTask>
#include <QString>
#include <string>

#include "embedding/channels/encodable_value.h"

namespace pos {

class BinaryMessenger;

inline constexpr const char* kPosPrinterChannel = "quorvane_pos/printer";

class POSPrinterChannelClient {
 public:
  // No messenger: every call is answered as a channel without a handler is.
  explicit POSPrinterChannelClient(BinaryMessenger* messenger) : messenger_(messenger) {}

  // The answer's value; PosChannelError with the host's code and message for an error
  // answer, and with "notImplemented" when nobody answers the method.
  QCoro::Task<EncodableValue> invoke(std::string method, EncodableValue arguments = {}) const;

 private:
  BinaryMessenger* messenger_;
};

// A channel value as text: a text as it is (nothing when it is not UTF-8), an integer in
// decimal, a boolean as true or false; anything else (absent included) empty.
QString posChannelText(const EncodableValue* value);

}  // namespace pos
