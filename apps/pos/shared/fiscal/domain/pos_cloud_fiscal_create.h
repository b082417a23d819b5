// The cloud fiscal create domain: the document the service offers to issue in the cloud, the
// session identity its commands are kept under, the checks of a command's key and source, the
// issue command itself and the service's answer to it.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace pos {

class POSCloudFiscalCreateChecksAccess;
class POSCloudFiscalCreateCommand;
class POSCloudFiscalCreateJournal;
class POSCloudFiscalCreateResult;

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
  friend class POSCloudFiscalCreateResult;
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

// The durable issue command of one cloud source: its session and its command document (version,
// locator, key, prepared target and issue body), kept as canonical JSON of at most 8192 bytes.
// Every reader decodes the kept text afresh.
class POSCloudFiscalCreateCommand {
 public:
  // Checks the locator, the key, the target's source, the customer fields (any of the six
  // customer names; none for a receipt) and the recipient of an invoice, each with a
  // PosFormatError of its own; a document over budget is the canonical writer's PosStateError.
  static POSCloudFiscalCreateCommand create(const POSCloudFiscalCreateScope& scope,
                                            const QString& locatorType, qint64 locatorId,
                                            const QString& key,
                                            const POSCloudFiscalCreateTarget& target,
                                            const nlohmann::ordered_json& customerFields);
  // The command again from its stored document: rebuilt through create with every check, and
  // accepted only when the rebuilt text is the stored one ("Original cloud fiscal body changed").
  static POSCloudFiscalCreateCommand restore(const POSCloudFiscalCreateScope& scope,
                                             const QString& document);

  const POSCloudFiscalCreateScope& scope() const { return scope_; }
  // The canonical text of the command document, as it is stored.
  const QString& encoded() const { return encoded_; }
  QString key() const;
  QString locatorType() const;
  qint64 locatorId() const;
  POSCloudFiscalCreateTarget target() const;
  // A copy of the stored body with "pos_command" set to the action, "issue" or "lookup"
  // (PosFormatError "Invalid original fiscal command action" for any other).
  nlohmann::ordered_json body(const QString& action) const;

 private:
  POSCloudFiscalCreateCommand(POSCloudFiscalCreateScope scope, QString encoded)
      : scope_(std::move(scope)), encoded_(std::move(encoded)) {}
  static POSCloudFiscalCreateCommand build(const POSCloudFiscalCreateScope& scope,
                                           const nlohmann::ordered_json& locatorType,
                                           const nlohmann::ordered_json& locatorId,
                                           const QString& key,
                                           const POSCloudFiscalCreateTarget& target,
                                           const nlohmann::ordered_json& customerFields);

  POSCloudFiscalCreateScope scope_;
  QString encoded_;
};

// The service's answer to a prepare, issue or lookup, accepted only after the strict checks
// against what was asked; kept as the canonical JSON of the whole answer (at most 262144 bytes).
class POSCloudFiscalCreateResult {
 public:
  // An answer to "issue" or "lookup" of this command (a "prepare" answer is refused here, as it
  // names no prepared source).
  static POSCloudFiscalCreateResult fromResponse(const nlohmann::ordered_json& answer,
                                                 const QString& action,
                                                 const POSCloudFiscalCreateCommand& command);
  // An answer to "prepare" of this source type (an "issue" or "lookup" answer is refused here,
  // as it has no command).
  static POSCloudFiscalCreateResult fromResponse(const nlohmann::ordered_json& answer,
                                                 const QString& action,
                                                 const QString& preparedSourceType);

  const QString& encoded() const { return encoded_; }
  QString status() const;
  // Null when absent or null, else the object ("Invalid cloud fiscal object" for anything else).
  nlohmann::ordered_json document() const;
  // None when absent or null, else the target decoded strictly.
  std::optional<POSCloudFiscalCreateTarget> target() const;

 private:
  explicit POSCloudFiscalCreateResult(QString encoded) : encoded_(std::move(encoded)) {}
  static POSCloudFiscalCreateResult decode(const nlohmann::ordered_json& answer,
                                           const QString& action,
                                           const POSCloudFiscalCreateCommand* command,
                                           const std::optional<QString>& preparedSourceType);

  QString encoded_;
};

}  // namespace pos
