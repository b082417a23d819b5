// Print runs of committed records on network printers on 127.0.0.1 through the real print
// adapter: the copy manifest, every job prepared before the first is opened, the operator's
// inspection, retries and copies, failures before and after the first byte, and an attempt left
// sending by a process that stopped.
#include "apps/pos/shared/fiscal/application/local_fiscal_print_coordinator.h"
#include "tests/apps/pos/shared/await_task.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/printing/application/network_escpos_print_adapter.h"
#include "apps/pos/shared/printing/application/pos_print_adapter_provider.h"
#include "tests/apps/pos/shared/fiscal/data/fiscal_kill_child.h"
#include "tests/apps/pos/shared/fiscal/data/local_fiscal_chain_world.h"
#include "tests/apps/pos/shared/printing/fiscal_print_test_support.h"
#include "tests/apps/pos/shared/printing/printer_delivery_support.h"
#include "tests/apps/pos/shared/printing/printer_settings_test_support.h"
#include "tests/support/test_function.h"

namespace pos::test::print_coordinator_test {
namespace {

// The business reference of the one record PrintWorld commits; the coordinator calls in these
// tests all name it, and it returns as the entity id and inside the dedupe key of each print job.
const QString kSale = QStringLiteral("sale:1");
// The same base, 12 and 34 that setUp pairs the terminal with. Routes are saved under this scope
// and the coordinator looks them up under it, so these values and the pairing have to change
// together.
const POSPrinterSettingsScope kPrinterScope{kBase, 12, 34};

// The real adapter, with every prepare, open, send and close written down; a send can be held
// or made to fail.
class RecordingAdapter : public ForwardingPrintAdapter {
 public:
  explicit RecordingAdapter(POSPrintAdapter& real) : ForwardingPrintAdapter(real) {}

  QCoro::Task<std::unique_ptr<POSPreparedPrintJob>> preparePrintJob(
      POSLocalQueueTask task) override {
    // The payload names the job as printer/index/count: "5/1/2" is the first of two copies on
    // printer 5. The event lists expected by the tests are written in this form.
    const Json payload = readFiscalJson(task.payloadJson);
    const QString name = fiscalText(payload.at("printer_id").get<std::string>()) + u'/' +
                         QString::number(payload.at("copy_index").get<qint64>()) + u'/' +
                         QString::number(payload.at("copy_count").get<qint64>());
    // Written down before the real adapter is called, so a prepare that throws still shows in the
    // events, with no open after it.
    events.append(QStringLiteral("prepare ") + name);
    tasks.append(task);
    auto preparing = ForwardingPrintAdapter::preparePrintJob(task);
    std::unique_ptr<POSPreparedPrintJob> job = co_await preparing;
    // The counter is raised before it is handed over, so the first job is number 1 and the default
    // failSendOf of 0 matches none. It runs on across the runs of one world; clearing the events
    // does not restart it.
    std::unique_ptr<POSPreparedPrintJob> recorded =
        std::make_unique<Job>(this, std::move(job), name, ++prepared_);
    co_return recorded;
  }

  QStringList events;
  QList<POSLocalQueueTask> tasks;
  int failSendOf = 0;  // the n-th prepared job fails its send
  // Read again by each waiting send every 5 ms, so clearing it lets held sends go on without any
  // further signal.
  bool holdSends = false;

 private:
  class Job : public POSPreparedPrintJob {
   public:
    // The job keeps a plain pointer to the recording adapter for its events and switches, so the
    // adapter has to outlive each job it prepared.
    Job(RecordingAdapter* owner, std::unique_ptr<POSPreparedPrintJob> real, QString name,
        int number)
        : owner_(owner), real_(std::move(real)), name_(std::move(name)), number_(number) {}
    QCoro::Task<void> open() override {
      owner_->events.append(QStringLiteral("open ") + name_);
      auto opening = real_->open();
      co_await opening;
    }
    QCoro::Task<void> send() override {
      while (owner_->holdSends) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      // Comes after the hold, so a held send has no "send" event yet, although the intent in the
      // database already reads "sending".
      owner_->events.append(QStringLiteral("send ") + name_);
      // Thrown after the event but before the real send: the failing job is listed as sent, while
      // none of its bytes go to the printer through this call.
      if (owner_->failSendOf == number_)
        throw PosChannelError(QStringLiteral("PRINTER_GONE"), QStringLiteral("Printer went away"));
      auto sending = real_->send();
      co_await sending;
    }
    QCoro::Task<void> close() override {
      owner_->events.append(QStringLiteral("close ") + name_);
      auto closing = real_->close();
      co_await closing;
    }

   private:
    RecordingAdapter* owner_;
    std::unique_ptr<POSPreparedPrintJob> real_;
    QString name_;
    int number_;
  };

