#pragma once
// The command line shared by the study programs. With no option a program runs its documented
// study on all hardware threads; the options change how many trials run per parameter value,
// on how many threads, and whether the literal algorithms run instead of the fast exact ones.

#include <charconv>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "common/parallel_trials.hpp"

namespace study {

// A count on the command line: a whole number from 1 to the largest unsigned 32-bit value.
inline const CLI::Validator positive_count(
    [](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (error != std::errc() || stop != end || value == 0 || value > std::numeric_limits<unsigned int>::max())
            return "must be a whole number from 1 to " + std::to_string(std::numeric_limits<unsigned int>::max()) +
                   ", not '" + text + "'";
        return {};
    },
    "COUNT");

struct run_options {
    unsigned int threads = hardware_threads();
    unsigned int trials = 1000;
    bool literal = false;
};

// Parses the command line into options. Returns the exit status when the program should stop
// at once: 0 after --help, 2 after an invalid command line (the message is on errors). Nothing
// has been created or written to a result file by then.
inline std::optional<int> parse_command_line(int argc, const char* const* argv, const std::string& description,
                                             run_options& options, std::ostream& output = std::cout,
                                             std::ostream& errors = std::cerr)
{
    CLI::App app(description, argc > 0 ? argv[0] : "");
    app.add_option("--threads", options.threads, "Worker threads")
        ->check(positive_count)
        ->default_val(options.threads);
    app.add_option("--trials", options.trials, "Trials per parameter value; rates are counts divided by this")
        ->check(positive_count)
        ->default_val(options.trials);
    app.add_flag("--literal", options.literal,
                 "Run the literal algorithms on one thread, for verification (the same results, much slower)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help, output, errors);
    } catch (const CLI::ParseError& error) {
        app.exit(error, output, errors);
        return 2;
    }
    return std::nullopt;
}

} // namespace study
