#pragma once
// What the encoder and decoder need to know of a record or an enum; the generated
// core_layouts.hpp specialises these for the facade's types.
#include <cstdint>
#include <string_view>

namespace kessa::bridge::ffi {

// `members`: a tuple of pointers to the record's fields in wire order.
template <class T>
struct RecordLayout {};

// `name` and `count` of the cases; the wire index of a case is its enumerator's value.
template <class T>
struct EnumLayout {};

template <class T>
concept WireRecord = requires { RecordLayout<T>::members; };

template <class T>
concept WireEnum = requires {
    EnumLayout<T>::name;
    EnumLayout<T>::count;
};

}  // namespace kessa::bridge::ffi
