// Prepares payments one after another over the stores of a given home, announcing each, until
// the test kills it.
#include <QCoreApplication>
#include <QTimer>

#include "tests/apps/pos/features/checkout/data/checkout_store_support.h"
#include "tests/support/crash_child.h"
#include "tests/support/test_helper.h"

using namespace pos;

namespace {

QCoro::Task<> prepareForever(test::CheckoutHome& home) {
  for (int i = 1;; ++i) {
    const CollectionRequest request =
        CollectionRequest::original(test::crashCommand(i), std::nullopt, 7);
    QCoro::Task<CollectionCommand> preparing = home.store->prepare(request);
    co_await preparing;
    test::reportCrashPoint("prepared", QString::number(i));
  }
}

}  // namespace

POS_TEST_HELPER(checkout_collection_crash_helper) {
  QCoreApplication app(argc, argv);
  if (app.arguments().size() < 2) return 2;
  test::CheckoutHome home(app.arguments()[1]);
  QCoro::Task<> running;
  QTimer::singleShot(0, &app, [&] { running = prepareForever(home); });
  return app.exec();
}
