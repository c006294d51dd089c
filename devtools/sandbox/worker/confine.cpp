// The worker's process limits and its system-call allow-list.
#include <malloc.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "worker.h"

namespace worker {

// Caps what the process may use, then which system calls it may make. limit_process sets the
// memory, core and file-size limits before the engine is built. confine loads the seccomp filter
// after that and returns an empty string on success, or the reason as text.
void limit_process() {
  // One arena keeps the address space small under the limit below.
  mallopt(M_ARENA_MAX, 1);
  rlimit as{256ul << 20, 256ul << 20};
  setrlimit(RLIMIT_AS, &as);
  rlimit zero{0, 0};
  setrlimit(RLIMIT_CORE, &zero);
  // Regular files cannot grow under a zero limit; writes to pipes are unaffected.
  setrlimit(RLIMIT_FSIZE, &zero);
  prctl(PR_SET_DUMPABLE, 0);
}

std::string confine() {
  // Without privileges, a filter can be loaded only once no_new_privs is set, so this comes first.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  scmp_filter_ctx f = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!f) return "seccomp_init failed";
  int rc = 0;
  auto allow = [&](int nr) {
    // The first error stays in rc and turns the remaining steps into no-ops.
    if (rc == 0) rc = seccomp_rule_add(f, SCMP_ACT_ALLOW, nr, 0);
  };
  // Pipes, memory, clocks, sleep, signals returning, exit.
  for (int nr : {SCMP_SYS(read),         SCMP_SYS(write),           SCMP_SYS(readv),           SCMP_SYS(writev),
                 SCMP_SYS(poll),         SCMP_SYS(ppoll),           SCMP_SYS(close),           SCMP_SYS(brk),
                 SCMP_SYS(munmap),       SCMP_SYS(mremap),          SCMP_SYS(madvise),         SCMP_SYS(clock_gettime),
                 SCMP_SYS(gettimeofday), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),       SCMP_SYS(futex),
                 SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),  SCMP_SYS(restart_syscall), SCMP_SYS(exit),
                 SCMP_SYS(exit_group)})
    allow(nr);
  // Memory never becomes executable.
  for (int nr : {SCMP_SYS(mmap), SCMP_SYS(mprotect)})
    if (rc == 0) rc = seccomp_rule_add(f, SCMP_ACT_ALLOW, nr, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
  if (rc == 0) rc = seccomp_load(f);
  // The kernel holds its own copy of a loaded filter, so the context is released on success and
  // failure alike.
  seccomp_release(f);
  if (rc != 0) return std::string("seccomp: ") + std::strerror(-rc);
  return "";
}

}  // namespace worker
