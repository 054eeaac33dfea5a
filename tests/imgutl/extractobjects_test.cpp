/* Object extraction and the result's records and list operations, through
   the exports: the documented small cases, a plain labelling reference on
   random images, the option checks and the faults built soundly. */
#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <string>
#include <tuple>
#include <vector>

#include "zuzivozod/objects.h"
#include "zzv_test.h"

namespace {

using Pixels = std::vector<int32_t>;

/* A white 8-bit gray image with dark pixels where `dark` says. */
zt::Bitmap Image(int32_t w, int32_t h, const std::vector<uint8_t> &dark, const zt::Format &f = zt::Fmt(8, 2)) {
    zt::Bitmap b(w, h, f);
    Pixels px(static_cast<size_t>(w) * h);
    // Writes one sample per pixel, so the format must have one component and dark must hold at
    // least w * h entries.
    for (size_t i = 0; i < px.size(); ++i) px[i] = dark[i] ? 0 : 255;
    b.write(px);
    return b;
}

// Clears the whole structure first, since a nonzero Reserved is refused, and leaves Colors and
// ScanRect null. Size must be 52: OptionChecks shows that 48 gives -789. A MaxObjects of 0 sets no
// limit.
ExtractObjectsOptions Options(uint32_t flags) {
    ExtractObjectsOptions o;
    memset(&o, 0, sizeof o);
    o.Size = 52;
    o.Flags = flags;
    o.MinFrameSide = -1;
    return o;
}

// Owns the extraction result. The tests pass &root to the extractor; a refused call leaves it null
// and the destructor then does nothing, otherwise the destructor frees it and expects 1. Do not
// copy a Result, as both copies would free the same root.
struct Result {
    ExtractObjectsData *root = nullptr;
    ~Result() {
        if (root) EXPECT_EQ(V_IntExtractObjects_FreeData(&root), 1);
    }
    // Looks at the first object set and needs a successful extraction before it, because neither
    // pointer is tested.
    ObjectList *objects() const { return root->First->Objects; }
};

// Walks a list in order, stopping at Count or at a null link, whichever comes first. A null list
// gives an empty vector, so callers can pass Children without testing it.
std::vector<ExtractedObject *> Members(const ObjectList *l) {
    std::vector<ExtractedObject *> v;
    if (!l) return v;
    ExtractedObject *o = l->First;
    for (uint32_t i = 0; i < l->Count && o; ++i, o = o->Next) v.push_back(o);
    return v;
}

// Turns (x, y) pairs into a row-major mask of w * h bytes. The pairs are not range-checked.
std::vector<uint8_t> Mask(int32_t w, int32_t h, std::initializer_list<std::pair<int, int>> dark) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    for (auto [x, y] : dark) m[static_cast<size_t>(y) * w + x] = 1;
    return m;
}

// Right and bottom are exclusive: the single pixel (5, 7) has the rectangle 5, 7, 6, 8. Comparing
// tuples makes a failure show all four sides at once.
void ExpectRect(const RECT &r, int32_t l, int32_t t, int32_t ri, int32_t b) {
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(l, t, ri, b));
}

