/*
 * Binds the shared unresolved-command reads to the collection journal, handing them a search over
 * it, a function that reads a command's scope, the current scope's reader and the message for a
 * missing source.
 */
#include "apps/pos/features/checkout/application/unresolved_collection_for_order_provider.h"

#include "apps/pos/features/checkout/data/collection_command_journal.h"

namespace pos {
namespace {

QString collectionScope(const CollectionCommand& command) { return command.scope; }

}  // namespace

UnresolvedCollectionForOrderProvider::UnresolvedCollectionForOrderProvider(
    std::shared_ptr<CollectionCommandJournal> journal,
    std::function<std::optional<QString>()> scopeKey, QObject* parent)
    : PosUnresolvedCommandReads(findIn(std::move(journal)), &collectionScope, std::move(scopeKey),
                                QStringLiteral("The unresolved collections lack a source"),
                                parent) {}

}  // namespace pos
