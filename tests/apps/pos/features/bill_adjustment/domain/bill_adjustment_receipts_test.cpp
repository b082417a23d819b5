// Receipts of lost adjustment writes: only a receipt that repeats this command's fingerprint
// and key hash, from this restaurant and terminal, proves anything.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "apps/pos/features/bill_adjustment/domain/bill_adjustment_receipts.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_text.h"
#include "tests/apps/pos/features/bill_adjustment/bill_adjustment_test_support.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using nlohmann::ordered_json;

// Builds a receipt and a stop answer that match one command and one context, then changes a fresh
// copy for each case and compares the error text of the verifier. The builders and the verifiers
// are fed the same command and context, so an unchanged answer must pass and a refusal can be put
// down to the change. A receipt carries the adjustment twice, on its own and in the bill's list,
// and the verifier compares the two. Cases about the type therefore edit both copies, while cases
// about a contradiction edit the list alone.
ordered_json adjustmentRecord(qint64 id = 77, qint64 amount = -500, const char* type = "fixed") {
  return {{"id", id},
          {"amount_minor", amount},
          {"currency", "EUR"},
          {"adjustment_type", type},
          {"reason", "Guest complaint"}};
}

// The bill lists an unrelated adjustment 5 before adjustment 77, so a verifier that looked only at
// the first entry would fail. Cases that edit the listed copy rely on this order: index 1 is
// adjustment 77.
ordered_json receiptFor(const BillAdjustmentCommand& command, const RefundCommandContext& context) {
  return {
      {"contract", "bill_adjustment_recovery_v1"},
      {"status", "succeeded"},
      {"restaurant_id", context.restaurantId()},
      {"terminal_id", context.terminalId()},
      {"original_shift_id", command.shiftId()},
      {"original_key_hash", toUtf8String(billAdjustmentOriginalKeyHash(command.idempotencyKey()))},
      {"request_fingerprint",
       toUtf8String(billAdjustmentRequestFingerprint(context.restaurantId(), command))},
      {"adjustment", adjustmentRecord()},
      {"bill",
       {{"id", command.billId()},
        {"currency", "EUR"},
        {"status", "open"},
        {"total_minor", 3700},
        {"adjustments", ordered_json::array({adjustmentRecord(5, -100), adjustmentRecord()})}}}};
}

// Unlike a receipt, a stop names the bill by a plain bill_id and carries no shift, adjustment or
// bill body, so the status, the ids and the two hashes are all there is to check.
ordered_json stopFor(const BillAdjustmentCommand& command, const RefundCommandContext& context) {
  return {
      {"contract", "bill_adjustment_stop_v1"},
      {"status", "abandoned"},
      {"restaurant_id", context.restaurantId()},
      {"terminal_id", context.terminalId()},
      {"bill_id", command.billId()},
      {"original_key_hash", toUtf8String(billAdjustmentOriginalKeyHash(command.idempotencyKey()))},
      {"request_fingerprint",
       toUtf8String(billAdjustmentRequestFingerprint(context.restaurantId(), command))}};
}

TEST(BillAdjustmentReceiptsTest, FingerprintIsTheService) {
  // The digest is fixed on purpose. The builders call the same hash function as the tests'
  // subject, so a change in the hashed fields or their order would go unnoticed in the tables; it
  // shows up here.
  EXPECT_EQ(billAdjustmentRequestFingerprint(12, test::adjustmentCommand()),
            "c372fe34d9d75082fcded1d0c48d63787922b07aeda671052671d85ecc91be39");
}