  int prepared_ = 0;
};

// One target in the form the attempt history stores it. Route and priority stay at 1, so the cases
// differ only in printer, copy index and copy count.
Json retryTarget(const char* printerId, int index, int count) {
  return Json{{"printer_id", printerId},
              {"printer_route_id", 1},
              {"copy_index", index},
              {"copy_count", count},
              {"priority", 1}};
}

// The runtime's checks read the database as they will: through the transaction they are given,
// else on their own (a read beside an open transaction would wait for it for ever).
QCoro::Task<void> readingCheck(std::shared_ptr<POSLocalDatabase> database,
                               PosTransaction* transaction) {
  // count(*) gives one integer row even on an empty table, so both the dereference and the
  // std::get hold. The number itself is dropped: the check passes unless the read throws.
  TestFunction<qint64(PosSqlConnection&)> count = [](PosSqlConnection& c) {
    return std::get<qint64>(
        *c.scalar(QStringLiteral("SELECT count(*) FROM pos_fiscal_print_intents")));
  };
  auto reading = transaction ? transaction->run(count) : database->run(count);
  co_await reading;
}
LocalFiscalPrintCoordinator::PrintContextCheck readingContext(
    std::shared_ptr<POSLocalDatabase> database) {
  // The lambda holds the shared pointer by value and passes a copy into the coroutine, so the
  // database stays alive for as long as a check can still run.
  return [database](PosTransaction* transaction) { return readingCheck(database, transaction); };
}
LocalFiscalPrintCoordinator::AutomaticPrintCheck readingAutomatic(
    std::shared_ptr<POSLocalDatabase> database) {
  // The text argument is ignored and nothing is refused, so an automatic run in these tests is
  // never stopped by this check's answer.
  return [database](QString, PosTransaction* transaction) {
    return readingCheck(database, transaction);
  };
}

// The amounts agree with the 2500 total of the sale: 1000 basis points are 10 %, 10 % of 2273 is
// 227.3, kept as 227, and 2273 + 227 = 2500.
Json saleTaxes() {
  return Json::array(
      {Json{{"taxable_amount_minor", 2273}, {"tax_rate_basis_points", 1000}, {"tax_minor", 227}}});
}

// A registered installation with a committed simplified receipt; printers 5 (A) and 6 (B) on
// loopback; the terminal paired to the printer scope with a complete route cache of the
// installation's generation.
class PrintWorld {
 public:
  PrintWorld() : chain(receiptGrant) {
    // The total, the single line's amount and taxable plus tax all come to 2500. A change to one
    // of them has to be carried into the others and into saleTaxes.
    const LocalFiscalCommand command(
        Json{{"document_type", "receipt"}, {"currency", "EUR"}, {"total_minor", 2500}},
        Json{{"version", 1},
             {"lines",
              Json::array({Json{
                  {"description", "Menú del día"}, {"quantity", 2}, {"amount_minor", 2500}}})}},
        kSale, QStringLiteral("payment:1"), saleTaxes());
    // Leaves the print intent from which the tests start: queued, with no attempt key, which
    // intent() reads as "queued null".
    chain.commit(command);
    setUp();
  }
  // Over the file another process left behind, with a fresh core double and new printers.
  explicit PrintWorld(const QString& adoptedFile) : chain(adoptedFile) {
    chain.world.core->clock().advance(60000);
    // Nothing is committed here, because the record and its intent come with the adopted file. The
    // printer home is new, however, so a test that adopts a file saves its routes again before it
    // prints.
    setUp();
  }

  static void receiptGrant(FiscalTestGrant& g) {
    g.systemIdentity["installation_number"] = kOriginalInstallation;
    g.issuerAddressSnapshot = Json{{"address_line1", "Calle Mayor 1"},
                                   {"postal_code", "28013"},
                                   {"city", "Madrid"},
                                   {"country_code", "ES"}};
  }

  // The order matters: the adapter takes the preferences and print service, the recorder wraps
  // that adapter, and the coordinator takes the recorder's address. Routes are not saved here;
  // each test saves its own afterwards, which works because a run looks them up when it starts and
  // not when the coordinator is built.
  void setUp() {
    home.pair(kBase, 12, 34);
    home.identity->unsupported = false;
    // Taken from the chain's scope and not written as a constant, so the terminal and the record
    // name the same installation, also when the file was adopted.
    home.identity->identity = NativeFiscalIdentity{scope().installationGeneration(), "confirmed"};
    savePrinters();
    adapter = std::make_unique<NetworkESCPOSPrintAdapter>(adapterOptions());
    recording = std::make_unique<RecordingAdapter>(*adapter);
    coordinator = make();
  }

  const LocalFiscalScope& scope() const { return chain.world.scope; }

