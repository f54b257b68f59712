/*
 * Reports a broken NF_CHECK rule on standard error and ends the process. The flush makes the line
 * appear before abort.
 */
#include "base/Check.h"

#include <cstdio>
#include <cstdlib>

namespace nfcheck {

void Fail(const char* condition, const char* reason, const char* file, int line) {
  std::fprintf(stderr, "check failed: %s (%s) at %s:%d\n", condition, reason, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace nfcheck
