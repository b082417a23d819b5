/*
 * Turns a caught failure into the text kept for a queue row and into a verdict on whether the
 * service's refusal is final, in both cases by rethrowing the stored exception and matching its
 * type.
 */
#include "apps/pos/shared/local_queue/application/pos_queue_error_text.h"

#include "apps/pos/shared/data/api/pos_api_exception.h"
#include "apps/pos/shared/format/pos_errors.h"
#include "apps/pos/shared/local_queue/application/pos_print_adapter.h"

namespace pos {

QString posQueueErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException&) {
    // The specific types stand ahead of the general handlers, so only the type's name is written
    // here.
    return QStringLiteral("PosApiException");
  } catch (const POSPrintPreflightException&) {
    return QStringLiteral("POSPrintPreflightException");
  } catch (const PosError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

// Only an API exception can be definite; its status and code are judged against the shared table.
bool posQueueRefusalIsDefinite(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const PosApiException& e) {
    return posRefusedForGood(e.statusCode(), e.code(), kPosQueueRefusals);
  } catch (...) {
    return false;
  }
}

}  // namespace pos
