// The stored final receipt of a captured invoice correction (a replacement, a cancellation): the
// stored capture must still be the caller's, the journal row is read as its kind reads it, and a
// receipt kept on it is proven against its facts before it is returned.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_database.h"
#include "apps/pos/shared/local_queue/data/pos_local_database/pos_local_tables.h"

namespace pos {

template <class Command, class Receipt>
struct OriginalCorrectionReceiptRead {
  Command command;
  const char* captureDiffers;  // the StateError when the stored capture is not `command`'s
  std::function<QCoro::Task<std::optional<Command>>(PosTransaction&)> capture;
  std::function<QCoro::Task<POSBusinessOperation>(PosTransaction&)> row;
  std::function<QCoro::Task<void>(PosTransaction&, POSBusinessOperation, Receipt)> prove;
};

// None while the row keeps no final receipt.
template <class Command, class Receipt>
QCoro::Task<std::optional<Receipt>> readOriginalCorrectionReceipt(
    POSLocalDatabase& database, PosTransaction* transaction,
    OriginalCorrectionReceiptRead<Command, Receipt> read) {
  std::function<QCoro::Task<std::optional<Receipt>>(PosTransaction&)> body =
      [read](PosTransaction& joined) -> QCoro::Task<std::optional<Receipt>> {
    auto capturing = read.capture(joined);
    const std::optional<Command> stored = co_await capturing;
    if (!stored || stored->captureJson() != read.command.captureJson()) {
      throw PosStateError(QString::fromLatin1(read.captureDiffers));
    }
    auto reading = read.row(joined);
    const POSBusinessOperation row = co_await reading;
    if (!row.finalReceiptJson) co_return std::nullopt;
    const Receipt receipt = Receipt::fromStored(*row.finalReceiptJson);
    auto proving = read.prove(joined, row, receipt);
    co_await proving;
    std::optional<Receipt> kept = receipt;
    co_return kept;
  };
  return database.transaction(transaction, std::move(body));
}

}  // namespace pos
