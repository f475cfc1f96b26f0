// What the self-contained kit says when an exception escapes: libstdc++'s own
// handler of that name spells out the exception's type through the C++
// demangler, which alone would be a sixth of the program. Defined here, it
// keeps the linker from taking libstdc++'s, and says what the exception says.
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    const std::exception_ptr current = std::current_exception();
    try {
        if (current) std::rethrow_exception(current);
        std::fputs("trevik: terminate called without an active exception\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "trevik: terminate called after an exception: %s\n", error.what());
    } catch (...) {
        std::fputs("trevik: terminate called after an exception of unknown type\n", stderr);
    }
    std::abort();
}

}  // namespace __gnu_cxx
