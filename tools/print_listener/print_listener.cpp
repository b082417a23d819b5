/*
 * Accepts TCP connections for named printers and stores what each connection sent as one numbered
 * job. Every name has its own server and counter; listen sets both up, continuing from the highest
 * number already in the folder. An accepted socket gathers bytes until the sender disconnects,
 * then the job is written as text and as raw bytes and announced by a signal. All of it runs on Qt
 * signals, so an event loop must be running.
 */
#include "tools/print_listener/print_listener.h"

#include <QDir>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include "tools/print_listener/escpos_readable_text.h"

namespace pos::tools {

namespace {

// QSaveFile writes to a temporary file and renames it on commit, so the path never shows half a
// job. A failed write needs no check of its own, as commit then returns false.
bool writeWhole(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

}  // namespace

PrintListener::PrintListener(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {}

PrintListener::~PrintListener() = default;

bool PrintListener::isValidName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{1,40}\\z"));
  return pattern.match(name).hasMatch();
}

quint16 PrintListener::listen(const QString& name, quint16 port) {
  if (!isValidName(name) || servers_.contains(name) || !QDir().mkpath(folder_)) return 0;
  // The larger of the two is taken, so a printer closed and opened again never falls back below
  // numbers already used.
  counts_[name] = std::max(counts_.value(name), lastKeptNumber(name));
  auto* server = new QTcpServer(this);
  if (!server->listen(QHostAddress::LocalHost, port)) {
    delete server;
    return 0;
  }
  connect(server, &QTcpServer::newConnection, this, [this, name, server] {
    while (QTcpSocket* socket = server->nextPendingConnection()) adopt(name, socket);
  });
  servers_.insert(name, server);
  return server->serverPort();
}

// The highest job number kept for `name` in the folder: a listener started again on the same
// folder (after a restart of the demo's printers) must not overwrite the earlier tickets.
int PrintListener::lastKeptNumber(const QString& name) const {
  // For the printer "bar" the file "bar-012.bin" gives 12, while "bar-2-001.bin" does not match,
  // since only digits may stand between the dash and the extension.
  const QRegularExpression pattern(
      QStringLiteral("\\A%1-(\\d{1,9})\\.(bin|txt)\\z").arg(QRegularExpression::escape(name)));
  int last = 0;
  for (const QString& file : QDir(folder_).entryList(QDir::Files)) {
    const QRegularExpressionMatch match = pattern.match(file);
    if (match.hasMatch()) last = std::max(last, match.captured(1).toInt());
  }
  return last;
}

void PrintListener::close(const QString& name) {
  // Taking the entry out frees the name for another listen; an unknown name gives null and nothing
  // happens. The counter stays, so numbering goes on.
  if (QTcpServer* server = servers_.take(name)) {
    server->close();
    server->deleteLater();
  }
}

void PrintListener::adopt(const QString& name, QTcpSocket* socket) {
  // The socket starts as a child of its server. Moving it here lets a job in progress finish after
  // close has deleted that server.
  socket->setParent(this);
  auto* received = new QByteArray;
  connect(socket, &QTcpSocket::readyRead, this,
          [socket, received] { received->append(socket->readAll()); });
  // One connection is one job: it ends when the sender closes.
  connect(socket, &QTcpSocket::disconnected, this, [this, name, socket, received] {
    // Picks up bytes that are still unread when the connection ends.
    received->append(socket->readAll());
    const QByteArray bytes = std::move(*received);
    delete received;
    socket->deleteLater();
    if (!bytes.isEmpty()) finish(name, bytes);
  });
}

void PrintListener::finish(const QString& name, const QByteArray& bytes) {
  // The number is used up even if writing fails, which leaves a gap but never reuses a name. It is
  // padded to three digits: 7 gives "bar-007" and 1000 gives "bar-1000".
  const int number = ++counts_[name];
  const QString base =
      QDir(folder_).filePath(QStringLiteral("%1-%2").arg(name).arg(number, 3, 10, QChar(u'0')));
  // The text first: once the .bin is there, both are whole.
  if (!writeWhole(base + QStringLiteral(".txt"), escposReadableText(bytes).toUtf8()) ||
      !writeWhole(base + QStringLiteral(".bin"), bytes)) {
    qWarning("print listener: cannot write %s", qPrintable(base));
    return;
  }
  jobs_.append(base + QStringLiteral(".bin"));
  emit jobWritten(base + QStringLiteral(".bin"));
}

}  // namespace pos::tools

#include "moc_print_listener.cpp"
