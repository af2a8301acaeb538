#pragma once
// Records every log record of every module for one test; cleared on construction.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "kessa/base/log.hpp"

namespace testing_support {

class LogCapture {
public:
    struct Record {
        spdlog::level::level_enum level;
        std::string module, message;
    };

    LogCapture() { sink()->clear(); }
    std::vector<Record> records() const { return sink()->take(); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        void clear() {
            std::lock_guard lock(this->mutex_);
            records_.clear();
        }
        std::vector<Record> take() {
            std::lock_guard lock(this->mutex_);
            return records_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            records_.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                std::string(msg.payload.begin(), msg.payload.end())});
        }
        void flush_() override {}

    private:
        std::vector<Record> records_;
    };

    // One sink for the whole test program: the logging facade cannot remove a sink again.
    static std::shared_ptr<Sink> sink() {
        static std::shared_ptr<Sink> s = [] {
            auto made = std::make_shared<Sink>();
            kessa::base::log::install_sink(made, spdlog::level::trace);
            return made;
        }();
        return s;
    }
};

}  // namespace testing_support