TEST(Extract, SingleDarkPixelGivesFourPointsSouthEastNorthWest) {
    // Declared outside the inner block so that the bitmap and the result are already destroyed
    // when the leak count is checked.
    zt::LeakCheck leaks;
    {
        zt::Bitmap b = Image(12, 10, Mask(12, 10, {{5, 7}}));
        ExtractObjectsOptions o = Options(ZZV_EXTRACT_CONTOURS);
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        ASSERT_EQ(r.objects()->Count, 1u);
        ExtractedObject *obj = r.objects()->First;
        EXPECT_EQ(obj->Kind, 0);
        ExpectRect(obj->Rect, 5, 7, 6, 8);
        EXPECT_EQ(obj->Area, 1u);
        ASSERT_NE(obj->Contour, nullptr);
        ASSERT_EQ(obj->Contour->Count, 4u);
        // Contour points are pixel corners, with y growing downwards. From (5, 7) the path runs
        // down to (5, 8), right to (6, 8), up to (6, 7) and left back to the start.
        const int want[4][3] = {
            {5, 7, ZZV_DIR_SOUTH}, {5, 8, ZZV_DIR_EAST}, {6, 8, ZZV_DIR_NORTH}, {6, 7, ZZV_DIR_WEST}};
        ContourPoint *p = obj->Contour->First;
        for (int i = 0; i < 4; ++i, p = p->Next) {
            ASSERT_NE(p, nullptr);
            // The braces make a copy, so gtest's reference parameters bind to a temporary and not
            // to the field inside the 21-byte record.
            EXPECT_EQ(uint32_t{p->Size}, 21u);
            EXPECT_EQ(std::make_tuple(int32_t{p->X}, int32_t{p->Y}, int(p->Direction)),
                      std::make_tuple(want[i][0], want[i][1], want[i][2]));
        }
        // The list ends in null after the fourth point. The closing step back to the first point
        // is implied, not linked.
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(Extract, RingGivesOneHoleChildOnlyWithHierarchy) {
    std::vector<uint8_t> m(12 * 10, 0);
    // Darkens a 3 x 3 block except for its centre (5, 7), which leaves 8 dark pixels around one
    // light one.
    for (int y = 6; y <= 8; ++y)
        for (int x = 4; x <= 6; ++x) m[y * 12 + x] = !(x == 5 && y == 7);
    zt::Bitmap b = Image(12, 10, m);
    {
        ExtractObjectsOptions o = Options(ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY);
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        ASSERT_EQ(r.objects()->Count, 1u);
        ExtractedObject *obj = r.objects()->First;
        EXPECT_EQ(obj->Area, 8u);
        ASSERT_NE(obj->Children, nullptr);
        EXPECT_EQ(obj->ChildCount, 1u);
        ExtractedObject *hole = obj->Children->First;
        EXPECT_EQ(hole->Kind, 1);
        EXPECT_EQ(hole->Area, 1u);
        ExpectRect(hole->Rect, 5, 7, 6, 8);
        // The hole starts at the same kind of corner as an object, its top left, but sets off east
        // where an object sets off south. The two are therefore traced in opposite senses.
        EXPECT_EQ(int32_t{hole->Contour->First->X}, 5);
        EXPECT_EQ(int32_t{hole->Contour->First->Y}, 7);
        EXPECT_EQ(hole->Contour->First->Direction, ZZV_DIR_EAST);
    }
    {
        ExtractObjectsOptions o = Options(0);
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        // Without a hierarchy the hole is not dropped: it stands beside the ring in the same list.
        EXPECT_EQ(r.objects()->Count, 2u);
    }
}

TEST(Extract, CornerTouchingPixelsJoinOnlyWhenEightConnected) {
    // The two pixels share a corner but no side, so the connectivity flag alone decides whether
    // there are two objects of area 1 or one of area 2.
    zt::Bitmap b = Image(6, 6, Mask(6, 6, {{2, 2}, {3, 3}}));
    for (uint32_t flags : {0u, ZZV_EXTRACT_8CONNECTED}) {
        ExtractObjectsOptions o = Options(flags);
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        EXPECT_EQ(r.objects()->Count, flags ? 1u : 2u);
        if (flags) EXPECT_EQ(r.objects()->First->Area, 2u);
    }
}

TEST(Extract, SizeFiltersLimitAndEmptyImage) {
    std::vector<uint8_t> m(20 * 12, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) m[y * 20 + x] = 1; /* 3 x 3 */
    for (int x = 8; x < 12; ++x) m[6 * 20 + x] = 1;     /* 4 x 1 */
    for (int x = 13; x < 18; ++x) m[9 * 20 + x] = 1;    /* 5 x 1 */
    zt::Bitmap b = Image(20, 12, m);
    struct Case {
        uint32_t flags;
        int32_t min, max, limit;
        uint32_t count, small, large;
    } cases[] = {
        {ZZV_EXTRACT_MIN_SIZE | ZZV_EXTRACT_KEEP_REJECTED, 3, 0, 0, 2, 1, 0},
        {ZZV_EXTRACT_MAX_SIZE | ZZV_EXTRACT_KEEP_REJECTED, 0, 4, 0, 1, 0, 2},
        {ZZV_EXTRACT_MAX_SIZE, 0, 4, 0, 1, 0, 0},
        {0, 0, 0, 2, 2, 0, 0},
    };
    // The counts agree with taking the longer side as the size, 3, 4 and 5 here, with both limits
    // exclusive. A minimum of 3 rejects the square and keeps the two bars; a maximum of 4 keeps
    // the square and rejects both bars. The last case has no filter and stops at two of the three
    // objects.
    for (const Case &c : cases) {
        ExtractObjectsOptions o = Options(c.flags);
        o.MinSize = c.min;
        o.MaxSize = c.max;
        o.MaxObjects = c.limit;
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        EXPECT_EQ(r.objects()->Count, c.count) << c.flags;
        if (c.small) EXPECT_EQ(r.root->First->TooSmall->Count, c.small);
        if (c.large) EXPECT_EQ(r.root->First->TooLarge->Count, c.large);
        // Unless rejected objects are kept, the list for them is not created at all, even when the
        // filter did reject some.
        if (!(c.flags & ZZV_EXTRACT_KEEP_REJECTED)) EXPECT_EQ(r.root->First->TooLarge, nullptr);
    }
    zt::Bitmap white = Image(9, 9, std::vector<uint8_t>(81, 0));
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_HIERARCHY | ZZV_EXTRACT_CONTOURS);
    Result r;
    ASSERT_EQ(V_IntExtractObjectsBitmap(white.get(), &o, &r.root), 1);
    // An image without objects still succeeds with one set whose list is empty, so callers need
    // not expect a null First.
    EXPECT_EQ(r.root->Count, 1u);
    EXPECT_EQ(r.objects()->Count, 0u);
}

TEST(Extract, OptionChecks) {
    zt::Bitmap b = Image(8, 8, Mask(8, 8, {{1, 1}}));
    // Shared by all the refused calls below and never freed, so each of them has to leave it null.
    ExtractObjectsData *out = nullptr;
    // Lies wholly to the right of the 8 pixel wide bitmap. With no overlap left the call is
    // refused, unlike a rectangle that is partly outside.
    RECT right = {20, 0, 30, 8};
    struct Case {
        uint32_t flags;
        int32_t want;
        const RECT *scan;
    } cases[] = {
        {ZZV_EXTRACT_FLATTEN, -13, nullptr},
        {ZZV_EXTRACT_DESCENDANTS | ZZV_EXTRACT_HIERARCHY, -13, nullptr},
        {ZZV_EXTRACT_HOLE_FILTER, -13, nullptr},
        {ZZV_EXTRACT_FRAMES | ZZV_EXTRACT_HIERARCHY | ZZV_EXTRACT_HOLE_FILTER, -13, nullptr},
        {ZZV_EXTRACT_COLORS, -13, nullptr}, /* gray-order: no palette to take colours from */
        {0, -13, &right},
    };
    for (const Case &c : cases) {
        ExtractObjectsOptions o = Options(c.flags);
        o.ScanRect = c.scan;
        EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &out), c.want) << c.flags;
        EXPECT_EQ(out, nullptr);
    }
    // Each limit would be accepted alone; a minimum of 5 above a maximum of 4 is refused.
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_MIN_SIZE | ZZV_EXTRACT_MAX_SIZE);
    o.MinSize = 5;
    o.MaxSize = 4;
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &out), -13);
    o = Options(0);
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), nullptr, &out), -13);
    EXPECT_EQ(V_IntExtractObjectsBitmap(nullptr, &o, &out), -13);
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, nullptr), -13);
    // A nonzero Reserved or a wrong Size counts as a bad structure and gives -789, while bad
    // values and null pointers give -13.
    o.Reserved = 1;
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &out), -789);
    o = Options(0);
    o.Size = 48;
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &out), -789);
    ExtractObjectsOptionsEx ex;
    memset(&ex, 0, sizeof ex);
    // The extended options are accepted with a size of 76 in the tests below, so 72 must be
    // refused even though the inner options are valid.
    ex.Size = 72;
    ex.Options = Options(0);
    EXPECT_EQ(V_IntExtractObjectsBitmap_Internal(b.get(), &ex, &out), -789);
    // This is the flag set refused in the table plus ZZV_EXTRACT_DESCENDANTS. Here the ratio of
    // 1.5 is the value under test.
    o = Options(ZZV_EXTRACT_FRAMES | ZZV_EXTRACT_DESCENDANTS | ZZV_EXTRACT_HOLE_FILTER | ZZV_EXTRACT_HIERARCHY);
    o.FillRatio = 1.5;
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &out), -13);
    EXPECT_EQ(out, nullptr);
    /* A scan rectangle partly outside is cut to the bitmap. */
    RECT part = {-5, -5, 4, 4};
    o = Options(0);
    o.ScanRect = &part;
    Result r;
    ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
    EXPECT_EQ(r.objects()->Count, 1u);
}