  NetworkESCPOSPrintAdapter::Options adapterOptions() {
    NetworkESCPOSPrintAdapter::Options o;
    o.preferences = home.prefs;
    o.printService = io.printService;
    return o;
  }
  // Printers A and B; `alterB` changes B, or leaves it out when it returns false.
  void savePrinters(const TestFunction<bool(NetworkESCPOSPrinterProfile&)>& alterB = {}) {
    // The port is the one the test printer is listening on, so it differs from world to world and
    // cannot be written into the profile beforehand.
    NetworkESCPOSPrinterProfile b = networkPrinter("6", printerB.port());
    QList<NetworkESCPOSPrinterProfile> printers{networkPrinter("5", printerA.port())};
    // With no callback B is kept as it is. With one, the call edits b in place before it is
    // appended, and false leaves printer 5 alone in the settings, even if a route still points to
    // 6.
    if (!alterB || alterB(b)) printers.append(b);
    home.save(settingsOf(printers));
  }
  // The route cache: {printer id, copies} in priority order.
  void routes(const std::vector<std::pair<const char*, int>>& routes) {
    // For example {{"5", 2}, {"6", 1}} leads to the three targets 5,1,2 then 5,2,2 then 6,1,1, in
    // that order.
    saveFiscalReceiptRoutes(home, kPrinterScope, routes);
  }

  // Each call gives an independent coordinator over the same repository, preferences and recorder,
  // so two of them write into one event list. A test uses this to look at a run from a second
  // coordinator.
  std::unique_ptr<LocalFiscalPrintCoordinator> make() {
    LocalFiscalPrintCoordinator::Options options;
    options.printerScope = kPrinterScope;
    // A plain pointer: the coordinator must be gone before the recorder is, which the order of the
    // members below sees to.
    options.printAdapter = recording.get();
    options.preferences = home.prefs;
    options.printContext = readingContext(chain.repository().database());
    options.automaticPrint = readingAutomatic(chain.repository().database());
    return std::make_unique<LocalFiscalPrintCoordinator>(chain.repository(), scope(), options);
  }

  // Blocks until the run has ended. A test that holds the sends therefore calls the coordinator
  // itself and keeps the task, and uses this helper during a held run only where the call merely
  // reads.
  LocalFiscalPrintView execute(const QString& attempt, bool automatic = false,
                               std::optional<QString> printer = std::nullopt) {
    return awaitBounded(coordinator->execute(kSale, attempt, automatic, std::move(printer)));
  }
  // `confirmed` holds positions in the target list of the attempt, counted from 0, and not copy
  // indexes. After a retry of 6/1/1 alone, position 0 means that copy. The decision reference is
  // derived from the attempt key, so repeated decisions on one attempt carry the same reference.
  LocalFiscalPrintView resolve(std::set<int> confirmed, bool all, const QString& attempt) {
    return awaitBounded(coordinator->resolve(kSale, all, QStringLiteral("inspection-") + attempt,
                                             attempt, std::move(confirmed)));
  }
  // Turns a thrown error into text such as "PosStateError: ...", so one comparison checks both its
  // type and its message.
  QString outcome(const TestFunction<void()>& call) { return repositoryOutcome(call); }

  // A queued intent whose inspection left these copies to print again.
  void retryTargets(const Json& targets) {
    // Both entries belong to the attempt "old-1": first it was sent, then the operator's decision
    // on it named the targets to print again. The next run has to take its copies from there and
    // not from the routes.
    const Json history =
        Json::array({Json{{"action", "send"}, {"attempt_key", "old-1"}, {"staff_no", "S001"}},
                     Json{{"action", "operator_retry"},
                          {"attempt_key", "old-1"},
                          {"decision_reference", "inspection-1"},
                          {"staff_no", "S001"},
                          {"retry_targets", targets}}});
    // The update needs no WHERE because the world holds the intent of a single record. Only the
    // history changes; the intent stays queued with no attempt key.
    chain.world.sql(QStringLiteral("UPDATE pos_fiscal_print_intents SET attempt_history_json = ?"),
                    {fiscalCanonicalJson(history)});
  }

  // "state attempt" of the intent as stored.
  QString intent() {
    // In SQL, joining text with NULL gives NULL, so without the coalesce a queued intent that has
    // no attempt would lose its state as well.
    return chain.world.text(QStringLiteral(
        "SELECT state || ' ' || coalesce(attempt_key, 'null') FROM pos_fiscal_print_intents"));
  }
  // (printer, index, count) of each target of a view.
  static QStringList targetsOf(const LocalFiscalPrintView& view) {
    // The order of the view is kept, since it is also the order in which resolve counts the
    // confirmed positions.
    QStringList out;
    for (const Json& t : view.targets())
      out.append(QString::fromStdString(t.at("printer_id").get<std::string>()) + u',' +
                 QString::number(t.at("copy_index").get<qint64>()) + u',' +
                 QString::number(t.at("copy_count").get<qint64>()));
    return out;
  }

