// Looked-up objects in tests: EXISTING(expr) is expr when it is not null; a null one fails the
// test with the expression's text and ends the test body (GoogleTest reports the exception)
// instead of crashing the test binary.
#pragma once
#include <gtest/gtest.h>
#include <stdexcept>

namespace testlookup {

template <class T>
T* Existing(T* p, const char* expr, const char* file, int line)
{
    if (!p) {
        ADD_FAILURE_AT(file, line) << expr << " does not exist";
        throw std::runtime_error(std::string(expr) + " does not exist");
    }
    return p;
}

}  // namespace testlookup

#define EXISTING(expr) ::testlookup::Existing((expr), #expr, __FILE__, __LINE__)
