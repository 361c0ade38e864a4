// A shared library without the module entry point: loading it as a module fails.
extern "C" __attribute__((visibility("default"))) int NotAModule() {
    return 1;
}
