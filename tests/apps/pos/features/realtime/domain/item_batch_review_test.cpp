/*
 * Checks how an order's JSON and a realtime notice combine into the review of one batch of added
 * items, and pins some smaller realtime rules. The batch tests share one order fixture: the notice
 * picks the batch by number, and the result is either a review with nested lines or the reason
 * there is none. The remaining tests cover alert sounds, speech languages, the web socket address,
 * and the event id and retry time of queued acknowledgements. The tests keep no state between
 * them, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "apps/pos/features/realtime/application/pos_realtime_controller.h"
#include "apps/pos/features/realtime/application/pos_realtime_queue_processor.h"
#include "apps/pos/features/realtime/domain/pos_alert_sounds.h"
#include "apps/pos/features/realtime/domain/pos_item_batch_review.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Carries no batch total or sequence, so the review has to take those from the order. The label A5
// can come only from here, as the order fixture has no order number.
PosRealtimeNotice batchNotice(const char* batchNo) {
  PosRealtimeNotice n;
  n.eventType = "order.item_batch.submitted";
  n.orderId = 5;
  n.batchNo = batchNo;
  n.orderLabel = "A5";
  return n;
}

// Each batch serves one purpose: B1 is already decided, B2 is the ordinary case, B3 has parent
// links that form loops, and B4 has no items. Changing an item's status, parent or amount shifts
// the totals expected below.
const char kOrder[] = R"({"id":5,"currency":"EUR","total_minor":4000,"table_code":"T9",
  "item_batches":[{"batch_no":"B1","status":"accepted"},
                  {"batch_no":"B2","status":"submitted","batch_sequence":2},
                  {"batch_no":"B3","status":"submitted","sequence":3},
                  {"batch_no":"B4","status":"submitted"}],
  "items":[{"id":1,"add_batch_no":"B2","status":"pending_acceptance","name":"Menu","quantity":2,
            "total_minor":500,"options_text":" large ","note":"no ice"},
           {"id":2,"add_batch_no":"B2","status":"active","name":"Fries","parent_order_item_id":1,
            "total_minor":100,"combo_group_name":"Side","quantity":1.5},
           {"id":3,"add_batch_no":"B2","status":"cancelled","name":"Gone","total_minor":900},
           {"order_item_id":4,"add_batch_no":"B2","status":"active","name":"Tea","total_minor":300},
           {"id":7,"add_batch_no":"B3","status":"active","name":"Loop A","parent_order_item_id":8},
           {"id":8,"add_batch_no":"B3","status":"active","name":"Loop B","parent_order_item_id":7},
           {"id":9,"add_batch_no":"B3","status":"active","name":"Root","total_minor":50},
           {"id":9,"add_batch_no":"B3","status":"active","name":"Twin","parent_order_item_id":10},
           {"id":10,"add_batch_no":"B3","status":"active","name":"Child","parent_order_item_id":9}],
  "price_lines":[{"add_batch_no":"B2","amount_minor":-50},{"add_batch_no":"B1","amount_minor":7}]})";

// Fries names item 1 as its parent, so it becomes a child of Menu and its 100 joins Menu's 500 to
// give 600. The quantity of 2 does not multiply the amount. The cancelled item is left out
// altogether, and Tea is read although its id is under order_item_id.
TEST(ItemBatchReview, TopLevelItemsCarryTheirChildrenAndTotals) {
  const auto order = ordered_json::parse(kOrder);
  const auto result = posBuildItemBatchReview(order, batchNotice("B2"));
  ASSERT_EQ(result.kind, PosItemBatchReviewResult::Kind::found);
  const PosItemBatchReview& review = result.review;
  EXPECT_EQ(review.batchSequence, 2);
  EXPECT_EQ(review.tableName, "T9");
  EXPECT_EQ(review.orderLabel, "A5");
  EXPECT_EQ(review.currency, "EUR");
  EXPECT_EQ(review.orderTotalMinor, 4000);
  ASSERT_EQ(review.lines.size(), 2);
  const PosItemBatchReviewLine& menu = review.lines[0];
  EXPECT_EQ(menu.name, "Menu");
  EXPECT_EQ(menu.quantity, "2");
  EXPECT_EQ(menu.optionsText, "large");
  EXPECT_EQ(menu.note, "no ice");
  EXPECT_EQ(menu.totalMinor, 600);
  ASSERT_EQ(menu.children.size(), 1);
  EXPECT_EQ(menu.children[0].quantity, "1.5");
  EXPECT_EQ(menu.children[0].comboGroupName, "Side");
  EXPECT_EQ(review.lines[1].name, "Tea");
  EXPECT_EQ(review.batchTotalMinor, 900);  // the notice had none: the lines' sum

  // The recovered facts differ from the review: they include the batch's price line of -50, which
  // the review total of 900 leaves out. B1's price line of 7 belongs to another batch and must not
  // be added.
  const auto facts = posRecoveredBatchFacts(order, "B2");
  EXPECT_EQ(facts["item_count"], 2);
  EXPECT_EQ(facts["batch_total_minor"], 850);  // 500 + 100 + 300 - 50
}

// Root and Twin share id 9, and Child hangs under that id while being Twin's parent. The walk goes
// Root, Child, Twin and would then find Child again, so it has to stop at items it has visited. B3
// also gives its number under sequence instead of batch_sequence.
TEST(ItemBatchReview, ItemsThatReachThemselvesAreWalkedOnce) {
  const auto result = posBuildItemBatchReview(ordered_json::parse(kOrder), batchNotice("B3"));
  ASSERT_EQ(result.kind, PosItemBatchReviewResult::Kind::found);
  EXPECT_EQ(result.review.batchSequence, 3);
  ASSERT_EQ(result.review.lines.size(), 1);  // the two-item loop has no top-level item
  const PosItemBatchReviewLine& root = result.review.lines[0];
  EXPECT_EQ(root.name, "Root");
  ASSERT_EQ(root.children.size(), 1);
  EXPECT_EQ(root.children[0].name, "Child");
  ASSERT_EQ(root.children[0].children.size(), 1);
  EXPECT_EQ(root.children[0].children[0].name, "Twin");
  EXPECT_TRUE(root.children[0].children[0].children.isEmpty());
}

// B1 has no items either, yet it reports decided, so the status takes precedence over the missing
// items. An order that is not a JSON object gives notFound instead of throwing.
TEST(ItemBatchReview, AMissingDecidedOrEmptyBatchSaysSo) {
  const auto order = ordered_json::parse(kOrder);
  EXPECT_EQ(posBuildItemBatchReview(order, batchNotice("B1")).kind,
            PosItemBatchReviewResult::Kind::decided);
  EXPECT_EQ(posBuildItemBatchReview(order, batchNotice("B4")).kind,
            PosItemBatchReviewResult::Kind::empty);
  EXPECT_EQ(posBuildItemBatchReview(order, batchNotice("B9")).kind,
            PosItemBatchReviewResult::Kind::notFound);
  EXPECT_EQ(posBuildItemBatchReview(ordered_json::parse("[]"), batchNotice("B2")).kind,
            PosItemBatchReviewResult::Kind::notFound);
}

// Text is trimmed, and a blank, null or absent quantity counts as 1. Other values keep their JSON
// spelling, which is why true comes out as "true".
TEST(ItemBatchReview, QuantityIsTheValueAsTextAndTheRebuiltIdIsStable) {
  const std::pair<const char*, const char*> quantities[] = {
      {R"({"quantity":2})", "2"},       {R"({"quantity":1.5})", "1.5"},
      {R"({"quantity":" 3 "})", "3"},   {R"({"quantity":""})", "1"},
      {R"({"quantity":null})", "1"},    {R"({})", "1"},
      {R"({"quantity":true})", "true"},
  };
  for (const auto& [item, text] : quantities)
    EXPECT_EQ(posItemQuantityText(ordered_json::parse(item)), text) << item;

  // The rebuilt id is negative, which keeps it apart from positive event ids, and stays within the
  // 32-bit range. The same arguments must give the same id each time, or a batch recovered twice
  // would look like two events.
  const qint64 id = posRebuiltBatchEventId(100, "B2");
  EXPECT_LT(id, 0);
  EXPECT_GE(id, -2147483648LL);
  EXPECT_EQ(id, posRebuiltBatchEventId(100, "B2"));
  EXPECT_NE(id, posRebuiltBatchEventId(200, "B2"));
}

// An unknown key such as "9" is not a valid choice, but asking for its asset still yields the
// first sound, so there is something to play.
TEST(RealtimeAlertSounds, KeysAssetsAndSpeechLanguages) {
  EXPECT_EQ(posAlertSoundOptions().size(), 5);
  EXPECT_EQ(posAlertSoundOptions()[2].label, "Alert 3");
  EXPECT_EQ(posAlertSoundAsset("4"), "realtime/alert_4.mp3");
  EXPECT_EQ(posAlertSoundAsset("9"), "realtime/alert_1.mp3");
  EXPECT_FALSE(posIsAlertSoundKey("9"));
  // Languages without a voice of their own here, such as vi and ms, fall back to es-ES, as does
  // the unknown xx. A region can be replaced too: pt-BR is spoken as pt-PT.
  const std::pair<const char*, const char*> voices[] = {
      {"vi", "es-ES"},      {"ms", "es-ES"},    {"no", "nb-NO"}, {"zh", "zh-CN"},
      {"zh-hant", "zh-TW"}, {"pt-BR", "pt-PT"}, {"xx", "es-ES"}, {"en", "en-US"},
  };
  for (const auto& [lang, voice] : voices)
    EXPECT_EQ(posTextToSpeechLanguageCode(QString::fromLatin1(lang)), voice) << lang;
}

TEST(RealtimeWebSocketAddress, KeepsHostAndPortAndOnlyTokenAndAfterId) {
  const QUrl secure =
      posRealtimeWebSocketUri("https://api.example.test:8443/base/path?x=1#f", "t+k/=", 120);
  EXPECT_EQ(secure.scheme(), "wss");
  EXPECT_EQ(secure.host(), "api.example.test");
  EXPECT_EQ(secure.port(), 8443);
  EXPECT_EQ(secure.path(), "/v2/pos/realtime/ws");
  // Compared fully encoded, because the token's +, / and = must travel as %2B, %2F and %3D. A bare
  // + in a query is often read as a space, which would change the token. The base address's own
  // path, query and fragment are gone.
  EXPECT_EQ(secure.query(QUrl::FullyEncoded), "token=t%2Bk%2F%3D&after_id=120");
  EXPECT_EQ(posRealtimeWebSocketUri("http://127.0.0.1:9000", "t", 0).toString(),
            "ws://127.0.0.1:9000/v2/pos/realtime/ws?token=t&after_id=0");
  // Plain web sockets only to this machine.
  EXPECT_THROW(posRealtimeWebSocketUri("http://pos.example.test", "t", 0), PosStateError);
  // Being on this machine does not help a scheme other than http or https.
  EXPECT_THROW(posRealtimeWebSocketUri("ftp://127.0.0.1", "t", 0), PosStateError);
}

// The row's own event id wins when it is positive. Otherwise the payload's event_id is read, as a
// number cut to 17 from 17.9 or as numeric text; anything unreadable gives 0 instead of an
// exception.
TEST(RealtimeAckRows, EventIdAndRetryDelays) {
  POSLocalQueueTask task;
  const std::pair<std::pair<qint64, const char*>, qint64> ids[] = {
      {{42, R"({"event_id":1})"}, 42},   {{0, R"({"event_id":"17"})"}, 17},
      {{0, R"({"event_id":17.9})"}, 17}, {{-3, "not json"}, 0},
      {{0, R"(["event_id"])"}, 0},       {{0, R"({"event_id":"x"})"}, 0},
  };
  for (const auto& [row, expected] : ids) {
    task.eventId = row.first;
    task.payloadJson = row.second;
    EXPECT_EQ(PosRealtimeQueueProcessor::eventIdFromTask(task), expected) << row.second;
  }
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
  // The wait grows with the attempts and stays at 300 seconds from the fourth on. Zero attempts
  // waits as long as one, so two attempts at second 1000 give 1015.
  const std::pair<qint64, qint64> delays[] = {{0, 5}, {1, 5}, {2, 15}, {3, 60}, {4, 300}, {9, 300}};
  for (const auto& [attempts, seconds] : delays)
    EXPECT_EQ(PosRealtimeQueueProcessor::retryAt(now, attempts), now.addSecs(seconds)) << attempts;
}

}  // namespace
}  // namespace pos
