/*
 * Routes byte messages by channel name to a registered handler and carries the answer back through
 * a heap-allocated handle. A sent message waits for the event loop, then its handler gets the
 * bytes and a handle, and passing that handle to respond runs the sender's reply. The pending_ set
 * ties this together: a handle in it can still be answered and belongs to the messenger.
 */
#include "apps/pos/shared/platform/binary_messenger.h"

#include <QTimer>

namespace pos {

BinaryMessenger::~BinaryMessenger() {
  for (auto* handle : pending_) delete handle;
}

void BinaryMessenger::setHandler(const std::string& channel, MessageHandler handler) {
  if (handler) {
    handlers_[channel] = std::move(handler);
  } else {
    handlers_.erase(channel);
  }
}

bool BinaryMessenger::hasHandler(const std::string& channel) const {
  return handlers_.count(channel) != 0;
}

void BinaryMessenger::send(const std::string& channel, std::vector<uint8_t> message,
                           ReplyHandler reply) {
  QTimer::singleShot(0, &context_,
                     [this, channel, message = std::move(message), reply = std::move(reply)] {
                       deliver(channel, message, reply);
                     });
}

void BinaryMessenger::deliver(const std::string& channel, const std::vector<uint8_t>& message,
                              ReplyHandler reply) {
  // Looked up at delivery, so a handler set or removed after send still counts.
  const auto it = handlers_.find(channel);
  if (it == handlers_.end()) {
    if (reply) reply({});
    return;
  }
  auto* handle = new KestrinMessageResponseHandle{[reply](std::span<const uint8_t> data) {
    if (reply) reply(data);
  }};
  pending_.insert(handle);
  // Copy: the handler may replace itself while running.
  auto handler = it->second;
  handler(message, handle);
}

void BinaryMessenger::respond(KestrinMessageResponseHandle* handle, std::span<const uint8_t> data) {
  // Erasing before the reply runs means a second respond from inside that reply finds nothing and
  // returns.
  if (pending_.erase(handle) == 0) return;
  std::unique_ptr<KestrinMessageResponseHandle> owned(handle);
  owned->reply(data);
}

}  // namespace pos
