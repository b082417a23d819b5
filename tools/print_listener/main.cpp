// `print_listener FOLDER NAME:PORT...`: a stand-in network printer on 127.0.0.1 for each
// NAME:PORT, keeping every job it receives in FOLDER until stopped.
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include "tools/print_listener/print_listener.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  QTextStream err(stderr);
  // The program's own name counts as the first argument, so three means a folder and at least one
  // printer.
  if (args.size() < 3) {
    err << "usage: print_listener FOLDER NAME:PORT...\n";
    return 2;
  }
  pos::tools::PrintListener listener(QDir(args.at(1)).absolutePath());
  QTextStream out(stdout);
  for (const QString& printer : args.mid(2)) {
    const qsizetype colon = printer.lastIndexOf(u':');
    bool valid = false;
    // Splitting at the last colon and requiring it past position 0 turns away ":9100" and text
    // without a colon; toUInt clears valid for an empty or non-numeric port.
    const uint port = colon > 0 ? printer.mid(colon + 1).toUInt(&valid) : 0;
    const QString name = printer.left(colon);
    if (!valid || port > 65535 || !pos::tools::PrintListener::isValidName(name)) {
      err << "print listener: not NAME:PORT: " << printer << "\n";
      return 2;
    }
    const quint16 bound = listener.listen(name, static_cast<quint16>(port));
    if (bound == 0) {
      err << "print listener: cannot listen for " << name << " on 127.0.0.1:" << port << "\n";
      return 1;
    }
    // The bound port is printed, not the requested one, because port 0 lets the system choose.
    out << "print listener: " << name << " on 127.0.0.1:" << bound << " -> " << listener.folder()
        << "\n";
  }
  out.flush();
  QObject::connect(&listener, &pos::tools::PrintListener::jobWritten, [&out](const QString& path) {
    out << "print listener: job " << path << "\n";
    // Flushed for each job, so a program reading this output through a pipe sees it at once.
    out.flush();
  });
  return app.exec();
}
