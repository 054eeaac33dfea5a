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
    /* Named values: choices[i] stands for min + i (the number is accepted too). */
    std::vector<const char *> choices = {};
};

using Values = std::map<std::string, int64_t>;

/* What a verb works on. */
struct Job {
    BitmapHandle *bitmap;  /* the input, changed in place */
    BitmapHandle *with;    /* the --with bitmap of verbs that take one, else null */
    const Values &values;
    std::string *json;     /* result-only verbs write their JSON here */
};

struct Verb {
    const char *name;
    const char *help;
    std::vector<Param> params;
    bool resultOnly;  /* prints JSON instead of writing an image */
    bool needsWith;   /* takes a second image: --with FILE */
    /* Runs the worker and returns its result code. */
    int32_t (*run)(Job &job);
};

const std::vector<Verb> &Verbs();

}  // namespace zzvtool

#endif
