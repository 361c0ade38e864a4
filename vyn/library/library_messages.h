#pragma once

// Folded into the one table of run-time messages; this forwarder keeps older
// includes building.
#include "vyn/interpreter/runtime_messages.h"
