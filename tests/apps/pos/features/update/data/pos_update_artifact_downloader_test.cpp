// The one resumable, size-capped, verified download: what it leaves on disk after each
// outcome, and what it asks of the server.
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <iostream>

#include "apps/pos/features/update/data/pos_update_artifact_downloader_io.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "tests/apps/pos/features/update/data/update_test_support.h"
#include "tests/apps/pos/shared/await_task.h"
#include "tests/support/test_function.h"

namespace pos {
namespace {

using test::awaitTask;
using test::packageBytes;
using test::readFile;
using test::writeFile;
using Mode = PosServiceDouble::PackageMode;
using Kind = POSUpdateHttpError::Kind;

// 3145745 bytes, an odd number, so no power-of-two chunk divides it evenly and a transfer in such
// chunks ends on a short one. Halved in integers it gives 1572872, the exact count the cancelling
// test waits for.
constexpr qint64 kSize = 3 * 1024 * 1024 + 17;
// Must stay the same text as the default name in serve() and packageRequests(); otherwise the
// checks on disk and on requests look at a different package from the one served.
const QString kName = QStringLiteral("app-2.3.0-118.zip");
const QString kPart = QStringLiteral("app-2.3.0-118.zip.part");
constexpr int kWait = 30000;  // ms; only a bound on a wait, never a measure

// Adds to the fixture a recorded progress list and two ways to run a download that is meant to
// fail. Both go through download(), so reports_ is filled even when the call ends in an exception,
// and tests can check how far the transfer got.
class UpdateDownload : public test::UpdateFilesFixture {
 protected:
  // The generator starts from a fixed seed, so the content is the same in every test and any
  // prefix of it can be compared with a partial file.
  QByteArray bytes_ = packageBytes(kSize);
  // Grows across all downloads of one test; a test that runs several cases has to clear it before
  // looking at the first report.
  QList<POSDownloadProgress> reports_;

  // The callback holds a pointer to the fixture, so a download using it must be finished or
  // cancelled before the test ends.
  POSDownloadProgressCallback recorder() {
    return [this](const POSDownloadProgress& progress) { reports_.append(progress); };
  }

  // Waits until the download is done. A failure comes out as the exception the task ended with,
  // which the two helpers below sort by type.
  POSDownloadedArtifact download(POSUpdateArtifactDownloader& downloader,
                                 const POSUpdateArtifact& artifact) {
    return awaitTask(downloader.download(artifact, recorder()));
  }

  // The message of the download's file-system failure.
  QString fileFailure(POSUpdateArtifactDownloader& downloader, const POSUpdateArtifact& artifact) {
    // Only file-system errors are caught. An HTTP error passes through and fails the test, so a
    // transfer problem cannot be taken for a refused file.
    try {
      download(downloader, artifact);
    } catch (const PosFileSystemError& error) {
      // The error must not carry a path; if it does, the message is printed to show which failure
      // it was.
      EXPECT_EQ(error.path(), "") << error.message().toStdString();
      return error.message();
    }
    // Returned when the download succeeds. It equals none of the expected messages, so the
    // caller's comparison fails and prints it.
    return QStringLiteral("(no file-system failure)");
  }

  // The counterpart for HTTP errors: empty when the download succeeds, while a file-system error
  // passes through. status is written only when an HTTP error is caught, so callers set it to 0
  // first.
  std::optional<Kind> httpFailure(POSUpdateArtifactDownloader& downloader,
                                  const POSUpdateArtifact& artifact, int* status = nullptr) {
    try {
      download(downloader, artifact);
    } catch (const POSUpdateHttpError& error) {
      if (status) *status = error.statusCode();
      return error.kind();
    }
    return std::nullopt;
  }

