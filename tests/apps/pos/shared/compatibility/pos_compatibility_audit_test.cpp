/*
 * Runs the compatibility audit against an in-process messenger and checks the one call it sends
 * and how the kinds of answer end it. The handler set on the channel plays the receiving side: it
 * may record the call and must answer through the handle it was given. awaitTask then either
 * returns or lets the audit's error reach the test.
 */
#include "apps/pos/shared/compatibility/pos_compatibility_audit.h"

#include <gtest/gtest.h>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/platform/binary_messenger.h"
#include "embedding/channels/standard_codec.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;

TEST(CompatibilityAudit, NobodyAnsweringEndsWithTheMissingHandlerError) {
  BinaryMessenger messenger;
  try {
    awaitTask(quorvanePOSCompatibilityAudit(messenger));
    // Without this a normal return would pass the test unnoticed.
    FAIL() << "the audit completed without an answer";
  } catch (const PosChannelError& error) {
    EXPECT_EQ(error.code(), "notImplemented");
  }
}

TEST(CompatibilityAudit, SendsTheFailedVerdictOnce) {
  BinaryMessenger messenger;
  std::vector<MethodCall> calls;
  messenger.setHandler(kUpgradeAuditChannel, [&](std::span<const uint8_t> message,
                                                 KestrinMessageResponseHandle* handle) {
    calls.push_back(standard_codec::decodeMethodCall(message));
    messenger.respond(handle, standard_codec::encodeReply(MethodReply::success()));
  });
  awaitTask(runPOSCompatibilityAudit(messenger));
  // Fatal, because the next lines index the first call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "completed");
  const EncodableValue& verdict = calls[0].arguments;
  ASSERT_TRUE(verdict.is<EncodableMap>());
  // With the four lookups below, the size leaves no room for a further entry.
  EXPECT_EQ(verdict.as<EncodableMap>()->size(), 4u);
  EXPECT_EQ(*verdict.find("protocol"), EncodableValue("quorvane-pos-upgrade-audit.v1"));
  EXPECT_EQ(*verdict.find("status"), EncodableValue("FAIL_PRESERVED"));
  EXPECT_EQ(*verdict.find("errorType"), EncodableValue("PosUnsupportedError"));
  EXPECT_EQ(*verdict.find("businessApplicationStarted"), EncodableValue(false));
}

TEST(CompatibilityAudit, AnErrorAnswerIsAChannelError) {
  BinaryMessenger messenger;
  messenger.setHandler(
      kUpgradeAuditChannel, [&](std::span<const uint8_t>, KestrinMessageResponseHandle* handle) {
        messenger.respond(
            handle, standard_codec::encodeReply(MethodReply::error("harness", "verdict refused")));
      });
  try {
    awaitTask(runPOSCompatibilityAudit(messenger));
    FAIL();
  } catch (const PosChannelError& error) {
    // Code and message arrive just as the handler sent them.
    EXPECT_EQ(error.code(), "harness");
    EXPECT_EQ(error.message(), "verdict refused");
  }
}

}  // namespace
}  // namespace pos
