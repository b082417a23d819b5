// Stands in for network printers: listens on 127.0.0.1 ports, and keeps each job (the bytes
// of one connection) as "<name>-<n>.bin" with a readable "<name>-<n>.txt" beside it in one
// folder. A connection that sends nothing (a reachability probe) leaves no file. A listener
// started again on a folder that already holds jobs numbers on after them.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

namespace pos::tools {

class PrintListener : public QObject {
  Q_OBJECT

 public:
  explicit PrintListener(QString folder, QObject* parent = nullptr);
  ~PrintListener() override;

  // Listens for the printer `name` (letters, digits, '-' and '_') on 127.0.0.1; port 0 picks
  // a free one. Returns the port, 0 for a refused name, a port in use or a folder that
  // cannot be made.
  quint16 listen(const QString& name, quint16 port = 0);
  // Stops the printer `name`: further connections are refused.
  void close(const QString& name);
  QString folder() const { return folder_; }
  // The .bin files written so far, oldest first.
  QStringList jobs() const { return jobs_; }

  static bool isValidName(const QString& name);

 signals:
  void jobWritten(const QString& binPath);

 private:
  void adopt(const QString& name, QTcpSocket* socket);
  void finish(const QString& name, const QByteArray& bytes);
  int lastKeptNumber(const QString& name) const;

  QString folder_;
  QHash<QString, QTcpServer*> servers_;
  QHash<QString, int> counts_;
  QStringList jobs_;
};

}  // namespace pos::tools
