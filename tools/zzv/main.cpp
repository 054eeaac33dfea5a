/* zzv: runs the library's workers on PNG files.

     zzv list
     zzv info [format options] FILE
     zzv WORKER [--name value ...] [region and format options] IN [OUT]

   The input is only read; OUT is written through a temporary file beside it
   and renamed, so a failure or a cancel leaves no OUT. Exit status: 0 done,
   1 failure (with the result code and its meaning), 2 bad arguments (with
   the usage), 130 cancelled. Ctrl-C makes the status callback cancel; for
   tests, ZZV_CANCEL_AT=k makes the k-th progress report cancel the same way,
   ZZV_FAIL_ALLOCATION=n makes the worker's n-th kernel allocation fail, and
   ZZV_CHECK_LEAKS=1 turns kernel blocks left at exit into status 3. */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "png_io.h"
#include "verbs.h"
#include "vovero.h"
#include "win32.h"
#include "zuzivozod/result_text.h"

using namespace zzvtool;

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) { g_interrupted = 1; }

struct Progress {
    bool show = false;
    int last = -1;
    long reports = 0;
    long cancelAt = 0; /* ZZV_CANCEL_AT: cancel at this report (1 = the first); 0 never */
};

/* Ctrl-C, or the test hook ZZV_CANCEL_AT=k, makes the k-th report cancel. */
int32_t ZZV_CALL OnStatus(int32_t percent, void *user) {
    auto *p = static_cast<Progress *>(user);
    ++p->reports;
    if (p->cancelAt > 0 && p->reports >= p->cancelAt) g_interrupted = 1;
    if (g_interrupted) return 0;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    if (p->show && percent != p->last) {
        p->last = percent;
        int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################", 40 - filled, "",
                     percent);
        if (percent >= 100) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    return 1;
}

int Usage(const char *why = nullptr) {
    if (why) std::fprintf(stderr, "zzv: %s\n", why);
    std::fprintf(stderr,
                 "usage: zzv list\n"
                 "       zzv info [format options] FILE\n"
                 "       zzv WORKER [--PARAM VALUE ...] [options] IN OUT   (result-only workers: IN)\n"
                 "options: --region x,y,w,h | --region-ellipse x,y,w,h | --region-mask FILE\n"
                 "         --with FILE (second image of combine) --progress --quiet\n"
                 "format options: --bits 12 --signed --low-bit N --high-bit N\n"
                 "ZZV_CANCEL_AT=k makes the k-th progress report cancel (as Ctrl-C does)\n");
    return 2;
}

/* Every failure: the code and its meaning. */
int Fail(int32_t code, const char *what) {
    const char *text = ZzvResultMessage(code);
    std::fprintf(stderr, "zzv: %s failed with result %d: %s\n", what, code,
                 text ? text : "a code passed on from the kernel, display library or status callback");
    return 1;
}

bool ParseInt(const char *s, int64_t *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (*end) return false;
    *out = v;
    return true;
}

/* x,y,w,h with coordinates within +-2^20 and 0 < w, h <= maxSide. */
bool ParseRect(const char *s, int32_t r[4], int64_t maxSide) {
    int64_t v[4];
    std::string text = s ? s : "";
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t comma = text.find(',', pos);
        std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!ParseInt(part.c_str(), &v[i]) || v[i] < -(1 << 20) || v[i] > (1 << 20)) return false;
        if (i < 3 && comma == std::string::npos) return false;
        pos = comma + 1;
        if (i == 3 && comma != std::string::npos) return false;
    }
    if (v[2] <= 0 || v[3] <= 0 || v[2] > maxSide || v[3] > maxSide) return false;
    for (int i = 0; i < 4; ++i) r[i] = static_cast<int32_t>(v[i]);
    return true;
}

