// A rendering of an ESC/POS byte stream for people: the printed text lines, cuts, QR
// payloads and raster sizes. It never fails; bytes it cannot read show as \xNN.
#pragma once

#include <QByteArray>
#include <QString>

namespace pos::tools {

QString escposReadableText(const QByteArray& bytes);

}  // namespace pos::tools
