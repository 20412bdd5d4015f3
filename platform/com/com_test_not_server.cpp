// A shared object without the entry points of an in-process server, for the layer's tests.
extern "C" int comTestNotServer() { return 1; }
