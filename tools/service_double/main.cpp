// The local service double for local runs:
//   pos_service_double [port] [--demo [--kitchen-port N] [--receipt-port N]]
// It prints a fresh one-time pairing code and the seeded sign-in details, then serves until
// stopped. With --demo it serves the demo restaurant, whose kitchen and receipt printers are
// network printers on those 127.0.0.1 ports.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "tools/service_double/pos_service_double.h"

namespace {

constexpr quint16 kDefaultKitchenPort = 19100;
constexpr quint16 kDefaultReceiptPort = 19101;

// A port from 1 to 65535, or nothing.
std::optional<quint16> portOf(const QString& text) {
  bool valid = false;
  const uint port = text.toUInt(&valid);
  if (!valid || port == 0 || port > 65535) return std::nullopt;
  return static_cast<quint16>(port);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addPositionalArgument("port", "The port on 127.0.0.1 (a free one when left out).");
  const QCommandLineOption demo("demo", "Serve the demo restaurant.");
  const QCommandLineOption kitchen("kitchen-port", "The demo kitchen printer's port.", "port",
                                   QString::number(kDefaultKitchenPort));
  const QCommandLineOption receipt("receipt-port", "The demo receipt printer's port.", "port",
                                   QString::number(kDefaultReceiptPort));
  parser.addOptions({demo, kitchen, receipt});
  parser.addHelpOption();
  parser.process(app);
  QTextStream err(stderr);
  const QStringList positional = parser.positionalArguments();
  const std::optional<quint16> port =
      positional.isEmpty() ? std::optional<quint16>(0) : portOf(positional.first());
  const std::optional<quint16> kitchenPort = portOf(parser.value(kitchen));
  const std::optional<quint16> receiptPort = portOf(parser.value(receipt));
  if (!port || !kitchenPort || !receiptPort || positional.size() > 1) {
    err << "service double: a port is a number from 1 to 65535\n";
    return 2;
  }
  pos::PosServiceDouble service;
  service.setPairingCode(pos::PosServiceDouble::randomPairingCode());
  // The demo restaurant starts empty of orders; otherwise two samples show the orders page.
  if (parser.isSet(demo))
    service.useDemoRestaurant(*kitchenPort, *receiptPort);
  else
    service.seedOrdersPageSamples();
  if (service.listen(*port) == 0) {
    err << "service double: cannot listen on 127.0.0.1:" << *port << "\n";
    return 1;
  }
  QTextStream out(stdout);
  out << "service double: listening on " << service.baseUrl() << "\n"
      << "service double: pairing code " << service.pairingCode() << "\n"
      << "service double: staff number " << pos::PosServiceDouble::kStaffNo << " PIN "
      << pos::PosServiceDouble::kStaffPin << "\n"
      << "service double: manager number " << pos::PosServiceDouble::kManagerStaffNo << " PIN "
      << pos::PosServiceDouble::kManagerPin << "\n";
  if (parser.isSet(demo))
    out << "service double: kitchen printer 127.0.0.1:" << *kitchenPort << "\n"
        << "service double: receipt printer 127.0.0.1:" << *receiptPort << "\n";
  out << "service double: admin account " << pos::PosServiceDouble::kAccountEmail << " password "
      << pos::PosServiceDouble::kAccountPassword << "\n";
  out.flush();
  return app.exec();
}
