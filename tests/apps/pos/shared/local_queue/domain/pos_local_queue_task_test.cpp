/*
 * Checks the plain functions behind the queue's rows, with no database involved: dedupe keys, the
 * stored texts of types and statuses, control types and priorities. Expected values are written as
 * literals, so a changed spelling or number fails here.
 */
#include <gtest/gtest.h>

#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"

namespace pos {
namespace {

TEST(PosLocalQueueModel, DedupeKeys) {
  // A generation of zero or less leaves the dispatch suffix out: 0 and -2 both give print_job:812,
  // while 3 gives a key, and so a row, of its own.
  EXPECT_EQ(posPrintJobDedupeKey(812, 0), "print_job:812");
  EXPECT_EQ(posPrintJobDedupeKey(812, 3), "print_job:812:dispatch:3");
  EXPECT_EQ(posPrintJobDedupeKey(812, -2), "print_job:812");
  EXPECT_EQ(posSyncActionDedupeKey("print_job.complete", "print-complete-812-dispatch-3"),
            "sync_action:print_job.complete:print-complete-812-dispatch-3");
  EXPECT_EQ(posRealtimeAckDedupeKey(5501), "realtime_ack:5501");
}

TEST(PosLocalQueueModel, StoredTextsAndFallbacks) {
  const struct {
    const char* text;
    POSLocalQueueType type;
  } types[] = {{"print_job", POSLocalQueueType::printJob},
               {"realtime_ack", POSLocalQueueType::realtimeAck},
               {"sync_action", POSLocalQueueType::syncAction},
               {"PRINT_JOB", POSLocalQueueType::syncAction},
               {"", POSLocalQueueType::syncAction},
               {"fiscal_issuer_transition_control_v1", POSLocalQueueType::syncAction}};
  // Matching is case-sensitive and reports no error: PRINT_JOB and the unlisted fiscal name both
  // come back as syncAction.
  for (const auto& c : types) EXPECT_EQ(posLocalQueueTypeFromValue(c.text), c.type) << c.text;
  EXPECT_EQ(posLocalQueueTypeValue(POSLocalQueueType::realtimeAck), "realtime_ack");
  EXPECT_EQ(posLocalQueueTypeText(POSLocalQueueType::printJob), "POSLocalQueueType.printJob");
  EXPECT_EQ(posLocalQueueStatusFromValue("uncertain"), POSLocalQueueStatus::uncertain);
  // An unknown status also falls back, here to pending.
  EXPECT_EQ(posLocalQueueStatusFromValue("done"), POSLocalQueueStatus::pending);
  EXPECT_EQ(posLocalQueueStatusText(POSLocalQueueStatus::uncertain),
            "POSLocalQueueStatus.uncertain");
}

TEST(PosLocalQueueModel, ControlKindsAndPriorities) {
  EXPECT_EQ(posPersistentQueueControlTypes().size(), 8);
  EXPECT_EQ(posQueueControlTypes().size(), 9);
  EXPECT_TRUE(posIsPersistentQueueControl("shift_command_outcome_v1"));
  EXPECT_TRUE(posIsPersistentQueueControl("cash_drawer_open_command_v1"));
  EXPECT_TRUE(posIsPersistentQueueControl("original_cloud_handover_control_v1"));
  EXPECT_FALSE(posIsPersistentQueueControl("prepaid-consumption-adjustment.v1"));
  EXPECT_FALSE(posIsPersistentQueueControl("sync_action"));
  // A type in both lists would count as control and as work, so the two must stay disjoint.
  for (const QString& control : posQueueControlTypes())
    EXPECT_FALSE(posQueueWorkTypes().contains(control));
  EXPECT_EQ(posSyncActionPriority("print_job.defer"), 95);
  EXPECT_EQ(posSyncActionPriority("fiscal.cash.refund"), 15);
  EXPECT_EQ(posSyncActionPriority("something.new"), 20);
  // The second argument can change the priority of one action type: 30 for shift.open, 10 for
  // shift.close.
  EXPECT_EQ(posSyncActionPriority("fiscal.shift.sync", "shift.open"), 30);
  EXPECT_EQ(posSyncActionPriority("fiscal.shift.sync", "shift.close"), 10);
  EXPECT_EQ(posSyncActionEntityType("fiscal.order.mutation"), "local_order_mutation");
}

}  // namespace
}  // namespace pos
