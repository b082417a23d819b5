// Sealed payment requests over the real journal, secure store and recovery cipher: what is
// sealed opens only for the same command, keys live exactly as long as they are needed, and
// no request body lies in the clear on disk.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <nlohmann/json.hpp>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/format/pos_json.h"
#include "tests/apps/pos/features/checkout/checkout_test_support.h"
#include "tests/apps/pos/features/checkout/data/checkout_store_support.h"
#include "tests/apps/pos/shared/await_task.h"

namespace pos {
namespace {

using test::awaitTask;
using test::billCommand;
using test::errorMessageOf;
using test::testScope;

// The identifier stays fixed, so two bodies differ in the name alone; the disk test below searches
// for this same value, and the two must change together.
CheckoutFiscalRecipient recipientNamed(const QString& name) {
  CheckoutFiscalRecipient r;
  r.name = name;
  r.identifierType = "nif";
  r.identifier = "B12345678";
  return r;
}

class CollectionRequestStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Called without arguments, it builds the same body under the same key each time, which the
  // repeated prepare relies on. Another name changes the body and leaves the key as it was.
  CollectionRequest request(const CollectionCommand& command = billCommand(),
                            const QString& name = QStringLiteral("Ana")) {
    return CollectionRequest::original(command, recipientNamed(name), 7);
  }

  QTemporaryDir dir_;
  // Declared after dir_ because members are built in order and destroyed in reverse: the home
  // needs the path, and must be gone before the directory is removed.
  test::CheckoutHome home_{dir_.path()};
};

TEST_F(CollectionRequestStoreTest, SealsOpensAndForgets) {
  const CollectionRequest original = request();
  const CollectionCommand stored = awaitTask(home_.store->prepare(original));
  EXPECT_EQ(stored.key, original.command().key);
  ASSERT_FALSE(stored.sealedRequest.isEmpty());
  EXPECT_EQ(home_.vault->held().size(), 1);

  // Reading the command back from the journal instead of reusing stored shows that the envelope
  // was written with its row and that the journalled copy is enough to open it.
  const auto found = awaitTask(home_.journal->findUnresolved(42, testScope(), {70}));
  ASSERT_TRUE(found);
  const CollectionRequest opened = awaitTask(home_.store->open(*found));
  EXPECT_EQ(opened.text(), original.text());
  EXPECT_EQ(opened.terminalId(), 7);

  awaitTask(home_.store->acknowledge(stored));
  EXPECT_TRUE(home_.vault->held().isEmpty());
  EXPECT_FALSE(awaitTask(home_.journal->findUnresolved(42, testScope(), {70})));
  // The command still holds its envelope, but its key is gone.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(home_.store->open(stored)); }),
            "Original recovery key unavailable");
}

TEST_F(CollectionRequestStoreTest, TwoPreparesLeaveOneKey) {
  const CollectionCommand first = awaitTask(home_.store->prepare(request()));
  const CollectionCommand again = awaitTask(home_.store->prepare(request()));
  // The second prepare must hand back the first envelope, since the one key left in the vault has
  // to open it.
  EXPECT_EQ(again.sealedRequest, first.sealedRequest);
  EXPECT_EQ(home_.vault->held().size(), 1);
  // Another body under the key is refused, and its key forgotten too.
  EXPECT_EQ(errorMessageOf([&] { awaitTask(home_.store->prepare(request(billCommand(), "Bea"))); }),
            "Collection command key body conflict");
  EXPECT_EQ(home_.vault->held().size(), 1);
}

TEST_F(CollectionRequestStoreTest, AFailedPrepareLeavesNoKeyAndNoRow) {
  const CollectionCommand first = awaitTask(home_.store->prepare(request()));
  awaitTask(home_.store->acknowledge(first));
  EXPECT_EQ(errorMessageOf([&] { awaitTask(home_.store->prepare(request())); }),
            "Collection command already resolved");
  EXPECT_TRUE(home_.vault->held().isEmpty());
  CollectionCommand invalid = billCommand("pos-payment-create-i");
  invalid.currency = "EURO";
  EXPECT_EQ(
      errorMessageOf([&] {
        awaitTask(home_.store->prepare(CollectionRequest::original(invalid, std::nullopt, 7)));
      }),
      "Invalid local collection command");
  EXPECT_TRUE(home_.vault->held().isEmpty());
}

TEST_F(CollectionRequestStoreTest, WhatDoesNotOpen) {
  const CollectionCommand stored = awaitTask(home_.store->prepare(request()));
  const auto opening = [&](const CollectionCommand& command) {
    return errorMessageOf([&] { awaitTask(home_.store->open(command)); });
  };
  // The command changes here, not its envelope, so the failure shows that the sealed text is bound
  // to the amounts.
  CollectionCommand changed = stored;
  changed.amountMinor = 1249;
  changed.receivedAmountMinor = 1249;
  EXPECT_EQ(opening(changed), "Message authentication failed");

  nlohmann::ordered_json envelope =
      nlohmann::ordered_json::parse(stored.sealedRequest.toStdString());
  std::string ciphertext = envelope["ciphertext"].get<std::string>();
  // Either branch changes the character: A becomes B, anything else becomes A. Writing a fixed A
  // would leave a ciphertext that starts with A intact.
  ciphertext[0] = ciphertext[0] == 'A' ? 'B' : 'A';
  envelope["ciphertext"] = ciphertext;
  EXPECT_EQ(opening(stored.withSealedRequest(QString::fromStdString(posCompactJson(envelope)))),
            "Original request integrity mismatch");
  // The ciphertext is still altered, yet the message is about the envelope: its set of members is
  // checked before its integrity.
  envelope["extra"] = 1;
  EXPECT_EQ(opening(stored.withSealedRequest(QString::fromStdString(posCompactJson(envelope)))),
            "Unsupported original request envelope");
  EXPECT_EQ(opening(stored.withSealedRequest(QString(13001, QLatin1Char('{')))),
            "Original request unavailable");
  EXPECT_EQ(opening(stored.withSealedRequest(QString())), "Original request unavailable");
  // An empty message means nothing was thrown: the failed attempts above did not cost the command
  // its key.
  EXPECT_EQ(opening(stored), "");
}

TEST_F(CollectionRequestStoreTest, NoRequestBodyInTheClearOnDisk) {
  // Long and unusual, so a match in the raw bytes cannot be chance, as it could with a name like
  // Ana.
  const QString name = QStringLiteral("Recipient-Zephyrine-Quill");
  awaitTask(home_.store->prepare(request(billCommand(), name)));
  home_.database->close();
  int files = 0;
  QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    // An unreadable file would yield no bytes and pass both searches, so it has to stop the test.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(name.toUtf8())) << file.fileName().toStdString();
    EXPECT_FALSE(bytes.contains("B12345678")) << file.fileName().toStdString();
    ++files;
  }
  // Without a floor on the count, an empty directory would pass with nothing searched.
  EXPECT_GE(files, 2);
}

}  // namespace
}  // namespace pos
