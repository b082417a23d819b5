// Dependency reads over a real database file: a reading callback under a context that pins its
// anchor, the journal head and the connection's write counter; order contents retained inside
// it (replays counted in the core double's call log), nested reads, the context's end and the
// other work of the event loop kept out of the read.
#include <gtest/gtest.h>

#include <QTimer>

#include "apps/pos/shared/fiscal/data/source/local_fiscal_order_mutations.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_order_mutation_world.h"

namespace pos::test {
namespace {

// Gives the text repositoryOutcome reports when a PosStateError escapes, so one comparison covers
// both the error's type and its message.
QString dependencyFailure(const char* text) {
  return QStringLiteral("PosStateError: ") + QString::fromLatin1(text);
}

// Takes the handle by value, so the coroutine keeps its own copy while suspended. The write goes
// through the read's own transaction, which puts it inside the read instead of behind it.
QCoro::Task<int> touchesSeries(OriginalMutationReadHandle read) {
  PosTransaction transaction = read.transaction;
  auto writing = transaction.run([](PosSqlConnection& c) {
    // Each row gets its own value back, so no stored number differs afterwards. The read must
    // still fail, because it watches for writes and not for changed values.
    c.execute(QStringLiteral("UPDATE pos_fiscal_series SET last_number = last_number"));
  });
  co_await writing;
  co_return 1;
}

// Without a limit this reads the whole order; with one it reads the order up to that operation
// sequence. The repository is held by reference and must outlive the task, while the other
// arguments live in the coroutine.
QCoro::Task<FiscalOriginalOrderContent> readsContent(SqlLocalFiscalRepository& repository,
                                                     LocalFiscalScope scope,
                                                     POSBusinessOperation create,
                                                     std::optional<qint64> through,
                                                     OriginalMutationReadHandle read) {
  // The flag is derived from the limit: std::nullopt passes true, while a sequence such as 5
  // passes 5 and false. A limit of 0 would still count as a limit, since the test is for presence
  // and not for value.
  auto reading = repository.orderMutations().readOriginalOrderMutationContent(
      std::move(scope), std::move(create), through, !through, read);
  FiscalOriginalOrderContent content = co_await reading;
  co_return content;
}

// Writes through the database itself and not through a read's transaction, so it has to queue like
// any unrelated work. The flag turns true only after the write has finished, which lets a test see
// whether it is still waiting.
QCoro::Task<void> writesSeriesOutside(POSLocalDatabase& database, bool& done) {
  auto writing = database.run([](PosSqlConnection& c) {
    c.execute(QStringLiteral("UPDATE pos_fiscal_series SET last_number = 1"));
  });
  co_await writing;
  done = true;
}

// Reads each order in turn; the number of contents the context retained afterwards.
QCoro::Task<size_t> readsOrders(SqlLocalFiscalRepository& repository, LocalFiscalScope scope,
                                std::vector<POSBusinessOperation> creates,
                                OriginalMutationReadHandle read) {
  // One read is finished before the next begins, so an order listed twice meets whatever the
  // context kept from its first reading.
  for (const POSBusinessOperation& create : creates) {
    auto reading = readsContent(repository, scope, create, std::nullopt, read);
    co_await reading;
  }
  // Counted while the read is still running, because the context's sources are emptied when it
  // ends.
  co_return read.context->sources.size();
}

// The prepaid consumption adjustments' reader as these tests stand it in: the order's content
// before its adjustment, read through the handle it was given, without an intent.
QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>> adjustedBefore(
    LocalFiscalOrderMutations& mutations, LocalFiscalScope scope, POSBusinessOperation create,
    qint64 through, std::optional<OriginalMutationReadHandle> read) {
  // The handle is dereferenced without a check, so a caller must supply one. Passing it on makes
  // this read part of the dependency read already under way.
  auto reading = mutations.readOriginalOrderMutationContent(std::move(scope), std::move(create),
                                                            through, false, *read);
  FiscalOriginalOrderContent content = co_await reading;
  co_return std::make_shared<const OriginalPrepaidAdjustmentFinalContent>(std::move(content),
                                                                          nullptr);
}

// Ignores the limit, the flag and the transaction it is called with and uses its own limit
// instead. A test must set that limit before the repository can call the reader.
class AdjustmentReaderDouble final : public OriginalPrepaidAdjustmentFinalReader {
 public:
  // The last operation sequence the content may include. Setting it to the operation just before
  // an adjustment leaves the adjustment out.
  qint64 through = 0;
  int reads = 0;
  QCoro::Task<std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>>
  readPrepaidConsumptionAdjustmentContentForFinal(
      LocalFiscalOrderMutations& mutations, LocalFiscalScope scope,
      POSBusinessOperation createOperation, std::optional<qint64>, bool, PosTransaction*,
      std::optional<OriginalMutationReadHandle> read) override {
    // This method is no coroutine, so the call is counted at once, even before the returned task
    // is awaited.
    ++reads;
    return adjustedBefore(mutations, std::move(scope), std::move(createOperation), through,
                          std::move(read));
  }
};

// Two orders before a closing and one after it, each with a discount, journal head settled.
struct DependencyWorld {
  // The orders and the closing below are all produced through this world, so it is declared ahead
  // of them.
  OrderMutationWorld w;
  MutationOrder first;
  MutationOrder second;
  POSBusinessOperation closing;
  MutationOrder later;