/* A region from per-row runs (left, right exclusive); empty rows allowed. */
int32_t SetRegionFromRows(BitmapHandle *b, const std::vector<std::vector<int32_t>> &rows) {
    std::vector<uint32_t> counts;
    std::vector<int32_t> runs;
    for (const auto &r : rows) {
        counts.push_back(static_cast<uint32_t>(r.size()));
        runs.insert(runs.end(), r.begin(), r.end());
    }
    HRGN h = W32_CreateRgnFromRuns(0, static_cast<int32_t>(rows.size()), counts.data(), runs.data());
    if (!h) return -1;
    int32_t r = DisSetBitmapRgnHandle(b, nullptr, h, 1);
    KrnDeleteObject(h);
    return r;
}

std::vector<int32_t> MaskRuns(const std::vector<uint8_t> &row) {
    std::vector<int32_t> runs;
    size_t x = 0;
    while (x < row.size()) {
        while (x < row.size() && !row[x]) ++x;
        if (x == row.size()) break;
        size_t s = x;
        while (x < row.size() && row[x]) ++x;
        runs.push_back(static_cast<int32_t>(s));
        runs.push_back(static_cast<int32_t>(x));
    }
    return runs;
}

/* Pixel centres inside the ellipse inscribed in the rectangle (w, h at most
   2^15, so the integer test below stays within 64 bits). */
int32_t SetEllipseRegion(BitmapHandle *b, const int32_t r[4]) {
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(b->Height));
    const int64_t w = r[2], h = r[3];
    const int32_t x0 = std::max(0, r[0]), x1 = static_cast<int32_t>(std::min<int64_t>(b->Width, int64_t{r[0]} + w));
    for (int32_t y = 0; y < b->Height; ++y) {
        const int64_t dy2 = 2 * (int64_t{y} - r[1]) + 1 - h;  // twice the offset from the centre
        if (dy2 * dy2 > h * h || x0 >= x1) continue;
        std::vector<uint8_t> mask(static_cast<size_t>(b->Width), 0);
        for (int32_t x = x0; x < x1; ++x) {
            const int64_t dx2 = 2 * (int64_t{x} - r[0]) + 1 - w;
            // (dx / w)^2 + (dy / h)^2 <= 1 in integers
            if (dx2 * dx2 * h * h + dy2 * dy2 * w * w <= w * w * h * h) mask[static_cast<size_t>(x)] = 1;
        }
        rows[static_cast<size_t>(y)] = MaskRuns(mask);
    }
    return SetRegionFromRows(b, rows);
}

bool SetMaskRegion(BitmapHandle *b, const std::string &path, std::string *error) {
    BitmapHandle mask{};
    if (!LoadPng(path, &mask, LoadOptions{}, error)) return false;
    bool ok = mask.Width == b->Width && mask.Height == b->Height && mask.BitsPerPixel <= 8;
    if (!ok) {
        *error = "the region mask must be a 1- or 8-bit image of the input's size";
    } else {
        std::vector<std::vector<int32_t>> rows(static_cast<size_t>(b->Height));
        std::vector<uint8_t> raw(static_cast<size_t>(mask.BytesPerLine));
        for (int32_t y = 0; y < mask.Height; ++y) {
            KrnGetBitmapRow(&mask, raw.data(), y, static_cast<uint32_t>(mask.BytesPerLine));
            std::vector<uint8_t> row(static_cast<size_t>(mask.Width));
            for (int32_t x = 0; x < mask.Width; ++x) {
                int bits = mask.BitsPerPixel;
                int v = bits == 8 ? raw[static_cast<size_t>(x)]
                                  : (raw[static_cast<size_t>(x * bits / 8)] >> (8 - bits - (x * bits) % 8)) & ((1 << bits) - 1);
                row[static_cast<size_t>(x)] = v != 0;
            }
            rows[static_cast<size_t>(y)] = MaskRuns(row);
        }
        if (SetRegionFromRows(b, rows) != 1) {
            *error = "the display library refused the mask region";
            ok = false;
        }
    }
    KrnFreeBitmap(&mask);
    return ok;
}

