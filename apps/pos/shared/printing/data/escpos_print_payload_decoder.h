// Turns the payload of one queued print task into a printer document. Never throws: a
// payload that is not JSON, or values of unexpected types, read as absent. Internal order
// ids and print-reason codes stay off the paper.
#pragma once

#include "apps/pos/shared/local_queue/domain/pos_local_queue_task.h"
#include "apps/pos/shared/printing/domain/escpos_printer_document.h"

namespace pos {

class ESCPOSPrintPayloadDecoder {
 public:
  ESCPOSPrintPayloadDecoder() = delete;
  static ESCPOSPrinterDocument documentFromTask(const POSLocalQueueTask& task);
};

}  // namespace pos
