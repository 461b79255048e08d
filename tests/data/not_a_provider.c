/* A library by the provider's file name that exports no factory. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int NotTheFactory(void) { return 0; }
