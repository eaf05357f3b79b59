#pragma once
// For a death test's child process that must run out of room for thread stacks: its address
// space limited to `megabytes`.

#include <cstddef>

#include <sys/resource.h>

inline void limit_address_space(std::size_t megabytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(megabytes) << 20;
    setrlimit(RLIMIT_AS, &limit);
}
