// The cloud fiscal create domain: the document the service offers to issue in the cloud, the
// session identity its commands are kept under, and the checks of a command's key and source.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>
#include <utility>

namespace pos {

class POSCloudFiscalCreateChecksAccess;
class POSCloudFiscalCreateCommand;
class POSCloudFiscalCreateJournal;

// The service's description of the document to be issued: an order or a settlement bill in EUR,
// Spain, the test environment. Kept as its canonical JSON; every getter decodes it afresh.
class POSCloudFiscalCreateTarget {
 public:
  // Exactly the eight keys ("Invalid cloud fiscal fields"), then the source ("Invalid
  // authenticated fiscal source locator"), then the values: PosFormatError "Unsupported cloud
  // fiscal TEST target".
  static POSCloudFiscalCreateTarget fromJson(const nlohmann::ordered_json& object);

  nlohmann::ordered_json toJson() const;
  QString sourceType() const;
  qint64 sourceId() const;
  qint64 totalMinor() const;
  qint64 taxMinor() const;
  QString targetSHA256() const;
  const QString& encoded() const { return encoded_; }

 private:
  explicit POSCloudFiscalCreateTarget(QString encoded) : encoded_(std::move(encoded)) {}
  QString encoded_;
};

// The terminal session a cloud fiscal create command is kept under.
class POSCloudFiscalCreateScope {
 public:
  POSCloudFiscalCreateScope(QString serverOrigin, qint64 restaurantId, qint64 terminalId,
                            QString staffNo)
      : serverOrigin_(std::move(serverOrigin)),
        restaurantId_(restaurantId),
        terminalId_(terminalId),
        staffNo_(std::move(staffNo)) {}

  const QString& serverOrigin() const { return serverOrigin_; }
  qint64 restaurantId() const { return restaurantId_; }
  qint64 terminalId() const { return terminalId_; }
  const QString& staffNo() const { return staffNo_; }

  // server_origin, restaurant_id, terminal_id, staff_no, in this order.
  nlohmann::ordered_json toJson() const;
  // The fingerprint of toJson: the journal finds the session's commands by it.
  QString key() const;

 private:
  QString serverOrigin_;
  qint64 restaurantId_;
  qint64 terminalId_;
  QString staffNo_;
};

// The checks the target, the command and its journal share; nothing else reaches them.
class POSCloudFiscalCreateChecks {
 private:
  friend class POSCloudFiscalCreateTarget;
  friend class POSCloudFiscalCreateCommand;
  friend class POSCloudFiscalCreateJournal;
  friend class POSCloudFiscalCreateChecksAccess;

  // 1 to 128 UTF-16 units, no surrounding white space, nothing from U+0000 to U+0020 and no
  // U+007F: PosFormatError "Invalid original fiscal command key".
  static void key(const QString& key);
  // "order" or "settlement_bill" and an integer id from 1 to 2^53 - 1: PosFormatError "Invalid
  // authenticated fiscal source locator".
  static void source(const nlohmann::ordered_json& sourceType,
                     const nlohmann::ordered_json& sourceId);
  // A text of 64 lower-case hexadecimal digits.
  static bool sha(const nlohmann::ordered_json& value);
  // Exactly the keys of the set: PosFormatError "Invalid cloud fiscal fields".
  static void exact(const nlohmann::ordered_json& object, std::span<const std::string_view> keys);
};

}  // namespace pos
