#pragma once
// result_file: a study's output file, created or truncated on construction. A file that cannot
// be opened is reported at once (the study still runs, so the console receives every line).

#include <cerrno>
#include <fstream>
#include <ostream>
#include <string>

#include "common/checked_output.hpp"

namespace study {

class result_file {
    // Declared first: it is set while the stream is opened, before the members below exist.
    int open_error_ = 0;

public:
    result_file(const std::string& path, const std::string& program, std::ostream& errors)
        : stream(open(path)), output(stream, path, program, errors)
    {
        if (!stream.is_open()) output.report_open_failure(open_error_);
    }

    void close()
    {
        stream.close();
        output.check_closed();
    }

    std::ofstream stream;
    checked_output output;

private:
    std::ofstream open(const std::string& path)
    {
        errno = 0;
        std::ofstream file(path);
        open_error_ = errno;
        return file;
    }
};

} // namespace study
