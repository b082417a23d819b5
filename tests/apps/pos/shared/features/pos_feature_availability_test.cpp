/*
 * Drives the feature availability controller through its cache repository down to a JSON file in a
 * temporary directory, and checks both the state and the stored entry after an event. A test
 * builds a Terminal, calls restore for a scope first, then feeds it a hand-made answer through
 * observe or reports a failure through failed. A second Terminal over the same path stands for a
 * restart, since the file is all that the two share. The delays and failure switches of the
 * preferences double hold back or break reads and writes, which shows how overlapping calls are
 * settled. The last test checks message texts and needs no terminal.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/features/pos_feature_availability_controller.h"
#include "apps/pos/shared/features/pos_feature_cache_repository.h"
#include "tests/apps/pos/shared/features/file_preferences.h"

namespace pos {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Same address, different ids: an entry or answer taken for the wrong scope shows up as the other
// scope's values.
const POSFeatureScope kScopeA{"https://api.example.com", 7, 12};
const POSFeatureScope kScopeB{"https://api.example.com", 8, 3};

// A features part that parses as it stands. Tests vary the membership switch and the revision, so
// the revision tells which answer a state or stored entry came from.
ordered_json features(bool membership, const char* revision = "r1") {
  return {{"schema_version", 1},
          {"state", "known"},
          {"revision", revision},
          {"membership_enabled", membership},
          {"waiter_call_enabled", true},
          {"order_feedback_enabled", false},
          {"allergen_filter_enabled", true}};
}

// The argument moves dine_in alone. Takeaway has both switches on and counts as enabled; delivery
// has pos_enabled on but is_enabled off, so it counts as disabled.
ordered_json channels(bool dineIn) {
  ordered_json items = ordered_json::array();
  items.push_back({{"order_type", "dine_in"}, {"is_enabled", true}, {"pos_enabled", dineIn}});
  items.push_back({{"order_type", "takeaway"}, {"is_enabled", true}, {"pos_enabled", true}});
  items.push_back({{"order_type", "delivery"}, {"is_enabled", false}, {"pos_enabled", true}});
  return {{"state", "known"}, {"items", items}};
}

// A part given as nullopt is left out of the answer altogether, not sent as null. The staff member
// is there in either case, so the answer stays an object even with neither part.
ordered_json answer(std::optional<ordered_json> f, std::optional<ordered_json> c) {
  ordered_json json = {{"staff", {{"id", 1}}}};
  if (f) json["optional_features"] = *f;
  if (c) json["channel_availability"] = *c;
  return json;
}

// One terminal process: its preferences over the shared file and its controller.
struct Terminal {
  explicit Terminal(const QString& path)
      : store(path),
        repository(std::make_shared<POSFeatureCacheRepository>(store)),
        controller(repository) {}
  // Declared first because the repository is built over it and the controller over the repository.
  // Members are destroyed in reverse, so the controller is gone before the store its writes go to.
  // The tests set delays and failures here after construction, and the repository sees them.
  FilePreferences store;
  std::shared_ptr<POSFeatureCacheRepository> repository;
  POSFeatureAvailabilityController controller;

  // Reads through the repository, so a missing or unusable entry comes back as an empty object,
  // and the store's readDelay and failReads apply to this call too.
  ordered_json stored(const POSFeatureScope& scope) {
    return QCoro::waitFor(repository->read(scope));
  }
};

class FeatureAvailabilityTest : public ::testing::Test {
 protected:
  // The same file for the whole test, and a new directory for the next one, as gtest builds a
  // fresh fixture per test. The file does not exist until the first write; the store reads that as
  // no keys.
  QString path() const { return dir_.filePath("preferences.json"); }
  QTemporaryDir dir_;
};

TEST_F(FeatureAvailabilityTest, CacheSurvivesARestartPerScope) {
  {
    // The inner block destroys this terminal before the restarted one is built, so nothing in
    // memory can carry over.
    Terminal terminal(path());
    auto& c = terminal.controller;
    EXPECT_EQ(c.state(), POSFeatureAvailabilityController::build());
    // Restore also selects the scope whose answers the controller will accept, so it comes before
    // observe even when the store has nothing to give.
    QCoro::waitFor(c.restore(kScopeA));
    EXPECT_FALSE(c.state().cached);
    EXPECT_FALSE(c.state().optionalFeatures);
    QCoro::waitFor(c.observe(kScopeA, answer(features(true), channels(false))));
    EXPECT_EQ(c.state().stateFor(kScopeA), POSFeatureState::enabled);
    EXPECT_EQ(c.state().channelStateFor(kScopeA, "dine_in"), POSFeatureState::disabled);
    // The flag tells where the state came from: a live answer is not cached, although it has just
    // been written to the store.
    EXPECT_FALSE(c.state().cached);
    QCoro::waitFor(c.restore(kScopeB));
    QCoro::waitFor(c.observe(kScopeB, answer(features(false, "r9"), channels(true))));
    // One write per observe, in the order of the answers. The two restores added no key of their
    // own.
    EXPECT_EQ(terminal.store.writtenKeys,
              QStringList({POSFeatureCacheRepository::keyFor(kScopeA),
                           POSFeatureCacheRepository::keyFor(kScopeB)}));
    // The prefix is spelled out here on purpose: with another one, entries already on a terminal's
    // disk would no longer be found.
    EXPECT_EQ(POSFeatureCacheRepository::keyFor(kScopeA),
              "quorvane.pos.optional_features.v1." + kScopeA.key());
  }
  Terminal restarted(path());
  auto& c = restarted.controller;
  QCoro::waitFor(c.restore(kScopeA));
  EXPECT_TRUE(c.state().cached);
  EXPECT_EQ(c.state().scope, kScopeA);
  EXPECT_EQ(c.state().optionalFeatures->revision(), "r1");
  EXPECT_EQ(c.state().stateFor(kScopeA), POSFeatureState::enabled);
  // The loaded features say enabled, but they belong to scope A; asked for any other scope, the
  // state answers unknown rather than lending it A's values.
  EXPECT_EQ(c.state().stateFor(kScopeB), POSFeatureState::unknown);
  EXPECT_EQ(c.state().channelStateFor(kScopeA, "dine_in"), POSFeatureState::disabled);
  EXPECT_EQ(c.state().channelStateFor(kScopeA, "takeaway"), POSFeatureState::enabled);
  QCoro::waitFor(c.restore(kScopeB));
  EXPECT_EQ(c.state().optionalFeatures->revision(), "r9");
  EXPECT_EQ(c.state().stateFor(kScopeB), POSFeatureState::disabled);
  EXPECT_EQ(c.state().channelStateFor(kScopeB, "dine_in"), POSFeatureState::enabled);
  // Leaving the scope clears everything back to a default state, so no value of scope B stays
  // visible.
  QCoro::waitFor(c.restore(std::nullopt));
  EXPECT_EQ(c.state(), POSFeatureAvailability{});
}

TEST_F(FeatureAvailabilityTest, StoredEntriesThatAreNotAnObjectReadAsEmpty) {
  Terminal terminal(path());
  const QString key = POSFeatureCacheRepository::keyFor(kScopeA);
  // One text is broken JSON, while [1,2] and 42 are valid JSON of the wrong kind; both sorts must
  // read as an empty object. One terminal serves the whole loop because a restore of the current
  // scope reads the store again.
  for (const char* text : {"{not json", "[1,2]", "\"text\"", "", "42"}) {
    terminal.store.putRaw(key, text);
    EXPECT_EQ(terminal.stored(kScopeA), ordered_json::object()) << text;
    QCoro::waitFor(terminal.controller.restore(kScopeA));
    EXPECT_FALSE(terminal.controller.state().cached) << text;
    EXPECT_FALSE(terminal.controller.state().optionalFeatures) << text;
  }
  // Parts that do not parse are left out; the other part still counts as cached.
  terminal.store.putRaw(key, QString::fromStdString(ordered_json{
                                 {"optional_features", {{"schema_version", 2}}},
                                 {"channel_availability",
                                  channels(true)}}.dump()));
  // The features part carries schema_version 2, which the parser refuses, while the channels are
  // valid. One good part is enough to set cached.
  QCoro::waitFor(terminal.controller.restore(kScopeA));
  EXPECT_TRUE(terminal.controller.state().cached);
  EXPECT_FALSE(terminal.controller.state().optionalFeatures);
  EXPECT_TRUE(terminal.controller.state().channelAvailability);
}

TEST_F(FeatureAvailabilityTest, RewriteKeepsOtherMembers) {
  Terminal terminal(path());
  terminal.store.putRaw(POSFeatureCacheRepository::keyFor(kScopeA),
                        R"({"later_member":{"x":1},"optional_features":{"old":true}})");
  // The save merges into the stored object: the features part is replaced whole, so the member
  // "old" disappears, and the nullopt channels add no key.
  QCoro::waitFor(
      terminal.repository->save(kScopeA, POSOptionalFeatures::parse(features(true)), std::nullopt));
  const ordered_json stored = terminal.stored(kScopeA);
  EXPECT_EQ(stored["later_member"], (ordered_json{{"x", 1}}));
  EXPECT_EQ(stored["optional_features"], features(true));
  EXPECT_FALSE(stored.contains("channel_availability"));
  // An ordered_json keeps insertion order, so later_member in first place shows that the rewrite
  // started from the stored object.
  EXPECT_EQ(stored.begin().key(), "later_member");
}

TEST_F(FeatureAvailabilityTest, AnswerWithoutFeaturesKeepsThemButMarksThemUnknown) {
  Terminal terminal(path());
  auto& c = terminal.controller;
  QCoro::waitFor(c.restore(kScopeA));
  QCoro::waitFor(c.observe(kScopeA, answer(features(true), channels(true))));
  // The second answer has channels but no features. The features of the first stay in the state
  // and in the store, yet the flag makes stateFor answer unknown; the channels are simply
  // replaced.
  QCoro::waitFor(c.observe(kScopeA, answer(std::nullopt, channels(false))));
  EXPECT_TRUE(c.state().optionalFeatures);
  EXPECT_TRUE(c.state().optionalFeaturesUnknown);
  EXPECT_FALSE(c.state().channelAvailabilityUnknown);
  EXPECT_EQ(c.state().stateFor(kScopeA), POSFeatureState::unknown);
  EXPECT_EQ(c.state().channelStateFor(kScopeA, "dine_in"), POSFeatureState::disabled);
  const ordered_json stored = terminal.stored(kScopeA);
  EXPECT_EQ(stored["optional_features"], features(true));
  EXPECT_EQ(stored["channel_availability"]["items"][0]["pos_enabled"], false);
  // The answer said is_enabled true and pos_enabled false for dine_in. A parsed channel keeps the
  // single result of both switches, so the stored entry has false in both places.
  EXPECT_EQ(stored["channel_availability"]["items"][0]["is_enabled"], false);

  // An answer with neither part writes nothing.
  const qsizetype writes = terminal.store.writtenKeys.size();
  QCoro::waitFor(c.observe(kScopeA, answer(features(true, ""), std::nullopt)));
  EXPECT_EQ(terminal.store.writtenKeys.size(), writes);
  // The store is left alone but the state still moves: the channels, known one answer ago, are now
  // marked unknown as well.
  EXPECT_TRUE(c.state().optionalFeaturesUnknown);
  EXPECT_TRUE(c.state().channelAvailabilityUnknown);
}

TEST_F(FeatureAvailabilityTest, FailuresKeepCacheOnlyWhenTheServiceWasUnreachable) {
  // Fills the file through a terminal of its own, so the one under test starts from a restored
  // cache and has had no live answer.
  Terminal seed(path());
  QCoro::waitFor(seed.controller.restore(kScopeA));
  QCoro::waitFor(seed.controller.observe(kScopeA, answer(features(true), channels(true))));

  Terminal terminal(path());
  auto& c = terminal.controller;
  QCoro::waitFor(c.restore(kScopeA));
  // With keepCached the restored values stay in force: no part is marked unknown and stateFor
  // still answers enabled.
  c.failed(kScopeA, /*keepCached=*/true);
  EXPECT_TRUE(c.state().cached);
  EXPECT_FALSE(c.state().optionalFeaturesUnknown);
  EXPECT_FALSE(c.state().channelAvailabilityUnknown);
  EXPECT_EQ(c.state().stateFor(kScopeA), POSFeatureState::enabled);

  // Without keepCached the values stop counting even though they came from the cache a moment ago.
  c.failed(kScopeA, /*keepCached=*/false);
  EXPECT_FALSE(c.state().cached);
  EXPECT_TRUE(c.state().optionalFeaturesUnknown);
  EXPECT_TRUE(c.state().channelAvailabilityUnknown);
  EXPECT_TRUE(c.state().optionalFeatures);  // kept, but not trusted
  EXPECT_EQ(c.state().stateFor(kScopeA), POSFeatureState::unknown);

  // Unreachable with nothing known: nothing is cached and both stay unknown.
  QCoro::waitFor(c.restore(kScopeB));
  // Asking to keep the cache has nothing to keep here, as scope B was never stored, so the outcome
  // is the same as without it.
  c.failed(kScopeB, true);
  EXPECT_FALSE(c.state().cached);
  EXPECT_TRUE(c.state().optionalFeaturesUnknown);
  EXPECT_TRUE(c.state().channelAvailabilityUnknown);
}

