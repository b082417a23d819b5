// A method channel as the application code sees it: awaited calls.
#pragma once

#include <QCoroTask>
#include <QString>
#include <string>

#include "apps/pos/shared/platform/binary_messenger.h"
#include "embedding/channels/standard_codec.h"

namespace pos {

class PosMethodChannel {
 public:
  PosMethodChannel(BinaryMessenger& messenger, std::string name)
      : messenger_(messenger), name_(std::move(name)) {}

  // Resolves with the decoded reply; a reply that cannot be decoded throws
  // CodecFormatError from the awaiting coroutine.
  QCoro::Task<MethodReply> invokeMethod(std::string method, EncodableValue arguments = {});

  const std::string& name() const { return name_; }

 private:
  BinaryMessenger& messenger_;
  std::string name_;
};

// A call that must be answered with a result: an error answer is a PosChannelError with the
// answer's code and message, a channel nobody answers (or no messenger) a PosChannelError
// "notImplemented", and a reply the codec cannot read a PosChannelError "INVALID_REPLY" carrying
// `brokenReplyText`.
QCoro::Task<EncodableValue> invokePosMethodForResult(BinaryMessenger* messenger,
                                                     std::string channel, std::string method,
                                                     EncodableValue arguments,
                                                     QString brokenReplyText);

}  // namespace pos
