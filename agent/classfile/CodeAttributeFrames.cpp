// The stack-map frame editing of a Code attribute: frames for inserted
// branch targets and handlers, new locals entered in the frames, duplicated
// uninitialized references and locals merged into the method's own frames.
#include "classfile/ClassFileChecks.h"
#include "classfile/CodeAttribute.h"
#include "classfile/StackMapFrame.h"

namespace {
// Each LINE constant is handed with UNIT to exactly one classFileCheck call below, which ties it
// to that call.
constexpr const char* UNIT = "CodeAttributeFrames";
constexpr i32 LINE_LOCALS_AT_FRAMES = 24;
constexpr i32 LINE_HANDLER_FRAMES = 58;
constexpr i32 LINE_INSERT_FRAMES = 81;
constexpr i32 LINE_DUPLICATE_FRAMES = 120;
constexpr i32 LINE_MERGE_FRAMES = 142;

// One element per local slot: a Long or Double is followed by a Top for its
// second slot.
ZVector<VerificationType> toSlots(const ZVector<VerificationType>& entries) {
    // The input holds one entry per value, so indexes drift after a wide type. [Int, Long, Object]
    // becomes [Int, Long, Top, Object], with Object at its real slot 3.
    ZVector<VerificationType> slots;
    for (i32 i = 0; i < entries.size; i++) {
        slots.add(entries[i]);
        if (entries[i].isWide()) {
            slots.add(VerificationType());
        }
    }
    return slots;
}

bool isSet(const ZVector<VerificationType>& slots, i32 j) {
    // A slot past the end counts as unset, so slot lists of different lengths can be compared
    // without padding.
    return j < slots.size && !slots[j].isTop();
}

template <typename T>
void insertAt(ZVector<T>& v, i32 index, const T& value) {
    // The add only grows the vector by one; the elements from index on then move up, last first,
    // so none is overwritten. The value must not refer into v, whose elements move. An index equal
    // to the old size appends.
    v.add(value);
    for (i32 i = v.size - 1; i > index; i--) {
        v[i] = v[i - 1];
    }
    v[index] = value;
}
}

ZVector<VerificationType> CodeAttribute::getFrameLocalsAt(i32 offset) const {
    ZVector<VerificationType> result;
    // This also absorbs the -1 that findHandler returns for an offset no handler covers.
    if (offset < 1 || !framesInUse) {
        return result;
    }
    classFileCheck(frames.size > 0, UNIT, LINE_LOCALS_AT_FRAMES);
    StackMapFrame* f = findFrameAt(offset);
    if (f != nullptr) {
        result = f->locals;
    }
    return result;
}

void CodeAttribute::applyPendingLocals(i32 from) {
    if (pendingLocals.size == 0) {
        return;
    }
    // Index 0 is the initial frame, which describes method entry and never receives added locals.
    for (i32 i = 1; i < frames.size; i++) {
        if (frames[i]->offset >= from) {
            frames[i]->addLocals(pendingLocals, maxLocals);
        }
    }
    // Emptied once entered, so a second call cannot add the same locals twice.
    pendingLocals.removeRange(0, pendingLocals.size);
}

ZVector<VerificationType> CodeAttribute::keptLocalsOnly(const ZVector<VerificationType>& locals) const {
    ZVector<VerificationType> result;
    // Entries and slots part after a Long or Double: the kept positions are slots.
    i32 slot = 0;
    // With slots 0 and 3 kept, [Int, Long, Object] becomes [Int, Top, Top, Object]. A kept wide
    // type stays one entry, while a dropped one needs two Tops to hold later locals at their
    // slots.
    for (i32 i = 0; i < locals.size; i++) {
        bool kept = false;
        for (i32 k = 0; k < keptLocalSlots.size && !kept; k++) {
            kept = keptLocalSlots[k] == slot;
        }
        slot += locals[i].isWide() ? 2 : 1;
        if (kept) {
            result.add(locals[i]);
        } else {
            result.add(VerificationType());
            if (locals[i].isWide()) {
                result.add(VerificationType());
            }
        }
    }
    return result;
}

void CodeAttribute::insertHandlerFrame(i32 handler, VerificationType exceptionType) {
    classFileCheck(frames.size > 0, UNIT, LINE_HANDLER_FRAMES);
    StackMapFrame* f = new StackMapFrame(frames[0], handler, exceptionType, 0);
    f->locals = keptLocalsOnly(f->locals);
    // Appends unless a later frame is found; frames must stay in offset order because a
    // StackMapTable stores offset deltas.
    i32 at = frames.size;
    for (i32 i = 1; i < frames.size; i++) {
        if (frames[i]->offset >= handler) {
            at = i;
            break;
        }
    }
    insertAt(frames, at, f);
}

