/* Object extraction: the records of an extraction result, the option
   records, extraction by brightness or by colours and the operations that
   edit a result. Every record begins with its own size; all coordinates
   are pixel corners of the top-left view (pixel (x, y) spans x ... x + 1,
   y ... y + 1), rectangles are left, top, right, bottom with right and
   bottom exclusive. Records with a double or unaligned fields carry an
   explicit layout so that both builds agree. */
#ifndef ZUZIVOZOD_OBJECTS_H
#define ZUZIVOZOD_OBJECTS_H

#include <stddef.h>
#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

typedef struct ExtractAllocatorSet ExtractAllocatorSet; /* the result's pools (internal) */
typedef struct ContentIndexNode ContentIndexNode;       /* spatial index node (internal) */
typedef struct ObjectList ObjectList;
typedef struct ObjectContour ObjectContour;
typedef struct RunList RunList;

/* Object kinds. */
#define ZZV_OBJECT_KIND_OBJECT 0
#define ZZV_OBJECT_KIND_HOLE 1

/* Direction codes of contour points and crack pieces. */
#define ZZV_DIR_EAST 0
#define ZZV_DIR_NORTH 1
#define ZZV_DIR_WEST 2
#define ZZV_DIR_SOUTH 3

typedef struct ExtractedObject {
    uint32_t Size;                    /*  0: 72 */
    struct ExtractedObject *Previous; /*  4 */
    struct ExtractedObject *Next;     /*  8 */
    int32_t Kind;                     /* 12: 0 object, 1 hole */
    RECT Rect;                        /* 16 */
    ObjectContour *Contour;           /* 32 */
    RunList *RowRuns;                 /* 36 */
    RunList *ColumnRuns;              /* 40 */
    uint32_t Area;                    /* 44 */
    uint32_t Reserved48;              /* 48 */
    ObjectList *Children;             /* 52 */
    uint32_t ChildCount;              /* 56 */
    uint32_t Reserved60;              /* 60 */
    ObjectList *Children2;            /* 64 */
    uint32_t UserData;                /* 68 */
} ExtractedObject;

struct ObjectList {
    uint32_t Size;          /*  0: 16 */
    ExtractedObject *First; /*  4 */
    ExtractedObject *Last;  /*  8 */
    uint32_t Count;         /* 12 */
};

typedef struct ObjectListSet {
    uint32_t Size;                  /*  0: 32 */
    uint32_t Reserved;              /*  4: 0 */
    struct ObjectListSet *Previous; /*  8 */
    struct ObjectListSet *Next;     /* 12 */
    ObjectList *Objects;            /* 16 */
    ObjectList *TooSmall;           /* 20 */
    ObjectList *TooLarge;           /* 24 */
    ObjectList *Removed;            /* 28 */
} ObjectListSet;

typedef struct ExtractObjectsData {
    uint32_t Size;                   /*  0: 20 */
    ExtractAllocatorSet *Allocators; /*  4 */
    ObjectListSet *First;            /*  8 */
    ObjectListSet *Last;             /* 12 */
    uint32_t Count;                  /* 16 */
} ExtractObjectsData;

#pragma pack(push, 1)
/* 21 bytes, packed: points lie at any address. */
typedef struct ContourPoint {
    uint32_t Size;                 /*  0: 21 */
    struct ContourPoint *Previous; /*  4 */
    struct ContourPoint *Next;     /*  8 */
    int32_t X;                     /* 12 */
    int32_t Y;                     /* 16 */
    uint8_t Direction;             /* 20: of the edge leaving (X, Y) */
} ContourPoint;

/* One unit edge of a contour being traced (37 bytes, packed); the
   acceptance callback receives the start piece of an object's contour. */
typedef struct CrackPiece {
    struct CrackPiece *Previous; /*  0 */
    struct CrackPiece *Next;     /*  4 */
    int32_t X;                   /*  8: start vertex */
    int32_t Y;                   /* 12 */
    int32_t Dx;                  /* 16 */
    int32_t Dy;                  /* 20 */
    uint8_t Direction;           /* 24 */
    ObjectList *Parked;          /* 25 */
    uint32_t Foreground;         /* 29 */
    uint32_t Background;         /* 33 */
} CrackPiece;
#pragma pack(pop)

