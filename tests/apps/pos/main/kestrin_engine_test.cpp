/*
 * Checks the engine through its function table and its messenger. The messenger tests send raw
 * bytes or whole method calls: a call made on a PosMethodChannel reaches the handler set on the
 * HostMethodChannel of the same name, and the MethodResult given to that handler carries the
 * answer back as a MethodReply. The plugin and view tests go through the table, where a view
 * controller takes over the engine it is created with. Each test builds its own EngineFixture,
 * except the last, which needs only the table.
 */
#include "apps/pos/main/kestrin_engine.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QWidget>

#include "apps/pos/shared/platform/pos_method_channel.h"
#include "embedding/channels/host_method_channel.h"
#include "tests/support/engine_fixture.h"

namespace pos {
namespace {

using test::EngineFixture;

TEST(KestrinMessenger, AChannelWithoutHandlerAnswersNotImplemented) {
  EngineFixture f;
  const auto reply = f.sendRaw("quorvane_pos/fiscal_core", {7, 1, 'x'});
  // Present but empty is the expected answer, so presence is checked apart from emptiness.
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->empty());
  EXPECT_EQ(f.call("quorvane_pos/app_update", "check").kind, MethodReply::Kind::notImplemented);
}

TEST(KestrinMessenger, ApplicationCallsReachAHostChannel) {
  EngineFixture f;
  HostMethodChannel channel(f.api, f.messenger, "quorvane_pos/test");
  // Holds the result beyond the handler's return; left in the handler it would be destroyed there
  // and answer "not implemented".
  std::unique_ptr<MethodResult> later;
  channel.setMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    if (call.method == "echo") {
      result->success(call.arguments);
    } else if (call.method == "fail") {
      result->error("BAD", "It failed.", EncodableMap{{"n", 1}});
    } else if (call.method == "later") {
      later = std::move(result);  // answered after the handler returned
    }
    // any other method: the dropped result answers "not implemented"
  });

  BinaryMessenger& messenger = f.messenger->impl;
  PosMethodChannel app(messenger, "quorvane_pos/test");
  // Runs the event loop until the task finishes, so it must not be used on a call whose answer
  // this test has yet to give.
  auto wait = [](QCoro::Task<MethodReply> task) { return QCoro::waitFor(std::move(task)); };

  const auto echo = wait(app.invokeMethod("echo", EncodableList{1, "two"}));
  EXPECT_EQ(echo.kind, MethodReply::Kind::success);
  EXPECT_EQ(echo.result, EncodableValue(EncodableList{1, "two"}));

  const auto fail = wait(app.invokeMethod("fail"));
  EXPECT_EQ(fail.kind, MethodReply::Kind::error);
  EXPECT_EQ(fail.errorCode, "BAD");
  EXPECT_EQ(fail.errorMessage, "It failed.");

  EXPECT_EQ(wait(app.invokeMethod("unknown")).kind, MethodReply::Kind::notImplemented);

  // The task starts running at once, without being awaited, so the handler can store its result
  // while this reply is still open.
  auto pending = app.invokeMethod("later");
  (void)pos::test::waitUntil([&] { return later != nullptr; }, 5000);
  // The wait above discards its outcome; a timeout is caught here, before the null pointer is
  // used.
  ASSERT_NE(later, nullptr);
  later->success(int64_t{42});
  later->success(int64_t{43});  // a second answer is never sent
  EXPECT_EQ(wait(std::move(pending)).result, EncodableValue(int64_t{42}));
}

TEST(KestrinMessenger, AnUndecodableCallIsAnsweredNotImplemented) {
  EngineFixture f;
  HostMethodChannel channel(f.api, f.messenger, "quorvane_pos/test");
  bool called = false;
  // With a handler set, the empty reply below cannot come from a channel that has none.
  channel.setMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodResult>) { called = true; });
  const auto reply = f.sendRaw("quorvane_pos/test", {7, 9, 'x'});
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->empty());
  EXPECT_FALSE(called);
}

TEST(KestrinPlugins, CountOnlyUnderTheirOwnRegistrarInRegistrationOrder) {
  EngineFixture f;
  registerKestrinPlugin(f.api->engine_get_plugin_registrar(f.engine, KESTRIN_PLUGIN_BATTERY),
                        KESTRIN_PLUGIN_BATTERY);
  registerKestrinPlugin(f.api->engine_get_plugin_registrar(f.engine, KESTRIN_PLUGIN_AUDIO_PLAYER),
                        KESTRIN_PLUGIN_AUDIO_PLAYER);
  // A registrar obtained under another name does not register this plugin.
  registerKestrinPlugin(f.api->engine_get_plugin_registrar(f.engine, "other"),
                        KESTRIN_PLUGIN_URL_LAUNCHER);
  // Comparing the whole list checks the order and the absence of the third plugin together.
  EXPECT_EQ(f.engine->plugins.names(),
            (std::vector<std::string>{KESTRIN_PLUGIN_BATTERY, KESTRIN_PLUGIN_AUDIO_PLAYER}));
  EXPECT_EQ(f.api->plugin_registrar_get_messenger(
                f.api->engine_get_plugin_registrar(f.engine, KESTRIN_PLUGIN_BATTERY)),
            f.messenger);
}

TEST(KestrinView, ReportsItsFirstFrameBeforeItIsShown) {
  EngineFixture f;
  auto* controller = f.api->view_controller_create(1280, 720, f.engine);
  ASSERT_NE(controller, nullptr);
  f.engine = nullptr;  // owned by the controller now
  auto* view = static_cast<QWidget*>(f.api->view_controller_get_view(controller));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(1280, 720));
  EXPECT_NE(view->findChild<QWidget*>("pos-loading-indicator"), nullptr);

  int frames = 0;
  auto* engine = f.api->view_controller_get_engine(controller);
  // A lambda without captures converts to a plain function pointer; the counter travels as the
  // user data and must outlive the callback.
  f.api->engine_set_next_frame_callback(
      engine, [](void* count) { ++*static_cast<int*>(count); }, &frames);
  f.api->view_controller_force_redraw(controller);
  EXPECT_TRUE(pos::test::waitUntil([&] { return frames == 1; }, 5000));
  EXPECT_FALSE(view->isVisible());

  // The callback is one-shot: later frames do not call it again.
  f.api->view_controller_force_redraw(controller);
  // Gives a wrongly repeated callback time to arrive; checked at once, the count would be 1 either
  // way.
  QTest::qWait(50);
  EXPECT_EQ(frames, 1);
  f.api->view_controller_destroy(controller);
}

TEST(KestrinEngine, RefusesIncompleteProperties) {
  const auto* api = kestrinEmbedderApi();
  EXPECT_EQ(api->engine_create(nullptr), nullptr);
  KestrinEngineProperties tooSmall{};
  tooSmall.struct_size = 4;
  EXPECT_EQ(api->engine_create(&tooSmall), nullptr);
  // The size is valid here, so the null engine alone causes the refusal.
  EXPECT_EQ(api->view_controller_create(10, 10, nullptr), nullptr);
}

}  // namespace
}  // namespace pos
