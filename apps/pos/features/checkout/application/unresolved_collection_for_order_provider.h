// The unresolved collection command of each order in the current command scope, as the order
// detail's recovery notice shows it: the shared unresolved-command reads over the collection
// journal, read again when the command scope changes (`contextChanged`).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "apps/pos/features/checkout/domain/collection_command.h"
#include "apps/pos/shared/recovery/pos_unresolved_command_reads.h"

namespace pos {

class CollectionCommandJournal;

using UnresolvedCollectionRead = PosUnresolvedRead<CollectionCommand>;

class UnresolvedCollectionForOrderProvider : public PosUnresolvedCommandReads<CollectionCommand> {
 public:
  // `scopeKey`: the current command scope's key; none without a command scope context.
  UnresolvedCollectionForOrderProvider(std::shared_ptr<CollectionCommandJournal> journal,
                                       std::function<std::optional<QString>()> scopeKey,
                                       QObject* parent = nullptr);
};

}  // namespace pos
