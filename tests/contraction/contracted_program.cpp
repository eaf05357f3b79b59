// A program that includes the drivers but is compiled with floating-point contraction (see
// tests/CMakeLists.txt): varnel/floating_point.hpp must stop it before main.
#include <cstdio>

#include "varnel/mv_permutation_test.hpp"
#include "varnel/permutation_test.hpp"

int main()
{
    std::puts("reached main");
    return 0;
}
