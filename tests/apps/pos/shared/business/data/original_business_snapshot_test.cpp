// The original workspace's read model over a real file: pages of 50 orders pinned to the journal
// head under a cursor, the counts, the employee's shift view, and the refunds an advance's view
// shows. Each order on a page is verified for real; the readers of the journals not built here
// answer that no order has a final application.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include "apps/pos/shared/business/data/adjustment/original_prepaid_adjustment_content_reader.h"
#include "apps/pos/shared/business/data/local_business_repository.h"
#include "apps/pos/shared/business/data/original_business_locator.h"
#include "apps/pos/shared/business/data/prepayment/original_cash_prepayment_refunds.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "tests/apps/pos/shared/business/data/applied_adjustment_fixture.h"
#include "tests/apps/pos/shared/business/data/retained_adjustment_intent_fixture.h"
#include "tests/support/business_journal_fixture.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

struct ReadWorld {
  // The fixture comes first because the scope, the journal and the database used by the other
  // members all belong to it.
  BusinessJournalFixture f;
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();

  ReadWorld() {
    // Set once on the shared readers, which are then handed to each repository that frame()
    // builds.
    readers->finalApplicationForOrder = [](const QString&) {
      return std::optional<POSBusinessOperation>();
    };
  }

  // Journalled orders numbered `from`..`to`, each created after the one before.
  void journalOrders(int from, int to) {
    // The order of the loop fixes the paging order: a higher number gets a higher journal sequence
    // and so comes earlier on a page.
    for (int n = from; n <= to; ++n) f.createOrder(JournalOrderShape::numbered(number(n)));
  }

  // An order row without an "order.create" row, as a legacy writer left it.
  void legacyOrder(const QString& orderNo, const QString& status = QStringLiteral("open"),
                   const QString& staffNo = QString::fromLatin1(kJournalStaff)) {
    // Only the order row is written: no journal operation and no bill. Such an order can be
    // selected and counted, but a page that has to verify it is refused. Version, amounts and
    // creation time are the same for each of them, so none of these can decide the order of a
    // page.
    f.world().sql(QStringLiteral("INSERT INTO pos_business_orders (scope_key, order_no, staff_no, "
                                 "status, version, order_type, rule_snapshot_reference, "
                                 "fiscal_draft_json, currency, total_minor, tax_minor, "
                                 "created_at_millis) VALUES (?, ?, ?, ?, 1, 'takeaway', 'rules', "
                                 "'{}', 'EUR', 1250, 114, 1)"),
                  {f.scope().scopeKey(), orderNo, staffNo, status});
  }
  // A new repository for each read, over the same database and readers. Successive pages are
  // therefore tied together by the cursor the test passes, not by state in a repository object.
  LocalBusinessRepository frame() { return f.business(readers); }
  OriginalBusinessSnapshot read(const OriginalBusinessPageRequest& page = {}) {
    LocalBusinessRepository business = frame();
    return awaitTask(business.businessRead().readOriginalBusinessSnapshot(f.scope(), true, page));
  }
  QString outcome(const OriginalBusinessPageRequest& page) {
    return repositoryOutcome([&] { read(page); });
  }
  // Repeats the cursor's filters in the request. The two must agree: a request whose filters
  // differ from its cursor's is refused as belonging to another read scope.
  static OriginalBusinessPageRequest after(const OriginalBusinessPageCursor& cursor) {
    OriginalBusinessPageRequest request;
    request.hidePaid = cursor.hidePaid;
    request.pendingDeliveryOnly = cursor.pendingDeliveryOnly;
    request.cursor = cursor;
    return request;
  }
  static QStringList orderNumbers(const OriginalBusinessSnapshot& snapshot) {
    QStringList numbers;
    for (const OriginalBusinessOrderView& view : snapshot.views()) numbers << view.orderNo();
    return numbers;
  }
  // The selection alone: legacy rows have no source to verify a view from.
  QStringList selected(const OriginalBusinessPageCursor& cursor) {
    // Goes straight to the selection and skips the verification of views. The result may hold 51
    // numbers, since the selection fetches one row beyond the page to learn whether another page
    // follows.
    LocalBusinessRepository business = frame();
    QStringList numbers;
    for (const OriginalBusinessPagedOrder& row :
         awaitTask(business.businessRead().selectOriginalOrderPage(
             f.scope(), QString::fromLatin1(kJournalStaff), cursor)))
      numbers << row.order.orderNo;
    return numbers;
  }
  // Pads to three digits, so 7 becomes "O-007" and text order equals number order. That holds up
  // to 999: "O-1000" would sort before "O-101".
  static std::string number(int n) {
    return QStringLiteral("O-%1").arg(n, 3, 10, QLatin1Char('0')).toStdString();
  }
};

QString numbered(int n) { return QString::fromStdString(ReadWorld::number(n)); }

TEST(OriginalBusinessReadModel, AnEmptyJournalHasAnEmptyFirstPage) {
  ReadWorld w;
  const OriginalBusinessSnapshot snapshot = w.read();
  const OriginalBusinessPageCursor& cursor = snapshot.page().cursor;
  // With nothing journalled the head is described by sequence 0, no key and an empty fingerprint,
  // and the cursor is still complete enough to name its scope, employee and page size.
  EXPECT_EQ(cursor.headSequence, 0);
  EXPECT_FALSE(cursor.headOperationKey.has_value());
  EXPECT_TRUE(cursor.headFingerprint.isEmpty());
  EXPECT_EQ(cursor.scopeFingerprint, w.f.scope().scopeKey());
  EXPECT_EQ(cursor.staffNo, QString::fromLatin1(kJournalStaff));
  EXPECT_EQ(cursor.kind, QStringLiteral("orders"));
  EXPECT_EQ(cursor.pageSize, 50);
  EXPECT_TRUE(snapshot.views().isEmpty());
  EXPECT_FALSE(snapshot.page().nextCursor.has_value());
  EXPECT_EQ(snapshot.page().totalCount, 0);
  EXPECT_FALSE(snapshot.shift().has_value());
  EXPECT_EQ(snapshot.pendingCashDeliveries(), 0);
  EXPECT_EQ(snapshot.pendingShiftCashDeliveries(), 0);
}

// The shift's opening takes sequence 1, so order n stands at sequence n + 1: O-001 at 2 and O-051
// at 52, which is the head. The first page holds O-051 down to O-002, and O-001 is left for the
// second.
TEST(OriginalBusinessReadModel, PagesOfFiftyNewestFirst) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.journalOrders(1, 51);

  OriginalBusinessSnapshot first = w.read();
  const OriginalBusinessPageCursor head = first.page().cursor;
  EXPECT_EQ(head.headSequence, 52);
  EXPECT_EQ(head.headOperationKey, w.f.row(QStringLiteral("op-create-O-051")).operationKey);
  EXPECT_EQ(head.headFingerprint.size(), 64);
  ASSERT_EQ(first.views().size(), 50);
  EXPECT_EQ(ReadWorld::orderNumbers(first).mid(0, 2), (QStringList{numbered(51), numbered(50)}));
  EXPECT_EQ(first.views().back().orderNo(), numbered(2));
  ASSERT_TRUE(first.page().nextCursor.has_value());
  EXPECT_EQ(first.page().nextCursor->afterOrderNo, numbered(2));
  // The position is that of the last order shown, O-002 at sequence 3, not that of the first order
  // still to come. The next page takes what lies after it.
  EXPECT_EQ(first.page().nextCursor->afterSourceSequence, 3);
  EXPECT_EQ(first.page().totalCount, 51);
  ASSERT_TRUE(first.shift().has_value());
  EXPECT_EQ(first.shift()->shiftNo, QString::fromLatin1(kJournalShift));
  EXPECT_TRUE(first.shiftSyncPending());

  // Feeding the returned cursor back gives the remaining order. The second page reports that same
  // cursor as its own, so a page can be read again from what it says about itself.
  const OriginalBusinessSnapshot second = w.read(ReadWorld::after(*first.page().nextCursor));
  EXPECT_EQ(ReadWorld::orderNumbers(second), QStringList{numbered(1)});
  EXPECT_FALSE(second.page().nextCursor.has_value());
  EXPECT_EQ(second.page().cursor, *first.page().nextCursor);

  // Exactly fifty orders make one page.
  w.f.world().sql(QStringLiteral("DELETE FROM pos_business_orders WHERE order_no = ?"),
                  {numbered(1)});
  // Removing the row of O-001 leaves 50 orders while the journal still has its creation. A full
  // page alone must not promise another: the next cursor depends on a 51st row being there.
  const OriginalBusinessSnapshot whole = w.read();
  EXPECT_EQ(whole.views().size(), 50);
  EXPECT_FALSE(whole.page().nextCursor.has_value());
}

TEST(OriginalBusinessReadModel, OrdersWithoutACreationFollowByOrderNumber) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.f.createOrder(JournalOrderShape::numbered("O-A"));
  w.f.createOrder(JournalOrderShape::numbered("O-B"));
  // With O-A and O-B that makes 51 orders, one more than a page. The 49 rows without a creation
  // come after the two journalled ones, in ascending order of their numbers.
  for (int n = 1; n <= 49; ++n) w.legacyOrder(numbered(n));
  // The repository is a temporary that lives to the end of the full expression, so the task has to
  // be awaited inside it and must not be stored for later.
  const OriginalBusinessPageCursor head = awaitTask(w.frame().businessRead().originalPageCursor(
      w.f.scope(), QString::fromLatin1(kJournalStaff), OriginalBusinessPageRequest{}));
  const QStringList first = w.selected(head);
  ASSERT_EQ(first.size(), 51);  // the page and one more
  EXPECT_EQ(first.mid(0, 3), (QStringList{"O-B", "O-A", numbered(1)}));
  // Index 0 is O-B, 1 is O-A and 2 is O-001, so index 49, the last row of the page, is O-048. The
  // extra row at index 50 is O-049.
  EXPECT_EQ(first.at(49), numbered(48));
  // Paging between two orders of the same source sequence continues after the order number.
  const OriginalBusinessPageCursor next =
      OriginalBusinessRead::nextOriginalPageCursor(head, 0, numbered(48));
  // Orders without a creation all share source sequence 0, so the sequence alone could not tell
  // where the page ended. With the order number as second part of the position exactly O-049 is
  // left, neither repeated nor lost.
  EXPECT_EQ(w.selected(next), QStringList{numbered(49)});
  // A page holding a legacy order fails: it has no source to verify.
  EXPECT_EQ(w.outcome({}), QStringLiteral("PosStateError: Original order source is ambiguous"));
}

TEST(OriginalBusinessReadModel, CountsIgnoreFiltersAndPages) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.journalOrders(1, 55);
  // 101 to 217 are 117 paid orders, which with the 55 journalled ones make 172. O-X belongs to
  // another employee and must not appear in the count.
  for (int n = 101; n <= 217; ++n) w.legacyOrder(numbered(n), QStringLiteral("paid"));
  w.legacyOrder(QStringLiteral("O-X"), QStringLiteral("open"), QStringLiteral("S002"));

  OriginalBusinessPageRequest hidden;
  hidden.hidePaid = true;
  OriginalBusinessPageRequest pending;
  pending.pendingDeliveryOnly = true;
  // Both filters keep the legacy rows off the page, which is needed here because a page that holds
  // one is refused. The counts must nevertheless include those rows.
  for (const OriginalBusinessPageRequest& request : {hidden, pending}) {
    OriginalBusinessSnapshot page = w.read(request);
    int pages = 1;
    // Follows the cursors until a page has no next one. The counts are checked on each page, so a
    // count taken from the filtered or remaining rows would show as a smaller number on the
    // second.
    while (true) {
      EXPECT_EQ(page.page().totalCount, 172);
      EXPECT_EQ(page.page().unpaidCount, 55);
      EXPECT_EQ(page.page().reviewCount, 0);
      if (!page.page().nextCursor) break;
      page = w.read(ReadWorld::after(*page.page().nextCursor));
      ++pages;
    }
    // Hiding paid orders leaves 55, which is a page of 50 and one of 5. No order waits for a
    // delivery, so the other filter gives a single page.
    EXPECT_EQ(pages, request.hidePaid ? 2 : 1);
  }
  EXPECT_EQ(ReadWorld::orderNumbers(w.read(hidden)).mid(0, 2),
            (QStringList{numbered(55), numbered(54)}));
}

