/* A library with the provider's factory, which gives no connection. */
#if defined(_WIN32)
#define VU_EXPORT __declspec(dllexport)
#else
#define VU_EXPORT __attribute__((visibility("default")))
#endif
VU_EXPORT void* CreateVeltoDB(void) { return 0; }
