// A closed day handed over in the running fiscal test terminal: this build's sender delivers
// none of the queued original actions, so the terminal is stopped cleanly, the service's answers
// are written into its file and told to the double, and the terminal is started again on it to
// ask for the hand-over in the workspace.
#pragma once

#include <QRegularExpression>

#include "tests/apps/pos/road_e2e/fiscal_terminal_steps.h"
#include "tests/support/original_business/terminal_receipt_writer.h"

namespace pos::road {

class TerminalHandoverSteps : public FiscalTerminalSteps {
 protected:
  // The terminal, its workspace closed, stopped cleanly; the service's answers to the cashier's
  // queued actions written into its file and the double told the orders and refund receipts
  // they name; the terminal started again on the file, its session back. "<sequence> <type>
  // <status>" of each row answered.
  QStringList receiptsWrittenAndStartedAgain(TerminalScreen& screen) {
    QStringList written;
    [&] {
      // A window behind a modal workspace ignores the request to close.
      ASSERT_NO_FATAL_FAILURE(closeLocalWorkspace(screen));
      ASSERT_TRUE(screen.close()) << screen.errors().toStdString();
      const TerminalReceipts receipts = writeTerminalReceipts(
          databasePath(), keptDoublesPath(), QString::fromLatin1(PosServiceDouble::kStaffNo),
          PosServiceDouble::kRestaurantId, pairedTerminalId());
      ASSERT_EQ(receipts.failure.toStdString(), "");
      ASSERT_TRUE(service_.setFiscalHandoverOrders(receipts.handoverOrders));
      for (const auto& [refund, reference] : receipts.refundReceiptReferences)
        service_.setRefundReceiptReference(refund, reference);
      written = receipts.written;
      ASSERT_EQ(screen.start(), QString());
      AWAIT(screen, "shift-badge");
    }();
    return written;
  }

  // The hand-over asked for in the workspace and confirmed.
  void askAndConfirmTheHandover(TerminalScreen& screen) {
    ASSERT_NO_FATAL_FAILURE(tapWithin(screen, {"original-cloud-handover"}, kWorkspaceCard,
                                      ControlQuery{"original-cloud-handover-confirm"}));
    CLICK(screen, "original-cloud-handover-confirm", "original-cloud-handover");
  }

  // The closure and hand-over requests the double was sent, in order, the ids in their paths
  // starred: "<stage>", as "seal" or "handover/*/ack".
  QStringList handoverStagesSent() const {
    static const QRegularExpression kStage(
        QStringLiteral("^/v2/pos/offline-fiscal-authorizations/[^/]+/(.+)$"));
    static const QRegularExpression kId(QStringLiteral("^handover/[^/]+/"));
    QStringList stages;
    for (const PosDoubleRequest& request : service_.requests()) {
      const QRegularExpressionMatch match = kStage.match(request.path);
      if (request.method == "POST" && match.hasMatch())
        stages << match.captured(1).replace(kId, QStringLiteral("handover/*/"));
    }
    return stages;
  }
};

}  // namespace pos::road
