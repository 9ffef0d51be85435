#include "ConfigFile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>
#include <string_view>
#include <sys/stat.h>

namespace olvane::config {

namespace {

std::string_view trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

size_t levels(std::string_view dotted) {
    return 1 + static_cast<size_t>(std::count(dotted.begin(), dotted.end(), '.'));
}

bool isNumberOption(const CLI::Option &option) {
    // A checked option's type reads "INT:INT in [1 - 10]".
    const std::string full = option.get_type_name();
    const std::string type = full.substr(0, full.find(':'));
    return type == "INT" || type == "UINT" || type == "FLOAT";
}

// CLI11's TOML reader over a bounded copy of the file, after a look at each
// line: how deep it nests, and whether its value has the form its option takes.
class BoundedToml : public CLI::ConfigTOML {
public:
    explicit BoundedToml(const CLI::App &app) : app_(app) {}

    std::vector<CLI::ConfigItem> from_config(std::istream &input) const override {
        std::string text(kMaxConfigBytes + 1, '\0');
        input.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(input.gcount()));
        if (text.size() > kMaxConfigBytes) {
            throw CLI::FileError("the configuration is longer than " +
                                 std::to_string(kMaxConfigBytes) + " bytes");
        }
        checkLines(text);
        std::istringstream bounded(text);
        return CLI::ConfigTOML::from_config(bounded);
    }

private:
    void checkLines(std::string_view text) const {
        size_t table = 0;
        std::string_view tableName;
        size_t number = 0;
        while (!text.empty()) {
            const size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = trim(text.substr(0, end));
            text.remove_prefix(std::min(end + 1, text.size()));
            ++number;
            const auto where = [&] {
                return "configuration line " + std::to_string(number) + ": ";
            };
            if (line.empty() || line.front() == '#')
                continue;
            if (line.front() == '[') {
                tableName = trim(line.substr(1, line.find(']') - 1));
                table = levels(tableName);
                if (table > kMaxConfigNesting) {
                    throw CLI::FileError(where() + "tables nest more than " +
                                         std::to_string(kMaxConfigNesting) + " levels deep");
                }
                continue;
            }
            const size_t equals = line.find('=');
            if (equals == std::string_view::npos)
                continue; // the rest of an array that spans lines
            const std::string_view key = trim(line.substr(0, equals));
            if (table + levels(key) > kMaxConfigNesting) {
                throw CLI::FileError(where() + "keys nest more than " +
                                     std::to_string(kMaxConfigNesting) + " levels deep");
            }
            checkValue(optionFor(table == 0 ? std::string_view() : tableName, key), key,
                       trim(line.substr(equals + 1)));
        }
    }

    // The option a key sets: the app's own at the top, a subcommand's under
    // the table of its name; none for anything else.
    const CLI::Option *optionFor(std::string_view table, std::string_view key) const {
        const std::string name = "--" + std::string(key);
        if (table.empty())
            return app_.get_option_no_throw(name);
        const auto named =
            app_.get_subcommands([table](const CLI::App *sub) { return sub->get_name() == table; });
        return named.empty() ? nullptr : named.front()->get_option_no_throw(name);
    }

    // The same value on the command line would be one word, as it is typed.
    static void checkValue(const CLI::Option *option, std::string_view key,
                           std::string_view value) {
        if (option == nullptr || value.empty())
            return; // unknown keys are refused by CLI11 itself
        const std::string name(key);
        if (value.front() == '[' && option->get_items_expected_max() == 1)
            throw CLI::ValidationError(name, "takes one value, not an array");
        if ((value.front() == '"' || value.front() == '\'') && isNumberOption(*option))
            throw CLI::ValidationError(name, "takes a number, not a string");
    }

    const CLI::App &app_;
};

std::string regularFile(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {}; // CLI11 says the file is missing
    if (!S_ISREG(info.st_mode))
        return path + " is not a regular file";
    if (static_cast<size_t>(info.st_size) > kMaxConfigBytes)
        return path + " is longer than " + std::to_string(kMaxConfigBytes) + " bytes";
    return {};
}

} // namespace

void addConfigOption(CLI::App &app, const std::string &help, const std::string &defaultPath) {
    app.config_formatter(std::make_shared<BoundedToml>(app));
    // Checked as soon as the command line names the file, before it is opened.
    app.set_config("--config", defaultPath, help, !defaultPath.empty())
        ->check(CLI::Validator(regularFile, "FILE"))
        ->trigger_on_parse();
}

} // namespace olvane::config
