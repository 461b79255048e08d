/* A library that is not a provider: it has no CreateVeltoDB. */
int veltodb_something_else(void) { return 0; }
