#pragma once
// The command line shared by the study programs. With no option a program runs its documented
// study on all hardware threads. The options change where the results go, the seed, the sizes of
// the study (trials, relabellings, values per sample), the number of threads, whether the literal
// algorithms run instead of the fast exact ones, and whether a progress line is shown.
//
// Every option is checked before anything is computed or any result file is touched: an invalid
// command line ends the program with a message naming the option and the value, and status 2.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <CLI/CLI.hpp>


namespace study {

inline constexpr const char* version = VARNEL_VERSION; // project(VERSION) in CMakeLists.txt

// Reads a whole number from min to max, or nothing.
inline std::optional<std::uint64_t> whole_number(const std::string& text, std::uint64_t min, std::uint64_t max)
{
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < min || value > max) return std::nullopt;
    return value;
}

// A whole number from min to max on the command line; `why` explains the limits.
inline CLI::Validator whole_number_between(std::uint64_t min, std::uint64_t max, const std::string& why = "")
{
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            if (whole_number(text, min, max)) return {};
            std::string message = "must be a whole number from " + std::to_string(min) + " to " +
                                  std::to_string(max) + ", not '" + text + "'";
            if (!why.empty()) message += " (" + why + ")";
            return message;
        },
        "");
}

// The sizes a program's statistics and generator can serve, in values (or vectors) per sample.
struct size_limits {
    unsigned int min_size;
    unsigned int max_size;
    std::string why;
};

// All hardware threads, or one where the platform does not tell.
inline unsigned int hardware_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

struct run_options {
    std::filesystem::path output_dir;
    unsigned int seed = 5;
    unsigned int trials = 1000;
    unsigned int relabellings = 1000;
    unsigned int size = 10;
    unsigned int threads = hardware_threads();
    bool literal = false;
    bool quiet = false;
};

// Copies the options into a study's settings: the literal algorithms run on one thread.
template <class Settings>
Settings settings_from(const run_options& options)
{
    Settings settings;
    settings.seed = options.seed;
    settings.trials = options.trials;
    settings.sample_size = options.size;
    settings.relabellings = options.relabellings;
    settings.threads = options.literal ? 1 : options.threads;
    settings.literal = options.literal;
    settings.progress = !options.quiet;
    return settings;
}

// Parses the command line into options and creates the output directory if it is missing.
// Returns the exit status when the program should stop at once: 0 after --help or --version,
// 2 after an invalid command line (the message is on errors). No result file has been created
// or written to by then.
inline std::optional<int> parse_command_line(int argc, const char* const* argv, const std::string& program,
                                             const std::string& description, const size_limits& sizes,
                                             run_options& options, std::ostream& output = std::cout,
                                             std::ostream& errors = std::cerr)
{
    constexpr std::uint64_t largest_count = std::numeric_limits<unsigned int>::max();
    CLI::App app(description, program);
    app.set_version_flag("--version", program + " " + version);
    std::string output_dir = ".";
    app.add_option("--output-dir", output_dir, "Directory of the result files, created if missing")
        ->capture_default_str();
    app.add_option("--seed", options.seed, "Seed of the random generator")
        ->check(whole_number_between(0, largest_count))
        ->capture_default_str();
    app.add_option("--trials", options.trials, "Pairs of samples per parameter value; rates are counts divided by this")
        ->check(whole_number_between(1, largest_count))
        ->capture_default_str();
    app.add_option("--relabellings", options.relabellings, "Relabellings (or re-splits) per test")
        ->check(whole_number_between(1, largest_count))
        ->capture_default_str();
    app.add_option("--size", options.size, "Values (or vectors) per sample")
        ->check(whole_number_between(sizes.min_size, sizes.max_size, sizes.why))
        ->capture_default_str();
    app.add_option("--threads", options.threads, "Worker threads (default: all hardware threads)")
        ->check(whole_number_between(1, largest_count))
        ->capture_default_str();
    app.add_flag("--literal", options.literal,
                 "Run the literal algorithms on one thread, for verification (the same results, much slower)");
    app.add_flag("--quiet", options.quiet, "No progress line on stderr");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help, output, errors);
    } catch (const CLI::CallForVersion& version_call) {
        return app.exit(version_call, output, errors);
    } catch (const CLI::ParseError& error) {
        app.exit(error, output, errors);
        return 2;
    }

    // The current directory stays implicit, so that messages name the files as they are named.
    options.output_dir = output_dir == "." ? std::filesystem::path() : std::filesystem::path(output_dir);
    if (options.output_dir.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(options.output_dir, error);
    if (error || !std::filesystem::is_directory(options.output_dir)) {
        errors << program << ": --output-dir: cannot create the directory '" << output_dir
               << "': " << (error ? error.message() : "a file of that name is in the way") << '\n';
        return 2;
    }
    return std::nullopt;
}

} // namespace study