TEST(OriginalBusinessReadModel, ACursorBelongsToOneReadAndOneJournalHead) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.journalOrders(1, 51);
  // Dereferencing is sound because 51 orders leave one for a second page. The variants below start
  // as copies of this cursor, so each differs from a valid one in a single respect.
  const OriginalBusinessPageCursor next = *w.read().page().nextCursor;

  OriginalBusinessPageRequest both;
  both.hidePaid = true;
  both.pendingDeliveryOnly = true;
  OriginalBusinessPageRequest switched = ReadWorld::after(next);
  switched.hidePaid = true;
  OriginalBusinessPageCursor otherStaff = next;
  otherStaff.staffNo = QStringLiteral("S002");
  OriginalBusinessPageCursor otherScope = next;
  otherScope.scopeFingerprint = QString(64, QLatin1Char('a'));
  // A position has two parts, sequence and order number, and one without the other is treated like
  // a foreign cursor.
  OriginalBusinessPageCursor halfPosition = next;
  halfPosition.afterSourceSequence.reset();
  // The blank makes this no valid reference, which is reported as such and not as a position past
  // which nothing is found.
  OriginalBusinessPageCursor badPosition = next;
  badPosition.afterOrderNo = QStringLiteral("O 1");
  OriginalBusinessPageCursor otherHead = next;
  otherHead.headFingerprint = QString(64, QLatin1Char('b'));

  const QString foreign =
      QStringLiteral("PosStateError: Original history cursor belongs to another read scope");
  // Three kinds of refusal are kept apart. A request that contradicts itself is a format error, a
  // cursor that does not fit the request, scope or employee is foreign, and a cursor that fits but
  // names another journal head means the page has changed. The last has its own exception type, so
  // a caller can tell it from the others and start again from the first page.
  const std::vector<std::pair<OriginalBusinessPageRequest, QString>> cases{
      {both, QStringLiteral("PosFormatError: Invalid original history page request")},
      {switched, foreign},
      {ReadWorld::after(otherStaff), foreign},
      {ReadWorld::after(otherScope), foreign},
      {ReadWorld::after(halfPosition), foreign},
      {ReadWorld::after(badPosition),
       QStringLiteral("PosStateError: Invalid local fiscal reference")},
      {ReadWorld::after(otherHead),
       QStringLiteral("OriginalBusinessPageChanged: Original history page changed")},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(w.outcome(request), expected);

  // Any append after the cursor makes it stale.
  w.f.createOrder(JournalOrderShape::numbered("O-NEW"));
  EXPECT_EQ(w.outcome(ReadWorld::after(next)),
            QStringLiteral("OriginalBusinessPageChanged: Original history page changed"));
}

// Two separate guards on the head. The installation's last sequence must equal the journal's, and
// the head row must still read as it was written.
TEST(OriginalBusinessReadModel, TheJournalHeadMustMatchItsInstallationAndStayAsWritten) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.f.world().sql(
      QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 2"));
  EXPECT_EQ(w.outcome({}),
            QStringLiteral("PosStateError: Original history journal head requires recovery"));
  // Back at the true value the same read succeeds, so the first refusal was due to the sequence
  // alone.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_fiscal_installations SET last_business_operation_sequence = 1"));
  EXPECT_EQ(w.outcome({}), QStringLiteral("ok"));
  // The body now says op-open-S-9 while the row's key column still says op-open-S-1. The sequence
  // is unchanged, so the comparison with the installation passes and the change has to be noticed
  // in the row itself.
  w.f.rewritePayload(QStringLiteral("op-open-S-1"),
                     QStringLiteral("\"operation_key\":\"op-open-S-1\""),
                     QStringLiteral("\"operation_key\":\"op-open-S-9\""));
  EXPECT_EQ(w.outcome({}),
            QStringLiteral("PosStateError: Original history journal head was changed"));
}

TEST(OriginalBusinessReadModel, AnotherEmployeesOpenShiftShowsTheEmployeesLatestShift) {
  ReadWorld w;
  w.f.openShiftOperation("S-1");
  w.f.closeShiftOperation("S-1");
  // The open shift belongs to S002. The employee under test has no open shift, so the view falls
  // back to that employee's closed S-1 and does not show the colleague's.
  w.f.openShift("S-2", QStringLiteral("S002"));
  const OriginalBusinessSnapshot snapshot = w.read();
  ASSERT_TRUE(snapshot.shift().has_value());
  EXPECT_EQ(snapshot.shift()->shiftNo, QStringLiteral("S-1"));
  EXPECT_EQ(snapshot.shift()->status, QStringLiteral("closed"));
  EXPECT_TRUE(snapshot.shiftSyncPending());

  // Two open shifts are ambiguous.
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_shifts SET status = 'open' WHERE shift_no = 'S-1'"));
  // The two open shifts belong to different employees and still make the read fail, so the check
  // for a single open shift covers the scope, not one employee.
  EXPECT_EQ(w.outcome({}), QStringLiteral("PosStateError: Original active shift is ambiguous"));
}

TEST(OriginalBusinessReadModel, AnOrderNeedingReviewIsCountedAndFailsItsPage) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.journalOrders(1, 2);
  w.f.world().sql(
      QStringLiteral("UPDATE pos_business_orders SET status = 'disputed' WHERE order_no = ?"),
      {numbered(1)});
  OriginalBusinessPageRequest hidden;
  hidden.pendingDeliveryOnly = true;
  // The filter leaves nothing on the page, so no order has to be verified and the read succeeds.
  // That is how the order with the unfamiliar status can be seen in reviewCount. The other order
  // is the one unpaid.
  const OriginalBusinessSnapshot pending = w.read(hidden);
  EXPECT_TRUE(pending.views().isEmpty());
  EXPECT_EQ(pending.page().reviewCount, 1);
  EXPECT_EQ(pending.page().unpaidCount, 1);
  // Without the filter the disputed order is on the page. One order that cannot be verified
  // refuses the whole page, and the intact one beside it is not shown either.
  EXPECT_EQ(w.outcome({}),
            QStringLiteral("PosStateError: Original bill and order facts require recovery"));
}

// The product's readers look for every order's final application in the journal itself.
TEST(OriginalBusinessReadModel, TheProductsReadersReadTheSnapshotAsTheScriptedOnesDo) {
  ReadWorld w;
  w.f.openShiftOperation();
  w.journalOrders(1, 2);
  // Same file, same rows, other readers: the result is compared with the scripted one below. The
  // size of 2 is checked on its own, since two empty lists would be equal too.
  LocalBusinessRepository product = w.f.business(productOriginalBusinessReaders());
  const OriginalBusinessSnapshot read =
      awaitTask(product.businessRead().readOriginalBusinessSnapshot(w.f.scope(), true));
  const OriginalBusinessSnapshot scripted = w.read();
  EXPECT_EQ(ReadWorld::orderNumbers(read), ReadWorld::orderNumbers(scripted));
  EXPECT_EQ(ReadWorld::orderNumbers(read).size(), 2);
  EXPECT_EQ(read.page().unpaidCount, scripted.page().unpaidCount);
}

// ---- Views of advances and adjusted orders ----

constexpr const char* kAdvancePayment = "01JAQZ0000000000000000PAY1";

// Passed as the facts hook of a refund, so that the refund is journalled as one made for a
// consumption adjustment rather than an ordinary one.
void markAdjustmentRefund(Json& facts) { facts["refund_kind"] = "advance_consumption_adjustment"; }

// One advance on the journal's order, refunds of it and, for the adjusted view, the reduction
// of a prepaid consumption adjustment whose retained intent the adjustments' reader hands back.
struct AdvanceViewWorld {
  // The grant gets the issuer address that the advance fixtures use, and gets it here because the
  // fixture takes the change at construction.
  BusinessJournalFixture f{
      [](FiscalTestGrant& grant) { grant.issuerAddressSnapshot = advanceIssuerAddress(); }};
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();
  MutationOrder order;
  // Refund rows by operation key, as copies. A later change of the table does not reach them until
  // adopt() is called again.
  std::map<QString, POSBusinessRefund> adjusted;

  explicit AdvanceViewWorld(qint64 advanceMinor = 1000) {
    f.openShift();
    order = f.createOrder();
    JournalAdvance advance;
    advance.amountMinor = advanceMinor;
    // The order is created before the advance because the advance is collected on it. The amount,
    // 1000 by default, is the ceiling that the refunds in these tests are measured against.
    f.collectCashPrepayment(order, advance);
    // The adjustments' reader proves its own refunds: here the row as the test last stored it
    // (read outside the repository's transaction).
    readers->adjustmentRefund = [this](const POSBusinessOperation& row) {
      // at() throws for a key that was not adopted, so a test that forgets adopt() fails instead
      // of going on with an empty row. The function holds a pointer to this world, which therefore
      // must not be copied or moved.
      return adjusted.at(row.operationKey);
    };
  }
  // The refund row of the key as stored now, for the adjustments' reader.
  void adopt(const QString& key) {
    // Replaces the copy kept under this key. front() needs the refund row to exist, so the refund
    // must be written before it is adopted.
    adjusted.insert_or_assign(
        key, f.rowsOf<POSBusinessRefund>(QStringLiteral("WHERE operation_key = ?"), {key}).front());
  }
  LocalBusinessRepository frame() { return f.business(readers); }
  OriginalCashPrepaymentRefundSource source() {
    LocalBusinessRepository business = frame();
    return awaitTask(business.cashPrepaymentRefunds().cashPrepaymentRefundSource(
        f.scope(), QString::fromLatin1(kAdvancePayment)));
  }
  std::vector<POSBusinessRefund> viewRefunds() {
    // The source is read first and passed on, as the view does not look the advance up itself. It
    // uses its own repository, so the two reads share nothing but the file.
    const OriginalCashPrepaymentRefundSource advance = source();
    LocalBusinessRepository business = frame();
    return awaitTask(business.businessRead().cashPrepaymentRefundsForView(f.scope(), advance));
  }
  // Number, operation key and correction key are all derived from n, so refunds with different n
  // do not collide on one advance. n should be a single digit, which keeps the correction key at
  // the same length.
  static JournalAdvanceRefund refundNumbered(int n, qint64 mealMinor = 300) {
    JournalAdvanceRefund refund;
    refund.refundNo = "R-" + std::to_string(n);
    refund.key = "op-advance-refund-" + std::to_string(n);
    refund.correctionKey = "01JAQZ0000000000000000CRN" + std::to_string(n);
    refund.mealMinor = mealMinor;
    return refund;
  }
};

