/*
 * Checks how ManualTransferRequest is read from JSON and which actions and label it derives from
 * its fields. Reading is lenient: a field of the wrong type falls back to a default or is turned
 * into text, and the rest of the request is still read. No service or controller is involved, so
 * each case is a plain value compared with what is expected.
 */
#include <gtest/gtest.h>

#include <QTimeZone>
#include <nlohmann/json.hpp>

#include "apps/pos/features/manual_transfer/domain/manual_transfer_request.h"
#include "apps/pos/shared/format/pos_json.h"

namespace pos {
namespace {

ManualTransferRequest parse(const char* json) {
  return ManualTransferRequest::fromJson(posParseJson(QByteArray(json)).value());
}

TEST(ManualTransferRequest, ReadsNumbersTextsAndInstantsAsTheServiceWritesThem) {
  // The amount loses its fraction and is not rounded, so 1250.9 becomes 1250. Texts are trimmed,
  // null becomes an empty text, and the number 12 is accepted as the text "12".
  const auto r = parse(R"({"id":31,"amount_minor":1250.9,"recorded_payment_id":"7",
    "order_no":"  A-1 ","currency":null,"bank_name":12,"submitted_at":"2024-05-01T09:30:00+01:00",
    "expires_at":"soon","proofs":[{"id":3},5,{"id":"4"}]})");
  EXPECT_EQ(r.id, 31);
  EXPECT_EQ(r.amountMinor, 1250);
  EXPECT_EQ(r.recordedPaymentId, 0);  // a number written as text is not read
  EXPECT_EQ(r.orderNo, "A-1");
  EXPECT_EQ(r.currency, "");
  EXPECT_EQ(r.bankName, "12");
  ASSERT_TRUE(r.submittedAt);
  // 09:30 at an offset of +01:00 is 08:30 in UTC; instants are kept in UTC, and text such as
  // "soon" gives no instant.
  EXPECT_EQ(*r.submittedAt, QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC));
  EXPECT_EQ(r.submittedAt->timeSpec(), Qt::UTC);
  EXPECT_FALSE(r.expiresAt);
  // The bare 5 is skipped because it is not an object, while the proof whose id is text stays in
  // the list with id 0.
  ASSERT_EQ(r.proofs.size(), 2);
  EXPECT_EQ(r.proofs[0].id, 3);
  EXPECT_EQ(r.proofs[1].id, 0);
  EXPECT_EQ(parse("[1,2]"), ManualTransferRequest{});
  // Without an offset the time is taken as local time. The expected value is converted in the same
  // way, so the test holds in any time zone.
  const auto local = parse(R"({"submitted_at":"2024-05-01T09:30:00"})");
  ASSERT_TRUE(local.submittedAt);
  EXPECT_EQ(*local.submittedAt, QDateTime(QDate(2024, 5, 1), QTime(9, 30)).toUTC());
}

TEST(ManualTransferRequest, OffersOnlyWhatTheStatusAndThePaymentAllow) {
  struct Case {
    const char* status;
    const char* paid;
    qint64 recorded;
    bool review, resolve, alreadyPaid, confirm;
  };
  // Paid, refunded and partially refunded orders all count as already paid. Such an order can be
  // confirmed only with a recorded payment to link: "reviewing" and "refunded" fail with id 0 and
  // pass with id 7. A status that can't be resolved rules out confirming even with id 7, as the
  // "confirmed" case shows.
  const Case cases[] = {
      {"proof_submitted", "unpaid", 0, true, true, false, true},
      {"reviewing", "refunded", 0, false, true, true, false},
      {"reviewing", "refunded", 7, false, true, true, true},
      {"reviewing", "partially_refunded", 0, false, true, true, false},
      {"proof_submitted", "paid", 0, true, true, true, false},
      {"confirmed", "paid", 7, false, false, true, false},
      {"awaiting_transfer", "", 0, false, false, false, false},
      {"rejected", "", 0, false, false, false, false},
  };
  for (const Case& c : cases) {
    ManualTransferRequest r;
    r.status = QString::fromLatin1(c.status);
    r.orderPaymentStatus = QString::fromLatin1(c.paid);
    r.recordedPaymentId = c.recorded;
    const std::string name = std::string(c.status) + "/" + c.paid;
    EXPECT_EQ(r.canReview(), c.review) << name;
    EXPECT_EQ(r.canResolve(), c.resolve) << name;
    EXPECT_EQ(r.orderAlreadyPaid(), c.alreadyPaid) << name;
    EXPECT_EQ(r.canConfirm(), c.confirm) << name;
  }
}

TEST(ManualTransferRequest, LabelsByDisplayNumberThenTableThenOrderNumber) {
  EXPECT_EQ(parse(R"({"display_number":"88","table_name":"T1","order_no":"A"})").displayLabel(),
            "88");
  // A display number of one blank counts as missing, so the label falls through to the table name.
  EXPECT_EQ(parse(R"({"display_number":" ","table_name":"T1","order_no":"A"})").displayLabel(),
            "T1");
  EXPECT_EQ(parse(R"({"order_no":"A"})").displayLabel(), "A");
  EXPECT_EQ(parse("{}").displayLabel(), "");
  // An empty status has no key of its own and maps to the one ending in "status_active".
  EXPECT_EQ(manualTransferStatusKey(""), "manual_transfer.status_active");
  EXPECT_EQ(manualTransferStatusKey("reviewing"), "manual_transfer.status_reviewing");
}

}  // namespace
}  // namespace pos