  // The calls run in journal order: O-1 and its discount, O-2 and its discount, the closing, then
  // O-3 with only its creation. The nesting test depends on O-2 lying before the closing and O-3
  // after it, and the replay counts depend on the first two orders having one mutation each.
  DependencyWorld() {
    first = w.create("O-1");
    w.mutate(first, "order.discount", OrderMutationWorld::discount(100));
    second = w.create("O-2");
    w.mutate(second, "order.discount", OrderMutationWorld::discount(50));
    closing = w.close();
    later = w.create("O-3");
    for (const MutationOrder* order : {&first, &second, &later}) w.writeProjection(*order);
    // Comes after the last journal write. A test that stores a further operation has to settle the
    // head again.
    w.settleHead();
  }
  SqlLocalFiscalRepository& repository() { return w.repository(); }
  const LocalFiscalScope& scope() const { return w.scope(); }

  // Runs a read anchored on the order's create key and waits for it to end, giving "ok" or the
  // error's type and message. The callback's own result is dropped, so a test that needs a value
  // takes it through a capture or calls the repository directly.
  template <class Callback>
  QString sourceRead(const MutationOrder& order, Callback callback) {
    return repositoryOutcome([&] {
      awaitTask(repository().orderMutations().withOriginalPrepaidConsumptionDependencyRead(
          scope(), fiscalText(order.createKey), callback));
    });
  }
  // Same as sourceRead, but the anchor is the whole closing operation and not a key.
  template <class Callback>
  QString closingRead(Callback callback) {
    return repositoryOutcome([&] {
      awaitTask(repository().orderMutations().withOriginalOrderMutationDependencyRead(
          scope(), closing, callback));
    });
  }
};

TEST(LocalFiscalMutationDependencyRead, AnyWriteDuringTheCallbackFailsTheRead) {
  DependencyWorld d;
  const QString wrote = dependencyFailure("Original precise dependency read performed a write");
  // Returns the coroutine's task without being a coroutine itself, so one callback serves both
  // kinds of read.
  const auto writes = [](const OriginalMutationReadHandle& read) { return touchesSeries(read); };
  EXPECT_EQ(d.sourceRead(d.first, writes), wrote);
  EXPECT_EQ(d.closingRead(writes), wrote);

  // The counterpart without a write: the read succeeds and hands the callback's 7 back to the
  // caller, so the failures above come from the write alone.
  int value = 0;
  EXPECT_EQ(repositoryOutcome([&] {
              value = awaitTask(
                  d.repository().orderMutations().withOriginalPrepaidConsumptionDependencyRead(
                      d.scope(), fiscalText(d.first.createKey),
                      [](const OriginalMutationReadHandle&) -> QCoro::Task<int> { co_return 7; }));
            }),
            QStringLiteral("ok"));
  EXPECT_EQ(value, 7);
}

TEST(LocalFiscalMutationDependencyRead, ASourceReadRetainsItsOwnOrderOnly) {
  DependencyWorld d;
  // The sequence just before the order's first mutation. Were the discount operation 2, the prefix
  // would be 1 and would end at the creation.
  const qint64 prefix = d.first.mutations.front().operationSequence - 1;  // the creation alone
  size_t retained = 0;
  // A coroutine lambda reaches its captures through the lambda object, so that object has to stay
  // alive until the task ends. Here it is a local of the test, and sourceRead waits for the task
  // before returning.
  const auto readsOwnThrice = [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
    auto a = readsContent(d.repository(), d.scope(), d.first.create, std::nullopt, read);
    const FiscalOriginalOrderContent one = co_await a;
    auto b = readsContent(d.repository(), d.scope(), d.first.create, std::nullopt, read);
    const FiscalOriginalOrderContent two = co_await b;
    EXPECT_EQ(one.chainText(), two.chainText());
    // A limited read is kept apart from the full one, so this third read replays although the
    // whole order is already retained. The fourth, with the same limit, does not.
    auto c = readsContent(d.repository(), d.scope(), d.first.create, prefix, read);
    co_await c;
    auto again = readsContent(d.repository(), d.scope(), d.first.create, prefix, read);
    co_await again;
    retained = read.context->sources.size();
  };
  EXPECT_EQ(d.sourceRead(d.first, readsOwnThrice), QStringLiteral("ok"));
  EXPECT_EQ(d.w.replays(), 3);  // the order (two calls), its creation prefix (one)
  // One entry for the full order and one for its prefix.
  EXPECT_EQ(retained, 2u);

  const int before = d.w.replays();
  const auto readsOther = [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
    // The second order is read twice under a context anchored on the first. Neither reading is
    // kept, so its creation and discount are replayed both times: 2 + 2 = 4 calls.
    auto reading = readsOrders(d.repository(), d.scope(), {d.second.create, d.second.create}, read);
    retained = co_await reading;
  };
  EXPECT_EQ(d.sourceRead(d.first, readsOther), QStringLiteral("ok"));
  EXPECT_EQ(d.w.replays() - before, 4);
  EXPECT_EQ(retained, 0u);
}

TEST(LocalFiscalMutationDependencyRead, ARetainedCreationMustBeTheRowGiven) {
  DependencyWorld d;
  // Keeps the same operation key and differs only by one millisecond in its time, so it names the
  // same order with a different row.
  POSBusinessOperation moved = d.first.create;
  moved.occurredAtMillis += 1;
  const auto readsMoved = [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
    // This read succeeds and leaves the retained content; the failure has to come from the second
    // one, which offers the altered row.
    auto a = readsContent(d.repository(), d.scope(), d.first.create, std::nullopt, read);
    co_await a;
    auto b = readsContent(d.repository(), d.scope(), moved, std::nullopt, read);
    co_await b;
  };
  EXPECT_EQ(d.sourceRead(d.first, readsMoved),
            dependencyFailure("Verified original create body changed"));
}

TEST(LocalFiscalMutationDependencyRead, NestsOnlyUnderItsOwnKindOfContext) {
  DependencyWorld d;
  std::shared_ptr<OriginalMutationDependencyRead> outer;
  std::shared_ptr<OriginalMutationDependencyRead> inner;
  // Builds a callback that opens a second source read inside the first and records both contexts.
  // The key is captured by value because the callback runs after nestedFor has returned.
  const auto nestedFor = [&](const MutationOrder& order) {
    return [&, key = fiscalText(order.createKey)](const OriginalMutationReadHandle& read) {
      outer = read.context;
      return d.repository().orderMutations().withOriginalPrepaidConsumptionDependencyRead(
          d.scope(), key,
          [&](const OriginalMutationReadHandle& nested) -> QCoro::Task<void> {
            inner = nested.context;
            co_return;
          },
          read);
    };
  };
  EXPECT_EQ(d.sourceRead(d.first, nestedFor(d.first)), QStringLiteral("ok"));
  // The nested read joins the outer one: it gets the very same context object, and with it the
  // same retained contents.
  EXPECT_EQ(inner.get(), outer.get());
  // A source read is bound to its one order, so a nested read of another order is refused even
  // though that order exists and lies before the closing.
  EXPECT_EQ(d.sourceRead(d.first, nestedFor(d.second)),
            dependencyFailure("Original precise nested dependency context differs"));

  // Under a closing read, any order created before the closing; none after it.
  EXPECT_EQ(d.closingRead(nestedFor(d.second)), QStringLiteral("ok"));
  // Also across the two kinds: a source read nested in a closing read runs on the closing's
  // context and gets none of its own.
  EXPECT_EQ(inner.get(), outer.get());
  EXPECT_EQ(d.closingRead(nestedFor(d.later)),
            dependencyFailure("Original closing source is outside its prefix"));

  // A closing read nests only in a read of the same closing.
  const auto closingInSource = [&](const OriginalMutationReadHandle& read) {
    return d.repository().orderMutations().withOriginalOrderMutationDependencyRead(
        d.scope(), d.closing,
        [](const OriginalMutationReadHandle&) -> QCoro::Task<void> { co_return; }, read);
  };
  // The reverse nesting is refused, although the first order does belong to this closing's prefix.
  EXPECT_EQ(d.sourceRead(d.first, closingInSource),
            dependencyFailure("Original closing nested dependency context differs"));
}

TEST(LocalFiscalMutationDependencyRead, AClosingReadRetainsSixteenOrders) {
  OrderMutationWorld w;
  std::vector<MutationOrder> orders;
  // These orders have no mutations, so replaying one costs a single core call. Seventeen is one
  // more than the context keeps.
  for (int i = 1; i <= 17; ++i) orders.push_back(w.create("O-" + std::to_string(i)));
  // Closing after all the creations puts all seventeen orders inside the closing's prefix, so none
  // is refused as being outside it.
  const POSBusinessOperation closing = w.close();
  for (const MutationOrder& order : orders) w.writeProjection(order);
  w.settleHead();
  std::vector<POSBusinessOperation> creates;
  for (const MutationOrder& order : orders) creates.push_back(order.create);

  size_t retained = 0;
  int replaysOfSeventeenth = 0;
  const auto readsAll = [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
    auto all = readsOrders(w.repository(), w.scope(), creates, read);
    // Taken before the extra reads below, so it shows what one pass over the seventeen orders
    // leaves behind.
    retained = co_await all;
    const int before = w.replays();
    auto first = readsContent(w.repository(), w.scope(), creates.front(), std::nullopt, read);
    co_await first;
    EXPECT_EQ(w.replays(), before);  // retained: no replay
    auto last = readsContent(w.repository(), w.scope(), creates.back(), std::nullopt, read);
    co_await last;
    // The count starts before the re-read of the first order, which adds 0; the seventeenth adds
    // 1. A context that dropped its oldest entry to make room would fail here, as the first order
    // would need a replay.
    replaysOfSeventeenth = w.replays() - before;
  };
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(w.repository().orderMutations().withOriginalOrderMutationDependencyRead(
                  w.scope(), closing, readsAll));
            }),
            QStringLiteral("ok"));
  EXPECT_EQ(retained, 16u);
  EXPECT_EQ(replaysOfSeventeenth, 1);
}

