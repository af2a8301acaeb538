#pragma once
// The configuration keys the application reads: one table, which the typed reads of CoreBridge
// and the settings panel both go through. Values are stored as text; a read that finds a key
// absent or unreadable takes the key's default and never writes it back.
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kessa/app/controller/config_key_table.hpp"

namespace kessa::app::controller {

std::span<const ConfigKey> configKeys();
// The row of `name`; none for a key the application does not read.
constexpr const ConfigKey* findConfigKey(std::string_view name) {
    for (const ConfigKey& key : detail::kConfigKeys)
        if (key.name == name) return &key;
    return nullptr;
}

// A key read as one of `Kinds`. Made from a quoted name, it is checked when the program is
// compiled: a misspelt key, or a key read as another kind than its row gives, does not compile.
template <ConfigKind... Kinds>
class TypedConfigKey {
public:
    consteval TypedConfigKey(const char* name) : row_(&rowOf(name)) {}
    // A name known only at run time; throws std::logic_error where the quoted form would not compile.
    static TypedConfigKey named(std::string_view name) { return TypedConfigKey(rowOf(name)); }
    // A key of another set of kinds, e.g. any key from a number key; checked as `named` is.
    template <ConfigKind... Others>
    constexpr TypedConfigKey(TypedConfigKey<Others...> other) : row_(&rowOf(other.name())) {}

    std::string_view name() const { return row_->name; }
    const ConfigKey& row() const { return *row_; }
    friend constexpr bool operator==(const TypedConfigKey& a, const TypedConfigKey& b) { return a.row_ == b.row_; }

private:
    explicit constexpr TypedConfigKey(const ConfigKey& row) : row_(&row) {}
    static constexpr const ConfigKey& rowOf(std::string_view name) {
        const ConfigKey* key = findConfigKey(name);
        if (key == nullptr || ((key->kind != Kinds) && ...))
            throw std::logic_error("configuration key read as what the table does not say: " + std::string(name));
        return *key;
    }

    const ConfigKey* row_;
};

using BoolConfigKey = TypedConfigKey<ConfigKind::boolean>;
using NumberConfigKey = TypedConfigKey<ConfigKind::number, ConfigKind::wholeNumber>;
using TextConfigKey = TypedConfigKey<ConfigKind::text>;
using AnyConfigKey = TypedConfigKey<ConfigKind::boolean, ConfigKind::number, ConfigKind::wholeNumber, ConfigKind::text>;

// The keys one announcement names, those whose value changed. A listener asks for the keys it
// reads by their typed names, so a misspelt one does not compile.
class Configuration;

class ChangedKeys {
public:
    ChangedKeys() = default;
    ChangedKeys(std::initializer_list<AnyConfigKey> keys) {
        for (AnyConfigKey key : keys) names_.emplace(key.name());
    }
    bool contains(AnyConfigKey key) const { return names_.contains(std::string(key.name())); }
    bool empty() const { return names_.empty(); }
    // Every name, the table's keys and others a restored session held.
    const std::set<std::string>& names() const { return names_; }

private:
    friend class Configuration;
    std::set<std::string> names_;
};

// The whole text as a finite decimal number, read the same in every locale: one leading "+" or
// "-", no blank, no unit, no hex; "inf", "nan" and a number too large for a double give none.
std::optional<double> parseConfigNumber(std::string_view text);

// `text` as the number `key` (a number or whole-number key) takes: a whole number for a
// whole-number key, inside the key's range; none otherwise, and the key's default applies.
std::optional<double> configNumberIn(const ConfigKey& key, std::string_view text);
// Why `text` is not the value `key` takes: "is not a number", "is not a whole number" or "is out
// of range (0 to 100000)"; none when it is taken as it stands.
std::optional<std::string> configNumberProblem(const ConfigKey& key, std::string_view text);

}  // namespace kessa::app::controller
