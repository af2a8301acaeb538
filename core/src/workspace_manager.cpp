/*
 * Holds the open workspaces in one vector, with active_index_ marking the current one by position.
 * Adding appends and activates, selecting moves the index, and closing corrects it for the shifted
 * list. An index outside the list means that no workspace is active, which is how an empty list is
 * expressed. References and pointers handed out lead into the vector, so adding or closing a
 * workspace can invalidate them.
 */
#include <algorithm>

#include "kessa/core/workspace.hpp"

namespace kessa::core {
using base::Uuid;

std::vector<Workspace>::iterator WorkspaceManager::find(Uuid id) {
    return std::find_if(workspaces_.begin(), workspaces_.end(), [&](const Workspace& w) { return w.id == id; });
}

Workspace& WorkspaceManager::create(std::string title, std::string cwd) {
    return add(Workspace::create(std::move(title), std::move(cwd)));
}

Workspace& WorkspaceManager::add(Workspace workspace) {
    workspaces_.push_back(std::move(workspace));
    active_index_ = workspaces_.size() - 1;
    return workspaces_.back();
}

std::optional<Workspace> WorkspaceManager::close_by_id(Uuid id) {
    auto it = find(id);
    if (it == workspaces_.end()) return std::nullopt;
    const auto index = static_cast<std::size_t>(it - workspaces_.begin());
    // Asked before the erase, because afterwards the same index would be compared with a shorter
    // list.
    const bool had_active = active() != nullptr;
    // Moved out first, since erase overwrites or destroys this slot.
    Workspace closed = std::move(*it);
    workspaces_.erase(it);
    // The list shifted down under the active workspace: follow it, so that closing another
    // workspace never changes which one the user is in.
    if (had_active && index < active_index_)
        --active_index_;
    else if (!workspaces_.empty() && active_index_ >= workspaces_.size())
        active_index_ = workspaces_.size() - 1;
    return closed;
}

bool WorkspaceManager::select_by_id(Uuid id) {
    auto it = find(id);
    if (it == workspaces_.end()) return false;
    active_index_ = static_cast<std::size_t>(it - workspaces_.begin());
    return true;
}

Workspace* WorkspaceManager::get_mut(Uuid id) {
    auto it = find(id);
    return it == workspaces_.end() ? nullptr : &*it;
}

// Casting const away shares one lookup, which holds only while get_mut itself changes nothing.
const Workspace* WorkspaceManager::get(Uuid id) const { return const_cast<WorkspaceManager*>(this)->get_mut(id); }

Workspace* WorkspaceManager::active() {
    return active_index_ < workspaces_.size() ? &workspaces_[active_index_] : nullptr;
}

const Workspace* WorkspaceManager::active() const { return const_cast<WorkspaceManager*>(this)->active(); }

AppSnapshot WorkspaceManager::to_snapshot() const {
    std::vector<WorkspaceSnapshot> saved;
    saved.reserve(workspaces_.size());
    for (const auto& w : workspaces_) saved.push_back(w.to_snapshot());
    // The active workspace is saved by id rather than position, and as none when the index matches
    // no workspace.
    const Workspace* current = active();
    return AppSnapshot::make(std::move(saved), current ? std::optional<Uuid>(current->id) : std::nullopt);
}

}  // namespace kessa::core
