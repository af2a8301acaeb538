#pragma once
// The C interface as the library implements it: the generated header and the mark of an export.
// Everything else in the library is hidden; the version script lets exactly the exports out.
#include "kessa_bridge.h"

#define KESSA_FFI_EXPORT extern "C" __attribute__((visibility("default")))
