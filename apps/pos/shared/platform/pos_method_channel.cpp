#include "apps/pos/shared/platform/pos_method_channel.h"

#include <QCoroSignal>
#include <QObject>

namespace pos {
namespace {

// Carries one reply from the messenger's callback to the awaiting coroutine.
class ReplyRelay : public QObject {
  Q_OBJECT
 public:
  std::vector<uint8_t> bytes;
  bool done = false;
 Q_SIGNALS:
  void replied();
};

}  // namespace

QCoro::Task<MethodReply> PosMethodChannel::invokeMethod(std::string method,
                                                        EncodableValue arguments) {
  auto relay = std::make_unique<ReplyRelay>();
  QPointer<ReplyRelay> target = relay.get();
  messenger_.send(name_,
                  standard_codec::encodeMethodCall({std::move(method), std::move(arguments)}),
                  [target](std::span<const uint8_t> reply) {
                    if (!target) return;
                    target->bytes.assign(reply.begin(), reply.end());
                    target->done = true;
                    Q_EMIT target->replied();
                  });
  if (!relay->done) co_await qCoro(relay.get(), &ReplyRelay::replied);
  co_return standard_codec::decodeReply(relay->bytes);
}

}  // namespace pos

#include "pos_method_channel.moc"
