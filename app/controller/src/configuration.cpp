/*
 * Holds configuration values as text over the defaults in the key table. Reads look up the stored
 * text and interpret it on each call. Writes go through store, which collects the keys that really
 * changed, and listeners are told once after the last write.
 */
#include "kessa/app/controller/configuration.hpp"

namespace kessa::app::controller {

const std::string* Configuration::stored(std::string_view key) const {
    auto entry = values_.find(std::string(key));
    return entry == values_.end() ? nullptr : &entry->second;
}

bool Configuration::boolValue(BoolConfigKey key) const {
    const std::string* value = stored(key.name());
    // Only the exact text "true" counts; "TRUE" or "1" reads as false.
    return (value ? std::string_view(*value) : key.row().defaultValue) == "true";
}

double Configuration::number(NumberConfigKey key) const {
    if (const std::string* value = stored(key.name()))
        if (auto read = configNumberIn(key.row(), *value)) return *read;
    // Also covers stored text that is unreadable or out of range. The default is dereferenced
    // unchecked, so each number key's default must satisfy its own kind and range.
    return *configNumberIn(key.row(), key.row().defaultValue);
}

std::string Configuration::text(TextConfigKey key) const {
    const std::string* value = stored(key.name());
    return value ? *value : std::string(key.row().defaultValue);
}

bool Configuration::isSet(AnyConfigKey key) const { return stored(key.name()) != nullptr; }

void Configuration::store(const std::string& key, std::string value, Keys& changed) {
    // Passes a copy, because value is still needed below when the key already exists.
    auto [entry, added] = values_.try_emplace(key, value);
    if (!added) {
        if (entry->second == value) return;
        entry->second = std::move(value);
    }
    changed.names_.insert(key);
}

bool Configuration::setValue(const std::string& key, const std::string& value) {
    Keys changed;
    store(key, value, changed);
    if (changed.empty()) return false;
    changed_.emit(changed);
    return true;
}

// Unknown keys are skipped, and keys the file doesn't mention keep their values.
void Configuration::applyFile(const std::vector<std::pair<std::string, std::string>>& settings) {
    // The last line of each key wins; a key compares with what it held before the file.
    std::map<std::string, std::string> last;
    for (const auto& [key, value] : settings)
        if (findConfigKey(key)) last.insert_or_assign(key, value);
    Keys changed;
    for (auto& [key, value] : last) store(key, std::move(value), changed);
    // Emitted even when nothing changed, unlike in setValue.
    changed_.emit(changed);
}

void Configuration::restore(std::map<std::string, std::string> saved) {
    Keys changed;
    for (auto& [key, value] : saved) store(key, std::move(value), changed);
    changed_.emit(changed);
}

}  // namespace kessa::app::controller
