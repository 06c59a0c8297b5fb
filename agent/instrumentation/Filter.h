#pragma once

struct MethodRecord;
class DB;

// Every method is timed in wall clock (the wall-time settings are "*").
extern bool allMethodsWallTime;

// Sets a method record's wall-clock flag from the wall-time filters and
// clears the adaptive-tracing exclusions; stamps the record when its flags
// change.
void applyMethodFilters(DB* db, MethodRecord* record);