TEST(LocalFiscalMutationDependencyRead, EndsItsContextOnEveryPath) {
  DependencyWorld d;
  std::optional<OriginalMutationReadHandle> kept;
  const auto failsAfterReading = [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
    // The copied handle shares ownership of the context, so its state can still be inspected after
    // the read has ended.
    kept = read;
    auto reading = readsContent(d.repository(), d.scope(), d.first.create, std::nullopt, read);
    co_await reading;
    // Shows that there was something to clear; without it, the empty list checked after the read
    // would prove nothing.
    EXPECT_EQ(read.context->sources.size(), 1u);
    throw PosStateError(QStringLiteral("The caller gave up"));
  };
  // The callback's own error reaches the caller unchanged, and the context is ended all the same.
  EXPECT_EQ(d.sourceRead(d.first, failsAfterReading),
            QStringLiteral("PosStateError: The caller gave up"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->context->active);
  EXPECT_TRUE(kept->context->sources.empty());

  // The handle kept beyond its read: its guard refuses it, and a read given it starts afresh.
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(SqlLocalFiscalOrderMutationAccess::guard(d.repository(), d.scope(), *kept));
            }),
            dependencyFailure("Original precise read context changed"));
  const int before = d.w.replays();
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(readsContent(d.repository(), d.scope(), d.first.create, std::nullopt, *kept));
      }),
      QStringLiteral("ok"));
  // Creation and discount are replayed again, so nothing retained under the ended context was
  // used.
  EXPECT_EQ(d.w.replays() - before, 2);
  std::shared_ptr<OriginalMutationDependencyRead> fresh;
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(d.repository().orderMutations().withOriginalPrepaidConsumptionDependencyRead(
            d.scope(), fiscalText(d.first.createKey),
            [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
              fresh = read.context;
              co_return;
            },
            *kept));
      }),
      QStringLiteral("ok"));
  ASSERT_TRUE(fresh);
  // The kept handle still owns the old context, so its address cannot have been reused and
  // different pointers do mean different contexts.
  EXPECT_NE(fresh.get(), kept->context.get());
}

