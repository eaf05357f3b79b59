#pragma once
// For a death test's child process that must run out of room for thread stacks: its address
// space limited to `megabytes`, and whether the build's sanitizer rules that out.

#include <cstddef>

#include <sys/resource.h>

// Which sanitizer the tests run under, if any.
#if defined(__has_feature)
inline constexpr bool thread_sanitizer = __has_feature(thread_sanitizer);
inline constexpr bool address_sanitizer = __has_feature(address_sanitizer);
#else
#ifdef __SANITIZE_THREAD__
inline constexpr bool thread_sanitizer = true;
#else
inline constexpr bool thread_sanitizer = false;
#endif
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif
#endif

// A sanitizer's shadow memory does not fit an address-space limit.
inline constexpr bool address_space_can_be_limited = !thread_sanitizer && !address_sanitizer;

inline void limit_address_space(std::size_t megabytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(megabytes) << 20;
    setrlimit(RLIMIT_AS, &limit);
}