// The view of an advance takes one of two forms: its ordinary refunds in the order they were made,
// or a single refund from an adjustment. A mixture is refused.
TEST(OriginalAdvanceRefundView, AnAdvanceShowsItsRefundsOrItsOneExactLineRefund) {
  {
    // The refunds of 300 and 200 stay within the advance of 1000. The expected rows are those the
    // writing calls returned, so the view must give back the stored rows unchanged.
    AdvanceViewWorld w;
    EXPECT_TRUE(w.viewRefunds().empty());
    const POSBusinessRefund first = w.f.refundCashPrepayment(kAdvancePayment);
    const POSBusinessRefund second =
        w.f.refundCashPrepayment(kAdvancePayment, AdvanceViewWorld::refundNumbered(2, 200));
    EXPECT_EQ(w.viewRefunds(), (std::vector<POSBusinessRefund>{first, second}));
  }
  {
    // An ordinary refund beside an adjustment refund.
    AdvanceViewWorld w;
    w.f.refundCashPrepayment(kAdvancePayment);
    JournalAdvanceRefund adjusted = AdvanceViewWorld::refundNumbered(2);
    adjusted.facts = markAdjustmentRefund;
    w.f.refundCashPrepayment(kAdvancePayment, adjusted);
    // The adjustment's refund is deliberately not adopted. If the view asked the adjustments'
    // reader for it, at() would raise another error, so this text shows that the mixture is
    // refused before that.
    EXPECT_EQ(repositoryOutcome([&] { w.viewRefunds(); }),
              QStringLiteral("PosStateError: One actual exact-line refund view required"));
  }
  {
    AdvanceViewWorld w;
    JournalAdvanceRefund adjusted = AdvanceViewWorld::refundNumbered(1);
    adjusted.facts = markAdjustmentRefund;
    const POSBusinessRefund refund = w.f.refundCashPrepayment(kAdvancePayment, adjusted);
    w.adopt(QStringLiteral("op-advance-refund-1"));
    EXPECT_EQ(w.viewRefunds(), std::vector<POSBusinessRefund>{refund});

    // Funds the advance never held, or a refund of another source.
    const QString lost =
        QStringLiteral("PosStateError: Actual exact-line refund view lost its original funds");
    // An edit and the statement that undoes it. The amounts stay consistent in themselves, 300 + 5
    // = 305 and 1001 + 0 = 1001, so adding up the row reveals nothing; it has to be compared with
    // the advance, which has no such tip and holds 1000. The last two edits tie the refund to
    // another shift and another payment operation.
    const std::vector<std::pair<QString, QString>> edits{
        {QStringLiteral("tip_amount_minor = 5, amount_minor = 305"),
         QStringLiteral("tip_amount_minor = 0, amount_minor = 300")},
        {QStringLiteral("meal_amount_minor = 1001, amount_minor = 1001"),
         QStringLiteral("meal_amount_minor = 300, amount_minor = 300")},
        {QStringLiteral("original_shift_no = 'S-9'"), QStringLiteral("original_shift_no = 'S-1'")},
        {QStringLiteral("payment_operation_key = 'op-other'"),
         QStringLiteral("payment_operation_key = 'op-advance-1'")},
    };
    // The row is adopted after the edit and again after the undo, because the scripted reader
    // answers from its copy. Without the first adoption the reader would return the unedited row,
    // without the second the next case would start from the previous edit.
    for (const auto& [edit, undo] : edits) {
      w.f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET ") + edit);
      w.adopt(QStringLiteral("op-advance-refund-1"));
      EXPECT_EQ(repositoryOutcome([&] { w.viewRefunds(); }), lost) << edit.toStdString();
      w.f.world().sql(QStringLiteral("UPDATE pos_business_refunds SET ") + undo);
      w.adopt(QStringLiteral("op-advance-refund-1"));
    }
    EXPECT_EQ(w.viewRefunds(), std::vector<POSBusinessRefund>{refund});
  }
}

TEST(OriginalAdvanceRefundView, AnAdvancedOrdersViewShowsTheAdvanceAndItsRefunds) {
  AdvanceViewWorld w;
  // This world does not script the answer in its constructor, and the view of a whole order asks
  // for it, unlike the refund view in the test before.
  w.readers->finalApplicationForOrder = [](const QString&) {
    return std::optional<POSBusinessOperation>();
  };
  // Reads the order row anew on each call, since a refund between two calls may have changed it,
  // and a view is verified from the row passed in.
  const auto orderView = [&w] {
    const POSBusinessOrder row =
        w.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = 'O-1'")).front();
    LocalBusinessRepository business = w.frame();
    return awaitTask(business.businessRead().verifyOriginalOrderView(
        w.f.scope(), QString::fromLatin1(kJournalStaff), row));
  };
  std::optional<OriginalBusinessOrderView> view = orderView();
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->fields().cashPrepayments.size(), 1);
  EXPECT_EQ(view->fields().cashPrepayments.front().amountMinor, 1000);
  EXPECT_EQ(view->fields().cashPrepayments.front().refundedMealMinor, 0);
  EXPECT_TRUE(view->fields().refunds.isEmpty());

  // The same 300 has to appear twice in the view: added up on the advance, and as a refund of its
  // own.
  w.f.refundCashPrepayment(kAdvancePayment);
  view = orderView();
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->fields().cashPrepayments.front().refundedMealMinor, 300);
  ASSERT_EQ(view->fields().refunds.size(), 1);
  EXPECT_EQ(view->fields().refunds.front().mealAmountMinor, 300);
}

// Where the fulfilment events stand in relation to the reduction: absent, a ready event before it,
// one after it, or ready and pickup both after it.
enum class Fulfilled { none, readyBefore, readyAfter, complete };

// An open order whose one advance a version 1 adjustment partly refunded, the intent retained,
// its leg recorded and handed over and the reduction applied as the product writes them; the
// fiscal repository hands the order's content reads to the adjustments' own reader.
struct AdjustedViewWorld {
  // Must stay the first member. The ones below are initialised from it in the order they are
  // declared, so moving one above it would read an object that does not exist yet.
  AppliedAdjustmentWorld a{1, false};
  // A reference into the world above, not a copy. An AdjustedViewWorld must therefore stay where
  // it was built; a copy would still refer to the intent of the original.
  OriginalPrepaidConsumptionAdjustmentIntent& intent = a.t0;
  FiscalOriginalOrderMutationState after = intent.plan().after().state();
  qint64 refundMinor = intent.plan().requiredRefundMinor();
  qint64 afterTotal = after.draft().at("total_minor").get<qint64>();
  std::optional<QString> readyKey;
  std::shared_ptr<LocalPrepaidAdjustmentFinalReader> reader =
      std::make_shared<LocalPrepaidAdjustmentFinalReader>();
  // Held by pointer because it can be built only in the constructor body, after the journal is
  // written. The pointer also keeps its address fixed, which matters since the reader is bound to
  // it.
  std::unique_ptr<SqlLocalFiscalRepository> fiscal;
  // The product's readers but for the final prepayment view a case scripts.
  std::shared_ptr<JournalFixtureReaders> readers = std::make_shared<JournalFixtureReaders>();

  explicit AdjustedViewWorld(Fulfilled fulfilled = Fulfilled::none) {
    BusinessJournalFixture& f = a.f;
    // A ready event that is meant to come first has to be written before apply(), because the
    // journal numbers its rows as they arrive.
    if (fulfilled == Fulfilled::readyBefore) readyKey = f.ready(a.order, "op-ready-1").operationKey;
    a.reduction = a.apply();
    // later() counts from the reduction's time, so these events can be written only after
    // a.reduction has been set. The pickup names the ready event's key and is timed one second
    // after it.
    if (fulfilled == Fulfilled::readyAfter || fulfilled == Fulfilled::complete)
      readyKey = f.ready(a.order, "op-ready-1", later(1000)).operationKey;
    if (fulfilled == Fulfilled::complete)
      f.pickup(a.order, "op-complete-1", "op-ready-1", later(2000));
    // The two need each other: the repository takes the reader when it is built, and the reader
    // needs the repository to read from. So the reader goes in unbound and is bound straight
    // afterwards, before the first read.
    fiscal = f.fiscalWith(reader);
    reader->bind(*fiscal);
  }
  // The event timed `millis` after the reduction, as its body says.
  TestFunction<void(JournalAppend&)> later(qint64 millis) const {
    const qint64 at = a.reduction.occurredAtMillis + millis;
    // Time is kept twice, in the row and in its body, and the two must say the same. The factor of
    // 1000 turns the milliseconds of the row into the finer unit used for the body's UTC text. The
    // time is captured by value because the function runs after this call has ended.
    return [at](JournalAppend& event) {
      event.occurredAtMillis = at;
      event.body = [at](Json& body) {
        body["occurred_at_utc"] = fiscalUtf8(originalMutationUtc(FiscalInstant::utc(at * 1000)));
      };
    };
  }
  // Taken from the bill's paid amount, which here consists of the one advance.
  qint64 advanceMinor() {
    return a.f.rowsOf<POSBusinessBill>(QStringLiteral("WHERE bill_no = ?"), {intent.billNo()})
        .front()
        .paidMinor;
  }
  void setBillVersion(qint64 version) {
    a.f.world().sql(QStringLiteral("UPDATE pos_business_bills SET version = ? WHERE bill_no = ?"),
                    {version, intent.billNo()});
  }
  OriginalBusinessOrderView view() {
    const POSBusinessOrder row =
        a.f.rowsOf<POSBusinessOrder>(QStringLiteral("WHERE order_no = ?"), {intent.orderNo()})
            .front();
    // Rebuilds the content that the order's own reader would hand over. The intent's snapshot
    // holds the chain of commands before the adjustment, so the planned command is appended to its
    // history. Chain, reduction row and state must describe the same step; leaving out the push
    // would pair the old chain with the new state.
    Json chain = readFiscalJson(intent.snapshot().encode()).at("mutation").at("chain");
    chain["history"].push_back(readFiscalJson(intent.plan().mutation().planText()).at("command"));
    const FiscalOriginalOrderContent content(a.f.row(QString::fromStdString(a.order.createKey)),
                                             {a.reduction}, fiscalCanonicalJson(chain, 4194304),
                                             after);
    // Built directly on the repository whose reader was bound in the constructor. The fixture's
    // own factory is not used, as it would not be given this one.
    LocalBusinessRepository business(*fiscal, a.f.world().database, readers);
    return awaitTask(business.businessRead().prepaidAdjustmentOpenOrderView(
        a.f.scope(), QString::fromLatin1(kJournalStaff), row, content));
  }
  QString outcome() {
    return repositoryOutcome([&] { view(); });
  }
};

const QString kLostProof =
    QStringLiteral("PosStateError: Actual after view lost its gross/R/content/CAS proof");

TEST(OriginalAdjustedOrderView, AnAdjustedOrderIsShownWithItsAdvanceAndDeliveredRefund) {
  AdjustedViewWorld a;
  const OriginalBusinessOrderView view = a.view();
  const OriginalBusinessOrderViewFields& v = view.fields();
  EXPECT_EQ(v.orderNo, a.intent.orderNo());
  EXPECT_EQ(v.status, QStringLiteral("open"));
  EXPECT_EQ(v.currency, QStringLiteral("EUR"));
  EXPECT_EQ(v.totalMinor, a.afterTotal);
  // The paid amount remains the full advance although the order's total has shrunk. What was given
  // back appears as refundedMinor and is not subtracted here.
  EXPECT_EQ(v.paidMinor, a.advanceMinor());
  EXPECT_EQ(v.refundedMinor, a.refundMinor);
  // One delivered refund under version 1: the intent's bill version + 2.
  EXPECT_EQ(v.billVersion, a.intent.expectedBillVersion() + 2);
  EXPECT_EQ(v.shiftNo, a.intent.shiftNo());
  EXPECT_EQ(v.sourceOperationKey, QString::fromStdString(a.a.order.createKey));
  EXPECT_FALSE(v.readyOperationKey.has_value());
  EXPECT_FALSE(v.payment.has_value());
  ASSERT_EQ(v.cashPrepayments.size(), 1);
  EXPECT_EQ(v.cashPrepayments.front().amountMinor, a.advanceMinor());
  EXPECT_EQ(v.cashPrepayments.front().refundedMealMinor, a.refundMinor);
  ASSERT_EQ(v.refunds.size(), 1);
  EXPECT_EQ(v.refunds.front().refundNo,
            fiscalText(a.intent.refundIdentityAt(0).at("refund_no").get<std::string>()));
  EXPECT_EQ(v.refunds.front().mealAmountMinor, a.refundMinor);
  // The refund still waits to be synchronised, but the handover of the money does not:
  // deliveryPending is false below. The two states are independent.
  EXPECT_TRUE(v.refunds.front().syncPending);
  EXPECT_FALSE(view.deliveryPending());
  EXPECT_EQ(v.contentSha256, a.after.contentDigest());
  EXPECT_EQ(v.headOperationKey, a.a.reduction.operationKey);
  EXPECT_EQ(v.mutationLines.size(), static_cast<qsizetype>(a.after.roots().size()));
  EXPECT_TRUE(v.syncPending);

  // Another bill version, or no retained intent.
  a.setBillVersion(a.intent.expectedBillVersion() + 1);
  EXPECT_EQ(a.outcome(), kLostProof);
  // The version is put right again first, so that the next refusal can come only from the missing
  // intent.
  a.setBillVersion(a.intent.expectedBillVersion() + 2);
  // The retained intent lives in the local queue and is found by a key made from the scope and the
  // operation key. Without it the view cannot prove who made the adjustment.
  a.a.f.world().sql(QStringLiteral("DELETE FROM pos_local_queue_items WHERE dedupe_key = ?"),
                    {OriginalPrepaidConsumptionAdjustmentControls::prepaidAdjustmentDedupe(
                        a.a.f.scope(), a.intent.operationKey())});
  EXPECT_EQ(
      a.outcome(),
      QStringLiteral("PosStateError: Actual adjustment view lost its original actor/control"));
}

