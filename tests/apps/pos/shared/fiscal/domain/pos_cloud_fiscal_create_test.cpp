// The cloud fiscal create target, the session scope its commands are kept under and the checks
// of a command's key and source.
#include "apps/pos/shared/fiscal/domain/pos_cloud_fiscal_create.h"

#include "tests/apps/pos/shared/fiscal/domain/fiscal_json_change.h"

namespace pos {

// The tests' way to the command's checks.
class POSCloudFiscalCreateChecksAccess {
 public:
  static void key(const QString& key) { POSCloudFiscalCreateChecks::key(key); }
  static void source(const nlohmann::ordered_json& type, const nlohmann::ordered_json& id) {
    POSCloudFiscalCreateChecks::source(type, id);
  }
  static bool sha(const nlohmann::ordered_json& value) {
    return POSCloudFiscalCreateChecks::sha(value);
  }
};

}  // namespace pos

namespace pos::test::cloud_fiscal_create_test {
namespace {

using Checks = POSCloudFiscalCreateChecksAccess;

const QString& kCloudCreateOk = kFiscalNoError;
const QString kCloudCreateFields = QStringLiteral("PosFormatError: Invalid cloud fiscal fields");
const QString kLocator =
    QStringLiteral("PosFormatError: Invalid authenticated fiscal source locator");
const QString kUnsupported = QStringLiteral("PosFormatError: Unsupported cloud fiscal TEST target");
const QString kKey = QStringLiteral("PosFormatError: Invalid original fiscal command key");

const char* const kTargetSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Json targetJson() {
  return Json{{"source_type", "order"}, {"source_id", 42},
              {"currency", "EUR"},      {"total_minor", 1210},
              {"tax_minor", 210},       {"country_code", "ES"},
              {"environment", "test"},  {"target_sha256", kTargetSha}};
}

TEST(POSCloudFiscalCreateTarget, KeepsTheServiceTarget) {
  const POSCloudFiscalCreateTarget target = POSCloudFiscalCreateTarget::fromJson(targetJson());
  EXPECT_EQ(target.encoded(),
            QStringLiteral(R"({"country_code":"ES","currency":"EUR","environment":"test",)"
                           R"("source_id":42,"source_type":"order","target_sha256":")") +
                QLatin1String(kTargetSha) +
                QStringLiteral(R"(","tax_minor":210,"total_minor":1210})"));
  EXPECT_EQ(target.sourceType(), QStringLiteral("order"));
  EXPECT_EQ(target.sourceId(), 42);
  EXPECT_EQ(target.totalMinor(), 1210);
  EXPECT_EQ(target.taxMinor(), 210);
  EXPECT_EQ(target.targetSHA256(), QLatin1String(kTargetSha));
  Json copy = target.toJson();
  EXPECT_EQ(copy.size(), 8u);
  EXPECT_EQ(copy["target_sha256"], kTargetSha);
  copy["total_minor"] = 1;
  EXPECT_EQ(target.totalMinor(), 1210);
}

TEST(POSCloudFiscalCreateTarget, ChecksInItsOrder) {
  const FiscalChangeCase cases[] = {
      {"as offered", {}, kCloudCreateOk},
      {"a settlement bill", {{"/source_type", "settlement_bill"}}, kCloudCreateOk},
      {"tax equal to total", {{"/tax_minor", 1210}}, kCloudCreateOk},
      {"no tax", {{"/tax_minor", 0}}, kCloudCreateOk},
      {"production", {{"/environment", "production"}}, kUnsupported},
      {"USD", {{"/currency", "USD"}}, kUnsupported},
      {"another country", {{"/country_code", "PT"}}, kUnsupported},
      {"total 0", {{"/total_minor", 0}}, kUnsupported},
      {"tax above total", {{"/tax_minor", 1211}}, kUnsupported},
      {"negative tax", {{"/tax_minor", -1}}, kUnsupported},
      {"total as text", {{"/total_minor", "1210"}}, kUnsupported},
      {"total as a real", {{"/total_minor", 1210.0}}, kUnsupported},
      {"total 2^53", {{"/total_minor", 9007199254740992LL}}, kUnsupported},
      {"an upper-case digest", {{"/target_sha256", std::string(64, 'A')}}, kUnsupported},
      {"a bill", {{"/source_type", "bill"}}, kLocator},
      {"source 0", {{"/source_id", 0}}, kLocator},
      {"source as text", {{"/source_id", "42"}}, kLocator},
      {"source 2^53", {{"/source_id", 9007199254740992LL}}, kLocator},
      {"a bill in production",
       {{"/source_type", "bill"}, {"/environment", "production"}},
       kLocator},
      {"no digest", {{"/target_sha256", kFiscalJsonRemoved}}, kCloudCreateFields},
  };
  expectFiscalChangeCases(targetJson(), cases,
                          [](const Json& target) { POSCloudFiscalCreateTarget::fromJson(target); });
  // A ninth key is refused before any value is looked at, wherever it stands.
  Json ninthFirst = Json{{"language", "es"}};
  const Json offered = targetJson();
  for (const auto& item : offered.items()) ninthFirst[item.key()] = item.value();
  ninthFirst["environment"] = "production";
  EXPECT_EQ(raised([&] { POSCloudFiscalCreateTarget::fromJson(ninthFirst); }), kCloudCreateFields);
  EXPECT_EQ(raised([] { POSCloudFiscalCreateTarget::fromJson(Json::array()); }),
            kCloudCreateFields);
}

TEST(POSCloudFiscalCreateChecks, CommandKey) {
  const QString printable128 = QString(64, u'k') + QString(64, u'~');
  struct Case {
    const char* label;
    QString key;
    QString expected;
  };
  const Case cases[] = {
      {"128 printable characters", printable128, kCloudCreateOk},
      {"129 characters", printable128 + u'k', kKey},
      {"an inner space", QStringLiteral("cloud fiscal"), kKey},
      {"a tab", QStringLiteral("cloud\tfiscal"), kKey},
      {"a trailing line feed", QStringLiteral("cloud-fiscal\n"), kKey},
      {"empty", QString(), kKey},
      {"a DEL",
       QStringLiteral("cloud\x7f"
                      "fiscal"),
       kKey},
      {"a NUL", QString(QStringLiteral("cloud")) + QChar(0) + QStringLiteral("fiscal"), kKey},
      {"a leading no-break space", QString(QChar(0xA0)) + QStringLiteral("cloud"), kKey},
      {"an inner no-break space", QStringLiteral("cloud") + QChar(0xA0) + QStringLiteral("fiscal"),
       kCloudCreateOk},
      {"letters beyond ASCII", QStringLiteral("clé-ключ"), kCloudCreateOk},
  };
  for (const Case& c : cases) EXPECT_EQ(raised([&] { Checks::key(c.key); }), c.expected) << c.label;
}

TEST(POSCloudFiscalCreateChecks, SourceAndDigest) {
  EXPECT_EQ(raised([] { Checks::source(Json("settlement_bill"), Json(9007199254740991LL)); }),
            kCloudCreateOk);
  EXPECT_EQ(raised([] { Checks::source(Json("order"), Json(-1)); }), kLocator);
  EXPECT_EQ(raised([] { Checks::source(Json(nullptr), Json(1)); }), kLocator);
  EXPECT_TRUE(Checks::sha(Json(kTargetSha)));
  EXPECT_FALSE(Checks::sha(Json(std::string(kTargetSha) + "\n")));
  EXPECT_FALSE(Checks::sha(Json(7)));
}

TEST(POSCloudFiscalCreateScope, KeyOfTheSession) {
  const POSCloudFiscalCreateScope scope(QStringLiteral("https://api.example.test"), 7, 3,
                                        QStringLiteral("S-01"));
  EXPECT_EQ(scope.toJson().dump(),
            R"({"server_origin":"https://api.example.test","restaurant_id":7,"terminal_id":3,)"
            R"("staff_no":"S-01"})");
  EXPECT_EQ(scope.key(),
            QStringLiteral("e0001f4e4c550a7d313ef49f80228fdf3ba675d107b1bd3e4b0f6931468c7d50"));
  const POSCloudFiscalCreateScope same(QStringLiteral("https://api.example.test"), 7, 3,
                                       QStringLiteral("S-01"));
  EXPECT_EQ(same.key(), scope.key());
  const POSCloudFiscalCreateScope otherStaff(QStringLiteral("https://api.example.test"), 7, 3,
                                             QStringLiteral("S-02"));
  EXPECT_NE(otherStaff.key(), scope.key());
  const POSCloudFiscalCreateScope otherTerminal(QStringLiteral("https://api.example.test"), 7, 4,
                                                QStringLiteral("S-01"));
  EXPECT_NE(otherTerminal.key(), scope.key());
}

}  // namespace
}  // namespace pos::test::cloud_fiscal_create_test
