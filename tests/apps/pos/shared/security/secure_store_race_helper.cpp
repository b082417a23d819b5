// One terminal's first start: waits until the go file appears, then opens the secure store of
// the given folders (its key in the shared test keyring) and writes one entry.
// Arguments: store path, key path, keyring file, go file, entry name.
#include <QCoreApplication>
#include <QCoroTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/apps/pos/shared/security/test_keyring.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

QCoro::Task<> run(QStringList args, int* exitCode) {
  PosFileSecureStore::Options options;
  options.storePath = args[1];
  options.keyPath = args[2];
  options.keyring = std::make_shared<test::FileKeyring>(args[3], std::chrono::milliseconds(150));
  while (!QFile::exists(args[4])) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  try {
    PosFileSecureStore store(options);
    co_await store.write(args[5], QStringLiteral("written by ") + args[5]);
    *exitCode = 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    *exitCode = 1;
  }
  QCoreApplication::exit(*exitCode);
}

}  // namespace

POS_TEST_HELPER(secure_store_race_helper) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 6) return 2;
  int exitCode = 3;
  QTimer::singleShot(0, &app, [&] { run(args, &exitCode); });
  app.exec();
  return exitCode;
}