TEST(LocalFiscalMutationDependencyRead, OtherWorkWaitsOutsideTheRead) {
  DependencyWorld d;
  // The core holds its answer to this operation until release is called, which stops the read
  // halfway for as long as the test needs.
  d.w.world.core->script(FiscalCoreOp::rebuildOfflineOrderMutationState,
                         FiscalCoreScript::generated().held());
  std::optional<QCoro::Task<void>> other;
  bool otherDone = false;
  // Once the read waits on the core, a task of its own writes, then the core answers.
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Acts only once exactly one call is held, meaning the read has begun and is waiting on the
    // core. Writing earlier could let the other task finish before the read starts.
    if (d.w.world.core->held(FiscalCoreOp::rebuildOfflineOrderMutationState) != 1) return;
    // Stopped before the write is started, so later ticks cannot start it a second time.
    poll.stop();
    // A QCoro task starts running when it is created, so the write is under way from here without
    // being awaited.
    other.emplace(writesSeriesOutside(*d.w.world.database, otherDone));
    // The delay gives the write the chance to finish if nothing held it back. The core is released
    // only after the check, and without that release the read would never end.
    QTimer::singleShot(30, [&] {
      EXPECT_FALSE(otherDone);
      d.w.world.core->release(FiscalCoreOp::rebuildOfflineOrderMutationState);
    });
  });
  poll.start();
  std::optional<QString> seen;
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(d.repository().orderMutations().withOriginalOrderMutationContentForCashFinal(
            d.scope(), d.first.create,
            [&](const OriginalMutationReadHandle&, FiscalOriginalOrderContent content,
                std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent> precise)
                -> QCoro::Task<void> {
              // The order has no prepaid adjustment, so the callback gets the content alone.
              EXPECT_FALSE(precise);
              seen = content.headOperationKey();
              co_return;
            }));
      }),
      QStringLiteral("ok"));
  // The content's head is the order's last mutation, its discount.
  EXPECT_EQ(seen, d.first.mutations.back().operationKey);
  // Set only if the poll saw the held call, so this also shows that the read really did wait on
  // the core. It must hold before the task is dereferenced.
  ASSERT_TRUE(other);
  // The write is finished only now, after the read. The query below then finds 1 as the lowest
  // number, so the write was delayed and not lost.
  awaitTask(std::move(*other));
  EXPECT_TRUE(otherDone);
  EXPECT_EQ(d.w.world.text(
                QStringLiteral("SELECT CAST(MIN(last_number) AS TEXT) FROM pos_fiscal_series")),
            QStringLiteral("1"));
}

