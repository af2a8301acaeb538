/*
 * Carries one failure as a kind plus an id, a text and a system error code, of which a kind fills
 * at most one. The constructor is private, so the static factories pair each kind with its
 * payload, and kind() must be read first to know which accessor means anything.
 */
#pragma once
// CoreError: the one error of the core library's tree, workspace and configuration operations.
#include <string>
#include <system_error>

#include "kessa/base/uuid.hpp"

namespace kessa::core {

class CoreError {
public:
    enum class Kind {
        WorkspaceNotFound,
        PanelNotFound,
        PaneNotFound,
        EmptyTree,
        SplitTargetNotFound,
        CannotCloseLastPane,
        ConfigParse,
        ConfigFile,
        InvalidKeybinding,
        Other,
    };

    static CoreError workspace_not_found(base::Uuid id) { return {Kind::WorkspaceNotFound, id}; }
    static CoreError panel_not_found(base::Uuid id) { return {Kind::PanelNotFound, id}; }
    static CoreError pane_not_found(base::Uuid id) { return {Kind::PaneNotFound, id}; }
    static CoreError empty_tree() { return {Kind::EmptyTree, {}}; }
    static CoreError split_target_not_found(base::Uuid pane) { return {Kind::SplitTargetNotFound, pane}; }
    static CoreError cannot_close_last_pane(base::Uuid pane) { return {Kind::CannotCloseLastPane, pane}; }
    static CoreError config_parse(std::string text) { return {Kind::ConfigParse, {}, std::move(text)}; }
    // The two empty braces stand for the id and the text, so that the code reaches the fourth
    // parameter.
    static CoreError config_file(std::error_code io) { return {Kind::ConfigFile, {}, {}, io}; }
    static CoreError invalid_keybinding(std::string text) { return {Kind::InvalidKeybinding, {}, std::move(text)}; }
    static CoreError other(std::string text) { return {Kind::Other, {}, std::move(text)}; }

    Kind kind() const { return kind_; }
    const base::Uuid& id() const { return id_; }       // the workspace, panel or pane meant
    const std::string& text() const { return text_; }  // ConfigParse, InvalidKeybinding, Other
    // For other kinds this is a default error_code, value 0, which tests false although the
    // operation failed.
    std::error_code io_error() const { return io_; }   // ConfigFile

    // "workspace not found: {id}", "cannot close last pane", "config file error: {os text}", ...
    std::string message() const;

private:
    // Must stay non-explicit, because the factories return braced lists, which an explicit
    // constructor would reject.
    CoreError(Kind kind, base::Uuid id, std::string text = {}, std::error_code io = {})
        : kind_(kind), id_(id), text_(std::move(text)), io_(io) {}

    Kind kind_;
    base::Uuid id_;
    std::string text_;
    std::error_code io_;
};

}  // namespace kessa::core
