#include "platform/json/instances.h"

TOLM_JSON_INSTANCES()