bool SameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/* Only the fields that mean something for the bitmap's kind. */
int Info(const std::string &path, const LoadOptions &options) {
    BitmapHandle b{};
    std::string error;
    if (!LoadPng(path, &b, options, &error)) {
        std::fprintf(stderr, "zzv: %s\n", error.c_str());
        return 1;
    }
    std::string s = "{\"width\": " + std::to_string(b.Width) + ", \"height\": " + std::to_string(b.Height) +
                    ", \"bits\": " + std::to_string(b.BitsPerPixel);
    if (b.ColorOrder == ZZV_ORDER_GRAY) {
        s += ", \"kind\": \"gray\", \"lowBit\": " + std::to_string(b.LowBit) +
             ", \"highBit\": " + std::to_string(b.HighBit == -1 ? b.BitsPerPixel - 1 : b.HighBit) +
             ", \"signed\": " + ((b.Flags & ZZV_FLAG_SIGNED) ? "true" : "false");
    } else if (b.BitsPerPixel <= 8) {
        s += ", \"kind\": \"palette\", \"paletteEntries\": " + std::to_string(b.ColorCount) +
             ", \"grayPalette\": " + (KrnIsGrayBitmap(&b) ? "true" : "false");
    } else {
        const char *order = b.ColorOrder == ZZV_ORDER_BGR ? "bgr" : b.ColorOrder == ZZV_ORDER_RGB ? "rgb" : "other";
        s += std::string(", \"kind\": \"colour\", \"colorOrder\": \"") + order + "\", \"alpha\": " +
             (b.BitsPerPixel == 32 || b.BitsPerPixel == 64 ? "true" : "false");
    }
    std::printf("%s}\n", s.c_str());
    KrnFreeBitmap(&b);
    return 0;
}

int List() {
    std::printf("Workers (zzv WORKER [options] IN OUT):\n");
    for (const Verb &v : Verbs()) {
        std::printf("  %-12s %s%s%s\n", v.name, v.help, v.needsWith ? " (needs --with FILE)" : "",
                    v.resultOnly ? " (prints JSON; no OUT)" : "");
        for (const Param &p : v.params) {
            std::printf("      --%-20s %lld ... %lld, default %lld: %s", p.name, static_cast<long long>(p.min),
                        static_cast<long long>(p.max), static_cast<long long>(p.def), p.help);
            for (size_t i = 0; i < p.choices.size(); ++i)
                std::printf("%s%lld %s", i ? ", " : " (", static_cast<long long>(p.min) + static_cast<long long>(i),
                            p.choices[i]);
            std::printf("%s\n", p.choices.empty() ? "" : ")");
        }
    }
    return 0;
}

/* A parameter value: a number in range, or one of the parameter's names. */
bool ParseValue(const Param &p, const char *s, int64_t *out) {
    if (!s) return false;
    for (size_t i = 0; i < p.choices.size(); ++i)
        if (std::strcmp(s, p.choices[i]) == 0) return *out = p.min + static_cast<int64_t>(i), true;
    return ParseInt(s, out) && *out >= p.min && *out <= p.max;
}

bool LoadOrSay(const std::string &path, BitmapHandle *b, const LoadOptions &load) {
    std::string error;
    if (LoadPng(path, b, load, &error)) return true;
    std::fprintf(stderr, "zzv: %s\n", error.c_str());
    return false;
}

