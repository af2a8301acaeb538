/*
 * Turns each notification into one line of text, the method's name followed by its arguments, and
 * hands it to note(), which either throws or appends it to events. A test sets throwOn before the
 * call that should fail and compares events afterwards. Nothing locks events, so it must not be
 * read while another thread may be reporting.
 */
#pragma once
// A UiCallback that records what it is told, counts its own destruction and can be told to throw.
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "kessa/app/ffi/ui_callback.hpp"

class RecordingCallback : public kessa::app::ffi::UiCallback {
public:
    // The counter is not owned and must outlive this object; null means the destruction is not
    // counted.
    explicit RecordingCallback(std::atomic<int>* destroyed = nullptr) : destroyed_(destroyed) {}
    ~RecordingCallback() override {
        if (destroyed_ != nullptr) ++*destroyed_;
    }

    void workspaceChanged(const std::string& activeId) override { note("workspaceChanged " + activeId); }
    void workspaceListChanged() override { note("workspaceListChanged"); }
    void notificationReceived(const std::string& workspaceId, const std::string& title,
                              const std::string& body) override {
        note("notificationReceived " + workspaceId + "|" + title + "|" + body);
    }
    void agentStatusChanged(const std::string& status, bool active) override {
        note("agentStatusChanged " + status + (active ? " true" : " false"));
    }
    void queueEntryCompleted(const std::string& entryId, bool success) override {
        note("queueEntryCompleted " + entryId + (success ? " true" : " false"));
    }
    void paneLayoutChanged(const std::string& workspaceId) override { note("paneLayoutChanged " + workspaceId); }
    void configChanged() override { note("configChanged"); }

    std::vector<std::string> events;
    std::string throwOn;  // the event that throws instead of being recorded

private:
    void note(const std::string& event) {
        // throwOn matches as a prefix, so "workspaceChanged" catches that event with any id. The
        // empty check is needed because an empty string is a prefix of every event.
        if (!throwOn.empty() && event.rfind(throwOn, 0) == 0) throw std::runtime_error("refused " + throwOn);
        events.push_back(event);
    }

    std::atomic<int>* destroyed_;
};
