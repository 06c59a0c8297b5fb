#include "snapshots/ObjectEnumerator.h"

ObjectEnumerator* objectEnumerator = nullptr;

ObjectEnumerator::ObjectEnumerator() : lock("ObjectEnumeratorLock") {}

void ObjectEnumerator::onObjectFree(ObjectEnumerator*, i64) {}