TEST(OriginalAdjustedOrderView, FulfilmentMustFollowTheAdjustment) {
  // A ready event between the last leg and the reduction: the reduction no longer follows its
  // legs, and the order's reduced content cannot be read at all.
  AdjustedViewWorld before(Fulfilled::readyBefore);
  EXPECT_EQ(before.outcome(),
            QStringLiteral("PosStateError: Actual T2 command/source/delivery changed"));

  // The same ready event as in the case before, but timed and journalled after the reduction. Now
  // it is accepted, and the view names its key.
  AdjustedViewWorld ready(Fulfilled::readyAfter);
  EXPECT_EQ(ready.view().fields().readyOperationKey, ready.readyKey);

  // Ready and complete: the final prepayment view answers.
  AdjustedViewWorld complete(Fulfilled::complete);
  // Declared in the test and captured by reference below, so it holds what the reader was last
  // asked with once the view has returned.
  std::vector<POSBusinessOperation> asked;
  complete.readers->awaitingApplicationView = [&](const POSBusinessOrder& order,
                                                  const std::vector<POSBusinessOperation>& events) {
    asked = events;
    // A minimal view with a recognisable key. That this key comes back shows that the answer was
    // passed on and not built from the order again.
    OriginalBusinessOrderViewFields fields(complete.a.f.scope());
    fields.orderNo = order.orderNo;
    fields.completeOperationKey = QStringLiteral("op-complete-1");
    return OriginalBusinessOrderView(std::move(fields), Json::object());
  };
  EXPECT_EQ(complete.view().fields().completeOperationKey, QStringLiteral("op-complete-1"));
  // The reader receives both events, with the pickup last.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back().operationType, QStringLiteral("order.complete"));
}

// ---- The locator against the plain queries ----

struct PageCase {
  // Text for the failure message. The filters default to off, so {"all"} is the unfiltered list.
  const char* what;
  bool hidePaid = false;
  bool pendingDeliveryOnly = false;
};

using LocatorLookup = std::tuple<QStringList, QString, QString, int>;
// Types, facts member, value and limit. The list also asks for things that yield nothing: a type
// that was not journalled, a member creations do not have, and the text "7", which matters once a
// body holds the number 7. An index must agree with the plain query on empty answers too.
const std::vector<LocatorLookup> kLocatorLookups{
    {{"order.create"}, "order_no", "O-J2", 2},
    {{"order.create"}, "order_no", "O-J3", 3},
    {{"order.create", "order.void_item"}, "order_no", "O-J1", 3},
    {{"shift.open"}, "shift_no", QString::fromLatin1(kJournalShift), 2},
    {{"order.create"}, "order_no", "7", 2},
    {{"order.create"}, "source_order_operation_key", "none", 1},
    // The ready and pick-up steps of an order as the replacement's source check asks them.
    {{"order.ready", "order.complete"}, "source_order_operation_key", "op-create-O-J1", 3},
    {{"order.ready", "order.complete"}, "source_order_operation_key", "op-create-O-J2", 3},
};

// The row a lookup answered, as its cells.
std::optional<std::vector<PosSqlValue>> locatorCells(const std::optional<PosResultRow>& row) {
  // The cells are compared because a result row as such is not. No row on either side counts as
  // equal, which is right for an employee without a shift.
  if (!row) return std::nullopt;
  return row->values;
}

// Every page of every filter, and the employee's latest shift, read by the locator and by the
// join on one connection as it stands.
void compareLocatorWithJoin(PosSqlConnection& c, const QString& scopeKey, const char* state,
                            const char* where) {
  const QString staff = QString::fromLatin1(kJournalStaff);
  const std::vector<PageCase> cases{{"all"}, {"hide paid", true, false}, {"pending", false, true}};
  for (const PageCase& page : cases) {
    OriginalBusinessPageCursor cursor;
    cursor.hidePaid = page.hidePaid;
    cursor.pendingDeliveryOnly = page.pendingDeliveryOnly;
    // The bound of 6 ends the test if a cursor fails to advance, where an open loop would run
    // forever. It is well above the pages the filled worlds need.
    for (int pages = 0; pages < 6; ++pages) {
      const auto joined = selectOriginalOrderPageBySql(c, scopeKey, staff, cursor);
      const auto located = locateOriginalOrderPage(c, scopeKey, staff, cursor);
      // Fatal, because the loop below indexes both lists by the same position.
      ASSERT_EQ(located.size(), joined.size()) << state << ' ' << where << ' ' << page.what;
      for (size_t i = 0; i < joined.size(); ++i) {
        EXPECT_EQ(located[i].order, joined[i].order)
            << state << ' ' << where << ' ' << page.what << ' ' << i;
        EXPECT_EQ(located[i].sourceSequence, joined[i].sourceSequence)
            << state << ' ' << where << ' ' << page.what << ' ' << i;
      }
      // A 51st row is there only to announce another page, so 50 or fewer means this was the last.
      if (joined.size() <= 50) break;
      // The next position comes from the 50th row, index 49, and from the join's answer. Both
      // readers thus start each page at the same place, and a wrong answer from the locator cannot
      // shift the pages that follow.
      cursor = OriginalBusinessRead::nextOriginalPageCursor(cursor, joined[49].sourceSequence,
                                                            joined[49].order.orderNo);
    }
  }
  EXPECT_EQ(locatorCells(locateLatestOriginalShift(c, scopeKey, staff)),
            locatorCells(selectLatestOriginalShiftBySql(c, scopeKey, staff)))
      << state << ' ' << where << " latest shift";
}

// Every page of every filter, read by the locator and by the join, outside and inside a read
// transaction; and lookups by each facts member, also against the repository's bounded lookup.
void expectLocatorAnswersAsTheJoin(ReadWorld& w, const char* state) {
  const QString scopeKey = w.f.scope().scopeKey();
  // Takes the connection as an argument so that it can run repeatedly on the same one, in
  // different transaction states.
  const auto compare = [&](PosSqlConnection& c, const char* where) {
    compareLocatorWithJoin(c, scopeKey, state, where);
    for (const auto& [types, field, value, limit] : kLocatorLookups) {
      EXPECT_EQ(locateOriginalOperations(c, scopeKey, types, field, value, limit),
                selectOriginalOperationsBySql(c, scopeKey, types, field, value, limit))
          << state << ' ' << where << ' ' << field.toStdString() << ' ' << value.toStdString();
    }
  };
  awaitTask(w.f.world().database->run([&](PosSqlConnection& c) {
    compare(c, "outside a transaction");
    // In SQLite a plain BEGIN reads nothing yet. The SELECT is what fixes the state the
    // transaction sees, so the comparison really runs inside an open read.
    c.executeScript(QStringLiteral("BEGIN; SELECT 1 FROM pos_business_orders LIMIT 1"));
    compare(c, "in a read transaction");
    // The second pass in one transaction is the one that can be answered from what the first left
    // behind.
    compare(c, "again in it");
    c.executeScript(QStringLiteral("COMMIT"));
  }));
  LocalBusinessRepository business = w.frame();
  for (const LocatorLookup& lookup : kLocatorLookups) {
    // The repository runs on the database by itself, so the plain answer is fetched in a task of
    // its own, after the transaction above has ended.
    const auto plain = awaitTask(w.f.world().database->run([&](PosSqlConnection& c) {
      return selectOriginalOperationsBySql(c, scopeKey, std::get<0>(lookup), std::get<1>(lookup),
                                           std::get<2>(lookup), std::get<3>(lookup));
    }));
    EXPECT_EQ(awaitTask(business.businessRead().pagedOriginalOperations(
                  w.f.scope(), std::get<0>(lookup), std::get<1>(lookup), std::get<2>(lookup),
                  std::get<3>(lookup))),
              plain)
        << state << ' ' << std::get<1>(lookup).toStdString() << ' '
        << std::get<2>(lookup).toStdString();
  }
}

TEST(OriginalBusinessLocator, PagesAndLookupsEqualThePlainQueries) {
  ReadWorld w;
  w.f.openShiftOperation();
  // A first comparison with nothing but the shift's opening in the journal. It also means that
  // whatever the locator keeps was read before the rows below exist.
  expectLocatorAnswersAsTheJoin(w, "empty");
  // Journalled orders between legacy ones, some paid, one refunded without a confirmed delivery.
  for (int n = 1; n <= 3; ++n) {
    const MutationOrder order =
        w.f.createOrder(JournalOrderShape::numbered("O-J" + std::to_string(n)));
    // O-J1 ready and picked up, O-J2 made ready twice.
    if (n == 1)
      w.f.pickup(order, "op-pickup-O-J1",
                 w.f.ready(order, "op-ready-O-J1").operationKey.toStdString());
    // Two ready events for one creation are not a valid fulfilment, but the lookup is not there to
    // judge that. It has to return both, as the plain query does.
    if (n == 2) {
      w.f.ready(order, "op-ready-O-J2");
      w.f.ready(order, "op-ready-O-J2b");
    }
    // Numbers 101 to 130, 201 to 230 and 301 to 330, every third one paid. With the three
    // journalled orders and the order "7" the employee has 94 orders, or 64 without the 30 paid
    // ones, so both lists run over a page boundary.
    for (int k = 1; k <= 30; ++k) {
      w.legacyOrder(numbered(n * 100 + k),
                    k % 3 == 0 ? QStringLiteral("paid") : QStringLiteral("open"));
    }
  }
  // An order whose number is the text 7. Further down a creation is rewritten to name the number
  // 7, and the locator must treat that pair as the join does.
  w.legacyOrder(QStringLiteral("7"));
  w.legacyOrder(QStringLiteral("O-OTHER"), QStringLiteral("open"), QStringLiteral("S002"));
  // A refund written without a journal entry, for the open legacy order O-205. It gives the filter
  // for pending deliveries something to find.
  w.f.world().sql(
      QStringLiteral(
          "INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, payment_no, "
          "payment_operation_key, original_fiscal_operation_key, order_no, bill_no, "
          "original_shift_no, shift_no, staff_no, currency, amount_minor, meal_amount_minor, "
          "tip_amount_minor, reason, plan_json, request_fingerprint, occurred_at_millis) VALUES "
          "(?, "
          "'R-1', 'op-refund-1', 'P-1', 'op-pay-1', 'F-1', ?, 'B-1', 'S-1', 'S-1', 'S001', 'EUR', "
          "5, "
          "0, 5, 'tip', '{}', 'x', 1)"),
      {w.f.scope().scopeKey(), numbered(205)});
  expectLocatorAnswersAsTheJoin(w, "filled");

  // Appends through this connection are followed.
  w.f.createOrder(JournalOrderShape::numbered("O-J4"));
  w.legacyOrder(numbered(999));
  expectLocatorAnswersAsTheJoin(w, "appended");

  // Another connection rewrites bodies: one creation now names another order, one a number, one
  // is no JSON.
  const QString path =
      awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  {
    // A second connection to the same file, so the writes do not pass through the connection whose
    // locator has already read these rows. Leaving the block closes it before the comparison.
    PosSqlConnection other(path);
    other.execute(QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                                 "replace(payload_json, '\"order_no\":\"O-J1\"', "
                                 "'\"order_no\":\"O-J2\"') WHERE operation_key = ?"),
                  {QStringLiteral("op-create-O-J1")});
    // Replaces the quoted text by a bare number, so the body remains valid JSON but its order
    // number is no text any more.
    other.execute(QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                                 "replace(payload_json, '\"order_no\":\"O-J3\"', "
                                 "'\"order_no\":7') WHERE operation_key = ?"),
                  {QStringLiteral("op-create-O-J3")});
    // One character after the closing brace makes the body invalid while the old order number is
    // still readable in it.
    other.execute(QStringLiteral("UPDATE pos_business_operations SET payload_json = "
                                 "payload_json || 'x' WHERE operation_key = ?"),
                  {QStringLiteral("op-create-O-J4")});
  }
  expectLocatorAnswersAsTheJoin(w, "rewritten");
  // The rewrites took: O-J2 has two creations, "7" one.
  const auto twice = awaitTask(w.f.world().database->run([&](PosSqlConnection& c) {
    // A limit of 3 with an answer of 2 means exactly two. The check is needed because replace()
    // changes nothing, without an error, when its search text is absent, and the comparison before
    // it would then have passed on unchanged rows.
    return locateOriginalOperations(c, w.f.scope().scopeKey(), {QStringLiteral("order.create")},
                                    QStringLiteral("order_no"), QStringLiteral("O-J2"), 3);
  }));
  EXPECT_EQ(twice.size(), 2u);
}

