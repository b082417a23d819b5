// Seals payment requests into the collection journal, reopens them and forgets their keys.
// A request key lives in the recovery key vault from the seal until the command is
// acknowledged, or until another sealed request is found standing in the journal.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/collection_request.h"

namespace pos {

class CollectionCommandJournal;
class RecoveryCipher;
struct CollectionRefusalRecord;

// The sealed envelope of a request as the journal row keeps it.
struct CollectionRequestEnvelope {
  QString digest;  // SHA-256 hex of the ciphertext text
  QString keyReference;
  QString nonce;
  QString ciphertext;

  // {"version":1,"digest","key","nonce","ciphertext"} in compact JSON.
  QString toText() const;
  // PosFormatError "Original request unavailable" (empty or over 13000 characters) or
  // "Unsupported original request envelope".
  static CollectionRequestEnvelope fromText(const QString& text);
};

class CollectionRequestStore {
 public:
  CollectionRequestStore(std::shared_ptr<CollectionCommandJournal> journal,
                         std::shared_ptr<RecoveryCipher> cipher);

  // Seals the request text (bound to the command's binding text) and journals the command;
  // gives the command that stands in the journal. A key that ends up unused is forgotten.
  QCoro::Task<CollectionCommand> prepare(CollectionRequest request);
  // Verifies and opens a journalled command's request.
  QCoro::Task<CollectionRequest> open(CollectionCommand command);
  // Resolves the command, then forgets its key; a failed forget is ignored.
  QCoro::Task<> acknowledge(CollectionCommand command);
  // Resolves the command as refused by the service, keeping the refusal, then forgets its key.
  QCoro::Task<> refuse(CollectionCommand command, CollectionRefusalRecord record);

 private:
  std::shared_ptr<CollectionCommandJournal> journal_;
  std::shared_ptr<RecoveryCipher> cipher_;
};

}  // namespace pos
