/* zzv: runs the library's workers on PNG files.

     zzv list
     zzv info FILE
     zzv WORKER [--name value ...] [region and format options] IN [OUT] */
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
};

int32_t ZZV_CALL OnStatus(int32_t percent, void *user) {
    auto *p = static_cast<Progress *>(user);
    if (g_interrupted) return 0;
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
                 "       zzv info FILE\n"
                 "       zzv WORKER [--PARAM VALUE ...] [options] IN OUT   (result-only workers: IN)\n"
                 "options: --region x,y,w,h | --region-ellipse x,y,w,h | --region-mask FILE\n"
                 "         --bits 12 --signed --low-bit N --high-bit N --progress --quiet\n");
    return 2;
}

int Fail(int32_t code, const char *what) {
    const char *text = ZzvResultMessage(code);
    std::fprintf(stderr, "zzv: %s failed with result %d: %s\n", what, code, text ? text : "code returned by the status callback");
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

bool ParseRect(const char *s, int32_t r[4]) {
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
    if (v[2] <= 0 || v[3] <= 0) return false;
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

int32_t SetEllipseRegion(BitmapHandle *b, const int32_t r[4]) {
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(b->Height));
    // Pixel centres inside the ellipse inscribed in the rectangle.
    const int64_t w = r[2], h = r[3];
    for (int32_t y = 0; y < b->Height; ++y) {
        int64_t dy2 = 2 * (y - r[1]) + 1 - h;  // 2 * (centre offset), in half pixels
        if (dy2 * dy2 > h * h) continue;
        std::vector<uint8_t> mask(static_cast<size_t>(b->Width), 0);
        for (int32_t x = 0; x < b->Width; ++x) {
            int64_t dx2 = 2 * (x - r[0]) + 1 - w;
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

const char *OrderName(int order) {
    switch (order) {
    case 0: return "rgb";
    case 1: return "bgr";
    case 2: return "gray";
    case 5: return "order5";
    default: return "unknown";
    }
}

int Info(const std::string &path, const LoadOptions &options) {
    BitmapHandle b{};
    std::string error;
    if (!LoadPng(path, &b, options, &error)) {
        std::fprintf(stderr, "zzv: %s\n", error.c_str());
        return 1;
    }
    std::printf("{\"width\": %d, \"height\": %d, \"bits\": %d, \"colorOrder\": \"%s\", \"paletteEntries\": %d, "
                "\"lowBit\": %d, \"highBit\": %d, \"signed\": %s, \"gray\": %s}\n",
                b.Width, b.Height, b.BitsPerPixel, OrderName(b.ColorOrder), b.Palette ? b.ColorCount : 0, b.LowBit,
                b.HighBit == -1 ? b.BitsPerPixel - 1 : b.HighBit, (b.Flags & ZZV_FLAG_SIGNED) ? "true" : "false",
                KrnIsGrayBitmap(&b) ? "true" : "false");
    KrnFreeBitmap(&b);
    return 0;
}

int List() {
    std::printf("Workers (zzv WORKER [options] IN OUT):\n");
    for (const Verb &v : Verbs()) {
        std::printf("  %-12s %s%s\n", v.name, v.help, v.resultOnly ? " (prints JSON; no OUT)" : "");
        for (const Param &p : v.params)
            std::printf("      --%-12s %lld ... %lld, default %lld: %s\n", p.name, static_cast<long long>(p.min),
                        static_cast<long long>(p.max), static_cast<long long>(p.def), p.help);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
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
    std::string regionRect, regionEllipse, regionMask;
    bool forceProgress = false, quiet = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char *what) -> const char * {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (a.rfind("--", 0) != 0) {
            files.push_back(a);
            continue;
        }
        std::string name = a.substr(2);
        int64_t v = 0;
        if (name == "signed") load.isSigned = true;
        else if (name == "progress") forceProgress = true;
        else if (name == "quiet") quiet = true;
        else if (name == "bits" || name == "low-bit" || name == "high-bit") {
            if (!ParseInt(next(a.c_str()), &v) || v < -1 || v > 64) return Usage(("bad value for " + a).c_str());
            (name == "bits" ? load.bits : name == "low-bit" ? load.lowBit : load.highBit) = static_cast<int>(v);
            if (name == "bits" && v != 12) return Usage("--bits takes 12");
        } else if (name == "region" || name == "region-ellipse" || name == "region-mask") {
            const char *s = next(a.c_str());
            if (!s) return Usage(("missing value for " + a).c_str());
            (name == "region" ? regionRect : name == "region-ellipse" ? regionEllipse : regionMask) = s;
        } else if (verb && values.count(name)) {
            const Param *param = nullptr;
            for (const Param &p : verb->params)
                if (name == p.name) param = &p;
            if (!ParseInt(next(a.c_str()), &v)) return Usage(("bad or missing value for " + a).c_str());
            if (v < param->min || v > param->max)
                return Usage(("--" + name + " must lie in " + std::to_string(param->min) + " ... " +
                              std::to_string(param->max)).c_str());
            values[name] = v;
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (cmd == "info") return files.size() == 1 ? Info(files[0], load) : Usage("info takes one FILE");
    const size_t wantFiles = verb->resultOnly ? 1 : 2;
    if (files.size() != wantFiles) return Usage(verb->resultOnly ? "this worker takes IN only" : "give IN and OUT");
    if (!verb->resultOnly && (files[1] == files[0] || SameFile(files[0], files[1])))
        return Usage("OUT must not be the input file");
    if (!regionRect.empty() + !regionEllipse.empty() + !regionMask.empty() > 1) return Usage("give at most one region option");

    BitmapHandle bitmap{};
    std::string error;
    if (!LoadPng(files[0], &bitmap, load, &error)) {
        std::fprintf(stderr, "zzv: %s\n", error.c_str());
        return 1;
    }
    struct Freer {
        BitmapHandle *b;
        ~Freer() { KrnFreeBitmap(b); }
    } freer{&bitmap};

    int32_t rect[4];
    if (!regionRect.empty()) {
        if (!ParseRect(regionRect.c_str(), rect)) return Usage("--region takes x,y,w,h with w, h > 0");
        RECT rc{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
        int32_t r = DisSetBitmapRgnRect(&bitmap, nullptr, &rc, 1);
        if (r != 1) return Fail(r, "setting the region");
    } else if (!regionEllipse.empty()) {
        if (!ParseRect(regionEllipse.c_str(), rect)) return Usage("--region-ellipse takes x,y,w,h with w, h > 0");
        int32_t r = SetEllipseRegion(&bitmap, rect);
        if (r != 1) return Fail(r, "setting the region");
    } else if (!regionMask.empty()) {
        if (!SetMaskRegion(&bitmap, regionMask, &error)) {
            std::fprintf(stderr, "zzv: %s\n", error.c_str());
            return 1;
        }
    }

    Progress progress;
    progress.show = !quiet && (forceProgress || isatty(2));
    std::signal(SIGINT, OnInterrupt);
    StatusCallback oldCb = nullptr;
    void *oldUser = nullptr;
    KrnSwapStatusCallback(OnStatus, &progress, &oldCb, &oldUser);
    std::string json;
    int32_t result = verb->run(&bitmap, values, &json);
    KrnSwapStatusCallback(oldCb, oldUser, nullptr, nullptr);
    if (progress.show && progress.last >= 0 && progress.last < 100) std::fputc('\n', stderr);
    if (g_interrupted || result == 0) {
        std::fprintf(stderr, "zzv: %s was cancelled; nothing written\n", verb->name);
        return 130;
    }
    if (result != 1) return Fail(result, verb->name);
    if (verb->resultOnly) {
        std::printf("%s\n", json.c_str());
        return 0;
    }
    // Write beside OUT first so that a failed write leaves no partial file.
    std::string tmp = files[1] + ".zzv-tmp";
    if (!SavePng(tmp, &bitmap, &error)) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "zzv: %s\n", error.c_str());
        return 1;
    }
    if (std::rename(tmp.c_str(), files[1].c_str()) != 0) {
        std::remove(tmp.c_str());
        std::fprintf(stderr, "zzv: cannot write %s\n", files[1].c_str());
        return 1;
    }
    return 0;
}
