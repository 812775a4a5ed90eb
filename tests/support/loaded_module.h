// Loads a built module through the host layer, as a real host does.
#ifndef TESTS_LOADED_MODULE_H
#define TESTS_LOADED_MODULE_H

#include <gtest/gtest.h>

#include <string>

#include "filter_module.h"

// Both helpers turn a failed host call into a recorded test failure followed by std::abort, so
// callers get a usable value without checking it, but the whole test process ends and later tests
// do not run.
inline host::FilterModule LoadModuleOrDie(const std::string& path) {
    std::string error;
    std::optional<host::FilterModule> module = host::FilterModule::Load(path, error);
    if (!module) {
        ADD_FAILURE() << error;
        std::abort();
    }
    return *module;
}

inline host::FilterInstance CreateOrDie(const host::FilterModule& module) {
    std::string error;
    host::FilterInstance instance = module.CreateInstance(error);
    if (!instance) {
        ADD_FAILURE() << error;
        std::abort();
    }
    return instance;
}

#endif
