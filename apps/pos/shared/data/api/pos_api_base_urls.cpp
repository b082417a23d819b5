/*
 * Turns two build-time macros into linkable endpoint constants; compilation stops with an error if
 * either macro is undefined.
 */
#include "apps/pos/shared/data/api/pos_api_base_urls.h"

#ifndef QUORVANE_DEFAULT_POS_API_BASE_URL
#error "QUORVANE_DEFAULT_POS_API_BASE_URL comes from the build"
#endif
#ifndef QUORVANE_OFFICIAL_POS_API_BASE_URL
#error "QUORVANE_OFFICIAL_POS_API_BASE_URL comes from the build"
#endif

namespace pos {

const char defaultPOSApiBaseUrl[] = QUORVANE_DEFAULT_POS_API_BASE_URL;
const char officialPOSApiBaseUrl[] = QUORVANE_OFFICIAL_POS_API_BASE_URL;

}  // namespace pos