struct ObjectContour {
    uint32_t Size;       /*  0: 32 */
    RECT Rect;           /*  4 */
    ContourPoint *First; /* 20 */
    ContourPoint *Last;  /* 24 */
    uint32_t Count;      /* 28 */
};

typedef struct ObjectRun {
    uint32_t Size;              /*  0: 28 */
    struct ObjectRun *Previous; /*  4 */
    struct ObjectRun *Next;     /*  8 */
    RECT Rect;                  /* 12 */
} ObjectRun;

struct RunList {
    uint32_t Size;    /*  0: 20 */
    ObjectRun *First; /*  4 */
    ObjectRun *Last;  /*  8 */
    uint32_t Count;   /* 12 */
    uint32_t Total;   /* 16: pixels of all runs */
};

typedef struct ExtractColor {
    uint32_t Size;      /* 0: 12 */
    uint32_t Color;     /* 4: 0x00BBGGRR */
    uint32_t Tolerance; /* 8: squared RGB distance <= Tolerance^2 */
} ExtractColor;

/* Extraction flags. */
#define ZZV_EXTRACT_8CONNECTED 0x1u
#define ZZV_EXTRACT_CONTOURS 0x2u
#define ZZV_EXTRACT_HIERARCHY 0x4u
#define ZZV_EXTRACT_KEEP_REJECTED 0x8u
#define ZZV_EXTRACT_MIN_SIZE 0x10u
#define ZZV_EXTRACT_MAX_SIZE 0x20u
#define ZZV_EXTRACT_HOLE_FILTER 0x40u
#define ZZV_EXTRACT_DESCENDANTS 0x80u
#define ZZV_EXTRACT_FRAMES 0x100u
#define ZZV_EXTRACT_COLORS 0x200u
#define ZZV_EXTRACT_SORT 0x400u
#define ZZV_EXTRACT_FLATTEN 0x800u
#define ZZV_EXTRACT_INDEX0_FOREGROUND 0x1000000u

/* The double at 28 follows a 4-byte field: 4-byte packing on both builds
   (mingw would align it to 8). */
#pragma pack(push, 4)
typedef struct ExtractObjectsOptions {
    uint32_t Size;              /*  0: 52 */
    uint32_t Reserved;          /*  4: 0 */
    uint32_t Flags;             /*  8 */
    const RECT *ScanRect;       /* 12: null = whole bitmap */
    int32_t MinSize;            /* 16 */
    int32_t MaxSize;            /* 20 */
    uint32_t HoleThreshold;     /* 24 */
    double FillRatio;           /* 28: 0.0 ... 1.0 */
    int32_t MinFrameSide;       /* 36: -1 = none */
    const ExtractColor *Colors; /* 40 */
    uint32_t ColorCount;        /* 44 */
    int32_t MaxObjects;         /* 48: <= 0 = no limit */
} ExtractObjectsOptions;

typedef int32_t(ZZV_CALL *ExtractAcceptCallback)(ExtractedObject *object, CrackPiece *start);
typedef void(ZZV_CALL *ExtractReleaseCallback)(ExtractedObject *object);

typedef struct ExtractObjectsOptionsEx {
    uint32_t Size;                  /*  0: 76 */
    ExtractObjectsOptions Options;  /*  4 */
    ExtractAcceptCallback Accept;   /* 56 */
    ExtractReleaseCallback Release; /* 60 */
    int32_t Perimeter1;             /* 64: width + height below it is too small */
    int32_t Countdown;              /* 68: accepted objects until Perimeter2 applies */
    int32_t Perimeter2;             /* 72 */
} ExtractObjectsOptionsEx;
#pragma pack(pop)

