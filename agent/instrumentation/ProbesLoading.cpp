// Named probe classes read from the probe class path (directories and
// archives) with their nested classes, and handed to the probe parser.

#include "database/ClassLoadingProbe.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/ProbeLoading.h"
#include "instrumentation/Probes.h"
#include "instrumentation/ZipLayout.h"
#include "instrumentation/ZipReader.h"

namespace {

constexpr const char* kSource = "Probes";
constexpr u32 kPiece = 1024;

// The whole file, or false when it is missing or refused (not a regular
// file, too large, unreadable).
bool readWholeFile(const ZString& path, ZVector<u8>* out) {
    return readRegularFile(path, ReadRules{"probe class file", kClassFileLimit}, out) == ReadOutcome::Read;
}

void searchDirectory(const ZString& entry, ZVector<ZString>& remaining, i32 state, ProbeCreationResult* result) {
    i32 i = 0;
    while (i < remaining.size) {
        ZVector<ZString> files;
        findClassFiles(entry, remaining[i], &files);
        if (files.size == 0) {
            i++;
            continue;
        }
        for (i32 f = 0; f < files.size; f++) {
            ZVector<u8> bytes;
            if (!readWholeFile(files[f], &bytes)) {
                result->addError(ZString("failed to read ") + files[f]);
            } else {
                parseProbeClass(&bytes, state, result, nullptr);
            }
        }
        remaining.removeRange(i, i + 1);
    }
}

void searchArchive(const ZString& entry, ZVector<ZString>& remaining, i32 state, ProbeCreationResult* result) {
    // An archive the JVM cannot read whole would give probes whose classes
    // then never load: it is refused before anything is read from it.
    ZString problem;
    const ZipLayout layout = checkZipLayout(entry, &problem);
    if (layout == ZipLayout::Unreadable) return;
    if (layout == ZipLayout::Malformed) {
        result->addError(ZString("invalid archive: ") + problem + " in " + entry);
        return;
    }
    const ZWString path(entry);
    ZipHandle* archive = openZipArchive(path.text, nullptr);
    if (archive == nullptr) return;
    ZipEntryInfo count{};
    getZipItem(archive, -1, &count);
    // The item names of each remaining class and of its nested classes.
    ZVector<ZString> classItems;
    ZVector<ZString> nestedPrefixes;
    for (i32 n = 0; n < remaining.size; n++) {
        const ZString p = remaining[n].replace(ZString("."), ZString("/"));
        classItems.add(p + ".class");
        nestedPrefixes.add(p + "$");
    }
    const ZString classSuffix(".class");
    ZVector<ZString> found;
    ZVector<ZString> read;
    for (i32 index = 0; index < count.index; index++) {
        ZipEntryInfo info{};
        if (getZipItem(archive, index, &info) != ZR_OK) continue;
        const ZString itemName = toUtf8(info.name);
        for (i32 n = 0; n < remaining.size; n++) {
            bool take = false;
            if (itemName == classItems[n]) {
                if (found.indexOf(remaining[n]) < 0) found.add(remaining[n]);
                take = true;
            } else if (itemName.startsWith(nestedPrefixes[n]) && itemName.endsWith(classSuffix)) {
                take = true;
            }
            if (!take) continue;
            if (read.indexOf(itemName) >= 0) {
                // An archive may hold an entry twice; one copy counts.
                result->addError(ZString("duplicate entry ") + itemName + " in " + entry);
                break;
            }
            read.add(itemName);
            const u32 size = static_cast<u32>(info.uncompressedSize);
            // An item that claims more than a class file may hold (an
            // archive bomb) is not inflated.
            if (size > kClassFileLimit) {
                ZString text = ZString("archive item too large: ") + itemName + " in " + entry + ": ";
                text.append(static_cast<long long>(size));
                text.append(" bytes, at most ");
                text.append(static_cast<long long>(kClassFileLimit));
                result->addError(text);
                break;
            }
            ZVector<u8> bytes(size > 0 ? static_cast<int>(size) : 1);
            if (!readZipItem(archive, size, static_cast<u32>(index), &bytes)) {
                result->addError(ZString("unzip failed: ") + itemName + " in " + entry);
            } else {
                parseProbeClass(&bytes, state, result, nullptr);
            }
            break;
        }
    }
    closeZipArchive(archive);
    for (i32 i = 0; i < found.size; i++) {
        const i32 at = remaining.indexOf(found[i]);
        if (at < 0) assertionFailed("assertion failed", kSource, 588);
        remaining.removeRange(at, at + 1);
    }
}

}  // namespace

bool readZipItem(ZipHandle* archive, u32 size, u32 itemIndex, ZVector<u8>* out) {
    if (size > kClassFileLimit) return false;
    const i32 before = out->size;
    u8 piece[kPiece];
    u32 taken = 0;
    for (;;) {
        const u32 code = unzipZipItem(archive, static_cast<i32>(itemIndex), piece, kPiece);
        if (code == ZR_MORE) {
            // A full piece with more behind it would go past the declared
            // size: the item is not inflated any further.
            if (size - taken <= kPiece) return false;
            for (u32 i = 0; i < kPiece; i++) out->add(piece[i]);
            taken += kPiece;
            continue;
        }
        if (code != ZR_OK) return false;
        const u32 last = size > taken ? size - taken : 0;
        for (u32 i = 0; i < last && i < kPiece; i++) out->add(piece[i]);
        break;
    }
    return static_cast<u32>(out->size - before) == size;
}

void loadProbeClasses(const ZVector<ZString>* names, i32 state, ProbeCreationResult* result) {
    ZVector<ZString> remaining;
    remaining.addAll(*names);
    const ZString classLoading(kClassLoadingProbeName);
    for (i32 i = remaining.size - 1; i >= 0; i--) {
        if (remaining[i] == classLoading) {
            remaining.removeRange(i, i + 1);
            createClassLoadingTable(classLoading);
        }
    }
    for (i32 e = 0; e < probePaths.size && remaining.size > 0; e++) {
        const ZString& entry = probePaths[e];
        if (isDirectory(entry)) {
            searchDirectory(entry, remaining, state, result);
        } else {
            searchArchive(entry, remaining, state, result);
        }
    }
    for (i32 i = 0; i < remaining.size; i++) result->addClassError(remaining[i], ZString("class not found"));
    result->warnMissingInnerClasses();
    if (!result->isOk()) return;
    for (i32 i = 0; i < names->size; i++) {
        const ZString& name = (*names)[i];
        if (name == classLoading) continue;
        bool hasProbe = false;
        for (i32 k = 0; k < result->descriptors.size && !hasProbe; k++) {
            hasProbe = isNameOrNested(result->descriptors[k]->className, name);
        }
        if (hasProbe) continue;
        ZString line("no probes found in classes: ");
        bool first = true;
        for (i32 k = 0; k < result->classNames.size; k++) {
            if (!isNameOrNested(result->classNames[k], name)) continue;
            if (!first) line.append(", ");
            line.append(result->classNames[k]);
            first = false;
        }
        result->addError(line);
    }
}