TEST_F(FeatureAvailabilityTest, AnswersAndFailuresOfAnotherScopeAreIgnored) {
  Terminal terminal(path());
  auto& c = terminal.controller;
  QCoro::waitFor(c.restore(kScopeA));
  int changes = 0;
  // Connected after the restore, so the count starts at zero for the two calls that follow and
  // leaves out what the restore itself signalled.
  QObject::connect(&c, &POSFeatureAvailabilityController::changed, [&] { ++changes; });
  // The current scope is A, so an answer and a failure for B must not touch the state, emit
  // changed or reach the store.
  QCoro::waitFor(c.observe(kScopeB, answer(features(true), channels(true))));
  c.failed(kScopeB, false);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(c.state().optionalFeatures);
  EXPECT_TRUE(terminal.store.writtenKeys.isEmpty());
  // Without a scope there is nothing to answer for.
  QCoro::waitFor(c.restore(std::nullopt));
  // Even the scope that was current a moment ago is refused now; an answer counts only for the
  // scope last restored.
  QCoro::waitFor(c.observe(kScopeA, answer(features(true), channels(true))));
  EXPECT_FALSE(c.state().optionalFeatures);
}

TEST_F(FeatureAvailabilityTest, ASlowCacheReadLosesToLaterEvents) {
  Terminal seed(path());
  QCoro::waitFor(seed.controller.restore(kScopeA));
  QCoro::waitFor(seed.controller.observe(kScopeA, answer(features(true), channels(true))));

  Terminal terminal(path());
  // The delay keeps a restore suspended in its read, which lets the next call run before the
  // cached value arrives.
  terminal.store.readDelay = 30ms;
  auto& c = terminal.controller;
  // A restore for a new scope wins over the read of the old one.
  auto first = c.restore(kScopeA);
  // Both reads are now under way. Scope A has stored features and B has none, so empty features at
  // the end prove that the late result for A was thrown away.
  auto second = c.restore(kScopeB);
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  EXPECT_EQ(c.state().scope, kScopeB);
  EXPECT_FALSE(c.state().optionalFeatures);

  // A fresh answer wins over the cache read that was still under way.
  auto restore = c.restore(kScopeA);
  // The failure arrives while the read is waiting. The file does hold features for A, so their
  // absence afterwards shows that the read result was dropped and not merged in.
  c.failed(kScopeA, false);
  QCoro::waitFor(restore);
  EXPECT_FALSE(c.state().cached);
  EXPECT_TRUE(c.state().optionalFeaturesUnknown);
  EXPECT_FALSE(c.state().optionalFeatures);
}