/* ---- Reference: plain labelling ---- */

struct Component {
    // Uses the same numbers as ExtractedObject's Kind: 0 for a dark object, 1 for a hole.
    int kind;
    RECT rect;
    uint32_t area;
    int parent; /* -1: top level */
};

/* fg components (4 or 8 connected), and bg components with the other
   connectivity that do not touch the border; parent of each from the pixel
   above its first pixel in raster order. */
std::vector<Component> Label(const std::vector<uint8_t> &dark, int w, int h, bool eight) {
    // -2 marks a pixel not yet visited. Component ids start at 0, and -1 is kept for "no parent".
    std::vector<int> label(dark.size(), -2);
    std::vector<Component> comps;
    std::vector<bool> outside;
    for (int start = 0; start < w * h; ++start) {
        if (label[start] != -2) continue;
        const bool fg = dark[start];
        // Background takes the opposite connectivity so that rings and holes agree. Four dark
        // pixels that touch only at corners close a ring when dark is 8-connected, and the light
        // pixel between them is a hole only if light cannot slip out diagonally.
        const bool conn8 = fg ? eight : !eight;
        const int id = static_cast<int>(comps.size());
        // The rectangle starts inside out, at w, h, 0, 0, so the first pixel's min and max set all
        // four sides.
        Component c{fg ? 0 : 1, {w, h, 0, 0}, 0, -1};
        bool border = false;
        std::queue<int> q;
        q.push(start);
        // A pixel is labelled when it is queued, not when it is taken out. Otherwise several
        // neighbours could queue it and its area would be counted more than once.
        label[start] = id;
        while (!q.empty()) {
            const int i = q.front();
            q.pop();
            const int x = i % w, y = i / w;
            ++c.area;
            c.rect.left = std::min(c.rect.left, x);
            c.rect.top = std::min(c.rect.top, y);
            c.rect.right = std::max(c.rect.right, x + 1);
            c.rect.bottom = std::max(c.rect.bottom, y + 1);
            // Recorded for both kinds but used only for background: a dark object at the border is
            // still an object.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) border = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Skips the pixel itself and, with 4-connectivity, the four diagonal
                    // neighbours.
                    if ((!dx && !dy) || (!conn8 && dx && dy)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const int j = ny * w + nx;
                    if (label[j] == -2 && dark[j] == dark[i]) {
                        label[j] = id;
                        q.push(j);
                    }
                }
        }
        const int sx = start % w, sy = start / w;
        // start is the component's first pixel in raster order, so the pixel above it is already
        // labelled and has the other shade. It belongs to the component that surrounds this one.
        // In row 0 there is nothing above, hence -1.
        c.parent = sy == 0 ? -1 : label[(sy - 1) * w + sx];
        comps.push_back(c);
        outside.push_back(!fg && border);
    }
    /* Drop the background reaching the border; objects inside it are top level. */
    std::vector<Component> out;
    // Maps the first-pass ids to positions in out; -1 stands for a dropped background component.
    std::vector<int> remap(comps.size(), -1);
    for (size_t i = 0; i < comps.size(); ++i)
        if (!outside[i]) {
            remap[i] = static_cast<int>(out.size());
            out.push_back(comps[i]);
        }
    // Parents still hold first-pass ids at this point. A parent that was dropped turns its
    // children into top-level objects; the others are renumbered.
    for (Component &c : out) c.parent = c.parent >= 0 && !outside[c.parent] ? remap[c.parent] : -1;
    return out;
}

// Describes a component as text, for example "0:5,7,6,8/1" for the single dark pixel at (5, 7), so
// that results in different orders can be sorted and compared.
std::string Key(int kind, const RECT &r, uint32_t area) {
    return std::to_string(kind) + ":" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "/" + std::to_string(area);
}

// Adds the parent to each key. A 3 x 3 ring at (4, 6) with its centre open gives "0:4,6,7,9/8<top"
// and "1:5,7,6,8/1<0:4,6,7,9/8". Equal keys are kept, so the number of components is compared as
// well.
std::vector<std::string> ReferenceKeys(const std::vector<Component> &c) {
    std::vector<std::string> v;
    for (const Component &x : c)
        v.push_back(Key(x.kind, x.rect, x.area) + "<" +
                    (x.parent < 0 ? std::string("top") : Key(c[x.parent].kind, c[x.parent].rect, c[x.parent].area)));
    std::sort(v.begin(), v.end());
    return v;
}

// Walks the extracted tree depth first and appends keys in the format of ReferenceKeys. The order
// is the tree's, so callers sort before comparing. A null parent is written as "top".
void Collect(const ObjectList *l, const ExtractedObject *parent, std::vector<std::string> *v) {
    for (ExtractedObject *o : Members(l)) {
        v->push_back(Key(o->Kind, o->Rect, o->Area) + "<" +
                     (parent ? Key(parent->Kind, parent->Rect, parent->Area) : std::string("top")));
        Collect(o->Children, o, v);
    }
}