TEST(BillAdjustmentReceiptsTest, ReceiptTable) {
  const BillAdjustmentCommand command = test::adjustmentCommand();
  const RefundCommandContext context = test::adjustmentContext();
  const std::string unproven = "Original adjustment is not proven";
  const std::string contradicts = "Original adjustment receipt contradicts bill";
  const auto withType = [](const char* commandType) {
    BillAdjustmentCommand::Fields fields = test::adjustmentFields();
    fields.adjustmentType = commandType;
    return BillAdjustmentCommand(fields);
  };
  // The receipt is built from the default command in each case, while command is the one handed to
  // the verifier. A case with another command must therefore reseal the receipt in change, or it
  // would fail on identity alone.
  struct Case {
    const char* name;
    pos::test::TestFunction<void(ordered_json&)> change;
    std::string error;
    BillAdjustmentCommand command;
  };
  // Edits both copies of adjustment 77, so the rule about types decides the outcome and not the
  // comparison between the record and the bill's list.
  const auto setType = [](const char* type) {
    return [type](ordered_json& r) {
      r["adjustment"]["adjustment_type"] = type;
      r["bill"]["adjustments"][1]["adjustment_type"] = type;
    };
  };
  const BillAdjustmentCommand rounding = withType("rounding");
  const BillAdjustmentCommand manual = withType("manual_discount");
  // Makes the receipt's hashes fit the command c, which leaves the type as the point in question.
  // The returned lambda holds copies of c and context because it runs after this call has ended.
  const auto sealedFor = [&](const BillAdjustmentCommand& c) {
    return [c, context](ordered_json& r) {
      r["original_key_hash"] = toUtf8String(billAdjustmentOriginalKeyHash(c.idempotencyKey()));
      r["request_fingerprint"] =
          toUtf8String(billAdjustmentRequestFingerprint(context.restaurantId(), c));
    };
  };
  // The error tells two failures apart: unproven for a wrong identity or a record that does not
  // fit the command, contradicts for a fitting record that the bill lists twice, not at all or
  // with other content. On types, a written "fixed" proves a manual discount but not a rounding,
  // and a written "rounding" proves a rounding but not the default command.
  const std::vector<Case> cases{
      {"proven", [](ordered_json&) {}, "", command},
      {"total 0 accepted", [](ordered_json& r) { r["bill"]["total_minor"] = 0; }, "", command},
      {"amount +500 not proven", [](ordered_json& r) { r["adjustment"]["amount_minor"] = 500; },
       unproven, command},
      {"restaurant as text", [](ordered_json& r) { r["restaurant_id"] = "12"; }, unproven, command},
      {"fingerprint of another reason",
       [&](ordered_json& r) {
         // Restaurant 12 is the right one, so the reason is the only hashed input that differs.
         BillAdjustmentCommand::Fields f = test::adjustmentFields();
         f.reason = "Other";
         r["request_fingerprint"] =
             toUtf8String(billAdjustmentRequestFingerprint(12, BillAdjustmentCommand(f)));
       },
       unproven, command},
      {"fingerprint of another restaurant",
       [&](ordered_json& r) {
         // The restaurant is part of the hashed input: the same command hashed for 13 must not
         // pass for 12.
         r["request_fingerprint"] = toUtf8String(billAdjustmentRequestFingerprint(13, command));
       },
       unproven, command},
      {"another shift", [](ordered_json& r) { r["original_shift_id"] = 10; }, unproven, command},
      {"status pending", [](ordered_json& r) { r["status"] = "pending"; }, unproven, command},
      {"bill of another id", [](ordered_json& r) { r["bill"]["id"] = 346; }, unproven, command},
      {"adjustment twice",
       [](ordered_json& r) { r["bill"]["adjustments"].push_back(adjustmentRecord()); }, contradicts,
       command},
      {"adjustment missing", [](ordered_json& r) { r["bill"]["adjustments"].erase(1); },
       contradicts, command},
      {"listed adjustment differs",
       [](ordered_json& r) { r["bill"]["adjustments"][1]["reason"] = "x"; }, contradicts, command},
      {"discount written as discount", setType("discount"), "", command},
      {"fixed for a manual discount", [&](ordered_json& r) { sealedFor(manual)(r); }, "", manual},
      {"fixed for a rounding", [&](ordered_json& r) { sealedFor(rounding)(r); }, unproven,
       rounding},
      {"rounding for a rounding",
       [&](ordered_json& r) {
         // Both steps are needed: the hashes must fit the rounding command, and both copies must
         // then say rounding.
         sealedFor(rounding)(r);
         setType("rounding")(r);
       },
       "", rounding},
      {"rounding for a discount", setType("rounding"), unproven, command},
  };
  for (const Case& c : cases) {
    ordered_json receipt = receiptFor(command, context);
    c.change(receipt);
    std::optional<CheckoutBill> bill;
    EXPECT_EQ(test::errorMessageOf(
                  [&] { bill = verifyBillAdjustmentReceipt(receipt, c.command, context); }),
              c.error)
        << c.name;
    // When a case that should pass throws, bill stays empty and the check above has already
    // failed; testing bill here avoids reading an empty optional.
    if (c.error.empty() && bill) {
      EXPECT_EQ(bill->id, 345) << c.name;
    }
  }
  // Another scope fails before the answer is read.
  EXPECT_EQ(test::errorMessageOf([&] {
              // The receipt is intact for terminal 7 and is checked against terminal 8 of the same
              // restaurant.
              verifyBillAdjustmentReceipt(receiptFor(command, context), command,
                                          test::adjustmentContext(12, 8));
            }),
            unproven);
}

TEST(BillAdjustmentReceiptsTest, StopTable) {
  const BillAdjustmentCommand command = test::adjustmentCommand();
  const RefundCommandContext context = test::adjustmentContext();
  const std::string unproven = "Original adjustment stop is not proven";
  struct Case {
    const char* name;
    pos::test::TestFunction<void(ordered_json&)> change;
    std::string error;
  };
  // A stop has a single error for all mismatches. A status of succeeded is refused too, since an
  // adjustment that went through is the opposite of an abandoned one.
  const std::vector<Case> cases{
      {"proven", [](ordered_json&) {}, ""},
      {"status succeeded", [](ordered_json& r) { r["status"] = "succeeded"; }, unproven},
      {"another bill", [](ordered_json& r) { r["bill_id"] = 346; }, unproven},
      {"another key hash",
       [](ordered_json& r) {
         // The fingerprint is left matching, so this shows that the key hash is compared in its
         // own right.
         r["original_key_hash"] = toUtf8String(billAdjustmentOriginalKeyHash("other"));
       },
       unproven},
      {"terminal as text", [](ordered_json& r) { r["terminal_id"] = "7"; }, unproven},
  };
  for (const Case& c : cases) {
    ordered_json receipt = stopFor(command, context);
    c.change(receipt);
    EXPECT_EQ(test::errorMessageOf([&] { verifyBillAdjustmentStop(receipt, command, context); }),
              c.error)
        << c.name;
  }
  EXPECT_EQ(test::errorMessageOf([&] {
              // Here the restaurant differs, 13 in place of 12, and the terminal stays 7.
              verifyBillAdjustmentStop(stopFor(command, context), command,
                                       test::adjustmentContext(13, 7));
            }),
            unproven);
}

}  // namespace
}  // namespace pos
