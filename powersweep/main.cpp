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
#include "common/interruption.hpp"
#include "common/progress_line.hpp"
#include "common/result_file.hpp"
#include "common/sweep_runner.hpp"
#include "common/tee_stream.hpp"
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

// Runs one study on the sweep runner: the rows on standard output as each point completes, the
// same text into NAME.csv, then NAME.json; both files are committed together once complete, and
// kept as NAME.partial when the run stops early (common/result_file.hpp). Returns false when a
// file or standard output could not be written (reported on stderr).
bool run_study(const powersweep::study_design& study, const std::filesystem::path& design_file,
               const std::filesystem::path& directory, unsigned int threads, bool quiet,
               varnel::linear_congruential_generator& lcg15_state)
{
    const auto start = std::chrono::system_clock::now();
    const auto started = std::chrono::steady_clock::now();
    study::result_file csv(directory / (study.name + ".csv"), "powersweep", std::cerr);
    study::result_file json(directory / (study.name + ".json"), "powersweep", std::cerr);
    study::checked_output console(std::cout, "standard output", "powersweep", std::cerr);
    study::tee_stream out(console);
    out.write_to(&csv.output);

    powersweep::powersweep_study sweep(study, lcg15_state);
    study::progress_line progress("powersweep", quiet, sweep.points() * std::size_t{study.trials});
    study::run_sweep(sweep, {threads, false}, out, progress);
    progress.clear();

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const powersweep::run_record run{study::version, design_file, threads, powersweep::utc_time(start),
                                     powersweep::utc_time(std::chrono::system_clock::now()), wall};
    json.output.stream() << powersweep::json_record(study, run).dump(2) << '\n';
    json.output.flush_and_check();
    const bool committed = study::commit_together({&csv, &json});
    console.flush_and_check();
    return committed && !console.failed();
}

} // namespace

int main(int argc, char** argv)
{
    study::occupy_closed_standard_descriptors();
    study::install_signal_handlers();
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
    // The documented generator is seeded once and runs on through every study (their seeds agree).
    varnel::linear_congruential_generator lcg15_state;
    if (!design.studies.empty()) lcg15_state.seed(design.studies.front().seed);
    bool written = true;
    try {
        for (const powersweep::study_design& study : design.studies)
            written = run_study(study, chosen.design_file, directory, chosen.threads, chosen.quiet, lcg15_state) &&
                      written;
    } catch (const std::exception& failure) {
        std::cerr << "powersweep: " << failure.what() << '\n';
        return 1;
    }
    std::cout.flush();
    return written && std::cout ? 0 : 1;
}
