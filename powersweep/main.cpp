// powersweep: the power of two-sample tests in a study described by a design file.
//
//     powersweep DESIGN.toml [--trials N] [--seed S] [--threads N] [--output-dir DIR] [--quiet] [--check]
//
// Every study of the design writes NAME.csv and NAME.json into the output directory, and each
// point's rows on standard output as the point completes. The design is checked completely before
// anything runs or any file is touched; a design that cannot run is refused with status 2 and a
// message naming the file, line, key and value. --check prints the design with every default
// filled in, as JSON, and runs nothing.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "common/command_line.hpp"
#include "powersweep/design.hpp"
#include "powersweep/results.hpp"
#include "powersweep/run.hpp"
#include "varnel/generator.hpp"

namespace {

struct options {
    std::string design_file;
    std::optional<std::uint32_t> trials;
    std::optional<std::uint32_t> seed;
    unsigned int threads = study::hardware_threads();
    std::string output_dir = ".";
    bool quiet = false;
    bool check = false;
};

// Runs one study: its points in order, each trial through run_trial, the rows on standard output
// as each point completes, then NAME.csv and NAME.json. Returns false when a file could not be
// written (reported on stderr).
bool run_study(const powersweep::study_design& study, const std::filesystem::path& design_file,
               const std::filesystem::path& directory, unsigned int threads)
{
    const auto start = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    std::string csv = powersweep::csv_header(study);
    std::cout << csv << std::flush;
    powersweep::trial_outcome outcome;
    for (const powersweep::design_point& point : powersweep::points(study)) {
        const powersweep::point_setup setup(point.settings);
        const std::size_t levels = point.settings.levels.size();
        std::vector<std::uint32_t> rejections(point.settings.tests.size() * levels, 0);
        std::vector<double> relabellings(point.settings.tests.size(), 0.0);
        for (std::uint32_t trial = 0; trial < study.trials; ++trial) {
            powersweep::run_trial(setup, outcome);
            for (std::size_t i = 0; i < rejections.size(); ++i) rejections[i] += outcome.rejected[i];
            for (std::size_t t = 0; t < relabellings.size(); ++t) relabellings[t] += outcome.relabellings[t];
        }
        std::string rows;
        for (std::size_t t = 0; t < point.settings.tests.size(); ++t)
            for (std::size_t l = 0; l < levels; ++l)
                rows += powersweep::csv_line({point.columns, point.settings.tests[t], point.settings.levels[l], study.trials,
                                              rejections[t * levels + l], relabellings[t] / study.trials});
        std::cout << rows << std::flush;
        csv += rows;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const powersweep::run_record run{study::version, design_file, threads, powersweep::utc_time(start),
                                     powersweep::utc_time(std::chrono::system_clock::now()), wall};
    bool written = true;
    for (const auto& [name, text] : {std::pair{study.name + ".csv", csv},
                                     std::pair{study.name + ".json", powersweep::json_record(study, run).dump(2) + "\n"}}) {
        try {
            powersweep::write_file_atomically(directory / name, text);
        } catch (const std::exception& error) {
            std::cerr << "powersweep: " << error.what() << '\n';
            written = false;
        }
    }
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    options chosen;
    CLI::App app("powersweep: the power of two-sample tests in a study described by a design file (TOML). Writes "
                 "NAME.csv and NAME.json for every study of the design.",
                 "powersweep");
    app.set_version_flag("--version", std::string("powersweep ") + study::version);
    app.add_option("design", chosen.design_file, "The design file (TOML)")->required();
    app.add_option("--trials", chosen.trials, "Trials per point, for every study (replaces the design's)")
        ->check(study::whole_number_between(1, 4294967295u));
    app.add_option("--seed", chosen.seed, "Seed, for every study (replaces the design's)")
        ->check(study::whole_number_between(0, 4294967295u));
    app.add_option("--threads", chosen.threads, "Worker threads (default: all hardware threads)")
        ->check(study::whole_number_between(1, 4294967295u))
        ->capture_default_str();
    app.add_option("--output-dir", chosen.output_dir, "Directory of the result files, created if missing")
        ->capture_default_str();
    app.add_flag("--quiet", chosen.quiet, "No progress line on stderr");
    app.add_flag("--check", chosen.check, "Check the design and print it with every default filled in, as JSON; run nothing");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return app.exit(version);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return 2;
    }

    powersweep::design design;
    try {
        design = powersweep::load_design(chosen.design_file, {chosen.trials, chosen.seed});
    } catch (const powersweep::design_error& error) {
        std::cerr << "powersweep: " << error.what() << '\n';
        return 2;
    }
    if (chosen.check) {
        nlohmann::ordered_json json;
        json["design_file"] = chosen.design_file;
        json["studies"] = nlohmann::ordered_json::array();
        for (const powersweep::study_design& study : design.studies) json["studies"].push_back(powersweep::to_json(study));
        std::cout << json.dump(2) << '\n';
        return std::cout.flush() ? 0 : 1;
    }
    for (const powersweep::study_design& study : design.studies)
        for (const powersweep::design_point& point : powersweep::points(study))
            if (const auto why = powersweep::runnable(point.settings)) {
                std::cerr << "powersweep: " << chosen.design_file << ": study \"" << study.name
                          << "\" is a valid design but not yet runnable: " << *why << " (--check shows the design)\n";
                return 2;
            }

    const std::filesystem::path directory = chosen.output_dir;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory)) {
        std::cerr << "powersweep: --output-dir: cannot create the directory '" << chosen.output_dir << "'\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The documented generator is seeded once and runs on through every study (their seeds agree).
    if (!design.studies.empty()) varnel::seed_random(design.studies.front().seed);
    bool written = true;
    try {
        for (const powersweep::study_design& study : design.studies)
            written = run_study(study, chosen.design_file, directory, 1) && written;
    } catch (const std::exception& failure) {
        std::cerr << "powersweep: " << failure.what() << '\n';
        return 1;
    }
    std::cout.flush();
    return written && std::cout ? 0 : 1;
}
