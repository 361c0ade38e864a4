#pragma once

// Moved to the bottom layer; this forwarder keeps older includes building.
#include "vyn/platform/types.h"