  // Members are destroyed from the last to the first: the coordinator goes before the recorder it
  // points to, the recorder before the adapter it wraps, and all three before the printers, the
  // preferences and the database. Keep this order when adding a member.
  FiscalChainWorld chain;
  PrinterHome home;
  BinaryMessenger messenger;
  // Built from the messenger's address, so the messenger has to stay declared above it.
  POSPrinterIo io = posMakePrinterIo(&messenger);
  RecordingPrinter printerA;
  RecordingPrinter printerB;
  std::unique_ptr<NetworkESCPOSPrintAdapter> adapter;
  std::unique_ptr<RecordingAdapter> recording;
  std::unique_ptr<LocalFiscalPrintCoordinator> coordinator;
};

// The attempt key that the automatic runs use, "fiscal-print-" followed by the sale's reference.
// It is the same each time, so a repeated automatic run meets its own earlier attempt.
const QString kAutomatic = QStringLiteral("fiscal-print-sale:1");

// Even a run whose sends all succeed ends as unknown with "inspect_paper": the bytes have left,
// but only a person looking at the paper can say what was printed.
TEST(LocalFiscalPrintCoordinator, ARunPreparesEveryCopyBeforeOpeningAndEndsUnknown) {
  PrintWorld w;
  w.routes({{"5", 2}, {"6", 1}});
  const LocalFiscalPrintView view = w.execute(kAutomatic, true);
  EXPECT_EQ(view.state, "unknown");
  EXPECT_EQ(view.issue, "inspect_paper");
  EXPECT_EQ(view.attemptKey, kAutomatic);
  EXPECT_EQ(PrintWorld::targetsOf(view), (QStringList{"5,1,2", "5,2,2", "6,1,1"}));
  // The phases do not mix: three prepares, three opens, three sends, then the closes in the
  // reverse order of the opens. A copy that cannot be prepared or opened is thus found before the
  // first byte goes out.
  EXPECT_EQ(w.recording->events,
            (QStringList{"prepare 5/1/2", "prepare 5/2/2", "prepare 6/1/1", "open 5/1/2",
                         "open 5/2/2", "open 6/1/1", "send 5/1/2", "send 5/2/2", "send 6/1/1",
                         "close 6/1/1", "close 5/2/2", "close 5/1/2"}));
  // One job per copy, each carrying its target and the fiscal members.
  ASSERT_EQ(w.recording->tasks.size(), 3);
  const POSLocalQueueTask& first = w.recording->tasks.front();
  EXPECT_EQ(first.entityType, "original_fiscal_record");
  EXPECT_EQ(first.entityId, kSale);
  // The parts are the scope key, the sale "sale:1", the attempt "fiscal-print-sale:1", the printer
  // 5 and the copy index 1. Since the attempt is part of it, a later attempt at the same copy gets
  // a key of its own.
  EXPECT_EQ(first.dedupeKey,
            QStringLiteral("fiscal:") + w.scope().scopeKey() + ":sale:1:fiscal-print-sale:1:5:1");
  const Json payload = readFiscalJson(first.payloadJson);
  EXPECT_EQ(payload.at("ticket_type"), "customer_receipt");
  EXPECT_EQ(payload.at("printer_name"), "Printer 5");
  EXPECT_EQ(payload.at("paper_width_mm"), 80);
  EXPECT_EQ(payload.at("document").at("kind"), "fiscal_receipt");
  // Each printer's bytes are the receipt.
  ASSERT_TRUE(w.printerA.waitForClosed(2));
  ASSERT_TRUE(w.printerB.waitForClosed(1));
  ASSERT_EQ(w.printerA.jobs().size(), 2);
  ASSERT_EQ(w.printerB.jobs().size(), 1);
  for (const QByteArray& bytes : w.printerA.jobs() + w.printerB.jobs()) {
    const std::optional<QString> text = decodedTicket(bytes, 80);
    if (!text) GTEST_SKIP() << "the ESC/POS decoder is not installed";
    EXPECT_TRUE(text->contains(QString::fromUtf8("|Factura simplificada (F2)|")))
        << text->toStdString();
    EXPECT_TRUE(text->contains(QString::fromUtf8("|PRUEBA — SIN VALIDEZ FISCAL|")));
  }
  // Nothing more is printed by itself: a second automatic run only reads.
  EXPECT_EQ(w.execute(kAutomatic, true).state, "unknown");
  // Still the 3 copies times 4 events (prepare, open, send, close) of the first run, so the second
  // one did not even prepare a job.
  EXPECT_EQ(w.recording->events.size(), 12);
}

TEST(LocalFiscalPrintCoordinator, APrinterFailingMidRunLeavesThePaperToInspect) {
  PrintWorld w;
  w.routes({{"5", 2}, {"6", 1}});
  // The second job prepared is 5/2/2, so the first copy has already gone out when the failure
  // comes.
  w.recording->failSendOf = 2;
  const LocalFiscalPrintView view = w.execute(QStringLiteral("manual-1"));
  EXPECT_EQ(view.state, "unknown");
  EXPECT_EQ(view.issue, "inspect_paper");
  // Skips the three prepares and three opens. After the failure 6/1/1 is not sent, yet it is
  // closed like the others, because all three jobs had been opened.
  EXPECT_EQ(w.recording->events.mid(6),
            (QStringList{"send 5/1/2", "send 5/2/2", "close 6/1/1", "close 5/2/2", "close 5/1/2"}));
}

// A failure before any job is opened uses up nothing: the view names the issue, while the stored
// intent stays queued and does not take the key of the run, so the print can be tried again once
// the cause is gone.
TEST(LocalFiscalPrintCoordinator, PreflightFailuresLeaveTheIntentQueued) {
  struct Case {
    const char* name;
    TestFunction<void(PrintWorld&)> setUp;
    bool automatic;
    QString issue;
  };
  const Case cases[] = {
      {"no routes and no printer", [](PrintWorld& w) { w.routes({}); }, false,
       QStringLiteral("no_receipt_route")},
      {"a stale cache on an automatic run",
       [](PrintWorld& w) {
         w.routes({{"5", 1}});
         // Marks the routes saved on the line before, so they are still there and only their
         // freshness is lost.
         awaitBounded(POSFiscalReceiptRoutes::markStale(w.home.prefs, kPrinterScope,
                                                        w.home.guard(kPrinterScope)));
       },
       true, QStringLiteral("stale_receipt_route")},
      {"a retry target of ten copies",
       [](PrintWorld& w) {
         w.routes({{"5", 1}});
         w.retryTargets(Json::array({retryTarget("5", 1, 10)}));
       },
       false, QStringLiteral("print_preflight_failed")},
      {"a printer's copy twice among the retry targets",
       [](PrintWorld& w) {
         w.routes({{"5", 1}});
         // Both entries name copy 1 of 2 on printer 5. Printing them would put the same copy on
         // paper twice, so the run is refused as a whole.
         w.retryTargets(Json::array({retryTarget("5", 1, 2), retryTarget("5", 1, 2)}));
       },
       false, QStringLiteral("print_preflight_failed")},
      {"a 58 mm printer",
       [](PrintWorld& w) {
         // Printer 5 stays fit for use in this case and the ones after it, which shows that one
         // unfit target holds back the entire run and not just its own copy.
         w.routes({{"5", 1}, {"6", 1}});
         w.savePrinters([](NetworkESCPOSPrinterProfile& b) {
           b.paperWidth = POSPrinterPaperWidth::mm58;
           return true;
         });
       },
       false, QStringLiteral("print_preflight_failed")},
      {"a disabled printer",
       [](PrintWorld& w) {
         w.routes({{"5", 1}, {"6", 1}});
         w.savePrinters([](NetworkESCPOSPrinterProfile& b) {
           b.enabled = false;
           return true;
         });
       },
       false, QStringLiteral("print_preflight_failed")},
      {"a printer the terminal does not have",
       [](PrintWorld& w) {
         w.routes({{"5", 1}, {"6", 1}});
         w.savePrinters([](NetworkESCPOSPrinterProfile&) { return false; });
       },
       false, QStringLiteral("print_preflight_failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrintWorld w;
    c.setUp(w);
    const LocalFiscalPrintView view =
        w.execute(c.automatic ? kAutomatic : QStringLiteral("manual-1"), c.automatic);
    EXPECT_EQ(view.issue, c.issue);
    EXPECT_EQ(view.state, "queued");
    // Read from the table and not from the view, so it also shows that the attempt key was not
    // written.
    EXPECT_EQ(w.intent(), "queued null");
    // Prepares are allowed, since they may come before the failure is found; what must not happen
    // is an open.
    for (const QString& event : w.recording->events) EXPECT_FALSE(event.startsWith("open"));
  }
}

// Two of three copies seen: the third is printed again alone, and then every copy is confirmed;
// then an operator copy, marked COPIA, on printer A.
TEST(LocalFiscalPrintCoordinator, TheOperatorDecidesFromThePaper) {
  PrintWorld w;
  w.routes({{"5", 2}, {"6", 1}});
  w.execute(QStringLiteral("manual-1"));
  // Claiming that every copy was printed while confirming only two of three contradicts itself, so
  // it is refused and the intent keeps waiting.
  EXPECT_EQ(w.outcome([&] {
    w.resolve({0, 1}, true, QStringLiteral("manual-1"));
  }),
            "PosStateError: Every original printer copy must be inspected");
  // The three targets have the positions 0 to 2, so 3 names no copy.
  EXPECT_EQ(w.outcome([&] { w.resolve({3}, false, QStringLiteral("manual-1")); }),
            "PosStateError: Every original printer copy must be inspected");
  // A decision counts only for the attempt that is current, so one with another key is refused
  // even though its positions are valid.
  EXPECT_EQ(w.outcome([&] { w.resolve({0}, false, QStringLiteral("other")); }),
            "PosStateError: Current original paper result must be inspected");
  // Positions 0 and 1 are the two copies on printer 5. What remains is position 2, 6/1/1, which
  // becomes the only target of the next run.
  const LocalFiscalPrintView partly = w.resolve({0, 1}, false, QStringLiteral("manual-1"));
  EXPECT_EQ(partly.state, "queued");
  // Naming a printer would replace the targets left by the inspection. The refusal does not use up
  // the key: "manual-2" is accepted below, when no printer is named.
  EXPECT_EQ(w.outcome([&] { w.execute(QStringLiteral("manual-2"), false, QStringLiteral("5")); }),
            "PosStateError: Explicit retry must retain the original inspected printer targets");
  // An automatic run never prints an intent that had an attempt.
  EXPECT_EQ(w.execute(kAutomatic, true).state, "queued");
  // Cleared so that the events below are those of the retry alone.
  w.recording->events.clear();
  const LocalFiscalPrintView retried = w.execute(QStringLiteral("manual-2"));
  EXPECT_EQ(PrintWorld::targetsOf(retried), QStringList{"6,1,1"});
  EXPECT_EQ(w.recording->events.first(), "prepare 6/1/1");
  // One prepare, open, send and close: the two confirmed copies are not printed a second time.
  EXPECT_EQ(w.recording->events.size(), 4);
  // Position 0 now counts in the target list of "manual-2", which holds only 6/1/1. With it
  // confirmed nothing is left open, so the record is printed even though `all` is false.
  const LocalFiscalPrintView printed = w.resolve({0}, false, QStringLiteral("manual-2"));
  EXPECT_EQ(printed.state, "printed");

  // Names the attempt that was just confirmed, the printer for the copy, and a reference of the
  // request itself, by which a repeated call is recognised.
  const LocalFiscalPrintView copy = awaitBounded(w.coordinator->reprint(
      kSale, QStringLiteral("manual-2"), QStringLiteral("5"), QStringLiteral("copy-request-1")));
  EXPECT_EQ(copy.state, "unknown");
  EXPECT_TRUE(copy.hasCopy);
  EXPECT_EQ(copy.copyPrinterId, QStringLiteral("5"));
  // The third job on printer A: two originals came from the first run, the retry went to B, and
  // this one is the copy.
  ASSERT_TRUE(w.printerA.waitForClosed(3));
  if (const auto text = decodedTicket(w.printerA.jobs().last(), 80)) {
    const qsizetype at = text->indexOf(QStringLiteral("|COPIA|"));
    EXPECT_GE(at, 0) << text->toStdString();
    // The mark has to stand above the test notice, so the position in the text is compared as well
    // as its presence.
    EXPECT_LT(at, text->indexOf(QString::fromUtf8("|PRUEBA — SIN VALIDEZ FISCAL|")));
  }
  // The copy runs under an attempt key of its own, which the test takes from the view, and it
  // needs the operator's inspection just as the original did.
  EXPECT_EQ(w.resolve({0}, true, *copy.attemptKey).state, "printed");
}

// The same copy request again continues it; another request during it is refused.
TEST(LocalFiscalPrintCoordinator, ACopyRequestOwnsItsRecordWhileItRuns) {
  PrintWorld w;
  w.routes({{"5", 1}});
  w.execute(QStringLiteral("manual-1"));
  w.resolve({0}, true, QStringLiteral("manual-1"));
  // Set only after the original has been printed and confirmed; with the hold on earlier, the
  // blocking execute above would wait for a send that cannot go on.
  w.recording->holdSends = true;
  auto running = w.coordinator->reprint(kSale, QStringLiteral("manual-1"), QStringLiteral("5"),
                                        QStringLiteral("copy-request-1"));
  // Waits for the state in the database, not for an event, because a held send has not written its
  // event yet.
  ASSERT_TRUE(pos::test::waitUntil([&] { return w.intent().startsWith("sending"); }, 10000));
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(w.coordinator->reprint(kSale, QStringLiteral("manual-1"), QStringLiteral("5"),
                                        QStringLiteral("copy-request-2")));
  }),
            "PosStateError: Another original copy request is already active");
  // The same reference finds the copy under way and reports its state, without starting a second
  // one.
  const LocalFiscalPrintView same = awaitBounded(w.coordinator->reprint(
      kSale, QStringLiteral("manual-1"), QStringLiteral("5"), QStringLiteral("copy-request-1")));
  EXPECT_EQ(same.state, "sending");
  // Another coordinator over the same database leaves a run that is still sending alone.
  const std::unique_ptr<LocalFiscalPrintCoordinator> second = w.make();
  // A second coordinator on the same open database does not take the attempt for an abandoned one:
  // its read leaves it "sending". The next test shows the contrast, with a separate database
  // object.
  EXPECT_EQ(awaitBounded(second->read(kSale)).state, "sending");
  // While the send is still going on there is no paper result to judge, so even the correct
  // attempt key is refused.
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(
        second->resolve(kSale, true, QStringLiteral("inspection-x"), *same.attemptKey, {0}));
  }),
            "PosStateError: Current original paper result must be inspected");
  EXPECT_EQ(awaitBounded(second->execute(kSale, QStringLiteral("manual-9"))).state, "sending");
  // The held job still uses the recorder, so the run is let go and awaited while the world exists.
  w.recording->holdSends = false;
  EXPECT_EQ(awaitBounded(std::move(running)).state, "unknown");
}