TEST(Extract, RandomImagesMatchAPlainLabelling) {
    zt::Rng rng(22);
    for (int round = 0; round < 120; ++round) {
        // Sizes start at 1, so images of a single row or column, where every pixel lies on the
        // border, can occur too.
        const int w = rng.range(1, 40), h = rng.range(1, 19);
        const int density = rng.range(20, 70);
        std::vector<uint8_t> dark(static_cast<size_t>(w) * h);
        for (auto &d : dark) d = rng.range(0, 99) < density;
        zt::Bitmap b = Image(w, h, dark);
        for (bool eight : {false, true}) {
            // Bit 1 selects 8-connectivity and has to agree with the eight argument given to Label
            // below.
            ExtractObjectsOptions o = Options(ZZV_EXTRACT_HIERARCHY | ZZV_EXTRACT_CONTOURS | (eight ? 1u : 0u));
            Result r;
            ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
            const std::vector<Component> reference = Label(dark, w, h, eight);
            std::vector<std::string> got;
            Collect(r.objects(), nullptr, &got);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, ReferenceKeys(reference)) << "round " << round << " eight " << eight;
            /* Without a hierarchy (pieces recycled as rings close, nothing
               parked) every object and hole is in the one list. */
            ExtractObjectsOptions flat = Options(eight ? 1u : 0u);
            Result flatResult;
            ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &flat, &flatResult.root), 1);
            std::vector<std::string> flatKeys, want;
            // Parents are left out on both sides here, because a flat list does not record them.
            for (ExtractedObject *x : Members(flatResult.objects())) flatKeys.push_back(Key(x->Kind, x->Rect, x->Area));
            for (const Component &c : reference) want.push_back(Key(c.kind, c.rect, c.area));
            std::sort(flatKeys.begin(), flatKeys.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(flatKeys, want) << "round " << round << " eight " << eight << " without a hierarchy";
            /* Without contours straight cracks are traced as one piece: the same objects. */
            ExtractObjectsOptions plain = Options(ZZV_EXTRACT_HIERARCHY | (eight ? 1u : 0u));
            Result untraced;
            ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &plain, &untraced.root), 1);
            std::vector<std::string> same;
            Collect(untraced.objects(), nullptr, &same);
            std::sort(same.begin(), same.end());
            EXPECT_EQ(same, got) << "round " << round << " eight " << eight << " without contours";
            /* Every contour is closed: one point per unit edge, each step one unit in its direction. */
            std::vector<const ExtractedObject *> all;
            // A std::function rather than auto, because the lambda has to call itself by name for
            // the children.
            std::function<void(const ObjectList *)> walk = [&](const ObjectList *l) {
                for (ExtractedObject *x : Members(l)) {
                    all.push_back(x);
                    walk(x->Children);
                }
            };
            walk(r.objects());
            for (const ExtractedObject *x : all) {
                const ContourPoint *p = x->Contour->First;
                for (uint32_t i = 0; i < x->Contour->Count; ++i, p = p->Next) {
                    // The last point has no successor, so its step is checked against the first
                    // point, which proves that the path closes.
                    const ContourPoint *n = p->Next ? p->Next : x->Contour->First;
                    // Indexed by Direction: 0 steps right, 1 up, 2 left and 3 down, with y growing
                    // downwards.
                    static const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, -1, 0, 1};
                    ASSERT_EQ(p->X + dx[p->Direction], int32_t{n->X});
                    ASSERT_EQ(p->Y + dy[p->Direction], int32_t{n->Y});
                }
            }
        }
    }
}

/* 8-bit gray keeps 8-bit meaning: gray-order and gray-palette storage give
   the same objects (threshold 128). */
TEST(Extract, GrayOrderAndGrayPaletteGiveTheSameObjects) {
    zt::Rng rng(5);
    Pixels px(31 * 17);
    // The values lie on both sides of 128, so a small shift in how either storage is read would
    // move pixels across the threshold.
    for (auto &v : px) v = rng.range(100, 156);
    std::vector<std::string> keys[2];
    int i = 0;
    for (const zt::Format &f : {zt::Fmt(8, 2), zt::Fmt(8, 1)}) {
        zt::Bitmap b(31, 17, f);
        b.write(px);
        ExtractObjectsOptions o = Options(ZZV_EXTRACT_HIERARCHY);
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        Collect(r.objects(), nullptr, &keys[i++]);
    }
    // Two empty lists would also compare equal, so the comparison means something only when
    // objects were found.
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[0], keys[1]);
}

TEST(Extract, OneBitPaletteEntryOneColourExtractsIndexOne) {
    /* Palette black, white: asking for white must give the white regions. */
    zt::Bitmap b(10, 6, zt::Fmt(1, 1).withPalette({{0, 0, 0, 0}, {255, 255, 255, 0}}));
    Pixels px(60, 0);
    px[2 * 10 + 3] = 1; /* one white pixel in black */
    b.write(px);
    // A tolerance of 0 asks for the exact colour.
    ExtractColor c = {12, 0xFFFFFF, 0};
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_COLORS);
    o.Colors = &c;
    o.ColorCount = 1;
    Result r;
    ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
    ASSERT_EQ(r.objects()->Count, 1u);
    // The single pixel at column 3, row 2 must be the object. Were the entries swapped, the black
    // surroundings would be found instead.
    ExpectRect(r.objects()->First->Rect, 3, 2, 4, 3);
}

TEST(Extract, ColoursOneListSetEachAndWideTolerance) {
    zt::Bitmap b(8, 4, zt::Fmt(24, 1));
    Pixels px(8 * 4 * 3, 255);
    // Writes a pixel's three samples in the order blue, green, red. All other pixels stay white.
    auto put = [&](int x, int y, int bl, int g, int rd) {
        int i = (y * 8 + x) * 3;
        px[i] = bl, px[i + 1] = g, px[i + 2] = rd;
    };
    put(1, 1, 0, 0, 255); /* red */
    put(5, 2, 255, 0, 0); /* blue */
    b.write(px);
    ExtractColor cs[2] = {{12, 0x0000FF, 10}, {12, 0xFF0000, 10}};
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_COLORS);
    o.Colors = cs;
    o.ColorCount = 2;
    {
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
        // Each colour gets its own set, in the order of the array: the first holds the red pixel,
        // the last the blue one.
        ASSERT_EQ(r.root->Count, 2u);
        ExpectRect(r.root->First->Objects->First->Rect, 1, 1, 2, 2);
        ExpectRect(r.root->Last->Objects->First->Rect, 5, 2, 6, 3);
    }
    /* t = 65536: t^2 needs 64 bits; every colour matches. */
    ExtractColor all = {12, 0, 65536};
    o.Colors = &all;
    o.ColorCount = 1;
    Result r;
    ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
    ASSERT_EQ(r.objects()->Count, 1u);
    // 32 is the whole 8 x 4 image, joined into a single object.
    EXPECT_EQ(r.objects()->First->Area, 32u);
}

