/* Linked into the coverage build with -Wl,--wrap=_exit -Wl,--wrap=raise: a
 * failed run and a test's child end through _exit() or a raised signal,
 * neither of which writes gcov's counts, so they are written first. */
#include <signal.h>

extern void __gcov_dump(void);
extern void __real__exit(int status) __attribute__((noreturn));
extern int __real_raise(int signal_number);

void __wrap__exit(int status) {
    __gcov_dump();
    __real__exit(status);
}

int __wrap_raise(int signal_number) {
    __gcov_dump();
    return __real_raise(signal_number);
}
