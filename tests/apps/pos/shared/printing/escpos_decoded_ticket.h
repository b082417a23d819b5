// Tickets read back by the independent ESC/POS decoder (tests/tools/escpos_decode): its text
// lines and the payloads of its QR codes. Test programs that use it define
// POS_ESCPOS_DECODE_DIR.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <optional>

namespace pos::test {

struct DecodedEscPosTicket {
  bool decoded = false;       // false: the decoder refused the bytes, `text` says why
  QString text;               // one line per line feed, with the printer state it printed in
  QList<QByteArray> qrCodes;  // the payload of each QR code, in print order
};

// Nothing when node or the decoder's packages are missing (scripts/install-deps installs them).
inline std::optional<DecodedEscPosTicket> decodeEscPosTicket(const QByteArray& bytes,
                                                             int paperWidthMm) {
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString dir = QStringLiteral(POS_ESCPOS_DECODE_DIR);
  if (node.isEmpty() || !QFileInfo::exists(dir + QStringLiteral("/node_modules/npos/package.json")))
    return std::nullopt;
  QTemporaryDir scratch;
  const QString file = scratch.filePath(QStringLiteral("ticket.bin"));
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return std::nullopt;
  out.close();
  QProcess process;
  process.start(node,
                {dir + QStringLiteral("/decode.js"), QStringLiteral("--paper"),
                 QString::number(paperWidthMm), QStringLiteral("--out"), scratch.path(), file});
  DecodedEscPosTicket ticket;
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    ticket.text =
        QStringLiteral("decoder failed: ") + QString::fromUtf8(process.readAllStandardError());
    return ticket;
  }
  ticket.decoded = true;
  ticket.text = QString::fromUtf8(process.readAllStandardOutput());
  for (int n = 1;; ++n) {
    QFile qr(scratch.filePath(QStringLiteral("ticket-qr-%1.bin").arg(n)));
    if (!qr.open(QIODevice::ReadOnly)) break;
    ticket.qrCodes.append(qr.readAll());
  }
  return ticket;
}

// The ticket's text lines, "decoder failed: …" when the decoder refused the bytes, or nothing
// when the decoder is not installed.
inline std::optional<QString> decodedTicket(const QByteArray& bytes, int paperWidthMm) {
  const std::optional<DecodedEscPosTicket> ticket = decodeEscPosTicket(bytes, paperWidthMm);
  if (!ticket) return std::nullopt;
  return ticket->text;
}

}  // namespace pos::test