TEST(Extract, CancelAndFailuresKeepNothing) {
    zt::Bitmap b = Image(30, 30, std::vector<uint8_t>(900, 1));
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_CONTOURS);
    /* 2 is a cancel like any other value but 1, not the walk's early stop. */
    for (const int32_t value : {-77, 2}) {
        zt::LeakCheck leaks;
        zt::StatusRecorder cancel(3, value);
        ExtractObjectsData *out = nullptr;
        // The callback's value is returned as it stands, with no result stored, no further
        // callback made and no memory kept.
        EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &out), value);
        EXPECT_EQ(out, nullptr);
        EXPECT_FALSE(cancel.callsAfterCancel());
        EXPECT_NO_LEAKS(leaks);
    }
    zt::Rng rng(3);
    std::vector<uint8_t> dark(20 * 20);
    for (auto &d : dark) d = rng.range(0, 1);
    zt::Bitmap noisy = Image(20, 20, dark);
    ExtractObjectsOptions all = Options(ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY | ZZV_EXTRACT_SORT);
    zt::LeakCheck leaks;
    ExtractObjectsData *out = nullptr;
    // The preparing step is empty because a failed run leaves nothing to reset: each must return
    // -1 with out still null. The sweep ends with a successful run, whose result is freed below.
    const int32_t points =
        zt::SweepAllocations([] {}, [&] { return V_IntExtractObjectsBitmap(noisy.get(), &all, &out); },
                             [&](int32_t result, int32_t) {
                                 EXPECT_EQ(result, -1);
                                 EXPECT_EQ(out, nullptr);
                             });
    EXPECT_GT(points, 5);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(V_IntExtractObjects_FreeData(&out), 1);
    EXPECT_NO_LEAKS(leaks);
}

/* ---- Records and FreeData ---- */

std::vector<ExtractedObject *> g_released;
// Only ever combined by AND, so one release without a contour keeps it false for the rest of the
// run.
bool g_contourAtRelease = true;
// Records the pointer and checks that the contour still exists when the callback runs. The
// recorded pointers may be compared later but not followed, since the objects are being freed.
void ZZV_CALL Release(ExtractedObject *o) {
    g_released.push_back(o);
    g_contourAtRelease = g_contourAtRelease && o->Contour && o->Contour->First;
}
// Marks the object whose left side is 1 and clears the others. It returns 1 when the start piece
// lies at the rectangle's top left corner, and -50 when the piece is missing or elsewhere.
int32_t ZZV_CALL Tag(ExtractedObject *o, CrackPiece *start) {
    o->UserData = o->Rect.left == 1 ? 1 : 0;
    return start && start->X == o->Rect.left && start->Y == o->Rect.top ? 1 : -50;
}

/* The second perimeter applies after Countdown accepted objects; a negative
   countdown (INT32_MIN included: fuzz finding) never runs out. */
TEST(Extract, PerimeterCountdown) {
    std::vector<uint8_t> m(20 * 4, 0);
    // Index 20 + x is row 1. Using even columns leaves a light pixel between neighbours, so the
    // ten stay separate.
    for (int x = 0; x < 20; x += 2) m[20 + x] = 1; /* ten single pixels, perimeter 2 */
    zt::Bitmap b = Image(20, 4, m);
    // Each pixel's perimeter of 2 is below Perimeter2 = 3, so nothing more is kept once that limit
    // applies. A countdown of 3 keeps three objects, 0 still keeps one, and a negative one keeps
    // all ten.
    for (auto [countdown, kept] : {std::pair<int32_t, uint32_t>{3, 3}, {0, 1}, {-1, 10}, {INT32_MIN, 10}}) {
        ExtractObjectsOptionsEx ex;
        memset(&ex, 0, sizeof ex);
        ex.Size = 76;
        ex.Options = Options(0);
        ex.Countdown = countdown;
        ex.Perimeter2 = 3;
        Result r;
        ASSERT_EQ(V_IntExtractObjectsBitmap_Internal(b.get(), &ex, &r.root), 1);
        EXPECT_EQ(r.objects()->Count, kept) << countdown;
    }
}

TEST(Records, ZeroRootFreeDataAndReleaseCallback) {
    zt::Bitmap b = Image(8, 4, Mask(8, 4, {{1, 1}, {5, 2}}));
    zt::LeakCheck leaks;
    // A zeroed root with just its size set is the smallest valid result. Clearing its cache and
    // freeing it both succeed, and freeing sets the caller's pointer to null.
    ExtractObjectsData *root = static_cast<ExtractObjectsData *>(KrnAllocZeroed(1, 20, __LINE__, "test"));
    root->Size = 20;
    ContentBoundOptions cb = {24, 0, nullptr, nullptr, 0, 0};
    EXPECT_EQ(V_IntExtractObjects_ClearInternalCache(root, &cb), 1);
    EXPECT_EQ(V_IntExtractObjects_FreeData(&root), 1);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(V_IntExtractObjects_FreeData(nullptr), -13);
    // A pointer to a null root is refused just like a null pointer, so freeing twice gives -13.
    EXPECT_EQ(V_IntExtractObjects_FreeData(&root), -13);

    ExtractObjectsOptionsEx ex;
    memset(&ex, 0, sizeof ex);
    ex.Size = 76;
    ex.Options = Options(ZZV_EXTRACT_CONTOURS);
    ex.Accept = Tag;
    ex.Release = Release;
    g_released.clear();
    ASSERT_EQ(V_IntExtractObjectsBitmap_Internal(b.get(), &ex, &root), 1);
    // Kept for its address, which is compared after the object has been freed.
    ExtractedObject *tagged = root->First->Objects->First;
    EXPECT_EQ(tagged->UserData, 1u);
    EXPECT_EQ(V_IntExtractObjects_FreeData(&root), 1);
    // There are two objects but one callback: Tag left UserData at 0 for the pixel at (5, 2), and
    // that object is released without a call.
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0], tagged);
    EXPECT_TRUE(g_contourAtRelease);
    EXPECT_NO_LEAKS(leaks);
}

TEST(Records, EveryLevelRefusesAWrongSize) {
    zt::Bitmap b = Image(8, 4, Mask(8, 4, {{1, 1}}));
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_CONTOURS);
    Result r;
    ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
    ExtractedObject *obj = r.objects()->First;
    // Covers each kind of record in the result, including the allocator table, whose first word is
    // checked like a size, and the set's Reserved field.
    uint32_t *fields[] = {&r.root->Size,        reinterpret_cast<uint32_t *>(r.root->Allocators),
                          &r.root->First->Size, &r.root->First->Reserved,
                          &r.objects()->Size,   &obj->Size,
                          &obj->Contour->Size};
    for (uint32_t *f : fields) {
        // The true value goes back at the end of each round, since the next round and the final
        // free in Result both need an intact structure.
        const uint32_t saved = *f;
        *f = saved + 1;
        // A local copy, so that the check below can show that a refused call leaves the caller's
        // pointer as it was.
        ExtractObjectsData *root = r.root;
        EXPECT_EQ(V_IntExtractObjects_FreeData(&root), -789);
        EXPECT_EQ(root, r.root);
        *f = saved;
    }
}

