#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

struct MethodRecord;
class DB;

// One method filter: wildcard patterns for the dotted class name, the method
// name and the Java parameter list ("(int, java.lang.String)"). A pattern
// given as "*" or "**" is kept as null, which matches everything.
class Filter {
public:
    enum Type : i32 { WALL_TIME = 1, EXCLUSION = 2, REINCLUSION = 3 };

    // The class pattern must not be null (fatal); the others may be.
    Filter(i32 type, const char* classPattern, const char* methodPattern, const char* signaturePattern);
    ~Filter();
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // All three patterns against the texts.
    bool matches(const ZString& javaClassName, const ZString& methodName, const ZString& javaParameters) const;
    // The same against a method record's texts in the string table.
    bool matches(const MethodRecord& record) const;

    char* classPattern;
    char* methodPattern;
    char* signaturePattern;
    i32 type;
};

// Every method is timed in wall clock (the wall-time settings are "*").
extern bool allMethodsWallTime;
// The wall-time filters now in force (type 1 only); owns them.
extern ZVector<Filter*>& walltimeFilters;

// A filter of the given type from "<class>[:<method>(<params>)]" (without
// ':' every method of the class); null, with a warning logged, when the
// method-pattern parser refuses it.
Filter* parseFilterSpec(const ZString& spec, i32 type);
// Appends a filter per line: "+<spec>" re-includes, any other line
// excludes; an empty spec is skipped. Both must not be null.
void parseFilterLines(const ZVector<ZString>* lines, ZVector<Filter*>* out);
// The bci filter list of a settings text ("bci_filter.txt"); a new list that
// owns its filters.
ZVector<Filter*>* createFilterList(const ZString& text);
// True when an exclusion matches and no re-inclusion does (a matching
// re-inclusion wins wherever it stands).
bool isFilteredOut(const ZVector<Filter*>& filters, const ZString& javaClassName, const ZString& methodName,
                   const ZString& javaParameters);

// Replaces the wall-time filters by those of the specs and re-applies them
// to every method record (the database must exist).
void setWalltimeFilters(const ZVector<ZString>* specs);
// Sets a method record's wall-clock flag from the wall-time filters and
// clears the adaptive-tracing exclusions; stamps the record when its flags
// change.
void applyMethodFilters(DB* db, MethodRecord* record);

// The settings text to use: a copy of given when there is one, else the
// settings file ("sampling.txt" / "tracing.txt", or the path of the
// start-up option) or its built-in default.
ZString readSamplingSettingsText(const ZString* given);
ZString readTracingSettingsText(const ZString* given);
// Applies the settings of a CPU profiling start (the mode without sampler
// bits) and returns the text applied: the tracing settings with their
// wall-time filters for CPU tracing, the sampling settings with theirs
// (none for the asynchronous periodic sampler), no wall-time filters for
// call counting.
ZString applyCpuProfilingSettings(u64 mode, const ZString* given);
