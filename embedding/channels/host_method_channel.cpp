/*
 * Connects C++ handlers to the embedder's C messenger table. An incoming message reaches the
 * static onMessage with the channel as user data, is decoded into a MethodCall and goes to the
 * handler together with a result that owns the duty to answer. The handler may keep that result
 * and answer later; the reply is then encoded and sent through the stored response handle.
 */
#include "embedding/channels/host_method_channel.h"

#include <cstdio>
#include <span>

namespace pos {

void MethodResult::success(EncodableValue value) { reply(MethodReply::success(std::move(value))); }

void MethodResult::error(std::string code, std::optional<std::string> message,
                         EncodableValue details) {
  reply(MethodReply::error(std::move(code), std::move(message), std::move(details)));
}

void MethodResult::notImplemented() { reply(MethodReply::notImplemented()); }

// success, error and notImplemented all funnel through here. The flag is set before send, so a
// nested call made while sending finds the result answered and returns.
void MethodResult::reply(const MethodReply& reply) {
  if (answered_) return;
  answered_ = true;
  send(reply);
}

namespace {

class MessengerResult final : public MethodResult {
 public:
  MessengerResult(const KestrinEmbedderApi* api, KestrinMessengerRef messenger,
                  KestrinMessageResponseHandle* handle)
      : api_(api), messenger_(messenger), handle_(handle) {}
  // This has to run in the derived destructor: by the time the base destructor runs, send is pure
  // virtual again.
  ~MessengerResult() override {
    if (!answered()) notImplemented();
  }

 protected:
  void send(const MethodReply& reply) override {
    // A "not implemented" reply encodes to zero bytes, which the C interface defines as that
    // answer.
    const auto bytes = standard_codec::encodeReply(reply);
    api_->messenger_send_response(messenger_, handle_, bytes.data(), bytes.size());
  }

 private:
  const KestrinEmbedderApi* api_;
  KestrinMessengerRef messenger_;
  KestrinMessageResponseHandle* handle_;
};

}  // namespace

HostMethodChannel::HostMethodChannel(const KestrinEmbedderApi* api, KestrinMessengerRef messenger,
                                     std::string name)
    : api_(api), messenger_(messenger), name_(std::move(name)) {}

// The messenger holds a raw pointer to this channel, so the callback is removed before the object
// goes away.
HostMethodChannel::~HostMethodChannel() {
  if (handler_) api_->messenger_set_callback(messenger_, name_.c_str(), nullptr, nullptr);
}

// An empty handler unregisters the channel, so onMessage is registered only while there is
// something to call.
void HostMethodChannel::setMethodCallHandler(Handler handler) {
  handler_ = std::move(handler);
  api_->messenger_set_callback(messenger_, name_.c_str(), handler_ ? &onMessage : nullptr,
                               handler_ ? this : nullptr);
}

void HostMethodChannel::onMessage(KestrinMessengerRef messenger,
                                  const KestrinPlatformMessage* message, void* self) {
  auto* channel = static_cast<HostMethodChannel*>(self);
  // Created before decoding, so the malformed path below can answer the handle too.
  auto result =
      std::make_unique<MessengerResult>(channel->api_, messenger, message->response_handle);
  MethodCall call;
  try {
    call = standard_codec::decodeMethodCall(
        std::span<const uint8_t>(message->message, message->message_size));
  } catch (const CodecFormatError&) {
    std::fprintf(stderr, "Unable to construct method call from message on channel %s\n",
                 channel->name_.c_str());
    result->notImplemented();
    return;
  }
  channel->handler_(call, std::move(result));
}

}  // namespace pos
