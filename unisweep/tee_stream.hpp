#pragma once
// tee_stream: writes every item to the result file, then the same item to the console, each
// with the stream's own formatting, so that the console shows exactly the file's text.

#include <iostream>
#include <ostream>

namespace unisweep {

class tee_stream {
public:
    explicit tee_stream(std::ostream& file, std::ostream& console = std::cout) : file_(file), console_(console) {}

    tee_stream& operator<<(const char* text)
    {
        file_ << text;
        console_ << text;
        return *this;
    }

    tee_stream& operator<<(float value)
    {
        file_ << value;
        console_ << value;
        return *this;
    }

private:
    std::ostream& file_;
    std::ostream& console_;
};

} // namespace unisweep