// One change to the orders, the journal or the shifts after the kept index was read.
struct KeptPageChange {
  // Names the change in a failure message; the statement beside it takes no parameters, so it can
  // be run unchanged on whichever connection the test chooses.
  const char* what;
  const char* sql;
};
// Where the changes are kept they build on one another, so the order of the list matters. The
// opening renamed to S-0 in the last entry finds the shift S-0 that the entry before it inserted.
// O-J3 becomes O-000 while its creation still names O-J3, so that order loses its creation. Where
// the changes are undone, each one is applied to the original rows instead.
const KeptPageChange kKeptPageChanges[] = {
    {"a legacy order added",
     "INSERT INTO pos_business_orders (scope_key, order_no, staff_no, status, version, order_type, "
     "rule_snapshot_reference, fiscal_draft_json, currency, total_minor, tax_minor, "
     "created_at_millis) SELECT scope_key, 'O-NEW', staff_no, 'open', 1, order_type, "
     "rule_snapshot_reference, fiscal_draft_json, currency, 1, 0, 1 FROM pos_business_orders "
     "WHERE order_no = 'O-J2'"},
    {"an order gone", "DELETE FROM pos_business_orders WHERE order_no = 'O-105'"},
    {"an order handed to another employee",
     "UPDATE pos_business_orders SET staff_no = 'S002' WHERE order_no = 'O-J1'"},
    {"an order renamed",
     "UPDATE pos_business_orders SET order_no = 'O-000' WHERE order_no = 'O-J3'"},
    {"an order paid", "UPDATE pos_business_orders SET status = 'paid' WHERE order_no = 'O-101'"},
    {"a creation names another order",
     "UPDATE pos_business_operations SET payload_json = replace(payload_json, "
     "'\"order_no\":\"O-J2\"', '\"order_no\":\"O-110\"') WHERE operation_key = 'op-create-O-J2'"},
    {"a creation names a number",
     "UPDATE pos_business_operations SET payload_json = replace(payload_json, "
     "'\"order_no\":\"O-J1\"', '\"order_no\":7') WHERE operation_key = 'op-create-O-J1'"},
    {"a creation no longer one",
     "UPDATE pos_business_operations SET operation_type = 'order.gift' WHERE operation_key = "
     "'op-create-O-J3'"},
    {"a creation gone",
     "DELETE FROM pos_business_operations WHERE operation_key = 'op-create-O-J2'"},
    {"a shift without an opening",
     "INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, status, opening_float_minor, "
     "opened_at_millis) SELECT scope_key, 'S-0', staff_no, 'closed', 0, 1 FROM "
     "pos_business_shifts WHERE shift_no = 'S-1'"},
    {"an opening names another shift",
     "UPDATE pos_business_operations SET payload_json = replace(payload_json, "
     "'\"shift_no\":\"S-1\"', '\"shift_no\":\"S-0\"') WHERE operation_type = 'shift.open'"},
};

// The index kept after a read follows each change, made through this connection, inside a
// transaction that is then undone, or through another connection (also while this one reads in a
// transaction, where the index is kept too), exactly as the join reads it.
TEST(OriginalBusinessLocator, KeptPagesFollowEveryChangeAsTheJoin) {
  // The four ways differ in how the locator can learn of a change: through its own connection,
  // through a rollback that takes the change back, or through a commit made elsewhere, with or
  // without an open read of its own.
  enum class Through { ownConnection, undoneTransaction, otherConnection, otherDuringRead };
  const std::pair<Through, const char*> ways[] = {
      {Through::ownConnection, "own connection"},
      {Through::undoneTransaction, "undone"},
      {Through::otherConnection, "other connection"},
      {Through::otherDuringRead, "other connection during a read"}};
  for (const auto& [way, how] : ways) {
    ReadWorld w;
    w.f.openShiftOperation();
    // Three journalled and 120 legacy orders, 123 in all, so the unfiltered list has three pages
    // and a change can fall on any of them.
    for (int n = 1; n <= 3; ++n) {
      w.f.createOrder(JournalOrderShape::numbered("O-J" + std::to_string(n)));
      for (int k = 1; k <= 40; ++k) w.legacyOrder(numbered(n * 100 + k));
    }
    // A shift with no opening in the journal, beside S-1 which has one. The latest shift has to be
    // told from two shifts of which one has no sequence to go by.
    w.f.world().sql(
        QStringLiteral(
            "INSERT INTO pos_business_shifts (scope_key, shift_no, staff_no, status, "
            "opening_float_minor, opened_at_millis) VALUES (?, 'S-9', ?, 'closed', 0, 1)"),
        {w.f.scope().scopeKey(), QString::fromLatin1(kJournalStaff)});
    const QString scopeKey = w.f.scope().scopeKey();
    const QString path =
        awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
    for (const KeptPageChange& change : kKeptPageChanges) {
      const std::string what = std::string(how) + ", " + change.what;
      // The whole sequence for one change runs in a single task and so on one connection, which is
      // where the index is kept.
      awaitTask(w.f.world().database->run([&](PosSqlConnection& c) {
        // Reads before changing, so that there is a kept index that could be out of date
        // afterwards. Without this the comparison after the change might test a fresh read.
        compareLocatorWithJoin(c, scopeKey, what.c_str(), "kept");
        switch (way) {
          case Through::ownConnection:
            c.execute(QString::fromLatin1(change.sql));
            break;
          case Through::undoneTransaction:
            // IMMEDIATE takes the write lock at the start, so the later write does not have to
            // upgrade a read transaction.
            c.executeScript(QStringLiteral("BEGIN IMMEDIATE"));
            compareLocatorWithJoin(c, scopeKey, what.c_str(), "in the transaction");
            c.execute(QString::fromLatin1(change.sql));
            compareLocatorWithJoin(c, scopeKey, what.c_str(), "written in the transaction");
            // After the rollback the rows are as before, but the locator has read the changed
            // state inside the transaction. It must drop that again, which the comparison after
            // the switch checks.
            c.executeScript(QStringLiteral("ROLLBACK"));
            break;
          case Through::otherConnection: {
            PosSqlConnection other(path);
            other.execute(QString::fromLatin1(change.sql));
            break;
          }
          case Through::otherDuringRead: {
            c.executeScript(QStringLiteral("BEGIN; SELECT 1 FROM pos_business_orders LIMIT 1"));
            compareLocatorWithJoin(c, scopeKey, what.c_str(), "in a read transaction");
            {
              // A second connection can commit beside an open reader only when SQLite uses
              // write-ahead logging, so this case depends on that mode.
              PosSqlConnection other(path);
              other.execute(QString::fromLatin1(change.sql));
            }
            // The open transaction still sees the rows as they were at its start. The locator must
            // answer from that state and not from the newer one already in the file.
            compareLocatorWithJoin(c, scopeKey, what.c_str(), "in it after the change");
            c.executeScript(QStringLiteral("COMMIT"));
            // A new transaction sees the commit. An index kept from the transaction before would
            // now be wrong.
            c.executeScript(QStringLiteral("BEGIN; SELECT 1 FROM pos_business_orders LIMIT 1"));
            compareLocatorWithJoin(c, scopeKey, what.c_str(), "in the next read transaction");
            c.executeScript(QStringLiteral("COMMIT"));
            break;
          }
        }
        compareLocatorWithJoin(c, scopeKey, what.c_str(), "after the change");
      }));
    }
  }
}

// ---- Odd bodies: the lookups and the closing's reads against the plain queries ----

// Journal rows written directly, bodies as stored text (bytes that need not be UTF-8).
struct OddJournal {
  ReadWorld w;
  // Initialised from the world declared above it, so the two must keep this order.
  QString scopeKey = w.f.scope().scopeKey();
  // Raised before each insert, so the first row gets 1001 and the fourteen rows of the constructor
  // end at 1014. The tests name rows by these numbers, as in op-odd-1011, so a row added to the
  // constructor would shift them.
  qint64 sequence = 1000;

  void row(const char* type, const QByteArray& body, const QString& scope = {}) {
    ++sequence;
    // The body goes in as bytes and is cast to text, which keeps the bytes as they are, valid
    // UTF-8 or not. Bound as a QString it would be converted first and the invalid byte would be
    // lost. An empty scope argument means the world's own scope.
    w.f.world().sql(
        QStringLiteral("INSERT INTO pos_business_operations (scope_key, operation_key, "
                       "operation_sequence, operation_type, staff_no, request_fingerprint, "
                       "payload_json, occurred_at_millis) VALUES (?, ?, ?, ?, 'S001', 'x', "
                       "CAST(? AS TEXT), 1)"),
        {scope.isEmpty() ? scopeKey : scope, QStringLiteral("op-odd-%1").arg(sequence), sequence,
         QString::fromLatin1(type), body});
  }
  OddJournal() {
    row("payment.cash", R"({"facts":{"payment_no":"P-1"}})");
    row("payment.cash", R"({"facts":{"payment_no":"P-1"}})");
    // The same key twice. It is valid to SQLite, and the lookups expect it to answer to P-2, the
    // first.
    row("payment.cash", R"({"facts":{"payment_no":"P-2","payment_no":"P-3"}})");
    row("payment.cash", R"({"facts":{"payment_no":7}})");
    row("payment.cash", R"({"facts":{"payment_no":{"a":1}}})");
    // One closing brace short, so this is no JSON, although P-4 can be read in it.
    row("payment.cash", R"({"facts":{"payment_no":"P-4"})");
    // Keys without quotes, which strict JSON does not allow. The lookups must not find P-5.
    row("payment.cash", R"({facts:{payment_no:"P-5"}})");
    row("payment.cash", R"({"facts":{"payment_no":true}})");
    row("payment.cash", "{\"facts\":{\"payment_no\":\"P-\xff\"}}");
    row("payment.cash", "{\"facts\":{\"payment_no\":\"P-\xc3\xbc\"}}");
    row("refund.cash", R"({"facts":{"refund_no":"R-1","payment_no":"P-1"}})");
    row("refund.cash", R"({"facts":{"refund_no":"R-1"}})");
    row("refund.cash", R"({"facts":{"refund_no":5.0}})");
    row("refund.cash", R"({"facts":{"refund_no":"R-2"}})", QStringLiteral("other-scope"));
  }
  // Runs a callback on the world's connection and returns what it returned. The answer must be a
  // value: the connection is not to be used after the task has ended.
  template <class Read>
  auto read(Read read) {
    return awaitTask(w.f.world().database->run(read));
  }
};

