/*
 * Parses method filter specifications, matches methods against them, and keeps the wall-clock
 * flags of the method records in step with the settings. A settings text is split into lines, each
 * line becomes a Filter through the method-pattern parser, and the resulting lists are either
 * asked directly (isFilteredOut) or installed as the global wall-time filters. Installing them
 * walks all method records of ourDb, so the database must exist by then. applyCpuProfilingSettings
 * ties this together at a profiling start: it picks the settings by mode, applies them, and then
 * installs their wall-time patterns.
 */
#include "database/Filter.h"

#include <cstdlib>
#include <cstring>

#include "classfile/MethodPattern.h"
#include "database/DB.h"
#include "database/SamplingSettings.h"
#include "database/TracingSettings.h"
#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

bool allMethodsWallTime = false;
ZVector<Filter*>& walltimeFilters = *new ZVector<Filter*>(16);

namespace {

const char* const kUnit = "Filter";
constexpr i32 kLineNoDb = 156;
constexpr i32 kLineWrongType = 164;
constexpr i32 kLineNoClassPattern = 48;
constexpr i32 kLineNoList = 92;

// "*" and "**" match everything and are kept as null.
char* patternOrNull(const char* pattern) {
    // Only a pattern that is wholly "*" or "**" becomes null; one such as "java.*" is copied. A
    // null argument also ends up as match-everything.
    if (pattern == nullptr || std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "**") == 0) return nullptr;
    return duplicateString(pattern);
}

// An id of 0 or less, an absent record and a null text all give "", so the matcher is never handed
// a null text.
const char* textOf(DB* db, i32 id) {
    const StringRecord* r = id > 0 ? db->stringTable->record(id, false) : nullptr;
    return r == nullptr || r->text == nullptr ? "" : r->text;
}

}  // namespace

Filter::Filter(i32 type, const char* classPattern, const char* methodPattern, const char* signaturePattern)
    : classPattern(nullptr), methodPattern(nullptr), signaturePattern(nullptr), type(type) {
    // Checked before patternOrNull, which would turn a null class pattern into one that matches
    // every class. The parameters hide the members of the same name, hence the this-> below.
    if (classPattern == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoClassPattern);
    this->classPattern = patternOrNull(classPattern);
    this->methodPattern = patternOrNull(methodPattern);
    this->signaturePattern = patternOrNull(signaturePattern);
}

// The patterns are heap copies owned by the filter, and free accepts the nulls of match-everything
// patterns. Copying a Filter is deleted in the class, as two copies would free the same strings.
Filter::~Filter() {
    std::free(classPattern);
    std::free(methodPattern);
    std::free(signaturePattern);
}

bool Filter::matches(const ZString& javaClassName, const ZString& methodName, const ZString& javaParameters) const {
    return wildcardMatch(classPattern, javaClassName.text) && wildcardMatch(methodPattern, methodName.text) &&
           wildcardMatch(signaturePattern, javaParameters.text);
}

// Resolves the record's string ids through ourDb, so it is fatal to call this before the database
// exists.
bool Filter::matches(const MethodRecord& record) const {
    DB* db = ourDb;
    if (db == nullptr) assertionFailed("db is NULL", kUnit, kLineNoDb);
    return wildcardMatch(classPattern, textOf(db, record.classId)) &&
           wildcardMatch(methodPattern, textOf(db, record.nameId)) &&
           wildcardMatch(signaturePattern, textOf(db, record.parametersId));
}

Filter* parseFilterSpec(const ZString& spec, i32 type) {
    const bool hasColon = ZString::indexOf(spec.text, spec.length, ":", 1) != -1;
    // A spec without a colon covers the whole class: "com.foo.Bar" is parsed as
    // "com.foo.Bar:*(*)". The log message below still shows the spec as given.
    const ZString text = hasColon ? spec : spec + ":*(*)";
    ZString error, classPattern, methodPattern, parameters, returnType, classAnnotation, methodAnnotation;
    // The parser also fills a return type and annotations, but a filter keeps only class, method
    // and parameters.
    parseMethodPattern(error, text, classPattern, methodPattern, parameters, returnType, classAnnotation,
                       methodAnnotation);
    if (error.length != 0) {
        logMessage(ZString("warning: invalid filter specification '") + spec + "': " + error);
        return nullptr;
    }
    if (ourOptions.isDebugEnabled("filters")) {
        ZString line("filter: type=");
        line.append(type);
        logMessage(line + " " + classPattern + " " + methodPattern + " " + parameters);
    }
    return new Filter(type, classPattern.text, methodPattern.text, parameters.text);
}

void parseFilterLines(const ZVector<ZString>* lines, ZVector<Filter*>* out) {
    if (lines == nullptr || out == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoList);
    for (i32 i = 0; i < lines->size; i++) {
        const ZString& line = lines->get(i);
        const bool reinclusion = line.length > 0 && line.text[0] == '+';
        const ZString rest = reinclusion ? line.substring(1) : line;
        // A line of just "+" has nothing left after the sign and is skipped like an empty line.
        if (rest.length == 0) continue;
        Filter* filter = parseFilterSpec(rest, reinclusion ? Filter::REINCLUSION : Filter::EXCLUSION);
        // A refused line has been logged and is left out; the remaining lines still take effect.
        if (filter != nullptr) out->add(filter);
    }
}

