#include "powersweep/resume.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include "powersweep/results.hpp"

namespace powersweep {

namespace {

std::string whole_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw design_error(path.string() + ": cannot be read");
    return text.str();
}

// The first key of the design whose value differs between a and b, as "KEY (then X, now Y)".
std::string first_difference(const nlohmann::json& then, const nlohmann::ordered_json& now)
{
    for (const auto& [key, value] : now.items()) {
        const auto old = then.find(key);
        if (old == then.end() || *old != nlohmann::json(value))
            return key + " (then " + (old == then.end() ? std::string("missing") : old->dump()) + ", now " +
                   value.dump() + ")";
    }
    return "a key the design no longer has";
}

} // namespace

std::filesystem::path resume_record_path(const study_design& study, const std::filesystem::path& directory)
{
    return directory / (study.name + ".resume");
}

void write_resume_record(const study_design& study, const std::filesystem::path& directory)
{
    write_file_atomically(resume_record_path(study, directory), to_json(study).dump() + "\n");
}

kept_points points_to_keep(const study_design& study, const std::filesystem::path& directory)
{
    const std::filesystem::path partial = directory / (study.name + ".csv.partial");
    if (!std::filesystem::exists(partial)) return {};
    const std::filesystem::path record = resume_record_path(study, directory);
    const std::string refused = partial.string() + " cannot be resumed: ";
    if (!std::filesystem::exists(record))
        throw design_error(refused + record.string() +
                           ", which says which design wrote it, is missing (remove the partial to start afresh)");
    nlohmann::json then;
    try {
        then = nlohmann::json::parse(whole_file(record));
    } catch (const nlohmann::json::parse_error&) {
        throw design_error(refused + record.string() + " is not the record of a design");
    }
    const nlohmann::ordered_json now = to_json(study);
    if (then != nlohmann::json(now))
        throw design_error(refused + "it was written by another design: " + first_difference(then, now));

    const std::string text = whole_file(partial);
    const std::string header = csv_header(study);
    if (text.compare(0, header.size(), header) != 0)
        throw design_error(refused + "its header is not this study's: " + header.substr(0, header.size() - 1));
    kept_points kept{0, header};
    std::size_t at = header.size();
    std::string trials = std::to_string(study.trials);
    trials += ',';
    for (const design_point& point : points(study)) {
        std::string rows;
        std::size_t next = at;
        std::string prefix;
        for (const std::string& column : point.columns) prefix += column + ",";
        for (const std::string& test : point.settings.tests)
            for (const double level : point.settings.levels) {
                const std::size_t end = text.find('\n', next);
                if (end == std::string::npos) return kept; // the point was cut short
                const std::string row = text.substr(next, end + 1 - next);
                const std::string expected = prefix + test + "," + shortest(level) + ",";
                if (row.compare(0, expected.size(), expected) != 0)
                    throw design_error(refused + "row " + row.substr(0, row.size() - 1) + " is not the study's " +
                                       expected + "...");
                // With trials = { se, most } a point's trials vary; otherwise they are the study's.
                if (!study.trials_se && row.compare(expected.size(), trials.size(), trials) != 0)
                    throw design_error(refused + "row " + row.substr(0, row.size() - 1) + " has not the study's " +
                                       std::to_string(study.trials) + " trials");
                rows += row;
                next = end + 1;
            }
        kept.text += rows;
        ++kept.points;
        at = next;
    }
    if (at != text.size()) throw design_error(refused + "it holds rows beyond the study's points");
    return kept;
}

} // namespace powersweep
