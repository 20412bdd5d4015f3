// A module for the layer's tests: one function of each behaviour a guarded caller must survive.
#include <stdexcept>

extern "C" {

int moduleAnswer() { return 42; }

void moduleThrow() { throw std::runtime_error("thrown by the module"); }

void moduleNullWrite() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

int moduleDivide(int a, int b) {
    volatile int divisor = b;
    return a / divisor;
}

// Recurses until the stack is gone (the limit is never reached); the volatile buffer keeps every
// frame alive.
int moduleRecurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == 0x7FFFFFFF) {
        return frame[0];
    }
    return moduleRecurse(depth + 1) + frame[0];
}

} // extern "C"
