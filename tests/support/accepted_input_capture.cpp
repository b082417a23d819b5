// With QUORVANE_FUZZ_CAPTURE=<folder>, every input a decoder of outside input accepts while a
// test program runs is kept as <folder>/<decoder>/<sha256 of the file>: what it was checked
// against on the first line where it names anything, then the input as it read it. Loaded with
// the areas, so it watches before any test starts; fuzz/make_seeds.py --captured <folder>
// turns the files into the fuzz targets' seeds.
#include <QCryptographicHash>
#include <QDir>
#include <QSaveFile>

#include "apps/pos/shared/format/pos_accepted_input.h"

namespace pos::test {
namespace {

// Larger inputs are no seeds (the fuzz runs try at most 64 KiB).
constexpr qsizetype kLargestKeptInput = 1024 * 1024;

QString& captureFolder() {
  static QString folder;
  return folder;
}

void keepAcceptedInput(std::string_view decoder, const QByteArray& context,
                       const QByteArray& input) {
  const QByteArray kept = context.isEmpty() ? input : context + '\n' + input;
  if (kept.size() > kLargestKeptInput) return;
  const QString folder = captureFolder() + QLatin1Char('/') +
                         QString::fromUtf8(decoder.data(), static_cast<qsizetype>(decoder.size()));
  if (!QDir().mkpath(folder)) return;
  const QString name =
      QString::fromLatin1(QCryptographicHash::hash(kept, QCryptographicHash::Sha256).toHex());
  const QString path = folder + QLatin1Char('/') + name;
  if (QFile::exists(path)) return;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(kept);
  file.commit();
}

[[maybe_unused]] const bool captureInstalled = [] {
  captureFolder() = qEnvironmentVariable("QUORVANE_FUZZ_CAPTURE");
  if (!captureFolder().isEmpty()) setPosAcceptedInputWatcher(&keepAcceptedInput);
  return true;
}();

}  // namespace
}  // namespace pos::test
