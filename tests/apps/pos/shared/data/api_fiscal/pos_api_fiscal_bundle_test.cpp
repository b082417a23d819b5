// The double's certificate code stays out of the product, and the product trusts no authority
// of its own making.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>

#include "apps/pos/features/auth/application/pos_session_controller.h"
#include "tools/service_double/pos_service_double.h"

namespace pos::test {
namespace {

TEST(FiscalApiBundle, TheAppLibraryHoldsNoneOfTheDoublesCertificateCode) {
  // Linked here, so the markers exist in this program.
  PosServiceDouble service;
  ASSERT_NE(service.listenTls(0), 0);
  const char* const markers[] = {"Quorvane service double test CA", "makePosDoubleTlsIdentity",
                                 "listenPosDoubleTls", "PosServiceDouble"};
  QFile self(QCoreApplication::applicationFilePath());
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const QByteArray own = self.readAll();
  QFile library(QStringLiteral(QUORVANE_BUNDLE_DATA_DIR "/libapp.so"));
  ASSERT_TRUE(library.open(QIODevice::ReadOnly)) << library.fileName().toStdString();
  const QByteArray bytes = library.readAll();
  ASSERT_GT(bytes.size(), 1000000);
  for (const char* marker : markers) {
    SCOPED_TRACE(marker);
    EXPECT_TRUE(own.contains(marker));
    EXPECT_FALSE(bytes.contains(marker));
  }
}

TEST(FiscalApiBundle, TheRootsClientOptionsTrustNoExtraAuthority) {
  // The root takes the session controller's options as they come.
  const PosSessionControllerOptions options;
  EXPECT_TRUE(options.apiOptions.testCaCertificates.isEmpty());
}

}  // namespace
}  // namespace pos::test
