// The R side of the library: two_sample_test (varnel/two_sample_test.hpp) and the registry of
// tests (varnel/test_registry.hpp). R/varnel_test.R checks and converts the arguments and builds
// the htest object; this file only runs the call.
//
// A user interrupt: the test runs on a worker thread while the R thread waits on it and looks for
// an interrupt every 50 ms (R may only be asked from its own thread). On an interrupt the call
// returns to R at once; the worker, which owns copies of the samples, is detached and finishes
// the relabellings it was given in the background, its result discarded, since the library has
// no way to stop a test part-way.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Rcpp.h>

#include "varnel/floating_point.hpp"
#include "varnel/test_registry.hpp"
#include "varnel/two_sample_test.hpp"

namespace {

// What the worker and the R thread share; the worker keeps it alive after an interrupt.
struct test_job {
    std::string test;
    std::vector<double> x;
    std::vector<double> y;
    std::size_t x_points = 0;
    std::size_t y_points = 0;
    std::size_t dimension = 1;
    varnel::test_options options;

    std::mutex guard;
    std::condition_variable finished;
    bool done = false;
    varnel::test_result result;
    std::exception_ptr failure;
};

void run_job(const std::shared_ptr<test_job>& job)
{
    varnel::test_result result;
    std::exception_ptr failure;
    try {
        result = varnel::two_sample_test(job->test, {job->x.data(), job->x_points, job->dimension},
                                         {job->y.data(), job->y_points, job->dimension}, job->options);
    } catch (...) {
        failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(job->guard);
    job->result = std::move(result);
    job->failure = failure;
    job->done = true;
    job->finished.notify_one();
}

void look_for_interrupt(void*) { R_CheckUserInterrupt(); }

// Whether the user has interrupted: R_CheckUserInterrupt would jump out of this frame, so it runs
// under R_ToplevelExec, which reports the jump instead.
bool interrupted() { return R_ToplevelExec(look_for_interrupt, nullptr) == FALSE; }

std::string tail_word(varnel::tail t) { return t == varnel::tail::upper ? "upper" : "lower"; }

} // namespace

// x and y: the samples' coordinates point after point (x_points points of `dimension`
// coordinates). The checks of two_sample_test are made before the worker starts, so that a refusal
// reaches R as an error with the library's message.
// [[Rcpp::export(name = ".varnel_two_sample_test", rng = false)]]
Rcpp::List varnel_two_sample_test(std::string test, Rcpp::NumericVector x, Rcpp::NumericVector y, double dimension,
                                  double relabellings, double seed, double threads, std::string relabelling,
                                  std::string p_value, double neighbours)
{
    auto job = std::make_shared<test_job>();
    job->test = test;
    job->dimension = static_cast<std::size_t>(dimension);
    job->x.assign(x.begin(), x.end());
    job->y.assign(y.begin(), y.end());
    job->x_points = job->dimension == 0 ? 0 : job->x.size() / job->dimension;
    job->y_points = job->dimension == 0 ? 0 : job->y.size() / job->dimension;
    job->options.relabellings = static_cast<unsigned int>(relabellings);
    job->options.seed = static_cast<std::uint32_t>(seed);
    job->options.threads = static_cast<unsigned int>(threads);
    job->options.relabelling =
        relabelling == "coin" ? varnel::relabelling_scheme::coin : varnel::relabelling_scheme::permutation;
    job->options.p_value = p_value == "fraction" ? varnel::p_value_rule::fraction : varnel::p_value_rule::plus_one;
    job->options.neighbours = static_cast<unsigned int>(neighbours);
    try {
        varnel::check_two_sample_test(job->test, {job->x.data(), job->x_points, job->dimension},
                                      {job->y.data(), job->y_points, job->dimension}, job->options);
    } catch (const varnel::test_error& refused) {
        Rcpp::stop(refused.what());
    }

    std::thread worker(run_job, job);
    {
        std::unique_lock<std::mutex> lock(job->guard);
        while (!job->finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return job->done; })) {
            lock.unlock();
            if (interrupted()) {
                worker.detach();
                throw Rcpp::internal::InterruptedException();
            }
            lock.lock();
        }
    }
    worker.join();
    if (job->failure) {
        try {
            std::rethrow_exception(job->failure);
        } catch (const std::exception& failed) {
            Rcpp::stop(failed.what());
        }
    }
    const varnel::test_result& r = job->result;
    return Rcpp::List::create(Rcpp::Named("test") = r.test, Rcpp::Named("statistic") = r.statistic,
                              Rcpp::Named("p_value") = r.p_value,
                              Rcpp::Named("relabellings") = static_cast<double>(r.relabellings),
                              Rcpp::Named("extreme_count") = static_cast<double>(r.extreme_count),
                              Rcpp::Named("exact") = r.exact, Rcpp::Named("tail") = tail_word(r.extreme));
}

// The registry: one row per test.
// [[Rcpp::export(name = ".varnel_registry", rng = false)]]
Rcpp::DataFrame varnel_registry()
{
    std::vector<std::string> names, dimensions, tail_one, tail_above, summaries;
    std::vector<double> largest_pool;
    for (const varnel::test_entry& entry : varnel::tests_known) {
        names.emplace_back(entry.name);
        dimensions.emplace_back(entry.one_dimension_only ? "1" : "any");
        tail_one.push_back(tail_word(entry.extreme));
        tail_above.push_back(entry.one_dimension_only ? std::string() : tail_word(entry.extreme_above_one));
        largest_pool.push_back(entry.largest_pool == 0 ? R_PosInf : static_cast<double>(entry.largest_pool));
        summaries.emplace_back(entry.summary);
    }
    Rcpp::CharacterVector above = Rcpp::wrap(tail_above);
    for (R_xlen_t i = 0; i < above.size(); ++i)
        if (tail_above[static_cast<std::size_t>(i)].empty()) above[i] = NA_STRING;
    return Rcpp::DataFrame::create(Rcpp::Named("test") = names, Rcpp::Named("dimensions") = dimensions,
                                   Rcpp::Named("tail_in_1") = tail_one, Rcpp::Named("tail_above_1") = above,
                                   Rcpp::Named("largest_pool") = largest_pool, Rcpp::Named("summary") = summaries,
                                   Rcpp::Named("stringsAsFactors") = false);
}