TEST(OriginalBusinessLocator, LookupsOverOddBodiesEqualThePlainQuery) {
  OddJournal j;
  const QStringList cash{"payment.cash"};
  const QStringList refund{"refund.cash"};
  struct Lookup {
    QStringList types;
    const char* field;
    QString value;
    int limit;
    // How many rows are expected, written out by hand. Comparing the two readers alone would also
    // pass if both were wrong in the same way.
    size_t rows;
  };
  // P-1 is named by two payments and one refund, so limit 1 cuts the payments to 1 and asking for
  // both types gives 3. The refund type is listed first there, and the rows must still come in the
  // plain query's order. The limits stay at 3 or below because the same lookups also go through
  // the repository, which refuses more.
  const std::vector<Lookup> lookups{
      {cash, "payment_no", "P-1", 1, 1},
      {cash, "payment_no", "P-1", 3, 2},
      {{"refund.cash", "payment.cash"}, "payment_no", "P-1", 3, 3},
      {refund, "payment_no", "P-1", 3, 1},
      {cash, "payment_no", "P-2", 3, 1},  // a repeated key answers as SQLite reads it
      {cash, "payment_no", "P-3", 3, 0},
      {cash, "payment_no", "7", 3, 0},           // a number never equals a text
      {cash, "payment_no", R"({"a":1})", 3, 1},  // an object by its text
      {cash, "payment_no", "P-4", 3, 0},         // no JSON
      {cash, "payment_no", "P-5", 3, 0},
      {cash, "payment_no", "true", 3, 0},
      {cash, "payment_no", "1", 3, 0},
      {cash, "payment_no", QStringLiteral("P-\u00fc"), 3, 1},
      {cash, "payment_no", QStringLiteral("P-\ufffd"), 3, 0},  // not what the bytes are
      {refund, "refund_no", "R-1", 2, 2},
      {refund, "refund_no", "5.0", 3, 0},
      {refund, "refund_no", "R-2", 3, 0},  // another scope's
      {cash, "refund_no", "R-1", 3, 0},
  };
  LocalBusinessRepository business = j.w.frame();
  for (const Lookup& lookup : lookups) {
    const QString field = QString::fromLatin1(lookup.field);
    const auto plain = j.read([&](PosSqlConnection& c) {
      return selectOriginalOperationsBySql(c, j.scopeKey, lookup.types, field, lookup.value,
                                           lookup.limit);
    });
    const auto located = j.read([&](PosSqlConnection& c) {
      return locateOriginalOperations(c, j.scopeKey, lookup.types, field, lookup.value,
                                      lookup.limit);
    });
    // The third reader is the repository's own entry, so the check also covers what it adds around
    // the locator.
    const auto paged = awaitTask(business.businessRead().pagedOriginalOperations(
        j.w.f.scope(), lookup.types, field, lookup.value, lookup.limit));
    const std::string what = field.toStdString() + ' ' + lookup.value.toStdString();
    EXPECT_EQ(plain.size(), lookup.rows) << what;
    EXPECT_EQ(located, plain) << what;
    EXPECT_EQ(paged, plain) << what;
  }
}

// An order's refunds by order, bill or payment number: odd bodies, another scope, a member
// outside the facts and a number where a text is looked for, against the plain query.
TEST(OriginalBusinessLocator, TheOrderRefundLookupEqualsThePlainQuery) {
  OddJournal j;
  j.row("refund.cash", R"({"facts":{"order_no":"O-1","refund_no":"R-3"}})");
  j.row("refund.cash", R"({"facts":{"bill_no":"B-1"}})");
  j.row("refund.cash", R"({"facts":{"payment_no":"P-9"}})");
  j.row("refund.cash", R"({"order_no":"O-1","facts":{"refund_no":"R-4"}})");
  j.row("refund.cash", R"({"facts":{"order_no":1,"bill_no":"B-2"}})");
  j.row("refund.cash", R"({"facts":{"order_no":"O-1"})");
  j.row("payment.cash", R"({"facts":{"order_no":"O-1"}})");
  j.row("refund.cash", R"({"facts":{"order_no":"O-1"}})", QStringLiteral("other-scope"));
  j.row("refund.cash", R"({"facts":{"order_no":"O-1","bill_no":"B-1","payment_no":"P-1"}})");
  struct Lookup {
    QString orderNo;
    QString billNo;
    QStringList paymentNos;
    int limit;
    size_t rows;
  };
  // The first lookup finds five refunds: one by order, one by bill, two by the payments P-1 and
  // P-9, and one that matches in all three ways and must be returned once. The same lookup with
  // limit 2 gives 2. In the fourth, the text "1" does not match the number 1, and the row is found
  // by its bill B-2. The last one asks for values that occur in payments, not in refunds, and
  // finds none.
  const std::vector<Lookup> lookups{
      {"O-1", "B-1", {"P-1", "P-9"}, 1001, 5}, {"O-1", "B-1", {"P-1", "P-9"}, 2, 2},
      {"O-1", "none", {"none"}, 1001, 2},      {"1", "B-2", {}, 1001, 1},
      {"none", "none", {"P-1"}, 1001, 2},      {"none", "none", {"P-\u00fc", "7"}, 1001, 0},
  };
  for (const Lookup& lookup : lookups) {
    const auto plain = j.read([&](PosSqlConnection& c) {
      return selectOrderRefundOperationsBySql(c, j.scopeKey, lookup.orderNo, lookup.billNo,
                                              lookup.paymentNos, lookup.limit);
    });
    const auto located = j.read([&](PosSqlConnection& c) {
      return locateOrderRefundOperations(c, j.scopeKey, lookup.orderNo, lookup.billNo,
                                         lookup.paymentNos, lookup.limit);
    });
    const std::string what = lookup.orderNo.toStdString() + ' ' + lookup.billNo.toStdString();
    EXPECT_EQ(plain.size(), lookup.rows) << what;
    EXPECT_EQ(located, plain) << what;
  }
  // The bound is the lookups'.
  EXPECT_THROW(j.read([&](PosSqlConnection& c) {
    // 1001 was accepted above, so 1002 is the first limit refused. The refusal is an exception,
    // not a shortened answer.
    return locateOrderRefundOperations(c, j.scopeKey, "O-1", "B-1", {}, 1002);
  }),
               PosStateError);
}

// The acts' lookups: more rows than one page, a condition of their own, every row, the bill's
// number, and sequences with gaps.
TEST(OriginalBusinessLocator, TheActsLookupsEqualThePlainQuery) {
  OddJournal j;
  // The next rows get 2001 to 2007, far from the constructor's 1001 to 1014. A reader that takes
  // sequences to be consecutive would go wrong here.
  j.sequence = 2000;  // a gap
  j.row("payment.cash", R"({"facts":{"payment_no":"P-1","bill_no":"B-1","order_no":"O-1"}})");
  j.row("payment.cash", R"({"facts":{"payment_no":"P-6","bill_no":"B-1","order_no":"O-1"}})");
  j.row("payment.cash", R"({"facts":{"bill_no":5,"order_no":"O-1"}})");
  j.row("order.create", R"({"facts":{"order_no":"O-1"}})");
  j.row("order.create", R"({"facts":{"order_no":"O-1"}})");  // two creations
  j.row("order.create", R"({"facts":{"order_no":"O-1"}})", QStringLiteral("other-scope"));
  j.row("order.create", R"({"facts":{"order_no":"O-2","order_no":"O-1"}})");  // forged member
  // Marks the payment P-6 at 2002, so that the extra condition on the status has a row to leave
  // out.
  j.w.f.world().sql(
      QStringLiteral("UPDATE pos_business_operations SET status = 'ingested' "
                     "WHERE operation_key = 'op-odd-2002'"));
  // 1,005 refunds of one payment, beyond the largest page.
  j.w.f.world().sql(
      QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                     "1005) INSERT INTO pos_business_operations (scope_key, operation_key, "
                     "operation_sequence, operation_type, staff_no, request_fingerprint, "
                     "payload_json, occurred_at_millis) SELECT ?, 'op-many-' || i, 3000 + 2 * i, "
                     "'refund.cash', 'S001', 'x', '{\"facts\":{\"payment_no\":\"P-8\"}}', 1 "
                     "FROM n"),
      {j.scopeKey});
  const QStringList cash{"payment.cash"};
  const QStringList create{"order.create"};
  const QStringList refund{"refund.cash"};
  struct Lookup {
    OriginalOperationLookup lookup;
    size_t rows;
  };
  // The extra condition is a piece of SQL added to the lookup, with its parameters listed
  // separately. One of the two takes no parameter, the other takes one.
  const QString notIngested = QStringLiteral("status != 'ingested'");
  const QString below = QStringLiteral("operation_sequence<?");
  // P-1 occurs at 1001, 1002 and 2001, so all three are found, or two below sequence 2000. Of
  // three payments for O-1 one is ingested, which leaves two. The many refunds stand at 3002, 3004
  // and so on up to 5010: the bound cuts them to 1001, "every" returns all 1005, and below 3005
  // there are just two although the limit is 3.
  const std::vector<Lookup> lookups{
      {{cash, "payment_no", "P-1", kOriginalLookupEvery, {}, {}}, 3},
      {{cash, "payment_no", "P-1", kOriginalLookupEvery, below, {qint64{2000}}}, 2},
      {{cash, "bill_no", "B-1", kOriginalLookupBound, {}, {}}, 2},
      {{cash, "bill_no", "5", kOriginalLookupBound, {}, {}}, 0},
      {{cash, "order_no", "O-1", kOriginalLookupEvery, notIngested, {}}, 2},
      {{create, "order_no", "O-1", 2, {}, {}}, 2},
      {{create, "order_no", "O-2", 2, {}, {}}, 1},  // as SQLite reads a repeated key
      {{refund, "payment_no", "P-8", kOriginalLookupBound, {}, {}}, 1001},
      {{refund, "payment_no", "P-8", kOriginalLookupEvery, {}, {}}, 1005},
      {{refund, "payment_no", "P-8", 3, below, {qint64{3005}}}, 2},
  };
  for (const Lookup& lookup : lookups) {
    const auto plain = j.read([&](PosSqlConnection& c) {
      return selectOriginalOperationsBySql(c, j.scopeKey, lookup.lookup);
    });
    const auto located = j.read([&](PosSqlConnection& c) {
      return locateOriginalOperations(c, j.scopeKey, lookup.lookup);
    });
    const std::string what = lookup.lookup.field.toStdString() + ' ' +
                             lookup.lookup.value.toStdString() + ' ' +
                             lookup.lookup.also.toStdString();
    EXPECT_EQ(plain.size(), lookup.rows) << what;
    EXPECT_EQ(located, plain) << what;
  }
  // In SQLite a negative limit means no limit, so -1 must be refused and not passed on. To get
  // every row a caller has to say so with the named constant.
  for (const int limit : {-1, kOriginalLookupBound + 1}) {
    const OriginalOperationLookup beyond{cash, "payment_no", "P-1", limit, {}, {}};
    EXPECT_THROW(j.read([&](PosSqlConnection& c) {
      return locateOriginalOperations(c, j.scopeKey, beyond);
    }),
                 PosStateError)
        << limit;
  }
}