// An attempt left "sending" by a process that stopped is the operator's to inspect: it becomes
// unknown, nothing is sent again, and the inspection decides.
TEST(LocalFiscalPrintCoordinator, AnAttemptLeftSendingIsInspectedNeverResent) {
  PrintWorld w;
  w.routes({{"5", 1}});
  w.recording->holdSends = true;
  auto running = w.coordinator->execute(kSale, kAutomatic, true);
  ASSERT_TRUE(pos::test::waitUntil([&] { return w.intent().startsWith("sending"); }, 10000));
  // A second execute during the run only reads.
  EXPECT_EQ(w.execute(QStringLiteral("manual-2")).state, "sending");
  // The key "manual-2" was not written: the intent still belongs to the automatic run.
  EXPECT_EQ(w.intent(), QStringLiteral("sending ") + kAutomatic);
  // As a process that started after the first one stopped sees the file: another database object.
  FiscalChainWorld& chain = w.chain;
  const QString file = chain.file();
  // A second database object on the same file stands in for a new process. It knows nothing of the
  // run that the first one still holds open.
  auto database = std::make_shared<POSLocalDatabase>(PosQueryExecutor::file(file));
  SqlLocalFiscalRepositoryOptions options;
  options.core = chain.world.core;
  // Shares ownership with the core double but points to the clock inside it, so the clock cannot
  // go away before the repository does.
  options.clock = std::shared_ptr<FiscalClock>(chain.world.core, &chain.world.core->clock());
  options.handover = chain.world.handover;
  SqlLocalFiscalRepository restarted(
      database, [] { return QStringLiteral("S001"); }, [] { return true; }, chain.world.keys,
      options);
  LocalFiscalPrintCoordinator::Options coordinatorOptions;
  coordinatorOptions.printerScope = kPrinterScope;
  coordinatorOptions.printAdapter = w.recording.get();
  coordinatorOptions.preferences = w.home.prefs;
  coordinatorOptions.printContext = readingContext(database);
  LocalFiscalPrintCoordinator after(restarted, w.scope(), coordinatorOptions);
  // The read alone moves the intent from "sending" to "unknown"; no execute is needed for it.
  const LocalFiscalPrintView found = awaitBounded(after.read(kSale));
  EXPECT_EQ(found.state, "unknown");
  EXPECT_EQ(found.issue, "inspect_paper");
  w.recording->holdSends = false;
  // The first run, finishing late, also ends as unknown, so it does not disturb what the new
  // coordinator found.
  EXPECT_EQ(awaitBounded(std::move(running)).state, "unknown");
  // Counted only once the first run has ended and written its last events, so the equal count
  // below shows that the new coordinator added none.
  const qsizetype sent = w.recording->events.size();
  EXPECT_EQ(awaitBounded(after.execute(kSale, QStringLiteral("manual-1"))).state, "unknown");
  EXPECT_EQ(w.recording->events.size(), sent);
  // The decision names the automatic attempt and not "manual-1", because the execute above started
  // no attempt of its own.
  EXPECT_EQ(
      awaitBounded(after.resolve(kSale, true, QStringLiteral("inspection-1"), kAutomatic, {0}))
          .state,
      "printed");
  database->close();
}

