// ZMap insert and lookup and ZVector append, each next to the standard
// container on the same keys, so that the ratio can be followed over time.

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZVector.h"

namespace {

// The same pseudo-random keys for every container (splitmix64), never 0.
template <class K>
std::vector<K> makeKeys(i64 count, u64 seed) {
  std::vector<K> keys;
  keys.reserve(static_cast<size_t>(count));
  u64 state = seed;
  // Runs until enough keys are kept, not for a fixed number of rounds, so a dropped zero does not
  // shorten the result.
  while (static_cast<i64>(keys.size()) < count) {
    state += 0x9E3779B97F4A7C15ULL;
    u64 z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // For i32 only the low 32 bits remain, so keys may be negative and may repeat: among 2^20 of
    // them about 128 equal pairs are to be expected. The 64-bit values do not repeat.
    const K key = static_cast<K>(z);
    if (key != 0) {
      keys.push_back(key);
    }
  }
  return keys;
}

constexpr u64 kPresentSeed = 1;
// Another seed gives another sequence. At i32 width a few of its keys can still match present ones
// by chance, about 256 of 2^20.
constexpr u64 kAbsentSeed = 2;

template <class K>
void BM_ZMapInsert(benchmark::State& state) {
  const std::vector<K> keys = makeKeys<K>(state.range(0), kPresentSeed);
  for (auto _ : state) {
    // Built inside the timed loop from a small capacity, so growth and destruction count along
    // with the inserts.
    ZMap<K, K> map(10);
    for (const K& key : keys) {
      map.put(key, key);
    }
    benchmark::DoNotOptimize(map.values);
    // Together with the line above, makes the compiler treat the stored values as read, so that
    // the inserts cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class K>
void BM_StdUnorderedMapInsert(benchmark::State& state) {
  const std::vector<K> keys = makeKeys<K>(state.range(0), kPresentSeed);
  for (auto _ : state) {
    std::unordered_map<K, K> map(10);
    for (const K& key : keys) {
      map[key] = key;
    }
    benchmark::DoNotOptimize(map);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Half of the lookups find their key, half do not.
template <class K>
void BM_ZMapLookup(benchmark::State& state) {
  const std::vector<K> keys = makeKeys<K>(state.range(0), kPresentSeed);
  const std::vector<K> absent = makeKeys<K>(state.range(0), kAbsentSeed);
  // Filled once outside the timed loop, so only lookups are measured.
  ZMap<K, K> map(10);
  for (const K& key : keys) {
    map.put(key, key);
  }
  for (auto _ : state) {
    u64 sum = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      const i32 hit = map.indexOf(keys[i]);
      if (hit != -1) {
        sum += static_cast<u64>(map.values[hit]);
      }
      // A miss adds -1, which wraps in the unsigned sum: three misses lower it by 3. The sum only
      // keeps the results in use.
      sum += static_cast<u64>(map.indexOf(absent[i]));
    }
    benchmark::DoNotOptimize(sum);
  }
  // Each key position makes two lookups, so 256 keys count as 512 items per iteration.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

template <class K>
void BM_StdUnorderedMapLookup(benchmark::State& state) {
  const std::vector<K> keys = makeKeys<K>(state.range(0), kPresentSeed);
  const std::vector<K> absent = makeKeys<K>(state.range(0), kAbsentSeed);
  std::unordered_map<K, K> map(10);
  for (const K& key : keys) {
    map[key] = key;
  }
  for (auto _ : state) {
    u64 sum = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      auto hit = map.find(keys[i]);
      if (hit != map.end()) {
        sum += static_cast<u64>(hit->second);
      }
      // Counts misses as 1, so this sum differs from the ZMap one; the two are not compared.
      sum += map.find(absent[i]) == map.end() ? 1 : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_ZVectorAppend(benchmark::State& state) {
  const std::vector<i32> values = makeKeys<i32>(state.range(0), kPresentSeed);
  for (auto _ : state) {
    // No capacity is reserved here or in the std::vector twin, so both times include growth.
    ZVector<i32> vector;
    for (i32 value : values) {
      vector.add(value);
    }
    benchmark::DoNotOptimize(vector.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdVectorAppend(benchmark::State& state) {
  const std::vector<i32> values = makeKeys<i32>(state.range(0), kPresentSeed);
  for (auto _ : state) {
    std::vector<i32> vector;
    for (i32 value : values) {
      vector.push_back(value);
    }
    benchmark::DoNotOptimize(vector.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Gives the sizes 256, 4096, 65536 and 1048576. The macro begins with a method name because it is
// used after an arrow.
#define ZOR_SIZES RangeMultiplier(16)->Range(1 << 8, 1 << 20)

BENCHMARK(BM_ZMapInsert<i32>)->ZOR_SIZES;
BENCHMARK(BM_StdUnorderedMapInsert<i32>)->ZOR_SIZES;
BENCHMARK(BM_ZMapInsert<i64>)->ZOR_SIZES;
BENCHMARK(BM_StdUnorderedMapInsert<i64>)->ZOR_SIZES;
BENCHMARK(BM_ZMapLookup<i32>)->ZOR_SIZES;
BENCHMARK(BM_StdUnorderedMapLookup<i32>)->ZOR_SIZES;
BENCHMARK(BM_ZMapLookup<i64>)->ZOR_SIZES;
BENCHMARK(BM_StdUnorderedMapLookup<i64>)->ZOR_SIZES;
BENCHMARK(BM_ZVectorAppend)->ZOR_SIZES;
BENCHMARK(BM_StdVectorAppend)->ZOR_SIZES;

}  // namespace
