// The print listener over real TCP: jobs made by the terminal's encoder land as the bytes
// sent (read back by the independent decoder) and as a readable text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "apps/pos/shared/printing/data/escpos_print_job_encoder.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tools/print_listener/print_listener.h"

namespace pos::tools {
namespace {

// A file that is missing or cannot be opened reads as empty, so the comparison in the test fails
// and shows it.
QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ESCPOSDocumentBlock textBlock(const QString& text) {
  ESCPOSDocumentBlock block;
  block.type = QStringLiteral("text");
  block.text = text;
  return block;
}

// A kitchen ticket with what a rendering has to show: Western and Chinese text, a QR
// symbol and a raster image.
ESCPOSPrinterDocument sampleTicket() {
  ESCPOSDocumentBlock qr;
  qr.type = QStringLiteral("qr");
  qr.data = QStringLiteral("https://quorvane.example/r/42");
  ESCPOSDocumentBlock image;
  image.type = QStringLiteral("image");
  // 64 dots at eight to a byte make 8 bytes a row, and 16 rows make 128 bytes. 0x55 is 01010101,
  // so every other dot is set.
  image.rasterImage = ESCPOSRasterImage{64, 16, QByteArray(8 * 16, '\x55')};
  ESCPOSPrinterDocument document;
  document.blocks = {textBlock(QStringLiteral("Kitchen")),
                     textBlock(QStringLiteral("Table T3")),
                     textBlock(QStringLiteral("2x Burger")),
                     textBlock(QStringLiteral("1x Café au lait")),
                     textBlock(QStringLiteral("1x 宫保鸡丁")),
                     qr,
                     image};
  return document;
}

// Each test gets a temporary folder of its own, so job numbers start afresh and no test sees
// another's tickets.
class PrintListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Sends `bytes` on one connection and closes it, as the terminal's network printer does.
  static void send(quint16 port, const QByteArray& bytes) {
    // A failed ASSERT here leaves only this helper, not the test that called it; the test then
    // goes on and fails when the expected number of jobs does not come.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    if (!bytes.isEmpty()) {
      // write() only queues the bytes; the loop below waits until the socket has handed all of
      // them on.
      socket.write(bytes);
      while (socket.bytesToWrite() > 0) ASSERT_TRUE(socket.waitForBytesWritten(5000));
    }
    // With nothing left to send the socket may be unconnected at once, and waiting for a
    // disconnect makes sense only while it is not.
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) socket.waitForDisconnected(5000);
  }

  // A folder below the temporary one, which the fixture does not create. It leaves room to see
  // whether a name climbs out of it.
  QString folder() const { return dir_.path() + QStringLiteral("/tickets"); }

  QTemporaryDir dir_;
};