TEST(LocalFiscalPrintCoordinator, MalformedReferencesAreRefusedBeforeAnythingIsRead) {
  PrintWorld w;
  w.routes({{"5", 1}});
  const QString invalid = QStringLiteral("PosStateError: Invalid local fiscal reference");
  // The blank and the exclamation mark make the key invalid in form, which is refused before the
  // run begins.
  EXPECT_EQ(w.outcome([&] { w.execute(QStringLiteral("bad key!")); }), invalid);
  // Only the request reference is malformed here. No attempt "a" was ever made either, yet the
  // error is about the form, so the form is checked first.
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(w.coordinator->reprint(kSale, QStringLiteral("a"), QStringLiteral("5"),
                                        QStringLiteral("no spaces")));
  }),
            invalid);
  EXPECT_EQ(w.outcome([&] {
    awaitBounded(
        w.coordinator->resolve(kSale, true, QStringLiteral("x y"), QStringLiteral("a"), {0}));
  }),
            invalid);
  EXPECT_EQ(w.intent(), "queued null");
  EXPECT_TRUE(w.recording->events.isEmpty());
}

// ---- A process killed while it sends ----

// The child: a print held in its send, killed once the intent is "sending".
TEST(LocalFiscalPrintCoordinatorKill, DISABLED_ChildSendsUntilKilled) {
  PrintWorld w;
  w.routes({{"5", 1}});
  w.recording->holdSends = true;
  const QString file = w.chain.file();
  auto running = w.coordinator->execute(kSale, kAutomatic, true);
  ASSERT_TRUE(pos::test::waitUntil([&] { return w.intent().startsWith("sending"); }, 30000));
  // Reached only when the stored state is "sending", so the file handed to the parent is already
  // at the point the parent wants to examine.
  awaitFiscalKill(file);
}

