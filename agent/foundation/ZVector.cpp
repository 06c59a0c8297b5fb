/*
 * Builds the fatal message of a failed vector check: tag "zvector::get" with 12 and 10 gives
 * "op=zvector::get 12 10".
 */
#include "foundation/ZVector.h"

#include "foundation/Fatal.h"

void zvectorFail(const char* tag, i32 a, i32 b) {
  ZString message("op=");
  message.append(tag);
  message.append(' ');
  message.append(static_cast<long long>(a));
  message.append(' ');
  message.append(static_cast<long long>(b));
  fatalError(message, "ZVector", 5);
}
