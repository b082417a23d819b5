/*
 * Runs a table of answers through the refusal tables of twelve command families and compares the
 * verdicts, one letter for each family, with an expected string. An answer is a status and an
 * error code, and the order of kRefusalFamilies is what ties a letter's position to its family. A
 * second test checks that the code of a key still in progress ends no family's command, whatever
 * the status tried.
 */
#include "apps/pos/shared/idempotency/pos_refusal_verdict.h"

#include <gtest/gtest.h>

#include <string>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_refusals.h"
#include "apps/pos/features/cashier/domain/cashier_refusals.h"
#include "apps/pos/features/checkout/domain/checkout_refusals.h"
#include "apps/pos/features/manual_transfer/domain/manual_transfer_refusals.h"
#include "apps/pos/features/refunds/domain/refund_refusals.h"
#include "apps/pos/features/shifts/domain/shift_refusals.h"
#include "apps/pos/shared/local_queue/application/pos_queue_error_text.h"

namespace pos {
namespace {

struct RefusalFamily {
  const char* name;
  const PosRefusalTable* table;
};

// The columns of the verdicts below, in this order.
const RefusalFamily kRefusalFamilies[] = {
    {"queue", &kPosQueueRefusals},
    {"checkout", &kCheckoutRefusals},
    {"submission", &kCashierSubmissionRefusals},
    {"loaded benefit", &kCashierLoadedBenefitRefusals},
    {"item adjustment", &kCashierItemAdjustmentRefusals},
    {"shift", &kShiftRefusals},
    {"cash drawer", &kCashDrawerRefusals},
    {"refund", &kRefundRefusals},
    {"historical refund", &kHistoricalRefundRefusals},
    {"bill adjustment", &kBillAdjustmentRefusals},
    {"bill merge", &kBillMergeRefusals},
    {"manual transfer", &kManualTransferRefusals},
};

// One answer and each family's verdict on it: 'R' refused for good, '.' open, 'e' open but
// refused on every resend.
struct RefusalCase {
  // The position is the family. In "ReRRRRRR.RRR" for 409 PAYMENT_COLLECTION_CONTEXT_CHANGED the
  // second letter is checkout's, open but refused on every resend, and the dot in ninth place is
  // the historical refund's.
  const char* verdicts;
  int status;
  // May be empty: a 409 without a code has its own row, whose verdicts differ from those of
  // UNKNOWN_ERROR in the cash drawer's column.
  const char* code;
};

// Columns: queue, checkout, submission, loaded benefit, item adjustment, shift, cash drawer,
// refund, historical refund, bill adjustment, bill merge, manual transfer.
const RefusalCase kRefusalCases[] = {
    {"............", 0, "NETWORK_ERROR"},
    {"....R.......", 200, "INVALID_LOGOUT_RECEIPT"},
    {"....R.......", 304, "UNKNOWN_ERROR"},
    {"RRRRRRRRRRRR", 400, "VALIDATION_ERROR"},
    {"RRRRRRRRRRR.", 400, "UNKNOWN_ERROR"},
    {"RRRRRRRRR.RR", 400, "APPROVAL_TOKEN_REQUIRED"},
    {"RRRRRRRRRRRR", 400, "PAYMENT_COLLECTION_CONTEXT_CHANGED"},
    {".e..........", 400, "IDEMPOTENCY_KEY_REUSED"},
    {"....R.......", 401, "UNAUTHORIZED"},
    {"RRRRRRRRRRRR", 403, "FORBIDDEN"},
    {"RRRRRRRRRRRR", 403, "UNKNOWN_ERROR"},
    {"RRRRRRRRRRRR", 404, "NOT_FOUND"},
    {"............", 408, "UNKNOWN_ERROR"},
    {"...RR.......", 409, ""},
    {"...RR.R.....", 409, "UNKNOWN_ERROR"},
    {"RR.RRR.R.RRR", 409, "CONFLICT"},
    {"RRRRRRRR.RRR", 409, "ORDER_CLOSED"},
    {"............", 409, "IDEMPOTENCY_KEY_IN_PROGRESS"},
    {"ReRRRRRR.RRR", 409, "PAYMENT_COLLECTION_CONTEXT_CHANGED"},
    {"RRRRRRRR.RRR", 409, "BILL_NOT_PAYABLE"},
    {"RRRRR..RRRRR", 410, "GONE"},
    {"RRRRR..RRRR.", 410, "UNKNOWN_ERROR"},
    {"RRRRRRRRRRRR", 422, "VALIDATION_ERROR"},
    {".e..........", 422, "IDEMPOTENCY_KEY_REUSED"},
    {"....R..RRRRR", 429, "RATE_LIMITED"},
    {"....R..RRRR.", 429, "UNKNOWN_ERROR"},
    {"............", 500, "INTERNAL_ERROR"},
    {"..........R.", 503, "BILL_NOT_PAYABLE"},
};

char refusalLetter(PosRefusalVerdict verdict) {
  switch (verdict) {
    case PosRefusalVerdict::open:
      return '.';
    case PosRefusalVerdict::refusedForGood:
      return 'R';
    case PosRefusalVerdict::refusedOnEveryResend:
      return 'e';
  }
  // Reached only by a value outside the three cases; no expected string holds a '?', so such a
  // verdict fails the comparison.
  return '?';
}

TEST(PosRefusalVerdict, EachFamilyJudgesEachAnswerByItsTable) {
  constexpr size_t families = std::size(kRefusalFamilies);
  for (const RefusalCase& answer : kRefusalCases) {
    const QString code = QString::fromLatin1(answer.code);
    std::string verdicts;
    for (const RefusalFamily& family : kRefusalFamilies)
      verdicts += refusalLetter(posRefusalVerdict(answer.status, code, *family.table));
    // A row with a letter too few or too many stops the test here, before it could be read as a
    // wrong verdict. A new family therefore needs a letter in each row.
    ASSERT_EQ(std::char_traits<char>::length(answer.verdicts), families);
    EXPECT_EQ(verdicts, answer.verdicts) << answer.status << ' ' << answer.code;
  }
}

// Every family: any "IDEMPOTENCY_" code leaves the outcome open, even at a status the family
// otherwise refuses for good whatever the code.
TEST(PosRefusalVerdict, AnIdempotencyCodeNeverEndsACommand) {
  // 400 shows the point: with UNKNOWN_ERROR eleven of the twelve families refuse it for good, yet
  // with this code none may.
  for (const RefusalFamily& family : kRefusalFamilies)
    for (const int status : {400, 403, 404, 409, 422, 429})
      EXPECT_FALSE(
          posRefusedForGood(status, QStringLiteral("IDEMPOTENCY_KEY_IN_PROGRESS"), *family.table))
          << family.name << ' ' << status;
}

}  // namespace
}  // namespace pos