// The first earlier refund entry without its refund row, after each change of the rows: written
// through the connection that answers, which follows what it kept, and through another, which
// reads again.
TEST(OriginalBusinessLocator, TheFirstRefundEntryWithoutItsRowEqualsThePlainQuery) {
  for (const bool elsewhere : {false, true}) {
    OddJournal j;  // refund entries at 1011, 1012 and 1013, and one of another scope at 1014
    // Set after the journal has been filled. From here on the world's statements go through
    // another connection when the flag is set, while the answers still come from the first.
    j.w.f.world().sqlGoesElsewhere = elsewhere;
    // Writes a refund row for a journal entry. Only the key and the scope matter to the search;
    // the remaining values are filler, and the refund number is derived from the key so that it is
    // unique.
    const auto refundRow = [&](const char* operationKey, const QString& scope) {
      j.w.f.world().sql(
          QStringLiteral("INSERT INTO pos_business_refunds (scope_key, refund_no, operation_key, "
                         "payment_no, payment_operation_key, original_fiscal_operation_key, "
                         "order_no, bill_no, original_shift_no, shift_no, staff_no, currency, "
                         "amount_minor, meal_amount_minor, tip_amount_minor, reason, plan_json, "
                         "request_fingerprint, occurred_at_millis) VALUES (?, ?, ?, 'P-1', 'op', "
                         "'F', 'O', 'B', 'S-C', 'S-C', 'S001', 'EUR', 5, 0, 5, 'r', '{}', 'x', 1)"),
          {scope, QStringLiteral("R-") + QString::fromUtf8(operationKey),
           QString::fromUtf8(operationKey)});
    };
    struct Step {
      const char* what;
      TestFunction<void()> change;
      // Pairs of an upper sequence and the first entry below it that has no refund row. The upper
      // end is not included: before 1011 there is none, before 1012 it is 1011.
      std::vector<std::pair<qint64, std::optional<qint64>>> firstBefore;
    };
    // The steps build on one another, and the sequences in them follow from the rows written so
    // far. A refund row in another scope does not cover an entry, which is why 1012 stays open
    // after the third step. The entry at 1014 belongs to the other scope and is not reported even
    // with the end at 5000. Deleting the row of 1011 at the end must bring the answer back from a
    // later entry to an earlier one, so a reader may not simply move forward.
    const std::vector<Step> steps{
        {"no refund rows", [] {}, {{1011, std::nullopt}, {1012, 1011}, {5000, 1011}}},
        {"the first entry's row",
         [&] { refundRow("op-odd-1011", j.scopeKey); },
         {{1012, std::nullopt}, {1013, 1012}}},
        {"the second entry's row in another scope",
         [&] { refundRow("op-odd-1012", QStringLiteral("other-scope")); },
         {{1013, 1012}}},
        {"the second and third entries' rows",
         [&] {
           refundRow("op-odd-1012", j.scopeKey);
           refundRow("op-odd-1013", j.scopeKey);
         },
         {{1014, std::nullopt}, {5000, std::nullopt}}},
        {"a row written before its entry",
         [&] {
           // The refund row names op-odd-1015 before that entry exists; row() then creates it,
           // since the last sequence was 1014. The entry must count as covered from the moment it
           // appears.
           refundRow("op-odd-1015", j.scopeKey);
           j.row("refund.cash", R"({"facts":{}})");
         },
         {{1016, std::nullopt}, {5000, std::nullopt}}},
        {"a later entry whose key is not UTF-8",
         [&] { j.row("refund.cash", R"({"facts":{}})"); },
         {{1016, std::nullopt}, {1017, 1016}}},
        {"its key as bytes that are not UTF-8",
         [&] {
           j.w.f.world().sql(
               QStringLiteral("UPDATE pos_business_operations SET operation_key = "
                              "CAST(X'6f702dff' AS TEXT) WHERE operation_key = "
                              "'op-odd-1016'"));
           refundRow("op-ï¿½", j.scopeKey);
         },
         {{1017, 1016}}},
        {"the first entry's row deleted",
         [&] {
           j.w.f.world().sql(QStringLiteral(
               "DELETE FROM pos_business_refunds WHERE operation_key = 'op-odd-1011'"));
         },
         {{1011, std::nullopt}, {1012, 1011}, {5000, 1011}}},
    };
    for (const Step& step : steps) {
      step.change();
      for (const auto& [before, first] : step.firstBefore) {
        // Each question runs in a task of its own after the change, so an answer kept from the
        // previous step meets the changed rows.
        j.read([&](PosSqlConnection& c) {
          EXPECT_EQ(selectRefundEntryWithoutRowBySql(c, j.scopeKey, before), first)
              << step.what << ' ' << before << ' ' << elsewhere;
          EXPECT_EQ(locateRefundEntryWithoutRow(c, j.scopeKey, before), first)
              << step.what << ' ' << before << ' ' << elsewhere;
        });
      }
    }
  }
}

// The workspace's counts of an employee's orders after each change of the order rows: written
// through the connection that answers, which moves the orders written between its kept counts,
// and through another, after whose commit it counts again.
TEST(OriginalBusinessLocator, TheEmployeesOrderCountsEqualThePlainQuery) {
  const QString staff = QString::fromLatin1(kJournalStaff);
  const QString colleague = QStringLiteral("S777");
  for (const bool elsewhere : {false, true}) {
    ReadWorld w;
    // Set before the first order is written, so in the second round every order row arrives
    // through the other connection.
    w.f.world().sqlGoesElsewhere = elsewhere;
    const QString scopeKey = w.f.scope().scopeKey();
    const auto sql = [&](const char* statement) {
      w.f.world().sql(QString::fromLatin1(statement));
    };
    struct Step {
      const char* what;
      TestFunction<void()> change;
      // The expected numbers for the employee under test: orders in all, unpaid, and to be
      // reviewed.
      OriginalOrderCounts mine;
    };
    // A paid or cancelled order counts in the total alone. A status that is neither familiar nor
    // text goes to review: with O-2 in review, O-1 holding a blob and O-3 an empty status, that
    // makes 3, and O-4 is the one unpaid. A blob never equals a text in SQLite, whatever its
    // bytes. Moving an order to the colleague or to another scope must lower the counts here, and
    // the last step changes a column that is not counted.
    const std::vector<Step> steps{
        {"no orders", [] {}, {0, 0, 0}},
        {"two open, one paid, one of a colleague",
         [&] {
           w.legacyOrder(QStringLiteral("O-1"));
           w.legacyOrder(QStringLiteral("O-2"));
           w.legacyOrder(QStringLiteral("O-3"), QStringLiteral("paid"));
           w.legacyOrder(QStringLiteral("O-4"), QStringLiteral("open"), colleague);
         },
         {3, 2, 0}},
        {"one paid",
         [&] { sql("UPDATE pos_business_orders SET status='paid' WHERE order_no='O-1'"); },
         {3, 1, 0}},
        {"one to review, one cancelled",
         [&] {
           sql("UPDATE pos_business_orders SET status='refund_review' WHERE order_no='O-2'");
           sql("UPDATE pos_business_orders SET status='cancelled' WHERE order_no='O-3'");
         },
         {3, 0, 1}},
        {"the colleague's order handed over",
         [&] { sql("UPDATE pos_business_orders SET staff_no='S001' WHERE order_no='O-4'"); },
         {4, 1, 1}},
        {"an empty status and one not text",
         [&] {
           sql("UPDATE pos_business_orders SET status=X'6f70656e' WHERE order_no='O-1'");
           sql("UPDATE pos_business_orders SET status='' WHERE order_no='O-3'");
         },
         {4, 1, 3}},
        {"an order handed to the colleague, one deleted",
         [&] {
           sql("UPDATE pos_business_orders SET staff_no='S777' WHERE order_no='O-4'");
           sql("DELETE FROM pos_business_orders WHERE order_no='O-2'");
         },
         {2, 0, 2}},
        {"an order moved to another scope",
         [&] { sql("UPDATE pos_business_orders SET scope_key='other' WHERE order_no='O-3'"); },
         {1, 0, 1}},
        {"an update that changes nothing counted",
         [&] { sql("UPDATE pos_business_orders SET total_minor=1 WHERE order_no='O-1'"); },
         {1, 0, 1}},
    };
    for (const Step& step : steps) {
      step.change();
      awaitTask(w.f.world().database->run([&](PosSqlConnection& c) {
        // The colleague is compared as well, because handing an order over has to take it from one
        // and add it to the other.
        for (const QString& who : {staff, colleague}) {
          const OriginalOrderCounts plain = selectEmployeeOrderCountsBySql(c, scopeKey, who);
          EXPECT_EQ(locateEmployeeOrderCounts(c, scopeKey, who), plain)
              << step.what << ' ' << who.toStdString() << ' ' << elsewhere;
          if (who == staff) {
            EXPECT_EQ(plain, step.mine) << step.what;
          }
        }
      }));
    }
  }
}

