// The business seal: the command made and restored in its checks' order, its keys and bodies,
// and the service's seal and inventory return receipts.
#include "apps/pos/shared/fiscal/domain/offline_business_seal.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_original_fixtures.h"
#include "tests/support/fiscal/fiscal_core_double.h"
#include "tests/support/test_function.h"

namespace pos::test {
namespace {

// Follows one worked seal, with operation sequence 3 and fiscal sequence 9, from the command that
// writes it to the receipts that answer it. The command is made from a cursor and a chain head,
// written as canonical text and restored from that text; a receipt is decoded, stored, read back
// and finally held against the command. The tables change a valid value and expect the exact error
// text, which also shows which check spoke first. The command, its JSON form and the receipts
// repeat the same values by hand, so a change to one must be made in the others.
const QString kSealAuthorization = QStringLiteral("01J0000000000000000000A7H0");
const QString kSealChanged = QStringLiteral("PosFormatError: Original business seal was changed");
const QString kSealSequence = QStringLiteral("PosFormatError: Invalid final original sequence");
const QString kSealHead = QStringLiteral("PosFormatError: Invalid original fiscal closure head");

// The digest is 64 lower-case hex characters and the head hash below is 64 upper-case ones. The
// case is part of each form: the restore table refuses either one in the other's case.
const OfflineBusinessSealCursor kSealCursor{3, QString::fromStdString(repeated("5e", 32))};
const QString kSealHeadHash = QString::fromStdString(repeated("AB", 32));

OfflineBusinessSealCommand workedSealCommand() {
  return OfflineBusinessSealCommand::create(kSealAuthorization, kSealCursor, kSealHeadHash, 9,
                                            originalScope());
}

// The same values as workedSealCommand, written separately so that the command is compared with
// something it did not produce. The restore table starts from a fresh copy for its changes.
Json workedSeal() {
  return Json{{"final_fiscal_hash", repeated("AB", 32)},
              {"final_fiscal_sequence", 9},
              {"final_operation_sequence", 3},
              {"installation_generation", kOriginalGeneration},
              {"operations_sha256", repeated("5e", 32)}};
}

TEST(OfflineBusinessSealCommand, SealsTheCursorAndTheChainHead) {
  const OfflineBusinessSealCommand command = workedSealCommand();
  // The text is spelled out character by character, with sorted keys and no spaces. Restoring
  // accepts only this exact form, so a change in the writer would make texts already kept
  // unreadable.
  EXPECT_EQ(command.sealText(),
            QStringLiteral(R"({"final_fiscal_hash":")") + kSealHeadHash +
                QStringLiteral(R"(","final_fiscal_sequence":9,"final_operation_sequence":3,)"
                               R"("installation_generation":"01J0000000000000000000GEN1",)"
                               R"("operations_sha256":")") +
                kSealCursor.operationsDigest + QStringLiteral(R"("})"));
  EXPECT_EQ(command.values(), workedSeal());
  EXPECT_EQ(command.authorizationNo(), kSealAuthorization);
  EXPECT_EQ(command.digest(), kSealCursor.operationsDigest);
  const QString fingerprint =
      QStringLiteral("6e3c854124f19e93d1b63bc88b4572a9c3f2522a49a4e2fd6ad6035e628df4bd");
  // Both keys carry the same fingerprint and differ only in their prefix, so sealing and returning
  // inventory for one seal never share a key.
  EXPECT_EQ(command.sealKey(), QStringLiteral("business-seal-v1:") + fingerprint);
  EXPECT_EQ(command.returnKey(), QStringLiteral("inventory-return-v1:") + fingerprint);
  // The return names the seal by generation and digest alone; the sequences and the head hash are
  // not sent with it.
  EXPECT_EQ(command.returnBody(), (Json{{"installation_generation", kOriginalGeneration},
                                        {"operations_sha256", repeated("5e", 32)}}));
  // Restoring the kept text gives the same command.
  const OfflineBusinessSealCommand restored =
      OfflineBusinessSealCommand::restore(originalScope(), kSealAuthorization, command.sealText());
  EXPECT_EQ(restored.sealText(), command.sealText());
  EXPECT_EQ(restored.sealKey(), command.sealKey());
}

TEST(OfflineBusinessSealCommand, SealsACursorTheCoreAdvanced) {
  FiscalCoreDouble core;
  const LocalFiscalScope scope = originalScope();
  // Two operations numbered 1 and 2 go in, so the advanced cursor must end at 2, which is then the
  // sealed final operation sequence.
  const Json batch = Json::array({Json{{"operation_sequence", 1}, {"operation_key", "op-1"}},
                                  Json{{"operation_sequence", 2}, {"operation_key", "op-2"}}});
  const OfflineBusinessSealCursor cursor = awaitTask(
      core.advanceOfflineBusinessSeal(batch, OfflineBusinessSealCursor::start(), scope.scopeKey()));
  // An empty hash with sequence 0 is the accepted pair when the chain has no head yet.
  const OfflineBusinessSealCommand command =
      OfflineBusinessSealCommand::create(kSealAuthorization, cursor, QString(), 0, scope);
  EXPECT_EQ(command.values()["final_operation_sequence"], 2);
  EXPECT_EQ(command.digest(), cursor.operationsDigest);
  EXPECT_EQ(
      OfflineBusinessSealCommand::restore(scope, kSealAuthorization, command.sealText()).sealKey(),
      command.sealKey());
  // The starting cursor has no digest yet: nothing can be sealed from it.
  EXPECT_EQ(raised([&] {
              OfflineBusinessSealCommand::create(
                  kSealAuthorization, OfflineBusinessSealCursor::start(), QString(), 0, scope);
            }),
            kSealChanged);
}

TEST(OfflineBusinessSealCommand, RestoresInTheOrderOfItsChecks) {
  const QString canonical = workedSealCommand().sealText();
  // Writes the changed seal in canonical form, so that a row built with it fails for its value and
  // not for its spelling. The rows about spacing, key order and 9.0 edit the text instead, because
  // the canonical writer would not produce them.
  const auto text = [](const TestFunction<void(Json&)>& change) {
    return QString::fromStdString(fiscalCanonicalJsonUtf8(changed(workedSeal(), change)));
  };
  struct Case {
    const char* name;
    QString authorization;
    QString sealText;
    QString expected;
  };
  // Sequence 0 goes with an empty hash, and a higher sequence needs 64 upper-case hex characters;
  // otherwise the head is refused. Sequences run from 0 to 9007199254740991, which is 2^53 - 1,
  // the end of the range in which a double holds every integer exactly; one more is refused. A
  // wrong spelling or key set is reported as a changed seal, even where the values would be equal,
  // as with 9 and 9.0.
  const Case cases[] = {
      {"sequence 0 without a hash", kSealAuthorization, text([](Json& s) {
         // Both fields have to change together: setting the sequence to 0 while the worked hash
         // stays is the refused row that follows.
         s["final_fiscal_sequence"] = 0;
         s["final_fiscal_hash"] = "";
       }),
       kOriginalAccepted},
      {"sequence 0 with a hash", kSealAuthorization, text(setting("final_fiscal_sequence", 0)),
       kSealHead},
      {"sequence 1 with a lower-case hash", kSealAuthorization, text([](Json& s) {
         // Sequence 1 is the lowest that needs a hash, and this one has the right length, so only
         // its lower case is left to refuse.
         s["final_fiscal_sequence"] = 1;
         s["final_fiscal_hash"] = repeated("ab", 32);
       }),
       kSealHead},
      {"sequence 1 without a hash", kSealAuthorization, text(setting("final_fiscal_hash", "")),
       kSealHead},
      {"a hash as a number", kSealAuthorization, text(setting("final_fiscal_hash", 1)), kSealHead},
      {"a space after a colon", kSealAuthorization,
       QString(canonical).replace(QStringLiteral("\":9,"), QStringLiteral("\": 9,")), kSealChanged},
      {"keys out of order", kSealAuthorization, textWithKeyFirst(workedSeal(), "operations_sha256"),
       kSealChanged},
      {"a real sequence", kSealAuthorization,
       QString(canonical).replace(QStringLiteral("\":9,"), QStringLiteral("\":9.0,")),
       kSealChanged},
      {"another generation", kSealAuthorization,
       text(setting("installation_generation", "01J0000000000000000000GEN2")), kSealChanged},
      {"an upper-case digest", kSealAuthorization,
       text(setting("operations_sha256", repeated("5E", 32))), kSealChanged},
      {"an extra key", kSealAuthorization, text(setting("returned", false)), kSealChanged},
      {"a missing key", kSealAuthorization, text([](Json& s) { s.erase("final_fiscal_hash"); }),
       kSealChanged},
      {"not an object", kSealAuthorization, QStringLiteral("[]"), kSealChanged},
      {"operation sequence -1", kSealAuthorization, text(setting("final_operation_sequence", -1)),
       kSealSequence},
      {"operation sequence 2^53", kSealAuthorization,
       text(setting("final_operation_sequence", 9007199254740992LL)), kSealSequence},
      {"operation sequence 2^53 - 1", kSealAuthorization,
       text(setting("final_operation_sequence", 9007199254740991LL)), kOriginalAccepted},
      {"fiscal sequence as text", kSealAuthorization, text(setting("final_fiscal_sequence", "9")),
       kSealSequence},
      {"a lower-case authorization", kSealAuthorization.toLower(), canonical,
       QStringLiteral("PosFormatError: Original closure authorization required")},
      {"an authorization with a slash", QStringLiteral("01J0000000000000000000A7H/"), canonical,
       QStringLiteral("PosFormatError: Original closure authorization required")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] {
                OfflineBusinessSealCommand::restore(originalScope(), c.authorization, c.sealText);
              }),
              c.expected);
  }
  // The scope comes first.
  const LocalFiscalScope badScope(QStringLiteral("https://api.example.test"), QStringLiteral("M 1"),
                                  QStringLiteral("R1"), QStringLiteral("T1"),
                                  QString::fromStdString(kOriginalGeneration),
                                  QString::fromStdString(kOriginalInstallation),
                                  QStringLiteral("B12345678"), QStringLiteral("test"));
  // The authorization and the seal text passed here could not pass either, so the error that comes
  // out belongs to the check that runs first.
  EXPECT_EQ(raised([&] { OfflineBusinessSealCommand::restore(badScope, QString(), QString()); }),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
}