void CodeAttribute::insertFrames(const ZVector<int>& targets, i32 base, VerificationType stackItem,
                                 i32 ctorCallOffset, bool keepOnlyKept, const ZVector<VerificationType>* locals) {
    if (!framesInUse || targets.size == 0) {
        return;
    }
    classFileCheck(frames.size > 0, UNIT, LINE_INSERT_FRAMES);
    ZVector<StackMapFrame*> result(frames.size + targets.size);
    result.add(frames[0]);
    i32 next = 1;
    // Merges two ordered lists. With frames at 10 and 30, base 12 and targets 0, 5, 5 and 18, new
    // frames arise at 12 and 17, both modelled on the one at 10; the second 17 and the 30 are
    // skipped.
    for (i32 t = 0; t < targets.size; t++) {
        i32 off = base + targets[t];
        while (next < frames.size && frames[next]->offset <= off) {
            result.add(frames[next++]);
        }
        // The model is always one of the existing frames, never a new one.
        StackMapFrame* p = next > 1 ? frames[next - 1] : frames[0];
        // No frame where one stands already: an existing one, or the one
        // made for an equal target (branches resolved at the same place).
        if (p->offset >= off || result[result.size - 1]->offset == off) {
            continue;
        }
        StackMapFrame* f = new StackMapFrame(p, off, stackItem, ctorCallOffset);
        // Explicit locals win over keepOnlyKept; with neither, the new frame keeps the locals its
        // constructor gave it.
        if (locals != nullptr) {
            f->locals = *locals;
        } else if (keepOnlyKept) {
            f->locals = keptLocalsOnly(f->locals);
        }
        result.add(f);
    }
    while (next < frames.size) {
        result.add(frames[next++]);
    }
    frames = result;
}

void CodeAttribute::duplicateUninitialized(i32 newOffset) {
    if (!framesInUse) {
        return;
    }
    classFileCheck(frames.size > 0, UNIT, LINE_DUPLICATE_FRAMES);
    for (i32 i = 0; i < frames.size; i++) {
        ZVector<VerificationType>& stack = frames[i]->stack;
        for (i32 j = 0; j < stack.size; j++) {
            if (stack[j].tag == ITEM_Uninitialized && stack[j].data == newOffset) {
                VerificationType copy = stack[j];
                insertAt(stack, j, copy);
                // The insertion pushes the matched item to j + 1, where it would match again
                // without end. Stopping here adds one copy per frame.
                break;
            }
        }
    }
}

bool CodeAttribute::mergeFrameLocals(i32 ctorCallOffset) {
    if (keptLocalSlots.size == 0 || !framesInUse) {
        return false;
    }
    classFileCheck(frames.size > 0, UNIT, LINE_MERGE_FRAMES);
    ZVector<VerificationType> kept = toSlots(keptLocalsOnly(frames[0]->locals));
    bool anyChanged = false;
    for (i32 i = 1; i < frames.size; i++) {
        StackMapFrame* f = frames[i];
        ZVector<VerificationType> own = toSlots(f->locals);
        // The verifier demands that a frame inside a protected range fits its handler's frame, so
        // locals the handler expects must appear here too. They are read as they stand now: a
        // handler frame earlier in the list is already merged, a later one is not.
        ZVector<VerificationType> handler = toSlots(getFrameLocalsAt(findHandler(f->offset)));
        i32 examined = kept.size > handler.size ? kept.size : handler.size;
        ZVector<VerificationType> merged;
        bool changed = false;
        i32 j = 0;
        // The frame's own type wins, then the kept one, then the handler's. Own [Top, Int], kept
        // [Object] and handler [Top, Top, Long] give [Object, Int, Long]. Stepping by two over a
        // wide type brings the result back to one entry per value.
        while (j < examined) {
            VerificationType t;
            if (isSet(own, j)) {
                t = own[j];
            } else if (isSet(kept, j)) {
                t = kept[j];
                changed = true;
            } else if (isSet(handler, j)) {
                t = handler[j];
                changed = true;
            }
            merged.add(t);
            j += t.isWide() ? 2 : 1;
        }
        if (!changed) {
            continue;
        }
        // Own locals beyond the examined slots are carried over unchanged.
        while (j < own.size) {
            merged.add(own[j]);
            j += own[j].isWide() ? 2 : 1;
        }
        f->locals = merged;
        f->trimTrailingTop();
        // A kept slot 0 can bring in UninitializedThis from the initial frame. Past the
        // constructor call the object is initialized, so the type becomes Object with the same
        // data; a negative ctorCallOffset turns this off.
        if (ctorCallOffset >= 0 && f->locals.size > 0 && f->locals[0].tag == ITEM_UninitializedThis &&
            ctorCallOffset < f->offset) {
            f->locals[0] = VerificationType(ITEM_Object, f->locals[0].data);
        }
        anyChanged = true;
    }
    return anyChanged;
}
