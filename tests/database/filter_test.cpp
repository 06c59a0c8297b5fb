// Method filters: the filter texts and their parsing, the bci exclusion test with
// re-inclusions, and the wall-clock flags of the wall-time filters.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "database/DBRecords.h"
#include "database/DbTestSupport.h"
#include "database/Filter.h"
#include "database/ZMethod.h"
#include "foundation/CommonUtils.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// Parses filter texts into lists and checks which methods they exclude, then installs wall-time
// filters and reads the resulting flags from the method records. FilterList owns its list together
// with the filters in it and frees the filters first. The wall-time tests work on global state,
// namely walltimeFilters, allMethodsWallTime and the records in ourDb, and they leave no filters
// installed when they finish.
struct FilterList {
    explicit FilterList(const char* text) : list(createFilterList(ZString(text))) {}
    ~FilterList() {
        list->deleteAll();
        delete list;
    }
    bool out(const char* cls, const char* method, const char* params) const {
        return isFilteredOut(*list, ZString(cls), ZString(method), ZString(params));
    }
    ZVector<Filter*>* list;
};

TEST(Filters, SpecWithoutColonSelectsEveryMethodOfTheClass) {
    std::unique_ptr<Filter> a(parseFilterSpec(ZString("app.orders.Order"), Filter::EXCLUSION));
    std::unique_ptr<Filter> b(parseFilterSpec(ZString("app.orders.Order:*(*)"), Filter::EXCLUSION));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The short and the spelled-out form must give the same fields and the same matches.
    for (Filter* f : {a.get(), b.get()}) {
        EXPECT_STREQ(f->classPattern, "app.orders.Order");
        EXPECT_EQ(f->methodPattern, nullptr);  // "*" is kept as null
        EXPECT_STREQ(f->signaturePattern, "(*)");
        EXPECT_TRUE(f->matches(ZString("app.orders.Order"), ZString("total"), ZString("(int, long)")));
        // A class pattern without a star has to match the whole name, so a longer name with the
        // same beginning is not selected.
        EXPECT_FALSE(f->matches(ZString("app.orders.OrderLine"), ZString("total"), ZString("()")));
    }
    std::unique_ptr<Filter> all(parseFilterSpec(ZString("**"), Filter::WALL_TIME));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->classPattern, nullptr);
    EXPECT_TRUE(all->matches(ZString("any.Thing"), ZString("m"), ZString("()")));
}

TEST(Filters, InvalidSpecIsLoggedAndLeftOut) {
    LogCapture log;
    // Two of the three lines are refused, one for the empty piece between two dots and one for the
    // unclosed bracket. The rest of the text must still be parsed.
    FilterList filters("app.Bad..Name\n+app.Keep:m(int[)\napp.Good\n");
    ASSERT_EQ(filters.list->size, 1);
    EXPECT_EQ(filters.list->get(0)->type, Filter::EXCLUSION);
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "warning: invalid filter specification 'app.Bad..Name': class name pattern is invalid: app.Bad..Name");
    // The plus sign is taken off before the specification is parsed, so the message shows the text
    // without it.
    EXPECT_EQ(lines[1], "warning: invalid filter specification 'app.Keep:m(int[)': parameter pattern is invalid: int[");
}

TEST(Filters, ReinclusionWinsInEitherOrder) {
    // The third text adds a comment, blank lines, surrounding spaces, carriage returns and a lone
    // plus sign. None of these yields a filter, so the size is 2 for all three.
    for (const char* text : {"app.orders.*\n+app.orders.Keep\n", "+app.orders.Keep\napp.orders.*\n",
                             "# comment\n\n  app.orders.*  \r\n+app.orders.Keep\r\n+\n"}) {
        FilterList filters(text);
        EXPECT_EQ(filters.list->size, 2) << text;
        EXPECT_TRUE(filters.out("app.orders.Order", "total", "()")) << text;
        // The star also covers packages below app.orders.
        EXPECT_TRUE(filters.out("app.orders.sub.Line", "x", "(int)")) << text;
        EXPECT_FALSE(filters.out("app.orders.Keep", "total", "()")) << text;
        EXPECT_FALSE(filters.out("app.other.Order", "total", "()")) << text;
    }
    FilterList methods("app.A:get*(int)\n+app.A:getKept(*)\n");
    EXPECT_TRUE(methods.out("app.A", "getX", "(int)"));
    // The exclusion names the parameter list (int), so (long) is matched by no filter.
    // getKept(int) below matches both filters, and the re-inclusion decides.
    EXPECT_FALSE(methods.out("app.A", "getX", "(long)"));
    EXPECT_FALSE(methods.out("app.A", "getKept", "(int)"));
    FilterList empty("");
    EXPECT_EQ(empty.list->size, 0);
    EXPECT_FALSE(empty.out("app.A", "m", "()"));
}