  // Counts requests from 0 in order of arrival, for the default package name only. value() gives a
  // default-built request for an index past the end instead of reading out of range.
  QByteArray rangeOf(int request) const { return packageRequests().value(request).header("Range"); }
  bool exists(const QString& name) const { return QFileInfo::exists(inFolder(name)); }
};

TEST_F(UpdateDownload, AFreshDownloadIsVerifiedAndMovedIntoPlace) {
  const POSUpdateArtifact artifact = serve(bytes_);
  auto downloader = this->downloader();
  const POSDownloadedArtifact downloaded = download(*downloader, artifact);

  EXPECT_EQ(downloaded.path, inFolder(kName));
  EXPECT_EQ(downloaded.artifact.downloadUrl, artifact.downloadUrl);
  EXPECT_EQ(readFile(downloaded.path), bytes_);
  EXPECT_FALSE(exists(kPart));
  // makeFolder() was not called, so the mode found here is the one the downloader gave the folder.
  // The mask 0777 drops the file type bits that st_mode also holds.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Has to stop the test on failure, because the lines below index the first request.
  ASSERT_EQ(packageRequests().size(), 1);
  EXPECT_EQ(packageRequests()[0].header("Accept"), "application/octet-stream");
  EXPECT_FALSE(packageRequests()[0].hasHeader("Range"));
  for (const char* identity :
       {"X-Terminal-Id", "X-Terminal-Token", "X-POS-Staff-Session-Token", "Idempotency-Key"})
    EXPECT_FALSE(packageRequests()[0].hasHeader(identity)) << identity;

  // One report per chunk, growing, against the declared size; only the last is complete.
  ASSERT_GE(reports_.size(), 3);
  // Starting at 0 with a strict comparison also demands that the first report already counts some
  // bytes.
  qint64 previous = 0;
  // Stops one short of the end, since the last report is the only one that may be complete. With
  // at least three reports the body runs at least twice.
  for (int i = 0; i + 1 < reports_.size(); ++i) {
    EXPECT_GT(reports_[i].receivedBytes, previous);
    EXPECT_EQ(reports_[i].totalBytes, kSize);
    EXPECT_FALSE(reports_[i].completed);
    previous = reports_[i].receivedBytes;
  }
  EXPECT_EQ(reports_.last(), (POSDownloadProgress{kSize, kSize, true}));
  EXPECT_FALSE(downloader->transferring());
}

TEST_F(UpdateDownload, APartialFileIsResumedOrRestarted) {
  const struct {
    const char* name;
    Mode mode;
    qint64 partial;    // bytes of the package already on disk
    // Empty where the partial already has the full length: nothing is left to ask for, so the
    // package is fetched again without a range.
    QByteArray range;  // what the request asks for
    // A resumed download counts the 10 bytes on disk in its first report, so that report must lie
    // above 10; a restart only has to be above 0.
    qint64 firstReportAbove;
  } cases[] = {
      {"server honours ranges", Mode::ranges, 10, "bytes=10-", 10},
      {"server ignores ranges", Mode::ignoreRanges, 10, "bytes=10-", 0},
      {"partial as long as the package", Mode::ranges, kSize, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one service double and one folder, so requests and reports of the case
    // before must go, or the count of one request below would fail.
    double_.clearRequests();
    reports_.clear();
    const POSUpdateArtifact artifact = serve(bytes_, kName, c.mode);
    makeFolder();
    // left(kSize) is the whole package, which makes the last case a complete file that still bears
    // the partial name.
    ASSERT_TRUE(writeFile(inFolder(kPart), bytes_.left(c.partial)));
    auto downloader = this->downloader();
    const POSDownloadedArtifact downloaded = download(*downloader, artifact);

    EXPECT_EQ(readFile(downloaded.path), bytes_);
    EXPECT_FALSE(exists(kPart));
    ASSERT_EQ(packageRequests().size(), 1);
    EXPECT_EQ(rangeOf(0), c.range);
    ASSERT_FALSE(reports_.isEmpty());
    EXPECT_GT(reports_.first().receivedBytes, c.firstReportAbove);
    // Resumed bytes count from the start; a restart counts only what came now.
    const qint64 sent = double_.packageBytesSent(artifact.downloadUrl.path());
    // With ranges honoured, a 10-byte partial leaves 3145745 - 10 = 3145735 bytes to send. The
    // other two cases send all 3145745: one because the server ignores the range, one because none
    // is asked for.
    EXPECT_EQ(sent, c.mode == Mode::ranges ? kSize - (c.partial == kSize ? 0 : c.partial) : kSize);
    // Takes the finished package away so that the next case starts without one.
    QFile::remove(downloaded.path);
  }
}

TEST_F(UpdateDownload, OneByteTooManyFailsAndTheNextAttemptStartsAgain) {
  const POSUpdateArtifact artifact = serve(bytes_, kName, Mode::oneByteTooMany);
  auto downloader = this->downloader();
  EXPECT_EQ(fileFailure(*downloader, artifact), "Update exceeds declared size");
  EXPECT_FALSE(exists(kName));
  // The oversized partial stays on disk, and its length is what tells the next attempt that it
  // cannot be continued.
  EXPECT_GT(QFileInfo(inFolder(kPart)).size(), kSize);
  // The surplus byte must not show in the progress either: no report may go past the declared
  // size.
  for (const auto& report : reports_) EXPECT_LE(report.receivedBytes, kSize);

  // Same name and bytes, so the artifact from the first serve() still has the right address, size
  // and checksum; only the server's behaviour changes.
  serve(bytes_, kName, Mode::ranges);
  EXPECT_EQ(readFile(download(*downloader, artifact).path), bytes_);
  ASSERT_EQ(packageRequests().size(), 2);
  // The server would honour a range now, so its absence is the downloader's own choice to start
  // again.
  EXPECT_FALSE(packageRequests()[1].hasHeader("Range"));
}

TEST_F(UpdateDownload, AWrongChecksumLeavesNeitherFile) {
  POSUpdateArtifact artifact = serve(bytes_);
  // The size still matches, so the download gets as far as the checksum and fails there.
  artifact.sha256 = test::sha256Hex("something else");
  makeFolder();
  // A package already standing under the final name must be gone after the failure too, so that a
  // file at that path is not mistaken for the one just asked for.
  ASSERT_TRUE(writeFile(inFolder(kName), "an older verified package"));
  auto downloader = this->downloader();
  EXPECT_EQ(fileFailure(*downloader, artifact), "Downloaded update checksum does not match");
  EXPECT_FALSE(exists(kPart));
  EXPECT_FALSE(exists(kName));
  // The complete report comes before the checksum is judged, so completed means that all bytes
  // arrived, not that the package was accepted.
  EXPECT_EQ(reports_.last(), (POSDownloadProgress{kSize, kSize, true}));
}

TEST_F(UpdateDownload, TheChecksumIsComparedInLowerCase) {
  POSUpdateArtifact artifact = serve(bytes_);
  // sha256Hex() writes lower-case digits, so the declared sum now differs from the computed one in
  // case alone.
  artifact.sha256 = artifact.sha256.toUpper();
  auto downloader = this->downloader();
  EXPECT_EQ(readFile(download(*downloader, artifact).path), bytes_);
}

TEST_F(UpdateDownload, ABodyThatEndsEarlyKeepsThePartialForAResume) {
  const POSUpdateArtifact artifact = serve(bytes_, kName, Mode::endEarly);
  auto downloader = this->downloader();
  EXPECT_TRUE(httpFailure(*downloader, artifact).has_value());
  const qint64 kept = QFileInfo(inFolder(kPart)).size();
  EXPECT_GT(kept, 0);
  // What was kept must be an exact prefix of the package, or a resume from its length would join
  // the wrong bytes.
  EXPECT_EQ(readFile(inFolder(kPart)), bytes_.left(kept));
  EXPECT_FALSE(exists(kName));

  serve(bytes_, kName, Mode::ranges);
  EXPECT_EQ(readFile(download(*downloader, artifact).path), bytes_);
  // The length of the partial is also the offset of the first byte still wanted: with 1000 bytes
  // kept, offsets 0 to 999 are there and the request says bytes=1000-.
  EXPECT_EQ(rangeOf(1), "bytes=" + QByteArray::number(kept) + "-");
}

TEST_F(UpdateDownload, AShortPackageFailsOnItsSizeAndIsKept) {
  POSUpdateArtifact artifact = serve(bytes_.left(1000));
  // The server sends 1000 bytes as a complete answer while the artifact declares 3145745. The
  // transfer itself therefore succeeds, and the size comparison has to catch the difference.
  artifact.sizeBytes = kSize;
  artifact.sha256 = test::sha256Hex(bytes_);
  auto downloader = this->downloader();
  EXPECT_EQ(fileFailure(*downloader, artifact), "Downloaded update size does not match");
  EXPECT_EQ(readFile(inFolder(kPart)), bytes_.left(1000));
  // Completed depends on the declared size, so the end of a short body does not set it.
  EXPECT_FALSE(reports_.last().completed);
}

TEST_F(UpdateDownload, CancellingKeepsThePartialAndTheNextDownloadResumes) {
  const POSUpdateArtifact artifact = serve(bytes_, kName, Mode::stallHalfway);
  auto downloader = this->downloader();
  // Not awaited yet: the transfer has to run while the test waits for its progress and then
  // cancels it.
  auto running = downloader->download(artifact, recorder());
  ASSERT_TRUE(pos::test::waitUntil(
      [&] { return !reports_.isEmpty() && downloader->transferring(); }, kWait));
  // Waiting for the exact halfway count, after which the server sends nothing more, makes the size
  // of the partial below predictable.
  ASSERT_TRUE(
      pos::test::waitUntil([&] { return reports_.last().receivedBytes == kSize / 2; }, kWait));
  // When cancel() has finished, the transfer must already be over; the check right after it relies
  // on that.
  awaitTask(downloader->cancel());
  EXPECT_FALSE(downloader->transferring());
  try {
    // The cancelled task still has to be awaited, since its outcome is delivered there as an
    // exception of kind cancelled.
    awaitTask(std::move(running));
    FAIL() << "a cancelled download completed";
  } catch (const POSUpdateHttpError& error) {
    EXPECT_EQ(error.kind(), Kind::cancelled);
  }
  const qint64 kept = QFileInfo(inFolder(kPart)).size();
  // Every byte that was reported must be in the file, so progress and resume offset agree after a
  // cancel.
  EXPECT_EQ(kept, kSize / 2);
  EXPECT_EQ(readFile(inFolder(kPart)), bytes_.left(kept));

  serve(bytes_, kName, Mode::ranges);
  EXPECT_EQ(readFile(download(*downloader, artifact).path), bytes_);
  EXPECT_EQ(rangeOf(1), "bytes=" + QByteArray::number(kept) + "-");
  // Nothing to cancel now.
  awaitTask(downloader->cancel());
}

TEST_F(UpdateDownload, ANewDownloadCancelsTheOneUnderWay) {
  // The two packages have different names, so the second download cannot touch the partial of the
  // first.
  const POSUpdateArtifact stalled = serve(bytes_, "first.zip", Mode::stallHalfway);
  const POSUpdateArtifact other = serve(bytes_.left(5000), "second.zip");
  auto downloader = this->downloader();
  // An empty callback is allowed; progress reports are optional.
  auto first = downloader->download(stalled, {});
  // The first download must have written something before the second starts, or there would be no
  // partial whose survival could be checked.
  ASSERT_TRUE(pos::test::waitUntil([&] { return QFileInfo(inFolder("first.zip.part")).size() > 0; },
                                   kWait));
  auto second = downloader->download(other, {});
  EXPECT_THROW(awaitTask(std::move(first)), POSUpdateHttpError);
  EXPECT_EQ(readFile(awaitTask(std::move(second)).path), bytes_.left(5000));
  EXPECT_TRUE(exists("first.zip.part"));
}

TEST_F(UpdateDownload, AStalledServerEndsInTheReceiveTimeout) {
  // Must be set before downloader() is called, because that is when client() builds the HTTP
  // client from options_. It shortens the fixture's ten seconds to one.
  options_.receiveTimeout = std::chrono::milliseconds(1000);
  const POSUpdateArtifact artifact = serve(bytes_, kName, Mode::stallHalfway);
  auto downloader = this->downloader();
  EXPECT_EQ(httpFailure(*downloader, artifact), Kind::receiveTimeout);
  EXPECT_GT(QFileInfo(inFolder(kPart)).size(), 0);
}

TEST_F(UpdateDownload, AnUnsatisfiableRangeLeavesThePartialAsItWas) {
  const POSUpdateArtifact artifact = serve(bytes_, kName, Mode::rangeNotSatisfiable);
  makeFolder();
  ASSERT_TRUE(writeFile(inFolder(kPart), bytes_.left(10)));
  auto downloader = this->downloader();
  int status = 0;
  EXPECT_EQ(httpFailure(*downloader, artifact, &status), Kind::badStatus);
  EXPECT_EQ(status, 416);
  // The body of an error answer must not be appended: the file still holds the same 10 bytes and
  // can be resumed later.
  EXPECT_EQ(readFile(inFolder(kPart)), bytes_.left(10));
  EXPECT_EQ(rangeOf(0), "bytes=10-");
}

TEST_F(UpdateDownload, AResumeIsKeptOnlyWhenItsRangeStartsWhereItWasAsked) {
  const QByteArray bytes = bytes_.left(100000);
  const QByteArray size = QByteArray::number(bytes.size());
  const QByteArray last = QByteArray::number(bytes.size() - 1);
  // The package has 100000 bytes and 10 are on disk, so the matching header is bytes
  // 10-99999/100000. Each refused row departs from it in one respect; for example 10-100000/100000
  // ends one past the last offset, 99999.
  const struct {
    const char* name;
    QByteArray contentRange;  // empty: none sent
    bool kept;
  } cases[] = {
      {"the asked range", "bytes 10-" + last + "/" + size, true},
      {"an unknown complete length", "bytes 10-" + last + "/*", true},
      {"the unit in capitals", "BYTES 10-" + last + "/" + size, true},
      {"no Content-Range", "", false},
      {"the range from the start", "bytes 0-" + last + "/" + size, false},
      {"one byte further", "bytes 11-" + last + "/" + size, false},
      {"one byte back", "bytes 9-" + last + "/" + size, false},
      {"an end before its start", "bytes 10-9/" + size, false},
      {"an end past the complete length", "bytes 10-" + size + "/" + size, false},
      {"no end", "bytes 10-/" + size, false},
      {"another unit", "items 10-" + last + "/" + size, false},
      {"an unsatisfied range", "bytes */" + size, false},
      {"a sign", "bytes +10-" + last + "/" + size, false},
      {"two ranges", "bytes 10-20/" + size + ", bytes 21-" + last + "/" + size, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the finished package or partial of the case before; makeFolder() then sets up a
    // private folder again.
    QDir(folder()).removeRecursively();
    const POSUpdateArtifact artifact = serve(bytes);
    double_.setPackageContentRange(artifact.downloadUrl.path(), c.contentRange);
    makeFolder();
    ASSERT_TRUE(writeFile(inFolder(kPart), bytes.left(10)));
    auto downloader = this->downloader();
    reports_.clear();
    if (c.kept) {
      EXPECT_EQ(readFile(download(*downloader, artifact).path), bytes);
      continue;
    }
    // The status alone would allow the resume. The mismatch is found in the header and reported as
    // a file-system failure, not as an HTTP one.
    EXPECT_EQ(fileFailure(*downloader, artifact), "Update server rejected resume request");
    // Refused before a byte of the answer went into the file.
    EXPECT_EQ(readFile(inFolder(kPart)), bytes.left(10));
    EXPECT_TRUE(reports_.isEmpty());
    EXPECT_FALSE(exists(kName));
  }
  // The shortest possible range: one byte, whose start and end are both offset 0, in a package of
  // length 1.
  EXPECT_TRUE(posContentRangeStartsAt("bytes 0-0/1", 0));
  // The start matches, but the end does not fit in 64 bits. It must be refused as unreadable, not
  // wrapped round to some smaller number.
  EXPECT_FALSE(posContentRangeStartsAt("bytes 0-99999999999999999999/*", 0));
}

TEST_F(UpdateDownload, CancellingTheChecksumKeepsThePartialAndPutsNoFileInPlace) {
  const POSUpdateArtifact artifact = serve(bytes_);
  auto downloader = this->downloader();
  // Holds the cancel task outside the callback that starts it, so that it can be awaited after the
  // download has ended.
  std::optional<QCoro::Task<>> cancelling;
  auto running = downloader->download(artifact, [&](const POSDownloadProgress& progress) {
    // The last report comes just before the checksum starts.
    if (progress.completed) cancelling.emplace(downloader->cancel());
  });
  try {
    awaitTask(std::move(running));
    ADD_FAILURE() << "a download cancelled while verifying completed";
  } catch (const POSUpdateHttpError& error) {
    EXPECT_EQ(error.kind(), Kind::cancelled);
  }
  // Proves that the complete report arrived and the cancel was started; without it the next line
  // would read an empty optional.
  ASSERT_TRUE(cancelling.has_value());
  awaitTask(std::move(*cancelling));
  // Nothing moves once the cancel has returned.
  QTest::qWait(100);
  EXPECT_FALSE(exists(kName));
  // The checksum reached no verdict, so all the bytes stay under the partial name, unlike after a
  // mismatch, which removes them.
  EXPECT_EQ(readFile(inFolder(kPart)), bytes_);

  // A partial file as long as the package starts again from the start.
  EXPECT_EQ(readFile(download(*downloader, artifact).path), bytes_);
  // One request from the cancelled download and one from the restart: the complete partial is
  // fetched again, not just checked again.
  ASSERT_EQ(packageRequests().size(), 2);
  EXPECT_FALSE(packageRequests()[1].hasHeader("Range"));
}

// Another local user can make a folder of that name in the shared temporary folder first; the
// downloads go to this user's own data folder of the terminal instead.
TEST_F(UpdateDownload, DownloadsGoToTheTerminalsDataFolderNotTheSharedTemporaryOne) {
  QTemporaryDir places;
  ASSERT_TRUE(places.isValid());
  const QByteArray oldTemporary = qgetenv("TMPDIR");
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  const bool oldTestMode = QStandardPaths::isTestModeEnabled();
  // Environment and test mode belong to the whole process. The guard is set up before the first
  // change and also runs when an ASSERT leaves the test early, so later tests do not inherit these
  // folders.
  const auto restore = qScopeGuard([&] {
    qputenv("TMPDIR", oldTemporary);
    qputenv("XDG_DATA_HOME", oldData);
    QStandardPaths::setTestModeEnabled(oldTestMode);
  });
  // In test mode QStandardPaths uses its own test locations, and the XDG_DATA_HOME set below would
  // have no effect.
  QStandardPaths::setTestModeEnabled(false);
  const QString shared = places.filePath("tmp");
  const QString data = places.filePath("data");
  ASSERT_TRUE(QDir().mkpath(shared));
  qputenv("TMPDIR", QFile::encodeName(shared));
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  // Confirms that Qt really takes the planted folder's parent as the temporary one; otherwise the
  // checks below would prove nothing.
  ASSERT_EQ(QDir::tempPath(), shared);
  // Made by someone else, open to all, with a partial file waiting.
  const QString planted = shared + QStringLiteral("/quorvane_pos_updates");
  // mkdir() cuts the mode by the process umask, so the chmod() after it is what really opens the
  // folder to all.
  ASSERT_EQ(::mkdir(QFile::encodeName(planted), 0777), 0);
  ::chmod(QFile::encodeName(planted), 0777);
  // Bears the very name this download would use for its partial. Had it been picked up, its 7
  // bytes would show as a range of bytes=7- in the request.
  ASSERT_TRUE(writeFile(planted + u'/' + kPart, "planted"));

  const POSUpdateArtifact artifact = serve(bytes_.left(5000));
  // Built without a folder function, unlike the fixture's downloader(), so that the default
  // location is the one tested.
  POSUpdateArtifactDownloader downloader(client());
  const POSDownloadedArtifact downloaded = awaitTask(downloader.download(artifact, {}));
  EXPECT_EQ(downloaded.path, data + QStringLiteral("/quorvane_pos/quorvane_pos_updates/") + kName);
  EXPECT_EQ(readFile(downloaded.path), bytes_.left(5000));
  EXPECT_EQ(readFile(planted + u'/' + kPart), "planted");
  EXPECT_EQ(QDir(planted).entryList(QDir::Files).size(), 1);
  EXPECT_FALSE(packageRequests().front().hasHeader("Range"));
}

TEST_F(UpdateDownload, ARedirectIsNotFollowedAndWritesNothing) {
  const POSUpdateArtifact artifact = serve(bytes_);
  PosServiceDouble elsewhere;
  const quint16 otherPort = elsewhere.listen(0, QStringLiteral("127.0.0.2"));
  ASSERT_NE(otherPort, 0);
  // The file named 1 is the one the serve() call above wrote, since served counts up from 0 before
  // each use.
  elsewhere.servePackage("/pos/linux/app-2.3.0-118.zip", served_.filePath("1"));
  double_.scriptFault("GET", artifact.downloadUrl.path(),
                      PosDoubleFault::redirect(
                          302, QStringLiteral("https://127.0.0.2:%1/pos/linux/app-2.3.0-118.zip")
                                   .arg(otherPort)
                                   .toUtf8()));
  auto downloader = this->downloader();
  int status = 0;
  // A 302 must surface as an ordinary bad status, with the code passed on to the caller.
  EXPECT_EQ(httpFailure(*downloader, artifact, &status), Kind::badStatus);
  EXPECT_EQ(status, 302);
  EXPECT_TRUE(elsewhere.requests().isEmpty());
  EXPECT_FALSE(exists(kPart));
  EXPECT_FALSE(exists(kName));
}

TEST_F(UpdateDownload, FileNamesKeepOnlyPlainLetters) {
  const POSUpdateArtifact artifact =
      serve(bytes_.left(100), QStringLiteral("my%20app%C3%A9%E2%82%AC-1.zip"));
  auto downloader = this->downloader();
  // The name is percent-decoded first, giving a space, é and € as single characters; each then
  // becomes one underscore, so the two after app come from é and €.
  EXPECT_EQ(download(*downloader, artifact).path, inFolder("my_app__-1.zip"));
  // Replacement goes by UTF-16 unit: the space, the slash, ü and the backslash give one underscore
  // each, while the emoji is a surrogate pair and gives two. Dots stay, so the extension survives.
  EXPECT_EQ(POSUpdateArtifactDownloader::sanitizedFileName(QString::fromUtf8("a b/ü\\.😀.zip")),
            "a_b___.__.zip");
}

TEST_F(UpdateDownload, AFolderThatIsNotPrivateIsRefusedBeforeAnythingIsSent) {
  const POSUpdateArtifact artifact = serve(bytes_);
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QByteArray path = QFile::encodeName(folder());
  // Each makes the folder's place hold something the download must not write into; false
  // where this user cannot make it (only root can give a folder away).
  const struct {
    const char* name;
    pos::test::TestFunction<bool()> prepare;
  } cases[] = {
      {"a link to another folder",
       [&] { return ::symlink(QFile::encodeName(elsewhere.path()).constData(), path) == 0; }},
      {"a folder others may read",
       [&] { return ::mkdir(path, 0700) == 0 && ::chmod(path, 0755) == 0; }},
      {"a folder of another user",
       [&] {
         // The user check comes first, so without root nothing is created and the skipped case
         // leaves the path free. As root the folder goes to user id 1.
         return ::geteuid() == 0 && ::mkdir(path, 0700) == 0 &&
                ::chown(path, ::geteuid() + 1, ::getegid()) == 0;
       }},
      {"a file", [&] { return writeFile(folder(), "x"); }},
  };
  // Each round that runs ends by clearing the path: unlink() removes a link or a file, rmdir() an
  // empty folder, and the call that does not fit simply fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.prepare()) {
      std::cout << "skipped: " << c.name << "\n";
      continue;
    }
    auto downloader = this->downloader();
    try {
      download(*downloader, artifact);
      ADD_FAILURE() << "downloaded into it";
    } catch (const PosFileSystemError& error) {
      EXPECT_EQ(error.message(), "Update folder is not a private folder of this user");
    }
    // No case may send a request, so the list needs no clearing between rounds.
    EXPECT_TRUE(packageRequests().isEmpty());
    // Matters most for the link case: nothing may be written through it into the other folder.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    ::unlink(path);
    ::rmdir(path);
  }
}

TEST_F(UpdateDownload, APartialFileThatIsALinkIsRefused) {
  const POSUpdateArtifact artifact = serve(bytes_);
  makeFolder();
  // Lies outside the download folder, so a write through the link would change a file the download
  // has no business with.
  const QString target = served_.filePath("target");
  ASSERT_TRUE(writeFile(target, "keep me"));
  ASSERT_EQ(::symlink(QFile::encodeName(target), QFile::encodeName(inFolder(kPart))), 0);
  auto downloader = this->downloader();
  EXPECT_THROW(download(*downloader, artifact), PosFileSystemError);
  // Opening the partial for writing must not follow the link, not even to empty the target.
  EXPECT_EQ(readFile(target), "keep me");
  EXPECT_TRUE(packageRequests().isEmpty());
}

TEST_F(UpdateDownload, AServerThatDoesNotAnswerInTimeFailsToConnect) {
  PosStalledConnectListener stalled;
  ASSERT_TRUE(stalled.start());
  // Far below the kWait bound, and set before downloader() so that the new client takes it up.
  options_.connectTimeout = std::chrono::milliseconds(300);
  POSUpdateArtifact artifact = serve(bytes_);
  // Only the address is replaced, by the port of the stalled listener; size and checksum stay
  // valid, so the connection is the one thing that can fail.
  artifact.downloadUrl =
      QUrl(QStringLiteral("https://127.0.0.1:%1/pos/linux/app.zip").arg(stalled.port()));
  auto downloader = this->downloader();
  EXPECT_EQ(httpFailure(*downloader, artifact), Kind::connectTimeout);
  EXPECT_FALSE(exists(kPart));
}

}  // namespace
}  // namespace pos
