/* The workers the command-line tool can run. */
#ifndef ZZV_TOOL_VERBS_H
#define ZZV_TOOL_VERBS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rudari.h"

namespace zzvtool {

enum class Kind {
    Int,    /* one number in min ... max, or one of the choices */
    List,   /* comma-separated numbers, each in min ... max (kernels, curve points, colour lists) */
    String, /* any text (names, file-like arguments of a worker) */
};

struct Param {
    const char *name;      /* option name without the leading dashes */
    int64_t min, max, def; /* accepted range and default (List, String: def unused) */
    const char *help;
    /* Named values: choices[i] stands for min + i (the number is accepted too). */
    std::vector<const char *> choices = {};
    Kind kind = Kind::Int;
};

struct Values {
    std::map<std::string, int64_t> ints;
    std::map<std::string, std::vector<int64_t>> lists; /* given List parameters only */
    std::map<std::string, std::string> strings;        /* given String parameters only */
    int64_t at(const std::string &name) const { return ints.at(name); }
};

/* What a verb works on. */
struct Job {
    BitmapHandle *bitmap; /* the input, changed in place */
    BitmapHandle *with;   /* the --with bitmap of verbs that take one, else null */
    const Values &values;
    std::string *json;    /* result-only verbs write their JSON here */
    std::string *message; /* a failure's cause in the user's terms (optional) */
    /* Verbs with outputs > 0 create their result bitmaps here (zeroed
       descriptors, one per OUT, created with KrnCreateBitmap). */
    std::vector<BitmapHandle> *results;
};

struct Verb {
    const char *name;
    const char *help;
    std::vector<Param> params;
    bool resultOnly; /* prints JSON instead of writing an image */
    bool needsWith;  /* takes a second image: --with FILE */
    /* Runs the worker and returns its result code. */
    int32_t (*run)(Job &job);
    /* A neighbourhood filter: palette and low-depth input is expanded first
       (a filter's new colours would otherwise snap back to the palette). */
    bool filter = false;
    /* Takes --sigma (pixels) in place of --radius. */
    bool sigma = false;
    /* New bitmaps written to this many OUT files, in place of IN changed in
       place (0: IN itself, or nothing for result-only verbs). */
    int outputs = 0;
    const char *outputNames = nullptr; /* e.g. "RED GREEN BLUE" */
    /* A check of the arguments alone; returns the problem or null. */
    std::string (*check)(const Values &values) = nullptr;
    /* ---- point-worker fields ---- */
    /* Takes no IN: builds a table and prints it as JSON (job.bitmap is null). */
    bool noInput = false;
    /* Prints JSON in place of writing OUT when this Int parameter is non-zero. */
    const char *jsonWhen = nullptr;
    /* ---- end of point-worker fields ---- */
};

const std::vector<Verb> &Verbs();

/* The radius of the Gaussian whose sigma is nearest (1 ... 255) and that sigma. */
int32_t RadiusForSigma(double sigma, double *actual);

}  // namespace zzvtool

#endif
