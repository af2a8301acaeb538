#pragma once
// What an encoder and a decoder of the interface need to know of a record or an enum. Each side
// specialises these for its own types; the specialisations are generated from the interface table.
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace kessa::ffi {

// `members`: a tuple of pointers to the record's fields, in wire order.
template <class T>
struct RecordLayout {};

// `name` and `count` of the cases; a case's wire index is its enumerator's value, from 1.
template <class T>
struct EnumLayout {};

template <class T>
concept WireRecord = requires { RecordLayout<T>::members; };

template <class T>
concept WireEnum = std::is_enum_v<T> && requires {
    EnumLayout<T>::name;
    EnumLayout<T>::count;
};

}  // namespace kessa::ffi
