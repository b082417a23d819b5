// A method channel seen from a host program: plain C++ over the embedder's C table.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "embedding/channels/standard_codec.h"
#include "kestrin/kestrin_embedder.h"

namespace pos {

// The answer to one call. Exactly one answer is sent: the first call of
// success/error/notImplemented wins, and a result dropped unanswered answers
// "not implemented" so the caller is never left waiting.
class MethodResult {
 public:
  virtual ~MethodResult() = default;
  void success(EncodableValue value = {});
  void error(std::string code, std::optional<std::string> message = std::nullopt,
             EncodableValue details = {});
  void notImplemented();
  void reply(const MethodReply& reply);
  bool answered() const { return answered_; }

 protected:
  virtual void send(const MethodReply& reply) = 0;

 private:
  bool answered_ = false;
};

class HostMethodChannel {
 public:
  using Handler = std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

  HostMethodChannel(const KestrinEmbedderApi* api, KestrinMessengerRef messenger, std::string name);
  ~HostMethodChannel();
  HostMethodChannel(const HostMethodChannel&) = delete;
  HostMethodChannel& operator=(const HostMethodChannel&) = delete;

  void setMethodCallHandler(Handler handler);
  const std::string& name() const { return name_; }

 private:
  static void onMessage(KestrinMessengerRef messenger, const KestrinPlatformMessage* message,
                        void* self);

  const KestrinEmbedderApi* api_;
  KestrinMessengerRef messenger_;
  std::string name_;
  Handler handler_;
};

}  // namespace pos
