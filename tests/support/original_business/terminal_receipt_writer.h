// The service's answers to a stopped terminal's queued original sync actions, written into the
// terminal's own file as its sender stores them on success. This build's sender sends none of
// them, so a day that must reach its hand-over has them written by the test: each command drafted
// by the product's synchronizers over the terminal's rows and its fiscal core state, captured,
// answered as the service answers it, and its queue row marked done.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <memory>

namespace pos {
class POSLocalDatabase;
namespace test {
class FiscalCoreDouble;
}
}  // namespace pos

namespace pos::road {

struct TerminalReceipts {
  QString failure;      // empty once every receipt is written
  QStringList written;  // "<sequence> <type> <status>", in journal order
  // The service's orders the receipts name, as the service lists them in a hand-over.
  QByteArray handoverOrders;
  // Each refund's operation key and the reference of the service's receipt for it.
  QList<QPair<QString, QString>> refundReceiptReferences;
  // Each cash sale's or advance's fiscal record key and the service's ingestion receipt of that
  // record, for a service that books a refund of it.
  QList<QPair<QString, QString>> ingestedSales;
};

// `databasePath` is the terminal's SQLite file, `doublesPath` the state its fiscal doubles keep
// beside it; `staffNo` the employee signed in, `restaurantId` and `terminalId` its pairing. With
// `archiveDeliveries`, the service's archive of each refund's confirmed delivery is written too;
// without, the terminal archives them itself. Without `answerRefunds`, each refund is left as the
// terminal holds it, no command captured and no receipt, for the terminal to carry it itself
// (its queued action is marked done all the same: this build's sender never sends it); the
// refunds named in `carriedByTheTerminal` are left so too, the others answered, and every row
// after the first of them waits for it, as the service takes a day's rows in order. A row
// already answered is kept as it is: written again once the terminal has carried its refund,
// the rest of the day is answered.
TerminalReceipts writeTerminalReceipts(const QString& databasePath, const QString& doublesPath,
                                       const QString& staffNo, qint64 restaurantId,
                                       qint64 terminalId, bool archiveDeliveries = true,
                                       bool answerRefunds = true,
                                       const QStringList& carriedByTheTerminal = {});

// The same answers written period by period into a file the caller holds open, over its core:
// each `write` answers the rows written since the one before, the service's shifts, orders,
// uploads and references numbered on from the periods before, and names only that period's
// orders, refund references and sales, as the service lists them in that period's hand-over.
// Every delivery's decision is archived by the service; every refund is answered.
class TerminalReceiptWriter {
 public:
  TerminalReceiptWriter(std::shared_ptr<POSLocalDatabase> database,
                        std::shared_ptr<test::FiscalCoreDouble> core, const QString& staffNo,
                        qint64 restaurantId, qint64 terminalId);
  ~TerminalReceiptWriter();
  TerminalReceipts write();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The terminal's whole fiscal chain proven again as its repositories audit it, the terminal
// stopped: the number of its records, or the failure's text.
struct TerminalChainAudit {
  QString failure;
  qint64 records = 0;
};
TerminalChainAudit auditTerminalChain(const QString& databasePath, const QString& doublesPath,
                                      const QString& staffNo);

}  // namespace pos::road
