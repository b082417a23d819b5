// The workspace's order views kept with the connection over a real file with the fiscal core
// double: after each change of a table, made through the same and through a second connection,
// the kept snapshot answers as a connection that kept nothing does, with the same text; and a
// read with nothing changed proves no order of its page again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apps/pos/shared/business/data/original_business_readers.h"
#include "apps/pos/shared/business/data/read/original_business_read.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_sql_connection.h"
#include "tests/apps/pos/shared/business/data/applied_final_settlements.h"
#include "tests/apps/pos/shared/business/data/original_replacement_sale.h"

namespace pos::test {
namespace {

// Builds small workspaces with orders, payments, a refund and, where asked, an invoice
// replacement, then checks that the kept order views never drift from the tables below them. Each
// check renders the page as one line of text, so two reads compare as plain strings. The first
// test changes a row by SQL and sets the kept answer against one read after another connection's
// commit, which drops what was kept. The second counts calls to the fiscal core to show that an
// unchanged page costs far fewer than a first read, and that an act on one order costs under half
// of it.
inline const QString kKeptViewsF3 = QStringLiteral("01JAQZ0000000000000000F308");

// O-1 settled, O-2 awaiting its application, O-9 a cash sale with one refund, all on the shift
// the journal opened; beyond them O-8, a cash sale under a grant that allows its replacement, and
// its F2 replaced.
enum class KeptViewsSale { none, sold, replaced };
// Holds one world and the repository whose kept views are under test. Every read in both tests
// goes through this same business member, so what one read kept is there for the next.
struct KeptViewsWorld {
  FinalIntentWorld w;
  // Built from w, so it has to stay declared after w: members are initialised in the order of
  // their declaration.
  LocalBusinessRepository business = w.f.business(productOriginalBusinessReaders());
  QString awaiting;

  // The grant is given only when O-8 is wanted, so the plain world runs without any. The steps
  // depend on each other: the shift is opened before the first settlement, and the sale of P-9
  // comes before the refund that takes its unit back.
  explicit KeptViewsWorld(KeptViewsSale sale = KeptViewsSale::none)
      : w(0, true, std::nullopt,
          sale == KeptViewsSale::none ? std::vector<std::string>{}
                                      : std::vector<std::string>{"fiscal.replace"}) {
    w.f.openShiftOperation();
    w.f.world().core->clock().advance(60000);
    appliedSettlement(w, preparedSettlement(w, 1).key);
    // O-2 is prepared but not applied here. Its key is kept so that a test can apply it later and
    // watch a single order change.
    awaiting = preparedSettlement(w, 2).key;
    sellOne("O-9", "P-9", "01JAQZ0000000000000000SA09");
    JournalRefund refund;
    refund.selections = replacementSaleUnit(w.f, QStringLiteral("01JAQZ0000000000000000SA09"));
    w.f.refundCash("P-9", refund);
    // Both sold and replaced pass here, because the replacement below needs the payment P-8 that
    // this sale makes.
    if (sale != KeptViewsSale::none) sell();
    if (sale == KeptViewsSale::replaced) replace();
  }

  // One unit of L1 sold as `number` and paid in cash by `paymentNo` under `fiscalKey`.
  void sellOne(const char* number, const char* paymentNo, const char* fiscalKey) {
    // The keys follow from the payment number: P-9 gives the operation key op-pay-P-9. The
    // replacement and the SQL of the cases name these keys literally, so a change of the prefix
    // has to be made there too.
    JournalOrderShape shape = JournalOrderShape::numbered(number);
    shape.items = Json::array({ordersLine("L1", 5, 1)});
    const MutationOrder order = w.f.createOrder(shape);
    JournalCash cash;
    cash.paymentNo = paymentNo;
    cash.key = std::string("op-pay-") + paymentNo;
    cash.fiscalKey = fiscalKey;
    w.f.collectCash(order, cash);
  }
  void sell() { sellOne("O-8", "P-8", "01JAQZ0000000000000000SA08"); }
  // Prepares and then issues under the one command key replace-P-8. Each step is awaited before
  // the next begins, and the clock moves 1000 before each, so the two carry different times. It is
  // public to the tests because one of them has to replace O-8 after the page has been read.
  void replace() {
    LocalBusinessRepository acts = w.f.business();
    w.f.world().core->clock().advance(1000);
    awaitTask(acts.invoiceReplacement().prepareInvoiceReplacement(
        w.f.scope(), QStringLiteral("op-pay-P-8"), QStringLiteral("replace-P-8"),
        replacementSaleRecipient(), kKeptViewsF3));
    w.f.world().core->clock().advance(1000);
    awaitTask(acts.invoiceReplacement().issueInvoiceReplacement(w.f.scope(),
                                                                QStringLiteral("replace-P-8")));
  }

