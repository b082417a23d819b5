// A real engine of the app library, driven through its C table as a host would.
#pragma once

#include <QTest>
#include <optional>
#include <vector>

#include "apps/pos/main/kestrin_engine.h"
#include "embedding/channels/standard_codec.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos::test {

// Owns one engine for the length of a test: the constructor creates it and fetches its messenger,
// the destructor destroys it. Copying is deleted because two owners would destroy the same engine
// twice. Calls go out through sendRaw(), and call() adds the method codec around it.
class EngineFixture {
 public:
  EngineFixture() : api(kestrinEmbedderApi()) {
    const KestrinEngineProperties properties{sizeof(KestrinEngineProperties),
                                             "data",
                                             "data/kestrin_assets",
                                             "data/icudtl.dat",
                                             "data/libapp.so",
                                             0,
                                             nullptr};
    engine = api->engine_create(&properties);
    messenger = api->engine_get_messenger(engine);
  }
  ~EngineFixture() {
    if (engine != nullptr) api->engine_destroy(engine);
  }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  // Sends raw bytes and waits for the reply bytes (empty: not implemented).
  std::optional<std::vector<uint8_t>> sendRaw(const char* channel,
                                              const std::vector<uint8_t>& bytes,
                                              int timeoutMs = 15000) {
    // Three outcomes stay apart here: no value means that no reply came in time, an empty vector
    // is a reply without bytes, and anything else is an encoded reply.
    std::optional<std::vector<uint8_t>> reply;
    api->messenger_send_with_reply(
        messenger, channel, bytes.data(), bytes.size(),
        [](const uint8_t* data, size_t size, void* target) {
          // A C callback cannot capture, so the address of the reply travels through the untyped
          // target pointer and is cast back to exactly the type it had.
          static_cast<std::optional<std::vector<uint8_t>>*>(target)->emplace(data, data + size);
        },
        &reply);
    (void)pos::test::waitUntil([&] { return reply.has_value(); }, timeoutMs);
    return reply;
  }

  MethodReply call(const char* channel, const std::string& method, EncodableValue arguments = {},
                   int timeoutMs = 15000) {
    const auto reply = sendRaw(
        channel, standard_codec::encodeMethodCall({method, std::move(arguments)}), timeoutMs);
    // A timeout becomes an ordinary error reply, so a test sees the code TEST_TIMEOUT instead of
    // decoding bytes that never came.
    if (!reply) return MethodReply::error("TEST_TIMEOUT", "no reply");
    return standard_codec::decodeReply(*reply);
  }

  const KestrinEmbedderApi* api;
  KestrinEngineRef engine = nullptr;
  KestrinMessengerRef messenger = nullptr;
};

}  // namespace pos::test
