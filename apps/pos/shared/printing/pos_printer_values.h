// The lenient readers of printer settings and of the service's printer answers: a member
// read as text or integer with a fallback, as stored settings and answers of older service
// versions carry numbers and texts interchangeably.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace pos {

class POSPreferencesStore;

// An absent or null member gives the fallback; a text is trimmed, any other value is written
// as compact JSON (a number in decimal, a boolean as true or false) and trimmed; an empty
// result gives the fallback.
QString posPrinterText(const nlohmann::ordered_json& object, const char* key,
                       const QString& fallback = {});

// An integer as it is, another number truncated, a text parsed after trimming; anything else,
// or a text that does not parse, gives the fallback.
qint64 posPrinterInt(const nlohmann::ordered_json& object, const char* key, qint64 fallback);

// Whether a TCP port can be connected to.
inline bool posPrinterPortIsValid(qint64 port) { return port >= 1 && port <= 65535; }

// The SHA-256 digest of the UTF-8 bytes of a text.
QByteArray posPrinterSha256(const QString& text);

// Writes one value; false when the store refused it (raised a PosError).
QCoro::Task<bool> posPrinterWriteText(std::shared_ptr<POSPreferencesStore> store, QString key,
                                      QString value);
QCoro::Task<bool> posPrinterWriteInt(std::shared_ptr<POSPreferencesStore> store, QString key,
                                     qint64 value);
QCoro::Task<bool> posPrinterWriteBool(std::shared_ptr<POSPreferencesStore> store, QString key,
                                      bool value);

// Whether the store holds exactly `expected` under `key`; an unreadable store does not.
QCoro::Task<bool> posPrinterReadsBack(std::shared_ptr<POSPreferencesStore> store, QString key,
                                      QString expected);

}  // namespace pos