typedef struct FilterListOptions {
    uint32_t Size;       /*  0: 20 */
    uint32_t Flags;      /*  4: 0x1 hand back removed objects, 0x2 invert */
    ObjectList *Removed; /*  8: out, with flag 0x1 */
    int32_t MinSize;     /* 12: < 0 none */
    int32_t MaxSize;     /* 16: < 0 none */
} FilterListOptions;

typedef struct ContentBound {
    uint32_t Size; /*  0: 36 */
    RECT Query;    /*  4 */
    RECT Result;   /* 20: written */
} ContentBound;

typedef struct ContentBoundOptions {
    uint32_t Size;             /*  0: 24 */
    uint32_t Flags;            /*  4: 0x1 keep the index */
    ContentIndexNode *Index;   /*  8: in/out */
    ExtractedObject **Objects; /* 12: or null for every list set's objects */
    uint32_t ObjectCount;      /* 16 */
    int32_t Margin;            /* 20: 0 none, -1 always snap, > 0 snap within */
} ContentBoundOptions;

typedef struct CalcRegionOptions {
    uint32_t Size;  /* 0: 8 */
    uint32_t Flags; /* 4: 0x1 row runs, 0x2 column runs */
} CalcRegionOptions;

#define ZZV_STRUCT_OFFSET(T, f, o) ZZV_STATIC_ASSERT(offsetof(T, f) == (o), #T "." #f)
ZZV_STATIC_ASSERT(sizeof(ExtractObjectsData) == 20, "ExtractObjectsData");
ZZV_STRUCT_OFFSET(ExtractObjectsData, Allocators, 4);
ZZV_STRUCT_OFFSET(ExtractObjectsData, First, 8);
ZZV_STRUCT_OFFSET(ExtractObjectsData, Last, 12);
ZZV_STRUCT_OFFSET(ExtractObjectsData, Count, 16);
ZZV_STATIC_ASSERT(sizeof(ObjectListSet) == 32, "ObjectListSet");
ZZV_STRUCT_OFFSET(ObjectListSet, Reserved, 4);
ZZV_STRUCT_OFFSET(ObjectListSet, Previous, 8);
ZZV_STRUCT_OFFSET(ObjectListSet, Next, 12);
ZZV_STRUCT_OFFSET(ObjectListSet, Objects, 16);
ZZV_STRUCT_OFFSET(ObjectListSet, TooSmall, 20);
ZZV_STRUCT_OFFSET(ObjectListSet, TooLarge, 24);
ZZV_STRUCT_OFFSET(ObjectListSet, Removed, 28);
ZZV_STATIC_ASSERT(sizeof(ObjectList) == 16, "ObjectList");
ZZV_STRUCT_OFFSET(ObjectList, First, 4);
ZZV_STRUCT_OFFSET(ObjectList, Last, 8);
ZZV_STRUCT_OFFSET(ObjectList, Count, 12);
ZZV_STATIC_ASSERT(sizeof(ExtractedObject) == 72, "ExtractedObject");
ZZV_STRUCT_OFFSET(ExtractedObject, Previous, 4);
ZZV_STRUCT_OFFSET(ExtractedObject, Next, 8);
ZZV_STRUCT_OFFSET(ExtractedObject, Kind, 12);
ZZV_STRUCT_OFFSET(ExtractedObject, Rect, 16);
ZZV_STRUCT_OFFSET(ExtractedObject, Contour, 32);
ZZV_STRUCT_OFFSET(ExtractedObject, RowRuns, 36);
ZZV_STRUCT_OFFSET(ExtractedObject, ColumnRuns, 40);
ZZV_STRUCT_OFFSET(ExtractedObject, Area, 44);
ZZV_STRUCT_OFFSET(ExtractedObject, Reserved48, 48);
ZZV_STRUCT_OFFSET(ExtractedObject, Children, 52);
ZZV_STRUCT_OFFSET(ExtractedObject, ChildCount, 56);
ZZV_STRUCT_OFFSET(ExtractedObject, Reserved60, 60);
ZZV_STRUCT_OFFSET(ExtractedObject, Children2, 64);
ZZV_STRUCT_OFFSET(ExtractedObject, UserData, 68);
ZZV_STATIC_ASSERT(sizeof(ObjectContour) == 32, "ObjectContour");
ZZV_STRUCT_OFFSET(ObjectContour, Rect, 4);
ZZV_STRUCT_OFFSET(ObjectContour, First, 20);
ZZV_STRUCT_OFFSET(ObjectContour, Last, 24);
ZZV_STRUCT_OFFSET(ObjectContour, Count, 28);
ZZV_STATIC_ASSERT(sizeof(ContourPoint) == 21, "ContourPoint");
ZZV_STRUCT_OFFSET(ContourPoint, Previous, 4);
ZZV_STRUCT_OFFSET(ContourPoint, Next, 8);
ZZV_STRUCT_OFFSET(ContourPoint, X, 12);
ZZV_STRUCT_OFFSET(ContourPoint, Y, 16);
ZZV_STRUCT_OFFSET(ContourPoint, Direction, 20);
ZZV_STATIC_ASSERT(sizeof(CrackPiece) == 37, "CrackPiece");
ZZV_STRUCT_OFFSET(CrackPiece, Next, 4);
ZZV_STRUCT_OFFSET(CrackPiece, X, 8);
ZZV_STRUCT_OFFSET(CrackPiece, Y, 12);
ZZV_STRUCT_OFFSET(CrackPiece, Dx, 16);
ZZV_STRUCT_OFFSET(CrackPiece, Dy, 20);
ZZV_STRUCT_OFFSET(CrackPiece, Direction, 24);
ZZV_STRUCT_OFFSET(CrackPiece, Parked, 25);
ZZV_STRUCT_OFFSET(CrackPiece, Foreground, 29);
ZZV_STRUCT_OFFSET(CrackPiece, Background, 33);
ZZV_STATIC_ASSERT(sizeof(RunList) == 20, "RunList");
ZZV_STRUCT_OFFSET(RunList, First, 4);
ZZV_STRUCT_OFFSET(RunList, Last, 8);
ZZV_STRUCT_OFFSET(RunList, Count, 12);
ZZV_STRUCT_OFFSET(RunList, Total, 16);
ZZV_STATIC_ASSERT(sizeof(ObjectRun) == 28, "ObjectRun");
ZZV_STRUCT_OFFSET(ObjectRun, Previous, 4);
ZZV_STRUCT_OFFSET(ObjectRun, Next, 8);
ZZV_STRUCT_OFFSET(ObjectRun, Rect, 12);
ZZV_STATIC_ASSERT(sizeof(ExtractColor) == 12, "ExtractColor");
ZZV_STRUCT_OFFSET(ExtractColor, Color, 4);
ZZV_STRUCT_OFFSET(ExtractColor, Tolerance, 8);
ZZV_STATIC_ASSERT(sizeof(ExtractObjectsOptions) == 52, "ExtractObjectsOptions");
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, Reserved, 4);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, Flags, 8);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, ScanRect, 12);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, MinSize, 16);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, MaxSize, 20);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, HoleThreshold, 24);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, FillRatio, 28);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, MinFrameSide, 36);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, Colors, 40);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, ColorCount, 44);
ZZV_STRUCT_OFFSET(ExtractObjectsOptions, MaxObjects, 48);
ZZV_STATIC_ASSERT(sizeof(ExtractObjectsOptionsEx) == 76, "ExtractObjectsOptionsEx");
ZZV_STRUCT_OFFSET(ExtractObjectsOptionsEx, Options, 4);
ZZV_STRUCT_OFFSET(ExtractObjectsOptionsEx, Accept, 56);
ZZV_STRUCT_OFFSET(ExtractObjectsOptionsEx, Release, 60);
ZZV_STRUCT_OFFSET(ExtractObjectsOptionsEx, Perimeter1, 64);
ZZV_STRUCT_OFFSET(ExtractObjectsOptionsEx, Countdown, 68);
ZZV_STRUCT_OFFSET(ExtractObjectsOptionsEx, Perimeter2, 72);
ZZV_STATIC_ASSERT(sizeof(FilterListOptions) == 20, "FilterListOptions");
ZZV_STRUCT_OFFSET(FilterListOptions, Flags, 4);
ZZV_STRUCT_OFFSET(FilterListOptions, Removed, 8);
ZZV_STRUCT_OFFSET(FilterListOptions, MinSize, 12);
ZZV_STRUCT_OFFSET(FilterListOptions, MaxSize, 16);
ZZV_STATIC_ASSERT(sizeof(ContentBound) == 36, "ContentBound");
ZZV_STRUCT_OFFSET(ContentBound, Query, 4);
ZZV_STRUCT_OFFSET(ContentBound, Result, 20);
ZZV_STATIC_ASSERT(sizeof(ContentBoundOptions) == 24, "ContentBoundOptions");
ZZV_STRUCT_OFFSET(ContentBoundOptions, Flags, 4);
ZZV_STRUCT_OFFSET(ContentBoundOptions, Index, 8);
ZZV_STRUCT_OFFSET(ContentBoundOptions, Objects, 12);
ZZV_STRUCT_OFFSET(ContentBoundOptions, ObjectCount, 16);
ZZV_STRUCT_OFFSET(ContentBoundOptions, Margin, 20);
ZZV_STATIC_ASSERT(sizeof(CalcRegionOptions) == 8, "CalcRegionOptions");
ZZV_STRUCT_OFFSET(CalcRegionOptions, Flags, 4);

