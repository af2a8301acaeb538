#pragma once
// Configuration: the settings map, key -> value as text, with the typed reads through the table of
// keys (config_keys.hpp). Owned by CoreBridge and changed on its thread only.
// Invariants: a value equal to the stored one changes nothing and announces nothing; a read
// never writes a default back; every announcement names the keys whose value changed, so that a
// listener reconfigures only what those keys concern.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

class Configuration {
public:
    using Keys = ChangedKeys;  // config_keys.hpp

    const std::map<std::string, std::string>& values() const { return values_; }
    // A stored value its kind cannot read gives the key's default.
    bool boolValue(BoolConfigKey key) const;
    double number(NumberConfigKey key) const;  // numbers and whole numbers
    std::string text(TextConfigKey key) const;
    bool isSet(AnyConfigKey key) const;  // holds a value of its own, also an empty one
    // Signalled with the keys whose value changed.
    ConnectOnly<void(const Keys&)> signalChanged() const { return ConnectOnly<void(const Keys&)>(changed_); }

    // Stores and announces; a value equal to the stored one changes nothing. Gives whether it changed.
    bool setValue(const std::string& key, const std::string& value);
    // The settings of the user's file, in file order: each key of the key table is stored (a later
    // line wins), any other ignored; then one announcement, made also when nothing changed (the
    // file was read again).
    void applyFile(const std::vector<std::pair<std::string, std::string>>& settings);
    // The saved map of a session, laid over the stored one as it is (any key); one announcement.
    void restore(std::map<std::string, std::string> saved);

private:
    const std::string* stored(std::string_view key) const;  // none when absent
    // Stores `value`; adds `key` to `changed` when the stored value differs.
    void store(const std::string& key, std::string value, Keys& changed);

    std::map<std::string, std::string> values_;
    mutable sigc::signal<void(const Keys&)> changed_;
};

}  // namespace kessa::app::controller
