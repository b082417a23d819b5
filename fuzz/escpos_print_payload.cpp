// The payload of a queued print task, as the print queue hands it to the ESC/POS decoder, which
// never throws: the task's stored text is any bytes a row may hold.
#include "apps/pos/shared/printing/data/escpos_print_payload_decoder.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > pos::fuzz::kMaxBodyBytes) return 0;
  pos::POSLocalQueueTask task;
  task.id = 1;
  task.type = pos::POSLocalQueueType::printJob;
  task.entityType = QStringLiteral("print_job");
  task.entityId = QStringLiteral("1");
  task.payloadJson =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  (void)pos::ESCPOSPrintPayloadDecoder::documentFromTask(task);
  return 0;
}
