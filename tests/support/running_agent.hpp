#pragma once
// A coding agent running for real, for the agent detection to find below a terminal's shell: a
// shell whose one child is a copy of /bin/sleep named as the agent; killed with its tree at the end.
#include <cstdint>
#include <memory>
#include <string>

#include "process_tree.hpp"

namespace testing_support {

class RunningAgent {
public:
    explicit RunningAgent(const std::string& name = "claude") {
        bin_.copy(name, "/bin/sleep");
        tree_ = std::make_unique<ProcessTree>("\"$0/" + name + "\" 60 & wait", bin_.path());
        started_ = tree_->pid() > 0 && tree_->wait_for({name});
    }
    // The shell's pid, to hand to CoreBridge::updatePanelAgent; -1 when the agent did not start.
    std::int32_t shellPid() const { return started_ ? tree_->pid() : -1; }
    // The process group a pane running the agent in its foreground would have there: the shell's
    // own, which the agent shares.
    std::int32_t foregroundGroup() const { return shellPid(); }

private:
    BinDir bin_;
    std::unique_ptr<ProcessTree> tree_;
    bool started_ = false;
};

}  // namespace testing_support