// Repeats the values of workedSealCommand and adds the authorization and the installation.
// RequiresItsCommand relies on that match for its accepted row.
Json sealReceipt() {
  return Json{{"version", 1},
              {"status", "sealed"},
              {"authorization_no", kSealAuthorization.toStdString()},
              {"installation_no", kOriginalInstallation},
              {"installation_generation", kOriginalGeneration},
              {"final_operation_sequence", 3},
              {"operations_sha256", repeated("5e", 32)},
              {"final_fiscal_sequence", 9},
              {"final_fiscal_hash", repeated("AB", 32)},
              {"sealed_at_utc", "2025-03-01T10:00:00.000Z"}};
}

// The quantities are plain ints, so rows that need 2^31 or a real number set the field afterwards
// with setting.
Json allocationReturn(const std::string& allocationNo, int granted, int consumed, int returned) {
  return Json{{"allocation_no", allocationNo},
              {"granted_quantity", granted},
              {"consumed_quantity", consumed},
              {"returned_quantity", returned}};
}

// The two numbers differ only in their last character, which puts A before B in the order the
// decoder demands.
const char* const kAllocationA = "01J0000000000000000000A0C1";
const char* const kAllocationB = "01J0000000000000000000A0C2";

// A return is the full seal receipt with another status, its own instant five seconds after the
// seal, and the allocations.
Json returnReceipt() {
  Json receipt = sealReceipt();
  receipt["status"] = "returned";
  receipt["returned_at_utc"] = "2025-03-01T10:00:05Z";
  // In ascending order, and each balanced: 5 granted less 3 consumed returns 2, and 1 less 0
  // returns 1.
  receipt["allocations"] = Json::array(
      {allocationReturn(kAllocationA, 5, 3, 2), allocationReturn(kAllocationB, 1, 0, 1)});
  return receipt;
}

