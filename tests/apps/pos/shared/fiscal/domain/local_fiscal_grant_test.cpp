// The grant expectation and verification request, the business capabilities of a grant, and
// the check of a cash recovery grant against its request.
#include "apps/pos/shared/fiscal/domain/local_fiscal_grant.h"
#include "apps/pos/shared/fiscal/domain/cash_delivery_recovery_grant.h"
#include "apps/pos/shared/fiscal/domain/fiscal_json.h"
#include "tests/apps/pos/shared/fiscal/domain/fiscal_grant_test_support.h"

namespace pos::test {
namespace {

// One text covers several refusals: no key, too many keys, keys that are no list and an envelope
// that is too long. The name of the case, not the message, tells which bound was hit.
const QString kUnavailable =
    QStringLiteral("PosStateError: Fiscal grant or independent trust configuration unavailable");

// The worked grant request, written out by hand: keys sorted at every level.
const char kWorkedGrantRequest[] =
    R"({"envelope":"{\"sig\":\"A/1\"}","expected":{"boot_count":3,"elapsed_millis":1500,)"
    R"("request_nonce":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
    R"("scope":{"environment":"test","installation_generation":"G1","installation_no":"I1",)"
    R"("issuer_tax_identifier":"B12345678","merchant_no":"M1","restaurant_no":"R1",)"
    R"("server_origin":"https://api.example.test","terminal_no":"T1"},"staff_no":"S001"},)"
    R"("trusted_keys":[{"key_id":"k1","public_key":"pk"}]})";

// Builds entries k0, k1 and so on. A count of 0 gives an empty list, not null, so the case without
// keys tests the lower bound and not a missing value.
Json keysOfCount(int count) {
  Json keys = Json::array();
  for (int i = 0; i < count; ++i) keys.push_back(Json{{"key_id", "k" + std::to_string(i)}});
  return keys;
}

TEST(FiscalGrantExpectation, WritesItsKeysInOrderAndFollowsAGrant) {
  const Json json = workedExpectation().toJson();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // This is the order in which toJson() writes, not the sorted one: in the request text above,
  // boot_count comes first and staff_no last.
  EXPECT_EQ(keys, (std::vector<std::string>{"scope", "staff_no", "request_nonce", "boot_count",
                                            "elapsed_millis"}));
  EXPECT_EQ(json["scope"], workedScope().toJson());

  // The worked grant carries all five values of the expectation, so an expectation can be rebuilt
  // from the grant alone and has to equal the one it was made to answer.
  const FiscalGrantExpectation rebuilt = FiscalGrantExpectation::fromGrant(workedGrant());
  EXPECT_EQ(rebuilt.toJson(), json);
}

TEST(FiscalGrantVerification, TheRequestText) {
  // The envelope travels as a JSON string, not as a nested object, so its quotes are escaped while
  // its slash is not. The key entry is given with public_key first and comes out sorted.
  EXPECT_EQ(encodeFiscalGrantVerification(QStringLiteral(R"({"sig":"A/1"})"),
                                          parsed(R"([{"public_key":"pk","key_id":"k1"}])"),
                                          workedExpectation()),
            QString::fromLatin1(kWorkedGrantRequest));
}

TEST(FiscalGrantVerification, EnvelopeAndKeyBounds) {
  const QString envelope = QStringLiteral("{}");
  struct Case {
    const char* name;
    QString envelope;
    Json keys;
    QString expected;
  };
  // From 1 to 8 keys are accepted. The object in place of a list has one member, so its size would
  // pass and only its type refuses it. The differing messages for 16384 and 16385 bytes show which
  // of the two size checks answered.
  const Case cases[] = {
      {"one key", envelope, keysOfCount(1), QStringLiteral("no error")},
      {"8 keys", envelope, keysOfCount(8), QStringLiteral("no error")},
      {"9 keys", envelope, keysOfCount(9), kUnavailable},
      {"no key", envelope, keysOfCount(0), kUnavailable},
      {"keys that are no list", envelope, Json{{"key_id", "k1"}}, kUnavailable},
      // 16384 bytes pass the first check; the whole request then exceeds its budget.
      {"an envelope of 16384 bytes", QString(16384, u'e'), keysOfCount(1),
       QStringLiteral("PosStateError: Fiscal snapshot exceeds budget")},
      {"an envelope of 16385 bytes", QString(16385, u'e'), keysOfCount(1), kUnavailable},
      // Bytes, not characters: 5462 euro signs are 16386 bytes.
      {"an envelope over 16384 UTF-8 bytes", QString(5462, u'€'), keysOfCount(1), kUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        raised([&] { encodeFiscalGrantVerification(c.envelope, c.keys, workedExpectation()); }),
        c.expected);
  }
}

TEST(FiscalBusinessCapabilities, DecodesOnlyKnownListsWithoutRepeats) {
  Json all = Json::array();
  // The list is filled from the same constant that the decoder's vocabulary is named by, so a
  // capability added there makes the count of 13 below fail until it is updated.
  for (const char* capability : kFiscalBusinessCapabilities) all.push_back(capability);
  Json fourteen = all;
  // order.create is already in the list, so this value is both too long and a repeat. Either rule
  // is enough to refuse it.
  fourteen.push_back("order.create");
  const QString kInvalid =
      QStringLiteral("PosFormatError: Invalid signed offline business authority");
  struct Case {
    const char* name;
    Json value;
    int size;  // -1: refused
  };
  // A null value and an empty list both decode to an empty set, so an absent field grants nothing
  // and is no error. Names match by exact case. Any unknown or repeated entry refuses the whole
  // list, not just that entry.
  const Case cases[] = {
      {"absent", Json(), 0},
      {"empty", Json::array(), 0},
      {"two", parsed(R"(["order.create","payment.create"])"), 2},
      {"all 13", all, 13},
      {"14 entries", fourteen, -1},
      {"a repeat", parsed(R"(["order.gift","order.gift"])"), -1},
      {"an unknown one", parsed(R"(["order.steal"])"), -1},
      {"one in another case", parsed(R"(["Order.create"])"), -1},
      {"a number", parsed(R"([1])"), -1},
      {"an object", Json::object(), -1},
      {"a text", Json("order.create"), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.size < 0) {
      EXPECT_EQ(raised([&] { decodeFiscalBusinessCapabilities(c.value); }), kInvalid);
    } else {
      // Equal size together with every entry being found means that the set holds the listed names
      // and no others. For the null value the loop has nothing to walk.
      const QSet<QString> decoded = decodeFiscalBusinessCapabilities(c.value);
      EXPECT_EQ(decoded.size(), c.size);
      for (const Json& entry : c.value) {
        EXPECT_TRUE(decoded.contains(QString::fromStdString(entry.get<std::string>())));
      }
    }
  }
}

TEST(CashDeliveryRecoveryGrant, AnswersOnlyItsOwnRequest) {
  // The five parameters are the values an expectation carries. The remaining constructor arguments
  // are the same in each case, so they cannot cause a difference in outcome.
  const auto grantWith = [](LocalFiscalScope scope, const char* staff, std::string nonce,
                            qint64 boot, qint64 elapsed) {
    return CashDeliveryRecoveryGrant(
        std::move(scope), QStringLiteral("01JAQZ000000000000000RCVR1"), QString::fromUtf8(staff),
        QString::fromStdString(nonce), QString(64, u'b'), boot, elapsed,
        FiscalInstant::utc(1735689600000000), FiscalInstant::utc(1735693200000000));
  };
  // Equal to the worked scope except for terminal T2 in place of T1.
  const LocalFiscalScope otherTerminal(
      QStringLiteral("https://api.example.test"), QStringLiteral("M1"), QStringLiteral("R1"),
      QStringLiteral("T2"), QStringLiteral("G1"), QStringLiteral("I1"), QStringLiteral("B12345678"),
      QStringLiteral("test"));
  const QString kChanged =
      QStringLiteral("PosStateError: Current exact cash recovery request changed");
  struct Case {
    const char* name;
    CashDeliveryRecoveryGrant grant;
    QString expected;
  };
  // The first row matches in all five values, and each later row changes exactly one. The
  // comparison has no tolerance: an elapsed time of 1501 against 1500 is refused.
  const Case cases[] = {
      {"the request", grantWith(workedScope(), "S001", kWorkedNonce, 3, 1500),
       QStringLiteral("no error")},
      {"another scope", grantWith(otherTerminal, "S001", kWorkedNonce, 3, 1500), kChanged},
      {"another staff member", grantWith(workedScope(), "S002", kWorkedNonce, 3, 1500), kChanged},
      {"another nonce", grantWith(workedScope(), "S001", std::string(64, 'f'), 3, 1500), kChanged},
      {"another boot", grantWith(workedScope(), "S001", kWorkedNonce, 4, 1500), kChanged},
      {"another elapsed time", grantWith(workedScope(), "S001", kWorkedNonce, 3, 1501), kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // requireExpected() returns quietly on a match and throws otherwise, with the same message
    // whichever value differs.
    EXPECT_EQ(raised([&] { c.grant.requireExpected(workedExpectation()); }), c.expected);
  }
}

TEST(FiscalVerifiedGrant, KeepsItsPartsAsCopies) {
  const FiscalVerifiedGrant bare = workedGrant();
  // The four optional parts are unset in a plain grant, and callers have to test them before
  // dereferencing.
  EXPECT_FALSE(bare.cashTipPolicy());
  EXPECT_FALSE(bare.cashierPricingPolicy());
  EXPECT_FALSE(bare.offlineProtocols());
  EXPECT_FALSE(bare.catalogCommitment());

  // Each with call returns a new grant that keeps the parts added before it, so the last one in
  // the chain holds all four.
  const FiscalVerifiedGrant full =
      bare.withCashTipPolicy(Json{{"max_tip_minor", 500}})
          .withCashierPricingPolicy(FiscalCashierPricingPolicy(
              Json{{"discount", {{"max_discount_rate_basis_points", 1000}}}}))
          .withOfflineProtocols(FiscalOfflineProtocolSupport::current())
          .withCatalogCommitment(Json{{"version", 2}, {"byte_length", 10}, {"sha256", "x"}});
  EXPECT_FALSE(bare.cashTipPolicy());  // the original is unchanged
  // toJson() gives a separate value: emptying its discount leaves the 1000 basis points in the
  // grant's own policy.
  Json policy = full.cashierPricingPolicy()->toJson();
  policy["discount"].clear();
  EXPECT_EQ(full.cashierPricingPolicy()->toJson()["discount"]["max_discount_rate_basis_points"],
            1000);
  EXPECT_EQ((*full.cashTipPolicy())["max_tip_minor"], 500);
  EXPECT_EQ(*full.offlineProtocols(), FiscalOfflineProtocolSupport::current());
  EXPECT_EQ((*full.catalogCommitment())["byte_length"], 10);

  // Both parts have to be JSON objects. A list for the commitment or a text for the policy is
  // refused when the part is set or built, not later when it is read.
  EXPECT_EQ(raised([&] { bare.withCatalogCommitment(Json::array()); }),
            QStringLiteral("PosTypeError: "));
  EXPECT_EQ(raised([] { FiscalCashierPricingPolicy(Json("policy")); }),
            QStringLiteral("PosTypeError: "));
}

}  // namespace
}  // namespace pos::test
