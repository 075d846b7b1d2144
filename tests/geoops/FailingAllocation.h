// Makes one chosen allocation of the test process fail with std::bad_alloc.
#pragma once

namespace failalloc {

// The (n + 1)-th allocation from now fails; -1 switches failing off.
void FailAfter(long n);
// Whether the chosen allocation was reached (and failed) since the last FailAfter.
bool Failed();

// Runs prepare, then step with the (n + 1)-th allocation failing, for n = 0, 1, ... until a
// run reaches no failing allocation; check sees each failed run's result. Returns the number of
// failed runs.
template <class Prepare, class Step, class Check>
int ForEachAllocation(Prepare prepare, Step step, Check check, int limit = 100000)
{
    int failedRuns = 0;
    for (long n = 0; n < limit; ++n) {
        prepare();
        FailAfter(n);
        auto result = step();
        const bool failed = Failed();
        FailAfter(-1);
        if (!failed) return failedRuns;
        check(result);
        ++failedRuns;
    }
    return failedRuns;
}

}  // namespace failalloc
