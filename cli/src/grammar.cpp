#include "grammar.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "commands/groups.hpp"
#include "integers.hpp"
#include "kessa/base/version.hpp"
#include "output.hpp"
#include "scan.hpp"

namespace kessa::cli {
namespace {

constexpr int kRefused = 2;

constexpr const char* kEnvironment =
    "Environment:\n"
    "  KESSA_TIMEOUT    Seconds one call may take to connect, send its request and get the reply\n"
    "                   (default 30, 0 for no limit); past it kessa reports \"timed out\" and\n"
    "                   exits with status 1\n"
    "  KESSA_TOKEN      Sent first, as a line of its own, to a server of this user or of root\n"
    "  SPDLOG_LEVEL     Log records to show on standard output (default: errors only)\n";

bool socket_in_environment() {
    const char* v = std::getenv("KESSA_SOCKET_PATH");
    return v && *v;
}

// How an argument is named in error reports: "--limit <LIMIT>", "--read-only", "<INDEX>".
std::string display_name(const Arg& arg) {
    if (arg.positional()) return fmt::format("<{}>", arg.value_name);
    if (arg.kind == Kind::Flag) return fmt::format("--{}", arg.long_name);
    return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
}

CLI::Option* add_arg(CLI::App& app, const Arg& arg) {
    std::string help(arg.help);
    if (!arg.default_text.empty()) help += fmt::format(" [default: {}]", arg.default_text);
    std::string names = arg.short_letter ? fmt::format("-{},--{}", arg.short_letter, arg.long_name)
                                         : fmt::format("--{}", arg.long_name);
    if (arg.kind == Kind::Flag) return app.add_flag(names)->description(help);
    // No variable is bound: the texts are read from the options after the parse.
    if (arg.positional()) return app.add_option(std::string(arg.value_name))->description(help)->required();
    // Repeats are counted and refused after the parse, with one message for options and flags.
    return app.add_option(names)
        ->description(help)
        ->type_name(std::string(arg.value_name))
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void add_help_command(CLI::App& app) {
    app.add_subcommand("help", "Print this message or the help of the given subcommand(s)")
        ->add_option("COMMAND")
        ->description("The subcommand whose help to print")
        ->expected(0, CLI::detail::expected_max_vector_size);
}

// The CLI11 application made from the command tables: all of it, or only the command that the
// scanner found. Building all 46 commands costs more than the rest of a call's start, and a
// call that names one command needs no other.
class Grammar {
public:
    explicit Grammar(const std::string& program, const Command* only = nullptr)
        : program_(program), app_("Control a running kessa instance via socket API", program) {
        app_.require_subcommand(1);
        if (only) {
            // The scanner has seen no help option, and a version option makes the parse fail over
            // to the whole grammar; neither flag is needed here.
            app_.set_help_flag();
        } else {
            app_.set_version_flag("-V,--version", fmt::format("kessa {}", base::kVersion), "Print version");
        }
        socket_ = app_.add_option("--socket")
                      ->description("Path to the Unix domain socket")
                      ->type_name("SOCKET")
                      ->envname("KESSA_SOCKET_PATH")
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app_.footer(kEnvironment);
        if (only == &commands::kPing || !only) add_command(app_, commands::kPing);
        for (const Group* g : commands::kGroups) {
            const bool holds_only = only && std::any_of(g->commands.begin(), g->commands.end(),
                                                        [only](const Command& c) { return &c == only; });
            if (only && !holds_only) continue;
            CLI::App* group = app_.add_subcommand(std::string(g->word), std::string(g->help));
            group->require_subcommand(1);
            groups_[g] = group;
            for (const auto& c : g->commands)
                if (!only || &c == only) add_command(*group, c);
            if (!only) add_help_command(*group);
        }
        if (!only) add_help_command(app_);
    }

    CLI::App& top() { return app_; }
    CLI::Option* socket() const { return socket_; }
    const std::vector<CLI::Option*>& options_of(const Command* c) const { return commands_.at(c).options; }

    CLI::App* app_of(const Group* group, const Command* command) {
        if (command) return commands_.at(command).app;
        if (group) return groups_.at(group);
        return &app_;
    }

    // "Usage: kessa workspace select [OPTIONS] INDEX" and a line feed.
    std::string usage(const Group* group, const Command* command) {
        std::string name = program_;
        if (group) name += " " + std::string(group->word);
        if (command) name += " " + std::string(command->word);
        return CLI::Formatter().make_usage(app_of(group, command), name);
    }

    // The help page of the top level, a group or a command; its usage line names the words
    // that lead to it.
    std::string help_of(CLI::App* app) {
        std::string prev;
        for (const CLI::App* a = app->get_parent(); a; a = a->get_parent())
            prev = a->get_name() + (prev.empty() ? "" : " " + prev);
        return app->help(prev);
    }

private:
    struct Bound {
        CLI::App* app;
        std::vector<CLI::Option*> options;  // one per argument of the command, in table order
    };

    void add_command(CLI::App& parent, const Command& c) {
        CLI::App* app = parent.add_subcommand(std::string(c.word), std::string(c.help));
        Bound bound{app, {}};
        for (const auto& arg : c.args) bound.options.push_back(add_arg(*app, arg));
        commands_[&c] = std::move(bound);
    }

    std::string program_;
    CLI::App app_;
    CLI::Option* socket_ = nullptr;
    std::map<const Group*, CLI::App*> groups_;
    std::map<const Command*, Bound> commands_;
};

int refuse(Grammar& grammar, const Scan& scan, std::string_view message) {
    write_stderr(fmt::format("error: {}\n\n{}\nFor more information, try '--help'.\n", message,
                             grammar.usage(scan.group, scan.command)));
    return kRefused;
}

// "kessa help ..." and "kessa GROUP help ...".
int print_help_of_path(Grammar& grammar, const Scan& scan, const std::vector<std::string>& path) {
    CLI::App* app = &grammar.top();
    for (const auto& word : path) {
        auto next = app->get_subcommands([&word](CLI::App* sub) { return sub->get_name() == word; });
        if (next.empty()) return refuse(grammar, scan, fmt::format("unrecognized subcommand '{}'", word));
        app = next.front();
    }
    write_stdout(grammar.help_of(app));
    return 0;
}

// The values of the chosen command, converted by kind; the report when one is refused.
std::variant<ParsedLine, std::string> collect(const Grammar& grammar, const Scan& scan) {
    ParsedLine line;
    line.command = scan.command;
    if (grammar.socket()->count() > 1)
        return std::string("the argument '--socket <SOCKET>' cannot be used more than once");
    if (grammar.socket()->count() == 1) line.socket = grammar.socket()->results().front();

    const auto& options = grammar.options_of(scan.command);
    for (std::size_t i = 0; i < scan.command->args.size(); ++i) {
        const Arg& arg = scan.command->args[i];
        const CLI::Option* opt = options[i];
        if (opt->count() > 1)
            return fmt::format("the argument '{}' cannot be used more than once", display_name(arg));
        if (arg.kind == Kind::Flag) {
            line.values.set(arg.id, opt->count() == 1);
            continue;
        }
        std::string text;
        if (opt->count() == 1)
            text = opt->results().front();
        else if (!arg.default_text.empty())
            text = arg.default_text;
        else
            continue;  // an absent optional text

        auto invalid = [&](const std::string& reason) {
            return fmt::format("invalid value '{}' for '{}': {}", text, display_name(arg), reason);
        };
        switch (arg.kind) {
            case Kind::Count: {
                auto n = parse_count(text);
                if (!n) return invalid(n.error());
                line.values.set(arg.id, *n);
                break;
            }
            case Kind::Priority: {
                auto n = parse_priority(text);
                if (!n) return invalid(n.error());
                line.values.set(arg.id, *n);
                break;
            }
            default: line.values.set(arg.id, text);
        }
    }
    return line;
}

}  // namespace

std::variant<ParsedLine, int> parse_command_line(int argc, const char* const* argv) {
    std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    if (program.empty()) program = "kessa";
    std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    Scan scan = scan_words(words);
    // CLI11 takes the words last first, and consumes them.
    auto reversed = [&scan] { return std::vector<std::string>(scan.words.rbegin(), scan.words.rend()); };

    // The usual call: the words name one command and ask for no help. Anything the parser refuses
    // there is parsed again below with the whole grammar, so every report stays the same.
    if (scan.command && !scan.help_flag && !scan.error) {
        Grammar grammar(program, scan.command);
        try {
            grammar.top().parse(reversed());
            auto line = collect(grammar, scan);
            if (auto* parsed = std::get_if<ParsedLine>(&line)) return std::move(*parsed);
        } catch (const CLI::Error&) {
        }
    }

    Grammar grammar(program);
    if (words.empty() && !socket_in_environment()) {
        write_stderr(grammar.top().help());
        return kRefused;
    }
    if (scan.error) return refuse(grammar, scan, *scan.error);
    if (scan.help_path) return print_help_of_path(grammar, scan, *scan.help_path);
    if (scan.group && !scan.command && !scan.help_flag) {
        write_stderr(grammar.help_of(grammar.app_of(scan.group, nullptr)));
        return kRefused;
    }

    try {
        grammar.top().parse(reversed());
    } catch (const CLI::CallForHelp&) {
        write_stdout(grammar.top().help());
        return 0;
    } catch (const CLI::CallForAllHelp&) {
        write_stdout(grammar.top().help());
        return 0;
    } catch (const CLI::CallForVersion&) {
        write_stdout(fmt::format("kessa {}\n", base::kVersion));
        return 0;
    } catch (const CLI::ParseError& e) {
        return refuse(grammar, scan, e.what());
    }
    if (!scan.command) return refuse(grammar, scan, "a subcommand is required but one was not provided");
    auto line = collect(grammar, scan);
    if (auto* report = std::get_if<std::string>(&line)) return refuse(grammar, scan, *report);
    return std::get<ParsedLine>(std::move(line));
}

}  // namespace kessa::cli