ZVector<Filter*>* createFilterList(const ZString& text) {
    auto* list = new ZVector<Filter*>(16);
    ZVector<ZString> lines;
    parseListLines(&lines, text);
    parseFilterLines(&lines, list);
    return list;
}

// The first matching re-inclusion ends the search, while a matching exclusion is only remembered,
// since a re-inclusion may follow. With "com.foo.*" excluded and "com.foo.Bar" re-included,
// com.foo.Bar gives false and com.foo.Baz true, in either order. Once an exclusion has matched,
// further exclusions are not tested.
bool isFilteredOut(const ZVector<Filter*>& filters, const ZString& javaClassName, const ZString& methodName,
                   const ZString& javaParameters) {
    bool result = false;
    for (i32 i = 0; i < filters.size; i++) {
        const Filter* filter = filters[i];
        if (filter->type == Filter::REINCLUSION) {
            if (filter->matches(javaClassName, methodName, javaParameters)) return false;
        } else if (!result && filter->type == Filter::EXCLUSION &&
                   filter->matches(javaClassName, methodName, javaParameters)) {
            result = true;
        }
    }
    return result;
}

void setWalltimeFilters(const ZVector<ZString>* specs) {
    if (specs == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoList);
    walltimeFilters.deleteAll();
    allMethodsWallTime = false;
    bool star = false;
    bool other = false;
    for (i32 i = 0; i < specs->size; i++) {
        Filter* filter = parseFilterSpec(specs->get(i), Filter::WALL_TIME);
        if (filter == nullptr) continue;
        walltimeFilters.add(filter);
        // A lone "*" turns on allMethodsWallTime. "*" next to another valid spec leaves it false,
        // and the methods are then matched filter by filter.
        if (specs->get(i).equals("*")) {
            star = true;
        } else {
            other = true;
        }
    }
    allMethodsWallTime = star && !other;
    DB* db = ourDb;
    if (db == nullptr) assertionFailed("db is NULL", kUnit, kLineNoDb);
    // Existing records still carry flags worked out from the previous filters, so each one is
    // evaluated again.
    db->methodTable->forEachRecord([&](i32, MethodRecord& record) { applyMethodFilters(db, &record); });
}

void applyMethodFilters(DB* db, MethodRecord* record) {
    if (db == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNoDb);
    // Starting from true skips the whole loop when every method is timed.
    bool matched = allMethodsWallTime;
    for (i32 i = 0; i < walltimeFilters.size && !matched; i++) {
        const Filter* filter = walltimeFilters[i];
        if (filter->type != Filter::WALL_TIME) assertionFailed("assertion failed", kUnit, kLineWrongType);
        matched = filter->matches(*record);
    }
    // Bit 0x4 follows the match. Example with flags 0x605: without a match they become 0x601 and
    // then 0x001; with allMethodsWallTime they become 0x705 and then 0x105.
    u32 flags = matched ? (record->flags | 0x4u) : (record->flags & ~0x4u);
    if (allMethodsWallTime) {
        flags = (flags | 0x100u) & ~0x600u;
    } else {
        flags &= ~0x700u;
    }
    // An unchanged record keeps its old stamp, so a re-application does not mark the whole table
    // as changed in this generation.
    if (flags != record->flags) {
        record->flags = flags;
        record->stamp = db->generation;
    }
}

ZString readSamplingSettingsText(const ZString* given) {
    if (given != nullptr) return *given;
    return readSettingsFile(ourOptions.samplingSettingsPath, "sampling.txt", defaultSamplingSettingsText);
}

ZString readTracingSettingsText(const ZString* given) {
    if (given != nullptr) return *given;
    return readSettingsFile(ourOptions.tracingSettingsPath, "tracing.txt", defaultTracingSettingsText);
}

// The mask 0x100C picks the branch: 0x1004 clears the wall-time filters and returns an empty text,
// 0xC takes the tracing settings, and any other combination takes the sampling settings. Mode
// 0x20004, for instance, masks to 0x4 and takes the sampling branch.
ZString applyCpuProfilingSettings(u64 mode, const ZString* given) {
    ZVector<ZString> none;
    if ((mode & 0x100C) == 0x1004) {
        setWalltimeFilters(&none);
        return ZString();
    }
    if ((mode & 0x100C) == 0xC) {
        ZString text = readTracingSettingsText(given);
        // Must come before setWalltimeFilters, which reads the patterns that this call has just
        // put into tracingSettings.
        applyTracingSettings(tracingSettings, text);
        setWalltimeFilters(&tracingSettings.walltimePatterns);
        return text;
    }
    ZString text = readSamplingSettingsText(given);
    applySamplingSettings(samplingSettings, text);
    setWalltimeFilters((mode & 0x60000) == 0x20000 ? &none : &samplingSettings.walltimePatterns);
    return text;
}