TEST(LocalFiscalMutationDependencyRead, AnchorsOnTheEmployeesOwnRows) {
  DependencyWorld d;
  const auto nothing = [](const OriginalMutationReadHandle&) -> QCoro::Task<void> { co_return; };
  EXPECT_EQ(
      repositoryOutcome([&] {
        // The closing's key belongs to an existing operation of the same scope, but not to the
        // creation of an order, so it cannot anchor a source read.
        awaitTask(d.repository().orderMutations().withOriginalPrepaidConsumptionDependencyRead(
            d.scope(), d.closing.operationKey, nothing));
      }),
      dependencyFailure("Own original precise create anchor required"));
  // The opposite mismatch: an order's creation offered where a closing is expected.
  POSBusinessOperation notClosing = d.first.create;
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(d.repository().orderMutations().withOriginalOrderMutationDependencyRead(
                  d.scope(), notClosing, nothing));
            }),
            dependencyFailure("Original closing dependency scope changed"));
  // The same empty callback succeeds with the real closing, so the refusals above come from the
  // anchors.
  EXPECT_EQ(d.closingRead(nothing), QStringLiteral("ok"));
}

TEST(LocalFiscalMutationDependencyRead, ARetainedAdjustedOrderComesBackWithoutItsPrecisePart) {
  DependencyWorld d;
  // An adjustment after the first order's discount, as its own journal writes it.
  Json adjustment = d.w.body("order.void_item", "op-adjust", 7);
  adjustment["facts"] = Json{{"order_no", "O-1"},
                             {"bill_no", "B-1"},
                             {"shift_no", "S-1"},
                             {"source_order_operation_key", d.first.createKey},
                             {"command", Json::object()},
                             {"plan_json", "{}"},
                             {"prepaid_consumption_adjustment", Json::object()}};
  adjustment["request_fingerprint"] = std::string(64, 'e');
  d.w.store(adjustment);
  // The stored adjustment extends the journal after the world had settled its head, so the head is
  // settled once more.
  d.w.settleHead();
  auto reader = std::make_shared<AdjustmentReaderDouble>();
  // The limit is the discount's sequence, so the double reads creation and discount but not the
  // adjustment that follows them.
  reader->through = d.first.mutations.back().operationSequence;
  SqlLocalFiscalRepositoryOptions options;
  options.core = d.w.world.core;
  // Shares ownership with the core while pointing at the clock inside it, so the clock stays valid
  // as long as this pointer or a copy of it exists.
  options.clock = std::shared_ptr<FiscalClock>(d.w.world.core, &d.w.world.core->clock());
  options.prepaidAdjustments = reader;
  auto repository = d.w.world.make(options);

  std::vector<bool> precise;
  const auto readsTwice = [&](const OriginalMutationReadHandle& read) -> QCoro::Task<void> {
    for (int i = 0; i < 2; ++i) {
      auto reading = SqlLocalFiscalOrderMutationAccess::readsPrecise(*repository, d.scope(),
                                                                     d.first.create, read);
      precise.push_back(co_await reading);
    }
  };
  EXPECT_EQ(repositoryOutcome([&] {
              awaitTask(repository->orderMutations().withOriginalPrepaidConsumptionDependencyRead(
                  d.scope(), fiscalText(d.first.createKey), readsTwice));
            }),
            QStringLiteral("ok"));
  // The first read brings the precise part along. The second is served from the retained content,
  // which comes back without it.
  EXPECT_EQ(precise, (std::vector<bool>{true, false}));
  // The second read did not reach the adjustment reader again.
  EXPECT_EQ(reader->reads, 1);
}

