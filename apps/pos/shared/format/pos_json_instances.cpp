// Built alone, without the precompiled header that declares these copies extern.
#define POS_JSON_INSTANTIATE
#include "apps/pos/shared/format/pos_json_instances.h"