TEST(Records, DeepHierarchyFreesIteratively) {
    /* Nested squares: each ring holds the next, 2 x 150 levels. */
    const int n = 601;
    std::vector<uint8_t> m(static_cast<size_t>(n) * n);
    // Shades each pixel by its distance from the nearest side, odd distances being dark. The
    // distances run from 0 to 300; 0 is the outer background, and 1 to 300 give 150 objects and
    // 150 holes, one inside the other.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) m[y * n + x] = (std::min(std::min(x, y), std::min(n - 1 - x, n - 1 - y)) % 2) == 1;
    zt::Bitmap b = Image(n, n, m);
    ExtractObjectsOptions o = Options(ZZV_EXTRACT_HIERARCHY | ZZV_EXTRACT_CONTOURS);
    zt::LeakCheck leaks;
    ExtractObjectsData *root = nullptr;
    ASSERT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &root), 1);
    int depth = 0;
    // Follows the first child at each level, which is enough because each ring here holds exactly
    // one thing.
    for (ExtractedObject *x = root->First->Objects->First; x; x = x->Children ? x->Children->First : nullptr) ++depth;
    EXPECT_EQ(depth, 300);
    EXPECT_EQ(V_IntExtractObjects_FreeData(&root), 1);
    EXPECT_NO_LEAKS(leaks);
}

/* ---- List operations ---- */

struct Fixture {
    // Extracts once in the constructor and keeps the bitmap and the result together. Members are
    // destroyed in reverse order, so the result is freed before the bitmap.
    zt::Bitmap b;
    Result r;
    explicit Fixture(const std::vector<uint8_t> &m, int w, int h,
                     uint32_t flags = ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY)
        : b(Image(w, h, m)) {
        ExtractObjectsOptions o = Options(flags);
        EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &o, &r.root), 1);
    }
};

// Gives an object for AddObject to copy from: everything is zero except the size of 72 and the
// rectangle. The links must stay null, as a template with Next set is refused.
ExtractedObject Template(int32_t l, int32_t t, int32_t ri, int32_t bo) {
    ExtractedObject o;
    memset(&o, 0, sizeof o);
    o.Size = 72;
    o.Rect = RECT{l, t, ri, bo};
    return o;
}

// The blank image supplies an empty list. Mode 0 inserts after the given object and mode 1 before
// it; with no object given they append and prepend. The list grows as a; b a; b a c; b d a c. Mode
// 2 adds a child.
TEST(Lists, InsertModesAndWalksAgree) {
    Fixture f(std::vector<uint8_t>(16, 0), 4, 4);
    ObjectList *l = f.r.objects();
    ExtractedObject t = Template(0, 0, 1, 1);
    ExtractedObject *a, *b, *c, *d, *e;
    ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, nullptr, 0, &a), 1);
    EXPECT_TRUE(l->First == a && l->Last == a);
    ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, nullptr, 1, &b), 1);
    EXPECT_EQ(l->First, b);
    ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, a, 0, &c), 1);
    EXPECT_EQ(l->Last, c);
    ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, a, 1, &d), 1);
    // Reads the list through Next and through Previous, because an insertion that repairs only one
    // direction would pass a forward check alone.
    std::vector<ExtractedObject *> forward = Members(l), backward;
    for (ExtractedObject *x = l->Last; x; x = x->Previous) backward.push_back(x);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, (std::vector<ExtractedObject *>{b, d, a, c}));
    EXPECT_EQ(forward, backward);
    // The first child makes the Children list appear. A null result pointer is accepted when the
    // caller does not need the new object.
    ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, a, 2, &e), 1);
    ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, a, 2, nullptr), 1);
    ASSERT_NE(a->Children, nullptr);
    EXPECT_EQ(a->Children->Count, 2u);
    EXPECT_EQ(a->Children->First, e);
    /* Template checks. */
    ExtractedObject bad = t;
    bad.Next = a;
    EXPECT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &bad, nullptr, 0, nullptr), -13);
    // The given object must be a member of the list, and the template itself is not. Mode 4 does
    // not exist, and mode 2 needs an object to add to.
    EXPECT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, &t, 0, nullptr), -13);
    EXPECT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, nullptr, 4, nullptr), -13);
    EXPECT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, nullptr, 2, nullptr), -13);
    /* Move into its own subtree is a cycle; elsewhere it moves. */
    EXPECT_EQ(V_IntExtractObjects_MoveObject(f.r.root, l, a, l, e, 2), -13);
    EXPECT_EQ(V_IntExtractObjects_MoveObject(f.r.root, l, a, a->Children, nullptr, 0), -13);
    EXPECT_EQ(V_IntExtractObjects_MoveObject(f.r.root, l, a, l, b, 2), 1);
    // a leaves the top level together with its children, which takes the count from 4 to 3.
    EXPECT_EQ(l->Count, 3u);
    EXPECT_EQ(b->Children->First, a);
    EXPECT_EQ(V_IntExtractObjects_RemoveObject(f.r.root, l, nullptr), -13);
    // Takes b out along with a, which now hangs beneath it, so just d and c remain.
    EXPECT_EQ(V_IntExtractObjects_RemoveObject(f.r.root, l, b), 1);
    EXPECT_EQ(Members(l), (std::vector<ExtractedObject *>{d, c}));
}

TEST(Lists, FilterMinimumAndStrictMaximum) {
    std::vector<uint8_t> m(20 * 12, 0);
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) m[y * 20 + x] = 1;
    for (int x = 8; x < 12; ++x) m[6 * 20 + x] = 1;
    for (int x = 13; x < 18; ++x) m[9 * 20 + x] = 1;
    struct Case {
        int32_t min, max;
        uint32_t flags, left, removed;
    } cases[] = {{3, -1, 1, 2, 1}, {-1, 4, 1, 2, 1}, {-1, -1, 1, 3, 0}, {3, -1, 3, 1, 2}};
    // Each case needs a fresh extraction because the filter changes the list. Left and removed
    // always add up to the three objects of the image.
    for (const Case &c : cases) {
        Fixture f(m, 20, 12);
        FilterListOptions o = {20, c.flags, nullptr, c.min, c.max};
        ASSERT_EQ(V_IntExtractObjects_FilterList(f.r.root, f.r.objects(), &o), 1);
        EXPECT_EQ(f.r.objects()->Count, c.left);
        // With the flags used here the removed list exists even when nothing was removed, as in
        // the third case.
        ASSERT_NE(o.Removed, nullptr);
        EXPECT_EQ(o.Removed->Count, c.removed);
    }
    Fixture f(m, 20, 12);
    // A minimum above the maximum is refused, as in the extraction options; a wrong size again
    // gives -789.
    FilterListOptions o = {20, 0, nullptr, 5, 4};
    EXPECT_EQ(V_IntExtractObjects_FilterList(f.r.root, f.r.objects(), &o), -13);
    o.Size = 16;
    EXPECT_EQ(V_IntExtractObjects_FilterList(f.r.root, f.r.objects(), &o), -789);
}

