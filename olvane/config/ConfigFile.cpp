#include "ConfigFile.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <vector>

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

// Keys are spelt with dashes, as the long options are; an underscore is
// taken for a dash, so `poll_ms` and `poll-ms` are one key.
std::string dashed(std::string_view key) {
    std::string text(key);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// `line` up to a comment, a '#' in a string aside.
std::string_view withoutComment(std::string_view line) {
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '#')
            return trim(line.substr(0, i));
    }
    return line;
}

// How many more arrays `value` opens than it closes, brackets in strings
// aside: above 0, the lines that follow carry the rest.
long openBrackets(std::string_view value) {
    long depth = 0;
    char quote = 0;
    for (const char c : withoutComment(value))
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[')
            ++depth;
        else if (c == ']')
            --depth;
    return depth;
}

// Edits from one text to the other (Levenshtein), for "did you mean".
size_t distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// "; did you mean 'NAME'?" for the nearest of names, when one is near enough
// to be a slip of the keyboard; empty otherwise.
std::string nearest(std::string_view given, const std::vector<std::string> &names) {
    const std::string *best = nullptr;
    size_t bestDistance = 0;
    for (const auto &name : names) {
        const size_t d = distance(given, name);
        if (!best || d < bestDistance) {
            best = &name;
            bestDistance = d;
        }
    }
    if (!best || bestDistance > std::max<size_t>(2, given.size() / 3))
        return {};
    return "; did you mean '" + *best + "'?";
}

// The keys an app takes from a file: its configurable options' long names.
std::vector<std::string> keysOf(const CLI::App &app) {
    std::vector<std::string> keys;
    for (const CLI::Option *option : app.get_options()) {
        if (!option->get_configurable() || option == app.get_config_ptr())
            continue;
        for (const auto &name : option->get_lnames())
            if (name.find('_') == std::string::npos)
                keys.push_back(name);
    }
    return keys;
}

// CLI11's TOML reader over a bounded copy of the file, after a look at each
// line: how deep it nests, whether its key is one the program knows, and
// whether its value has the form its option takes. A refusal names the
// file, the line and the key.
class BoundedToml : public CLI::ConfigTOML {
public:
    explicit BoundedToml(const CLI::App &app) : app_(app) {}

    std::vector<CLI::ConfigItem> from_config(std::istream &input) const override {
        std::string text(kMaxConfigBytes + 1, '\0');
        input.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(input.gcount()));
        if (text.size() > kMaxConfigBytes) {
            throw CLI::FileError("TOML file " + path() + " is longer than " +
                                 std::to_string(kMaxConfigBytes) + " bytes");
        }
        // CLI11's reader takes an array on one line only: one that spans
        // lines is joined first, once checked.
        std::istringstream bounded(checkLines(text));
        std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(bounded);
        for (auto &item : items) {
            item.name = dashed(item.name);
            for (auto &parent : item.parents)
                parent = dashed(parent);
        }
        return items;
    }

private:
    std::string path() const {
        const CLI::Option *config = app_.get_config_ptr();
        const auto files =
            config ? config->as<std::vector<std::string>>() : std::vector<std::string>{};
        return files.empty() ? std::string("(none)") : files.front();
    }

    // The tables of the file: the app's configurable subcommands.
    const CLI::App *table(std::string_view name) const {
        const auto named = app_.get_subcommands([name](const CLI::App *sub) {
            return sub->get_configurable() && sub->get_name() == name;
        });
        return named.empty() ? nullptr : named.front();
    }

    std::vector<std::string> tableNames() const {
        std::vector<std::string> names;
        for (const CLI::App *sub :
             app_.get_subcommands([](const CLI::App *sub) { return sub->get_configurable(); }))
            names.push_back(sub->get_name());
        return names;
    }

    // The text with each array that spans lines on one, once every line
    // passes.
    std::string checkLines(std::string_view text) const {
        std::string joined;
        const std::string file = path();
        size_t tableLevels = 0;
        std::string tableName;
        size_t number = 0;
        long arrayDepth = 0; // inside an array that spans lines while above 0
        size_t openedAt = 0; // the line it began on
        while (!text.empty()) {
            const size_t end = std::min(text.find('\n'), text.size());
            const std::string_view line = trim(text.substr(0, end));
            text.remove_prefix(std::min(end + 1, text.size()));
            ++number;
            if (arrayDepth > 0) {
                arrayDepth += openBrackets(line);
                joined += " ";
                joined += withoutComment(line);
                if (arrayDepth <= 0)
                    joined += "\n";
                continue;
            }
            const auto where = [&] {
                return "TOML file " + file + ", line " + std::to_string(number) + ": ";
            };
            if (line.empty() || line.front() == '#')
                continue;
            joined += line; // the key's line; the rest of an array follows it
            if (line.front() == '[') {
                tableName = dashed(trim(line.substr(1, line.find(']') - 1)));
                tableLevels = levels(tableName);
                if (tableLevels > kMaxConfigNesting) {
                    throw CLI::FileError(where() + "tables nest more than " +
                                         std::to_string(kMaxConfigNesting) + " levels deep");
                }
                if (!table(tableName)) {
                    throw CLI::ConfigError(where() + "unknown table [" + tableName + "]" +
                                           nearest(tableName, tableNames()));
                }
                joined += "\n";
                continue;
            }
            const size_t equals = line.find('=');
            if (equals == std::string_view::npos) {
                joined += "\n"; // no key on this line
                continue;
            }
            arrayDepth = openBrackets(line.substr(equals + 1));
            if (arrayDepth > 0) {
                joined.resize(joined.size() - line.size());
                joined += withoutComment(line);
                openedAt = number;
            } else {
                joined += "\n";
            }
            std::string key = dashed(trim(line.substr(0, equals)));
            if (tableLevels + levels(key) > kMaxConfigNesting) {
                throw CLI::FileError(where() + "keys nest more than " +
                                     std::to_string(kMaxConfigNesting) + " levels deep");
            }
            // `bridge.poll-ms = 20` at the top is poll-ms of [bridge].
            std::string keyTable = tableName;
            if (const size_t dot = key.find('.');
                keyTable.empty() && dot != std::string::npos && table(key.substr(0, dot))) {
                keyTable = key.substr(0, dot);
                key.erase(0, dot + 1);
            }
            const CLI::App &owner = keyTable.empty() ? app_ : *table(keyTable);
            const CLI::Option *option = key.find('.') == std::string::npos
                                            ? owner.get_option_no_throw("--" + key)
                                            : nullptr;
            if (!option || !option->get_configurable())
                throw CLI::ConfigError(where() + unknownKey(keyTable, key));
            checkValue(where() + "key '" + key + "'", *option, trim(line.substr(equals + 1)));
        }
        if (arrayDepth > 0) {
            throw CLI::ConfigError("TOML file " + file + ", line " + std::to_string(openedAt) +
                                   ": an array that never closes");
        }
        return joined;
    }

    // "unknown key 'KEY'" and the nearest key of its table, or the table
    // that holds a key of that name.
    std::string unknownKey(const std::string &tableName, const std::string &key) const {
        const CLI::App &owner = tableName.empty() ? app_ : *table(tableName);
        std::string text = "unknown key '" + key + "'";
        if (!tableName.empty())
            text += " in [" + tableName + "]";
        if (const std::string near = nearest(key, keysOf(owner)); !near.empty())
            return text + near;
        for (const auto &other : tableNames()) {
            const CLI::App *sub = table(other);
            if (other != tableName && sub->get_option_no_throw("--" + key))
                return text + "; it belongs in [" + other + "]";
        }
        return text;
    }

    // The same value on the command line would be one word, as it is typed.
    static void checkValue(const std::string &what, const CLI::Option &option,
                           std::string_view value) {
        if (value.empty())
            return;
        if (value.front() == '[' && option.get_items_expected_max() == 1)
            throw CLI::ConfigError(what + " takes one value, not an array");
        if ((value.front() == '"' || value.front() == '\'') && isNumberOption(option))
            throw CLI::ConfigError(what + " takes a number, not a string");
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
