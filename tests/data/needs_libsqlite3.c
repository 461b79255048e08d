/* A program linked against libsqlite3.so.0 and found nowhere but through
 * LD_LIBRARY_PATH: where the planted library's code runs, for comparison. */
int main(void) { return 0; }
