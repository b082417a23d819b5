// A temporary user folder for the real secure-store files.
#pragma once

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "apps/pos/shared/security/pos_file_secure_store.h"
#include "tests/apps/pos/shared/temporary_home_test.h"

namespace pos::test {

class SecureHomeTest : public TemporaryHomeTest {
 protected:
  // The terminal's folders, without asking a desktop keyring (tests must not touch one).
  std::shared_ptr<PosFileSecureStore> openStore() {
    auto options = PosFileSecureStore::defaultOptions();
    options.keyring = nullptr;
    return std::make_shared<PosFileSecureStore>(options);
  }

  // Whether any file under the temporary home holds the bytes.
  bool anyFileContains(const QByteArray& needle) const {
    QDirIterator it(home_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle)) return true;
    }
    return false;
  }
};

}  // namespace pos::test
