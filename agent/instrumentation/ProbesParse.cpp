// A probe class's bytes checked against the probe rules and turned into a
// descriptor, or into error lines that tell the author what is wrong.
#include <memory>

#include "classfile/ClassFile.h"
#include "classfile/ClassFormatCheck.h"
#include "classfile/DataInput.h"
#include "classfile/MethodInfo.h"
#include "classfile/MethodPattern.h"
#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/ProbeAnnotationCheck.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/Probes.h"
#include "state/JavaGlobals.h"

namespace {

constexpr const char* kSource = "Probes";

ZString returnTypeOf(const MethodInfo* method) { return method == nullptr ? ZString() : method->getReturnType(); }

void deleteLists(ZVectorSafe<CallbackParameter>* a, ZVectorSafe<CallbackParameter>* b,
                 ZVectorSafe<CallbackParameter>* c) {
    // With onExit the second and third list are separate objects too.
    delete a;
    delete b;
    delete c;
}

}  // namespace

ZVectorSafe<CallbackParameter>* parseCallbackParameters(const ZString& className, MethodInfo* callback,
                                                        MethodInfo* onEnter, ZString* instanceOfClassName,
                                                        bool hasInstanceOf, ProbeCreationResult* result,
                                                        bool discardThrownException) {
    if (callback == nullptr) return nullptr;
    const ZString& name = callback->getName();
    const bool isOnEnter = name.equals("onEnter");
    const bool isOnExit = name.equals("onExit");
    const bool isOnReturn = name.equals("onReturn") || isOnExit;
    const bool isOnUncaught = name.equals("onUncaughtException") || isOnExit;
    if (!isOnEnter && !isOnReturn && !isOnUncaught) assertionFailed("assertion failed", kSource, 402);

    auto* list = new ZVectorSafe<CallbackParameter>();
    callback->getCallbackParameters(list);
    bool thrownFound = false;
    bool paramsFound = false;
    bool thisFound = false;
    bool enterResultFound = false;
    bool timeFound = false;
    const ZString enterType = returnTypeOf(onEnter);
    for (i32 i = 0; i < list->size; i++) {
        const CallbackParameter& p = (*list)[i];
        auto error = [&](const char* text) { result->addParameterError(className, callback, i, ZString(text)); };
        if (p.kind == CALLBACK_NONE) {
            error("parameter must be annotated");
            continue;
        }
        if (p.kind == CALLBACK_AMBIGUOUS) {
            error("more than 1 callback annotation");
            continue;
        }
        if (p.out && p.kind != CALLBACK_PARAMS) {
            error("@Out must be used only with @Params");
            continue;
        }
        if (p.out && !isOnEnter) {
            error("@Out must be used only in onEnter()");
            continue;
        }
        if (p.type.length == 0) assertionFailed("assertion failed", kSource, 431);
        switch (p.kind) {
            case CALLBACK_METHOD_NAME:
            case CALLBACK_METHOD_SIGNATURE:
            case CALLBACK_METHOD_PARAMETER_TYPES:
                if (!p.type.equals("Ljava/lang/String;")) {
                    error("parameters annotated with @MethodName and @MethodSignature must be of type java.lang.String");
                }
                break;
            case CALLBACK_CLASS_REF:
                if (!p.type.equals("Ljava/lang/Class;")) error("parameter annotated with @ClassRef must be of type java.lang.Class");
                break;
            case CALLBACK_THROWN_EXCEPTION:
                if (!isOnUncaught) {
                    error("@ThrownException is only allowed in onUncaughtException() and onExit()");
                } else if (!p.type.equals("Ljava/lang/Throwable;")) {
                    error("parameter annotated with @ThrownException must be java.lang.Throwable");
                } else if (thrownFound) {
                    error("parameter with @ThrownException annotation already exists");
                } else {
                    thrownFound = true;
                }
                break;
            case CALLBACK_PARAMS:
                if (!p.type.equals("[Ljava/lang/Object;")) {
                    error("@Params must be Object[]");
                } else if (paramsFound) {
                    error("parameter with @Params annotation already exists");
                } else {
                    paramsFound = true;
                }
                break;
            case CALLBACK_THIS: {
                if (thisFound) error("parameter with @This annotation already exists");
                thisFound = true;
                if (p.type.text[0] != 'L') {
                    error("@This must be a reference type");
                    break;
                }
                const ZString type = p.type.substring(1, p.type.length - (p.type.text[p.type.length - 1] == ';' ? 1 : 0));
                if (instanceOfClassName->length == 0) *instanceOfClassName = type;
                if (!hasInstanceOf) {
                    if (!(*instanceOfClassName == type)) {
                        error("parameters with @This annotation must have the same types in all callbacks");
                    }
                } else if (!type.equals("java/lang/Object")) {
                    error("in probes annotated with @InstanceOf, parameters annotated with @This must be of type "
                          "java.lang.Object");
                }
                break;
            }
            case CALLBACK_ON_ENTER_RESULT:
                if (isOnEnter) {
                    error("@OnEnterResult is not allowed in onEnter()");
                } else if (onEnter == nullptr) {
                    error("@OnEnterResult cannot be used unless you define onEnter()");
                } else if (!(p.type == enterType)) {
                    error("type of parameter annotated with @OnEnterResult and onEnter() return type must be the same");
                } else if (enterResultFound) {
                    error("parameter with @OnEnterResult annotation already exists");
                } else {
                    enterResultFound = true;
                }
                break;
            case CALLBACK_METHOD_TIME_MS:
                if (isOnEnter) {
                    error("@MethodTimeMs is not allowed in onEnter()");
                } else if (!p.type.equals("J")) {
                    error("parameter annotated with @MethodTimeMs must be long");
                } else if (timeFound) {
                    error("parameter with @MethodTimeMs annotation already exists");
                } else {
                    timeFound = true;
                }
                break;
            case CALLBACK_RETURN_VALUE:
                if (!isOnReturn) error("@ReturnValue is only allowed in onReturn() and onExit()");
                break;
            case CALLBACK_PARAM:
                if (p.index < 1) error("invalid @Param annotation: index must be 1 or greater");
                break;
            default: {
                ZString message("unexpected callback parameter kind: ");
                message.append(p.kind);
                fatalError(message, kSource, 478);
            }
        }
    }
    if (isOnUncaught && discardThrownException && !thrownFound) {
        result->addMethodError(className, name,
                               ZString("parameter with @ThrownException annotation is required but not found"));
    }
    if (!result->isOk()) {
        delete list;
        return nullptr;
    }
    return list;
}

