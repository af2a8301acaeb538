#pragma once
// The configuration keys the application reads: one table, which the typed reads of CoreBridge
// and the settings panel both go through. Values are stored as text; a read that finds a key
// absent or unreadable takes the key's default and never writes it back.
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace kessa::app::controller {

enum class ConfigKind {
    boolean,      // true only for exactly "true"
    number,       // the whole text as a decimal floating-point number, finite
    wholeNumber,  // the whole text as a decimal integer
    text,         // any text, taken as it is
};

struct ConfigKey {
    std::string_view name;
    ConfigKind kind;
    std::string_view defaultValue;  // as it would be stored
    // Numbers: the values taken; any other reads as the default.
    double minimum = -std::numeric_limits<double>::infinity();
    double maximum = std::numeric_limits<double>::infinity();
    std::string_view help;
};

std::span<const ConfigKey> configKeys();
// The row of `name`; none for a key the application does not read.
const ConfigKey* findConfigKey(std::string_view name);
// The whole text as a finite decimal number, read the same in every locale: one leading "+" or
// "-", no blank, no unit, no hex; "inf", "nan" and a number too large for a double give none.
std::optional<double> parseConfigNumber(std::string_view text);

}  // namespace kessa::app::controller
