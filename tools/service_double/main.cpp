// The local service double for local runs: `pos_service_double [port]`. It prints a fresh
// one-time pairing code and the seeded sign-in details, then serves until stopped.
#include <QCoreApplication>
#include <QTextStream>

#include "tools/service_double/pos_service_double.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const quint16 port = args.size() > 1 ? args.at(1).toUShort() : 0;
  pos::PosServiceDouble service;
  service.setPairingCode(pos::PosServiceDouble::randomPairingCode());
  service.seedOrdersPageSamples();
  if (service.listen(port) == 0) {
    QTextStream(stderr) << "service double: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  QTextStream out(stdout);
  out << "service double: listening on " << service.baseUrl() << "\n"
      << "service double: pairing code " << service.pairingCode() << "\n"
      << "service double: staff number " << pos::PosServiceDouble::kStaffNo << " PIN "
      << pos::PosServiceDouble::kStaffPin << "\n"
      << "service double: admin account " << pos::PosServiceDouble::kAccountEmail << " password "
      << pos::PosServiceDouble::kAccountPassword << "\n";
  out.flush();
  return app.exec();
}
