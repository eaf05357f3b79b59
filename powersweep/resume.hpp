#pragma once
// What `powersweep DESIGN --resume` keeps of a stopped run: the whole points of NAME.csv.partial,
// once the partial is shown to belong to the study.
//
// A run writes, beside its results, NAME.resume: the study's design with every default filled in
// (to_json), once the CSV header has reached the results' temporary file, so that a partial kept
// by a stop is never older than the NAME.resume beside it. A complete run removes it with the
// partials. Resuming checks that NAME.resume holds the study as designed now (seed, trials, sweep,
// ...; the first key that differs is named), that the partial's header is the study's, and that its
// rows are those of the study's points in order (swept values, test and level) with the study's
// trials. The rows of every whole point are kept; a point cut short is run again.

#include <cstddef>
#include <filesystem>
#include <string>

#include "powersweep/design.hpp"

namespace powersweep {

// The file beside NAME.csv.partial that says which design wrote it.
std::filesystem::path resume_record_path(const study_design& study, const std::filesystem::path& directory);

// Writes NAME.resume (whole, through a temporary file).
void write_resume_record(const study_design& study, const std::filesystem::path& directory);

struct kept_points {
    std::size_t points = 0; // the whole points kept, the first of the study
    std::string text;       // the header and their rows, as the partial holds them
};

// The points of directory/NAME.csv.partial to keep: none where there is no partial; throws
// design_error, saying why, where the partial does not belong to the study.
kept_points points_to_keep(const study_design& study, const std::filesystem::path& directory);

} // namespace powersweep