struct Freer {
    BitmapHandle *b;
    ~Freer() {
        if (b->Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(b);
    }
};

int Run(int argc, char **argv) {
    if (argc < 2) return Usage();
    const std::string cmd = argv[1];
    if (cmd == "list") return argc == 2 ? List() : Usage("list takes no arguments");
    if (cmd == "-h" || cmd == "--help" || cmd == "help") return Usage(), 0;

    const Verb *verb = nullptr;
    for (const Verb &v : Verbs())
        if (cmd == v.name) verb = &v;
    if (!verb && cmd != "info") return Usage(("unknown worker '" + cmd + "' (see zzv list)").c_str());

    LoadOptions load;
    Values values;
    if (verb)
        for (const Param &p : verb->params) values[p.name] = p.def;
    std::vector<std::string> files;
    std::string regionRect, regionEllipse, regionMask, withFile;
    bool forceProgress = false, quiet = false, anyRegion = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a.rfind("--", 0) != 0 || a == "--") {
            files.push_back(a);
            continue;
        }
        const std::string name = a.substr(2);
        int64_t v = 0;
        const Param *param = nullptr;
        if (verb)
            for (const Param &p : verb->params)
                if (name == p.name) param = &p;
        if (name == "signed") {
            load.isSigned = true;
        } else if (name == "progress") {
            forceProgress = true;
        } else if (name == "quiet") {
            quiet = true;
        } else if (name == "bits") {
            if (!ParseInt(value, &v) || v != 12) return Usage("--bits takes 12");
            load.bits = 12, ++i;
        } else if (name == "low-bit" || name == "high-bit") {
            if (!ParseInt(value, &v) || v < (name == "low-bit" ? 0 : -1) || v > 15)
                return Usage(("--" + name + " takes a bit number 0 ... 15" + (name == "high-bit" ? " (or -1)" : "")).c_str());
            (name == "low-bit" ? load.lowBit : load.highBit) = static_cast<int>(v), ++i;
        } else if (verb && (name == "region" || name == "region-ellipse" || name == "region-mask")) {
            if (!value) return Usage(("missing value for " + a).c_str());
            (name == "region" ? regionRect : name == "region-ellipse" ? regionEllipse : regionMask) = value;
            if (anyRegion) return Usage("give at most one region option");
            anyRegion = true, ++i;
        } else if (verb && verb->needsWith && name == "with") {
            if (!value) return Usage("missing value for --with");
            withFile = value, ++i;
        } else if (param) {
            if (!ParseValue(*param, value, &v))
                return Usage(("--" + name + " takes a value in " + std::to_string(param->min) + " ... " +
                              std::to_string(param->max) + (param->choices.empty() ? "" : " or a name (see zzv list)"))
                                 .c_str());
            values[name] = v, ++i;
        } else {
            return Usage(("unknown option " + a + (verb ? " for " + cmd : std::string()) + " (see zzv list)").c_str());
        }
    }
    if (cmd == "info") return files.size() == 1 ? Info(files[0], load) : Usage("info takes one FILE");
    const size_t wantFiles = verb->resultOnly ? 1 : 2;
    if (files.size() != wantFiles) return Usage(verb->resultOnly ? "this worker takes IN only" : "give IN and OUT");
    if (verb->needsWith && withFile.empty()) return Usage((cmd + " needs --with FILE").c_str());
    std::string tmp;
    if (!verb->resultOnly) {
        // Write beside OUT first so that a failed write or a cancel leaves no partial file.
        tmp = files[1] + ".zzv-tmp";
        for (const std::string &in : {files[0], withFile, regionMask})
            if (!in.empty() && (files[1] == in || SameFile(in, files[1]) || SameFile(in, tmp)))
                return Usage("OUT must not be an input file");
    }
    int32_t rect[4];
    if (!regionRect.empty() && !ParseRect(regionRect.c_str(), rect, 1 << 20))
        return Usage("--region takes x,y,w,h with w, h > 0");
    if (!regionEllipse.empty() && !ParseRect(regionEllipse.c_str(), rect, 1 << 15))
        return Usage("--region-ellipse takes x,y,w,h with 0 < w, h <= 32768");

    BitmapHandle bitmap{}, with{};
    Freer freeBitmap{&bitmap}, freeWith{&with};
    if (!LoadOrSay(files[0], &bitmap, load)) return 1;
    if (!withFile.empty() && !LoadOrSay(withFile, &with, LoadOptions{})) return 1;

    if (!regionRect.empty()) {
        RECT rc{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
        int32_t r = DisSetBitmapRgnRect(&bitmap, nullptr, &rc, 1);
        if (r != 1) return Fail(r, "setting the region");
    } else if (!regionEllipse.empty()) {
        int32_t r = SetEllipseRegion(&bitmap, rect);
        if (r != 1) return Fail(r, "setting the region");
    } else if (!regionMask.empty()) {
        std::string error;
        if (!SetMaskRegion(&bitmap, regionMask, &error)) {
            std::fprintf(stderr, "zzv: %s\n", error.c_str());
            return 1;
        }
    }

    // The display library drops an empty region, and a bitmap without one is
    // processed whole: a region that selects no pixel is refused instead.
    if (anyRegion && !DisBitmapHasRgn(&bitmap)) {
        std::fprintf(stderr, "zzv: the region holds no pixel of the image; nothing written\n");
        return 1;
    }

    Progress progress;
    progress.show = !quiet && (forceProgress || isatty(2));
    if (const char *k = std::getenv("ZZV_CANCEL_AT")) {
        int64_t n = 0;
        if (!ParseInt(k, &n) || n < 1) return Usage("ZZV_CANCEL_AT takes a report number from 1");
        progress.cancelAt = static_cast<long>(n);
    }
    int64_t failAt = 0;
    if (const char *k = std::getenv("ZZV_FAIL_ALLOCATION")) {
        if (!ParseInt(k, &failAt) || failAt < 1 || failAt > INT32_MAX)
            return Usage("ZZV_FAIL_ALLOCATION takes an allocation number from 1");
    }
    std::signal(SIGINT, OnInterrupt);
    StatusCallback oldCb = nullptr;
    void *oldUser = nullptr;
    KrnSwapStatusCallback(OnStatus, &progress, &oldCb, &oldUser);
    std::string json;
    Job job{&bitmap, withFile.empty() ? nullptr : &with, values, &json};
    if (failAt) KrnDebugFailAllocation(static_cast<int32_t>(failAt), 0);
    int32_t result = verb->run(job);
    if (failAt) KrnDebugFailAllocation(0, 0);
    KrnSwapStatusCallback(oldCb, oldUser, nullptr, nullptr);
    if (progress.show && progress.last >= 0 && progress.last < 100) std::fputc('\n', stderr);
    if (result == 0 || (g_interrupted && result == 1)) {
        std::fprintf(stderr, "zzv: %s was cancelled (result 0: %s); nothing written\n", verb->name,
                     ZzvResultMessage(0));
        return 130;
    }
    if (result != 1) return Fail(result, verb->name);
    if (verb->resultOnly) {
        std::printf("%s\n", json.c_str());
        return 0;
    }
    std::string error;
    if (!SavePng(tmp, &bitmap, &error)) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "zzv: cannot write %s (%s); nothing written\n", files[1].c_str(), error.c_str());
        return 1;
    }
    if (g_interrupted) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "zzv: interrupted; nothing written\n");
        return 130;
    }
    if (std::rename(tmp.c_str(), files[1].c_str()) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "zzv: cannot write %s\n", files[1].c_str());
        return 1;
    }
    return 0;
}

/* ZZV_CHECK_LEAKS=1 (for tests): every kernel block and object must be
   released at exit, else the leaks are listed and the exit status is 3. */
int CheckLeaks(int status) {
    if (!std::getenv("ZZV_CHECK_LEAKS")) return status;
    const int32_t blocks = KrnDebugLiveBlocks(), objects = KrnDebugLiveObjects();
    if (blocks == 0 && objects == 0) return status;
    char text[2048];
    KrnDebugListLeaks(text, sizeof text);
    std::fprintf(stderr, "zzv: %d kernel blocks and %d objects still live at exit:\n%s", blocks, objects, text);
    return 3;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return CheckLeaks(Run(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "zzv: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zzv: %s\n", e.what());
    }
    return 1;
}
