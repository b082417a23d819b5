/*
 * Turns the messenger's callback replies into awaited results. invokeMethod encodes and sends a
 * call, suspends until a relay object signals the reply, then decodes the bytes.
 * invokePosMethodForResult builds on it for callers that need a value, and turns error,
 * unimplemented and unreadable replies into PosChannelError.
 */
#include "apps/pos/shared/platform/pos_method_channel.h"

#include <QCoroSignal>
#include <QObject>

#include "apps/pos/shared/format/pos_errors.h"

namespace pos {
namespace {

// Carries one reply from the messenger's callback to the awaiting coroutine.
class ReplyRelay : public QObject {
  Q_OBJECT
 public:
  std::vector<uint8_t> bytes;
  // Tells a reply that came before the wait began, whose signal nobody would hear.
  bool done = false;
 Q_SIGNALS:
  void replied();
};

}  // namespace

QCoro::Task<MethodReply> PosMethodChannel::invokeMethod(std::string method,
                                                        EncodableValue arguments) {
  auto relay = std::make_unique<ReplyRelay>();
  // The relay belongs to the coroutine frame; if that is destroyed during the wait, this pointer
  // turns null and a late reply is dropped.
  QPointer<ReplyRelay> target = relay.get();
  messenger_.send(name_,
                  standard_codec::encodeMethodCall({std::move(method), std::move(arguments)}),
                  [target](std::span<const uint8_t> reply) {
                    if (!target) return;
                    // The span is only a view, so its bytes are copied before the callback
                    // returns.
                    target->bytes.assign(reply.begin(), reply.end());
                    target->done = true;
                    Q_EMIT target->replied();
                  });
  if (!relay->done) co_await qCoro(relay.get(), &ReplyRelay::replied);
  co_return standard_codec::decodeReply(relay->bytes);
}

QCoro::Task<EncodableValue> invokePosMethodForResult(BinaryMessenger* messenger,
                                                     std::string channel, std::string method,
                                                     EncodableValue arguments,
                                                     QString brokenReplyText) {
  MethodReply reply;
  if (messenger) {
    PosMethodChannel calling(*messenger, channel);
    try {
      auto invoking = calling.invokeMethod(method, std::move(arguments));
      reply = co_await invoking;
    } catch (const CodecFormatError&) {
      throw PosChannelError(QStringLiteral("INVALID_REPLY"), brokenReplyText);
    }
  }
  switch (reply.kind) {
    case MethodReply::Kind::success: {
      EncodableValue value = std::move(reply.result);
      co_return value;
    }
    case MethodReply::Kind::error:
      // An error answer without a message gives an empty text.
      throw PosChannelError(QString::fromStdString(reply.errorCode),
                            QString::fromStdString(reply.errorMessage.value_or(std::string())));
    case MethodReply::Kind::notImplemented:
      break;
  }
  throw PosChannelError(QStringLiteral("notImplemented"),
                        QStringLiteral("No implementation found for method ") +
                            QString::fromStdString(method) + QStringLiteral(" on channel ") +
                            QString::fromStdString(channel));
}

}  // namespace pos

#include "pos_method_channel.moc"