TEST_F(FeatureAvailabilityTest, WritesReachTheStoreInAnswerOrder) {
  Terminal terminal(path());
  auto& c = terminal.controller;
  QCoro::waitFor(c.restore(kScopeA));
  // Set after the restore, so they slow the rewrites alone. One rewrite reads for 5 ms and writes
  // for 20 ms. Run side by side, the three would all read the entry before the first write lands,
  // and the third would save features without the second answer's channels. Queued, each starts
  // from what the one before it left.
  terminal.store.writeDelay = 20ms;
  terminal.store.readDelay = 5ms;
  auto first = c.observe(kScopeA, answer(features(true, "first"), std::nullopt));
  auto second = c.observe(kScopeA, answer(std::nullopt, channels(false)));
  auto third = c.observe(kScopeA, answer(features(false, "third"), std::nullopt));
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  QCoro::waitFor(third);
  const ordered_json stored = terminal.stored(kScopeA);
  EXPECT_EQ(stored["optional_features"]["revision"], "third");
  // The channels of the second answer were not lost to a concurrent rewrite.
  EXPECT_TRUE(stored.contains("channel_availability"));
  // Three answers give three writes; waiting ones are not folded into one.
  EXPECT_EQ(terminal.store.writtenKeys.size(), 3);
}

TEST_F(FeatureAvailabilityTest, AFailedWriteIsDroppedAndTheNextAnswerWritesAgain) {
  Terminal terminal(path());
  auto& c = terminal.controller;
  QCoro::waitFor(c.restore(kScopeA));
  // The store throws before it opens the file. The observe below must still finish without an
  // exception and apply the answer to the state, while the entry stays empty.
  terminal.store.failWrites = true;
  QCoro::waitFor(c.observe(kScopeA, answer(features(true), channels(true))));
  EXPECT_EQ(c.state().stateFor(kScopeA), POSFeatureState::enabled);
  EXPECT_EQ(terminal.stored(kScopeA), ordered_json::object());
  terminal.store.failWrites = false;
  QCoro::waitFor(c.observe(kScopeA, answer(features(false), channels(true))));
  EXPECT_EQ(terminal.stored(kScopeA)["optional_features"], features(false));

  // An unreadable store leaves the restored state empty instead of failing.
  terminal.store.failReads = true;
  // The store does hold features by now, so the empty state comes from the failed read. The scope
  // is set all the same, which lets later answers for it be accepted.
  QCoro::waitFor(c.restore(kScopeA));
  EXPECT_EQ(c.state().scope, kScopeA);
  EXPECT_FALSE(c.state().cached);
  EXPECT_FALSE(c.state().optionalFeatures);
}

