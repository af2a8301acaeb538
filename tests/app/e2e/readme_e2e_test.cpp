// The client examples README.md shows, each block run as it stands (one bash script, stopping at
// the first failing command) against the program its first line names: the real kessa-app in the
// test's X server, or kessa-core-serve.
#include <set>

#include "e2e_fixture.hpp"

namespace e2e {
namespace {

struct Example {
    int line = 0;         // of the block's opening fence in README.md
    std::string program;  // the program its first line names; empty: none
    std::string script;
};

// Every ```sh block of `text` that runs `kessa`.
std::vector<Example> clientExamples(const std::string& text) {
    std::vector<Example> examples;
    std::optional<Example> open;
    bool callsClient = false;
    int number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!open) {
            if (line == "```sh") open = Example{number, "", ""}, callsClient = false;
            continue;
        }
        if (line == "```") {
            if (callsClient) examples.push_back(*open);
            open.reset();
            continue;
        }
        if (open->script.empty() && line.starts_with("#"))
            open->program = line.find("kessa-core-serve") != std::string::npos ? "kessa-core-serve"
                            : line.find("kessa-app") != std::string::npos      ? "kessa-app"
                                                                                : "";
        static const std::regex client("(^|[|$(]\\s*)kessa ");
        callsClient = callsClient || std::regex_search(line, client);
        open->script += line + "\n";
    }
    return examples;
}

// One block with `kessa` the built client on `socket`.
Ran runExample(const Example& example, const fs::path& home, const std::string& socket) {
    const std::string script = "set -euo pipefail\ntrap 'echo \"failed: $BASH_COMMAND\" >&2' ERR\n"
                               "kessa() { \"$KESSA_CLIENT\" \"$@\"; }\n" +
                               example.script;
    return headless_test::run({"/bin/bash", "-c", script}, home,
                              {std::string("KESSA_CLIENT=") + KESSA_CLIENT, "KESSA_SOCKET_PATH=" + socket});
}

TEST_F(E2e, ReadmeExamples) {
    const auto examples = clientExamples(readText(fs::path(KESSA_SOURCE_DIR) / "README.md"));
    std::set<std::string> programs;
    for (const auto& example : examples) {
        EXPECT_FALSE(example.program.empty())
            << "README.md:" << example.line << ": the block's first line names no program it works against";
        programs.insert(example.program);
    }
    EXPECT_EQ(programs, (std::set<std::string>{"kessa-app", "kessa-core-serve"}));
    const auto runAll = [&](const std::string& program, const fs::path& runHome, const std::string& socket) {
        for (const auto& example : examples) {
            if (example.program != program) continue;
            const Ran ran = runExample(example, runHome, socket);
            EXPECT_EQ(ran.code, 0) << "README.md:" << example.line << " against " << program << ":\n"
                                   << ran.out << ran.err;
        }
    };

    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    runAll("kessa-app", home(), app->socket());
    EXPECT_EQ(app->stop(), 0);

    const fs::path coreHome = besideHome() / "core-home";
    fs::remove_all(coreHome);
    fs::create_directories(coreHome);
    ServeProcess core(KESSA_CORE_SERVE, coreHome, {"--socket", (coreHome / "core.sock").string()});
    ASSERT_FALSE(core.socket().empty());
    runAll("kessa-core-serve", coreHome, core.socket());
}

}  // namespace
}  // namespace e2e
