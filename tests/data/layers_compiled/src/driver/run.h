// The run above the ladder: there, but not for the ladder to see.
inline int Run() { return 2; }