TEST_F(FeatureAvailabilityTest, ControllerMayGoAwayWhileWritesAndReadsAreUnderWay) {
  // The store and repository are built outside a Terminal so that the controller can be destroyed
  // alone while both live on.
  FilePreferences store(path());
  auto repository = std::make_shared<POSFeatureCacheRepository>(store);
  store.writeDelay = 20ms;
  auto controller = std::make_unique<POSFeatureAvailabilityController>(repository);
  QCoro::waitFor(controller->restore(kScopeA));
  auto first = controller->observe(kScopeA, answer(features(true), std::nullopt));
  auto second = controller->observe(kScopeA, answer(std::nullopt, channels(true)));
  // Raised after the two observes, so the read of the first rewrite was not held up and its write
  // is already waiting out the 20 ms. The restore below hangs in its own read when the controller
  // goes.
  store.readDelay = 10ms;
  auto restore = controller->restore(kScopeA);
  controller.reset();
  // The tasks outlive the controller and must still finish; a task that waited for it forever
  // would hang the test here.
  QCoro::waitFor(first);
  QCoro::waitFor(second);
  QCoro::waitFor(restore);
  // The write that had started still lands; the queued one is dropped with its controller.
  const ordered_json stored = QCoro::waitFor(repository->read(kScopeA));
  EXPECT_EQ(stored["optional_features"], features(true));
}

