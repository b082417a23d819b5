// The in-process message switch between the application and its host.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "kestrin/kestrin_embedder.h"

// One pending answer; freed when it is answered.
struct KestrinMessageResponseHandle {
  std::function<void(std::span<const uint8_t>)> reply;
};

namespace pos {

class BinaryMessenger {
 public:
  using MessageHandler =
      std::function<void(std::span<const uint8_t> message, KestrinMessageResponseHandle* handle)>;
  using ReplyHandler = std::function<void(std::span<const uint8_t> reply)>;

  BinaryMessenger() = default;
  ~BinaryMessenger();
  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // An empty handler removes the channel's handler.
  void setHandler(const std::string& channel, MessageHandler handler);
  bool hasHandler(const std::string& channel) const;

  // Delivered on the next turn of the event loop, so a sender never re-enters
  // itself. The reply comes once; an empty reply means no handler answered.
  void send(const std::string& channel, std::vector<uint8_t> message, ReplyHandler reply = {});

  // Answers a handle once; unknown or already answered handles are ignored.
  void respond(KestrinMessageResponseHandle* handle, std::span<const uint8_t> data);

 private:
  void deliver(const std::string& channel, const std::vector<uint8_t>& message, ReplyHandler reply);

  std::map<std::string, MessageHandler> handlers_;
  std::set<KestrinMessageResponseHandle*> pending_;
  QObject context_;  // cancels queued deliveries when the messenger goes away
};

}  // namespace pos
