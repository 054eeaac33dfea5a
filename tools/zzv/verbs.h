/* The workers the command-line tool can run. */
#ifndef ZZV_TOOL_VERBS_H
#define ZZV_TOOL_VERBS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rudari.h"

namespace zzvtool {

struct Param {
    const char *name;       /* option name without the leading dashes */
    int64_t min, max, def;  /* accepted range and default */
    const char *help;
};

using Values = std::map<std::string, int64_t>;

struct Verb {
    const char *name;
    const char *help;
    std::vector<Param> params;
    bool resultOnly;  /* prints JSON instead of writing an image */
    /* Runs the worker; result-only verbs append their JSON to *json. */
    int32_t (*run)(BitmapHandle *bitmap, const Values &values, std::string *json);
};

const std::vector<Verb> &Verbs();

}  // namespace zzvtool

#endif
