#pragma once
// What the generated exports are written with.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "abi.hpp"
#include "buffer.hpp"
#include "decode.hpp"
#include "encode.hpp"
#include "facade_handle.hpp"
#include "forwarder.hpp"
#include "guarded_call.hpp"
#include "published.hpp"