// Uses a repository built on the desktop channel. A dependency read whose callback asks for no
// content completes there, while reading an order's content needs the native core and is refused
// with PosUnsupportedError.
TEST(LocalFiscalMutationDependencyRead, TheSourceFrameRunsOnThisBuild) {
  DependencyWorld d;
  DesktopFiscalChannel desktop;
  auto repository = d.w.world.make(desktop.options());
  int value = 0;
  EXPECT_EQ(
      repositoryOutcome([&] {
        value = awaitTask(repository->orderMutations().withOriginalPrepaidConsumptionDependencyRead(
            d.scope(), fiscalText(d.first.createKey),
            [](const OriginalMutationReadHandle&) -> QCoro::Task<int> { co_return 3; }));
      }),
      QStringLiteral("ok"));
  EXPECT_EQ(value, 3);
  EXPECT_EQ(
      repositoryOutcome([&] {
        awaitTask(repository->orderMutations().withOriginalOrderMutationContentForCashFinal(
            d.scope(), d.first.create,
            [](const OriginalMutationReadHandle&, FiscalOriginalOrderContent,
               std::shared_ptr<const OriginalPrepaidAdjustmentFinalContent>) -> QCoro::Task<void> {
              co_return;
            }));
      }),
      QStringLiteral("PosUnsupportedError: Offline fiscal verification requires the shared "
                     "native core of Android."));
  // The refusal happens before anything is sent to the channel.
  EXPECT_EQ(desktop.received(), 0);
}

}  // namespace
}  // namespace pos::test