/* Extracts the connected objects of a bitmap (dark on bright by default,
   or the regions of given colours) into a new result in *result, released
   with V_IntExtractObjects_FreeData. *result is written only on success. */
ZZV_API(int32_t) V_IntExtractObjectsBitmap(BitmapHandle *bitmap, const ExtractObjectsOptions *options,
                                           ExtractObjectsData **result);
/* The same with the extended record: acceptance and release callbacks and
   the perimeter thresholds; flag 0x1000000 passes through. */
ZZV_API(int32_t) V_IntExtractObjectsBitmap_Internal(BitmapHandle *bitmap, const ExtractObjectsOptionsEx *options,
                                                    ExtractObjectsData **result);
/* Frees a whole result; *data becomes null. */
ZZV_API(int32_t) V_IntExtractObjects_FreeData(ExtractObjectsData **data);

/* List operations. Modes: 0 after reference (or at the end), 1 before it
   (or at the start), 2 end of the reference's children, 3 end of its second
   child list. */
ZZV_API(int32_t) V_IntExtractObjects_AddObject(ExtractObjectsData *root, ObjectList *list,
                                               const ExtractedObject *object, ExtractedObject *reference, uint32_t mode,
                                               ExtractedObject **added);
ZZV_API(int32_t) V_IntExtractObjects_MoveObject(ExtractObjectsData *root, ObjectList *source, ExtractedObject *object,
                                                ObjectList *destination, ExtractedObject *reference, uint32_t mode);
ZZV_API(int32_t) V_IntExtractObjects_RemoveObject(ExtractObjectsData *root, ObjectList *list, ExtractedObject *object);
ZZV_API(int32_t) V_IntExtractObjects_FilterList(ExtractObjectsData *root, ObjectList *list, FilterListOptions *options);
ZZV_API(int32_t) V_IntExtractObjects_CalcContentBound(ExtractObjectsData *root, ContentBound *bounds, uint32_t count,
                                                      ContentBoundOptions *options);
ZZV_API(int32_t) V_IntExtractObjects_ClearInternalCache(ExtractObjectsData *root, ContentBoundOptions *options);
ZZV_API(int32_t) V_IntExtractObjects_CalcRegion(ExtractObjectsData *root, ExtractedObject **objects, uint32_t count,
                                                CalcRegionOptions *options);

ZZV_END_DECLS

#endif