TEST_F(PrintListenerTest, KeepsEachJobAsItsBytesAndAReadableText) {
  PrintListener listener(folder());
  const quint16 kitchen = listener.listen(QStringLiteral("kitchen"));
  const quint16 receipt = listener.listen(QStringLiteral("receipt"));
  ASSERT_NE(kitchen, 0);
  ASSERT_NE(receipt, 0);
  // The ticket is encoded for 80 mm paper and the bill for 58 mm; the decoder below is told 80 to
  // match the ticket.
  const QByteArray ticket = ESCPOSPrintJobEncoder().encodeDocument(sampleTicket(), 80);
  ESCPOSPrinterDocument bill;
  bill.title = QStringLiteral("Receipt");
  bill.lines = {QStringLiteral("Total 12.50")};
  const QByteArray receiptBytes = ESCPOSPrintJobEncoder().encodeDocument(bill, 58);

  send(kitchen, {});  // a reachability probe is no job
  send(kitchen, ticket);
  send(receipt, receiptBytes);
  send(kitchen, ticket);
  // Four connections but three jobs, since the empty one does not count.
  ASSERT_TRUE(pos::test::waitUntil([&] { return listener.jobs().size() == 3; }, 5000));
  const QString first = folder() + QStringLiteral("/kitchen-001");
  // Numbered per printer; the jobs of two printers may end in any order.
  QStringList jobs = listener.jobs();
  jobs.sort();
  // The probe came first on the kitchen printer, yet the first ticket is 001, so a probe uses up
  // no number either. The expected paths are written in sorted order to match the sorted list.
  EXPECT_EQ(
      jobs.join(u' ').toStdString(),
      QStringList({first + ".bin", folder() + "/kitchen-002.bin", folder() + "/receipt-001.bin"})
          .join(u' ')
          .toStdString());
  EXPECT_EQ(fileBytes(first + ".bin"), ticket);
  EXPECT_EQ(fileBytes(folder() + "/receipt-001.bin"), receiptBytes);

  const QString text = QString::fromUtf8(fileBytes(first + ".txt"));
  // The line break in each expected text pins the end of its line: "Table T3\n" would not match a
  // line that goes on after T3. The raster line repeats the 64 by 16 size of the sample image.
  for (const char* expected :
       {"Kitchen\n", "Table T3\n", "2x Burger\n", "1x Café au lait\n", "1x 宫保鸡丁\n",
        "[QR] https://quorvane.example/r/42\n", "[raster 64 x 16 dots]\n", "--- cut ---\n"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                            << text.toStdString();
  EXPECT_TRUE(QString::fromUtf8(fileBytes(folder() + "/receipt-001.txt")).contains("Total 12.50"));

  // The kept bytes are what the independent decoder reads as the ticket.
  const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
  const QString decoder = QStringLiteral(POS_ESCPOS_DECODE_DIR);
  // Skipping ends the test here, but the checks above have run by then and a failure among them
  // still fails the test.
  if (node.isEmpty() || !QFileInfo::exists(decoder + "/node_modules/npos/package.json"))
    GTEST_SKIP() << "node or the decoder's packages are missing (scripts/install-deps)";
  QProcess process;
  // Reads the file the listener wrote, not the bytes in memory, so encoder and listener are
  // checked together.
  process.start(node, {decoder + "/decode.js", "--paper", "80", first + ".bin"});
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QString decoded = QString::fromUtf8(process.readAllStandardOutput());
  for (const char* expected : {"2x Burger", "1x Café au lait", "1x 宫保鸡丁"})
    EXPECT_TRUE(decoded.contains(QString::fromUtf8(expected))) << decoded.toStdString();
}

TEST_F(PrintListenerTest, AClosedPrinterRefusesAndComesBackOnItsPort) {
  PrintListener listener(folder());
  const quint16 port = listener.listen(QStringLiteral("kitchen"));
  ASSERT_NE(port, 0);
  EXPECT_EQ(listener.listen(QStringLiteral("kitchen")), 0);  // one listener a name
  listener.close(QStringLiteral("kitchen"));
  QTcpSocket refused;
  // The port number is kept from before the close, so this tries the very port that was open a
  // moment ago.
  refused.connectToHost(QHostAddress::LocalHost, port);
  EXPECT_FALSE(refused.waitForConnected(2000));

  // Asks for the old port by number, as a terminal set up with that port has to find the printer
  // again. It also shows that close() gave the name free, which was refused above while in use.
  ASSERT_EQ(listener.listen(QStringLiteral("kitchen"), port), port);
  // Six bytes: ESC, @, j, o, b and the line break. ESC @ is the printer's reset command, so the
  // text file below holds just "job" and its line break.
  send(port, QByteArray("\x1b@job\n", 6));
  ASSERT_TRUE(pos::test::waitUntil([&] { return listener.jobs().size() == 1; }, 5000));
  EXPECT_EQ(QString::fromUtf8(fileBytes(folder() + "/kitchen-001.txt")), "job\n");
}

// The demo's printers may be started again on the same folder while the double lives on: the
// earlier tickets stay, the next one follows them.
TEST_F(PrintListenerTest, AListenerStartedAgainOnItsFolderNumbersOn) {
  {
    // The inner block destroys the first listener before the second one starts on the same folder.
    PrintListener first(folder());
    const quint16 port = first.listen(QStringLiteral("kitchen"));
    ASSERT_NE(port, 0);
    send(port, QByteArray("\x1b@one\n", 6));
    send(port, QByteArray("\x1b@two\n", 6));
    ASSERT_TRUE(pos::test::waitUntil([&] { return first.jobs().size() == 2; }, 5000));
  }
  // Files that are not this printer's jobs do not count.
  for (const char* other : {"kitchen-2-007.bin", "kitchen-notes.txt", "receipt-009.bin"}) {
    // Each name is a near miss for "kitchen": kitchen-2-007 begins the same but belongs to printer
    // "kitchen-2", kitchen-notes has no number, and receipt-009 is another printer's. Opening for
    // writing is enough, as an empty file already takes up the name.
    QFile file(folder() + "/" + other);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << other;
  }
  PrintListener again(folder());
  const quint16 kitchen = again.listen(QStringLiteral("kitchen"));
  const quint16 bar = again.listen(QStringLiteral("kitchen-2"));
  ASSERT_NE(kitchen, 0);
  ASSERT_NE(bar, 0);
  send(kitchen, QByteArray("\x1b@three\n", 8));
  send(bar, QByteArray("\x1b@bar\n", 6));
  // jobs() gives two here although the folder holds more tickets: those of the earlier listener
  // are not in the new one's list.
  ASSERT_TRUE(pos::test::waitUntil([&] { return again.jobs().size() == 2; }, 5000));
  EXPECT_EQ(QString::fromUtf8(fileBytes(folder() + "/kitchen-001.txt")), "one\n");
  EXPECT_EQ(QString::fromUtf8(fileBytes(folder() + "/kitchen-002.txt")), "two\n");
  // The kitchen goes on from 002 to 003; had kitchen-2-007 counted for it, this would be 008. The
  // other printer does go on from that file, from 007 to 008.
  EXPECT_EQ(QString::fromUtf8(fileBytes(folder() + "/kitchen-003.txt")), "three\n");
  EXPECT_EQ(QString::fromUtf8(fileBytes(folder() + "/kitchen-2-008.txt")), "bar\n");
}

// Besides paths that climb or contain a slash, the empty name, a space and a lone dot are refused.
// "k\n" is there because a pattern ending in $ can accept a name with a line break at its end.
TEST_F(PrintListenerTest, NamesThatWouldLeaveTheFolderAreRefused) {
  PrintListener listener(folder());
  for (const char* name : {"", "../kitchen", "a/b", "kitchen 2", ".", "k\n"})
    EXPECT_EQ(listener.listen(QString::fromUtf8(name)), 0) << name;
  // From the tickets folder, "../kitchen" would land directly in the temporary folder, so that is
  // where nothing may have appeared.
  EXPECT_FALSE(QDir(dir_.path()).exists(QStringLiteral("kitchen")));
}

}  // namespace
}  // namespace pos::tools
