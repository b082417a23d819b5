// The confirmation rule, the probes' tolerance, the key forms and the protocol table.
#include <gtest/gtest.h>

#include <QSet>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/fiscal/domain/fiscal_protocol_vocabulary.h"
#include "apps/pos/shared/format/pos_errors.h"

namespace pos::test {
namespace {

// Pins the rules of the fiscal protocol vocabulary: when a response header confirms a protocol,
// which failed probes are still read, which idempotency keys are accepted, and which protocol
// names are known. The first three tests walk tables of cases, and the last one checks the
// declared lists against the lookup functions. The functions are called directly with plain
// values, so no service or client is involved. Changing a declared protocol, a key limit or a
// refusal text means changing the expectations here as well.
TEST(FiscalProtocolVocabulary, ConfirmationRule) {
  const QLatin1String name("x-quorvane-offline-handover-protocol");
  const QLatin1String tag("offline-cloud-handover.v3");
  struct Case {
    const char* name;
    FiscalHeaderList headers;
    FiscalHeaderConfirmation expected;
  };
  // Confirmation needs exactly one line with the name, in any letter case, and a value equal to
  // the tag, case included. Absent means no such line was found, while refused means one was found
  // but did not qualify. Two lines are refused even when both hold the right tag, and so is one
  // line with the tag twice, joined by a comma.
  const std::vector<Case> cases = {
      {"absent", {{"Content-Type", "application/json"}}, FiscalHeaderConfirmation::absent},
      {"exact",
       {{"x-quorvane-offline-handover-protocol", "offline-cloud-handover.v3"}},
       FiscalHeaderConfirmation::confirmed},
      {"name in upper case",
       {{"X-QUORVANE-OFFLINE-HANDOVER-PROTOCOL", "offline-cloud-handover.v3"}},
       FiscalHeaderConfirmation::confirmed},
      {"another value",
       {{"x-quorvane-offline-handover-protocol", "offline-cloud-handover.v2"}},
       FiscalHeaderConfirmation::refused},
      {"value in another case",
       {{"x-quorvane-offline-handover-protocol", "OFFLINE-CLOUD-HANDOVER.V3"}},
       FiscalHeaderConfirmation::refused},
      {"empty value",
       {{"x-quorvane-offline-handover-protocol", ""}},
       FiscalHeaderConfirmation::refused},
      {"two lines",
       {{"x-quorvane-offline-handover-protocol", "offline-cloud-handover.v3"},
        {"X-Quorvane-Offline-Handover-Protocol", "offline-cloud-handover.v3"}},
       FiscalHeaderConfirmation::refused},
      {"two values joined",
       {{"x-quorvane-offline-handover-protocol",
         "offline-cloud-handover.v3, offline-cloud-handover.v3"}},
       FiscalHeaderConfirmation::refused},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(confirmFiscalHeader(test.headers, name, tag), test.expected);
  }
}

TEST(FiscalProtocolVocabulary, ProbeTolerance) {
  const nlohmann::ordered_json setup{{"code", "FISCAL_SETUP_INCOMPLETE"}};
  const nlohmann::ordered_json dependency{{"code", "DEPENDENCY_UNAVAILABLE"}};
  const nlohmann::ordered_json other{{"code", "CONFLICT"}};
  struct Case {
    FiscalProbeTolerance tolerance;
    int status;
    // Points at one of the JSON values above, which outlive the table; nullptr stands for an
    // answer without a body.
    const nlohmann::ordered_json* body;
    bool read;
  };
  // The setup-tolerant probe wants status and code as a pair: 409 goes with the incomplete setup
  // code and 503 with the unavailable dependency code, so 503 with the setup code is not
  // tolerated. The strict probe ignores the body and turns down 401 and 403. With tolerance none,
  // even the 409 pair that setupTolerant accepts is turned down.
  const std::vector<Case> cases = {
      {FiscalProbeTolerance::setupTolerant, 409, &setup, true},
      {FiscalProbeTolerance::setupTolerant, 503, &dependency, true},
      {FiscalProbeTolerance::setupTolerant, 503, &setup, false},
      {FiscalProbeTolerance::setupTolerant, 409, &other, false},
      {FiscalProbeTolerance::setupTolerant, 409, nullptr, false},
      {FiscalProbeTolerance::setupTolerant, 500, &setup, false},
      {FiscalProbeTolerance::authStrict, 500, nullptr, true},
      {FiscalProbeTolerance::authStrict, 409, &other, true},
      {FiscalProbeTolerance::authStrict, 401, &other, false},
      {FiscalProbeTolerance::authStrict, 403, nullptr, false},
      {FiscalProbeTolerance::none, 409, &setup, false},
  };
  for (const Case& test : cases) {
    // The rows have no name, so tolerance and status identify the failing one.
    SCOPED_TRACE(::testing::Message() << static_cast<int>(test.tolerance) << " " << test.status);
    EXPECT_EQ(fiscalProbeTolerates(test.tolerance, test.status, test.body), test.read);
  }
}

TEST(FiscalProtocolVocabulary, DurableKeys) {
  struct Case {
    QString key;
    bool durable;  // at most 120 bytes
    bool command;  // at most 160 bytes
  };
  // The limits count UTF-8 bytes, not characters: 61 accented letters take 122 bytes, too long for
  // a durable key but within the 160 of a command key. White space at either end, a trailing
  // U+FEFF and an empty key are refused under both limits.
  const std::vector<Case> cases = {
      {QString(120, QLatin1Char('a')), true, true},
      {QString(121, QLatin1Char('a')), false, true},
      {QString(160, QLatin1Char('a')), false, true},
      {QString(161, QLatin1Char('a')), false, false},
      {QString(60, QChar(0x00E9)), true, true},   // 120 bytes in 60 characters
      {QString(61, QChar(0x00E9)), false, true},  // 122 bytes
      {QStringLiteral(" key"), false, false},
      {QStringLiteral("key\t"), false, false},
      {QStringLiteral("key") + QChar(0xFEFF), false, false},
      {QString(), false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.key.toStdString());
    EXPECT_EQ(isFiscalKey(test.key, kFiscalDurableKeyMaxBytes), test.durable);
    EXPECT_EQ(isFiscalKey(test.key, kFiscalCommandKeyMaxBytes), test.command);
    if (test.durable) {
      // An accepted key comes back unchanged, neither trimmed nor normalised.
      EXPECT_EQ(requireOriginalCashKey(test.key), test.key);
    } else {
      // The try block lets the test compare the message, which EXPECT_THROW cannot do. ADD_FAILURE
      // reports a call that returns without throwing.
      try {
        requireOriginalCashKey(test.key);
        ADD_FAILURE() << "accepted";
      } catch (const PosFormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Durable original cash idempotency key required"));
      }
      // Keys of 121 to 160 bytes are refused here too, although they pass as command keys, since
      // the handover key follows the durable limit. The message differs from that of the cash key.
      try {
        requireHandoverKey(test.key);
        ADD_FAILURE() << "accepted";
      } catch (const PosFormatError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Durable original handover key required"));
      }
    }
  }
}

TEST(FiscalProtocolVocabulary, ProtocolsAndTheirHeaders) {
  for (QLatin1String protocol : kFiscalBusinessProtocols)
    EXPECT_TRUE(isFiscalBusinessProtocol(QString(protocol)));
  // Names match as a whole, version included: a known stem with another version is not accepted.
  EXPECT_FALSE(isFiscalBusinessProtocol(QStringLiteral("original_order_mutations_v2")));
  EXPECT_TRUE(isFiscalSyncBusinessProtocol(QStringLiteral("original_fiscal_cancellations_v1")));
  // The sync list is narrower than the business list, and the validator below throws for a name
  // outside it. Passing no protocol at all is allowed.
  EXPECT_FALSE(isFiscalSyncBusinessProtocol(QStringLiteral("original_order_mutations_v1")));
  EXPECT_NO_THROW(validateOriginalSyncBusinessProtocol(std::nullopt));
  EXPECT_THROW(
      validateOriginalSyncBusinessProtocol(QStringLiteral("original_order_fulfillment_v1")),
      PosFormatError);
  // Each of the six declared tags has its own header; the first versions are not declared.
  QSet<QString> headers;
  // The set drops duplicates, so two tags sharing one header would leave five entries and fail the
  // size check below. The ASSERT stops the test before an empty optional is dereferenced.
  for (QLatin1String tag : kFiscalAllOfflineProtocols) {
    const auto header = fiscalOfflineProtocolHeader(QString(tag));
    ASSERT_TRUE(header);
    headers.insert(QString(*header));
  }
  EXPECT_EQ(headers.size(), 6);
  EXPECT_FALSE(fiscalOfflineProtocolHeader(QStringLiteral("offline-original-cash-refund.v1")));
  // Both declarations are sorted by code units.
  for (std::size_t i = 1; i < kFiscalAllOfflineProtocols.size(); ++i)
    EXPECT_LT(QString(kFiscalAllOfflineProtocols[i - 1]), QString(kFiscalAllOfflineProtocols[i]));
  EXPECT_EQ(kFiscalServerProtocolRows.size(), 7u);
}

}  // namespace
}  // namespace pos::test