// Covers the outer shape: the exact key set, an integer version and a status that agrees with the
// flag passed by the caller.
const QString kSealReceipt =
    QStringLiteral("PosFormatError: Invalid original business seal receipt");
// Covers the form of an entry as well as the order: a repeated or lower-case number, an extra key
// and an entry that is no object all end here. Numbers must rise strictly, so a duplicate counts
// as unsorted.
const QString kSealSorted = QStringLiteral("PosFormatError: Invalid sorted inventory return");
// Covers a single quantity that is not an integer in range: granted 0, consumed -1, 2147483648 or
// 2.0. Quantities that are each in range but do not add up have a message of their own: consumed 3
// and returned 1 make 4, not the granted 5.
const QString kSealQuantity = QStringLiteral("PosFormatError: Invalid returned inventory quantity");
// Covers the list itself: it must be an array of at most 256 entries, and it may be empty.
const QString kReturnedInventory =
    QStringLiteral("PosFormatError: Invalid original returned inventory");

TEST(OfflineBusinessSealReceipt, DecodesInTheOrderOfItsChecks) {
  struct Case {
    const char* name;
    bool returned;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // The inner lambda copies the list, because it runs long after this call has ended; a reference
  // to the parameter would dangle by then.
  const auto allocations = [](Json list) { return [list](Json& r) { r["allocations"] = list; }; };
  // Builds 257 entries numbered 000 to 256. The padding to three digits keeps text order equal to
  // number order, as "10" would otherwise sort before "2". Each entry balances with 1 granted, 1
  // consumed and 0 returned, so only the count can be refused.
  Json tooMany = Json::array();
  for (int i = 0; i < 257; ++i) {
    tooMany.push_back(allocationReturn(
        QStringLiteral("01J00000000000000000000%1").arg(i, 3, 10, QLatin1Char('0')).toStdString(),
        1, 1, 0));
  }
  // Dropping the last entry leaves 256, the largest count accepted.
  Json most = tooMany;
  most.erase(most.size() - 1);
  // Instants must be real calendar days written with Z: 29 February passes in 2024 but not in
  // 2025, and +00:00 is refused although it means the same time. The return is compared with the
  // seal's 10:00:00.000 by the millisecond: an equal instant passes, 09:59:59.999 does not.
  const Case cases[] = {
      {"a seal", false, [](Json&) {}, kOriginalAccepted},
      {"a return", true, [](Json&) {}, kOriginalAccepted},
      {"a seal carrying allocations", false, setting("allocations", Json::array()), kSealReceipt},
      {"a seal without its instant", false, [](Json& r) { r.erase("sealed_at_utc"); },
       kSealReceipt},
      {"a seal of version 1.0", false, setting("version", 1.0), kSealReceipt},
      {"a seal as returned", false, setting("status", "returned"), kSealReceipt},
      {"a return as sealed", true, setting("status", "sealed"), kSealReceipt},
      {"29 February 2025", false, setting("sealed_at_utc", "2025-02-29T10:00:00Z"),
       QStringLiteral("PosFormatError: Invalid original sealed_at UTC calendar")},
      {"29 February 2024 and a half second", false,
       setting("sealed_at_utc", "2024-02-29T10:00:00.5Z"), kOriginalAccepted},
      {"a seal instant with an offset", true, setting("sealed_at_utc", "2025-03-01T10:00:00+00:00"),
       QStringLiteral("PosFormatError: Invalid original sealed_at UTC calendar")},
      {"a return at its seal's instant", true, setting("returned_at_utc", "2025-03-01T10:00:00Z"),
       kOriginalAccepted},
      {"a return 1 ms before its seal", true,
       setting("returned_at_utc", "2025-03-01T09:59:59.999Z"),
       QStringLiteral("PosFormatError: Inventory return precedes its seal")},
      {"a return instant as a number", true, setting("returned_at_utc", 0),
       QStringLiteral("PosFormatError: Invalid original returned_at UTC calendar")},
      {"no allocations", true, allocations(Json::array()), kOriginalAccepted},
      {"256 allocations", true, allocations(most), kOriginalAccepted},
      {"257 allocations", true, allocations(tooMany), kReturnedInventory},
      {"allocations as an object", true, allocations(Json::object()), kReturnedInventory},
      {"out of order", true,
       allocations(Json::array(
           {allocationReturn(kAllocationB, 1, 0, 1), allocationReturn(kAllocationA, 5, 3, 2)})),
       kSealSorted},
      {"repeated", true,
       allocations(Json::array(
           {allocationReturn(kAllocationA, 5, 3, 2), allocationReturn(kAllocationA, 5, 3, 2)})),
       kSealSorted},
      {"a lower-case allocation", true,
       allocations(Json::array({allocationReturn("01j0000000000000000000a0c1", 5, 3, 2)})),
       kSealSorted},
      {"an extra key", true,
       allocations(
           Json::array({changed(allocationReturn(kAllocationA, 5, 3, 2), setting("note", ""))})),
       kSealSorted},
      {"not an object", true, allocations(Json::array({1})), kSealSorted},
      {"granted 0", true, allocations(Json::array({allocationReturn(kAllocationA, 0, 0, 0)})),
       kSealQuantity},
      {"consumed -1", true, allocations(Json::array({allocationReturn(kAllocationA, 1, -1, 2)})),
       kSealQuantity},
      {"granted 2^31", true,
       allocations(Json::array({changed(allocationReturn(kAllocationA, 0, 0, 0),
                                        setting("granted_quantity", 2147483648LL))})),
       kSealQuantity},
      {"returned as a real number", true,
       allocations(Json::array(
           {changed(allocationReturn(kAllocationA, 5, 3, 2), setting("returned_quantity", 2.0))})),
       kSealQuantity},
      {"granted 2^31 - 1 returned whole", true,
       allocations(Json::array({allocationReturn(kAllocationA, 2147483647, 0, 2147483647)})),
       kOriginalAccepted},
      {"granted 5, consumed 3, returned 1", true,
       allocations(Json::array({allocationReturn(kAllocationA, 5, 3, 1)})),
       QStringLiteral("PosFormatError: Original inventory return is not exact")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag selects both the starting receipt and the decoder's expectation, so the two agree
    // until the row's own change breaks something.
    const Json response = changed(c.returned ? returnReceipt() : sealReceipt(), c.change);
    EXPECT_EQ(raised([&] { OfflineBusinessSealReceipt::fromResponse(response, c.returned); }),
              c.expected);
  }
}

TEST(OfflineBusinessSealReceipt, StoredTextsComeBackUnderTheirOwnFlag) {
  // Without the second argument a response is read as a seal; a return has to be asked for
  // explicitly.
  const OfflineBusinessSealReceipt sealed = OfflineBusinessSealReceipt::fromResponse(sealReceipt());
  const OfflineBusinessSealReceipt returned =
      OfflineBusinessSealReceipt::fromResponse(returnReceipt(), true);
  EXPECT_FALSE(sealed.returned());
  EXPECT_TRUE(returned.returned());
  // The receipt keeps the canonical text of the response, and that is the only spelling fromStored
  // takes back.
  EXPECT_EQ(sealed.receiptText(), QString::fromStdString(fiscalCanonicalJsonUtf8(sealReceipt())));
  EXPECT_EQ(returned.values(), readFiscalJson(fiscalCanonicalJsonUtf8(returnReceipt())));
  EXPECT_EQ(OfflineBusinessSealReceipt::fromStored(sealed.receiptText()).receiptText(),
            sealed.receiptText());
  EXPECT_TRUE(OfflineBusinessSealReceipt::fromStored(returned.receiptText(), true).returned());

  const QString changedText =
      QStringLiteral("PosFormatError: Original closure receipt was changed");
  struct Case {
    const char* name;
    QString text;
    bool returned;
    QString expected;
  };
  // Reading a text under the wrong flag is refused for its shape, before its spelling matters. The
  // other rows keep the right flag and alter the text: an added space or a moved key leaves the
  // values equal and is still refused. Cutting off the closing brace gives the same message, so a
  // parser error does not reach the caller.
  const Case cases[] = {
      {"a seal read as a return", sealed.receiptText(), true, kSealReceipt},
      {"a return read as a seal", returned.receiptText(), false, kSealReceipt},
      {"one added space",
       QString(sealed.receiptText())
           .replace(QStringLiteral(",\"status\""), QStringLiteral(", \"status\"")),
       false, changedText},
      {"keys out of order", textWithKeyFirst(sealReceipt(), "version"), false, changedText},
      {"not JSON", sealed.receiptText().chopped(1), false, changedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raised([&] { OfflineBusinessSealReceipt::fromStored(c.text, c.returned); }),
              c.expected);
  }
}

TEST(OfflineBusinessSealReceipt, RequiresItsCommand) {
  const OfflineBusinessSealCommand command = workedSealCommand();
  const QString another =
      QStringLiteral("PosStateError: Closure receipt belongs to another original");
  struct Case {
    const char* name;
    TestFunction<void(Json&)> change;
    QString expected;
  };
  // The changed values keep a valid form, so it is the comparison with the command that refuses
  // them. The hash of repeated AC, for instance, is as well formed as the original AB.
  const Case cases[] = {
      {"the same seal", [](Json&) {}, kOriginalAccepted},
      {"another final fiscal sequence", setting("final_fiscal_sequence", 10), another},
      {"another final fiscal hash", setting("final_fiscal_hash", repeated("AC", 32)), another},
      {"another final operation sequence", setting("final_operation_sequence", 4), another},
      {"another digest", setting("operations_sha256", repeated("5f", 32)), another},
      {"another generation", setting("installation_generation", "01J0000000000000000000GEN2"),
       another},
      {"another installation", setting("installation_no", "01J00000000000000000000N58"), another},
      {"another authorization", setting("authorization_no", "01J0000000000000000000A7H1"), another},
      {"a sequence as text", setting("final_fiscal_sequence", "9"), another},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A return repeats the fields of its seal, so it has to match the command in the same way.
    for (const bool returned : {false, true}) {
      const Json response = changed(returned ? returnReceipt() : sealReceipt(), c.change);
      // Decoding stands outside raised, so every change in the table must get through
      // fromResponse. That includes the fiscal sequence as the text "9", which is refused only by
      // requireOriginal because it is not the number 9.
      const OfflineBusinessSealReceipt receipt =
          OfflineBusinessSealReceipt::fromResponse(response, returned);
      EXPECT_EQ(raised([&] { receipt.requireOriginal(command); }), c.expected);
    }
  }
}

}  // namespace
}  // namespace pos::test
