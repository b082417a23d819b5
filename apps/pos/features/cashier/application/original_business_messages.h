// The texts the local original-business screens show about their own records, in English,
// Spanish, Simplified and Traditional Chinese. Generic captions come from posT instead.
#pragma once

#include <QString>
#include <QStringList>

namespace pos {

// The text of `key` in the terminal language `langCode`: "zh-CN", "zh-TW" and "es" have their
// own texts, every other language shows English (a code the terminal does not know is read as
// Spanish, as everywhere else). Placeholders are returned as they are. An unknown key throws
// PosArgumentError "key": a misspelt key is a programming fault, never a blank label.
QString originalBusinessText(const QString& langCode, const QString& key);

// Every key, in table order.
const QStringList& originalBusinessTextKeys();

}  // namespace pos
