/*
 * Keeps interface settings as key-file text in data_, read from one file at construction and
 * written back by save(). Each getter parses that text afresh, and each setter parses it, changes
 * one key and stores the new text, so the other keys survive. Changes stay in memory until save()
 * is called.
 */
#include "kessa/app/shell/ui_defaults.hpp"

#include <glibmm/keyfile.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/file.hpp"

namespace kessa::app::shell {
namespace {

constexpr const char* kGroup = "kessa";

Glib::RefPtr<Glib::KeyFile> parse(const std::string& data) {
    auto keys = Glib::KeyFile::create();
    if (!data.empty()) keys->load_from_data(data);
    return keys;
}

}  // namespace

std::filesystem::path UiDefaults::defaultFile() { return controller::appFile("defaults.ini"); }

UiDefaults::UiDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code missing;
    // A file that does not exist yet leaves data_ empty without a warning, and the error_code form
    // keeps a failed check from throwing.
    if (!std::filesystem::exists(file_, missing)) return;
    auto text = base::read_file(file_);
    if (!text) {
        controller::logWarning("ignoring unreadable " + file_.string() + ": " + text.error().message());
        return;
    }
    try {
        // Parsed only to see whether it throws: data_ is set afterwards, so malformed text from
        // the file does not get in.
        parse(*text);
        data_ = *text;
    } catch (const Glib::Error& e) {
        controller::logWarning("ignoring unreadable " + file_.string() + ": " + e.what());
    }
}

// A missing group, a missing key and a value that is no integer all throw Glib::Error, so each of
// them reads as no value.
std::optional<int> UiDefaults::integer(const std::string& key) const {
    try {
        return parse(data_)->get_integer(kGroup, key);
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
}

std::optional<bool> UiDefaults::boolean(const std::string& key) const {
    try {
        return parse(data_)->get_boolean(kGroup, key);
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
}

void UiDefaults::setBoolean(const std::string& key, bool value) {
    auto keys = parse(data_);
    keys->set_boolean(kGroup, key, value);
    data_ = keys->to_data();
}

std::optional<std::string> UiDefaults::text(const std::string& key) const {
    try {
        return parse(data_)->get_string(kGroup, key).raw();
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
}

void UiDefaults::setInteger(const std::string& key, int value) {
    auto keys = parse(data_);
    keys->set_integer(kGroup, key, value);
    data_ = keys->to_data();
}

bool UiDefaults::save() const {
    // Mode 0600 lets only the owner read and write the file.
    return base::write_file_atomic(file_, data_, 0600).ok();
}

}  // namespace kessa::app::shell
