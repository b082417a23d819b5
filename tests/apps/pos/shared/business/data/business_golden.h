// The checked-in commands the synchronisation tests hold their rendered texts to, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>

namespace pos::test {

// The text of a checked-in file, without the line end the file closes with.
inline QString businessGolden(const char* name) {
  QFile file(QStringLiteral(POS_BUSINESS_GOLDEN_DIR "/") + QString::fromLatin1(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  QByteArray bytes = file.readAll();
  if (bytes.endsWith('\n')) bytes.chop(1);
  return QString::fromUtf8(bytes);
}

// The rendered text against its checked-in file; with `printVariable` set in the environment it
// is printed first, for a deliberate change of the file.
inline void expectBusinessGolden(const QString& rendered, const char* name,
                                 const char* printVariable) {
  if (qEnvironmentVariableIsSet(printVariable)) {
    std::printf("%s %s\n", name, rendered.toStdString().c_str());
  }
  EXPECT_EQ(rendered, businessGolden(name)) << name;
}

}  // namespace pos::test
