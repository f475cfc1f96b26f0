// What the self-contained kit does where the C++ library would throw one of
// its own exceptions. libstdc++'s throwing functions build std::logic_error
// and its kind, whose messages are kept in the library's older string type:
// taking them takes that whole second string implementation into the kit (a
// tenth of the program). Defined here, they keep the linker from taking
// libstdc++'s.
//
// A size past what a container can hold is memory that cannot be had, as the
// engine already counts it, so it throws std::bad_alloc, which the kit
// reports as such. The others mean a fault in the kit itself (an index out
// of range, an empty function called, a mutex that cannot be locked): the
// kit stops with their message, as it would for any exception it does not
// catch.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void Stop(const char* what) {
    std::fprintf(stderr, "trevik: internal error: %s\n", what);
    std::abort();
}

}  // namespace

namespace std {

void __throw_bad_alloc() {
    throw bad_alloc();
}

void __throw_bad_array_new_length() {
    throw bad_alloc();
}

void __throw_length_error(const char*) {
    throw bad_alloc();
}

void __throw_logic_error(const char* what) {
    Stop(what);
}

void __throw_out_of_range_fmt(const char* format, ...) {
    Stop(format);
}

void __throw_bad_function_call() {
    Stop("an empty function was called");
}

void __throw_system_error(int) {
    Stop("a system call of the C++ library failed");
}

}  // namespace std