TEST_F(FeatureAvailabilityTest, ExplanationTexts) {
  using S = POSFeatureState;
  EXPECT_EQ(posMembershipAvailabilityMessage(u"en", S::disabled),
            "Membership is closed. Existing member records remain available; new links and "
            "member benefits are unavailable.");
  // There is no French text, so the English one is returned.
  EXPECT_EQ(posMembershipAvailabilityMessage(u"fr", S::unknown),
            "Membership availability is unconfirmed. Existing records remain; refresh before new "
            "member operations.");
  // Enabled has no text of its own and gets the one for unknown. The languages differ on purpose,
  // as French falls back to English here too.
  EXPECT_EQ(posMembershipAvailabilityMessage(u"fr", S::enabled),
            posMembershipAvailabilityMessage(u"en", S::unknown));
  // Traditional Chinese is chosen by the full tag zh-TW; plain zh gives the simplified text, as
  // the two channel messages at the end show.
  EXPECT_EQ(posMembershipAvailabilityMessage(u"zh-TW", S::disabled),
            "本店會員經營已關閉。原會員和權益紀錄保留，不可新增綁定或使用會員優惠。");
  EXPECT_EQ(posChannelAvailabilityMessage(u"es", S::disabled),
            "Este canal no admite nuevos pedidos. Los pedidos existentes siguen disponibles.");
  EXPECT_EQ(posChannelAvailabilityMessage(u"zh", S::unknown),
            "接单状态暂未确认，请刷新。已有订单仍可处理。");
  EXPECT_EQ(posChannelAvailabilityMessage(u"zh-TW", S::unknown),
            "接單狀態暫未確認，請重新整理。已有訂單仍可處理。");
}

}  // namespace
}  // namespace pos