TEST(LocalFiscalPrintCoordinatorKill, AKilledSendIsInspectedAndNeverSentAgain) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // The name has to match the child's suite and test name exactly; renaming the child means
  // changing this text too.
  const FiscalKilledChild killed = killFiscalChild(
      QStringLiteral("LocalFiscalPrintCoordinatorKill.DISABLED_ChildSendsUntilKilled"),
      folder.path(), {});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
  PrintWorld after(killed.file);
  after.routes({{"5", 1}});
  EXPECT_EQ(after.intent(), QStringLiteral("sending ") + kAutomatic);
  const LocalFiscalPrintView found = awaitBounded(after.coordinator->read(kSale));
  EXPECT_EQ(found.state, "unknown");
  EXPECT_EQ(found.issue, "inspect_paper");
  // The copies the killed run set out to print are still known from the file, so the operator can
  // be asked about each of them.
  EXPECT_EQ(PrintWorld::targetsOf(found), QStringList{"5,1,1"});
  // Neither a new manual key nor the killed run's own key starts anything while its paper has not
  // been inspected.
  EXPECT_EQ(after.execute(QStringLiteral("manual-1")).state, "unknown");
  EXPECT_EQ(after.execute(kAutomatic, true).state, "unknown");
  // Not even a prepare was made: the runs above stopped at the stored state.
  EXPECT_TRUE(after.recording->events.isEmpty());
  EXPECT_TRUE(after.printerA.jobs().isEmpty());
  EXPECT_EQ(after.resolve({0}, true, kAutomatic).state, "printed");
}