TEST(Lists, ContentBoundAndIndex) {
    std::vector<uint8_t> m(20 * 12, 0);
    for (int y = 2; y <= 4; ++y)
        for (int x = 2; x <= 6; ++x) m[y * 20 + x] = 1;
    m[9 * 20 + 15] = 1;
    Fixture f(m, 20, 12);
    // The image has a block with the rectangle 2, 2, 7, 5 and a pixel at (15, 9). The first query
    // touches neither, the second cuts the block's corner and the third surrounds the pixel.
    ContentBound q[3] = {{36, {10, 0, 14, 5}, {}}, {36, {0, 0, 4, 3}, {}}, {36, {14, 8, 20, 12}, {}}};
    ContentBoundOptions o = {24, 1, nullptr, nullptr, 0, 0};
    ASSERT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, q, 3, &o), 1);
    // A query that hits nothing yields an all-zero rectangle, not an error.
    ExpectRect(q[0].Result, 0, 0, 0, 0);
    // The bound is cut to the query: of the block, columns 2 and 3 of row 2 fall inside 0, 0, 4,
    // 3.
    ExpectRect(q[1].Result, 2, 2, 4, 3);
    ExpectRect(q[2].Result, 15, 9, 16, 10);
    // The index stays in the options for the next call. It must be released through
    // ClearInternalCache with the same options, which sets it to null; a second clear is harmless.
    ASSERT_NE(o.Index, nullptr);
    o.Margin = -1; /* snap to the one object hit */
    ASSERT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, q, 3, &o), 1);
    // The same query now returns the block's whole rectangle instead of the part inside the query.
    ExpectRect(q[1].Result, 2, 2, 7, 5);
    EXPECT_EQ(V_IntExtractObjects_ClearInternalCache(f.r.root, &o), 1);
    EXPECT_EQ(o.Index, nullptr);
    EXPECT_EQ(V_IntExtractObjects_ClearInternalCache(f.r.root, &o), 1);
    EXPECT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, q, 0, &o), -13);
    q[0].Size = 32;
    EXPECT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, q, 3, &o), -789);
}

TEST(Lists, IndexOverManyObjectsAndNegativeCoordinatesEnds) {
    Fixture f(std::vector<uint8_t>(4, 0), 2, 2);
    ObjectList *l = f.r.objects();
    zt::Rng rng(9);
    for (int i = 0; i < 3000; ++i) {
        // The limits leave room for x + 1 in 32 bits, while the spread between two objects can
        // exceed that range.
        const int32_t x = rng.range(-2000000000, 2000000000), y = i % 3 ? -1000000000 : 1000000000;
        ExtractedObject t = Template(x, y, x + 1, y + 1);
        ExtractedObject *o = nullptr;
        ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, nullptr, 0, &o), 1);
    }
    /* Identical rectangles: no split can separate them. */
    for (int i = 0; i < 50; ++i) {
        ExtractedObject t = Template(5, 5, 6, 6);
        ASSERT_EQ(V_IntExtractObjects_AddObject(f.r.root, l, &t, nullptr, 0, nullptr), 1);
    }
    std::vector<ExtractedObject *> objs = Members(l);
    ContentBound q = {36, {0, 0, 10, 10}, {}};
    ContentBoundOptions o = {24, 1, nullptr, nullptr, 0, 0};
    /* Objects without contours are refused by the deep check, as documented. */
    EXPECT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, &q, 1, &o), -13);
}

/* Traced objects moved by the caller near the most negative coordinates:
   the split point's sums leave 32 bits long before the index is built, and
   each bound still equals a plain scan of the contour pixels. */