void parseProbeClass(const ZVector<u8>* classBytes, i32 state, ProbeCreationResult* result, ZString* outClassName) {
    if (classBytes == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 290);
    if (result == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 291);
    // The bytes may be defined into the boot loader, which does not check
    // them as a plain loader does: whatever fails the format check stops
    // here, with the reason in the log.
    ZString problem;
    if (!checkClassFormat(classBytes->data, classBytes->size, &problem)) {
        logMessage(ZString("warning: probe class refused: ") + problem);
        result->addError(ZString("invalid class file"));
        return;
    }
    DataInput in(classBytes);
    std::unique_ptr<ClassFile> parsed;
    try {
        parsed = std::make_unique<ClassFile>(in);
    } catch (const ZORRuntimeException&) {
        // Bytes handed in by a user: cut short or malformed, they are reported
        // like any other invalid class.
    }
    if (parsed == nullptr || parsed->isInvalid()) {
        result->addError(ZString("invalid class file"));
        return;
    }
    ClassFile& classFile = *parsed;
    const ZString& internalName = classFile.getClassName();
    const ZString className = internalName.replace(ZString("/"), ZString("."));
    if (!probeClassAnnotationsWellFormed(classFile, &problem)) {
        result->classNames.add(className);
        result->addClassError(className, problem);
        return;
    }
    ZVector<ZString> patterns;
    ZString instanceOf;
    ZVector<ZString> retransformPatterns;
    bool discard = false;
    classFile.readProbeClassAnnotations(&patterns, &instanceOf, &retransformPatterns, &discard);
    if (outClassName != nullptr) *outClassName = internalName;
    result->classNames.add(className);
    classFile.getInnerClassNames(&result->innerClassNames);
    if (patterns.size == 0) return;
    if ((classFile.getAccessFlags() & 0x0001) == 0) {
        result->addClassError(className, ZString("class must be public"));
        return;
    }
    if (!callbackAnnotationsWellFormed(classFile, &problem)) {
        result->addClassError(className, problem);
        return;
    }

    bool many = false;
    MethodInfo* onEnter = classFile.findMethodByName(ZString("onEnter"), &many);
    if (many) return result->addClassError(className, ZString("more than one method onEnter()"));
    MethodInfo* onReturn = classFile.findMethodByName(ZString("onReturn"), &many);
    if (many) return result->addClassError(className, ZString("more than one method onReturn()"));
    MethodInfo* onUncaught = classFile.findMethodByName(ZString("onUncaughtException"), &many);
    if (many) return result->addClassError(className, ZString("more than one method onUncaughtException()"));
    if (classFile.findMethodByName(ZString("onUncaughtExceptionExt"), &many) != nullptr) {
        return result->addClassError(className,
                                     ZString("onUncaughtExceptionExt() callback is not supported: use "
                                             "@DiscardThrownException annotation with either onExit() or "
                                             "onUncaughtException()"));
    }
    MethodInfo* onExit = classFile.findMethodByName(ZString("onExit"), &many);
    if (many) return result->addClassError(className, ZString("more than one method onExit()"));
    if (onEnter == nullptr && onReturn == nullptr && onUncaught == nullptr && onExit == nullptr) {
        return result->addClassError(
            className, ZString("no callbacks found (onEnter(), onExit(), onReturn() or onUncaughtException())"));
    }
    if (onExit != nullptr) {
        if (onUncaught != nullptr) {
            return result->addClassError(className,
                                         ZString("onExit() and onUncaughtException() callbacks cannot be used together"));
        }
        if (onReturn != nullptr) {
            return result->addClassError(className, ZString("onExit() and onReturn() callbacks cannot be used together"));
        }
    }
    if (discard) {
        if (onUncaught == nullptr && onExit == nullptr) {
            return result->addClassError(className,
                                         ZString("@DiscardThrownException annotation can be used only when onExit() or "
                                                 "onUncaughtException() callback is present"));
        }
    } else if (onUncaught != nullptr && !onUncaught->getDescriptor().endsWith(ZString(")V"))) {
        return result->addClassError(className,
                                     ZString("onUncaughtException() callback must be void unless "
                                             "@DiscardThrownException annotation is present"));
    }

    ZString callbackReturnType;
    bool callbackReturnsValue = false;
    if (onExit != nullptr) {
        callbackReturnType = onExit->getReturnType();
        callbackReturnsValue = callbackReturnType.length != 0 && !callbackReturnType.equals("V");
    } else {
        const ZString r = returnTypeOf(onReturn);
        const ZString u = discard ? returnTypeOf(onUncaught) : ZString();
        if (r.length != 0 && !r.equals("V")) {
            callbackReturnType = r;
            callbackReturnsValue = true;
        } else {
            callbackReturnType = u;
        }
        if (r.length != 0 && !r.equals("V") && u.length != 0 && !(r == u)) {
            result->addClassError(className, ZString("onUncaughtException() and onReturn() callback return types are different"));
        }
    }
    if (callbackReturnType.equals("V")) callbackReturnType = ZString();

    MethodInfo* callbacks[] = {onEnter, onReturn, onUncaught, onExit};
    for (MethodInfo* callback : callbacks) {
        if (callback != nullptr && (!callback->isPublic() || !callback->isStatic())) {
            result->addMethodError(className, callback->getName(), ZString("callback must be public static"));
        }
    }
    MethodInfo* returnSlot = onExit != nullptr ? onExit : onReturn;
    MethodInfo* uncaughtSlot = onExit != nullptr ? onExit : onUncaught;
    if (onEnter != nullptr) {
        if (returnSlot != nullptr && uncaughtSlot == nullptr) {
            logMessage(ZString("warning: probe class ") + className +
                       ": onEnter() and onReturn() without onUncaughtException(); consider using onExit()");
        } else if (uncaughtSlot != nullptr && returnSlot == nullptr) {
            logMessage(ZString("warning: probe class ") + className +
                       ": onEnter() and onUncaughtException() without onReturn(); consider using onExit()");
        }
    }

    const bool hasInstanceOf = instanceOf.length != 0;
    ZVectorSafe<CallbackParameter>* enterList =
        parseCallbackParameters(className, onEnter, nullptr, &instanceOf, hasInstanceOf, result, false);
    ZVectorSafe<CallbackParameter>* returnList =
        parseCallbackParameters(className, returnSlot, onEnter, &instanceOf, hasInstanceOf, result, discard);
    ZVectorSafe<CallbackParameter>* uncaughtList =
        parseCallbackParameters(className, uncaughtSlot, onEnter, &instanceOf, hasInstanceOf, result, discard);
    if (instanceOf.equals("java/lang/Object")) instanceOf = ZString();
    if (!result->isOk()) return deleteLists(enterList, returnList, uncaughtList);

    ZVectorSafe<ZString> exceptionNames;
    MethodInfo* throwing[] = {onEnter, returnSlot, uncaughtSlot};
    for (MethodInfo* callback : throwing) {
        if (callback != nullptr) callback->getExceptionClassNames(&exceptionNames);
    }
    if (callbackReturnsValue && !hasCallbackParameter(returnList, CALLBACK_RETURN_VALUE, &callbackReturnType)) {
        result->addMethodError(className, returnSlot->getName(),
                               ZString("parameter with @ReturnValue annotation and matching return type is required "
                                       "but not found"));
    }
    bool onEnterResultUsed = false;
    if (onEnter != nullptr && !onEnter->returnsVoid()) {
        onEnterResultUsed = hasCallbackParameter(returnList, CALLBACK_ON_ENTER_RESULT) ||
                            hasCallbackParameter(uncaughtList, CALLBACK_ON_ENTER_RESULT);
        if (!onEnterResultUsed) {
            result->addClassError(className, ZString("onEnter()'s return value is not used; either use it via "
                                                     "@OnEnterResult or make onEnter() void"));
        }
    }
    const bool methodTimeUsed = hasCallbackParameter(returnList, CALLBACK_METHOD_TIME_MS) ||
                                hasCallbackParameter(uncaughtList, CALLBACK_METHOD_TIME_MS);
    if (!result->isOk()) return deleteLists(enterList, returnList, uncaughtList);

    TopProbe* top = getOrCreateTopProbe(className);
    ProbeDescriptor* d = nullptr;
    {
        // The new descriptor enters its top probe's list, which the hook reads.
        ScopedLock lock(&ourLock, "Probes:371");
        d = new ProbeDescriptor(internalName, onEnter != nullptr ? onEnter->getDescriptor() : ZString(),
                                returnSlot != nullptr ? returnSlot->getDescriptor() : ZString(),
                                uncaughtSlot != nullptr ? uncaughtSlot->getDescriptor() : ZString(), enterList,
                                returnList, uncaughtList, onEnterResultUsed, methodTimeUsed, callbackReturnsValue,
                                discard, callbackReturnType, instanceOf, exceptionNames, top, onExit != nullptr);
        d->state = state;
    }
    if (instanceOf.length != 0) d->retransformIfInstanceOf.add(instanceOf.replace(ZString("/"), ZString(".")));
    for (i32 i = 0; i < retransformPatterns.size; i++) d->retransformIfInstanceOf.add(trim(retransformPatterns[i]));

    bool starPattern = false;
    for (i32 i = 0; i < patterns.size; i++) {
        ZString text = trim(patterns[i]);
        const bool excluded = text.length > 0 && text.text[0] == '-';
        if (excluded) text = text.substring(1);
        ZString error, classPattern, methodPattern, parametersPattern, returnTypePattern, classAnnotation, methodAnnotation;
        parseMethodPattern(error, text, classPattern, methodPattern, parametersPattern, returnTypePattern,
                           classAnnotation, methodAnnotation);
        if (error.length != 0) {
            result->addClassError(className, error);
            continue;
        }
        d->addMethodPattern(classPattern, methodPattern, parametersPattern, returnTypePattern, classAnnotation,
                            methodAnnotation, excluded);
        if (classPattern.equals("*")) starPattern = true;
    }
    if (starPattern && !d->isCpuTracingSupport && d->retransformIfInstanceOf.size == 0) {
        logMessage(ZString("warning: possible performance issue: probe class pattern is \"*\", none of @InstanceOf, "
                           "@This, @RetransformIfInstanceOf specified: ") +
                   className);
    }
    result->descriptors.add(d);
}