// The child: the original printed and confirmed, then an operator copy held in its send.
TEST(LocalFiscalPrintCoordinatorKill, DISABLED_ChildCopiesUntilKilled) {
  PrintWorld w;
  w.routes({{"5", 1}});
  w.execute(QStringLiteral("manual-1"));
  // The copy is asked for once the original is confirmed as printed, so this has to come before
  // the reprint, and the hold only after it.
  w.resolve({0}, true, QStringLiteral("manual-1"));
  w.recording->holdSends = true;
  const QString file = w.chain.file();
  auto running = w.coordinator->reprint(kSale, QStringLiteral("manual-1"), QStringLiteral("5"),
                                        QStringLiteral("copy-request-1"));
  ASSERT_TRUE(pos::test::waitUntil([&] { return w.intent().startsWith("sending"); }, 30000));
  awaitFiscalKill(file);
}

TEST(LocalFiscalPrintCoordinatorKill, TheSameCopyRequestAfterAKillContinuesThatCopy) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const FiscalKilledChild killed = killFiscalChild(
      QStringLiteral("LocalFiscalPrintCoordinatorKill.DISABLED_ChildCopiesUntilKilled"),
      folder.path(), {});
  ASSERT_FALSE(killed.file.isEmpty()) << killed.output.toStdString();
  PrintWorld after(killed.file);
  after.routes({{"5", 1}});
  // Uses the very reference the child used. It is matched with the stored request, so the call
  // reports the interrupted copy instead of printing another.
  const LocalFiscalPrintView again = awaitBounded(after.coordinator->reprint(
      kSale, QStringLiteral("manual-1"), QStringLiteral("5"), QStringLiteral("copy-request-1")));
  EXPECT_EQ(again.state, "unknown");
  EXPECT_EQ(again.issue, "inspect_paper");
  EXPECT_TRUE(again.hasCopy);
  EXPECT_EQ(again.copyRequestReference, QStringLiteral("copy-request-1"));
  EXPECT_TRUE(after.recording->events.isEmpty());
  // The child made this key, so the parent can learn it only from the view and checks that it is
  // there before using it.
  ASSERT_TRUE(again.attemptKey.has_value());
  EXPECT_EQ(after.resolve({0}, true, *again.attemptKey).state, "printed");
  // The confirmation changes only what is stored; through the whole test nothing was sent to the
  // new printer.
  EXPECT_TRUE(after.printerA.jobs().isEmpty());
}

}  // namespace
}  // namespace pos::test::print_coordinator_test
