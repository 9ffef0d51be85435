#include "HelpFormatter.h"

#include <sstream>
#include <vector>

namespace olvane::cli {

namespace {

std::vector<const CLI::Option *> positionals(const CLI::App *app) {
    return app->get_options([](const CLI::Option *o) { return o->get_positional(); });
}

// Commands the user can type: a hidden config table (group "") is none.
bool takesCommand(const CLI::App *app) {
    // Given a filter, CLI11 searches the defined subcommands, not the parsed ones, so the answer
    // doesn't depend on what was typed.
    return !app->get_subcommands([](const CLI::App *c) {
                   return !c->get_disabled() && !c->get_name().empty() && !c->get_group().empty();
               })
                .empty();
}

} // namespace

std::string commandPath(const CLI::App *app) {
    std::string path = app->get_name();
    for (const CLI::App *a = app->get_parent(); a != nullptr; a = a->get_parent()) {
        std::string before = a->get_name();
        for (const CLI::Option *p : positionals(a))
            before.append(" ").append(p->get_name());
        path = before + " " + path;
    }
    return path;
}

std::string HelpFormatter::make_usage(const CLI::App *app, std::string) const {
    std::ostringstream out;
    out << get_label("Usage") << ": " << commandPath(app);
    if (!app->get_options([](const CLI::Option *o) { return o->nonpositional(); }).empty())
        out << " [" << get_label("OPTIONS") << "]";
    for (const CLI::Option *p : positionals(app))
        out << " " << make_option_usage(p);
    if (takesCommand(app))
        out << " COMMAND";
    out << "\n";
    return out.str();
}

std::string HelpFormatter::make_option_opts(const CLI::Option *option) const {
    std::string text = CLI::Formatter::make_option_opts(option);
    const std::string required = " " + get_label("REQUIRED");
    // The search uses the label, so a renamed REQUIRED is still found; its leading space goes too,
    // leaving no double gap.
    if (const auto at = text.find(required);
        at != std::string::npos && !option->get_default_str().empty())
        text.erase(at, required.size());
    return text;
}

void useHelpFormatter(CLI::App &app) {
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->label("Subcommands", "Commands");
    app.formatter(formatter);
}

} // namespace olvane::cli