TEST(Filters, DebugLineOfEachFilter) {
    LogCapture log;
    // The line is written during parsing, so the feature has to be on before the call and is
    // removed right after it.
    ourOptions.debugFeatures.add(ZString("filters"));
    std::unique_ptr<Filter> f(parseFilterSpec(ZString("app.*:run(String)"), Filter::REINCLUSION));
    ourOptions.debugFeatures.removeRange(0, ourOptions.debugFeatures.size);
    ASSERT_FALSE(log.messages().empty());
    // The short parameter type String is expanded to its full name.
    EXPECT_EQ(log.messages().back(), "filter: type=3 app.* run (java.lang.String)");
}

// The record is used without a null check, so the id must belong to an existing method.
u32 flagsOf(i32 id) { return ourDb->methodTable->record(id, false)->flags; }

TEST(Filters, WallTimeFlags) {
    testDb();
    ScopedLock lock(&ourLock, "test:walltime");
    auto method = [](const char* cls, const char* name, const char* params) {
        return getMethodId(ZString(cls), ZString(name), ZString(params), ZString("void"), ZString(), false);
    };
    const i32 run = method("app.Worker", "run", "()");
    const i32 wait = method("app.Worker", "waitFor", "(long)");
    const i32 other = method("app.Other", "run", "()");
    // Set beforehand so that the first row of the table can show that installing filters clears
    // these bits.
    ourDb->methodTable->record(other, false)->flags |= 0x600;  // excluded by adaptive tracing

    struct Row {
        std::vector<const char*> specs;
        bool all;
        u32 run, wait, other;
    };
    // Bit 0x4 marks each method that a filter matches. Bit 0x100 is added only if "*" is the sole
    // valid filter, which also sets allMethodsWallTime; with a second valid filter both are gone
    // again.
    const Row rows[] = {
        {{"*"}, true, 0x104, 0x104, 0x104},
        {{"*", "app.Worker:run()"}, false, 0x4, 0x4, 0x4},  // each filter by itself: "*" matches all
        {{"app.Worker:run()"}, false, 0x4, 0x0, 0x0},
        {{"app.Worker"}, false, 0x4, 0x4, 0x0},
        {{"app..Bad", "*"}, true, 0x104, 0x104, 0x104},  // the refused spec does not count
        {{}, false, 0x0, 0x0, 0x0},
    };
    for (const Row& r : rows) {
        ZVector<ZString> specs;
        for (const char* s : r.specs) specs.add(ZString(s));
        // The method records date from an earlier generation, and the new filters must reach them
        // all the same.
        ourDb->generation++;
        setWalltimeFilters(&specs);
        EXPECT_EQ(allMethodsWallTime, r.all) << r.specs.size();
        // The mask covers the bits 0x4, 0x100 and 0x600, so a bit left over from the previous row
        // would fail the comparison.
        EXPECT_EQ(flagsOf(run) & 0x704, r.run) << r.specs.size();
        EXPECT_EQ(flagsOf(wait) & 0x704, r.wait) << r.specs.size();
        EXPECT_EQ(flagsOf(other) & 0x704, r.other) << r.specs.size();
    }
    // A new method record gets its flags from the filters in force.
    ZVector<ZString> specs;
    specs.add(ZString("app.New:*(*)"));
    setWalltimeFilters(&specs);
    // The record is created after the filters were installed, so its flag can only come from the
    // creation itself.
    const i32 fresh = method("app.New", "go", "(int)");
    EXPECT_EQ(flagsOf(fresh) & 0x4, 0x4u);
    EXPECT_EQ(ourDb->methodTable->record(fresh, false)->stamp, ourDb->generation);
    // An empty list removes the filters, so later tests do not inherit them.
    ZVector<ZString> none;
    setWalltimeFilters(&none);
}

TEST(Filters, WrongFilterTypeInTheWallTimeListIsFatal) {
    testDb();
    // Put into the list directly, because setWalltimeFilters builds its filters from texts and
    // offers no way to choose another type.
    walltimeFilters.add(new Filter(Filter::EXCLUSION, "x", nullptr, nullptr));
    // A local record is enough, since the filters are applied to the record that is passed in.
    MethodRecord record{1, 0, 0, 0, 0, 0, 0};
    LogCapture log;
    EXPECT_THROW(applyMethodFilters(ourDb, &record), ZORRuntimeException);
    EXPECT_NE(log.text().find("error at Filter:164: assertion failed"), std::string::npos);
    // Removes the planted filter, which would otherwise raise the same assertion the next time
    // filters are applied.
    walltimeFilters.deleteAll();
}

TEST(Filters, SettingsTexts) {
    const ZString given("walltime=app.*\n");
    // A text that is passed in comes back unchanged; only a null pointer leads to the defaults
    // below.
    EXPECT_STREQ(readSamplingSettingsText(&given).text, given.text);
    EXPECT_STREQ(readTracingSettingsText(&given).text, given.text);
    // ZORVANE_HOME of the unit tests has no settings files: the defaults.
    EXPECT_STREQ(readSamplingSettingsText(nullptr).text, defaultSamplingSettingsText);
    EXPECT_STREQ(readTracingSettingsText(nullptr).text, defaultTracingSettingsText);
}

}  // namespace
