/*
 * Turns the program's arguments into one CommandLine, reading left to right and stopping at the
 * first help, version or error. A DISC argument passes through disc_source, which makes it
 * independent of the working directory.
 */
#include "command_line.h"

#include "platform/mpris/mpris.h"

#include <filesystem>
#include <optional>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SIM_PREFIX = "sim:";

std::string absolute_path(std::string_view path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(path), error);
    // Normalising works on the text alone, so "../a.cue" in /home/u becomes /home/a.cue even when
    // no such file exists.
    return error ? std::string(path) : absolute.lexically_normal().string();
}

} // namespace

std::string disc_source(std::string_view argument) {
    if (argument.starts_with(SIM_PREFIX)) {
        return std::string(SIM_PREFIX) + absolute_path(argument.substr(SIM_PREFIX.size()));
    }
    if (std::optional<std::string> disc = disc_from_uri(argument)) {
        return std::move(*disc);
    }
    return absolute_path(argument);
}

CommandLine parse_command_line(const std::vector<std::string_view>& arguments) {
    CommandLine line;
    // Cleared by "--", after which even "-x.iso" is a DISC.
    bool options = true;
    for (const std::string_view argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--desktop") {
            line.desktop = true;
        } else if (options && (argument == "--help" || argument == "-h")) {
            line.action = CommandLine::Action::Help;
            return line;
        } else if (options && argument == "--version") {
            line.action = CommandLine::Action::Version;
            return line;
        } else if (options && argument.starts_with("-") && argument.size() > 1) {
            // A lone "-" is one character long, so it misses this branch and counts as a DISC.
            line.action = CommandLine::Action::Error;
            line.error = "unknown option " + std::string(argument);
            return line;
        } else if (!line.disc.empty() || argument.empty()) {
            // Refusing empty arguments lets an empty line.disc mean that none was given yet.
            line.action = CommandLine::Action::Error;
            line.error = argument.empty() ? "an empty DISC" : "more than one DISC";
            return line;
        } else {
            line.disc = disc_source(argument);
        }
    }
    return line;
}