  QString path() {
    // Asks the open connection itself for its file, so that a second connection is sure to write
    // to the same one.
    return awaitTask(w.f.world().database->run([](PosSqlConnection& c) { return c.path(); }));
  }
  // What the page shows, as text: each view's facts, or the refusal.
  QString snapshot() {
    // The lambda ends by throwing its text, never by returning, so a readable page and a refused
    // one leave by the same way. A change that makes the read refuse is therefore compared just as
    // one that alters a figure.
    return repositoryOutcome([&] {
      const OriginalBusinessSnapshot read =
          awaitBounded(business.businessRead().readOriginalBusinessSnapshot(w.f.scope(), true));
      QString text;
      for (const OriginalBusinessOrderView& view : read.views()) {
        const OriginalBusinessOrderViewFields& v = view.fields();
        // The first arg call fills %1 to %3 together, and each later one fills the lowest number
        // left: orderVersion lands in %4, billVersion in %5. The calls must stay in the order of
        // the text.
        text += QStringLiteral("%1 %2 %3 %4/%5 paid %6 refunded %7 refunds %8 advances %9 %10 %11;")
                    .arg(v.orderNo, v.billNo, v.status)
                    .arg(v.orderVersion)
                    .arg(v.billVersion)
                    .arg(v.paidMinor)
                    .arg(v.refundedMinor)
                    .arg(v.refunds.size())
                    .arg(v.cashPrepayments.size())
                    .arg(v.completeOperationKey.value_or(QString()))
                    .arg(v.syncPending);
      }
      throw PosStateError(text);
    });
  }
  // The same read on a connection that keeps nothing: another connection's commit first.
  QString freshSnapshot() {
    // No transaction is opened, so each statement commits by itself. The insert is what counts:
    // from the second call on, the table exists and CREATE writes nothing, while the new row still
    // makes a commit.
    PosSqlConnection other(path());
    other.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS kept_views_marks (n INTEGER)"));
    other.execute(QStringLiteral("INSERT INTO kept_views_marks VALUES (1)"));
    return snapshot();
  }
};

using KeptViewsChange = std::function<void(const std::function<void(const QString&)>&)>;

// A change is given the means to run SQL and does not know which connection it runs on, so each
// case serves both ways of writing. The sale comes last with a default, and cases that need no O-8
// leave it out.
struct KeptViewsCase {
  const char* name;
  KeptViewsChange change;
  KeptViewsSale sale = KeptViewsSale::none;
};

// Runs the texts in order through one sql function and so on one connection. The cases that build
// a TEMP table rely on this, as such a table is seen only by the connection that made it.
void statements(const std::function<void(const QString&)>& sql,
                std::initializer_list<const char*> texts) {
  for (const char* text : texts) sql(QString::fromLatin1(text));
}

TEST(OriginalKeptOrderViews, AnswerAsAFreshConnectionAfterEachChange) {
  const std::vector<KeptViewsCase> cases = {
      {"a byte of an advance's payload",
       [](const auto& sql) {
         // EUS is as long as EUR, so the payload changes while its length stays the same.
         statements(sql, {"UPDATE pos_business_operations SET payload_json = "
                          "replace(payload_json, '\"EUR\"', '\"EUS\"') WHERE operation_key = "
                          "'op-advance-2'"});
       }},
      {"a readiness row deleted",
       [](const auto& sql) {
         statements(sql,
                    {"DELETE FROM pos_business_operations WHERE operation_key = 'op-ready-2'"});
       }},
      {"a refund added to the sale's payment",
       [](const auto& sql) {
         // The copy takes all columns without naming them. The UPDATE needs no WHERE because the
         // world makes one refund, and it gives the copy its own refund number and operation key
         // before it goes back beside the first.
         statements(sql, {"CREATE TEMP TABLE kept_refund AS SELECT * FROM pos_business_refunds",
                          "UPDATE kept_refund SET refund_no = 'R-2', operation_key = "
                          "'op-refund-R-2'",
                          "INSERT INTO pos_business_refunds SELECT * FROM kept_refund",
                          "DROP TABLE kept_refund"});
       }},
      {"the sale's payment moved to another order",
       [](const auto& sql) {
         // The payment leaves O-9 and joins O-2, so the answers of two orders change with one row:
         // the one it names now and the one it named before.
         statements(sql, {"UPDATE pos_business_payments SET order_no = 'O-2' WHERE payment_no = "
                          "'P-9'"});
       }},
      {"a delivery action's state",
       [](const auto& sql) {
         statements(sql, {"UPDATE pos_cash_delivery_actions SET state = 'confirmed', revision = "
                          "revision + 1"});
       }},
      {"a delivery action deleted",
       [](const auto& sql) { statements(sql, {"DELETE FROM pos_cash_delivery_actions"}); }},
      {"a settlement control's state",
       [](const auto& sql) {
         // The pattern takes the items whose entity id ends in :O-2 and leaves those of O-1 alone.
         statements(sql, {"UPDATE pos_local_queue_items SET status = 'failed' WHERE entity_id "
                          "LIKE '%:O-2'"});
       }},
      {"a sync action's payload",
       [](const auto& sql) {
         statements(sql, {"UPDATE pos_local_queue_items SET payload_json = '{}' WHERE "
                          "queue_type = 'sync_action'"});
       }},
      {"a replacement of the sale's invoice",
       [](const auto& sql) {
         // Selecting from the installation supplies the real scope key without writing it here.
         // The two keys of the sale are those that sellOne gave P-9.
         statements(sql, {"INSERT INTO pos_fiscal_replacements SELECT scope_key, "
                          "'01JAQZ0000000000000000SA09', 'cmd-1', 'replacement-1', 'op-pay-P-9', "
                          "scope_key, scope_key FROM pos_fiscal_installations"});
       }},
      {"a fiscal record's bytes",
       [](const auto& sql) {
         // Only the first character is replaced, so a hash beginning a1b becomes 01b and keeps its
         // length.
         statements(
             sql,
             {"UPDATE pos_fiscal_records SET record_hash = '0' || substr(record_hash, 2) WHERE "
              "operation_key = '01JAQZ0000000000000000SA09'"});
       }},
      {"the installation's grant",
       [](const auto& sql) {
         // Adding a character makes the fingerprint differ whatever it was before.
         statements(sql, {"UPDATE pos_fiscal_installations SET authorization_fingerprint = "
                          "authorization_fingerprint || '0'"});
       }},
      {"a replacement of another order's sale",
       [](const auto& sql) {
         // O-8 already has its own replacement in this world. The new row names the sale of O-9,
         // so an order that had none gains one while the row of O-8 is untouched.
         statements(sql, {"INSERT INTO pos_fiscal_replacements SELECT scope_key, "
                          "'01JAQZ0000000000000000SA09', 'cmd-9', 'replacement-9', 'op-pay-P-9', "
                          "scope_key, scope_key FROM pos_fiscal_installations"});
       },
       KeptViewsSale::replaced},
      {"a byte of the replacement",
       [](const auto& sql) {
         statements(sql, {"UPDATE pos_fiscal_replacements SET source_fingerprint = '0' || "
                          "substr(source_fingerprint, 2)"});
       },
       KeptViewsSale::replaced},
      {"the replacement deleted",
       [](const auto& sql) { statements(sql, {"DELETE FROM pos_fiscal_replacements"}); },
       KeptViewsSale::replaced},
      {"a replacement command for another order's sale",
       [](const auto& sql) {
         // The copied command gets new keys throughout, and the F3 key ends in F309 because F308
         // belongs to O-8. The command of O-8 stays as it was.
         statements(sql, {"CREATE TEMP TABLE kept_command AS SELECT * FROM "
                          "pos_fiscal_replacement_commands",
                          "UPDATE kept_command SET command_key = 'replace-P-9', "
                          "original_cash_operation_key = 'op-pay-P-9', "
                          "original_fiscal_operation_key = '01JAQZ0000000000000000SA09', "
                          "replacement_fiscal_operation_key = '01JAQZ0000000000000000F309', "
                          "state = 'prepared'",
                          "INSERT INTO pos_fiscal_replacement_commands SELECT * FROM kept_command",
                          "DROP TABLE kept_command"});
       },
       KeptViewsSale::replaced},
      {"the replacement command's state",
       [](const auto& sql) {
         statements(sql, {"UPDATE pos_fiscal_replacement_commands SET state = 'prepared'"});
       },
       KeptViewsSale::replaced},
      {"the replacement's queue item's state",
       [](const auto& sql) {
         // This literal is the value of kKeptViewsF3 and has to change with it.
         statements(sql, {"UPDATE pos_local_queue_items SET status = 'failed' WHERE entity_id = "
                          "'01JAQZ0000000000000000F308'"});
       },
       KeptViewsSale::replaced},
      {"a cloud replacement command",
       [](const auto& sql) {
         // The columns are named here, so those left out take their defaults. The scope key also
         // fills both fingerprint columns.
         statements(sql, {"INSERT INTO pos_fiscal_cloud_replacement_commands (scope_key, "
                          "command_key, server_command_key, request_fingerprint, "
                          "server_request_fingerprint, staff_no, claim_no, original_document_no, "
                          "replacement_fiscal_operation_key, request_json, state, "
                          "created_at_millis) SELECT scope_key, 'cloud-1', 'server-1', scope_key, "
                          "scope_key, 'staff-1', '01J0000000000000000000000A', 'DOC-1', "
                          "'F3-cloud-1', '{}', 'issued', 1 FROM pos_fiscal_installations"});
       },
       KeptViewsSale::replaced},
  };
  for (const KeptViewsCase& one : cases) {
    for (const bool second : {false, true}) {
      SCOPED_TRACE(std::string(one.name) + (second ? " (second connection)" : ""));
      // A new world for each case and each way of writing, so no change builds on an earlier one.
      KeptViewsWorld world(one.sale);
      const QString before = world.snapshot();
      // The first read fills what is kept and this one must already answer from it with the same
      // text. If it did not, the comparison after the change would prove nothing.
      ASSERT_EQ(world.snapshot(), before);
      if (second) {
        PosSqlConnection other(world.path());
        one.change([&other](const QString& sql) { other.execute(sql); });
      } else {
        one.change([&world](const QString& sql) { world.w.f.world().sql(sql, {}); });
      }
      // Read into a variable before freshSnapshot runs, since the commit made there would take
      // away the kept state this line is meant to test. The text is not compared with before: a
      // change may leave the page as it was, and only agreement with the fresh read is required.
      const QString kept = world.snapshot();
      EXPECT_EQ(kept, world.freshSnapshot());
    }
  }
}

TEST(OriginalKeptOrderViews, ALaterReadProvesNoOrderAgainAndAnActProvesOnlyItsOrder) {
  KeptViewsWorld world;
  FiscalCoreDouble& core = *world.w.f.world().core;
  const auto callsOf = [&core](const std::function<void()>& read) {
    // The core records its calls, so the growth of that record is the cost of one read. Only what
    // runs inside the passed function is counted.
    const size_t before = core.calls().size();
    read();
    return core.calls().size() - before;
  };
  const QString first = world.freshSnapshot();
  // The second fresh read is the one measured, so creating the marks table is already behind it.
  // It also leaves the page kept for the next line.
  const size_t firstCalls = callsOf([&] { world.freshSnapshot(); });
  const size_t laterCalls = callsOf([&] { EXPECT_EQ(world.snapshot(), first); });
  // What is left is the head and the deliveries' check: a proof of the page's orders asks the
  // core for every row each order rests on.
  EXPECT_LT(laterCalls * 4, firstCalls);
  // One more read costs exactly the same, so the lower cost is steady and not a single lucky read.
  EXPECT_EQ(callsOf([&] { world.snapshot(); }), laterCalls);

  // O-2's application through the terminal's own act: only its order is proven again.
  appliedSettlement(world.w, world.awaiting);
  // The settlement was applied outside the count, so this is the read alone. With 40 calls for a
  // first read, at most 19 are allowed here, since 20 * 2 is not below 40.
  const size_t changedCalls = callsOf([&] { world.snapshot(); });
  EXPECT_LT(changedCalls * 2, firstCalls);
  EXPECT_EQ(world.snapshot(), world.freshSnapshot());

  // O-8's replacement, its relation, command, F3 and queue item: only its order is proven again.
  KeptViewsWorld sold(KeptViewsSale::sold);
  FiscalCoreDouble& soldCore = *sold.w.f.world().core;
  // The second world has its own core, so its calls need their own counter.
  const auto soldCallsOf = [&soldCore](const std::function<void()>& read) {
    const size_t before = soldCore.calls().size();
    read();
    return soldCore.calls().size() - before;
  };
  const size_t soldFirstCalls = soldCallsOf([&] { sold.freshSnapshot(); });
  // Fills the kept views before the replacement, so the read counted below starts from a page that
  // was already proven.
  sold.snapshot();
  sold.replace();
  EXPECT_LT(soldCallsOf([&] { sold.snapshot(); }) * 2, soldFirstCalls);
  EXPECT_EQ(sold.snapshot(), sold.freshSnapshot());
}

}  // namespace
}  // namespace pos::test
