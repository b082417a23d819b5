// The service endpoints compiled into the terminal (CMake cache variables
// defaultPOSApiBaseUrl and officialPOSApiBaseUrl).
#pragma once

namespace pos {

// The endpoint used when no acceptable value is stored or entered.
extern const char defaultPOSApiBaseUrl[];
// The service's official API endpoint: an https origin without a path.
extern const char officialPOSApiBaseUrl[];

}  // namespace pos
