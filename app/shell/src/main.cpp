// kessa-app: the desktop application, one GTK window.
//
//   kessa-app [--socket PATH] [--tick-ms MS] [--queue-sandbox[=strict]] [--verbose]
//
// The command line is read before GTK sees it; the first line of output is the control
// socket's path. SIGTERM, SIGINT and SIGHUP quit as closing the window does; exit status 0.
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/launch_options.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/log_sink.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/startup_trace.hpp"
#include "kessa/app/views/web_runtime_dir.hpp"

int main(int argc, char** argv) {
    // The command line first, so that --verbose shows what the restart below says.
    const auto options = kessa::app::controller::parseLaunchOptions("kessa-app", argc, argv);
    kessa::app::controller::setVerboseLogging(options.verbose);
    // Before any thread or toolkit: it may start the program again, with an environment of its own.
    kessa::app::views::restartWithUsableWebRuntimeDir(argv);
    kessa::app::shell::startupMark("main");
    kessa::app::controller::installLogLineSink();
    int status = 0;
    {
        auto delegate = kessa::app::shell::AppDelegate::create(options);
        status = delegate->run();
    }  // torn down here, in the delegate's order, before the workers are waited for
    return kessa::app::controller::endAfterBackgroundWork(status);
}
