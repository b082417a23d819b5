// The local service double for local runs: `pos_service_double [port]`.
#include <QCoreApplication>
#include <QTextStream>

#include "tools/service_double/pos_service_double.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const quint16 port = args.size() > 1 ? args.at(1).toUShort() : 0;
  pos::PosServiceDouble service;
  if (service.listen(port) == 0) {
    QTextStream(stderr) << "service double: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  QTextStream(stdout) << "service double: listening on " << service.baseUrl() << "\n";
  return app.exec();
}
