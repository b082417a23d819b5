// The legacy order creation proven under its grant, and the cash invoice replacement sources up to
// their first core call: the checks that must refuse before the core is asked, and the desktop
// build, on which the record's re-verification stops them.
#include <gtest/gtest.h>

#include "tests/apps/pos/shared/fiscal/data/local_fiscal_business_source_world.h"

namespace pos::test {
namespace {

const QString kReplacementSourcesOk = QStringLiteral("ok");
const QString kReplacementSourcesLegacyDiffers =
    QStringLiteral("PosStateError: Original legacy order create source differs");
const QString kReplacementSourcesStaffChanged =
    QStringLiteral("PosStateError: Current fiscal employee or session changed");
const QString kReplacementSourcesDesktop =
    QStringLiteral("PosUnsupportedError: Original fiscal verification requires Android.");

QString legacyCreateOutcome(BusinessSourceWorld& source, const POSBusinessOperation& row) {
  return repositoryOutcome([&] {
    awaitTask(source.world.repository().verifyLegacyOriginalOrderCreateSourceAuthority(
        source.world.scope, row));
  });
}

TEST(LocalFiscalReplacementSources, LegacyOrderCreateSource) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"legacy creation", {}, kReplacementSourcesOk},
      {"sequence 0", [](Json& b) { b["operation_sequence"] = 0; },
       kReplacementSourcesLegacyDiffers},
      {"with a source order snapshot",
       [](Json& b) { b["facts"]["source_order_snapshot"] = Json::object(); },
       kReplacementSourcesLegacyDiffers},
      {"facts not an object", [](Json& b) { b["facts"] = nullptr; },
       kReplacementSourcesLegacyDiffers},
      {"another type", [](Json& b) { b["operation_type"] = "payment.cash"; },
       kReplacementSourcesLegacyDiffers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BusinessSourceWorld source;
    Json body = source.body("order.create");
    if (c.change) c.change(body);
    EXPECT_EQ(legacyCreateOutcome(source, source.store(body)), c.expected);
  }
  {
    SCOPED_TRACE("row of another scope");
    BusinessSourceWorld source;
    POSBusinessOperation row = source.store(source.body("order.create"));
    row.scopeKey = QString(64, u'0');
    EXPECT_EQ(legacyCreateOutcome(source, row), kReplacementSourcesLegacyDiffers);
  }
  {
    SCOPED_TRACE("another employee's creation");
    BusinessSourceWorld source;
    const POSBusinessOperation row = source.store(source.body("order.create"));
    source.world.staffReader = [] { return QStringLiteral("S002"); };
    EXPECT_EQ(legacyCreateOutcome(source, row), kReplacementSourcesStaffChanged);
  }
}

TEST(LocalFiscalReplacementSources, LegacyCreateUnderACatalogueGrantIsRefused) {
  BusinessSourceWorld source;
  source.world.sql(QStringLiteral("DELETE FROM pos_fiscal_installations"));
  source.world.facts.catalogCommitment =
      Json{{"version", 1}, {"byte_length", 2}, {"sha256", std::string(64, 'c')}};
  source.world.install();
  source.world.sql(QStringLiteral("DELETE FROM pos_fiscal_authorization_requests"));
  EXPECT_EQ(legacyCreateOutcome(source, source.store(source.body("order.create"))),
            QStringLiteral("PosStateError: Signed catalog order cannot use legacy closure source"));
}

// Both replacement sources on a repository: the authority's grant is the installed one.
struct ReplacementSourcesCall {
  BusinessSourceWorld& source;
  SqlLocalFiscalRepository& repository;

  QString current(const QString& fiscalOperationKey, const QString& operationKey) {
    const LocalBusinessAuthority authority{.grant = source.world.grant(),
                                           .occurredAt = FiscalInstant::utc(1735689600000000),
                                           .issueTime = {},
                                           .catalog = std::nullopt,
                                           .elapsedMillis = 1000};
    const POSFiscalRecord record = source.world.recordRow();
    return repositoryOutcome([&] {
      awaitTask(repository.verifyOriginalCashInvoiceReplacementSource(
          source.world.scope, authority, Json::object(), fiscalOperationKey, operationKey, record,
          Json::object(), nullptr));
    });
  }
  QString recorded(const POSFiscalRecord& record, const POSBusinessOperation& operation) {
    return repositoryOutcome([&] {
      awaitTask(repository.verifyRecordedCashInvoiceReplacementSource(
          source.world.scope, Json::object(), QStringLiteral("replacement:0001"), record,
          Json::object(), operation));
    });
  }
};

TEST(LocalFiscalReplacementSources, ChecksBeforeTheCore) {
  BusinessSourceWorld source;
  source.world.insertRecord();
  ReplacementSourcesCall call{source, source.world.repository()};
  EXPECT_EQ(call.current(QStringLiteral("replacement:0001"), QStringLiteral("bad key")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));
  EXPECT_EQ(call.current(QStringLiteral("bad key"), QStringLiteral("replace:0001")),
            QStringLiteral("PosStateError: Invalid local fiscal reference"));

  // Not a replacement: refused before any record is read, even one that does not exist.
  POSFiscalRecord absent = source.world.recordRow();
  absent.operationKey = QStringLiteral("sale:none");
  EXPECT_EQ(call.recorded(absent, source.store(source.body("payment.cash"))),
            QStringLiteral("PosStateError: Recorded replacement source requires its shared core"));

  source.world.authority = [] { return false; };
  EXPECT_EQ(call.current(QStringLiteral("replacement:0001"), QStringLiteral("replace:0001")),
            kReplacementSourcesStaffChanged);
  EXPECT_EQ(call.recorded(absent, source.store(source.body("fiscal.replace"))),
            kReplacementSourcesStaffChanged);
}

TEST(LocalFiscalReplacementSources, DesktopStopsAtTheRecordVerification) {
  BusinessSourceWorld source;
  source.world.insertRecord();
  DesktopFiscalChannel channel;
  const std::unique_ptr<SqlLocalFiscalRepository> desktop = source.world.make(channel.options());
  ReplacementSourcesCall call{source, *desktop};
  EXPECT_EQ(call.current(QStringLiteral("replacement:0001"), QStringLiteral("replace:0001")),
            kReplacementSourcesDesktop);
  EXPECT_EQ(call.recorded(source.world.recordRow(), source.store(source.body("fiscal.replace"))),
            kReplacementSourcesDesktop);
  EXPECT_EQ(channel.received(), 0);
}

}  // namespace
}  // namespace pos::test