TEST(OriginalBusinessLocator, TheClosingsCashPagesAndOrphansEqualThePlainQueries) {
  OddJournal j;
  // Writes a cash event directly. The payment and refund numbers decide which journal entries the
  // event pairs with, and the shift defaults to the one whose closing is read.
  const auto event = [&](const QString& eventNo, const char* type, const QString& paymentNo,
                         const PosSqlValue& refundNo, const char* shift = "S-C") {
    j.w.f.world().sql(
        QStringLiteral("INSERT INTO pos_business_cash_events (scope_key, event_no, shift_no, "
                       "payment_no, staff_no, currency, amount_minor, occurred_at_millis, "
                       "event_type, refund_no) VALUES (?, ?, ?, ?, 'S001', 'EUR', 100, 1, ?, ?)"),
        {j.scopeKey, eventNo, QString::fromLatin1(shift), paymentNo, QString::fromLatin1(type),
         refundNo});
  };
  const PosSqlValue none;
  event("E-1", "payment.cash", "P-1", none);  // named twice
  event("E-2", "payment.cash", "P-9", none);  // named by none
  event("E-3", "refund.cash", "P-1", QStringLiteral("R-1"));
  event("E-4", "refund.cash", "P-1", none);
  event("E-5", "payment.cash", "7", none);
  event("E-6", "payment.cash", R"({"a":1})", none);
  event("E-7", "refund.cash", "P-1", QStringLiteral("5.0"));
  event("E-8", "other", "P-1", QStringLiteral("R-1"));
  event("E-9", "payment.cash", QStringLiteral("P-\ufffd"), none);
  event("E-0", "payment.cash", "P-1", none, "S-OTHER");
  // Sixty events that no journal entry names, to push the closing beyond one page of 50.
  for (int n = 1; n <= 60; ++n)
    event(QStringLiteral("E-F%1").arg(n, 3, 10, QChar('0')), "payment.cash",
          QStringLiteral("P-F%1").arg(n), none);
  j.read([&](PosSqlConnection& c) {
    qint64 sequence = -1;
    QString after;
    size_t rows = 0;
    // 71 rows come as 50 and then 21. The bound of 5 only stops a position that does not advance.
    for (int page = 0; page < 5; ++page) {
      const auto plain = selectClosingCashPageBySql(c, j.scopeKey, "S-C", sequence, after);
      const auto located = locateClosingCashPage(c, j.scopeKey, "S-C", sequence, after);
      ASSERT_EQ(located.size(), plain.size()) << page;
      for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(located[i].values, plain[i].values) << page << ' ' << i;
      rows += plain.size();
      if (plain.size() < 50) break;
      // The next page starts after the last row's sequence and event number, columns 7 and 0. Both
      // are needed, since many events have no journal entry and therefore share one sequence
      // value. The position is taken from the plain answer and given to both readers.
      sequence = std::get<qint64>(plain.back().at(7));
      after = std::get<QString>(plain.back().at(0));
    }
    EXPECT_EQ(rows, 71u);  // 69 events, E-1 and E-3 twice
  });

  // The employee's payments and refunds, each case alone.
  struct Orphans {
    const char* type;
    std::vector<QString> numbers;
    bool orphaned;
  };
  // A row is orphaned when no journal entry of its scope names it. Here a body's number 7 does
  // cover the payment "7", unlike in the lookups above, where a number did not match a text. P-3
  // is orphaned because the repeated key is read as P-2, R-2 because its entry belongs to another
  // scope, and the refund P-1 because that is a payment's number. One orphan among several rows is
  // enough.
  const std::vector<Orphans> cases{
      {"payment.cash", {}, false},
      {"payment.cash", {"P-1", "P-2"}, false},
      {"payment.cash", {"7", R"({"a":1})", "1"}, false},  // compared as a text column
      {"payment.cash", {"P-1", "P-9"}, true},
      {"payment.cash", {"P-3"}, true},
      {"payment.cash", {QStringLiteral("P-\ufffd")}, true},  // not what the bytes are
      {"payment.cash", {QStringLiteral("P-\u00fc")}, false},
      {"refund.cash", {"R-1", "5.0"}, false},
      {"refund.cash", {"R-2"}, true},
      {"refund.cash", {"P-1"}, true},
  };
  for (const Orphans& orphans : cases) {
    // Both tables are emptied first, so a case depends on its own rows and not on those of the
    // case before.
    j.w.f.world().sql(QStringLiteral("DELETE FROM pos_business_payments"));
    j.w.f.world().sql(QStringLiteral("DELETE FROM pos_business_refunds"));
    int n = 0;
    for (const QString& number : orphans.numbers) {
      // Used as fiscal operation key or operation key, and numbered so that the rows of one case
      // differ in it.
      const QString key = QStringLiteral("k-%1").arg(++n);
      if (QLatin1String(orphans.type) == QLatin1String("payment.cash")) {
        j.w.f.world().sql(
            QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, order_no, "
                           "bill_no, shift_no, staff_no, fiscal_operation_key, "
                           "request_fingerprint, currency, amount_minor, tip_minor, "
                           "tendered_minor, change_minor, occurred_at_millis) VALUES (?, ?, 'O', "
                           "'B', 'S-C', 'S001', ?, 'x', 'EUR', 1, 0, 1, 0, 1)"),
            {j.scopeKey, number, key});
      } else {
        j.w.f.world().sql(
            QStringLiteral("INSERT INTO pos_business_refunds (scope_key, refund_no, "
                           "operation_key, payment_no, payment_operation_key, "
                           "original_fiscal_operation_key, order_no, bill_no, original_shift_no, "
                           "shift_no, staff_no, currency, amount_minor, meal_amount_minor, "
                           "tip_amount_minor, reason, plan_json, request_fingerprint, "
                           "occurred_at_millis) VALUES (?, ?, ?, 'P-1', 'op', 'F', 'O', 'B', "
                           "'S-C', 'S-C', 'S001', 'EUR', 5, 0, 5, 'r', '{}', 'x', 1)"),
            {j.scopeKey, number, key});
      }
    }
    // Another employee's rows are theirs to prove.
    j.w.f.world().sql(
        QStringLiteral("INSERT INTO pos_business_payments (scope_key, payment_no, order_no, "
                       "bill_no, shift_no, staff_no, fiscal_operation_key, request_fingerprint, "
                       "currency, amount_minor, tip_minor, tendered_minor, change_minor, "
                       "occurred_at_millis) VALUES (?, 'P-OTHER', 'O', 'B', 'S-C', 'S002', 'k', "
                       "'x', 'EUR', 1, 0, 1, 0, 1)"),
        {j.scopeKey});
    const QString type = QString::fromLatin1(orphans.type);
    const std::string what = orphans.type + std::string(" ") +
                             (orphans.numbers.empty() ? "" : orphans.numbers.front().toStdString());
    j.read([&](PosSqlConnection& c) {
      EXPECT_EQ(selectOrphanedProjectionBySql(c, j.scopeKey, "S001", type), orphans.orphaned)
          << what;
      // Both readers are held to the written expectation, not just to each other.
      EXPECT_EQ(locateOrphanedProjection(c, j.scopeKey, "S001", type), orphans.orphaned) << what;
    });
  }
}

// An order's payments through the kept numbers against the plain query, as payments are added,
// renumbered and removed by this connection, an undone transaction and another connection.
TEST(OriginalBusinessLocator, AnOrdersPaymentsEqualThePlainQuery) {
  OddJournal j;
  const QString path = j.read([](PosSqlConnection& c) { return c.path(); });
  // Returns the statement with its values written in, because the same text is later run by the
  // world, by the reading connection and by another one. The payment number also serves as the
  // fiscal operation key. All values go into one arg() call, which replaces the markers in a
  // single pass, so a marker inside a value would not be replaced in turn.
  const auto pay = [&](const QString& paymentNo, const QString& orderNo, const char* billNo,
                       const QString& scope = {}) {
    return QStringLiteral(
               "INSERT INTO pos_business_payments (scope_key, payment_no, order_no, bill_no, "
               "shift_no, staff_no, fiscal_operation_key, request_fingerprint, currency, "
               "amount_minor, tip_minor, tendered_minor, change_minor, occurred_at_millis) "
               "VALUES (%1, %2, %3, '%4', 'S-C', 'S001', %2, 'x', 'EUR', 1, 0, 1, 0, 1)")
        .arg(posSqlTextLiteral(scope.isEmpty() ? j.scopeKey : scope), posSqlTextLiteral(paymentNo),
             posSqlTextLiteral(orderNo), QLatin1String(billNo));
  };
  // Besides the orders that have payments this asks for O-9, which gets one only when a payment is
  // renumbered, and for numbers that have none. An order that loses its last payment has to be
  // answered as empty.
  const QStringList orders{
      "O-1", "O-2", "7", R"({"a":1})", QStringLiteral("O-\u00fc"), QStringLiteral("O-\ufffd"),
      "O-9", ""};
  const auto compare = [&](PosSqlConnection& c, const std::string& what) {
    for (const QString& orderNo : orders) {
      // O-1 has two payments, so limit 1 cuts the answer, 2 just fits and 5 leaves room. The first
      // of them shows whether the sorting happens before the cut.
      for (qint64 limit : {1, 2, 5}) {
        EXPECT_EQ(locateOrderPayments(c, j.scopeKey, orderNo, limit),
                  c.selectRows<POSBusinessPayment>(
                      QStringLiteral("WHERE scope_key = ? AND order_no = ? ORDER BY bill_no, "
                                     "rowid LIMIT ?"),
                      {j.scopeKey, orderNo, limit}))
            << what << ' ' << orderNo.toStdString() << ' ' << limit;
      }
      // As the statement read before, down the bill index (the order index came later).
      EXPECT_EQ(locateOrderPayments(c, j.scopeKey, orderNo, 2),
                c.selectRows<POSBusinessPayment>(
                    QStringLiteral("INDEXED BY idx_pos_business_payment_bill WHERE scope_key = ? "
                                   "AND order_no = ? LIMIT 2"),
                    {j.scopeKey, orderNo}))
          << what << ' ' << orderNo.toStdString();
    }
  };
  const auto reset = [&] {
    j.w.f.world().sql(QStringLiteral("DELETE FROM pos_business_payments"));
    // P-1 is written first but has the bill B-2, while P-2 has B-1. The expected order is P-2,
    // P-1, so an answer in order of writing would fail.
    j.w.f.world().sql(pay("P-1", "O-1", "B-2"));
    j.w.f.world().sql(pay("P-2", "O-1", "B-1"));  // the bill index's order comes first
    j.w.f.world().sql(pay("P-3", "O-2", "B-3"));
    j.w.f.world().sql(pay("P-4", "7", "B-4"));
    j.w.f.world().sql(pay("P-5", R"({"a":1})", "B-5"));
    j.w.f.world().sql(pay("P-6", QStringLiteral("O-\u00fc"), "B-6"));
    j.w.f.world().sql(pay("P-7", "O-2", "B-7", QStringLiteral("other-scope")));
  };
  // Run through the own or another connection, the changes add up: P-1 goes to O-9 and P-2 is
  // removed, so O-1 ends with no payment. Under rollback each starts from the same rows.
  const std::vector<std::pair<const char*, QString>> changes{
      {"a payment added", pay("P-8", "O-2", "B-0")},
      {"a payment renumbered", QStringLiteral("UPDATE pos_business_payments SET order_no = 'O-9' "
                                              "WHERE payment_no = 'P-1'")},
      {"a payment moved to another scope",
       QStringLiteral("UPDATE pos_business_payments SET scope_key = 'other-scope' WHERE "
                      "payment_no = 'P-3'")},
      {"a payment removed",
       QStringLiteral("DELETE FROM pos_business_payments WHERE payment_no = 'P-2'")},
  };
  enum class Through { ownConnection, undoneTransaction, otherConnection };
  const std::pair<Through, const char*> ways[] = {{Through::ownConnection, "own connection"},
                                                  {Through::undoneTransaction, "undone"},
                                                  {Through::otherConnection, "other connection"}};
  for (const auto& [way, how] : ways) {
    // Each way begins from the same seven payments, since the one before may have left its changes
    // in place.
    reset();
    j.read([&](PosSqlConnection& c) { compare(c, std::string(how) + ", first read"); });
    for (const auto& [change, sql] : changes) {
      const std::string what = std::string(how) + ", " + change;
      j.read([&](PosSqlConnection& c) {
        // Reads first, so that the numbers are kept before the change is made and could be out of
        // date after it.
        compare(c, what + ", kept");
        switch (way) {
          case Through::ownConnection:
            c.execute(sql);
            break;
          case Through::undoneTransaction:
            c.executeScript(QStringLiteral("BEGIN IMMEDIATE"));
            c.execute(sql);
            // Inside the transaction the uncommitted change must be visible, and after the
            // rollback the comparison below expects it to be gone.
            compare(c, what + ", written in the transaction");
            c.executeScript(QStringLiteral("ROLLBACK"));
            break;
          case Through::otherConnection: {
            // Opened and closed around the one statement, so the change is committed by the time
            // the first connection reads again.
            PosSqlConnection other(path);
            other.execute(sql);
            break;
          }
        }
        compare(c, what + ", after");
      });
    }
  }

  // The candidates are read by their rowids, not by a walk of the scope's payments.
  const auto plan = j.read([](PosSqlConnection& c) {
    // EXPLAIN QUERY PLAN describes the search without running it, so the bound values need not
    // exist. The description is in column 3. NOT INDEXED rules out the ordinary indexes but still
    // permits access by rowid, which is what the statement relies on.
    QString details;
    for (const PosResultRow& row :
         c.select(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM pos_business_payments NOT "
                                 "INDEXED WHERE rowid IN (SELECT value FROM json_each(?)) AND "
                                 "scope_key = ? AND order_no = ? ORDER BY bill_no, rowid LIMIT ?"),
                  {QStringLiteral("[1]"), QStringLiteral("s"), QStringLiteral("o"), qint64{2}}))
      details += std::get<QString>(row.at(3)) + QLatin1Char('\n');
    return details;
  });
  // The text is SQLite's own wording, so another release of the library could phrase it
  // differently while the plan remains the same. The plan is printed on failure to make that
  // visible.
  EXPECT_TRUE(
      plan.contains(QStringLiteral("SEARCH pos_business_payments USING INTEGER PRIMARY "
                                   "KEY (rowid=?)")))
      << plan.toStdString();
  // Checked separately, because a plan can contain a search and a scan of the same table. Walking
  // the list given to json_each is not a scan of the payments and is allowed.
  EXPECT_FALSE(plan.contains(QStringLiteral("SCAN pos_business_payments"))) << plan.toStdString();
}

}  // namespace
}  // namespace pos::test