TEST(Lists, IndexOverManyTracedObjectsAtNegativeCoordinates) {
    const int w = 150, h = 80;
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    zt::Rng rng(23);
    // Dots at even coordinates never touch, so each chosen one is an object of its own. There are
    // 75 x 40 = 3000 places and about four in five are filled, which gives the more than 2000
    // objects required below.
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2)
            if (rng.range(0, 9) < 8) m[static_cast<size_t>(y) * w + x] = 1;
    // Row 41 lies between the dot rows 40 and 42, so the bar joins the dots above and below it
    // into one larger object.
    for (int x = 0; x < 40; ++x) m[static_cast<size_t>(41) * w + x] = 1; /* a long bar beside the dots */
    Fixture f(m, w, h, ZZV_EXTRACT_CONTOURS);
    // Chosen so that the smallest coordinate used, dx - 50, still fits in 32 bits while the sum of
    // two does not.
    const int32_t dx = -2000000000, dy = -1900000000;
    std::vector<ExtractedObject *> objs = Members(f.r.objects());
    ASSERT_GT(objs.size(), 2000u);
    std::vector<std::pair<int64_t, int64_t>> pixels;
    for (ExtractedObject *o : objs) {
        // The position is held in the object's rectangle, the contour's rectangle and each contour
        // point. All three must move by the same amount or the record contradicts itself.
        o->Rect = RECT{o->Rect.left + dx, o->Rect.top + dy, o->Rect.right + dx, o->Rect.bottom + dy};
        o->Contour->Rect = o->Rect;
        for (ContourPoint *p = o->Contour->First; p; p = p->Next) {
            const int32_t x = p->X, y = p->Y;
            p->X = x + dx;
            p->Y = y + dy;
        }
    }
    // The expected pixels come from the mask and not from the moved contours, and are held in 64
    // bits, so the check does not depend on the data under test.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (m[static_cast<size_t>(y) * w + x]) pixels.push_back({int64_t{x} + dx, int64_t{y} + dy});
    // The fixed queries include the whole image, a single light pixel, an area that ends exactly
    // where the image begins and a rectangle of zero width.
    std::vector<RECT> queries = {{dx, dy, dx + w, dy + h},         {dx + 11, dy + 5, dx + 60, dy + 33},
                                 {dx + 1, dy + 1, dx + 2, dy + 2}, {dx + 3, dy + 40, dx + 30, dy + 43},
                                 {dx - 50, dy - 50, dx, dy},       {dx + 99, dy + 61, dx + 100, dy + 80},
                                 {dx + 5, dy + 5, dx + 5, dy + 9}};
    for (int i = 0; i < 400; ++i) {
        // Starting at -5 lets some queries hang over the left and top sides, and the added sizes
        // let others pass the right and bottom.
        const int32_t x = rng.range(-5, w), y = rng.range(-5, h);
        queries.push_back(RECT{dx + x, dy + y, dx + x + rng.range(1, 30), dy + y + rng.range(1, 12)});
    }
    std::vector<ContentBound> q;
    for (const RECT &r : queries) q.push_back(ContentBound{36, r, {}});
    ContentBoundOptions o = {24, 1, nullptr, nullptr, 0, 0};
    ASSERT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, q.data(), static_cast<uint32_t>(q.size()), &o), 1);
    ASSERT_NE(o.Index, nullptr);
    std::vector<RECT> plain(q.size());
    for (size_t i = 0; i < q.size(); ++i) {
        const RECT &r = queries[i];
        // The limits start inside out in 64 bits. If l is still INT64_MAX after the scan no pixel
        // was hit, and the expected bound is all zero.
        int64_t l = INT64_MAX, t = INT64_MAX, ri = INT64_MIN, b = INT64_MIN;
        for (auto [x, y] : pixels)
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
                l = std::min(l, x), t = std::min(t, y), ri = std::max(ri, x + 1), b = std::max(b, y + 1);
            }
        SCOPED_TRACE(i);
        if (l == INT64_MAX)
            ExpectRect(q[i].Result, 0, 0, 0, 0);
        else
            ExpectRect(q[i].Result, int32_t(l), int32_t(t), int32_t(ri), int32_t(b));
        // Saved now because the second call overwrites each Result.
        plain[i] = q[i].Result;
    }
    /* The kept index snapping to a single hit: every pixel of these objects
       borders the background, so an object is hit exactly when it adds. */
    o.Margin = -1;
    ASSERT_EQ(V_IntExtractObjects_CalcContentBound(f.r.root, q.data(), static_cast<uint32_t>(q.size()), &o), 1);
    for (size_t i = 0; i < q.size(); ++i) {
        const RECT &r = queries[i];
        // Counts the objects whose rectangle overlaps the query. With exactly one, its whole
        // rectangle is expected; with none or several the bound must be the same as without
        // snapping. Empty queries count no hits.
        const ExtractedObject *only = nullptr;
        int hits = 0;
        for (const ExtractedObject *x : objs)
            if (r.left < r.right && r.top < r.bottom && x->Rect.left < r.right && r.left < x->Rect.right &&
                x->Rect.top < r.bottom && r.top < x->Rect.bottom)
                ++hits, only = x;
        SCOPED_TRACE(i);
        const RECT &want = hits == 1 ? only->Rect : plain[i];
        ExpectRect(q[i].Result, want.left, want.top, want.right, want.bottom);
    }
    EXPECT_EQ(V_IntExtractObjects_ClearInternalCache(f.r.root, &o), 1);
}

TEST(Lists, CalcRegionRunsFillTheContours) {
    zt::Rng rng(11);
    std::vector<uint8_t> dark(24 * 16);
    for (auto &d : dark) d = rng.range(0, 99) < 55;
    Fixture f(dark, 24, 16);
    std::vector<ExtractedObject *> objs = Members(f.r.objects());
    ASSERT_FALSE(objs.empty());
    CalcRegionOptions o = {8, 0};
    // Flags of 0 ask for neither kind of run and are refused. A value of 3 fills both RowRuns and
    // ColumnRuns, which the loop below reads.
    EXPECT_EQ(V_IntExtractObjects_CalcRegion(f.r.root, objs.data(), static_cast<uint32_t>(objs.size()), &o), -13);
    o.Flags = 3;
    ASSERT_EQ(V_IntExtractObjects_CalcRegion(f.r.root, objs.data(), static_cast<uint32_t>(objs.size()), &o), 1);
    /* Each top-level object's runs: its own pixels plus everything inside its
       holes, i.e. its component filled. */
    for (ExtractedObject *x : objs) {
        // Paints the runs of both directions into masks of their own. Equal masks show that rows
        // and columns describe the same pixels.
        std::vector<uint8_t> rows(dark.size(), 0), cols(dark.size(), 0);
        uint32_t total = 0;
        for (ObjectRun *r = x->RowRuns->First; r; r = r->Next) {
            EXPECT_EQ(r->Rect.bottom, r->Rect.top + 1);
            for (int32_t i = r->Rect.left; i < r->Rect.right; ++i) rows[r->Rect.top * 24 + i] = 1;
            // Adds up run lengths, so overlapping runs would be counted twice and miss the
            // expected area, though the painted mask would hide them.
            total += r->Rect.right - r->Rect.left;
        }
        EXPECT_EQ(total, x->RowRuns->Total);
        for (ObjectRun *r = x->ColumnRuns->First; r; r = r->Next)
            for (int32_t i = r->Rect.top; i < r->Rect.bottom; ++i) cols[i * 24 + r->Rect.left] = 1;
        EXPECT_EQ(rows, cols);
        /* Pixels covered = its area and those of the objects inside its holes, at every depth. */
        uint64_t want = 0;
        // Holes are entered for the objects inside them, but their own area is not added. A ring
        // of 8 pixels around one light pixel therefore expects 8, and an object lying in a hole
        // adds its area.
        std::function<void(const ExtractedObject *)> add = [&](const ExtractedObject *o2) {
            if (o2->Kind == 0) want += o2->Area;
            for (ExtractedObject *c : Members(o2->Children)) add(c);
        };
        add(x);
        EXPECT_EQ(total, want) << x->Rect.left << "," << x->Rect.top << " " << x->Rect.right << "," << x->Rect.bottom;
        for (size_t i = 0; i < dark.size(); ++i)
            if (rows[i]) {
                const int px = static_cast<int>(i % 24), py = static_cast<int>(i / 24);
                // No painted pixel may lie outside the object's rectangle, whose right and bottom
                // sides are exclusive.
                EXPECT_TRUE(px >= x->Rect.left && px < x->Rect.right && py >= x->Rect.top && py < x->Rect.bottom);
            }
    }
}

}  // namespace
